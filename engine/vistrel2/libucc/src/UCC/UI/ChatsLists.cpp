/*
 * Keeps chats in a doubly linked list in display order, with one map by chat id and one by uuid
 * for chats that have no id yet. Chat infos enter through syncChatInfo, which updates a known
 * chat, gives a locally created one its id, or makes a new one. Placement goes through
 * doPlaceChat, and later changes through repositionChat or doSortChats, which move just what is
 * out of order and report through the virtual slots. Recent chats are paged one request at a time,
 * with pendingLoadCount as the guard. The links own one reference per chat; the maps hold plain
 * pointers.
 */
#include "UCC/UI/ChatsLists.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/ResolveRequest.h"

namespace UCC {
namespace UI {

namespace {
// Time stamps are logged as two 32-bit halves: 0x500000007 prints as 5.7.
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
// New chats started here sort just above the newest activity of the list.
constexpr uint64_t NEW_CHAT_BONUS = 0x1234;
} // namespace

void ACLInternal::doSortChats(BaseChatsList* list) {
  list->doSortChats(false);
}

// A strict order: chats that tie on both keys are neither before nor after each other, so a tie
// causes no move.
bool BaseChatsList::isChatBefore(AChat* a, AChat* b) {
  if (a->info->info.favorite != b->info->info.favorite) return a->info->info.favorite;
  return a->info->lastActivity > b->info->lastActivity;
}

// Gives the answer of isChatBefore with the arguments swapped. Change the two together, since
// placing and repositioning consult both.
bool BaseChatsList::isChatAfter(AChat* a, AChat* b) {
  if (a->info->info.favorite != b->info->info.favorite) return b->info->info.favorite;
  return a->info->lastActivity < b->info->lastActivity;
}

BaseChatsList::BaseChatsList(NetClient* nc)
    : netClient(nc), afterComparator(&isChatAfter), beforeComparator(&isChatBefore) {
  netClient->addRef();
}

// The maps own nothing and are just cleared. Each chat is unlinked before its release, so head has
// moved on by the time the chat may be gone.
BaseChatsList::~BaseChatsList() {
  chatsByID.clear();
  while (AChat* c = head) {
    unlink(c);
    c->release();
  }
  chatsByUUID.clear();
  netClient->release();
}

AChatInfo* BaseChatsList::createNewChatInfo(const UCP::ChatID& id, uint32_t chatType) {
  return chatType ? new UCPChatInfo(id, chatType) : new UCPChatInfo(id);
}

void BaseChatsList::onRecentLoaded(uint32_t count) {
  VXLOG(Log::EVT, "UCC::UI::AChatsList load %u recent chats, last TS: %u.%u, is completed: %s",
        count, hi(lastTimeStamp), lo(lastTimeStamp), loadCompleted ? "YES" : "NO");
}

void BaseChatsList::onRecentLoadFail(uint32_t code, const std::string& text) {
  VXLOG(Log::PNC, "UCC::UI::AChatsList load recent fail %u: %s", code, text.c_str());
}

// Links a chat that is in no list; a null after means the front. Where a neighbour is missing,
// head or tail is updated in place of its pointer.
void BaseChatsList::linkAfter(AChat* chat, AChat* after) {
  chat->prev = after;
  chat->next = after ? after->next : head;
  (chat->next ? chat->next->prev : tail) = chat;
  (after ? after->next : head) = chat;
}

// Leaves the reference and the position alone: the caller either links the chat again or releases
// it, and doPlaceChat reads the old position as the previous one.
void BaseChatsList::unlink(AChat* chat) {
  (chat->prev ? chat->prev->next : head) = chat->next;
  (chat->next ? chat->next->prev : tail) = chat->prev;
  chat->prev = chat->next = nullptr;
}

void BaseChatsList::renumber() {
  int32_t i = 0;
  for (AChat* c = head; c; c = c->next)
    c->position = i++;
}

// The chat must be unlinked, and the reference the caller holds for the list passes to the links.
void BaseChatsList::doPlaceChat(AChat* chat, bool notify) {
  const int previous = chat->position;
  if (keepSorted) {
    if (!head || beforeComparator(chat, head)) {
      linkAfter(chat, nullptr);
    } else if (afterComparator(chat, tail)) {
      linkAfter(chat, tail);
    } else {
      // Walks back to the last chat this one sorts after. With activities 90, 70, 50 and a new 60,
      // the test fails on 50 and holds on 70, so the chat lands between them.
      AChat* x = tail;
      while (x && !afterComparator(chat, x))
        x = x->prev;
      linkAfter(chat, x);
    }
    renumber();
  } else {
    // An unsorted list just grows at the tail, so numbering on from the last position is enough.
    chat->position = tail ? tail->position + 1 : 0;
    linkAfter(chat, tail);
  }
  onChatPlaced(chat, previous);
  if (notify) onListOrderChanged();
}

// Compares with the two neighbours only, which is sufficient while the rest of the list is in
// order.
void BaseChatsList::repositionChat(AChat* chat) {
  if (!keepSorted) return;
  const bool out = (chat->prev && beforeComparator(chat, chat->prev)) ||
                   (chat->next && afterComparator(chat, chat->next));
  if (out) {
    unlink(chat);
    doPlaceChat(chat, true);
  } else if (reportEveryPlacement) {
    // The chat stays put, so its current position is also reported as the previous one.
    onChatPlaced(chat, chat->position);
  }
}

void BaseChatsList::fixChatPosition(AChat* chat) {
  repositionChat(chat);
}

void BaseChatsList::touchChat(AChat* chat, uint64_t time) {
  if (chat->touch(time) && keepSorted) repositionChat(chat);
}

// Insertion sort over the links. For activities 50, 70, 60 the chat 70 moves to the front, then 60
// goes between 70 and 50; c stays on 50 until its successor is in order. With notify set the order
// is reported even if nothing moved, otherwise only after a move, and once for the whole pass.
void BaseChatsList::doSortChats(bool notify) {
  if (!keepSorted) return;
  bool changed = notify;
  for (AChat* c = head; c && c->next;) {
    AChat* n = c->next;
    if (beforeComparator(n, c)) {
      unlink(n);
      doPlaceChat(n, false);
      changed = true;
    } else {
      c = n;
    }
  }
  if (changed) onListOrderChanged();
}

void BaseChatsList::setSortComparators(const Comparator& after, const Comparator& before) {
  afterComparator = after ? after : Comparator(&isChatAfter);
  beforeComparator = before ? before : Comparator(&isChatBefore);
}

// In the default order the head is the newest favourite and the first non-favourite is the newest
// of the others, so comparing these two is enough: favourites 40, 30 and others 90, 80 give 90. An
// empty list gives 0.
uint64_t BaseChatsList::laTime() const {
  if (!head) return 0;
  uint64_t la = head->info->lastActivity;
  for (AChat* c = head; c; c = c->next)
    if (!c->info->info.favorite) {
      la = std::max(la, c->info->lastActivity);
      break;
    }
  return la;
}

void BaseChatsList::sendLoad() {
  const uint32_t id =
      netClient->uccClient->loadRecentChats(lastTimeStamp, pendingLoadCount, chatTypeFilter);
  // The tracker's callback holds a reference, so the list outlives a request still under way.
  RefObj::Ptr<BaseChatsList> self(this);
  netClient->ui_rtm()->putRequestTracker(
      new F1RequestTracker(id, [self](const ProgressStatus& s) { self->onRecentDone(s); }));
}

void BaseChatsList::loadRecent(uint32_t count) {
  if (pendingLoadCount) {
    VXLOG(Log::PNC,
          "UCC::UI::AChatsList[%p] request of %u recent chats ignored: chats loading is already "
          "in progress",
          static_cast<void*>(this), count);
    return;
  }
  if (!count) {
    VXLOG(Log::PNC, "Ignore zero quantity");
    return;
  }
  // Set before the readiness test: if the client is not ready, the count stays and onClientReady
  // sends the request.
  pendingLoadCount = count;
  if (!netClient->ui_isReady()) return;
  sendLoad();
}

void BaseChatsList::onRecentDone(const ProgressStatus& s) {
  if (s.state == PS_DONE) {
    if (s.timestamp) lastTimeStamp = s.timestamp;
    const uint32_t loaded = static_cast<uint32_t>(s.value);
    // A short page means the end: 30 of 50 asked completes the list, while a full 50 leaves it
    // open. This must be computed before the count is cleared, and the count cleared before the
    // slot runs, so that the slot can ask for the next page.
    loadCompleted = loaded < pendingLoadCount;
    pendingLoadCount = 0;
    onRecentLoaded(loaded);
    return;
  }
  // lastTimeStamp is untouched, so a new attempt asks from the same place.
  pendingLoadCount = 0;
  onRecentLoadFail(s.errorCode, s.errorText);
}

void BaseChatsList::onClientReady() {
  if (pendingLoadCount) sendLoad();
  // The references keep the list and the current chat alive while the chat's handler runs, as it
  // may let go of either.
  RefObj::Ptr<BaseChatsList> hold(this);
  for (AChat* c = head; c;) {
    RefObj::Ptr<AChat> cur(c);
    c->onClientReady();
    c = c->next;
  }
}

void BaseChatsList::onClientDisconnected() {
  pendingLoadCount = 0;
  RefObj::Ptr<BaseChatsList> hold(this);
  for (AChat* c = head; c;) {
    RefObj::Ptr<AChat> cur(c);
    c->onClientDisconnected();
    c = c->next;
  }
}

AChat* BaseChatsList::findByChatID(const UCP::ChatID& id) const {
  auto it = chatsByID.find(id);
  return it == chatsByID.end() ? nullptr : it->second;
}

AChat* BaseChatsList::requestChat(const UCP::ChatID& id) {
  if (AChat* c = findByChatID(id)) return c;
  AChatInfo* info = new AChatInfo(id, id.type());
  AChat* chat = createChat(info, netClient);
  if (!chat) {
    // A list whose owner no longer makes chats (detached from it) skips the
    // chat; calls queued before that still arrive.
    VXLOG(Log::WRN, "UCC::UI::AChatsList[%p] no chat made for %s", static_cast<void*>(this),
          logCid(id).c_str());
    info->release();
    return nullptr;
  }
  chat->doCreate();
  // Registered and placed before tryOpenChat, so that a lookup made while opening finds this chat
  // and does not create a second one.
  chatsByID[id] = chat;
  doPlaceChat(chat, true);
  chat->tryOpenChat(true);
  info->release();
  return chat;
}

AChat* BaseChatsList::requestChat(const std::string& text) {
  const UCP::ChatID id = str2cid(text);
  VXLOG(Log::DBG, "Chat ID: %s from [%s]", logCid(id).c_str(), text.c_str());
  return requestChat(id);
}

// The caller keeps its own reference to info and releases it afterwards.
AChat* BaseChatsList::syncChatInfo(AChatInfo* info) {
  if (AChat* chat = findByChatID(info->info.id)) {
    touchChat(chat, info->lastActivity);
    chat->syncInfo(info);
    return chat;
  }
  // An empty uuid is not looked up, as it identifies no chat.
  auto byUUID = info->info.uuid.empty() ? chatsByUUID.end() : chatsByUUID.find(info->info.uuid);
  if (byUUID != chatsByUUID.end()) {
    AChat* chat = byUUID->second;
    VXLOG(Log::DBG, "UCC::UI::AChatsList found not started chat by UUID [%s]",
          info->info.uuid.c_str());
    // The id must be in place first, because onChatStarted files the chat under it and removes the
    // uuid entry. Queued actions run after that.
    chat->info->info.id = info->info.id;
    chat->syncInfo(info);
    onChatStarted(chat);
    chat->doRunActions();
    chat->onStarted();
    return chat;
  }
  AChat* chat = createChat(info, netClient);
  if (!chat) {
    VXLOG(Log::WRN, "UCC::UI::AChatsList[%p] no chat made for %s", static_cast<void*>(this),
          logCid(info->info.id).c_str());
    return nullptr;
  }
  chat->doCreate();
  if (chat->chatId() == UCP::UNKNOWN_CID)
    chatsByUUID[info->info.uuid] = chat;
  else
    chatsByID[chat->chatId()] = chat;
  doPlaceChat(chat, true);
  chat->syncUserFavorite();
  return chat;
}

AChat* BaseChatsList::createNewChatRoom(const std::set<uint64_t>& members, const std::string& title,
                                        AChat* source, uint32_t chatType, uint32_t creationParam) {
  AChatInfo* info = createNewChatInfo(UCP::UNKNOWN_CID, chatType);
  info->info.roomParam = creationParam;
  info->startFlags = 0x10;
  netClient->ui_getUUID(info->info.uuid);
  info->info.title = title;
  for (uint64_t uid : members)
    info->info.members[uid] = MRSInfo();
  // The own user is a member even if the caller left it out; if already present, the map keeps a
  // single entry.
  info->info.members[netClient->myUID] = MRSInfo();
  info->touch(laTime() + NEW_CHAT_BONUS, false, nullptr);
  AChat* chat = syncChatInfo(info);
  if (chat) {
    if (source) chat->upgradeFromUID = source->privatePeerUID();
    if (netClient->ui_isReady()) chat->doStart();
  }
  info->release();
  return chat;
}

void BaseChatsList::onChatStarted(AChat* chat) {
  chatsByID[chat->chatId()] = chat;
  chatsByUUID.erase(chat->info->info.uuid);
}

void BaseChatsList::dropChat(AChat* chat) {
  if (!(chat->flags & AChat::FLAG_DROP_REQUESTED)) {
    VXLOG(Log::PNC, "UCC::UI can't drop chat %s remove flag is not set",
          logCid(chat->chatId()).c_str());
    return;
  }
  VXLOG(Log::INF, "UCC::UI drop chat %s ...", logCid(chat->chatId()).c_str());
  // Map keys are read from the chat, so both erasures come before the release that may destroy it.
  unlink(chat);
  chatsByID.erase(chat->chatId());
  chatsByUUID.erase(chat->info->info.uuid);
  chat->onChatRemoved();
  chat->release();
  if (!keepSorted) return;
  bool changed = false;
  int32_t i = 0;
  // Closes the gap: dropping position 1 of 0 to 3 moves 2 and 3 down to 1 and 2, each reported
  // with its old position. Dropping the last chat shifts nothing and reports no order change.
  for (AChat* c = head; c; c = c->next, ++i) {
    if (c->position == i) continue;
    const int old = c->position;
    c->position = i;
    onChatPlaced(c, old);
    changed = true;
  }
  if (changed) onListOrderChanged();
}

// ---------------------------------------------------------------- AChatsList

AChat* AChatsList::startPrivateChat(uint64_t uid) {
  const uint64_t me = netClient->myUID;
  // The smaller uid goes first, so users 5 and 9 get the same id whichever of them starts the
  // chat. The mask clears the top four bits of the smaller one.
  UCP::ChatID id(std::min(uid, me) & 0x0FFFFFFFFFFFFFFFull, std::max(uid, me));
  if (AChat* c = findByChatID(id)) return c;
  AChatInfo* info = createNewChatInfo(id, 0);
  info->touch(laTime() + NEW_CHAT_BONUS, false, nullptr);
  info->startFlags = 0x10;
  AChat* chat = syncChatInfo(info);
  info->release();
  return chat;
}

AChat* AChatsList::startSMSChat(const std::string& phoneNumber) {
  return startPrivateChat(phoneNumber2PstnUID(Utils::EString(phoneNumber)));
}

AChat* AChatsList::startGroupChat(const std::set<uint64_t>& members, const std::string& title,
                                  AChat* source) {
  return createNewChatRoom(members, title, source, 2, 0);
}

} // namespace UI
} // namespace UCC
