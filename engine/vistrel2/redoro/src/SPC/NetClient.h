#pragma once

// The I/O side of the soft-phone client: owns the connector, the flags of
// the connection's progress, the device and number to announce, the pending
// number look-ups and the deferred tasks. The UI side reaches it only by
// posting its io_ operations; it reaches the UI side only through the
// client's io_postUICall.

#include "Exception/RefObj.h"
#include "SPC/ClientTask.h"
#include "SPC/Connector.h"
#include "SPC/Types.h"
#include "Utils/EDLL.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace SPC {

class AClient;
class AHistory;
class AChatList;

// Two parties meet; either may give up after a time, and then the other
// passes at once.
class DestroyBarrier {
public:
  bool arriveAndWait(std::chrono::milliseconds limit);

private:
  Utils::Mutex m_mutex;
  Utils::ConditionVariable m_cond;
  unsigned m_arrived VX_GUARDED_BY(m_mutex) = 0;
  bool m_abandoned VX_GUARDED_BY(m_mutex) = false;
};

class NetClient : public RefObj {
public:
  NetClient(boost::asio::io_context& ctx, AClient* client);
  ~NetClient() override;

  // UI side, once, from the client's destroy.
  void ui_destroy();
  void io_destroy();

  void io_connect(const ConnectInfo& info);
  void io_disconnect();
  void io_forceACK();
  void io_loadHistory(uint64_t from, uint32_t limit);
  void io_markOldCalls(const std::vector<uint64_t>& ids);
  void io_deleteCall(uint64_t callId);
  void io_deleteAllCalls(uint64_t mtime);
  void io_loadVoiceMails(uint32_t limit);
  void io_markOldVMs(const std::vector<std::string>& ids);
  void io_deleteVoiceMail(const std::string& id);
  void io_deleteAllVoiceMails();
  void io_loadRecordings(uint32_t limit);
  void io_deleteRecording(const std::string& id);
  void io_deleteAllRecordings();
  void io_loadRecentChats(uint32_t limit);
  void io_loadChatHistory(const std::string& remote, uint32_t limit);
  void io_sendSMS(const std::string& remote, const std::string& text, const std::string& url);
  void io_markSMS(const std::string& id, const std::string& remote);
  void io_deleteSMS(const std::string& id, const std::string& phone);
  void io_dropSMSChat(const std::string& phone);
  void io_updateMyDeviceInfo(const DeviceInfo& info);
  void io_startCall(const SPP::StartCall& cmd);
  void io_acceptCall(const SPP::AcceptCall& cmd);
  void io_blindTransfer(uint64_t callId, const std::string& number);
  void io_completeWarmTransfer(uint64_t callId, uint64_t otherCallId);
  void io_dropCall(const SPP::DropCall& cmd);
  void io_detachCall(const SPP::DropCall& cmd);
  void io_requestNumberLookup(const std::string& id, const LookupRequest& request);

  // From the connector.
  void io_onWelcome(const SPP::WelcomeCmd& welcome);
  void io_onRegistered(const std::string& phone);
  void io_onServerLost();
  void io_onBye(const std::string& reason);
  void io_onCall(const SPP::CallInfo& info);
  void io_onNumberLookupResponse(const SPP::LookupResponse& response);
  // Removes and releases every task for which fn returns true; returns how
  // many.
  unsigned io_updateTasks(const std::function<bool(ClientTask*)>& fn);
  // Offers an sms record to the tasks; a whole-chat confirmation that no
  // drop task claims completes the oldest drop task.
  void io_onSMSTasks(const SPP::SMSMessage& msg);
  // Takes over the caller's reference.
  void putTask(ClientTask* task);

  // Posting to the UI side: each runs there only while the client is still
  // attached (and, for the last two, has the object).
  void postToClient(const std::function<void(AClient*)>& fn);
  void postToHistory(const std::function<void(AHistory*)>& fn);
  void postToChatList(const std::function<void(AChatList*)>& fn);

  // Posting to the I/O side with a counted reference.
  void post(const std::function<void(NetClient*)>& fn);

  SPP::FrameWriter& writer() { return connector.session.frameWriter(); }
  bool onIOThread() const;

  std::atomic<AClient*> client;
  boost::asio::io_context& ioContext;
  DestroyBarrier destroyBarrier;
  // How long ui_destroy waits for the I/O side before detaching on its own.
  std::chrono::milliseconds destroyWait;
  Connector connector;
  bool connectWanted;
  bool clientReady;
  bool numberReady;
  DeviceInfo myDevice;
  std::string myPhone;
  std::map<std::string, SPP::LookupRequest> pendingLookups;
  Utils::EDLL<ClientTask> tasks;

private:
  void writeDevice();
};

namespace NCInternal {
void io_setState(NetClient* nc, unsigned state);
void ui_setState(RefObj::Ptr<NetClient>& nc, unsigned state);
void io_onError(NetClient* nc, int kind, int code, const std::string& text);
void ui_onError(RefObj::Ptr<NetClient>& nc, int kind, int code, const std::string& text);
} // namespace NCInternal

} // namespace SPC
