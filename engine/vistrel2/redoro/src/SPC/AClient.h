#pragma once

// The application-facing soft-phone client: connection states, reconnection
// with back-off, refer, number look-ups, device record, and the bookkeeping
// of calls. Everything here runs on the UI side (wherever the application's
// io_postUICall delivers); the network client runs the wire on the I/O side.

#include "Exception/RefObj.h"
#include "SPC/Types.h"
#include "SPP/Misc.h"
#include "Utils/EDLL.h"
#include "Utils/Version.h"

#include <boost/function.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace SPC {

class NetClient;
class AHistory;
class AChatList;
class AChat;
class ACall;
class UITimer;

extern const Utils::Version RedOROVersion;

class AClient {
public:
  enum State : unsigned {
    Disconnected = 0,
    Reconnecting = 1,
    Connecting = 2,
    Connected = 3,
    Ready = 4,
  };

  explicit AClient(boost::asio::io_context& ctx);
  virtual ~AClient();
  AClient(const AClient&) = delete;
  AClient& operator=(const AClient&) = delete;

  // Factories and events (the application overrides them).
  virtual AHistory* createHistory(NetClient* nc);
  virtual ACall* createCall(const SPP::CallInfo& info);
  virtual AChatList* createChatList(NetClient* nc);
  virtual void onStateChanged(State newState, State oldState);
  virtual void onError(int kind, int code, const std::string& text);
  virtual void onNumberReady(const std::string& number);
  virtual void onConnectionApproved();
  virtual void onByeReseived(const std::string& reason);
  virtual void onSubscriptionChanged();
  virtual void onDeviceUpdated(const DeviceInfo& info);
  virtual void onNewCall(ACall* call);
  virtual void onCallChanged(ACall* call);
  virtual void onCallFinished(ACall* call, const std::string& reason);
  virtual void onNumberLookupCompleted(const std::string& request, const std::string& response,
                                       const std::string& status);
  virtual void onNumberLookupCompletedEx(const LookupResponse& response);
  // Must run the function later, once, on the UI side, in posting order.
  virtual void io_postUICall(const boost::function<void()>& fn) = 0;
  virtual void ui_postUICall(const boost::function<void()>& fn);

  // Public operations (UI side).
  void init();
  void connect(const ConnectInfo& info, bool autoReconnect);
  void disconnect();
  void forceReconnect();
  void destroy();
  void requestNumberLookup(const LookupRequest& request);
  void updateMyDeviceInfo(const DeviceInfo& info);
  unsigned serverUnixTime() const;
  State state() const { return m_state; }
  const std::string& sid() const { return m_sid; }
  const std::string& sbc() const { return m_sbc; }
  const std::string& confDID() const { return m_confDID; }
  const std::string& myNumber() const { return m_myNumber; }
  bool isNumberReady() const { return m_numberReady; }
  // connect() was called and disconnect() not since.
  bool isStarted() const { return m_on; }
  const ConnectInfo& connectInfo() const { return m_connectInfo; }

  // Calls. A number to dial holding a control byte is refused (Exception):
  // no call is made.
  ACall* startCall(const StartCallRequest& request);
  ACall* findCall(unsigned long id) const;
  const Utils::EDLL<ACall>& activeCalls() const { return m_activeCalls; }
  const Utils::EDLL<ACall>& pendingCalls() const { return m_pendingCalls; }
  void onCall(const SPP::CallInfo& info);
  void tryStartPendingCall(const SPP::CallInfo& info);
  void onUnconfirmedCallDroped(ACall* call);

  // Events from the network client (UI side).
  void onWelcome(const SPP::WelcomeCmd& welcome);
  void onReadyReceived(const std::string& number);
  void onACKReceived();
  void onRefer(const std::string& url);
  void onServerLost();
  void onBye(const std::string& reason);
  void onNumberLookupResponse(const SPP::LookupResponse& response);
  void setState(State state);
  bool onReconnectTimer();

  AHistory* history() const { return m_history; }
  AChatList* chatList() const { return m_chatList; }
  NetClient* netClient() const { return m_netClient.get(); }

  // Monotonic milliseconds; replaceable so that tests can drive the clock.
  boost::function<uint64_t()> clock;
  uint32_t nowSec() const { return static_cast<uint32_t>(clock() / 1000); }

  bool loadHistoryOnReady;
  bool loadRecentChatsOnReady;

protected:
  // The reconnect timer, replaceable for tests.
  virtual void startReconnectTimer(unsigned ms);
  virtual void stopReconnectTimer();
  virtual bool isReconnectTimerRunning() const;

  unsigned attempts() const { return m_attempts; }
  unsigned fastRetryCredits() const { return m_fastRetryCredits; }

private:
  void onConnetionLost();
  void removeActive(ACall* call);
  void verifyCalls();

  RefObj::Ptr<NetClient> m_netClient;
  AHistory* m_history;
  AChatList* m_chatList;
  State m_state;
  std::string m_myNumber;
  std::string m_sid;
  std::string m_sbc;
  std::string m_confDID;
  bool m_on;
  bool m_clientReadyNotified;
  bool m_numberReady;
  bool m_approvalPending;
  bool m_autoReconnect;
  RefObj::Ptr<UITimer> m_reconnectTimer;
  unsigned m_attempts;
  unsigned m_fastRetryCredits;
  uint32_t m_forceTime;
  uint32_t m_lastACKTime;
  uint32_t m_ioTimeout;
  Utils::EDLL<ACall> m_activeCalls;
  Utils::EDLL<ACall> m_pendingCalls;
  std::map<unsigned long, ACall*> m_callMap;
  std::set<unsigned long> m_ignoredCallIds;
  ConnectInfo m_connectInfo;
  bool m_referPending;
};

} // namespace SPC
