/*
 * Runs the service side of the soft-phone client on the I/O thread and hands results to the UI
 * side. UI requests arrive as posted io_ calls, are written into the connector's current frame and
 * flushed; service events come in from the connector and go out through postToClient. The flags
 * connectWanted, clientReady and numberReady follow one connect through welcome and registration,
 * and decide whether deferred tasks and number look-ups are written now or wait in their
 * containers. The client pointer doubles as the "still attached" mark: once it is null, queued
 * callbacks do nothing.
 */
#include "SPC/NetClient.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/HTTPLogMask.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "SPC/AChatList.h"
#include "SPC/AClient.h"
#include "SPC/AHistory.h"
#include "Utils/ThreadAffinity.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace SPC {

// Returns true to both parties when the second arrives in time. If the first runs out of time it
// marks the barrier abandoned and gets false, and a later arrival gets false at once instead of
// waiting. Nothing resets the counters, so a barrier serves for one meeting only.
bool DestroyBarrier::arriveAndWait(std::chrono::milliseconds limit) {
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  if (m_abandoned) return false;
  if (++m_arrived >= 2) {
    m_cond.notify_all();
    return true;
  }
  // The predicate is tested under the lock, so a spurious wake-up goes back to waiting, and an
  // arrival just before the time-out still counts as a meeting.
  if (m_cond.wait_for(lock, limit,
                      [this]() VX_REQUIRES(m_mutex) { return m_arrived >= 2 || m_abandoned; }) &&
      !m_abandoned)
    return true;
  m_abandoned = true;
  m_cond.notify_all();
  return false;
}

NetClient::NetClient(boost::asio::io_context& ctx, AClient* c)
    : client(c), ioContext(ctx), destroyWait(std::chrono::seconds(10)), connector(this),
      connectWanted(false), clientReady(false), numberReady(false) {
  VXLOG(Log::DBG, "SPC::NetClient[%p]::NetClient()", static_cast<void*>(this));
}

NetClient::~NetClient() {
  VXLOG(Log::DBG, "SPC::NetClient[%p]::~NetClient()", static_cast<void*>(this));
  // The list holds the reference that putTask took over, so tasks still unfinished are released
  // here. delEntry yields the following entry and must come before release, which may free the
  // task.
  for (ClientTask* t = tasks.first(); t;) {
    ClientTask* n = tasks.delEntry(t);
    t->release();
    t = n;
  }
}

bool NetClient::onIOThread() const {
  return ioContext.get_executor().running_in_this_thread();
}

// The captured reference keeps the NetClient alive until fn has run, even if the UI side lets go
// of it meanwhile. asio's post does not run fn inside this call, so it is usable from either
// thread.
void NetClient::post(const std::function<void(NetClient*)>& fn) {
  RefObj::Ptr<NetClient> self(this);
  boost::asio::post(ioContext, [self, fn] { fn(self.get()); });
}

// The client is looked up twice: here to reach its UI queue, and again when the call runs there,
// because ui_destroy may have detached it in between. In that case fn is dropped silently.
void NetClient::postToClient(const std::function<void(AClient*)>& fn) {
  AClient* c = client.load();
  if (!c) return;
  RefObj::Ptr<NetClient> self(this);
  c->io_postUICall([self, fn] {
    if (AClient* cl = self->client.load()) fn(cl);
  });
}

void NetClient::postToHistory(const std::function<void(AHistory*)>& fn) {
  // The history object is looked up only when the call runs on the UI side, so one that is absent
  // by then is simply skipped.
  postToClient([fn](AClient* c) {
    if (AHistory* h = c->history()) fn(h);
  });
}

void NetClient::postToChatList(const std::function<void(AChatList*)>& fn) {
  postToClient([fn](AClient* c) {
    if (AChatList* l = c->chatList()) fn(l);
  });
}

// --- destruction ----------------------------------------------------------------

void NetClient::ui_destroy() {
  // A null client means an earlier call has already detached, so a repeated destroy does nothing
  // and does not touch the one-time barrier again.
  if (!client.load()) {
    VXLOG(Log::DBG, "SPC::NetClient[%p]::ui_destroy() already destroyed, ignore",
          static_cast<void*>(this));
    return;
  }
  VXLOG(Log::DBG, "SPC::NetClient[%p]::ui_destroy() ....", static_cast<void*>(this));
  if (onIOThread()) {
    // Waiting here would wait for ourselves.
    client.store(nullptr);
    connectWanted = false;
    connector.close();
    connector.abortClosing();
  } else {
    // io_destroy clears the client and then meets this thread at the barrier. Work already running
    // on the I/O thread has therefore finished before ui_destroy goes on.
    post([](NetClient* nc) { nc->io_destroy(); });
    if (!destroyBarrier.arriveAndWait(destroyWait)) {
      // The I/O side does not answer (its loop is stopped or stuck): detach
      // here; io_destroy, when it runs, closes the connection.
      VXLOG(Log::PNC, "SPC::NetClient[%p]::ui_destroy() I/O side did not answer in %u ms, detach",
            static_cast<void*>(this), static_cast<unsigned>(destroyWait.count()));
      client.store(nullptr);
    }
  }
  VXLOG(Log::DBG, "SPC::NetClient[%p]::ui_destroy() no more callbacks expected",
        static_cast<void*>(this));
}

void NetClient::io_destroy() {
  VX_DCHECK_ON(ioContext);
  VXLOG(Log::DBG, "SPC::NetClient[%p]::io_destroy() ....", static_cast<void*>(this));
  // The order matters: the client must be null before the barrier lets the UI side go on, since
  // the AClient may be gone soon after. Closing the connection comes after the barrier, so the UI
  // side does not wait for it. If the UI side has already given up, the barrier returns at once
  // and the closing still happens.
  client.store(nullptr);
  connectWanted = false;
  destroyBarrier.arriveAndWait(destroyWait);
  connector.close();
  connector.abortClosing();
}

namespace {

// A command that the writer refuses (text holding a byte that XML does not
// allow) is logged and left out; the commands around it still go out.
template <class Write> void writeOrLog(NetClient* nc, Write write) {
  try {
    write();
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "SPC::NetClient[%p] %s", static_cast<void*>(nc), e.what());
  }
}

} // namespace

// --- operations from the UI side --------------------------------------------------

void NetClient::io_connect(const ConnectInfo& info) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) {
    VXLOG(Log::PNC, "SPC::NetClient[%p]::io_connect - client destroyed", static_cast<void*>(this));
    return;
  }
  // Both progress flags go back to false, so the next welcome announces the device and number
  // again and offers every queued task once more. Tasks and pending look-ups from before are kept
  // for it.
  connectWanted = true;
  clientReady = false;
  numberReady = false;
  // Stored as digits only: "+1 (212) 555-0123" is registered as "12125550123".
  myPhone = normalizePhoneNumber(info.phone);
  myDevice = info.device;
  VXLOG(Log::DBG, "SPC::NetClient[%p]::io_connect(%s, %s)", static_cast<void*>(this),
        ASIO::HTTPLogMask::maskURL(info.url).c_str(), myPhone.c_str());
  connector.connect(info);
}

void NetClient::io_disconnect() {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) {
    VXLOG(Log::PNC, "SPC::NetClient[%p]::io_disconnect - client destroyed",
          static_cast<void*>(this));
    return;
  }
  // clientReady stays as it was until the next io_connect, which is why putTask and the look-up
  // code test connectWanted as well before they write.
  connectWanted = false;
  connector.close();
  NCInternal::io_setState(this, AClient::Disconnected);
}

void NetClient::io_forceACK() {
  VX_DCHECK_ON(ioContext);
  if (client.load()) connector.session.sendACK();
}

// The return inside leaves the operation that uses the macro, so a detached client writes nothing.
// The statement may be a whole loop, as in io_markOldCalls: all its commands are then written
// before a single flush.
#define SPC_WRITE(stmt)                                                                            \
  do {                                                                                             \
    if (!client.load()) return;                                                                    \
    writeOrLog(this, [&] { stmt; });                                                               \
    connector.flush();                                                                             \
  } while (0)

void NetClient::io_loadHistory(uint64_t from, uint32_t limit) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeHistoryRequest(from, limit));
}

void NetClient::io_markOldCalls(const std::vector<uint64_t>& ids) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(for (uint64_t id : ids) writer().writeCHIMarkOld(id));
}

void NetClient::io_deleteCall(uint64_t id) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeCHIDelete(id));
}

void NetClient::io_deleteAllCalls(uint64_t mtime) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeCHIClear(mtime));
}

void NetClient::io_loadVoiceMails(uint32_t limit) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeVMailLoad(limit));
}

void NetClient::io_markOldVMs(const std::vector<std::string>& ids) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(for (const std::string& id : ids) writer().writeVMMarkOld(id));
}

void NetClient::io_deleteVoiceMail(const std::string& id) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeVMDelete(id));
}

void NetClient::io_deleteAllVoiceMails() {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeVMDeleteAll());
}

void NetClient::io_loadRecordings(uint32_t limit) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeRecLoad(limit));
}

void NetClient::io_deleteRecording(const std::string& id) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeRecDelete(id));
}

void NetClient::io_deleteAllRecordings() {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeRecDeleteAll());
}

void NetClient::io_loadRecentChats(uint32_t limit) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeLoadRecentChats(limit));
}

void NetClient::io_loadChatHistory(const std::string& remote, uint32_t limit) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeLoadChatHistory(remote, limit));
}

void NetClient::io_sendSMS(const std::string& remote, const std::string& text,
                           const std::string& url) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeSendSMS(remote, text, url));
}

void NetClient::io_markSMS(const std::string& id, const std::string& remote) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeMarkSMS(id, remote));
}

void NetClient::io_startCall(const SPP::StartCall& cmd) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeStartCall(cmd));
}

void NetClient::io_acceptCall(const SPP::AcceptCall& cmd) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeAcceptCall(cmd));
}

void NetClient::io_blindTransfer(uint64_t callId, const std::string& number) {
  VX_DCHECK_ON(ioContext);
  SPP::TransferCall t;
  t.callId = callId;
  // Blind and warm transfers share one command: this one fills toNumber and leaves toCall at its
  // default, while the warm one does the reverse.
  t.toNumber = number;
  SPC_WRITE(writer().writeTransfer(t));
}

void NetClient::io_completeWarmTransfer(uint64_t callId, uint64_t otherCallId) {
  VX_DCHECK_ON(ioContext);
  SPP::TransferCall t;
  t.callId = callId;
  t.toCall = otherCallId;
  SPC_WRITE(writer().writeTransfer(t));
}

void NetClient::io_dropCall(const SPP::DropCall& cmd) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeDropCall(cmd));
}

void NetClient::io_detachCall(const SPP::DropCall& cmd) {
  VX_DCHECK_ON(ioContext);
  SPC_WRITE(writer().writeDetachCall(cmd));
}

#undef SPC_WRITE

void NetClient::io_deleteSMS(const std::string& id, const std::string& phone) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  putTask(new DeleteSMSTask(id, phone));
}

void NetClient::io_dropSMSChat(const std::string& phone) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  putTask(new DropSMSChatTask(phone));
}

// Only adds the command to the frame; the caller has to flush. io_onWelcome relies on this to send
// device, registration and tasks together.
void NetClient::writeDevice() {
  SPP::DeviceInfo d;
  d.appId = myDevice.appId;
  d.appUID = myDevice.appUID;
  d.stdToken = myDevice.stdToken;
  d.voipToken = myDevice.voipToken;
  writeOrLog(this, [&] { writer().writeDevice(d); });
}

void NetClient::io_updateMyDeviceInfo(const DeviceInfo& info) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  if (!myDevice.appId.empty() || !myDevice.appUID.empty()) {
    // Once an app id or uid is stored, only its tokens may change. With "a" and "1" stored, an
    // update for "a" and "2" is refused; an empty stored app id matches only an empty one.
    const bool sameApp =
        (!myDevice.appId.empty() ? info.appId == myDevice.appId : info.appId.empty()) &&
        info.appUID == myDevice.appUID;
    if (!sameApp) {
      VXLOG(Log::PNC,
            "SPC:: fail update my device info with different app id/uid [%s] [%s] vs [%s] [%s]",
            myDevice.appId.c_str(), myDevice.appUID.c_str(), info.appId.c_str(),
            info.appUID.c_str());
      return;
    }
    if (info.stdToken == myDevice.stdToken && info.voipToken == myDevice.voipToken) {
      VXLOG(Log::WRN, "SPC:: ignore update my device info with same tokens");
      return;
    }
  } else {
    myDevice.appId = info.appId;
    myDevice.appUID = info.appUID;
  }
  myDevice.stdToken = info.stdToken;
  myDevice.voipToken = info.voipToken;
  // Before the first welcome the new tokens are only stored, and io_onWelcome writes them with the
  // rest of the device data.
  if (clientReady) {
    writeDevice();
    connector.flush();
  }
}

void NetClient::io_requestNumberLookup(const std::string& id, const LookupRequest& request) {
  VX_DCHECK_ON(ioContext);
  // Using an id again replaces the earlier request, and the reset on the next line clears fields
  // left from it. The entry stays until its response arrives, so a request made while offline goes
  // out with the next welcome.
  SPP::LookupRequest& r = pendingLookups[id];
  r = SPP::LookupRequest();
  r.id = id;
  r.request = request.number;
  r.status = request.mode;
  r.profile = request.profile;
  r.price = request.price;
  if (client.load() && connectWanted && clientReady) {
    writeOrLog(this, [&] { writer().writeNumberLookupRequest(r); });
    connector.flush();
  }
}

// --- events from the connector -----------------------------------------------------

void NetClient::io_onWelcome(const SPP::WelcomeCmd& welcome) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  // Only the first welcome after io_connect does this part. Later ones, for instance after a
  // reconnect, skip the device, the registration and the tasks but still run the code below the
  // block.
  if (!clientReady) {
    clientReady = true;
    if (!myDevice.appId.empty() && !myDevice.appUID.empty()) writeDevice();
    if (!myPhone.empty()) {
      // Not wrapped in writeOrLog: myPhone went through normalizePhoneNumber and holds digits
      // only, so it has no byte that XML forbids.
      writer().writeRegister(myPhone);
    } else {
      VXLOG(Log::INF, "SPC:: don't register empty phone number");
      // With no number there is no registration to wait for, so Ready is reported here instead of
      // from io_onRegistered.
      NCInternal::io_setState(this, AClient::Ready);
    }
    for (ClientTask* t = tasks.first(); t; t = tasks.next(t))
      t->onClientReady(this);
    connector.flush();
  }
  postToClient([welcome](AClient* c) { c->onWelcome(welcome); });
  // A welcome without a time-out keeps the connection on the one in effect.
  connector.setSessionIOTimeout(welcome.ioTimeout ? welcome.ioTimeout : connector.ioTimeoutSec);
  // Look-ups still unanswered are repeated at every welcome, as an earlier copy may have been lost
  // with its connection. If both copies are answered, io_onNumberLookupResponse reports the second
  // as not found and drops it.
  for (const auto& e : pendingLookups)
    writeOrLog(this, [&] { writer().writeNumberLookupRequest(e.second); });
  connector.flush();
}

void NetClient::io_onRegistered(const std::string&) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  if (!numberReady) {
    numberReady = true;
    bool wrote = false;
    // The call stands left of the || on purpose: the other way round, the first task that wrote
    // something would keep the remaining ones from being called.
    for (ClientTask* t = tasks.first(); t; t = tasks.next(t))
      wrote = t->onNumberReady(this) || wrote;
    if (wrote) connector.flush();
  }
  NCInternal::io_setState(this, AClient::Ready);
}

void NetClient::io_onServerLost() {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  // From here on, new tasks and look-ups are only queued, until another io_connect sets the flag
  // again.
  connectWanted = false;
  postToClient([](AClient* c) { c->onServerLost(); });
}

void NetClient::io_onBye(const std::string& reason) {
  VX_DCHECK_ON(ioContext);
  postToClient([reason](AClient* c) { c->onBye(reason); });
}

void NetClient::io_onCall(const SPP::CallInfo& info) {
  VX_DCHECK_ON(ioContext);
  postToClient([info](AClient* c) { c->onCall(info); });
}

void NetClient::io_onNumberLookupResponse(const SPP::LookupResponse& response) {
  VX_DCHECK_ON(ioContext);
  if (!client.load()) return;
  // Erasing first makes sure that the client hears of each request once, and that the next welcome
  // does not repeat it.
  if (pendingLookups.erase(response.id) == 0) {
    VXLOG(Log::WRN, "SPC:: number lookup request [%s] for [%s] not found", response.id.c_str(),
          response.request.c_str());
    return;
  }
  postToClient([response](AClient* c) { c->onNumberLookupResponse(response); });
}

unsigned NetClient::io_updateTasks(const std::function<bool(ClientTask*)>& fn) {
  VX_DCHECK_ON(ioContext);
  unsigned done = 0;
  for (ClientTask* t = tasks.first(); t;) {
    // fn must not take the task off the list itself, because t is still used after the call, both
    // to step on and to remove it.
    if (!fn(t)) {
      t = tasks.next(t);
      continue;
    }
    VXLOG(Log::DBG, "%s[%p] completed", t->name, static_cast<void*>(t));
    ClientTask* n = tasks.delEntry(t);
    t->release();
    t = n;
    ++done;
  }
  return done;
}

void NetClient::io_onSMSTasks(const SPP::SMSMessage& msg) {
  VX_DCHECK_ON(ioContext);
  const unsigned done = io_updateTasks([&msg](ClientTask* t) { return t->onSMS(msg); });
  // The fallback below runs only if no task claimed the record, its status is 6 and it carries no
  // message id.
  if (done || msg.status != 6 || !msg.id.empty()) return;
  // A whole-chat confirmation that names none of the waiting drops: the
  // oldest drop is the one confirmed, so that none is repeated for ever.
  bool taken = false;
  io_updateTasks([&taken](ClientTask* t) {
    // The list mixes task kinds, so the cast picks out the chat drops. With two of them waiting,
    // the first one met sets taken and completes, and the second stays for its own confirmation.
    if (taken || !dynamic_cast<DropSMSChatTask*>(t)) return false;
    taken = true;
    return true;
  });
}

void NetClient::putTask(ClientTask* task) {
  tasks.addEntry(task);
  // A task that comes late gets the calls it missed: onClientReady after the welcome, and
  // onNumberReady too if the number is registered. Otherwise it waits for io_onWelcome and
  // io_onRegistered to make them.
  if (connectWanted && clientReady) {
    bool wrote = task->onClientReady(this);
    if (numberReady) wrote = task->onNumberReady(this) || wrote;
    if (wrote) connector.flush();
  }
}

// --- hand-over of states and errors -----------------------------------------------

namespace NCInternal {

void io_setState(NetClient* nc, unsigned state) {
  if (!nc->client.load()) {
    VXLOG(Log::DBG, "SPC::NetClient[%p] ignore setState for inactive client",
          static_cast<void*>(nc));
    return;
  }
  // Loaded again because ui_destroy, when its wait runs out, clears the pointer from the other
  // thread, possibly right after the check above.
  AClient* c = nc->client.load();
  if (!c) return;
  RefObj::Ptr<NetClient> self(nc);
  // The lambda is mutable because ui_setState takes the counted pointer by non-const reference.
  // ui_setState checks the client once more, since it may be detached while the call is queued.
  c->io_postUICall([self, state]() mutable { ui_setState(self, state); });
}

void ui_setState(RefObj::Ptr<NetClient>& nc, unsigned state) {
  if (AClient* c = nc->client.load()) {
    c->setState(static_cast<AClient::State>(state));
    return;
  }
  VXLOG(Log::DBG, "SPC::NetClient[%p] ignore setState for inactive client",
        static_cast<void*>(nc.get()));
}

void io_onError(NetClient* nc, int kind, int code, const std::string& text) {
  if (!nc->client.load()) {
    VXLOG(Log::DBG, "SPC::NetClient[%p] ignore error %i : %i : [%s] for inactive client",
          static_cast<void*>(nc), kind, code, text.c_str());
    return;
  }
  AClient* c = nc->client.load();
  if (!c) return;
  RefObj::Ptr<NetClient> self(nc);
  // The text is captured by value, so it outlives the caller's string while the call waits in the
  // UI queue.
  c->io_postUICall([self, kind, code, text]() mutable { ui_onError(self, kind, code, text); });
}

void ui_onError(RefObj::Ptr<NetClient>& nc, int kind, int code, const std::string& text) {
  if (AClient* c = nc->client.load()) {
    c->onError(kind, code, text);
    return;
  }
  VXLOG(Log::DBG, "SPC::NetClient[%p] ignore error %i : %i : [%s] for inactive client",
        static_cast<void*>(nc.get()), kind, code, text.c_str());
}

} // namespace NCInternal

} // namespace SPC
