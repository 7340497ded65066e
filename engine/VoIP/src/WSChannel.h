#pragma once

// The signalling channel of one call session over a WebSocket to the
// session border controller, carrying WS2SIP commands in XFL frames. It
// builds the WS2SIP address from the call information, connects directly,
// over TLS and/or through the user's HTTP proxy, sends the hello, keeps the
// WS2SIP session across dropped connections by reconnecting, follows
// redirects, takes the session id, key and media-server data from the
// welcome, and ends with a stop command. Made and owned by the SIP engine;
// runs on its thread.

#include "Exception/RefObj.h"
#include "ReconnectBackoff.h"
#include "Utils/ThreadAnnotations.h"
#include "VoIPChannel.h"
#include "VoIPClient.h"
#include "WS2SIP/Misc.h"
#include "WS2SIPChannel.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>
#include <string>

namespace ASIO {
class ClientConnection;
class IOStream;
class Timer;
} // namespace ASIO

namespace kvx {

class SBCInfo;

class WSChannel : public VoIPChannel,
                  public ::WS2SIP::FrameParserListener,
                  public WS2SIPChannel,
                  public boost::enable_shared_from_this<WSChannel> {
public:
  enum State : int {
    StateCreated = 0,
    StateConnecting = 1, // first connection, or the one after a redirect
    StateConnected = 2,
    StateWaitReconnect = 3,
    StateReconnecting = 4,
    StateClosing = 5, // stop sent, waiting for the WebSocket close
    StateClosed = 6,
  };

  // Reads the call information ("info") and takes the session's
  // border-controller record; raises for a bad start notice.
  explicit WSChannel(const SIPNotice& start);
  ~WSChannel() override;

  // Connects and queues the start request; the hello waits for the
  // connection and leaves with the first invite.
  void startCall(const SIPNotice& start) override;

  void sendInvite(const boost::shared_ptr<MediaParams>& params) override;
  void sendResponse(const boost::shared_ptr<MediaParams>& params) override;
  void sendMessage(const std::string& text) override;
  void sendChatMessage(const VoIPClient::ChatMessage& chat) override;
  void closeChannel() override;
  void sendVQR(const std::string& report);

  // WS2SIP commands from the border controller.
  void onRedirect(const std::string& url) override;
  void onHello(const ::WS2SIP::HelloCmd& cmd) override;
  void onWelcome(const ::WS2SIP::WelcomeCmd& cmd) override;
  void onInvite(const std::string& sdp) override;
  void onResponse(int status, const std::string& body) override;
  void onMessage(const std::string& text) override;
  void onChatMessage(const ::WS2SIP::ChatMessage& chat) override;
  void onStoped(const std::string& reason) override;
  void onConnectionReplaced() override;
  void onDTMF(const std::string& event) override;
  void onASNMode(bool on) override;

  // The connection protocol's calls.
  void retainChannel() override;
  void releaseChannel() override;
  bool onWSConnectionReady(ASIO::IOStream* stream) override;
  void onWSConnectionClosed(ASIO::IOStream* stream, bool recoverable) override;
  ::WS2SIP::Session* ws2sipSession() override { return &m_ws2sip; }

  // Any thread: "WS Channel %p to:[%s], sid:%u, sbc:%s".
  void dumpInfo(std::string& out) const;

  int state() const { return m_state; }
  // Any thread.
  std::string baseURL() const;
  const RefObj::Ptr<SBCInfo>& sbcInfo() const { return m_sbc; }

  // The IPv6 prefix of a controller address (16 bytes, network order): the
  // address with its last 32 bits set to 0:1:0:1, printed, without the
  // closing "1:1", so that an IPv4 address can follow as two groups.
  static std::string ipv6Prefix(const uint8_t address[16]);

  // How long after a 491 the refused request goes again: the settings' base
  // plus the millisecond clock's reading `nowMs` modulo their spread.
  static unsigned retryDelayMs(const SignallingSettings& settings, uint32_t nowMs);

protected:
  boost::asio::io_context& channelIO() override { return m_io; }

private:
  void doConnect(bool first);
  void tryReconnect();
  // The connection to a redirect's address, once the spacing has passed.
  void connectAfterRedirect();
  void iosReconnectTimer();
  void terminateChannel();
  void setWS2SIPSessionId(unsigned id);
  void setWS2SIPSessionKey(unsigned key);
  // Writes the stop command, flushes and starts the WebSocket close; false
  // without an attached connection.
  bool sendStopAndClose();
  void flush();
  void setBaseURL(const std::string& url);
  // The user agent; with the engine version when `full`.
  std::string userAgent(bool full) const;
  RefObj::Ptr<ASIO::Timer> makeTimer();
  void unregisterDebug();

  boost::asio::io_context& m_io;
  ::WS2SIP::Session m_ws2sip;
  RefObj::Ptr<SBCInfo> m_sbc;
  bool m_resume;
  VoIPClient::CallInfo m_info VX_GUARDED_BY(m_infoMutex);
  // Guards the base URL and the number, which the debug console reads from
  // its own thread.
  mutable Utils::Mutex m_infoMutex;
  boost::shared_ptr<ASIO::ClientConnection> m_connection;
  int m_state;
  uint32_t m_lastConnect;
  // Spaces the attempts after a drop further apart the longer it lasts.
  ReconnectBackoff m_backoff;
  RefObj::Ptr<ASIO::Timer> m_reconnectDelayTimer;
  RefObj::Ptr<ASIO::Timer> m_reconnectDeadlineTimer;
  RefObj::Ptr<ASIO::Timer> m_retryTimer;
  // Redirects followed in this call attempt (until the call is
  // established, then since).
  unsigned m_redirects;
  // References the connection protocols hold (see retainChannel).
  int m_retains;
  boost::shared_ptr<WSChannel> m_retainedSelf;
  bool m_debugRegistered;
};

} // namespace kvx
