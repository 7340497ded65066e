/*
 * Keeps the client's connection state and its calls on the UI side, and hands wire work to the
 * NetClient as posted functions. Results come back through the on... methods and setState(), which
 * update the members first and then call the virtual events. A lost connection either ends in
 * Disconnected or starts a timer whose delay grows with the failed attempts. A call started here
 * waits in m_pendingCalls until the server reports it as new, then moves to m_activeCalls and
 * m_callMap until it finishes. After a reconnect, verifyCalls() resends or drops what the server
 * has not confirmed.
 */
#include "SPC/AClient.h"

#include "ASIO/HTTPLogMask.h"
#include "Log/Log.h"
#include "SPC/ACall.h"
#include "SPC/AChat.h"
#include "SPC/AChatList.h"
#include "SPC/AHistory.h"
#include "SPC/NetClient.h"
#include "SPC/UITimer.h"
#include "Utils/HRClock.h"

#include <strings.h>

#include <ctime>

namespace SPC {

const Utils::Version RedOROVersion(0, 14, 0);

bool isSecureScheme(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  return (colon == 5 && strncasecmp(url.c_str(), "https", 5) == 0) ||
         (colon == 3 && strncasecmp(url.c_str(), "wss", 3) == 0);
}

AClient::AClient(boost::asio::io_context& ctx)
    : clock(&Utils::HRClock::msec64), loadHistoryOnReady(true), loadRecentChatsOnReady(false),
      m_netClient(new NetClient(ctx, this), RefCounting::Adopt), m_history(nullptr),
      m_chatList(nullptr), m_state(Disconnected), m_on(false), m_clientReadyNotified(false),
      m_numberReady(false), m_approvalPending(false), m_autoReconnect(false), m_attempts(0),
      m_fastRetryCredits(0), m_forceTime(0), m_lastACKTime(0), m_ioTimeout(0),
      m_referPending(false) {
  // The callback captures this, so the timer must not outlive the client; the destructor stops it
  // before anything else is torn down.
  m_reconnectTimer =
      RefObj::Ptr<UITimer>(new UICallTimer(
                               m_netClient.get(), [this] { return onReconnectTimer(); }, true),
                           RefCounting::Adopt);
  VXLOG(Log::MA1, "SPC::AClient[%p]::AClient()", static_cast<void*>(this));
}

AClient::~AClient() {
  VXLOG(Log::MA1, "SPC::AClient[%p]::~AClient()", static_cast<void*>(this));
  if (m_reconnectTimer) m_reconnectTimer->stop();
  // Virtual calls made from here on reach AClient's own versions, since the derived part is
  // already gone. Calls that are still listed below are therefore released without an
  // onCallFinished event.
  destroy();
  if (m_history) m_history->destroyHistory();
  m_history = nullptr;
  if (m_chatList) m_chatList->destroyChatList();
  m_chatList = nullptr;
  for (ACall* c = m_activeCalls.first(); c;) {
    // delEntry() returns the following entry, which has to be read before release() may free the
    // call.
    ACall* n = m_activeCalls.delEntry(c);
    c->release();
    c = n;
  }
  // The map holds the same pointers as m_activeCalls without a reference of its own, so it is
  // cleared and nothing in it is released.
  m_callMap.clear();
  for (ACall* c = m_pendingCalls.first(); c;) {
    ACall* n = m_pendingCalls.delEntry(c);
    c->release();
    c = n;
  }
  m_ignoredCallIds.clear();
  m_reconnectTimer.reset();
}

// --- defaults --------------------------------------------------------------------

AHistory* AClient::createHistory(NetClient* nc) {
  return new AHistory(nc);
}
ACall* AClient::createCall(const SPP::CallInfo& info) {
  return new ACall(m_netClient.get(), info);
}
AChatList* AClient::createChatList(NetClient* nc) {
  return new AChatList(nc);
}
void AClient::onStateChanged(State, State) {}
void AClient::onError(int, int, const std::string&) {}
void AClient::onNumberReady(const std::string&) {}
void AClient::onConnectionApproved() {}
void AClient::onByeReseived(const std::string& reason) {
  VXLOG(Log::FLT, "SPC:: receive bye from server [%s]", reason.c_str());
}
void AClient::onSubscriptionChanged() {}
void AClient::onDeviceUpdated(const DeviceInfo& info) {
  // The push tokens are credentials.
  VXLOG(Log::DBG, "SPP::AClient[%p]::onDeviceUpdated(%s, %s, %s, %s)", static_cast<void*>(this),
        info.appId.c_str(), info.appUID.c_str(), info.stdToken.empty() ? "" : "***",
        info.voipToken.empty() ? "" : "***");
}
void AClient::onNewCall(ACall*) {}
void AClient::onCallChanged(ACall*) {}
void AClient::onCallFinished(ACall*, const std::string&) {}
void AClient::onNumberLookupCompleted(const std::string&, const std::string&, const std::string&) {}
// An override of this method replaces the three-string event as well, unless it calls this
// version.
void AClient::onNumberLookupCompletedEx(const LookupResponse& r) {
  onNumberLookupCompleted(r.request, r.response, r.status);
}
void AClient::ui_postUICall(const boost::function<void()>& fn) {
  io_postUICall(fn);
}

void AClient::startReconnectTimer(unsigned ms) {
  m_reconnectTimer->start(ms);
}
void AClient::stopReconnectTimer() {
  m_reconnectTimer->stop();
}
bool AClient::isReconnectTimerRunning() const {
  return m_reconnectTimer->isRunning();
}

// --- public operations --------------------------------------------------------------

void AClient::init() {
  // Kept out of the constructor because the factories are virtual: called from there, they would
  // not reach the application's overrides.
  m_history = createHistory(m_netClient.get());
  m_chatList = createChatList(m_netClient.get());
}

void AClient::connect(const ConnectInfo& info, bool autoReconnect) {
  // The application may call init() itself beforehand; otherwise the first connect() does it.
  if (!m_history) init();
  stopReconnectTimer();
  m_on = true;
  // State left from an earlier session is cleared, so the next ready message counts as the first
  // one and the history and chats are told again.
  m_referPending = false;
  m_clientReadyNotified = false;
  m_numberReady = false;
  m_autoReconnect = autoReconnect;
  m_myNumber = normalizePhoneNumber(info.phone);
  m_connectInfo = info;
  // The posted function runs later on the I/O side, while m_connectInfo can change here through
  // onRefer() or updateMyDeviceInfo(). It therefore carries its own copy; the other posts in this
  // file do the same.
  const ConnectInfo copy = m_connectInfo;
  m_netClient->post([copy](NetClient* nc) { nc->io_connect(copy); });
}

void AClient::disconnect() {
  if (m_clientReadyNotified && m_chatList) m_chatList->onClientDisconnected();
  // With m_on and m_referPending cleared before the post, the Disconnected state that follows is
  // taken as final and not as the first half of a refer.
  m_on = false;
  m_referPending = false;
  m_clientReadyNotified = false;
  m_numberReady = false;
  m_autoReconnect = false;
  stopReconnectTimer();
  m_netClient->post([](NetClient* nc) { nc->io_disconnect(); });
}

void AClient::forceReconnect() {
  VXLOG(Log::DBG, "SPC::AClient[%p]::forceReconnect() on: %i, auto: %i", static_cast<void*>(this),
        m_on, m_autoReconnect);
  // Set even when the method returns on the next line: the next ACK then reports
  // onConnectionApproved() once.
  m_approvalPending = true;
  if (!m_on || !m_autoReconnect) return;
  // For about seven seconds from now, up to three losses are retried after 50 ms instead of the
  // normal delay; onServerLost() spends these credits.
  m_fastRetryCredits = 3;
  m_forceTime = nowSec();
  if (isReconnectTimerRunning()) {
    VXLOG(Log::INF, "SPC::AClient[%p] force reconnect timer to NOW", static_cast<void*>(this));
    // A reconnect is already scheduled, so it is run at once. Resetting m_attempts makes the next
    // ordinary delay start again from 1500 ms.
    stopReconnectTimer();
    m_attempts = 0;
    onReconnectTimer();
    return;
  }
  if (m_state == Ready) {
    // A recent ACK means the link is probably alive. With a timeout of 20, an ACK 5 seconds old
    // leads to a forced ACK on the same connection, while one 20 seconds old leads to a new
    // connection.
    const uint32_t age = nowSec() - m_lastACKTime;
    if (age < m_ioTimeout) {
      VXLOG(
          Log::INF,
          "SPC::AClient[%p] force reconnect ignore (ack age %u, io timeout %u), just send ACK now",
          static_cast<void*>(this), age, m_ioTimeout);
      m_netClient->post([](NetClient* nc) { nc->io_forceACK(); });
      return;
    }
    VXLOG(Log::INF, "SPC::AClient[%p] force start new connection by ack age %u, io timeout %u",
          static_cast<void*>(this), age, m_ioTimeout);
  } else {
    VXLOG(Log::INF, "SPC::AClient[%p] force connection restart", static_cast<void*>(this));
  }
  const ConnectInfo copy = m_connectInfo;
  // The order of the two posts matters: the old connection has to be closed before the new one is
  // opened.
  m_netClient->post([](NetClient* nc) { nc->io_disconnect(); });
  m_netClient->post([copy](NetClient* nc) { nc->io_connect(copy); });
}

// May be called more than once: the destructor calls it again after the application has. From then
// on netClient() returns null, hence the null tests here and in onReconnectTimer().
void AClient::destroy() {
  if (m_reconnectTimer) stopReconnectTimer();
  m_on = false;
  if (m_netClient) {
    m_netClient->ui_destroy();
    m_netClient.reset();
  }
}

void AClient::requestNumberLookup(const LookupRequest& request) {
  // The prefix lets onNumberLookupResponse() tell whose request is being answered. A request with
  // id 42 becomes "user:id:42"; one without an id, for number 555, becomes "user:pn:555".
  const std::string id =
      "user:" + (request.id.empty() ? "pn:" + request.number : "id:" + request.id);
  const LookupRequest copy = request;
  m_netClient->post([id, copy](NetClient* nc) { nc->io_requestNumberLookup(id, copy); });
}

void AClient::updateMyDeviceInfo(const DeviceInfo& info) {
  // Both identifiers are required; an incomplete record is refused before it can replace the
  // stored one.
  if (info.appId.empty() || info.appUID.empty()) {
    VXLOG(Log::PNC, "SPC::AClient[%p] ignore updateMyDeviceInfo with empty appID and/or appUID",
          static_cast<void*>(this));
    return;
  }
  // Stored as well as sent, so that later reconnects, which copy m_connectInfo, carry the new
  // record.
  m_connectInfo.device = info;
  const DeviceInfo copy = info;
  m_netClient->post([copy](NetClient* nc) { nc->io_updateMyDeviceInfo(copy); });
}

unsigned AClient::serverUnixTime() const {
  // Wall-clock seconds of this machine, unlike nowSec(), which counts on the monotonic clock and
  // suits measuring ages.
  return static_cast<unsigned>(time(nullptr));
}

// --- states ----------------------------------------------------------------------------

void AClient::setState(State newState) {
  if (newState == m_state) return;
  // Second half of onRefer(): the disconnect it asked for has completed, so a new connection is
  // started with the stored URL. The application sees Reconnecting instead of Disconnected, and
  // onConnetionLost() is not run.
  if (m_referPending && newState == Disconnected && m_on) {
    m_referPending = false;
    VXLOG(Log::DBG, "SPC: start new connection for apply refer command");
    const ConnectInfo copy = m_connectInfo;
    m_netClient->post([copy](NetClient* nc) { nc->io_connect(copy); });
    newState = Reconnecting;
    // The state was just rewritten, so equality is tested again to avoid an event from
    // Reconnecting to Reconnecting.
    if (newState == m_state) return;
  }
  const State old = m_state;
  m_state = newState;
  VXLOG(Log::DBG, "SPC::AClient[%p] state changed from %i to %i", static_cast<void*>(this),
        static_cast<int>(old), static_cast<int>(newState));
  onStateChanged(newState, old);
  // m_state is read again instead of newState because the callback above may itself have changed
  // the state.
  if (m_state == Ready) {
    // The flag limits this to one notice per session; connect(), disconnect() and
    // onConnetionLost() reset it.
    if (!m_clientReadyNotified) {
      m_clientReadyNotified = true;
      if (m_history) m_history->onClientReady();
    }
    m_attempts = 0;
  } else if (m_state == Disconnected) {
    onConnetionLost();
  }
}

void AClient::onConnetionLost() {
  for (ACall* c = m_activeCalls.first(); c;) {
    // The next entry is taken first because onUnconfirmedCallDroped() can unlink and release this
    // one.
    ACall* n = m_activeCalls.next(c);
    if (c->is(ACall::Confirmed)) {
      VXLOG(Log::INF, "SPC::AClient[%p] mark call %p %lu as not confirmed",
            static_cast<void*>(this), static_cast<void*>(c), static_cast<unsigned long>(c->id));
      // The call stays listed, as it may survive on the server. If nothing sets the flag again
      // before the next ready message, verifyCalls() drops it as lost.
      c->clear(ACall::Confirmed);
      // The user has already hung up, so the call ends locally now instead of waiting for a server
      // that cannot be reached.
      if (c->is(ACall::DropRequested)) onUnconfirmedCallDroped(c);
    }
    c = n;
  }
  m_clientReadyNotified = false;
  m_numberReady = false;
  if (m_history) m_history->onClientDisconnected();
  if (m_chatList) m_chatList->onClientDisconnected();
}

void AClient::onWelcome(const SPP::WelcomeCmd& w) {
  // In seconds. Zero would make every ACK look too old in forceReconnect(), so 20 stands in for
  // it.
  m_ioTimeout = w.ioTimeout ? w.ioTimeout : 20;
  m_sid = w.sid;
  m_sbc = w.sbc;
  m_confDID = w.confDID;
  m_lastACKTime = nowSec();
  VXLOG(Log::DBG, "SPC::AClient[%p] configure session sid: %s, sbc: %s, conf_did: %s",
        static_cast<void*>(this), m_sid.c_str(), m_sbc.c_str(), m_confDID.c_str());
}

void AClient::onReadyReceived(const std::string& number) {
  // A ready message can repeat within a session. The number event and the chat loading happen on
  // the first one, the ACK time and the call check below on each.
  if (!m_numberReady) {
    m_numberReady = true;
    onNumberReady(number);
    if (m_chatList) {
      // Requested before the chat list is told that the client is ready, so the list already knows
      // of the request when onClientReady() runs.
      if (loadRecentChatsOnReady) m_chatList->loadRecent(50);
      m_chatList->onClientReady();
    }
  }
  m_lastACKTime = nowSec();
  verifyCalls();
}

void AClient::onACKReceived() {
  m_lastACKTime = nowSec();
  // One-shot: the flag set by forceReconnect() is cleared before the event, so further ACKs stay
  // silent.
  if (m_approvalPending) {
    m_approvalPending = false;
    onConnectionApproved();
  }
}

void AClient::onServerLost() {
  m_referPending = false;
  if (!m_autoReconnect) {
    // Cleared first, so isStarted() already answers false inside onStateChanged(). setState() then
    // runs onConnetionLost() itself, unless the state was Disconnected before.
    m_on = false;
    setState(Disconnected);
    m_netClient->post([](NetClient* nc) { nc->io_disconnect(); });
    return;
  }
  // One loss may be reported more than once. A repeat must not restart the timer or use up another
  // credit or attempt.
  if (m_state == Reconnecting && isReconnectTimerRunning()) {
    VXLOG(Log::DBG, "SPC:: ignore server lost, already in reconnect state");
    return;
  }
  // Called directly because setState() does it for Disconnected and not for Reconnecting.
  onConnetionLost();
  setState(Reconnecting);
  const uint64_t now = clock();
  // Seconds since the last forceReconnect(), taken from the same clock as m_forceTime.
  const uint32_t age = static_cast<uint32_t>(now / 1000) - m_forceTime;
  unsigned delay;
  if (age <= 7 && m_fastRetryCredits > 0) {
    --m_fastRetryCredits;
    delay = 50;
  } else {
    m_fastRetryCredits = 0;
    // Delay by attempts already made: 0 gives 1500 ms, 1 gives 5000, 2 gives 10000, 6 gives 30000,
    // and from 7 on it stays at 30000. A connection that reaches Ready resets the count.
    if (m_attempts == 0)
      delay = 1500;
    else if (m_attempts * 5 <= 30)
      delay = m_attempts * 5000;
    else
      delay = 30000;
    ++m_attempts;
    const uint32_t m = static_cast<uint32_t>(now);
    // Adds 0 to 9 percent, taken from the clock's last digit, so that clients which lost the
    // server together do not all return together. With 30000 ms and a digit of 7 the delay becomes
    // 32100 ms.
    delay += delay * (m % 10) / 100;
  }
  VXLOG(Log::INF, "SPC:: start reconnect timer for %u msec (frAge: %u, fraRemain: %u)", delay, age,
        m_fastRetryCredits);
  startReconnectTimer(delay);
}

bool AClient::onReconnectTimer() {
  VXLOG(Log::DBG, "AClient::onReconnectTimer() ...");
  // The client may have been stopped or destroyed since the timer was started; then nothing is
  // sent.
  if (m_on && m_netClient) {
    const ConnectInfo copy = m_connectInfo;
    m_netClient->post([copy](NetClient* nc) { nc->io_connect(copy); });
  }
  return false;
}

void AClient::onRefer(const std::string& url) {
  // A refer costs the current connection, so it is accepted just from a ready session and, below,
  // with no call active or pending.
  if (m_state != Ready) {
    VXLOG(Log::WRN, "SPC:: ignore refer in state %i", static_cast<int>(m_state));
    return;
  }
  if (!m_activeCalls.empty() || !m_pendingCalls.empty()) {
    VXLOG(Log::WRN, "SPC:: ignore refer with active calls");
    return;
  }
  if (!url.empty()) {
    // A refer may not take the session from TLS to plain text: from "wss:" to "ws:" is refused,
    // while a session that is already plain may go to either.
    if (isSecureScheme(m_connectInfo.url) && !isSecureScheme(url)) {
      VXLOG(Log::WRN, "SPC:: ignore refer to URL [%s] without TLS",
            ASIO::HTTPLogMask::maskURL(url).c_str());
      return;
    }
    VXLOG(Log::INF, "SPC:: process refer to new URL [%s]", ASIO::HTTPLogMask::maskURL(url).c_str());
    // Kept in m_connectInfo, so ordinary reconnects use the new URL too, until connect() supplies
    // another.
    m_connectInfo.url = url;
  } else {
    VXLOG(Log::INF, "SPC:: process refer to same URL [%s]",
          ASIO::HTTPLogMask::maskURL(m_connectInfo.url).c_str());
  }
  // The connection is only closed here. setState() opens the new one when Disconnected arrives and
  // finds this flag set.
  m_referPending = true;
  m_netClient->post([](NetClient* nc) { nc->io_disconnect(); });
}

void AClient::onBye(const std::string& reason) {
  // Treated as a loss first, so the application already sees the new state, and any timer running,
  // when it is given the reason.
  onServerLost();
  onByeReseived(reason);
}

void AClient::onNumberLookupResponse(const SPP::LookupResponse& r) {
  static const std::string User = "user:", Chat = "chat:", Id = "id:";
  // The id's prefix chooses the receiver. compare() with a length also copes with ids shorter than
  // the prefix: they are simply unequal.
  if (r.id.compare(0, User.size(), User) == 0) {
    LookupResponse out;
    const std::string rest = r.id.substr(User.size());
    // Gives the caller back its own id: "user:id:42" yields 42. For a "user:pn:" request out.id
    // stays empty, and the caller has to match on out.request.
    if (rest.compare(0, Id.size(), Id) == 0) out.id = rest.substr(Id.size());
    out.request = r.request;
    out.response = r.response;
    out.inCountry = r.inCountry;
    out.callPrice = r.callPrice;
    out.smsPrice = r.smsPrice;
    out.name = r.name;
    out.profile = r.profile;
    out.status = r.status;
    onNumberLookupCompletedEx(out);
    return;
  }
  if (r.id.compare(0, Chat.size(), Chat) == 0) {
    if (!m_chatList) return;
    // The chat is looked up by the number in the answer, not by anything in the id.
    AChat* chat = m_chatList->findChat(r.response);
    if (!chat) {
      VXLOG(Log::PNC, "SPC chat not found for formated number [%s]", r.response.c_str());
      return;
    }
    // The title event is sent just when the stored text really changed.
    if (chat->updateFormattedNumber(r.response)) chat->onTitleChanged();
    return;
  }
  VXLOG(Log::PNC, "SPC: unknown number lookup request id [%s]", r.id.c_str());
}

// --- calls -------------------------------------------------------------------------------

ACall* AClient::startCall(const StartCallRequest& req) {
  // Comes before anything is allocated or listed, so a refused number leaves no pending call
  // behind.
  checkNumberToDial(req.to);
  const Utils::EString& word = dt2str(req.destinationType);
  SPP::CallInfo info;
  // Zero marks a call the server has not numbered yet; onUnconfirmedCallDroped() uses it to choose
  // which list to search.
  info.id = 0;
  info.dir = SPP::DirOut;
  info.status = SPP::CSNew;
  info.local = req.local.empty() ? m_myNumber : req.local;
  info.remote = req.to;
  info.remoteName = req.remoteName;
  info.remoteProfile = req.remoteProfile;
  info.destination = word.str() + ":" + req.destination;
  ACall* call = createCall(info);
  // Listed before the command is posted, because tryStartPendingCall() matches the server's answer
  // against this list. The list holds the reference to the call; the caller gets a plain pointer.
  m_pendingCalls.addEntry(call);
  if (req.transferCallId) call->setTransferCallId(req.transferCallId);
  // Without a ready number nothing is sent now. The call waits in the list, and verifyCalls()
  // sends it when the ready message arrives.
  if (m_numberReady) {
    SPP::StartCall cmd{call->local, call->remote, call->destination.text()};
    m_netClient->post([cmd](NetClient* nc) { nc->io_startCall(cmd); });
  } else {
    VXLOG(Log::WRN, "SPC:: try start call to [%s] but local number not yet ready, delay start",
          call->remote.c_str());
  }
  return call;
}

ACall* AClient::findCall(unsigned long id) const {
  auto it = m_callMap.find(id);
  return it == m_callMap.end() ? nullptr : it->second;
}

// Takes the call out of the list and the map together but does not release it: the list's
// reference passes to the caller, who must release it once the events are sent.
void AClient::removeActive(ACall* call) {
  m_activeCalls.delEntry(call);
  m_callMap.erase(call->id);
}

void AClient::onCall(const SPP::CallInfo& info) {
  // A new status answers a startCall() made here and is matched by number, since the pending call
  // has no id yet.
  if (info.status == SPP::CSNew) {
    tryStartPendingCall(info);
    return;
  }
  ACall* call = findCall(info.id);
  if (call) {
    if (info.status == SPP::CSFinished) {
      // Unlinked before the events, so findCall() no longer returns it from inside a callback; the
      // object itself lives until the release() below.
      removeActive(call);
      if (call->is(ACall::Master)) call->selectNewMaster();
      onCallFinished(call, info.reason);
      // When one leg of a transfer ends for another reason than the completed transfer, the
      // remaining call goes back to being an ordinary one, and the application is told.
      if (call->is(ACall::TransferLeg) && info.reason != "detached:transfered") {
        if (ACall* other = findCall(call->transferCallId)) {
          VXLOG(Log::INF, "SPC:: transfer call %016lX finished, remove transfer flag for %016lX",
                static_cast<unsigned long>(call->id), static_cast<unsigned long>(other->id));
          other->clear(ACall::TransferLeg);
          other->transferCallId = 0;
          onCallChanged(other);
        } else {
          VXLOG(Log::WRN, "SPC:: transfer call %016lX not found for finished call %016lX",
                static_cast<unsigned long>(call->transferCallId),
                static_cast<unsigned long>(call->id));
        }
      }
      call->release();
      return;
    }
    if (call->sync(info))
      onCallChanged(call);
    else
      VXLOG(Log::EVT, "SPC::AClient[%p] call %lu unchanged", static_cast<void*>(this),
            static_cast<unsigned long>(info.id));
    return;
  }
  if (info.status == SPP::CSFinished) {
    VXLOG(Log::WRN, "SPC::AClient[%p] not found finished call %lu", static_cast<void*>(this),
          static_cast<unsigned long>(info.id));
    // The server has ended a call rejected earlier, so its id need not be remembered any longer.
    m_ignoredCallIds.erase(info.id);
    return;
  }
  // Ids rejected by tryStartPendingCall(). Without this test the next update for such a call would
  // create it as a new one below.
  if (m_ignoredCallIds.count(info.id)) {
    VXLOG(Log::PNC, "SPC::AClient[%p] ignore call %lu", static_cast<void*>(this),
          static_cast<unsigned long>(info.id));
    return;
  }
  call = createCall(info);
  // The server has just reported this call; without the flag the next verifyCalls() would drop it
  // as lost.
  call->set(ACall::Confirmed);
  m_activeCalls.addEntry(call);
  m_callMap[info.id] = call;
  onNewCall(call);
}

void AClient::tryStartPendingCall(const SPP::CallInfo& info) {
  // Numbers are compared by their digits: the dialled text may carry a
  // plus sign, blanks, brackets or dashes that the service drops.
  const std::string remote = normalizePhoneNumber(info.remote);
  ACall* call = m_pendingCalls.first();
  // With several pending calls to one number, the first in list order takes the answer.
  for (; call; call = m_pendingCalls.next(call))
    if (normalizePhoneNumber(call->remote) == remote) break;
  if (!call) {
    VXLOG(Log::FLT, "Pending call for phone [%s] not found, drop it", info.remote.c_str());
    // Nothing here waits for this call any more, so the server is told to end it, and the id is
    // remembered because more updates may arrive before it does.
    SPP::DropCall d{info.id, m_myNumber};
    m_netClient->post([d](NetClient* nc) { nc->io_dropCall(d); });
    m_ignoredCallIds.insert(info.id);
    return;
  }
  // The list's reference moves along with the call, so there is no retain or release.
  // removeActive() later erases the map entry by call->id, which therefore has to equal info.id.
  m_pendingCalls.delEntry(call);
  m_activeCalls.addEntry(call);
  m_callMap[info.id] = call;
  call->sync(info);
  if (call->is(ACall::TransferLeg)) {
    if (ACall* original = findCall(call->transferCallId)) {
      VXLOG(Log::INF, "SPC:: In transfer call %p %016lX started for original call %016lX",
            static_cast<void*>(call), static_cast<unsigned long>(call->id),
            static_cast<unsigned long>(original->id));
      // At this point the server's id for the new leg is known, so the original call can be linked
      // back to it and each leg can find the other.
      original->setTransferCallId(call->id);
      onCallChanged(original);
    } else {
      VXLOG(Log::FLT,
            "SPC:: In transfer call %p started, but related call %016lX not found, remove "
            "transfer flag ...",
            static_cast<void*>(call), static_cast<unsigned long>(call->transferCallId));
      // The original call ended in the meantime; the new one carries on as an ordinary call.
      call->clear(ACall::TransferLeg);
      call->transferCallId = 0;
    }
  }
  onCallChanged(call);
}

void AClient::onUnconfirmedCallDroped(ACall* call) {
  // The server knows this call, so it is asked to end it and the entry stays until the finished
  // status arrives in onCall(). An unconfirmed call is instead removed here, with no command sent.
  if (call->is(ACall::Confirmed)) {
    VXLOG(Log::WRN, "SPC::AClient[%p] call %p %lu become confirmed, just send DROP command",
          static_cast<void*>(this), static_cast<void*>(call), static_cast<unsigned long>(call->id));
    SPP::DropCall d{call->id, m_myNumber};
    m_netClient->post([d](NetClient* nc) { nc->io_dropCall(d); });
    return;
  }
  if (call->id) {
    ACall* c = m_activeCalls.first();
    // Searched by pointer, so a call that is not in the list is neither unlinked nor released a
    // second time.
    while (c && c != call)
      c = m_activeCalls.next(c);
    if (!c) {
      VXLOG(Log::PNC, "SPC::AClient[%p] unconfirmed call %p %lu not found for DROP",
            static_cast<void*>(this), static_cast<void*>(call),
            static_cast<unsigned long>(call->id));
      return;
    }
    removeActive(call);
  } else {
    ACall* c = m_pendingCalls.first();
    while (c && c != call)
      c = m_pendingCalls.next(c);
    if (!c) {
      VXLOG(Log::PNC, "SPC::AClient[%p] unconfirmed pending call %p not found for DROP",
            static_cast<void*>(this), static_cast<void*>(call));
      return;
    }
    m_pendingCalls.delEntry(call);
  }
  onCallFinished(call, "canceled");
  call->release();
}

void AClient::verifyCalls() {
  VXLOG(Log::DBG, "SPC::AClient[%p] verify pending calls list ...", static_cast<void*>(this));
  const uint32_t now = nowSec();
  for (ACall* c = m_pendingCalls.first(); c;) {
    const uint32_t age = now - c->created;
    // A pending call is resent up to an age of 19 seconds and dropped from 20 on, so that an old
    // attempt does not suddenly ring after a long outage. One the user has cancelled goes whatever
    // its age.
    if (age > 19 || c->is(ACall::DropRequested)) {
      VXLOG(Log::INF, "SPC::AClient[%p] drop pending call %p with age %u (droped: %i)",
            static_cast<void*>(this), static_cast<void*>(c), age,
            c->is(ACall::DropRequested) ? 1 : 0);
      ACall* n = m_pendingCalls.delEntry(c);
      onCallFinished(c, "lost");
      c->release();
      c = n;
      continue;
    }
    VXLOG(Log::INF, "SPC::AClient[%p] restart outgoing call %p", static_cast<void*>(this),
          static_cast<void*>(c));
    SPP::StartCall cmd{c->local, c->remote, c->destination.text()};
    m_netClient->post([cmd](NetClient* nc) { nc->io_startCall(cmd); });
    c = m_pendingCalls.next(c);
  }
  VXLOG(Log::DBG, "SPC::AClient[%p] verify active calls list ...", static_cast<void*>(this));
  for (ACall* c = m_activeCalls.first(); c;) {
    // Unconfirmed here means that onConnetionLost() cleared the flag and nothing has set it since,
    // so the server is taken to have lost the call.
    if (c->is(ACall::Confirmed)) {
      c = m_activeCalls.next(c);
      continue;
    }
    VXLOG(Log::WRN, "SPC::AClient[%p] found unconfirmed server call %p %lu",
          static_cast<void*>(this), static_cast<void*>(c), static_cast<unsigned long>(c->id));
    // Fetched beforehand because removeActive() does not return the next entry.
    ACall* n = m_activeCalls.next(c);
    removeActive(c);
    onCallFinished(c, "lost");
    c->release();
    c = n;
  }
}

} // namespace SPC
