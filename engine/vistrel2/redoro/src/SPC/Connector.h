#pragma once

// The soft-phone client's one logical session with the phone service and the
// connections that carry it: opens the WebSocket (through the HTTP proxy and
// TLS when asked), says hello, resumes the session with the welcome's id and
// key after a connection loss, decides when the service counts as lost, and
// receives every command the service sends.

#include "ASIO/Timer.h"
#include "SPP/Misc.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>
#include <vector>

namespace ASIO {
class ClientConnection;
}

namespace SPC {

class NetClient;
class Protocol;
struct ConnectInfo;

class Connector : public SPP::FrameParserListener {
public:
  explicit Connector(NetClient* netClient);
  ~Connector() override;

  void connect(const ConnectInfo& info);
  void doConnect(const std::string& url);
  // Says bye and lets the connection go; it ends by itself once the server
  // has closed its side.
  void close();
  // Ends at once the connections that close() let go and that still wait
  // for the server (the client goes away; the loop may stop right after, and
  // a TLS stack left open then would never be freed). On the I/O thread.
  void abortClosing();
  void setSessionIOTimeout(unsigned seconds);
  bool onConnected();
  void onConnectionClosed(Protocol* protocol);
  void onReconnectTimer();
  void onLostTimer();
  // Sends the frame being built when it holds a command.
  void flush();

  void onWelcome(const SPP::WelcomeCmd& cmd) override;
  void onRefer(const std::string& url) override;
  void onRegistered(const std::string& phone) override;
  void onReady(const std::string& phone) override;
  void onSubscriptionChanged() override;
  void onACKReceived() override;
  void onBye(const std::string& reason) override;
  void onDevice(const SPP::DeviceInfo& info) override;
  void onHistoryItem(const SPP::HistoryItem& item) override;
  void onHistoryLoadStatus(uint32_t count, uint64_t lastMTime) override;
  void onCHIMarkOld(uint64_t callId) override;
  void onCHIDelete(uint64_t callId) override;
  void onCHIClear(uint64_t mtime) override;
  void onVoiceMail(const SPP::VoiceMail& vm) override;
  void onVoiceMailListEnd(uint32_t count, uint32_t mtime) override;
  void onVMMarkOld(const std::string& id) override;
  void onVMDelete(const std::string& id) override;
  void onRecording(const SPP::Recording& rec) override;
  void onRecListEnd(uint32_t count, uint32_t mtime) override;
  void onRecDelete(const std::string& id) override;
  void onChat(const std::string& remote, uint32_t lastTime) override;
  void onChatListEnd(uint32_t count, uint32_t lastTime) override;
  void onSMS(const SPP::SMSMessage& msg) override;
  void onChatHistoryEnd(const std::string& remote, uint32_t count, uint32_t lastTime) override;
  void onCall(const SPP::CallInfo& info) override;
  void onNumberLookupResponse(const SPP::LookupResponse& resp) override;

  // The resume URL of the current session: serverUrl with the percent-encoded
  // sid and key appended.
  std::string resumeUrl() const;

  // How long a closed connection waits for the server's side of the
  // WebSocket closing handshake.
  static constexpr unsigned CloseWaitMs = 5000;

  NetClient* netClient;
  std::string serverUrl;
  boost::shared_ptr<ASIO::ClientConnection> connection;
  // The protocol of `connection` (owned by its stream stack; valid while
  // `connection` is held).
  Protocol* protocol;
  SPP::Session session;
  std::string sessionId;
  std::string sessionKey;
  unsigned ioTimeoutSec;
  unsigned lostTimeoutSec;
  RefObj::Ptr<ASIO::Timer> reconnectTimer;
  RefObj::Ptr<ASIO::Timer> lostTimer;
  // The connections close() let go that may still wait for the server.
  std::vector<boost::weak_ptr<ASIO::ClientConnection>> closing;

private:
  void dropConnection();
};

// The text of the hello's ua when the application gives none.
std::string defaultUserAgent();

} // namespace SPC
