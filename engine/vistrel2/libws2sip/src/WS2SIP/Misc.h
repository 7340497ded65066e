#pragma once

// The WS2SIP command language between a client and the session border
// controller: command records, the listener that parsed commands reach, the
// writer that appends commands to the current XFL frame, and the XFL session
// that bundles parser and writer.

#include "XFL/BaseFrameWriter.h"
#include "XFL/WSSession.h"

#include <cstdint>
#include <string>

namespace WS2SIP {

// Protocol versions in use.
enum : uint32_t {
  VersionDefault = 0x10000, // assumed when a hello or welcome names none
  Version6 = 0x10006,
  Version7 = 0x10007, // written by the older hello form
  Version9 = 0x10009, // what the client announces
};

struct HelloCmd {
  uint32_t version = 0;
  std::string toNumber;
  std::string userName;
  std::string userEmail;
  // Not empty: the current element form is written.
  std::string userNumber;
  std::string userToken;
  std::string ua;
  bool rtp = true;
  // 1 "on", 2 "off", 3 "rt" (or anything else read), 0 not stated.
  int32_t chat = 0;
};

struct WelcomeCmd {
  uint32_t version = 0;
  uint32_t sid = 0;
  uint32_t key = 0;
  uint32_t rtpKey = 0;
  std::string sbcURL;
  std::string gwURL;
  std::string vqr;
  std::string stun;
};

struct ChatMessage {
  std::string fromSID;
  std::string fromName;
  std::string toSID;
  std::string text;
  std::string meta;
};

class FrameParserListener {
public:
  virtual ~FrameParserListener();
  virtual void onRedirect(const std::string& url);
  virtual void onHello(const HelloCmd& cmd) = 0;
  virtual void onWelcome(const WelcomeCmd& cmd) = 0;
  virtual void onInvite(const std::string& sdp) = 0;
  virtual void onResponse(int status, const std::string& body) = 0;
  virtual void onMessage(const std::string& text) = 0;
  virtual void onChatMessage(const ChatMessage& msg) = 0;
  virtual void onStoped(const std::string& reason) = 0;
  virtual void onConnectionReplaced() = 0;
  virtual void onDTMF(const std::string& event) = 0;
  virtual void onASNMode(bool on) = 0;
  virtual void onKVXPresenter(bool paused);
  virtual void onVQR(const std::string& report);
  virtual void onVideoCfg(unsigned version, const std::string& streams, const std::string& slots);
  virtual void onVideoCmd(unsigned version, const std::string& cmd);
};

// Appends an unsigned number in decimal.
void appendUInt(std::string& out, unsigned value);

class FrameWriter : public XFL::BaseFrameWriter {
public:
  // A pending frame longer than this is closed before the next command.
  static constexpr unsigned FlushThreshold = 0x6000;

  explicit FrameWriter(XFL::BaseSession& session);

  void writeHello(const HelloCmd& cmd);
  void writeWelcome(const WelcomeCmd& cmd);
  void writeInvite(const std::string& sdp);
  // "reInvite" until the peer's version is above the default.
  void writeResponse(int status, const std::string& body);
  void writeMessage(const std::string& text);
  void writeChatMessage(const ChatMessage& msg);
  void writeVideoCfg(unsigned version, const std::string& streams, const std::string& slots);
  void writeVideoCmd(unsigned version, const std::string& cmd);
  void writeStop(const char* reason);
  void writeVQR(const std::string& report);

private:
  void beginCommand();
  void attr(const char* name, const std::string& value);
  void attr(const char* name, unsigned value);
  void textElement(const char* name, const std::string& body, const char* attrs = nullptr);
  unsigned peerVersion() const;
};

class FrameParser;

class Session : public XFL::WSSession {
public:
  // The listener is not owned.
  Session(bool client, FrameParserListener* listener);
  ~Session() override;

  FrameWriter& frameWriter() { return *static_cast<FrameWriter*>(writer); }
  FrameParser& frameParser();

  // The version of the last hello or welcome received; 0 before.
  uint32_t peerVersion;
};

} // namespace WS2SIP
