/*
 * Turns the events of one team chat into listener calls, with message events going to a separate
 * message listener when one is set. It also keeps state of its own: the furthest read position, a
 * wait after a busy call driven by a single-shot timer, and the call state of each user. History
 * paging reports messages already in memory first and, towards older ones, loads what is missing.
 * Searches live in two slots, one for types 0 and 1 and one for 2 and 3, each with a request and
 * the result window last used.
 */
#include "Team/TeamChat.h"

#include "Log/Log.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/Users.h"

#include <cctype>
#include <locale>

namespace Team {

namespace {

// Folds byte by byte under the global locale, so a letter encoded in several bytes is not lowered
// as a whole.
std::string lowerText(const std::string& text) {
  std::string out(text);
  const std::locale loc;
  for (char& c : out)
    c = std::tolower(c, loc);
  return out;
}

UCC::UI::AMessage* findIn(const UCC::UI::MessagesHistory& h, uint64_t ts) {
  for (UCC::UI::AMessage* m = h.head; m; m = m->newer)
    if (m->ts == ts) return m;
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------- searches

TeamChatSearchResult::TeamChatSearchResult(TeamClientListener* listener_, TeamChat* chat_,
                                           const UCC::UI::AMessage& hit)
    : UCC::UI::ASearchResult(chat_->netClient, chat_->chatId(), hit), listener(listener_),
      chat(chat_) {}

// A result window reports through the chat's ordinary history callbacks, with the history flag set
// to true, so to the listener its messages look like loaded history.
void TeamChatSearchResult::onNewMessage(UCC::UI::AMessage* message) {
  if (listener) listener->onTeamChatNewMessage(chat, message, true);
}

void TeamChatSearchResult::onLoadFinished(bool, uint32_t count) {
  if (listener) listener->onTeamChatHistoryLoaded(chat, count);
}

void TeamChatSearchResult::onLoadFailed(bool, uint32_t code, const std::string& text) {
  if (listener) listener->onTeamChatLoadHistoryFailed(chat, code, text);
}

UCC::UI::AMessage* TeamChatSearchResult::findMessage(uint64_t timestamp) const {
  return findIn(history, timestamp);
}

TeamChatSearchRequest::TeamChatSearchRequest(TeamClientListener* listener_, TeamChat* chat_)
    : UCC::UI::ASearchRequest(chat_->netClient, chat_->chatId()), listener(listener_), chat(chat_) {
}

UCC::UI::ASearchResult* TeamChatSearchRequest::createResult(const UCC::UI::AMessage& hit) {
  return new TeamChatSearchResult(listener, chat, hit);
}

void TeamChatSearchRequest::onNewMessage(UCC::UI::AMessage* hit) {
  if (listener) listener->onTeamChatSearchNewMessage(chat, hit, static_cast<int>(contentType));
}

void TeamChatSearchRequest::onSearchFinished(uint32_t count) {
  if (listener) listener->onTeamChatSearchFinished(chat, count, static_cast<int>(contentType));
}

void TeamChatSearchRequest::onSearchFailed(uint32_t code, const std::string& text) {
  UCC::UI::ASearchRequest::onSearchFailed(code, text);
  if (listener) listener->onTeamChatSearchFailed(chat, code, text, static_cast<int>(contentType));
}

// ---------------------------------------------------------------- timer

TeamChat::Timer::Timer(TeamChat* chat_, UCC::UI::NetClient* netClient, bool singleShot)
    : UCC::UI::UITimer(netClient), chat(chat_), singleShotFlag(singleShot) {}

// chat is null once the chat has been destroyed, and a late tick then does nothing. A single-shot
// timer returns false so as not to go on.
bool TeamChat::Timer::onTick() {
  if (chat) chat->onTimer(this);
  return !singleShotFlag;
}

// ---------------------------------------------------------------- chat

TeamChat::TeamChat(TeamClientListener* listener, UCC::UI::AChatInfo* info,
                   UCC::UI::NetClient* netClient)
    : ChatsMixer::ATCChat(info, netClient), m_listener(listener) {
  m_myUID = netClient ? netClient->myUID : 0;
  m_busyTimer = new Timer(this, netClient, true);
}

TeamChat::~TeamChat() {
  if (m_busyTimer) {
    m_busyTimer->stop();
    // The timer is reference counted and may outlive this object, so its back pointer is cleared
    // before the reference is dropped.
    m_busyTimer->chat = nullptr;
    m_busyTimer->release();
    m_busyTimer = nullptr;
  }
  closeSlot(m_messageSlot);
  closeSlot(m_fileSlot);
  m_callStates.clear();
}

TeamChatMessageListener* TeamChat::messageTarget() const {
  if (m_messageListener) return m_messageListener;
  return m_listener;
}

// Read status: the furthest position wins, among equals the earliest reader.
bool TeamChat::takeRecentMRS(UCC::UI::AMember* member) {
  // The client's uid stands in while m_myUID is 0. The own user's reading never moves the recent
  // position.
  const uint64_t me = m_myUID ? m_myUID : netClient->myUID;
  if (!member || !member->user || member->user->uid() == me) return false;
  const UCC::MRSInfo& m = member->mrs;
  // With (100, 50) recorded, val 120 wins at any time, val 100 wins with ts 40 but not with 60,
  // and val 90 loses.
  const bool newer =
      m.val > m_recentMRS.first || (m.val == m_recentMRS.first && m.ts < m_recentMRS.second);
  if (!newer) return false;
  m_recentMRS = std::make_pair(m.val, m.ts);
  return true;
}

// Takes the starting read position from the existing members without telling the listener, so
// onMRSChanged later announces only positions that beat it.
void TeamChat::doCreate() {
  ChatsMixer::ATCChat::doCreate();
  for (UCC::UI::AMember* m = membersHead; m; m = m->next)
    takeRecentMRS(m);
}

void TeamChat::onStarted() {
  if (m_listener) m_listener->onTeamChatStarted(this);
}

void TeamChat::onMemberAdded(UCC::UI::AMember* member) {
  if (m_listener) m_listener->onTeamChatMemberAdded(this, member);
}

void TeamChat::onMemberRemoved(UCC::UI::AMember* member) {
  if (m_listener) m_listener->onTeamChatMemberRemoved(this, member);
}

void TeamChat::onTitleChanged() {
  if (m_listener) m_listener->onTeamChatTitleChanged(this);
}

void TeamChat::onFavoritesChanged() {
  if (m_listener) m_listener->onTeamChatFavoritesChanged(this);
}

void TeamChat::onTypingChanged(UCC::UI::AMember* member) {
  if (m_listener) m_listener->onTeamChatTypingChanged(this, member);
}

void TeamChat::onMRSChanged(UCC::UI::AMember* member) {
  if (!m_listener) return;
  m_listener->onTeamChatMRSChanged(this, member);
  if (takeRecentMRS(member)) m_listener->onTeamChatRecentMRSChanged(this, member);
}

void TeamChat::onMyMRSUpdated() {
  if (m_listener) m_listener->onTeamChatMyMRSUpdated(this);
}

void TeamChat::onChatConfigChanged() {
  if (m_listener) m_listener->onTeamChatConfigChanged(this);
}

void TeamChat::onCallUpdated(UCC::UI::ACallInfo* call) {
  if (m_listener) m_listener->onTeamChatCallUpdated(this, call);
}

void TeamChat::onChatRemoved() {
  // The mixer drops its entry first.
  ChatsMixer::ATCChat::onChatRemoved();
  if (m_listener) m_listener->onTeamChatRemoved(this);
}

void TeamChat::onNewMessage(UCC::UI::AMessage* message, bool history) {
  if (TeamChatMessageListener* l = messageTarget()) l->onTeamChatNewMessage(this, message, history);
}

void TeamChat::onMessageSent(UCC::UI::AMessage* message, UCP::Timestamp previous) {
  if (TeamChatMessageListener* l = messageTarget())
    l->onTeamChatMessageSent(this, message, previous);
}

void TeamChat::onMessageChanged(UCC::UI::AMessage* message) {
  if (TeamChatMessageListener* l = messageTarget()) l->onTeamChatMessageChanged(this, message);
}

void TeamChat::onLoadHistoryFailed(uint32_t code, const std::string& text) {
  if (TeamChatMessageListener* l = messageTarget())
    l->onTeamChatLoadHistoryFailed(this, code, text);
}

void TeamChat::onHistoryLoaded(uint32_t count) {
  if (TeamChatMessageListener* l = messageTarget()) l->onTeamChatHistoryLoaded(this, count);
}

void TeamChat::onMessagePulled(UCC::UI::AMessage* message) {
  if (TeamChatMessageListener* l = messageTarget()) l->onTeamChatMessagePulled(this, message);
}

void TeamChat::onHistoryPulled(uint32_t count, bool top) {
  if (TeamChatMessageListener* l = messageTarget()) l->onTeamChatHistoryPulled(this, count, top);
}

// ---------------------------------------------------------------- calls

void TeamChat::onStartCallFail(UCC::UI::ACallInfo* call, uint32_t code, const std::string& text) {
  if (code == kCallBusyCode)
    onCallBusy(call);
  else
    onCallFailed(call, code, text);
}

// Tries restartCall first; if that reports no restart, m_busy and the timer mark a wait of
// busyRetryMs. The wait ends in onCallStarted, which then reports a restart instead of a start, or
// in onTimer, which tries once more and otherwise reports a failure with kCallBusyCode.
void TeamChat::onCallBusy(UCC::UI::ACallInfo* call) {
  VXLOG(Log::MA1, "TeamChat::onCallBusy");
  if (m_listener) m_listener->onTeamChatCallBusy(this, call);
  if (restartCall()) return;
  m_busy = true;
  m_busyTimer->start(busyRetryMs);
}

// Dials nothing itself: it checks that the current call is a TCCCallInfo with onlineId, accessCode
// and pin all filled, and then tells the listener of a restart. A null callInfo fails the cast and
// gives false.
bool TeamChat::restartCall() {
  bool ok = false;
  if (UCC::UI::TCCCallInfo* tcc = dynamic_cast<UCC::UI::TCCCallInfo*>(callInfo)) {
    const auto& i = tcc->tccInfo;
    ok = !i.onlineId.empty() && !i.accessCode.empty() && !i.pin.empty();
  }
  VXLOG(Log::MA1, "TeamChat::restartCall result = %d", ok ? 1 : 0);
  if (ok) onCallRestart(callInfo);
  return ok;
}

void TeamChat::onCallRestart(UCC::UI::ACallInfo* call) {
  VXLOG(Log::MA1, "TeamChat::onCallRestart");
  if (m_listener) m_listener->onTeamChatCallRestarted(this, call);
}

void TeamChat::onTimer(Timer* timer) {
  if (timer != m_busyTimer) return;
  VXLOG(Log::MA1, "TeamChat::onTimer BUSY");
  if (!restartCall()) onCallFailed(callInfo, kCallBusyCode, std::string());
  m_busy = false;
}

void TeamChat::onCallStarted(UCC::UI::ACallInfo* call, UCC::UI::AChat*) {
  if (!m_listener) return;
  if (m_busy) {
    m_busy = false;
    // Without this the pending tick would still report a second restart or a failure for a call
    // that has already started.
    m_busyTimer->stop();
    onCallRestart(call);
    return;
  }
  m_listener->onTeamChatCallStarted(this, call);
}

void TeamChat::onCallFinished(UCC::UI::ACallInfo* call) {
  resetCallStates();
  if (m_listener) m_listener->onTeamChatCallFinished(this, call);
}

void TeamChat::onCallFailed(UCC::UI::ACallInfo* call, unsigned code, const std::string& message) {
  VXLOG(Log::MA1, "TeamChat::onCallFailed code = %u message = %s", code, message.c_str());
  resetCallStates();
  if (m_listener) m_listener->onTeamChatStartCallFail(this, call, code, message);
}

void TeamChat::onUserCallState(uint64_t uid, int state) {
  const UCC::UserCallState s = static_cast<UCC::UserCallState>(state);
  // Stored before handleUserDecline counts the map. One entry per uid means that a repeated
  // decline counts once and that a later state replaces it.
  m_callStates[uid] = s;
  if (m_listener) m_listener->onTeamChatUserCallState(this, uid, s);
  if (state == UCC::UCS_DECLINED) handleUserDecline();
}

void TeamChat::handleUserDecline() {
  size_t declined = 0;
  for (const auto& e : m_callStates)
    if (e.second == UCC::UCS_DECLINED) ++declined;
  const size_t members = info->info.members.size();
  // All members but one must have declined: in a chat of four the third decline reports. Testing
  // members first keeps members - 1 from wrapping around at zero.
  if (members && declined == members - 1 && m_listener)
    m_listener->onTeamChatCallDeclined(this, callInfo);
}

// ---------------------------------------------------------------- paging

bool TeamChat::pullHistoryTo(uint64_t timestamp, uint32_t count) {
  // Refused while a load is under way. False also comes back when there is nothing to report and
  // nothing left to load.
  if (messages.historyPending) return false;
  UCC::UI::AMessage* anchor = findIn(messages.history, timestamp);
  // Starts just before the stamp, or at the newest message when the stamp is not in memory.
  UCC::UI::AMessage* start = anchor ? anchor->older : messages.history.tail;
  if (!count) return false;
  if (!start) {
    if (messages.historyComplete) return false;
    messages.loadHistory(count);
    return true;
  }
  unsigned reported = 0;
  // m->older is read after the callback, so the listener must not free the message while handling
  // it.
  for (UCC::UI::AMessage* m = start; m && reported < count; m = m->older, ++reported)
    onMessagePulled(m);
  // With count 20 and 12 messages in memory, 12 are pulled and a load of 8 is requested, without
  // onHistoryPulled here. If the history is complete, the 12 are closed with onHistoryPulled(12,
  // true) instead.
  if (reported < count && !messages.historyComplete) {
    messages.loadHistory(count - reported);
    return true;
  }
  onHistoryPulled(reported, true);
  return true;
}

// Never loads: messages after the stamp come from memory, so onHistoryPulled may report fewer than
// count. The stamp's own message is not repeated, and an unknown stamp or the newest message gives
// false.
bool TeamChat::pullHistoryFrom(uint64_t timestamp, uint32_t count) {
  UCC::UI::AMessage* anchor = findIn(messages.history, timestamp);
  if (!anchor || !anchor->newer || !count) return false;
  unsigned reported = 0;
  for (UCC::UI::AMessage* m = anchor->newer; m && reported < count; m = m->newer, ++reported)
    onMessagePulled(m);
  onHistoryPulled(reported, false);
  return true;
}

// ---------------------------------------------------------------- search slots

TeamChat::Slot* TeamChat::slotFor(int type) {
  // Types that share a slot share its request, so a search of type 1 takes over the one used for
  // type 0.
  switch (type) {
  case 0:
  case 1:
    return &m_messageSlot;
  case 2:
  case 3:
    return &m_fileSlot;
  default:
    return nullptr;
  }
}

const TeamChat::Slot* TeamChat::slotFor(int type) const {
  return const_cast<TeamChat*>(this)->slotFor(type);
}

// The request is closed while the slot still holds its reference. selected is only forgotten, not
// released here. On an empty slot this does nothing, so it may be called repeatedly.
void TeamChat::closeSlot(Slot& slot) {
  if (slot.request) {
    slot.request->close();
    slot.request->release();
  }
  slot.request = nullptr;
  slot.selected = nullptr;
}

void TeamChat::search(const std::string& text, unsigned count, SearchContentType type,
                      const std::string& extra) {
  TeamChatSearchRequest* r = checkSearchRequest(static_cast<int>(type), true);
  if (!r) return;
  r->search(text, type, count, extra);
}

// The request is created on first use and kept for later searches until closeSlot. clearSelected
// drops the window picked during the previous search, which must not answer for the new one.
TeamChatSearchRequest* TeamChat::checkSearchRequest(int type, bool clearSelected) {
  Slot* slot = slotFor(type);
  if (!slot) return nullptr;
  if (!slot->request) slot->request = new TeamChatSearchRequest(m_listener, this);
  if (clearSelected) slot->selected = nullptr;
  return slot->request;
}

// Unlike checkSearchRequest it creates nothing, so searchLoadMore before any search has no effect.
TeamChatSearchRequest* TeamChat::selectSearchRequest(int type) const {
  const Slot* slot = slotFor(type);
  return slot ? slot->request : nullptr;
}

void TeamChat::searchLoadMore(unsigned count, int type) {
  if (TeamChatSearchRequest* r = selectSearchRequest(type)) r->loadMore(count);
}

void TeamChat::searchClose(int type) {
  if (type == -1) {
    closeSlot(m_messageSlot);
    closeSlot(m_fileSlot);
    return;
  }
  if (Slot* slot = slotFor(type)) closeSlot(*slot);
}

UCC::UI::ASearchResult* TeamChat::selectSearchResult(int type, unsigned long timestamp) {
  Slot* slot = slotFor(type);
  if (!slot || !slot->request) return nullptr;
  // The current window is kept while it holds the stamp, so successive pages go on in one window.
  // Otherwise the request is asked for another, and callers must expect null.
  if (slot->selected && findIn(slot->selected->history, timestamp)) return slot->selected;
  slot->selected = slot->request->getResultFor(timestamp);
  return slot->selected;
}

bool TeamChat::pullSearchHistoryFrom(UCP::Timestamp timestamp, unsigned count, int type) {
  UCC::UI::ASearchResult* r = selectSearchResult(type, timestamp);
  if (!r || r->next.pending) return false;
  if (!count) return false;
  UCC::UI::AMessage* found = findIn(r->history, timestamp);
  if (!found) {
    r->loadMoreNext(count);
    return true;
  }
  unsigned reported = 0;
  // The message with the stamp is pulled as well, unlike in pullHistoryFrom.
  for (UCC::UI::AMessage* m = found; m && reported < count; m = m->newer, ++reported)
    onMessagePulled(m);
  // With count 10 and 4 messages from the stamp on, 4 are pulled and 6 requested; onHistoryPulled
  // is called here only when the window alone met the count.
  if (reported < count) {
    r->loadMoreNext(count - reported);
    return true;
  }
  onHistoryPulled(count, false);
  return true;
}

// Without the stamp in the window the walk starts at the window's newest
// message (the result's own history, which the older loads extend).
bool TeamChat::pullSearchHistoryTo(UCP::Timestamp timestamp, unsigned count, int type) {
  UCC::UI::ASearchResult* r = selectSearchResult(type, timestamp);
  // Each direction has its own pending flag, so a load of newer messages does not block paging to
  // older ones.
  if (!r || r->prev.pending) return false;
  if (!count) return false;
  UCC::UI::AMessage* start = findIn(r->history, timestamp);
  if (!start) start = r->history.tail;
  if (!start) {
    r->loadMorePrev(count);
    return true;
  }
  unsigned reported = 0;
  for (UCC::UI::AMessage* m = start; m && reported < count; m = m->older, ++reported)
    onMessagePulled(m);
  if (reported < count) {
    r->loadMorePrev(count - reported);
    return true;
  }
  onHistoryPulled(count, true);
  return true;
}

// ---------------------------------------------------------------- queries

UCC::UI::AMessage* TeamChat::findMessageEx(unsigned long timestamp) const {
  // The chat's own history comes first, then for each slot the hits and the selected window,
  // message slot before file slot. If several lists hold the stamp, the object from the first one
  // is returned.
  if (UCC::UI::AMessage* m = findIn(messages.history, timestamp)) return m;
  for (const Slot* slot : {&m_messageSlot, &m_fileSlot}) {
    if (!slot->request) continue;
    if (UCC::UI::AMessage* m = findIn(slot->request->history, timestamp)) return m;
    if (slot->selected)
      if (UCC::UI::AMessage* m = findIn(slot->selected->history, timestamp)) return m;
  }
  return nullptr;
}

UCC::UI::AMessage* TeamChat::recentMessage() const {
  return messages.history.tail;
}

bool TeamChat::reactionsApplied(UCC::UI::AMessage* message) {
  return message && !message->emoji.empty();
}

// Entries (5, 1), (5, 2) and (0, 3), as code and uid, give {5: {1, 2}}: code 0 is skipped, and the
// set folds a repeated uid. A null message gives an empty map.
std::map<uint32_t, std::set<uint64_t>> TeamChat::reactionsForMessage(UCC::UI::AMessage* message) {
  std::map<uint32_t, std::set<uint64_t>> out;
  if (!message) return out;
  for (const UCC::MsgEmoji& e : message->emoji)
    if (e.code) out[e.code].insert(e.uid);
  return out;
}

// Matches are appended in member order, and out is not cleared first. An empty text is found at
// position 0 of every name, so it lists everyone not skipped below.
void TeamChat::findUsers(const std::string& text, std::list<UCC::UI::AUser*>& out,
                         bool caseSensitive, bool alsoEmail, bool includeSelf) const {
  const std::string needle = caseSensitive ? text : lowerText(text);
  for (UCC::UI::AMember* m = membersHead; m; m = m->next) {
    UCC::UI::AUser* u = m->user;
    if (!u || !u->info) continue;
    if (u->uid() == m_myUID && !includeSelf) continue;
    const auto& i = u->info->info;
    const std::string name = caseSensitive ? i.displayName : lowerText(i.displayName);
    bool match = name.find(needle) != std::string::npos;
    // The address is tried only when the name did not match, so a member is added once even if
    // both contain the text.
    if (!match && alsoEmail) {
      const std::string mail = caseSensitive ? i.email : lowerText(i.email);
      match = mail.find(needle) != std::string::npos;
    }
    if (match) out.push_back(u);
  }
}

} // namespace Team
