/*
 * Keeps the users of the chat model filed in two maps, regular and temporary, and moves a user
 * between them when a new copy of its information arrives. syncUserInfo is the entry for such
 * copies: it hands the copy to the user, which rereads its profile and fills in a missing display
 * name, and then files the user by its groups. Objects are counted by hand: a user's place in a
 * map stands for one reference, and me holds one more.
 */
#include "UCC/UI/Users.h"

#include "Log/Log.h"
#include "UCC/ContactStatusManager.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/PersonalInvite.h"
#include "Utils/EString.h"
#include "JSON/Entry.h"

namespace UCC {
namespace UI {

namespace {
unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
} // namespace

// ---------------------------------------------------------------- AUser

std::atomic<int32_t> AUser::s_objectsCount{0};

AUser::AUser(AUserInfo* i, NetClient* nc) : netClient(nc), info(i) {
  netClient->addRef();
  info->addRef();
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::AUser[%p]::AUser(%lu)", static_cast<void*>(this), ul(uid()));
  parseProfile();
  fixUserInfo();
}

AUser::~AUser() {
  VXLOG(Log::MA1, "UCC::UI::AUser[%p]::~AUser(%lu)", static_cast<void*>(this), ul(uid()));
  info->release();
  netClient->release();
  s_objectsCount.fetch_sub(1);
}

uint64_t AUser::uid() const {
  return info->info.uid;
}

bool AUser::isSelf() const {
  return uid() == netClient->myUID;
}

// The new copy is referenced before the old one is released, because both may be the same object
// and the release could otherwise free it.
void AUser::syncInfo(AUserInfo* i) {
  i->addRef();
  info->release();
  info = i;
  parseProfile();
  fixUserInfo();
}

bool AUser::syncStatus(RefObj::ConstPtr<ContactStatus>& status) {
  return info->syncStatus(status);
}

void AUser::setDisplayName(const std::string& name) {
  info->info.displayName = name;
}

void AUser::parseProfile() {
  // Cleared first, so an empty or unreadable profile leaves no text from the previous copy.
  wall.clear();
  const std::string& profile = info->info.profile;
  if (profile.empty()) return;
  try {
    JSON::Object o;
    o.parse(Utils::EString(profile));
    wall = o.string("wall");
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Fail parse contact profile [%s]: %s", profile.c_str(), e.what());
    wall.clear();
  }
}

void AUser::fixUserInfo() {
  AUserInfo::Info& i = info->info;
  const bool pstn = isPstnUID(i.uid);
  if (pstn && i.phone.empty()) pstnUID2PhoneNumber(i.uid, i.phone);
  // A name that is already set is kept, so the fallbacks below run only for a nameless user.
  if (!i.displayName.empty()) return;
  std::string name;
  // A PSTN user is named by its phone number even when the copy has a first or last name.
  if (pstn)
    name = i.phone;
  else if (!i.firstName.empty())
    name = i.lastName.empty() ? i.firstName : i.firstName + " " + i.lastName;
  else if (!i.lastName.empty())
    name = i.lastName;
  else if (!i.phone.empty())
    name = i.phone;
  else if (!i.email.empty()) {
    // The part before the @ becomes the name: ann@host gives ann. With no @, or with one at
    // position 0, the whole text is used.
    const size_t at = i.email.find('@');
    name = (at != std::string::npos && at != 0) ? i.email.substr(0, at) : i.email;
  } else if (!isSelf()) {
    // The number has at most 20 digits, so with the # and the closing zero it fits into 32 bytes.
    // My own user gets no such number and may stay nameless.
    char b[32];
    snprintf(b, sizeof(b), "#%lu", ul(i.uid));
    name = b;
  }
  i.displayName = name;
}

void AUser::setFavorites(bool fav, bool notify) {
  if (favorite == fav) return;
  AClient* ui = netClient->uiClient;
  AChatsList* list = ui ? dynamic_cast<AChatsList*>(ui->chatsList) : nullptr;
  // The chat first: a chat made now mirrors its own flag onto this user,
  // which must not have changed yet (it would be flipped back and forth,
  // and announced three times).
  AChat* chat = list ? list->startPrivateChat(uid()) : nullptr;
  // Checked again because making the chat may have set this flag already; there is then nothing
  // left to pass on or announce.
  if (favorite == fav) return;
  // Set before the chat is told, so a call back into this method with the same value returns at
  // once.
  favorite = fav;
  if (chat) chat->setFavorites(fav, true);
  if (notify) onFavoritesChanged();
}

APersonalInvite* AUser::sendInvite(const std::string& text, uint32_t value) {
  AClient* ui = netClient->uiClient;
  if (!ui) return nullptr;
  PersonalInviteInfo pi;
  pi.peerUID = uid();
  pi.senderUID = netClient->myUID;
  netClient->ui_getUUID(pi.uuid);
  pi.data = text;
  pi.lifetime = value;
  pi.status = 1;
  APersonalInvite* invite = ui->createPersonalInvite(pi, true);
  ui->addPersonalInvite(invite);
  // Gives up the creation reference, so the caller gets a borrowed pointer and must take a
  // reference of its own to keep the invite.
  invite->release();
  if (netClient->uccClient) netClient->uccClient->sendPersonalInvite(pi);
  return invite;
}

// ---------------------------------------------------------------- AMember

std::atomic<int32_t> AMember::s_objectsCount{0};

AMember::AMember(AUser* u) : user(u) {
  user->addRef();
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::AMember[%p]::AMember()", static_cast<void*>(this));
}

AMember::~AMember() {
  VXLOG(Log::MA1, "UCC::UI::AMember[%p]::~AMember()", static_cast<void*>(this));
  user->release();
  s_objectsCount.fetch_sub(1);
}

bool AMember::setTypingTimeout(uint32_t deadline) {
  const bool wasIdle = typingTimeout == 0;
  typingTimeout = deadline;
  return wasIdle;
}

// With a deadline of 500 the call returns false at 499, and at 500 it clears the deadline and
// returns true. An idle member, whose deadline is 0, returns true as well.
bool AMember::fixTypingTimout(uint32_t now) {
  if (typingTimeout > now) return false;
  typingTimeout = 0;
  return true;
}

// ---------------------------------------------------------------- AGuest

std::atomic<int32_t> AGuest::s_objectsCount{0};

AGuest::AGuest(AGuestInfo* i) : info(i) {
  info->addRef();
  guestNumber = Utils::EString(info->idText).toUnsigned();
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::AGuest[%p]::AGuest(%p)", static_cast<void*>(this),
        static_cast<void*>(i));
}

AGuest::~AGuest() {
  VXLOG(Log::MA1, "UCC::UI::AGuest[%p]::~AGuest()", static_cast<void*>(this));
  info->release();
  s_objectsCount.fetch_sub(1);
}

uint64_t AGuest::guestId() const {
  return info->guestId;
}

void AGuest::syncInfo(AGuestInfo* i) {
  i->addRef();
  info->release();
  info = i;
}

// ---------------------------------------------------------------- AUsersList

AUsersList::AUsersList(NetClient* nc) : netClient(nc) {
  netClient->addRef();
  ContactStatus* s = new ContactStatus();
  s->code = CSC_AVAILABLE;
  s->priority = 0;
  // Adopt takes over the creation reference, so the status is not counted twice.
  myStatus = RefObj::ConstPtr<ContactStatus>(s, RefCounting::Adopt);
}

AUsersList::~AUsersList() {
  if (me) me->release();
  for (auto& u : regularUsers)
    u.second->release();
  for (auto& u : tmpUsers)
    u.second->release();
  netClient->release();
}

AUser* AUsersList::createUser(AUserInfo* info, NetClient* nc) {
  return new AUser(info, nc);
}

AUser* AUsersList::findByUID(uint64_t uid, TmpUserMode mode) {
  // Me is found in RegularOnly mode too, even while still filed as temporary.
  if (me && uid == netClient->myUID) return me;
  auto r = regularUsers.find(uid);
  if (r != regularUsers.end()) return r->second;
  if (mode == RegularOnly) return nullptr;
  auto t = tmpUsers.find(uid);
  if (t != tmpUsers.end()) return t->second;
  if (mode != CreateTmp) return nullptr;
  uint64_t id = uid;
  AUserInfo* info = new AUserInfo(id, nullptr);
  AUser* user = createUser(info, netClient);
  // The user took its own reference to the information; the creation reference of the user passes
  // to the map.
  info->release();
  tmpUsers[uid] = user;
  return user;
}

bool AUsersList::isRosterContact(AUser* user) const {
  return !user->info->info.groups.empty() || user->isSelf();
}

// Takes over the caller's reference without counting, and appends at the tail to keep the order of
// addition.
void AUsersList::addRegular(AUser* user) {
  regularUsers[user->uid()] = user;
  user->prev = tail;
  user->next = nullptr;
  (tail ? tail->next : head) = user;
  tail = user;
  onUserAdded(user);
}

// Releases nothing: the reference that the map held passes to the caller, which must file the user
// again.
void AUsersList::unlinkRegular(AUser* user) {
  regularUsers.erase(user->uid());
  (user->prev ? user->prev->next : head) = user->next;
  (user->next ? user->next->prev : tail) = user->prev;
  user->prev = user->next = nullptr;
}

void AUsersList::syncUserInfo(AUserInfo* info) {
  const uint64_t uid = info->info.uid;
  if (uid == netClient->myUID) {
    // My own copy gets the status chosen here before it is filed, so the status it arrived with
    // does not replace mine.
    RefObj::ConstPtr<ContactStatus> s =
        connected ? myStatus
                  : RefObj::ConstPtr<ContactStatus>(ContactStatusManager::s_offlineStatus);
    info->syncStatus(s);
  }
  auto r = regularUsers.find(uid);
  if (r != regularUsers.end()) {
    AUser* user = r->second;
    user->syncInfo(info);
    if (!isRosterContact(user)) {
      VXLOG(Log::EVT, "UCC::UI:: User[%p] %lu become a TMP", static_cast<void*>(user), ul(uid));
      unlinkRegular(user);
      tmpUsers[uid] = user;
    }
    onUserChanged(user);
    return;
  }
  auto t = tmpUsers.find(uid);
  if (t != tmpUsers.end()) {
    AUser* user = t->second;
    user->syncInfo(info);
    if (isRosterContact(user)) {
      VXLOG(Log::EVT, "UCC::UI move user %lu from TMP to regular", ul(uid));
      // The map entry goes without a release, as its reference moves on to the regular map.
      tmpUsers.erase(t);
      addRegular(user);
    } else {
      onTmpUserChanged(user);
    }
    return;
  }
  AUser* user = createUser(info, netClient);
  if (isRosterContact(user))
    addRegular(user);
  else
    tmpUsers[uid] = user;
}

void AUsersList::onClientConnected() {
  if (!me) {
    VXLOG(Log::DBG, "UCC::UI create 'me' for %lu", ul(netClient->myUID));
    // Finds my user if its information came before the connection; otherwise a temporary one is
    // made, which the next syncUserInfo moves to the regular users.
    me = findByUID(netClient->myUID, CreateTmp);
    me->addRef();
  }
  connected = true;
  if (me->syncStatus(myStatus)) onUserChanged(me);
}

void AUsersList::onClientDisconnected() {
  connected = false;
  // myStatus is left alone, so the next connection brings back the status chosen before.
  RefObj::ConstPtr<ContactStatus> off(ContactStatusManager::s_offlineStatus);
  if (me && me->syncStatus(off)) onUserChanged(me);
}

void AUsersList::setMyStatus(RefObj::ConstPtr<ContactStatus>& status) {
  myStatus = status;
  // While disconnected the status is only remembered, and onClientConnected applies it.
  if (me && connected && me->syncStatus(myStatus)) onUserChanged(me);
}

} // namespace UI
} // namespace UCC
