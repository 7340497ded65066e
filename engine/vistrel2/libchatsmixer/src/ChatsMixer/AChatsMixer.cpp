/*
 * Merges SMS chats and team chats into one list, newest activity first. A listed entry sits in a
 * map by id, in a doubly linked list and in a treap with subtree sizes; placement goes through the
 * treap first, and the successor found there tells where to link. The adapters report new, changed
 * and removed chats, and the mixer passes the results on through its virtual hooks. Page loading
 * keeps one pending bit per source and reports one summed count when the last bit clears.
 * Replacing a client takes its entries out before the old client is torn down.
 */
#include "ChatsMixer/AChatsMixer.h"

#include "ChatsMixer/SPAdapters.h"
#include "ChatsMixer/TCAdapters.h"
#include "Log/Log.h"
#include "SPC/NetClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/NetClient.h"

#include <ctime>

namespace ChatsMixer {

namespace {
// Entries are created on the user-interface thread only.
uint32_t s_lastObjectId = 0;
} // namespace

// ---- entries ----

AChatProxy::AChatProxy(ASPChat* sp, ATCChat* tc)
    : objectId(++s_lastObjectId), spChat(sp), tcChat(tc) {
  // The chat points back to its entry, which is how the list adapters get from a reported chat to
  // its place in the list.
  if (spChat) spChat->proxy = this;
  if (tcChat) tcChat->proxy = this;
}

// The back pointer is cleared only if it still names this entry, so a chat that has since got
// another entry keeps it. This reads the chat, so spChat and tcChat must be null or alive here.
AChatProxy::~AChatProxy() {
  if (spChat && spChat->proxy == this) spChat->proxy = nullptr;
  if (tcChat && tcChat->proxy == this) tcChat->proxy = nullptr;
}

// The entry must come from new, and nobody may touch it after this call.
void AChatProxy::destroyChatProxy() {
  delete this;
}

// The SMS chat's seconds are tried first; a team chat's stamp otherwise.
uint64_t AChatProxy::laTime() const {
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Seconds in
  // the upper half make the value comparable with a team chat's 64-bit stamp.
  if (spChat) return static_cast<uint64_t>(spChat->lastTime()) << 32;
  if (tcChat) return tcChat->info->lastActivity;
  return 0;
}

// The other operations go to the team chat when there is one.
bool AChatProxy::loadHistory(uint32_t count) {
  if (tcChat) {
    tcChat->messages.loadHistory(count);
    // True says only that there was a chat to ask, not that messages have arrived.
    return true;
  }
  if (!spChat) return false;
  spChat->reloadHistory(count);
  return true;
}

bool AChatProxy::isHaveLoadHistoryRequest() const {
  if (tcChat) return tcChat->messages.historyPending != 0;
  return spChat && spChat->pendingRequest();
}

bool AChatProxy::isAllHistoryLoaded() const {
  if (tcChat) return tcChat->messages.historyComplete;
  return spChat && spChat->up2date();
}

bool AChatProxy::sendMessage(const std::string& text) {
  if (tcChat) return tcChat->sendMessage(text, nullptr, std::string()) != nullptr;
  return spChat && spChat->sendMessage(text, std::string());
}

bool AChatProxy::isHaveUnreadMessages() const {
  if (tcChat) return tcChat->messages.isHaveUnreadMessages();
  return spChat && spChat->isHaveUnreadMessages();
}

uint32_t AChatProxy::calcUnreadMessages() const {
  if (tcChat) return tcChat->messages.calcUnreadMessages();
  return spChat ? spChat->calcUnreadMessages() : 0;
}

bool AChatProxy::markAsReaded() {
  if (tcChat) {
    tcChat->messages.updateMRS();
    return true;
  }
  if (!spChat) return false;
  spChat->markAsReaded();
  return true;
}

bool AChatProxy::drop() {
  if (tcChat) {
    tcChat->drop();
    return true;
  }
  if (!spChat) return false;
  spChat->dropChat();
  return true;
}

// ---- mixer ----

AChatsMixer::AChatsMixer() = default;

// Virtual calls made from here reach this class's own versions, so a derived class gets no
// onChatRemoved for the entries dropped now.
AChatsMixer::~AChatsMixer() {
  replaceSoftPhoneClient(nullptr, true);
  replaceTeamChatClient(nullptr, true);
  chatsById.clear();
}

SPC::AChatList* AChatsMixer::createSPChatsList(SPC::NetClient* netClient) {
  return new ASPChatsList(netClient, this);
}

// Without an installed client the chat is made with a null net client, which
// ASPChat::onTitleChanged checks for.
ASPChat* AChatsMixer::createSPChat(const std::string& number, uint32_t lastActivity) {
  return new ASPChat(spClient ? spClient->netClient() : nullptr, number, lastActivity);
}

UCC::UI::BaseChatsList* AChatsMixer::createTCChatsList(UCC::UI::NetClient* netClient) {
  return new ATCChatsList(netClient, this);
}

ATCChat* AChatsMixer::createTCChat(UCC::UI::AChatInfo* info) {
  return new ATCChat(info, tcClient ? tcClient->netClient : nullptr);
}

AChatProxy* AChatsMixer::createChatProxy(ASPChat* sp, ATCChat* tc) {
  return new AChatProxy(sp, tc);
}

// The hooks do nothing by default; positions given to them count from 0 at the newest chat.
void AChatsMixer::onChatAdded(AChatProxy*, uint32_t) {}
void AChatsMixer::onChatUpdated(AChatProxy*) {}
void AChatsMixer::onChatMoved(AChatProxy*, uint32_t) {}
void AChatsMixer::onChatRemoved(AChatProxy*) {}
void AChatsMixer::onRecentLoaded(uint32_t) {}

void AChatsMixer::ui_postUICall(const boost::function<void()>& fn) {
  io_postUICall(fn);
}

// The entry is placed and registered before the hook runs, so the application can already find it
// by id and walk to its neighbours.
void AChatsMixer::addNewChat(AChatProxy* chat) {
  const uint32_t position = placeChat2List(chat);
  // Object ids only grow: the new one goes at the end.
  chatsById.emplace_hint(chatsById.end(), chat->objectId, chat)->second = chat;
  onChatAdded(chat, position);
}

// ---- the counted index ----

namespace {
inline uint32_t sizeOf(const AChatProxy* c) {
  return c ? c->indexSize : 0;
}
// Newest first; equal keys in the order they were placed.
inline bool isBefore(const AChatProxy* a, const AChatProxy* b) {
  // The order of placement is unique, so no two placed entries compare equal and every entry has
  // one definite position.
  return a->placedKey > b->placedKey ||
         (a->placedKey == b->placedKey && a->placedOrder < b->placedOrder);
}
} // namespace

// Lifts x above its parent without changing the left-to-right order. x must have a parent. The
// subtree of x that lies between the two changes sides: as a left child x hands over its right
// subtree, as a right child its left one.
void AChatsMixer::indexRotateUp(AChatProxy* x) {
  AChatProxy* p = x->indexParent;
  AChatProxy* g = p->indexParent;
  if (p->indexLeft == x) {
    p->indexLeft = x->indexRight;
    if (x->indexRight) x->indexRight->indexParent = p;
    x->indexRight = p;
  } else {
    p->indexRight = x->indexLeft;
    if (x->indexLeft) x->indexLeft->indexParent = p;
    x->indexLeft = p;
  }
  p->indexParent = x;
  x->indexParent = g;
  if (!g)
    m_indexRoot = x;
  else if (g->indexLeft == p)
    g->indexLeft = x;
  else
    g->indexRight = x;
  // The old parent is now below x, so its size must be recomputed first.
  p->indexSize = 1 + sizeOf(p->indexLeft) + sizeOf(p->indexRight);
  x->indexSize = 1 + sizeOf(x->indexLeft) + sizeOf(x->indexRight);
}

// Descends as in a plain search tree, hangs x in as a leaf, then rotates it up by priority.
// position receives the number of entries before x. The generator's state must never become 0, or
// it would stay 0; a non-zero start guarantees that.
void AChatsMixer::indexInsert(AChatProxy* x, uint32_t& position) {
  // xorshift: priorities only need to look random to the keys.
  m_priorityState ^= m_priorityState << 13;
  m_priorityState ^= m_priorityState >> 17;
  m_priorityState ^= m_priorityState << 5;
  x->indexPriority = m_priorityState;
  x->indexLeft = x->indexRight = nullptr;
  x->indexSize = 1;
  uint32_t rank = 0;
  AChatProxy* parent = nullptr;
  bool left = false;
  for (AChatProxy* n = m_indexRoot; n;) {
    // Every node on the way down gains x as a descendant, so sizes are right before any rotation.
    ++n->indexSize;
    parent = n;
    left = isBefore(x, n);
    if (left) {
      n = n->indexLeft;
    } else {
      // Going right passes this node and its whole left subtree: with 3 entries on the left, the
      // rank grows by 4.
      rank += sizeOf(n->indexLeft) + 1;
      n = n->indexRight;
    }
  }
  x->indexParent = parent;
  if (!parent)
    m_indexRoot = x;
  else if (left)
    parent->indexLeft = x;
  else
    parent->indexRight = x;
  while (x->indexParent && x->indexParent->indexPriority < x->indexPriority)
    indexRotateUp(x);
  // Rotations keep the order, so the rank counted on the way down still holds.
  position = rank;
}

// Rotates x down until it is a leaf, then cuts it off. It follows links and never compares keys,
// so a changed activity time cannot mislead it.
void AChatsMixer::indexErase(AChatProxy* x) {
  while (x->indexLeft || x->indexRight) {
    // The child of the higher priority comes up: the heap order holds.
    AChatProxy* c = x->indexLeft;
    if (!c || (x->indexRight && x->indexRight->indexPriority > c->indexPriority)) c = x->indexRight;
    indexRotateUp(c);
  }
  AChatProxy* p = x->indexParent;
  if (!p)
    m_indexRoot = nullptr;
  else if (p->indexLeft == x)
    p->indexLeft = nullptr;
  else
    p->indexRight = nullptr;
  // The rotations counted x in the sizes of the nodes lifted above it, so each ancestor now gives
  // up one.
  for (AChatProxy* n = p; n; n = n->indexParent)
    --n->indexSize;
  x->indexParent = nullptr;
  x->indexSize = 0;
}

// Counts the entries before x: its left subtree, plus, for each step up from a right child, the
// parent and the parent's left subtree. With 2 on its own left and a parent having 3 on the left,
// the result is 2 + 4 = 6.
uint32_t AChatsMixer::indexOf(const AChatProxy* x) const {
  uint32_t rank = sizeOf(x->indexLeft);
  for (const AChatProxy* n = x; n->indexParent; n = n->indexParent)
    if (n->indexParent->indexRight == n) rank += sizeOf(n->indexParent->indexLeft) + 1;
  return rank;
}

// Next entry in list order, or null for the last: the leftmost node of the right subtree,
// otherwise the first ancestor reached from its left side.
AChatProxy* AChatsMixer::indexNext(AChatProxy* x) const {
  if (x->indexRight) {
    AChatProxy* n = x->indexRight;
    while (n->indexLeft)
      n = n->indexLeft;
    return n;
  }
  AChatProxy* n = x;
  while (n->indexParent && n->indexParent->indexRight == n)
    n = n->indexParent;
  return n->indexParent;
}

uint32_t AChatsMixer::placeChat2List(AChatProxy* chat) {
  // Behind every entry with an equal key: the order of placement breaks ties.
  chat->placedKey = chat->laTime();
  // Counting starts at 1 because 0 marks an entry that is not in the index.
  chat->placedOrder = ++m_placements;
  uint32_t position = 0;
  indexInsert(chat, position);
  // The successor in the tree is the list entry to link in front of; without one the chat is the
  // oldest and becomes the tail.
  AChatProxy* at = indexNext(chat);
  if (at) {
    chat->next = at;
    chat->prev = at->prev;
    if (at->prev)
      at->prev->next = chat;
    else
      head = chat;
    at->prev = chat;
  } else {
    chat->prev = tail;
    chat->next = nullptr;
    if (tail)
      tail->next = chat;
    else
      head = chat;
    tail = chat;
  }
  return position;
}

// Takes the chat out of both index and list, and tolerates one that was never placed: placedOrder
// guards the index, and the comparisons with head and tail keep a loose entry from emptying the
// list.
void AChatsMixer::unlink(AChatProxy* chat) {
  if (chat->placedOrder) {
    indexErase(chat);
    chat->placedOrder = 0;
  }
  if (chat->prev)
    chat->prev->next = chat->next;
  else if (head == chat)
    head = chat->next;
  if (chat->next)
    chat->next->prev = chat->prev;
  else if (tail == chat)
    tail = chat->prev;
  chat->prev = chat->next = nullptr;
}

// The chat stays only if its time lies strictly between its neighbours' times: between 300 and
// 100, a change from 200 to 250 moves nothing. A tie takes the other path and places it behind its
// equals.
void AChatsMixer::fixUpChatPosition(AChatProxy* chat) {
  const uint64_t t = chat->laTime();
  if ((!chat->prev || t < chat->prev->laTime()) && (!chat->next || t > chat->next->laTime())) {
    // It keeps its place among its neighbours: the index takes the new key.
    chat->placedKey = t;
    VXLOG(Log::DBG, "Chat %p is on right place %u (prev: %p, next: %p)", static_cast<void*>(chat),
          chat->placedOrder ? indexOf(chat) : 0u, static_cast<void*>(chat->prev),
          static_cast<void*>(chat->next));
    return;
  }
  VXLOG(Log::DBG, "Move chat %p", static_cast<void*>(chat));
  unlink(chat);
  // The chat is already out of the list, so the position counts only the other entries.
  const uint32_t position = placeChat2List(chat);
  VXLOG(Log::DBG, "Chat %p placed at position %u", static_cast<void*>(chat), position);
  onChatMoved(chat, position);
}

// Does not delete the entry: the hook still receives it whole, and the caller decides when it is
// destroyed.
void AChatsMixer::removeChat(AChatProxy* chat) {
  chatsById.erase(chat->objectId);
  unlink(chat);
  onChatRemoved(chat);
}

AChatProxy* AChatsMixer::findByObjectId(uint32_t id) const {
  auto it = chatsById.find(id);
  return it == chatsById.end() ? nullptr : it->second;
}

// Starts one page from both sources; a second request is dropped while either source is still
// awaited.
void AChatsMixer::loadMore(uint32_t count) {
  if (pendingLoads & (PL_TEAM_CHATS | PL_SOFT_PHONE)) {
    VXLOG(Log::WRN, "AChatsMixer ignore load request, have pending request");
    return;
  }
  loadedCount = 0;
  // A client without its list yet (not initialised) has nothing to page.
  if (tcClient && tcClient->chatsList && count) {
    // The bit is set before the request because onTCRecentLoaded ignores an answer that finds it
    // clear.
    pendingLoads |= PL_TEAM_CHATS;
    tcClient->chatsList->loadRecent(count);
  }
  // The soft-phone client loads its recent list by itself once ready: the
  // mixer only waits for it.
  if (spClient && spClient->isStarted() && spClient->chatList() &&
      !(spClient->chatList()->flags() & SPC::AChatList::AllLoaded))
    pendingLoads |= PL_SOFT_PHONE;
  if (!pendingLoads) {
    VXLOG(Log::DBG, "AChats::loadMore nothing to load, post fake response");
    // Posted rather than called, so the caller gets the answer after loadMore has returned, as
    // with a real load.
    ui_postUICall([this] { onRecentLoaded(0); });
  }
}

// Closes the team chats' part of the page. If they bring 20 while the soft phone is pending,
// nothing is reported yet; 5 more from there then report 25.
void AChatsMixer::onTCRecentLoaded(uint32_t count) {
  if (!(pendingLoads & PL_TEAM_CHATS)) {
    VXLOG(Log::PNC, "AChatsMixer::onTCRecentLoaded ignored");
    return;
  }
  pendingLoads &= ~static_cast<uint32_t>(PL_TEAM_CHATS);
  loadedCount += count;
  if (!pendingLoads) onRecentLoaded(loadedCount);
}

void AChatsMixer::onSPRecentLoaded(uint32_t count) {
  if (!(pendingLoads & PL_SOFT_PHONE)) {
    // Logged lower than the team case because the soft phone loads its list unasked, so an answer
    // may come with no page waiting.
    VXLOG(Log::DBG, "AChatsMixer::onSPRecentLoaded ignored");
    return;
  }
  pendingLoads &= ~static_cast<uint32_t>(PL_SOFT_PHONE);
  loadedCount += count;
  if (!pendingLoads) onRecentLoaded(loadedCount);
}

// A missing client, a soft phone not yet started and a team client without its list do not hold
// this back, but a started soft phone without a list does.
bool AChatsMixer::isAllChatsLoaded() const {
  if (tcClient && tcClient->chatsList && !tcClient->chatsList->loadCompleted) return false;
  if (spClient && spClient->isStarted())
    return spClient->chatList() && (spClient->chatList()->flags() & SPC::AChatList::AllLoaded);
  return true;
}

uint32_t AChatsMixer::serverUnixTime() const {
  if (tcClient) return tcClient->serverUnixTime();
  if (spClient) return spClient->serverUnixTime();
  return static_cast<uint32_t>(time(nullptr));
}

// Without an old client this only installs the new one. Otherwise the old client's entries go
// first, while its chats still exist; with destroyPrevious false the old client is left alive for
// its holder.
void AChatsMixer::replaceSoftPhoneClient(ASPClient* client, bool destroyPrevious) {
  ASPClient* old = spClient;
  if (!old) {
    spClient = client;
    return;
  }
  // From here on, reports from the old list find no mixer and are dropped.
  if (ASPChatsList* list = dynamic_cast<ASPChatsList*>(old->chatList())) list->mixer = nullptr;
  for (AChatProxy* c = head; c;) {
    // Read in advance, since unlink clears the links and the entry is then deleted.
    AChatProxy* next = c->next;
    if (c->spChat) {
      unlink(c);
      chatsById.erase(c->objectId);
      onChatRemoved(c);
      c->destroyChatProxy();
    }
    c = next;
  }
  // Detached first in both cases: a client being torn down may still post
  // from its own thread, and the mixer may itself be in destruction.
  old->detachChatsMixer();
  if (destroyPrevious) {
    old->disconnect();
    old->destroy();
    delete old;
  }
  spClient = client;
  // A page that waited for the old client's list would never close: with no
  // new client to deliver one, it closes with what was loaded.
  if (!client && (pendingLoads & PL_SOFT_PHONE)) {
    pendingLoads &= ~static_cast<uint32_t>(PL_SOFT_PHONE);
    if (!pendingLoads) {
      // The count is copied because a new loadMore may reset loadedCount before the posted call
      // runs.
      const uint32_t n = loadedCount;
      ui_postUICall([this, n] { onRecentLoaded(n); });
    }
  }
}

// Works like the soft-phone variant, except that the wait for a team page ends even when a new
// client follows, and no onRecentLoaded is sent for it.
void AChatsMixer::replaceTeamChatClient(ATCClient* client, bool destroyPrevious) {
  ATCClient* old = tcClient;
  if (!old) {
    tcClient = client;
    return;
  }
  if (ATCChatsList* list = dynamic_cast<ATCChatsList*>(old->chatsList)) list->mixer = nullptr;
  for (AChatProxy* c = head; c;) {
    AChatProxy* next = c->next;
    if (c->tcChat) {
      unlink(c);
      chatsById.erase(c->objectId);
      onChatRemoved(c);
      c->destroyChatProxy();
    }
    c = next;
  }
  // Forgotten before the old client goes, so that its destructor finds it
  // no longer installed.
  tcClient = nullptr;
  old->detachChatsMixer();
  if (destroyPrevious) {
    old->disconnect();
    old->destroy();
    delete old;
  }
  // The old client's page part ends silently.
  pendingLoads &= ~static_cast<uint32_t>(PL_TEAM_CHATS);
  tcClient = client;
}

} // namespace ChatsMixer
