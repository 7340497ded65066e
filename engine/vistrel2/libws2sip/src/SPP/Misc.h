#pragma once

// The soft-phone command vocabulary: the records carried by the commands,
// the listener that parsed commands reach, the writer that appends commands
// to the current XFL frame, and the XFL session bundling parser and writer.

#include "XFL/BaseFrameWriter.h"
#include "XFL/WSSession.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SPP {

enum Direction : uint32_t { DirUnknown = 0, DirIn = 1, DirOut = 2 };

// 5 has no word: nothing writes it.
enum CallStatus : uint32_t {
  CSUnknown = 0,
  CSNew = 1,
  CSStarted = 2,
  CSRinging = 3,
  CSEstablished = 4,
  CSFinished = 6,
};

struct HelloCmd {
  uint32_t version = 0;
  std::string myName;
  std::string subscriptionId;
  std::string subscriptionToken;
  std::string app;
  std::string ua;
};

struct WelcomeCmd {
  uint32_t version = 0;
  std::string sid;
  std::string key;
  std::string myURL;
  std::string sbc;
  std::string confDID;
  uint32_t ioTimeout = 0;
  uint32_t sessionWaitTime = 0;
};

struct DeviceInfo {
  std::string appId;
  std::string appUID;
  std::string stdToken;
  std::string voipToken;
};

struct StartCall {
  std::string phone;
  std::string to;
  std::string destination;
};

struct AcceptCall {
  uint64_t id = 0;
  std::string phone;
  std::string destination;
};

struct TransferCall {
  uint64_t callId = 0;
  uint64_t toCall = 0; // 0: none
  std::string toNumber;
};

struct DropCall {
  uint64_t id = 0;
  std::string phone;
};

struct CallInfo {
  uint64_t id = 0;
  Direction dir = DirUnknown;
  CallStatus status = CSUnknown;
  std::string local;
  std::string remote;
  std::string remoteName;
  std::string remoteProfile;
  std::string destination;
  std::string reason;
};

struct HistoryItem {
  uint64_t id = 0;
  uint64_t mtime = 0;
  bool isNew = false;
  Direction dir = DirUnknown;
  int32_t status = 0;
  uint32_t startTime = 0;
  int32_t answerMS = 0;
  int32_t stopMS = 0;
  std::string local;
  std::string remote;
  std::string remoteName;
  std::string destination;
};

struct VoiceMail {
  std::string id;
  std::string url;
  std::string caller;
  std::string callerName;
  std::string transcriptStatus;
  std::string transcriptURL;
  uint64_t callId = 0;
  uint32_t callTime = 0;
  uint32_t duration = 0;
  bool isNew = true;
};

struct Recording {
  std::string id;
  std::string url;
  uint64_t callId = 0;
  std::string remote;
  std::string remoteName;
  uint32_t startTime = 0;
  uint32_t duration = 0;
};

struct SMSMessage {
  std::string id;
  std::string local;
  std::string remote;
  std::string text;
  std::string reason;
  std::vector<std::string> media;
  Direction dir = DirUnknown;
  int32_t status = 0;
  uint32_t startTime = 0;
  uint32_t stopTime = 0;
  bool live = false;
  bool isNew = false;
};

struct LookupRequest {
  std::string id;
  std::string request;
  std::string status;
  bool profile = false;
  bool price = false;
};

struct LookupResponse {
  std::string id;
  std::string request;
  std::string response;
  std::string inCountry;
  std::string name;
  std::string profile;
  std::string callPrice;
  std::string smsPrice;
  std::string status;
};

// One handler per incoming command. Every default logs the command as
// unexpected at PNC, except onACKReceived, which does nothing.
class FrameParserListener {
public:
  virtual ~FrameParserListener();
  virtual void onACKReceived();
  virtual void onHello(const HelloCmd& cmd);
  virtual void onWelcome(const WelcomeCmd& cmd);
  virtual void onRefer(const std::string& url);
  virtual void onRegister(const std::string& phone);
  virtual void onRegistered(const std::string& phone);
  virtual void onReady(const std::string& phone);
  virtual void onSubscriptionChanged();
  virtual void onDevice(const DeviceInfo& info);
  virtual void onHistoryLoad(uint64_t from, uint32_t limit);
  virtual void onHistoryItem(const HistoryItem& item);
  virtual void onHistoryLoadStatus(uint32_t count, uint64_t lastMTime);
  virtual void onCHIMarkOld(uint64_t callId);
  virtual void onCHIDelete(uint64_t callId);
  virtual void onCHIClear(uint64_t mtime);
  virtual void onVMailLoad();
  virtual void onVoiceMail(const VoiceMail& vm);
  virtual void onVoiceMailListEnd(uint32_t count, uint32_t mtime);
  virtual void onVMMarkOld(const std::string& id);
  virtual void onVMDelete(const std::string& id);
  virtual void onVMDeleteAll();
  virtual void onRecLoad();
  virtual void onRecording(const Recording& rec);
  virtual void onRecListEnd(uint32_t count, uint32_t mtime);
  virtual void onRecDelete(const std::string& id);
  virtual void onRecDeleteAll();
  virtual void onLoadRecentChats();
  virtual void onLoadChatHistory(const std::string& remote, uint32_t limit);
  virtual void onChat(const std::string& remote, uint32_t lastTime);
  virtual void onChatListEnd(uint32_t count, uint32_t lastTime);
  virtual void onSMS(const SMSMessage& msg);
  virtual void onChatHistoryEnd(const std::string& remote, uint32_t count, uint32_t lastTime);
  virtual void onSendSMS(const std::string& remote, const std::string& text,
                         const std::string& url);
  virtual void onMarkSMS(const std::string& id, const std::string& remote);
  virtual void onDeleteSMS(const std::string& id, const std::string& phone);
  virtual void onCall(const CallInfo& info);
  virtual void onStartCall(const StartCall& cmd);
  virtual void onAcceptCall(uint64_t id, const std::string& destination);
  virtual void onTransferCall(const TransferCall& cmd);
  virtual void onDropCall(uint64_t id);
  virtual void onDetachCall(uint64_t id);
  virtual void onNumberLookupRequest(const LookupRequest& req);
  virtual void onNumberLookupResponse(const LookupResponse& resp);
  virtual void onBye(const std::string& reason);
};

// Writes one command per operation. Phone numbers are reduced to what a
// number holds (digits, '*', '#' and a leading '+') before they are written,
// so that separators or stray bytes in a typed number cannot change what the
// service dials. Other text is written as it is, but a control byte that
// XML 1.0 does not allow (all below 0x20 except TAB, LF and CR) makes the
// operation throw Exception and leave the frame as it was before the call.
class FrameWriter : public XFL::BaseFrameWriter {
public:
  // A pending frame longer than this is sent before the next command.
  static constexpr unsigned FlushThreshold = 0x6000;

  explicit FrameWriter(XFL::BaseSession& session);
  ~FrameWriter() override;

  void writeHello(const HelloCmd& cmd);
  void writeWelcome(const WelcomeCmd& cmd);
  void writeRefer(const std::string& url);
  void writeRegister(const std::string& phone);
  void writeRegistered(const std::string& phone);
  void writeReady(const std::string& phone);
  void writeSubscriptionChanged();
  void writeDevice(const DeviceInfo& info);
  void writeCallInfo(const CallInfo& info);
  void writeStartCall(const StartCall& cmd);
  void writeAcceptCall(const AcceptCall& cmd);
  void writeTransfer(const TransferCall& cmd);
  void writeDropCall(const DropCall& cmd);
  void writeDetachCall(const DropCall& cmd);
  void writeHistoryRequest(uint64_t from, uint32_t limit);
  void writeHistoryItem(const HistoryItem& item);
  void writeHistoryLoadStatus(uint64_t lastMTime, uint32_t count);
  void writeCHIMarkOld(uint64_t callId);
  void writeCHIDelete(uint64_t callId);
  void writeCHIClear(uint64_t mtime);
  void writeVMailLoad(uint32_t limit);
  void writeVoiceMail(const VoiceMail& vm);
  void writeVMListEnd(uint32_t count, uint32_t mtime);
  void writeVMMarkOld(const std::string& id);
  void writeVMDelete(const std::string& id);
  void writeVMDeleteAll();
  void writeRecLoad(uint32_t limit);
  void writeRecording(const Recording& rec);
  void writeRecListEnd(uint32_t count, uint32_t mtime);
  void writeRecDelete(const std::string& id);
  void writeRecDeleteAll();
  void writeLoadRecentChats(uint32_t limit);
  void writeLoadChatHistory(const std::string& remote, uint32_t limit);
  void writeChat(const std::string& remote, uint32_t lastTime);
  void writeChatListEnd(uint32_t count, uint32_t lastTime);
  void writeSMS(const SMSMessage& msg);
  void writeChatHistoryEnd(const std::string& remote, uint32_t count, uint32_t lastTime);
  void writeSendSMS(const std::string& remote, const std::string& text, const std::string& url);
  void writeMarkSMS(const std::string& id, const std::string& remote);
  void writeDeleteSMS(const std::string& id, const std::string& phone);
  void writeNumberLookupRequest(const LookupRequest& req);
  void writeNumberLookupResponse(const LookupResponse& resp);
  // A null reason writes no attribute; an empty one writes it empty.
  void writeBye(const char* reason);

private:
  void begin(const Utils::EString& head);
  void str(const Utils::EString& name, const std::string& value);
  void strNE(const Utils::EString& name, const std::string& value);
  // A phone number, reduced as the class comment says.
  void number(const Utils::EString& name, const std::string& value);
  void numberNE(const Utils::EString& name, const std::string& value);
  // Drops the element being written and throws.
  [[noreturn]] void refuse(const Utils::EString& name, unsigned char byte);
  void u32(const Utils::EString& name, uint32_t value);
  void i32(const Utils::EString& name, int32_t value);
  void u64(const Utils::EString& name, uint64_t value);
  void raw(const Utils::EString& text);

  // Where the element being written starts in `text`.
  size_t m_elementStart = HeaderArea;
};

class FrameParser;

class Session : public XFL::WSSession {
public:
  // The listener is not owned.
  Session(bool client, FrameParserListener* listener);
  ~Session() override;

  void onACKReceived(unsigned lastReceivedId) override;

  FrameWriter& frameWriter() { return *static_cast<FrameWriter*>(writer); }
  FrameParser& frameParser();

  FrameParserListener* listener;
};

// The JSON object of a look-up response's price attribute.
std::string writePriceJSON(const std::string& callPrice, const std::string& smsPrice);

} // namespace SPP
