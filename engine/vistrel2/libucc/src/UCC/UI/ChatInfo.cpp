/*
 * Keeps the record of one chat in step with the protocol chat and passes changes on to the UI
 * chat. Changes come as single events or as a full comparison in syncWithUCCChat, which also marks
 * the record loaded and resolved. Title and member events are refused until the record is
 * resolved. Title, member, flag and favourite changes clear uiUpdated, while read marks and
 * activity travel to the UI thread as posted calls. The guest map owns one counted reference per
 * entry, so code that takes an entry out must release it or hand it on.
 */
#include "UCC/UI/ChatInfo.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "UCC/ChatImpl.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Resolver.h"

#include <list>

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

// Posts fn(list, chat) to the UI thread for the UI chat of this id, found
// again there; the call holds the net client only.
template <class Fn> void postToUIChat(NetClient* nc, const UCP::ChatID& id, Fn fn) {
  // Without a UI client nothing is posted and the update is dropped, so callers must already have
  // stored the new value in the record.
  AClient* ui = nc ? nc->uiClient : nullptr;
  if (!ui) return;
  RefObj::Ptr<NetClient> ref(nc);
  ui->postUICall([ref, id, fn] {
    // The UI client may have gone between posting and running, so it is read again. The list and
    // chat are also looked up only now, by id, which means fn never gets a pointer that was taken
    // on another thread.
    AClient* c = ref->uiClient;
    if (!c) return;
    BaseChatsList* list = c->listForType(id.type());
    AChat* chat = list ? list->findByChatID(id) : nullptr;
    if (!chat) {
      VXLOG(Log::PNC, "UCC::UI chat %s not found", logCid(id).c_str());
      return;
    }
    fn(list, chat);
  });
}

} // namespace

// ---------------------------------------------------------------- Info

AChatInfo::Info::Info(const Info& o, bool cloneGuests)
    : id(o.id), version(o.version), type(o.type), roomParam(o.roomParam), flags(o.flags),
      favorite(o.favorite), uuid(o.uuid), title(o.title), members(o.members), myMrs(o.myMrs) {
  // With cloneGuests each guest is copied and the map keeps the reference that comes with the new
  // object. Without it both maps share the same guest, so the extra addRef is needed to balance
  // the release each Info does in its destructor.
  for (const auto& g : o.guests) {
    AGuestInfo* copy = cloneGuests ? static_cast<AGuestInfo*>(g.second->clone4UI()) : g.second;
    if (!cloneGuests) copy->addRef();
    guests.emplace(g.first, copy);
  }
}

AChatInfo::Info::~Info() {
  releaseGuests();
}

// The map is emptied by the swap before the first release, so code that runs from a guest's
// destructor can't find a half-released entry here. Calling it again on an empty map does nothing.
void AChatInfo::Info::releaseGuests() {
  std::map<uint64_t, AGuestInfo*> g;
  g.swap(guests);
  for (auto& e : g)
    e.second->release();
}

// The map takes its own reference only when the insert succeeds. On a duplicate id the guest
// already held stays, and the caller's reference is untouched in both cases.
bool AChatInfo::Info::addGuest(AGuestInfo* guest) {
  if (!guests.emplace(guest->guestId, guest).second) {
    VXLOG(Log::PNC, "UCC::UI guest %lu already present", ul(guest->guestId));
    return false;
  }
  guest->addRef();
  return true;
}

bool AChatInfo::Info::delGuest(uint64_t guestId) {
  auto it = guests.find(guestId);
  if (it == guests.end()) return false;
  AGuestInfo* g = it->second;
  // Erased before the release, because the guest may be destroyed by it and the map must not keep
  // a dangling pointer.
  guests.erase(it);
  g->release();
  return true;
}

// Strings, members and guests are swapped rather than copied, so o ends up with the old ones and
// releases the old guests when it is destroyed. No reference count changes here. The type,
// roomParam and favorite fields keep their present values.
void AChatInfo::Info::move(Info& o) {
  id = o.id;
  version = o.version;
  flags = o.flags;
  myMrs = o.myMrs;
  uuid.swap(o.uuid);
  title.swap(o.title);
  members.swap(o.members);
  guests.swap(o.guests);
}

// Clears the identity, version, title, members and guests only; type, flags, favourite mark, uuid
// and my read mark survive.
void AChatInfo::Info::reset() {
  id = UCP::ChatID();
  version = 0;
  title.clear();
  members.clear();
  releaseGuests();
}

// ---------------------------------------------------------------- chat info

AChatInfo::AChatInfo(const UCP::ChatID& id, uint32_t chatType) : AObjectInfo(CHAT) {
  info.id = id;
  info.type = chatType;
  VXLOG(Log::MA1, "UCC::UI::AChatInfo[%p]::AChatInfo(%u, %s)", static_cast<void*>(this), number,
        logCid(id).c_str());
  // When the top four bits of the first half are zero, the two halves are the user ids of the
  // members, so the member list is known without the server. A zero half is skipped, and two equal
  // halves give a single member because the map is keyed by uid.
  if (!id.isZero() && (id.first >> 60) == 0) {
    if (id.first) info.members[id.first] = MRSInfo();
    if (id.second) info.members[id.second] = MRSInfo();
  }
}

AChatInfo::AChatInfo(const AChatInfo& o, bool cloneGuests)
    : AObjectInfo(o), info(o.info, cloneGuests), lastActivity(o.lastActivity), loaded(o.loaded),
      removed(o.removed) {
  VXLOG(Log::MA1, "UCC::UI::AChatInfo[%p]::AChatInfo(%u, %s) [cpy]", static_cast<void*>(this),
        number, logCid(info.id).c_str());
}

AChatInfo::~AChatInfo() {
  VXLOG(Log::MA1, "UCC::UI::AChatInfo[%p]::~AChatInfo(%u, %s)", static_cast<void*>(this), number,
        logCid(info.id).c_str());
}

// Guests are cloned too, so the UI copy shares no guest object with the network side.
AObjectInfo* AChatInfo::clone4UI() {
  return new AChatInfo(*this, true);
}

void AChatInfo::ui_updateUI(NetClient* nc) {
  AClient* ui = nc->uiClient;
  BaseChatsList* list = ui ? ui->listForType(info.type) : nullptr;
  if (list) list->syncChatInfo(this);
}

// Users are checked first, and guests only once all users are resolved. An object that isn't
// loaded yet stays unresolved, however complete its members look.
void AChatInfo::verifyObject(Resolver* r) {
  if (!resolved && loaded) resolved = checkUsers(r) && checkGuests();
}

bool AChatInfo::checkUsers(Resolver* r) {
  NetClient* nc = r->netClient();
  // With bit 0 of clientFlags clear, members are not looked up at all and the check passes at
  // once.
  if (!nc || !(nc->clientFlags & 1)) return true;
  bool all = true;
  for (const auto& m : info.members) {
    if (m.first == nc->myUID) continue;
    ANetUserInfo* u = r->requestUser(m.first);
    if (!u || !u->resolved) {
      VXLOG(Log::DBG, "UCC::UI::Resolver user %lu not resolved for chat %s", ul(m.first),
            logCid(info.id).c_str());
      // The loop goes on after a miss, so one pass requests every missing user instead of finding
      // them one per call.
      all = false;
    }
  }
  return all;
}

bool AChatInfo::checkGuests() const {
  for (const auto& g : info.guests)
    if (!g.second->resolved) return false;
  return true;
}

void AChatInfo::requestAllMembers(Resolver* r) {
  NetClient* nc = r->netClient();
  if (!nc || !(nc->clientFlags & 1)) return;
  for (const auto& m : info.members)
    if (m.first != nc->myUID) r->requestUser(m.first);
}

// Version 0 lets the next full sync through whatever version the room reports. Until then
// setTitle, addMember and delMember refuse their events, since resolved is off. Returns false when
// there was nothing to invalidate.
bool AChatInfo::invalidate() {
  if (!resolved) return false;
  loaded = resolved = false;
  info.version = 0;
  return true;
}

bool AChatInfo::setTitle(const std::string& title, uint64_t version) {
  if (!resolved) {
    VXLOG(Log::DBG, "UCC::UI::AChatInfo::setTitle() ignored for unresolved object");
    return false;
  }
  // An equal version is refused as well: with version 7 held, an event of version 7 is ignored and
  // one of version 8 is taken.
  if (version <= info.version) {
    VXLOG(Log::DBG, "UCC::UI::AChatInfo::setTitle() ignored by versions %lu >= %lu",
          ul(info.version), ul(version));
    return false;
  }
  VXLOG(Log::DBG, "AChatInfo[%p] title changed to [%s]", static_cast<void*>(this), title.c_str());
  info.title = title;
  info.version = version;
  uiUpdated = false;
  return true;
}

// The force flag lets a member in at a version that isn't newer. It serves a replacement, where
// removing the old member has already moved the version: held 10, event 12, delMember sets 12, and
// an unforced add at 12 would then fail the test 12 > 12.
bool AChatInfo::addMember(uint64_t uid, uint64_t version, bool force) {
  if (!resolved) {
    VXLOG(Log::DBG, "UCC::UI::AChatInfo::addMember(%lu) ignored for unresolved object", ul(uid));
    return false;
  }
  if (version > info.version || force) {
    if (info.members.count(uid)) {
      VXLOG(Log::PNC, "UCC::UI::AChatInfo::addMember(%lu) user already found", ul(uid));
      return false;
    }
    info.members[uid] = MRSInfo();
    info.version = version;
    uiUpdated = false;
    return true;
  }
  VXLOG(Log::DBG, "UCC::UI::AChatInfo::addMember(%lu) ignored by versions %lu >= %lu", ul(uid),
        ul(info.version), ul(version));
  return false;
}

bool AChatInfo::delMember(uint64_t uid, uint64_t version) {
  if (!resolved) {
    VXLOG(Log::DBG, "UCC::UI::AChatInfo::delMember(%lu) ignored for unresolved object", ul(uid));
    return false;
  }
  if (version > info.version) {
    // The version moves only when a member was really removed, so after a miss another event with
    // this same version can still be applied.
    if (!info.members.erase(uid)) {
      VXLOG(Log::PNC, "UCC::UI::AChatInfo::delMember(%lu) user not found", ul(uid));
      return false;
    }
    info.version = version;
    uiUpdated = false;
    return true;
  }
  VXLOG(Log::DBG, "UCC::UI::AChatInfo::delMember(%lu) ignored by versions %lu >= %lu", ul(uid),
        ul(info.version), ul(version));
  return false;
}

void AChatInfo::updateFlags(uint32_t flags, Resolver* r) {
  if (flags == info.flags) return;
  info.flags = flags;
  uiUpdated = false;
  // Without a resolver or client the flags are stored and uiUpdated is cleared, but nothing is
  // sent to the UI from here.
  if (r && r->netClient()) syncUI(r->netClient());
}

void AChatInfo::syncFavorite(bool favorite, NetClient* nc) {
  if (favorite == info.favorite) return;
  VXLOG(Log::EVT, "UCC::UI set chat %s favorite: %s", logCid(info.id).c_str(),
        favorite ? "YES" : "NO");
  info.favorite = favorite;
  uiUpdated = false;
  syncUI(nc);
}

void AChatInfo::getMembersUIDs(std::set<uint64_t>& out) const {
  for (const auto& m : info.members)
    out.insert(m.first);
}

AGuestInfo* AChatInfo::findGuest(uint64_t guestId) const {
  auto it = info.guests.find(guestId);
  return it == info.guests.end() ? nullptr : it->second;
}

// Same ownership rule as in Info: the reference is added only when the guest was inserted.
void AChatInfo::addGuest(AGuestInfo* guest) {
  if (!info.guests.emplace(guest->guestId, guest).second) {
    VXLOG(Log::PNC, "UCC::AChatInfo[%p] guest %lu already present", static_cast<void*>(this),
          ul(guest->guestId));
    return;
  }
  guest->addRef();
}

// No release here: the map's reference passes to the caller, which must adopt or release it.
AGuestInfo* AChatInfo::takeGuest(uint64_t guestId, Resolver*) {
  auto it = info.guests.find(guestId);
  if (it == info.guests.end()) return nullptr;
  AGuestInfo* g = it->second;
  info.guests.erase(it);
  uiUpdated = false;
  return g;
}

// Activity only moves forward; an equal or older time returns false and changes nothing. The UI
// list is told only when the caller asks for it and the record is resolved, and then with a copy
// of the time.
bool AChatInfo::touch(uint64_t la, bool notify, NetClient* nc) {
  if (la <= lastActivity) {
    VXLOG(Log::DBG, "UCC::UI ignore LA to %lu for chat %s, have %lu", ul(la),
          logCid(info.id).c_str(), ul(lastActivity));
    return false;
  }
  VXLOG(Log::DBG, "UCC::UI update LA to %lu for chat %s", ul(la), logCid(info.id).c_str());
  lastActivity = la;
  if (notify && resolved) {
    if (nc)
      postToUIChat(nc, info.id,
                   [la](BaseChatsList* list, AChat* chat) { list->touchChat(chat, la); });
    else
      VXLOG(Log::PNC, "AChatInfo::touch - already resolved and need syncUI, but NC is NULL");
  }
  // Newer activity brings a chat marked as removed back. A removal confirmed after that finds the
  // flag off and leaves the UI chat in place.
  if (removed) {
    VXLOG(Log::INF, "UCC::UI cancel removed flag for chat %s by touch", logCid(info.id).c_str());
    removed = false;
  }
  return true;
}

void AChatInfo::updateMRS(const MRSNotification& n, Resolver* r) {
  NetClient* nc = r ? r->netClient() : nullptr;
  const uint64_t me = nc ? nc->myUID : 0;
  // Taken unless the held mark is ahead, or equal with a stamp not older.
  auto older = [](const MRSInfo& held, const MRSInfo& got) {
    // The higher mark wins; on equal marks the smaller stamp is kept. With mark 5 at stamp 100
    // held, mark 5 at 120 is ignored, mark 5 at 90 is taken, and mark 6 is taken at any stamp.
    return held.val > got.val || (held.val == got.val && held.ts <= got.ts);
  };
  auto it = info.members.find(n.uid);
  if (it != info.members.end()) {
    if (older(it->second, n.mrs)) {
      VXLOG(Log::DBG, "UCC::UI ignore MRS for user %lu in chat %s, have %u.%u got %u.%u", ul(n.uid),
            logCid(info.id).c_str(), hi(it->second.val), lo(it->second.val), hi(n.mrs.val),
            lo(n.mrs.val));
      return;
    }
    it->second = n.mrs;
    // My mark is kept twice, in the member entry and in myMrs. The branch below uses myMrs alone,
    // for a chat whose member list doesn't contain me; its test for a non-zero me stops uid 0 from
    // matching when there is no client.
    if (n.uid == me) info.myMrs = n.mrs;
  } else if (n.uid == me && me) {
    if (older(info.myMrs, n.mrs)) {
      VXLOG(Log::DBG, "UCC::UI ignore self MRS in chat %s, have %u.%u got %u.%u",
            logCid(info.id).c_str(), hi(info.myMrs.val), lo(info.myMrs.val), hi(n.mrs.val),
            lo(n.mrs.val));
      return;
    }
    info.myMrs = n.mrs;
  } else {
    VXLOG(Log::PNC, "UCC::UI member %lu not found in chat %s for MRS notification", ul(n.uid),
          logCid(info.id).c_str());
    return;
  }
  if (haveUI && nc) {
    const uint64_t uid = n.uid;
    const MRSInfo mrs = n.mrs;
    postToUIChat(nc, info.id,
                 [uid, mrs](BaseChatsList*, AChat* chat) { chat->updateMRS(uid, mrs); });
  }
}

// Compares held guests with the protocol chat's. With 1 and 2 held and 2 and 3 reported, guest 2
// is refreshed, 1 is removed and 3 is requested. Returns true if anything changed.
bool AChatInfo::syncGuests(BaseChatImpl* chat, Resolver* r) {
  std::set<uint64_t> ids;
  chat->getGuests(ids);
  if (ids.empty() && info.guests.empty()) return false;
  bool changed = false;
  std::list<uint64_t> gone;
  for (auto& g : info.guests) {
    if (ids.count(g.first)) {
      if (g.second->syncInfo(chat->getGuest(g.first))) {
        VXLOG(Log::DBG, "UCP::UI guest %lu updated (sync)", ul(g.first));
        changed = true;
      }
    } else {
      VXLOG(Log::DBG, "UCP::UI guest %lu leave room (sync)", ul(g.first));
      // Only noted here, since erasing the entry now would invalidate the iterator of the running
      // loop.
      gone.push_back(g.first);
    }
  }
  for (uint64_t id : gone) {
    info.delGuest(id);
    changed = true;
  }
  for (uint64_t id : ids) {
    if (info.guests.count(id)) continue;
    VXLOG(Log::DBG, "UCP::UI guest %lu join room (sync)", ul(id));
    if (AGuestInfo* g = r->requestGuest(info.id, id)) g->syncInfo(chat->getGuest(id));
    changed = true;
  }
  if (changed) uiUpdated = false;
  return changed;
}

bool AChatInfo::syncWithUCCChat(BaseChatImpl* chat, Resolver* r) {
  uint64_t la;
  std::map<uint64_t, MRSInfo> members;
  {
    // Activity and members are copied together under the chat's lock; the comparison and the UI
    // calls below work on the copies with the lock released.
    Utils::LockGuard<Utils::Mutex> g(chat->lock);
    la = chat->lastActivity;
    members = chat->members;
  }
  touch(la, true, r->netClient());
  syncGuests(chat, r);
  if ((chat->chatId.first >> 60) != 0 && chat->isGroup()) {
    GroupChatImpl* room = static_cast<GroupChatImpl*>(chat);
    const uint64_t v = room->getVersion();
    // Unlike a single event, an equal version passes, so a repeated sync can still correct the
    // uuid, title or members. An older room state stops here, after activity and guests were
    // already synced.
    if (info.version > v) {
      VXLOG(Log::WRN,
            "UCC::UI::AChatInfo::syncWithUCCChat ignored by versions %lu >= %lu, sync guests only",
            ul(info.version), ul(v));
      return false;
    }
    info.version = v;
    std::string uuid, subject;
    {
      Utils::LockGuard<Utils::Mutex> g(room->lock);
      uuid = room->uuid;
    }
    subject = room->getSubject();
    if (info.uuid != uuid) {
      info.uuid = uuid;
      uiUpdated = false;
    }
    if (info.title != subject) {
      info.title = subject;
      uiUpdated = false;
    }
  }
  bool same = members.size() == info.members.size();
  if (same) {
    auto a = members.begin();
    // Both maps are ordered by uid and have equal sizes here, so walking them side by side
    // compares matching entries.
    for (auto b = info.members.begin(); b != info.members.end(); ++a, ++b)
      if (a->first != b->first || a->second.val != b->second.val || a->second.ts != b->second.ts) {
        same = false;
        break;
      }
  }
  bool result;
  if (same) {
    // With equal members the result is still true when the title, uuid or guests changed above, or
    // when an earlier change hasn't reached the UI yet.
    result = !uiUpdated;
  } else {
    info.members = members;
    uiUpdated = false;
    result = true;
  }
  loaded = true;
  resolved = true;
  return result;
}

void AChatInfo::onRemoveConfiremed(NetClient* nc) {
  if (!removed) {
    VXLOG(Log::INF, "UCC::UI chat %s remove confirmed, but chat remove flag is not set",
          logCid(info.id).c_str());
    return;
  }
  // Cleared before the drop is posted, so updateMRS no longer posts read marks to the chat that is
  // about to go.
  haveUI = false;
  uiUpdated = false;
  onRemoveConfirmed4ZeroChat(nc, info.id);
}

void AChatInfo::onRemoveConfirmed4ZeroChat(NetClient* nc, const UCP::ChatID& id) {
  postToUIChat(nc, id, [](BaseChatsList* list, AChat* chat) {
    // Keeps the chat alive until dropChat has returned, even if the list gives up its own
    // reference inside the call.
    RefObj::Ptr<AChat> hold(chat);
    list->dropChat(chat);
  });
}

} // namespace UI
} // namespace UCC
