/*
 * Keeps the UI-side model of one chat: its members and guests, the queue of actions waiting to run
 * on it, its call and the typing notices. Actions enter through putAction and run on uccChat, the
 * opened chat object; while that is closed, tryOpenChat asks for it and tryAttachUCCChat runs what
 * has queued up. syncInfo merges newer copies of the chat data and reports changes through
 * callbacks. onClientDisconnected drops the opened chat and prunes the queue, and onClientReady
 * starts, reopens or resyncs the chat. Members, guests and actions are linked lists that own a
 * reference to their entries.
 */
#include "UCC/UI/AChat.h"

#include "Log/Log.h"
#include "UCC/Chat.h"
#include "UCC/Requests.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/RefBind.h"
#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/Users.h"
#include "Utils/EString.h"
#include "Utils/HRClock.h"
#include "JSON/Entry.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace UCC {
namespace UI {

namespace {
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
void* vp(const void* p) {
  return const_cast<void*>(p);
}
} // namespace

// ---------------------------------------------------------------- AChat

std::atomic<int32_t> AChat::s_objectsCount{0};
const char* const AChat::s_type = "type";
const char* const AChat::s_typing = "typing";
const char* const AChat::s_timeout = "timeout";
const char* const AChat::s_callState = "call_state";
const char* const AChat::s_state = "state";
const char* const AChat::s_msgEmoji = "msg_emoji";
constexpr uint32_t AChat::kMaxPeerTypingSeconds;

// Takes references on both arguments, which the destructor gives back. peerKind is the top byte of
// the peer's UID, so 0x0100000000001330 gives 1, the kind peerPstnNumber looks for; it is computed
// last because privatePeerUID reads both netClient and info.
AChat::AChat(AChatInfo* i, NetClient* nc) : netClient(nc), info(i) {
  netClient->addRef();
  info->addRef();
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::AChat[%p]::AChat(%u, %s)", vp(this), info->number,
        logCid(chatId()).c_str());
  if (info->info.type == 1) peerKind = privatePeerUID() >> 56;
  if (info->startFlags & 0x10) flags |= FLAG_CREATED_LOCALLY;
}

AChat::~AChat() {
  VXLOG(Log::MA1, "UCC::UI::AChat[%p]::~AChat(%u, %s)", vp(this), info->number,
        logCid(chatId()).c_str());
  while (AMember* m = membersHead) {
    unlinkMember(m);
    m->release();
  }
  while (AGuest* g = guestsHead) {
    unlinkGuest(g);
    g->release();
  }
  while (ChatAction* a = actionsHead) {
    unlinkAction(a);
    a->abort();
    a->release();
  }
  // These two only point into the queue emptied above, so they are cleared and not released.
  startCallAction = syncCallAction = nullptr;
  if (callInfo) callInfo->release();
  if (timer) {
    timer->stop();
    // A timer that something else still refers to must not reach the dead chat: onTick sees the
    // null pointer and stops.
    timer->chat = nullptr;
    timer->release();
    timer = nullptr;
  }
  info->release();
  netClient->release();
  s_objectsCount.fetch_sub(1);
  delete uccChat;
}

const UCP::ChatID& AChat::chatId() const {
  return info->info.id;
}

uint32_t AChat::chatType() const {
  return info->info.type;
}

// A private chat's id is a pair of UIDs, and the half that is not mine is the peer: with myUID 7,
// both {7, 9} and {9, 7} give 9. If both halves are mine the result is my own UID; other chat
// types give 0.
uint64_t AChat::privatePeerUID() const {
  if (info->info.type != 1) return 0;
  const UCP::ChatID& id = chatId();
  return id.first != netClient->myUID ? id.first : id.second;
}

std::string AChat::peerPstnNumber() const {
  std::string out;
  if (info->info.type == 1 && peerKind == 1) pstnUID2PhoneNumber(privatePeerUID(), out);
  return out;
}

AMember* AChat::findMember(uint64_t uid) const {
  for (AMember* m = membersHead; m; m = m->next)
    if (m->user->uid() == uid) return m;
  return nullptr;
}

AGuest* AChat::findGuest(uint64_t guestId) const {
  for (AGuest* g = guestsHead; g; g = g->next)
    if (g->guestId() == guestId) return g;
  return nullptr;
}

AGuest* AChat::findGuest(const std::string& text) const {
  for (AGuest* g = guestsHead; g; g = g->next)
    if (g->info->idText == text) return g;
  return nullptr;
}

// Asks the data map, not the AMember list: doCreate leaves a UID without a user object out of the
// list, yet it still counts as a member here.
bool AChat::isMember(uint64_t uid) const {
  return info->info.members.count(uid) != 0;
}

bool AChat::isMeJoined() const {
  if (netClient->anonymous) {
    AClient* ui = netClient->uiClient;
    for (AGuest* g = guestsHead; g; g = g->next)
      if (ui && g->guestNumber == ui->myGuestNumber) return true;
    return false;
  }
  return isMember(netClient->myUID);
}

// The top four bits of the id's first half are masked off before the comparison, so
// 0x4000000000000123 matches conference 0x123. An inactive chat does not match even with the right
// id.
bool AChat::isForConference(uint64_t confId) const {
  return info->info.type == 4 && (flags & FLAG_ACTIVE) &&
         (chatId().first & 0x0FFFFFFFFFFFFFFFull) == confId;
}

void AChat::appendMember(AMember* m) {
  m->prev = membersTail;
  m->next = nullptr;
  (membersTail ? membersTail->next : membersHead) = m;
  membersTail = m;
}

// The list's reference passes to the caller, who has to release it. prev and next are cleared, so
// a loop that unlinks entries must read next beforehand.
void AChat::unlinkMember(AMember* m) {
  (m->prev ? m->prev->next : membersHead) = m->next;
  (m->next ? m->next->prev : membersTail) = m->prev;
  m->prev = m->next = nullptr;
}

void AChat::appendGuest(AGuest* g) {
  g->prev = guestsTail;
  g->next = nullptr;
  (guestsTail ? guestsTail->next : guestsHead) = g;
  guestsTail = g;
}

void AChat::unlinkGuest(AGuest* g) {
  (g->prev ? g->prev->next : guestsHead) = g->next;
  (g->next ? g->next->prev : guestsTail) = g->prev;
  g->prev = g->next = nullptr;
}

void AChat::unlinkAction(ChatAction* a) {
  (a->prev ? a->prev->next : actionsHead) = a->next;
  (a->next ? a->next->prev : actionsTail) = a->prev;
  a->prev = a->next = nullptr;
}

AMember* AChat::createMember(AUser* user) {
  return new AMember(user);
}

AGuest* AChat::createGuest(AGuestInfo* g) {
  return new AGuest(g);
}

AMessage* AChat::createMessage(const MessageInfo& i) {
  return new AMessage(i);
}

ACallInfo* AChat::createCallInfo(RefObj::Ptr<ConfInvite>& invite) {
  return new TCCCallInfo(invite.get());
}

void AChat::onMessageSent(AMessage* m, UCP::Timestamp previous) {
  VXLOG(Log::EVT, "UCC::UI::onMessageSent(%u.%u, %u,%u)", hi(m->ts), lo(m->ts), hi(previous),
        lo(previous));
  onMessageChanged(m);
}

void AChat::onStartCallFail(ACallInfo*, uint32_t code, const std::string& text) {
  VXLOG(Log::FLT, "UCC::UI::AChat start call failed, error %u: %s", code, text.c_str());
}

void AChat::onMessage(const MessageInfo& i, bool load) {
  messages.onMessage(i, load);
}

void AChat::updateMDS(MDSTask* t) {
  messages.updateMDS(t);
}

// Data for a message outside the loaded history is skipped, and unchanged data is not reported. If
// the message belongs to the current call, its data is fed to the call too; onConfInvite covers
// the case where the data came before the invite.
void AChat::onMessageUserData(const MessageUserData& d) {
  AMessage* m = messages.history.findMessage(d.ts);
  if (!m) {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] message %u.%u not found for user data", vp(this), hi(d.ts),
          lo(d.ts));
    return;
  }
  if (m->userData == d.data) return;
  m->userData = d.data;
  onMessageChanged(m);
  if (m->metaType == 1 && callInfo && callInfo->invite->callMessageTime == m->ts &&
      !m->userData.empty()) {
    RefObj::Ptr<ACallInfo> c(callInfo);
    c->syncMUDJSON(this, m->userData);
  }
}

void AChat::onResolved() {
  VXLOG(Log::DBG, "AChat[%p] [%s] was resolved", vp(this), logCid(chatId()).c_str());
}

bool AChat::takeMyMRS(const MRSInfo& mrs) {
  return messages.onMRSReceived(mrs);
}

void AChat::doCreate() {
  takeMyMRS(info->info.myMrs);
  AClient* ui = netClient->uiClient;
  AUsersList* users = ui ? ui->usersList : nullptr;
  // Members are listed without a callback, while guests below are announced with onGuestAdded. My
  // own entry also feeds takeMyMRS, in addition to myMrs above.
  for (const auto& e : info->info.members) {
    AUser* user = users ? users->findByUID(e.first, AUsersList::CreateTmp) : nullptr;
    if (user) {
      AMember* m = createMember(user);
      m->mrs = e.second;
      appendMember(m);
    } else {
      VXLOG(Log::PNC, "UCC::UI::AChat member with UID %lu not found", ul(e.first));
    }
    if (e.first == netClient->myUID) takeMyMRS(e.second);
  }
  for (const auto& e : info->info.guests) {
    AGuest* g = createGuest(e.second);
    appendGuest(g);
    onGuestAdded(g);
  }
  // Asks for details at once for a chat made on this side whose id is known, while connected;
  // otherwise onClientReady asks as long as the chat is unresolved.
  if ((flags & FLAG_CREATED_LOCALLY) && chatId() != UCP::UNKNOWN_CID &&
      (netClient->clientFlags & 1) && netClient->connected)
    netClient->ui_requestChatResolve(chatId());
}

// Merges a newer copy into this chat and uses the copy up: its title is swapped out, and members
// and guests known on both sides are removed from it, so what remains is new. With members {1, 2}
// here and {2, 3} in the copy, 1 is removed, 2 is updated and 3 is added. Callers must not rely on
// the copy's lists afterwards.
void AChat::syncInfo(AChatInfo* n) {
  AChatInfo::Info& mine = info->info;
  AChatInfo::Info& got = n->info;
  if (takeMyMRS(got.myMrs)) onMyMRSUpdated();
  mine.version = got.version;
  if (mine.title != got.title) {
    mine.title.swap(got.title);
    onTitleChanged();
  }
  // While own changes are still on their way to the chat loop, the copy's flag may be older than
  // the user's choice, and taking it would flip the favourite back.
  if (favoritePending) {
    if (mine.favorite != got.favorite)
      VXLOG(Log::DBG, "UCC::UI::AChat[%p] [%s] favourite of a copy older than own change ignored",
            vp(this), logCid(chatId()).c_str());
  } else if (mine.favorite != got.favorite) {
    mine.favorite = got.favorite;
    onFavoritesChanged();
    AClient* ui = netClient->uiClient;
    if (BaseChatsList* list = ui ? ui->listForType(chatId().type()) : nullptr)
      list->doSortChats(false);
  }
  syncUserFavorite();
  if (mine.flags != got.flags) {
    mine.flags = got.flags;
    onChatConfigChanged();
  }
  const uint64_t me = netClient->myUID;
  for (AMember* m = membersHead; m;) {
    AMember* nextMember = m->next;
    const uint64_t uid = m->user->uid();
    auto it = got.members.find(uid);
    if (it != got.members.end()) {
      const MRSInfo& mrs = it->second;
      // A larger val wins, and with equal val the smaller ts: against val 10 with ts 5, a copy
      // with val 10 and ts 3 is taken, one with ts 7 is not.
      if (mrs.val > m->mrs.val || (mrs.val == m->mrs.val && mrs.ts < m->mrs.ts)) {
        mine.members[uid] = mrs;
        m->mrs = mrs;
        onMRSChanged(m);
        if (uid == me && takeMyMRS(mrs)) onMyMRSUpdated();
      }
      got.members.erase(it);
    } else {
      // Data and list are updated before the callback, which thus sees the chat without the
      // member; the release comes last because the callback still gets the object.
      mine.members.erase(uid);
      unlinkMember(m);
      onMemberRemoved(m);
      m->release();
    }
    m = nextMember;
  }
  AClient* ui = netClient->uiClient;
  AUsersList* users = ui ? ui->usersList : nullptr;
  for (const auto& e : got.members) {
    AUser* user = users ? users->findByUID(e.first, AUsersList::CreateTmp) : nullptr;
    // Skipped before the data map is touched, so the map gains no member without a list entry; a
    // later copy can still add it.
    if (!user) continue;
    AMember* m = createMember(user);
    m->mrs = e.second;
    mine.members[e.first] = e.second;
    appendMember(m);
    onMemberAdded(m);
    if (e.first == me && takeMyMRS(e.second)) onMyMRSUpdated();
  }
  got.members.clear();
  for (AGuest* g = guestsHead; g;) {
    AGuest* nextGuest = g->next;
    const uint64_t gid = g->guestId();
    if (got.guests.count(gid)) {
      got.delGuest(gid);
    } else {
      mine.delGuest(gid);
      unlinkGuest(g);
      onGuestRemoved(g);
      g->release();
    }
    g = nextGuest;
  }
  for (const auto& e : got.guests) {
    mine.addGuest(e.second);
    AGuest* g = createGuest(e.second);
    appendGuest(g);
    onGuestAdded(g);
  }
  // Tested after both merges, because isMeJoined reads the members or, for an anonymous client,
  // the guests.
  if (uccChat && !isMeJoined()) {
    VXLOG(Log::INF, "UCC::AChat[%p] %s user leave opened chat, close the chat", vp(this),
          logCid(chatId()).c_str());
    closeUCCChat();
  }
  if (!info->resolved && n->resolved) {
    info->resolved = true;
    onResolved();
  }
}

void AChat::updateMRS(uint64_t uid, const MRSInfo& mrs) {
  const uint64_t me = netClient->myUID;
  if (AMember* m = findMember(uid)) {
    if (m->mrs.val < mrs.val) {
      VXLOG(Log::DBG, "UCC::UI::AChat[%p] member %lu set MRS to %u.%u (have %u.%u)", vp(this),
            ul(uid), hi(mrs.val), lo(mrs.val), hi(m->mrs.val), lo(m->mrs.val));
      m->mrs = mrs;
      onMRSChanged(m);
    } else {
      VXLOG(Log::DBG, "UCC::UI::AChat[%p] member %lu ignore MRS %u.%u (have %u.%u)", vp(this),
            ul(uid), hi(mrs.val), lo(mrs.val), hi(m->mrs.val), lo(m->mrs.val));
    }
  } else if (uid != me) {
    VXLOG(Log::WRN, "UCC::UI::AChat[%p] member %lu not found for MRS", vp(this), ul(uid));
    return;
  }
  if (uid == me && takeMyMRS(mrs)) onMyMRSUpdated();
}

void AChat::syncGuestInfo(AGuestInfo* g) {
  const uint64_t gid = g->guestId;
  auto it = info->info.guests.find(gid);
  if (it == info->info.guests.end()) {
    AGuest* guest = createGuest(g);
    info->info.addGuest(g);
    appendGuest(guest);
    onGuestAdded(guest);
    return;
  }
  // Reference first, release after: g may be the very object already stored, and the reverse order
  // could free it.
  g->addRef();
  it->second->release();
  it->second = g;
  if (AGuest* guest = findGuest(gid)) {
    guest->syncInfo(g);
    onGuestUpdated(guest);
  }
}

void AChat::removeGuest(AGuestInfo* g) {
  const uint64_t gid = g->guestId;
  if (!info->info.delGuest(gid)) {
    VXLOG(Log::WRN, "UCC::AChat[%p] guest %lu not found", vp(this), ul(gid));
    return;
  }
  if (AGuest* guest = findGuest(gid)) {
    unlinkGuest(guest);
    onGuestRemoved(guest);
    guest->release();
  }
}

bool AChat::touch(uint64_t time) {
  const bool changed = info->touch(time, false, nullptr);
  // Newer activity calls off a requested drop; with the flag still set, onClientReady would ask
  // for the drop again.
  if (changed) flags &= ~FLAG_DROP_REQUESTED;
  return changed;
}

void AChat::fixChatPosition() {
  AClient* ui = netClient->uiClient;
  if (BaseChatsList* list = ui ? ui->listForType(info->info.type) : nullptr)
    list->fixChatPosition(this);
}

void AChat::setFavorites(bool favorite, bool notify) {
  if (info->info.favorite == favorite) return;
  info->info.favorite = favorite;
  AClient* ui = netClient->uiClient;
  if (BaseChatsList* list = ui ? ui->listForType(chatId().type()) : nullptr) {
    RefObj::Ptr<BaseChatsList> hold(list);
    // Sorting is posted, so the list is not reordered underneath the code that called this; the
    // captured reference keeps the list alive until then.
    ui->uiPostUICall([hold] { ACLInternal::doSortChats(hold.get()); });
  }
  // Until the chat loop applied this change, the copies it sends (say, of a
  // resolve answer that crossed it) still hold the old flag.
  if (chatId() != UCP::UNKNOWN_CID) ++favoritePending;
  netClient->favorites.ui_setChat(chatId(), favorite);
  if (notify) onFavoritesChanged();
  syncUserFavorite();
}

void AChat::onFavoriteApplied() {
  // Takes back one count per applied change: after two quick toggles the counter is 2, and
  // syncInfo accepts a copy's flag again once both are applied. The test keeps the counter from
  // going below zero.
  if (favoritePending) --favoritePending;
}

void AChat::syncUserFavorite() {
  if (info->info.type != 1) return;
  const uint64_t peer = privatePeerUID();
  AClient* ui = netClient->uiClient;
  AUser* user =
      ui && ui->usersList ? ui->usersList->findByUID(peer, AUsersList::RegularOnly) : nullptr;
  if (user)
    user->setFavorites(info->info.favorite, true);
  else
    VXLOG(Log::WRN, "UCC::UI::AChat[%p] user %lu not found for favorites PChat", vp(this),
          ul(peer));
}

void AChat::setActiveFlag(bool active) {
  if (((flags & FLAG_ACTIVE) != 0) == active) {
    VXLOG(Log::WRN, "UCC::UI::AChat[%p] %s active already is %i", vp(this),
          logCid(chatId()).c_str(), active ? 1 : 0);
    return;
  }
  if (active)
    flags |= FLAG_ACTIVE;
  else
    flags &= ~FLAG_ACTIVE;
  VXLOG(Log::EVT, "UCC::UI::AChat[%p] %s active set to %i", vp(this), logCid(chatId()).c_str(),
        active ? 1 : 0);
  onActiveChanged();
}

void AChat::setChatVisible(bool visible) {
  if (visible) {
    flags |= FLAG_VISIBLE;
    messages.updateMRS();
  } else {
    flags &= ~FLAG_VISIBLE;
  }
}

bool AChat::isMuted() const {
  return (info->info.flags & 1) != 0;
}

// Changes the local bit at once and lets a ConfigChatAction carry it. One that is still queued
// just takes the new value, so switching on and off while the chat is closed leaves a single
// action with the last value.
void AChat::setMuted(bool muted) {
  VXLOG(Log::DBG, "UCC::AChat[%p]::setMuted(%s)", vp(this), muted ? "ON" : "OFF");
  if (muted)
    info->info.flags |= 1;
  else
    info->info.flags &= ~1u;
  if (ChatAction* a = findAction(ConfigChatAction::s_className)) {
    static_cast<ConfigChatAction*>(a)->setMuted(muted);
    return;
  }
  ConfigChatAction* a = new ConfigChatAction(this);
  a->setMuted(muted);
  putAction(a);
}

void AChat::setTitle(const std::string& title) {
  if (info->info.type == 1) {
    VXLOG(Log::PNC, "UCC::UI::AChat can't set title for private chat");
    return;
  }
  info->info.title = title;
  putAction(new RenameChatAction(this, title));
}

void AChat::addMember(uint64_t uid) {
  if (info->info.type == 1) {
    VXLOG(Log::PNC, "Can't add member to private chat");
    return;
  }
  putAction(new JoinChatAction(this, uid));
}

void AChat::kickMember(uint64_t uid) {
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] kick user %lu from chat %s ....", vp(this), ul(uid),
        logCid(chatId()).c_str());
  if (info->info.type == 1) {
    VXLOG(Log::PNC, "Can't kick member from private chat");
    return;
  }
  putAction(new KickChatMemberAction(this, uid));
}

void AChat::leave() {
  if (info->info.type == 1) {
    VXLOG(Log::PNC, "Can't leave from private chat");
    return;
  }
  putAction(new LeaveChatAction(this));
}

// Starts a group with this chat's peer and the given users, then moves a call in progress over to
// it; this private chat stays. The set absorbs a peer that is listed twice. Null means there was
// no chats list to use or no group was created.
AChat* AChat::upgradeToGroup(const std::set<uint64_t>& uids, const std::string& title) {
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] upgrade to group ...", vp(this));
  std::set<uint64_t> all(uids);
  all.insert(privatePeerUID());
  AClient* ui = netClient->uiClient;
  AChatsList* list = ui ? dynamic_cast<AChatsList*>(ui->chatsList) : nullptr;
  if (!list) return nullptr;
  AChat* group = list->startGroupChat(all, title, this);
  if (group) doMoveCall(group);
  return group;
}

// The posted task holds the client and a copy of the id, so it does not need this chat to live on.
// The flag makes onClientReady repeat the drop unless touch has cleared it.
void AChat::drop() {
  flags |= FLAG_DROP_REQUESTED;
  RefObj::Ptr<NetClient> nc(netClient);
  const UCP::ChatID id = chatId();
  boost::asio::post(*netClient->ioContext, [nc, id] { nc->io_dropChat(id); });
}

void AChat::closeUCCChat() {
  delete uccChat;
  uccChat = nullptr;
}

// Asks for the chat to be opened if the client is ready, the id is known, nothing is open and no
// request is running; otherwise it just logs. With attachFirst, a chat that is already loaded is
// picked up without a request. FLAG_OPEN_PENDING holds until onOpenProgress or a disconnect, which
// limits the chat to one request at a time.
void AChat::tryOpenChat(bool attachFirst) {
  const bool ready = netClient->ui_isReady();
  const bool known = chatId() != UCP::UNKNOWN_CID;
  const bool closed = uccChat == nullptr;
  const bool idle = (flags & FLAG_OPEN_PENDING) == 0;
  if (!(ready && known && closed && idle)) {
    VXLOG(Log::DBG, "AChat[%p]::tryOpenChat ignored (%i, %i, %i, %i)", vp(this), ready, known,
          closed, idle);
    return;
  }
  if (attachFirst && tryAttachUCCChat()) return;
  VXLOG(Log::EVT, "UCC::UI::AChat[%p] %s send open request ...", vp(this),
        logCid(chatId()).c_str());
  flags |= FLAG_OPEN_PENDING;
  const uint32_t id = netClient->uccClient->loadChat(chatId(), peerKind);
  RefObj::Ptr<AChat> self(this);
  netClient->ui_rtm()->putRequestTracker(
      new F1RequestTracker(id, [self](const ProgressStatus& s) { self->onOpenProgress(s); }));
}

void AChat::onOpenProgress(const ProgressStatus& s) {
  // Cleared before attaching, because the actions run there may need to open the chat again. On
  // failure the queue is left as it is for the next attempt.
  flags &= ~FLAG_OPEN_PENDING;
  if (s.state == PS_DONE) {
    if (!tryAttachUCCChat())
      VXLOG(Log::PNC, "UCC::UI::AChat chat %s, was opened, but UCC object not found",
            logCid(chatId()).c_str());
    return;
  }
  VXLOG(Log::PNC, "UCC::UI::AChat can't open chat %s, error: %u %s", logCid(chatId()).c_str(),
        s.errorCode, s.errorText.c_str());
}

void AChat::execAction(ChatAction* a) {
  // Set before doExec, which may finish the action and call onActionDone; a caller that needs the
  // action afterwards has to hold it.
  a->executing = true;
  a->doExec(uccChat);
}

bool AChat::tryAttachUCCChat() {
  if (!netClient->ui_isReady() || chatId() == UCP::UNKNOWN_CID) return false;
  BaseChat* c = netClient->uccClient->findChat(chatId());
  closeUCCChat();
  uccChat = c;
  if (!c) return false;
  VXLOG(Log::EVT, "UCC::UI::AChat chat %s was opened", logCid(chatId()).c_str());
  RefObj::Ptr<AChat> hold(this);
  // An action may finish, and leave the queue, inside its own run: walk a
  // copy and run each one that is still queued.
  std::vector<RefObj::Ptr<ChatAction>> queued;
  for (ChatAction* a = actionsHead; a; a = a->next)
    queued.emplace_back(a);
  for (const RefObj::Ptr<ChatAction>& a : queued) {
    // An earlier action in this walk may have closed the chat or taken this one off the queue. One
    // marked as executing is already under way and must not run twice.
    if (!uccChat || !isQueued(a.get())) continue;
    if (!a->executing) {
      VXLOG(Log::DBG, "UCC::UI::AChat[%p] exec chat action %s[%p] ...", vp(this), a->className,
            vp(a.get()));
      execAction(a.get());
    } else {
      VXLOG(Log::DBG, "UCC::UI::AChat[%p] skip chat action %s[%p]", vp(this), a->className,
            vp(a.get()));
    }
  }
  if (!uccChat) return true;
  // Catches up on what was set while the chat was closed: a typing notice, and the call id, which
  // setCallSID passes on only to an open chat.
  if (flushTypingNotification()) Timer::runTimer(this);
  if (uccChat && !myCallID.empty()) uccChat->setMyCallID(myCallID);
  return true;
}

void AChat::doRunActions() {
  VXLOG(Log::DBG, "UCC::UI::AChat[%p]::doRunActions()", vp(this));
  if (actionsHead) tryOpenChat(true);
}

// Queues the action, taking over the caller's reference, and runs it at once if the chat is open.
// Attaching is tried before the action is linked: tryAttachUCCChat runs the queue, so an action
// already in it would be executed there and again below.
void AChat::putAction(ChatAction* a) {
  if (!uccChat && !actionsHead) tryAttachUCCChat();
  a->prev = actionsTail;
  a->next = nullptr;
  (actionsTail ? actionsTail->next : actionsHead) = a;
  actionsTail = a;
  if (uccChat) {
    RefObj::Ptr<ChatAction> hold(a);
    execAction(a);
  } else if (!(flags & FLAG_OPEN_PENDING)) {
    tryOpenChat(false);
  }
}

bool AChat::isQueued(const ChatAction* a) const {
  for (ChatAction* q = actionsHead; q; q = q->next)
    if (q == a) return true;
  return false;
}

// Takes a finished action off the queue and drops the queue's reference. An action no longer
// queued is left alone, so a second report cannot release it twice; the shortcut pointers are
// cleared even then.
void AChat::onActionDone(ChatAction* a) {
  if (a == startCallAction) startCallAction = nullptr;
  if (a == syncCallAction) syncCallAction = nullptr;
  if (!isQueued(a)) return;
  unlinkAction(a);
  // A finished message action is no longer its message's: a later edit
  // gets an action of its own (the finished one may live on in a tracker).
  // The two message actions are known by their class names (compared as
  // pointers, as findAction does), which costs no dynamic_cast a message.
  if (a->className == SendMessageAction::s_className ||
      a->className == TransactionAction::s_className) {
    ChatMessageAction* m = static_cast<ChatMessageAction*>(a);
    if (m->message->action == a) m->message->action = nullptr;
  }
  a->release();
}

void AChat::restartAction(ChatAction* a) {
  if (uccChat) execAction(a);
}

ChatAction* AChat::findAction(const char* className) const {
  for (ChatAction* a = actionsHead; a; a = a->next)
    if (a->className == className) return a;
  return nullptr;
}

// An open chat sends at once, past the queue. Without one the notice waits as an action, or is
// dropped when offline, so callers cannot count on delivery.
void AChat::trySendNotification(const std::string& json) {
  if (uccChat) {
    uccChat->sendNotification(json, false);
  } else if (netClient->connected) {
    putAction(new SendNotificationAction(this, json, false));
  } else {
    VXLOG(Log::WRN, "UCC::UI::AChat[%p] drop notification [%s]", vp(this), json.c_str());
  }
}

void AChat::doStart() {
  CreateRoomReq req;
  info->getMembersUIDs(req.members);
  req.members.erase(netClient->myUID);
  req.uuid = info->info.uuid;
  req.title = info->info.title;
  req.upgradeFromUID = upgradeFromUID;
  req.chatType = info->info.type;
  req.creationParam = info->info.roomParam;
  const uint32_t id = netClient->uccClient->createGroupChat(req);
  RefObj::Ptr<AChat> self(this);
  netClient->ui_rtm()->putRequestTracker(
      new F1RequestTracker(id, [self](const ProgressStatus& s) { self->onStartProgress(s); }));
}

// On failure the id stays UNKNOWN_CID, so onClientReady tries the start again. On success the id
// must be stored first: tryOpenChat, which doRunActions relies on, refuses a chat without one.
void AChat::onStartProgress(const ProgressStatus& s) {
  if (s.state != PS_DONE) {
    VXLOG(Log::PNC, "UCC::UI::AChat can't start new group chat, error: %u %s", s.errorCode,
          s.errorText.c_str());
    return;
  }
  info->info.id = s.objectId;
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] chat started %s", vp(this), logCid(chatId()).c_str());
  AClient* ui = netClient->uiClient;
  if (BaseChatsList* list = ui ? ui->listForType(chatId().type()) : nullptr)
    list->onChatStarted(this);
  doRunActions();
  onStarted();
}

void AChat::onClientDisconnected() {
  messages.onClientDisconnected();
  closeUCCChat();
  flags &= ~FLAG_ACTIVE;
  if (flags & FLAG_OPEN_PENDING) {
    VXLOG(Log::WRN, "AChat[%p] %s client disconected with pending open request", vp(this),
          logCid(chatId()).c_str());
    flags &= ~FLAG_OPEN_PENDING;
  }
  if (callInfo) {
    // A call I am in outlives the connection; its details come again.
    if (callInfo->userCallState == UCS_JOINED)
      callInfo->hasDetails = false;
    else
      finishCall(true);
  }
  if (ChatAction* s = syncCallAction) {
    s->onClientDisconnected();
    s->abort();
    unlinkAction(s);
    syncCallAction = nullptr;
    s->release();
  }
  for (ChatAction* a = actionsHead; a;) {
    ChatAction* n = a->next;
    if (!a->onClientDisconnected()) {
      if (a == startCallAction) startCallAction = nullptr;
      // Unlinked before abort: should abort report back through onActionDone, that finds nothing
      // queued and does not release the action a second time.
      unlinkAction(a);
      a->abort();
      a->release();
    }
    a = n;
  }
}

void AChat::onClientReady() {
  if (flags & FLAG_DROP_REQUESTED) {
    drop();
  } else if (chatId() == UCP::UNKNOWN_CID) {
    doStart();
  } else {
    doRunActions();
    if (callInfo) {
      VXLOG(Log::EVT, "UCC::UI::AChat[%p] sync call [%s] ...", vp(this),
            callInfo->invite->callUUID.c_str());
      tryOpenChat(true);
      // callInfo is tested again because opening the chat can run actions that end the call. The
      // joined state is sent once more, as the disconnect dropped any sync action that carried it.
      if (callInfo && callInfo->userCallState == UCS_JOINED) setCallState(UCS_JOINED);
    }
  }
  messages.onClientReady();
  if (chatId() != UCP::UNKNOWN_CID && !info->resolved) netClient->ui_requestChatResolve(chatId());
}

// ---------------------------------------------------------------- sending

void AChat::fillSendInfo(SendMessageInfo& si, AMessage* quoted, const std::string* quoteText,
                         uint64_t toUID, const std::string& toGuest, int32_t markBit) {
  // A null quoteText quotes the whole message. One kind of recipient is filled in, in the order
  // user, guest, mark bit: with toUID 7 and a guest text both given, the guest is ignored. toName
  // is left alone if the recipient is not known here, and a negative markBit means none.
  if (quoted) {
    si.quoted = quoted;
    si.quoteText = quoteText ? *quoteText : quoted->text;
  }
  AClient* ui = netClient->uiClient;
  if (toUID) {
    si.toUID = toUID;
    AUser* u =
        ui && ui->usersList ? ui->usersList->findByUID(toUID, AUsersList::RegularOnly) : nullptr;
    if (u) si.toName = u->info->info.displayName;
  } else if (!toGuest.empty()) {
    si.toGuest = toGuest;
    if (AGuest* g = findGuest(toGuest)) si.toName = g->info->name;
  } else if (markBit >= 0) {
    si.markBit = markBit;
  }
}

void AChat::sendMessage(SendMessageRequest& r) {
  // The message takes the place of the typing notice: with both deadlines at 0,
  // flushTypingNotification has nothing to send and asks for no further ticks.
  typingUntil = typingSentUntil = 0;
  SendMessageInfo si(this, r.text);
  fillSendInfo(si, r.quoted.get(), &r.quoteText, r.toUID, r.toGuest, r.markBit);
  RefObj::Ptr<AChat> hold(this);
  AMessage* m = messages.sendMessage(si, r.files.empty());
  r.message = RefObj::Ptr<AMessage>(m);
  // With files, the message is put in the outbox here and a TransactionAction is queued for it,
  // which the uploader is given as well.
  if (!r.files.empty()) {
    messages.outboxAdd(m, si, &r.files);
    TransactionAction* t = new TransactionAction(this, m);
    AttachmentUploader* u = new AttachmentUploader(netClient, t);
    netClient->ui_onNewUploader(u);
    u->start(r);
    putAction(t);
  }
}

AttachmentUploader* AChat::sendFile(const std::string& path, uint32_t kind,
                                    const std::string& name) {
  return sendFiles(std::vector<std::string>{path}, kind, name);
}

AttachmentUploader* AChat::sendFiles(const std::vector<std::string>& paths, uint32_t kind,
                                     const std::string& name) {
  return messages.sendFiles(paths, kind, name);
}

// The short forms hand their text on as it stands, with no request to copy
// it into: one copy less for every message sent.
AMessage* AChat::sendMessage(const std::string& text, AMessage* quoted,
                             const std::string& quoteText) {
  return sendMessageTo(0, text, quoted, quoteText);
}

AMessage* AChat::sendMessageTo(uint64_t uid, const std::string& text, AMessage* quoted,
                               const std::string& quoteText) {
  typingUntil = typingSentUntil = 0;
  SendMessageInfo si(this, text);
  // An empty quoteText is passed as null, so the whole message is quoted. A uid of 0 sets no
  // recipient, which is how the plain sendMessage uses this method.
  fillSendInfo(si, quoted, quoteText.empty() ? nullptr : &quoteText, uid, std::string(), -1);
  RefObj::Ptr<AChat> hold(this);
  RefObj::Ptr<AMessage> keepQuoted(quoted);
  return messages.sendMessage(si, true);
}

AMessage* AChat::sendMessageTo(const std::string& recipient, const std::string& text,
                               AMessage* quoted, const std::string& quoteText) {
  typingUntil = typingSentUntil = 0;
  SendMessageInfo si(this, text);
  fillSendInfo(si, quoted, quoteText.empty() ? nullptr : &quoteText, 0, recipient, -1);
  RefObj::Ptr<AChat> hold(this);
  RefObj::Ptr<AMessage> keepQuoted(quoted);
  return messages.sendMessage(si, true);
}

void AChat::editMessage(AMessage* m, const std::string& text) {
  messages.editMessage(m, text);
}

void AChat::deleteMessage(AMessage* m) {
  messages.deleteMessage(m);
}

void AChat::setMsgEmoji(AMessage* m, uint32_t code) {
  char text[96];
  // The longest text has 71 characters, with 20 digits of timestamp and 10 of code, so it fits the
  // buffer.
  snprintf(text, sizeof(text), "{\"%s\":\"%s\", \"msg_ts\": %lu, \"code\":%u}", s_type, s_msgEmoji,
           ul(m->ts), code);
  putAction(new SendNotificationAction(this, text, true));
  MsgEmoji e;
  e.uid = netClient->myUID;
  e.code = code;
  m->setEmoji(e);
}

// ---------------------------------------------------------------- calls

void AChat::finishCall(bool notify) {
  ACallInfo* c = callInfo;
  if (!c) return;
  // Cleared before the callback, so code run from there sees no call and a nested finishCall does
  // nothing; the object lives until the release.
  callInfo = nullptr;
  if (notify) onCallFinished(c);
  c->release();
}

// Queues the start of a call; a null c makes an invite for this chat with a new UUID. While an
// earlier start is still pending, nothing is queued and null comes back.
ACallInfo* AChat::startCall(ACallInfo* c) {
  if (startCallAction) {
    VXLOG(Log::PNC, "UCC::UI::AChat[%p] already have start call action %p", vp(this),
          vp(startCallAction));
    return nullptr;
  }
  RefObj::Ptr<ACallInfo> call(c);
  if (!c) {
    RefObj::Ptr<ConfInvite> invite(new ConfInvite(), RefCounting::Adopt);
    invite->chatId = chatId();
    netClient->ui_getUUID(invite->callUUID);
    VXLOG(Log::DBG, "UCC::UI::AChat generate call UUID [%s]", invite->callUUID.c_str());
    call = RefObj::Ptr<ACallInfo>(createCallInfo(invite), RefCounting::Adopt);
  }
  StartCallAction* a = new StartCallAction(this, call.get());
  // Stored before putAction, which may run and finish the action at once: onActionDone then clears
  // the pointer, whereas storing it later would leave it dangling.
  startCallAction = a;
  putAction(a);
  return call.get();
}

void AChat::assignCallInfo(ACallInfo* c) {
  if (callInfo) {
    VXLOG(Log::EVT, "UCC::UI::AChat[%p] replace call %p to %p", vp(this), vp(callInfo), vp(c));
    callInfo->release();
  } else {
    VXLOG(Log::EVT, "UCC::UI::AChat[%p] assign call %p", vp(this), vp(c));
  }
  callInfo = c;
  if (c) {
    c->addRef();
    tryOpenChat(true);
  }
}

// With an open chat the stop is just requested: callInfo stays until the cancelled invite arrives
// in onConfInvite. Without a ready client nothing can be sent, so the call ends locally.
void AChat::stopCall(ConfEndReason reason) {
  if (!callInfo) {
    VXLOG(Log::PNC, "UCC::UI::AChat[%p]::stopCall call not found", vp(this));
    return;
  }
  if (!netClient->ui_isReady()) {
    VXLOG(Log::FLT, "UCC::UI::AChat[%p] simulate stop call for not connected client", vp(this));
    finishCall(true);
    return;
  }
  if (uccChat || tryAttachUCCChat()) {
    const std::string why = cer2str(reason);
    uccChat->stopCall(callInfo->invite->timestamp, why.c_str());
    return;
  }
  VXLOG(Log::PNC, "UCC::UI::AChat[%p] chat not opened", vp(this));
  tryOpenChat(true);
}

// Announces the state by notification, then hands it to a SyncCallAction; one already queued just
// takes the newer state. When the client is not ready the state is set directly, and anything but
// UCS_JOINED ends the call.
void AChat::setCallState(int state) {
  if (!callInfo) {
    VXLOG(Log::PNC, "UCC::UI::AChat cant setCallState - call not found");
    return;
  }
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] set call state to %i (prev: %i)", vp(this), state,
        static_cast<int>(callInfo->userCallState));
  char text[128];
  snprintf(text, sizeof(text), "{\"type\":\"call_state\", \"call_id\":%lu, \"state\":\"%s\"}",
           ul(callInfo->invite->timestamp), ucs2str(state).c_str());
  trySendNotification(text);
  // Sending may have attached the chat and run queued actions, one of which can end the call.
  if (!callInfo) return;
  if (netClient->ui_isReady()) {
    RefObj::Ptr<ACallInfo> call(callInfo);
    if (syncCallAction) {
      static_cast<SyncCallAction*>(syncCallAction)->setUserCallState(state);
    } else {
      SyncCallAction* a = new SyncCallAction(this, callInfo);
      a->setUserCallState(state);
      syncCallAction = a;
      putAction(a);
    }
    call->fixUpMUD(this);
    return;
  }
  callInfo->userCallState = static_cast<uint32_t>(state);
  if (state != UCS_JOINED) finishCall(true);
}

void AChat::setCallSID(const std::string& sid) {
  if (sid == myCallID) return;
  myCallID = sid;
  if (uccChat) uccChat->setMyCallID(myCallID);
}

// Sorts an invite against the current call. For the same call a cancel ends it, and anything else
// starts or updates it. A cancel for another call is ignored, while a live invite for another call
// replaces the current one. Without a current call a cancel is ignored and a live invite creates
// the call.
void AChat::onConfInvite(ConfInvite* invite) {
  RefObj::Ptr<AChat> hold(this);
  RefObj::Ptr<ConfInvite> inv(invite);
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] process conf invite %lu : %lu, base chat:%s", vp(this),
        ul(invite->timestamp), ul(invite->editTimestamp), logCid(invite->baseChatId).c_str());
  AChat* base = nullptr;
  if (invite->baseChatId != UCP::UNKNOWN_CID) {
    AClient* ui = netClient->uiClient;
    BaseChatsList* list = ui ? ui->listForType(info->info.type) : nullptr;
    base = list ? list->findByChatID(invite->baseChatId) : nullptr;
    if (!base)
      VXLOG(Log::DBG, "UCC::UI base chat %s not found for conf invite",
            logCid(invite->baseChatId).c_str());
  }
  if (callInfo) {
    RefObj::Ptr<ACallInfo> call(callInfo);
    // Read before sync takes in the new invite and may change the answer. It decides between
    // started and updated, and a call that had not started is cancelled without onCallFinished.
    const bool wasStarted = call->isStarted();
    const bool same = call->sync(invite);
    if (same && invite->cancelled) {
      callInfo = nullptr;
      if (wasStarted) {
        VXLOG(Log::EVT, "UCC::UI::AChat[%p] call %lu finished", vp(this),
              ul(call->invite->timestamp));
        onCallFinished(call.get());
      }
      call->release();
      return;
    }
    if (same) {
      if (wasStarted) {
        VXLOG(Log::EVT, "UCC::UI::AChat[%p] call %lu updated", vp(this),
              ul(call->invite->timestamp));
        onCallUpdated(call.get());
      } else {
        VXLOG(Log::EVT, "UCC::UI::AChat[%p] call %lu started", vp(this),
              ul(call->invite->timestamp));
        onCallStarted(call.get(), base);
      }
      call->fixUpMUD(this);
      return;
    }
    if (invite->cancelled) {
      VXLOG(Log::WRN, "UCC::UI::AChat ignore call cancel (%lu vs %lu)", ul(call->invite->timestamp),
            ul(invite->timestamp));
      return;
    }
    VXLOG(Log::WRN, "UCC::UI::AChat replace call %lu to %lu", ul(call->invite->timestamp),
          ul(invite->timestamp));
    callInfo = nullptr;
    call->release();
  } else if (invite->cancelled) {
    VXLOG(Log::WRN, "UCC::UI::AChat receive unknown cancel call %lu", ul(invite->timestamp));
    return;
  }
  callInfo = createCallInfo(inv);
  RefObj::Ptr<ACallInfo> call(callInfo);
  // The call's message may have come with its data before this invite, so it is looked up now;
  // data that comes later reaches the call through onMessageUserData.
  if (const UCP::Timestamp mt = invite->callMessageTime) {
    AMessage* m = messages.history.findMessage(mt);
    if (m && !m->userData.empty()) {
      VXLOG(Log::DBG, "UCC::UI Chat message %u.%u found for call", hi(mt), lo(mt));
      call->syncMUDJSON(this, m->userData);
    } else if (m) {
      VXLOG(Log::DBG, "UCC::UI Chat message %u.%u found for call but user data is empty", hi(mt),
            lo(mt));
    } else {
      VXLOG(Log::WRN, "UCC::UI Chat message %u.%u NOT found for call", hi(mt), lo(mt));
    }
  }
  if (base) {
    if (base->callInfo) {
      VXLOG(Log::DBG, "UCC::UI sync user call state with base chat %s",
            logCid(base->chatId()).c_str());
      call->userCallState = base->callInfo->userCallState;
      call->fixUpMUD(this);
    } else {
      VXLOG(Log::DBG, "UCC::UI base chat %s not have a call", logCid(base->chatId()).c_str());
    }
  }
  VXLOG(Log::EVT, "UCC::UI::AChat[%p] call %lu started", vp(this), ul(call->invite->timestamp));
  onCallStarted(call.get(), base);
}

// Hands the call to the target: callInfo changes owner without addRef or release, after a call the
// target had is let go. The shortcut pointers move before the actions are queued, so onActionDone
// on the target can clear them if an action finishes at once.
void AChat::doMoveCall(AChat* target) {
  if (callInfo) {
    if (target->callInfo) target->callInfo->release();
    target->callInfo = callInfo;
    target->syncCallAction = syncCallAction;
    target->startCallAction = startCallAction;
    callInfo = nullptr;
    syncCallAction = startCallAction = nullptr;
  } else if (startCallAction) {
    target->startCallAction = startCallAction;
    startCallAction = nullptr;
  }
  for (ChatAction* a = actionsHead; a;) {
    ChatAction* n = a->next;
    if (a->callRelated) {
      unlinkAction(a);
      // Unmarked so that the target runs it; with the mark left on, tryAttachUCCChat would skip
      // it. The queue's reference moves along with the action.
      a->executing = false;
      a->resetChat(target);
      VXLOG(Log::DBG, "Call related chat action %p moved to new group chat %p", vp(a), vp(target));
      target->putAction(a);
    }
    a = n;
  }
  if (!myCallID.empty()) {
    myCallID.swap(target->myCallID);
    if (uccChat) uccChat->setMyCallID(myCallID);
  }
}

// ---------------------------------------------------------------- typing

uint32_t AChat::nowSeconds() const {
  AClient* ui = netClient->uiClient;
  return ui ? ui->monotonicSeconds() : static_cast<uint32_t>(Utils::HRClock::msec64() / 1000);
}

// Extends my typing period. With the chat open, a call with 5 at second 100 sends a timeout of 5
// and sets both deadlines to 105. Another at 102 moves typingUntil to 107 but sends nothing, as
// peers are covered until 105; the timer sends the remaining 3 at 104.
void AChat::meTyping(uint32_t seconds) {
  typingUntil = nowSeconds() + seconds;
  tryOpenChat(true);
  if (flushTypingNotification()) Timer::runTimer(this);
}

// Renews the notice when at most one second of the announced period is left, which suits the
// one-second timer. True means part of my typing time is not announced yet and the timer is
// needed. A closed chat gives false; tryAttachUCCChat calls this again once it is open.
bool AChat::flushTypingNotification() {
  if (!uccChat) return false;
  const uint32_t now = nowSeconds();
  if (typingUntil > now && typingSentUntil <= now + 1) {
    char text[64];
    snprintf(text, sizeof(text), "{\"%s\":\"%s\", \"%s\":%u}", s_type, s_typing, s_timeout,
             typingUntil - now);
    uccChat->sendNotification(text, false);
    typingSentUntil = typingUntil;
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] sent typing notification (%u sec)", vp(this),
          typingUntil - now);
  }
  return typingUntil > typingSentUntil;
}

// A message ends its sender's typing state without waiting for the deadline. Guests are skipped,
// as the state is kept on members.
void AChat::onLiveMessage(AMessage* m) {
  if (m->flags & AMessage::MF_FROM_GUEST) return;
  AMember* member = findMember(m->fromUID);
  if (!member) {
    VXLOG(Log::WRN, "UCC::UI::AChat[%p] memember %lu not found for live message", vp(this),
          ul(m->fromUID));
    return;
  }
  if (!member->typingTimeout) return;
  member->typingTimeout = 0;
  onTypingChanged(member);
}

// Text that does not parse is logged and dropped; otherwise the type key picks the branch. My own
// typing notices are ignored, while a call state of mine is also synced into the call.
void AChat::onNotification(BaseMessage* n) {
  JSON::Object o;
  try {
    o.parse(Utils::EString(n->text));
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Fail to parse notification: [%s], error: %s", n->text.c_str(), e.what());
    return;
  }
  const std::string type = o.string(s_type);
  if (type == s_typing) {
    if (n->mine) return;
    AMember* member = findMember(n->fromUid);
    if (!member) {
      VXLOG(Log::WRN, "UCC::UI::AChat[%p] ignore notification from not a memember %lu", vp(this),
            ul(n->fromUid));
      return;
    }
    // Capped before it is added: a peer's huge value would wrap the 32-bit
    // deadline into the past (or next to forever). A deadline is never 0,
    // which means not typing.
    const uint32_t seconds = std::min<uint32_t>(o.u32(s_timeout), kMaxPeerTypingSeconds);
    const uint32_t deadline = std::max<uint32_t>(1, nowSeconds() + seconds);
    if (member->setTypingTimeout(deadline)) {
      onTypingChanged(member);
      Timer::runTimer(this);
    }
  } else if (type == s_msgEmoji) {
    const uint64_t ts = o.u64("msg_ts");
    AMessage* m = messages.history.findMessage(ts);
    if (!m) {
      VXLOG(Log::DBG, "UCC::UI message %lu not found for set emoji", ul(ts));
      return;
    }
    MsgEmoji e;
    e.uid = n->fromUid;
    e.code = o.u32("code");
    if (m->setEmoji(e)) onMessageChanged(m);
  } else if (type == s_callState) {
    if (!callInfo) return;
    const uint64_t current = callInfo->invite->timestamp;
    // A missing call_id defaults to the current call and so passes; a notice that names another
    // call is dropped.
    if (o.u64("call_id", current) != current) return;
    const int state = str2ucs(o.string(s_state));
    RefObj::Ptr<ACallInfo> call(callInfo);
    onUserCallState(n->fromUid, state);
    if (n->mine) call->syncMUDValue(this, state);
  } else {
    VXLOG(Log::PNC, "Unknown notification type [%s]", type.c_str());
  }
}

// ---------------------------------------------------------------- timer

AChat::Timer::Timer(AChat* c) : UITimer(c->netClient), chat(c) {}

// Sends a due typing notice and ends typing periods that have run out. fixTypingTimout giving
// false means the member still needs watching; true means the state changed and is reported.
// Returning false stops the timer once neither my notice nor a member is pending.
bool AChat::Timer::onTick() {
  if (!chat) return false;
  RefObj::Ptr<AChat> hold(chat);
  bool pending = chat->flushTypingNotification();
  const uint32_t now = chat->nowSeconds();
  for (AMember* m = chat->membersHead; m; m = m->next) {
    if (!m->typingTimeout) continue;
    if (!m->fixTypingTimout(now))
      pending = true;
    else
      chat->onTypingChanged(m);
  }
  if (!pending) {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] timer stoped", vp(chat));
    return false;
  }
  return true;
}

// The timer is created on first use and then reused. One that is already active is left as it is,
// so repeated calls do not put off the next tick.
void AChat::Timer::runTimer(AChat* chat) {
  if (!chat->timer) chat->timer = new Timer(chat);
  if (chat->timer->isActive()) return;
  chat->timer->start(1000);
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] timer started", vp(chat));
}

} // namespace UI
} // namespace UCC
