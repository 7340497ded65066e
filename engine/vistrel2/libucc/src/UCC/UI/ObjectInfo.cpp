/*
 * Keeps what the network side knows about users and guests and passes changes on to the UI thread.
 * Setters compare each new value with the stored one and clear uiUpdated when something differs.
 * syncUI then sends a copy of the object, but only once it is both resolved and unlocked, and the
 * copy updates the users list or the chat through ui_updateUI. A change therefore stays pending in
 * uiUpdated until a later syncUI call delivers it.
 */
#include "UCC/UI/ObjectInfo.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Resolver.h"

#include <algorithm>

namespace UCC {
namespace UI {

std::atomic<int32_t> AObjectInfo::s_objectsCount{0};
// Numbers start at 1, as the constructor adds one to the old counter value.
std::atomic<uint32_t> AObjectInfo::s_numberCounter{0};

namespace {
const char* yn(bool b) {
  return b ? "YES" : "NO";
}
} // namespace

AObjectInfo::AObjectInfo(Type t) : type(t), number(s_numberCounter.fetch_add(1) + 1) {
  s_objectsCount.fetch_add(1);
}

// A copy keeps the number of its original, so log lines of both can be matched, yet it counts as
// an object of its own.
AObjectInfo::AObjectInfo(const AObjectInfo& o)
    : RefObj(), type(o.type), number(o.number), resolved(o.resolved), unlocked(o.unlocked),
      uiUpdated(o.uiUpdated), haveUI(o.haveUI) {
  s_objectsCount.fetch_add(1);
}

AObjectInfo::~AObjectInfo() {
  s_objectsCount.fetch_sub(1);
}

// Returns true when a change is waiting, which tells the caller that syncUI has something to send.
bool AObjectInfo::doUnlock() {
  unlocked = true;
  return !uiUpdated;
}

// Does nothing while the object is unresolved, locked or already delivered. Without a UI client it
// returns before touching the flags, so the change stays pending.
void AObjectInfo::syncUI(NetClient* nc) {
  if (!resolved || !unlocked || uiUpdated) return;
  AClient* ui = nc ? nc->uiClient : nullptr;
  if (!ui) return;
  // Set before the clone so that the copy carries the same flags, and so that any setter called
  // afterwards marks a new change.
  uiUpdated = true;
  haveUI = true;
  // The UI thread gets its own copy, because the original may go on changing while the call waits
  // in the queue.
  RefObj::Ptr<AObjectInfo> copy(clone4UI(), RefCounting::Adopt);
  RefObj::Ptr<NetClient> ref(nc);
  // The client may close between posting and running, hence the second look at uiClient inside the
  // call.
  ui->postUICall([ref, copy] {
    if (ref->uiClient) copy->ui_updateUI(ref.get());
  });
}

// ---------------------------------------------------------------- users

AUserInfo::AUserInfo(uint64_t& uid, const ContactInfo* contact)
    : AObjectInfo(USER), status(new ContactStatus(), RefCounting::Adopt) {
  info.uid = uid;
  VXLOG(Log::MA1, "UCC::UI::AUserInfo[%p]::AUserInfo(%u, %lu)", static_cast<void*>(this), number,
        static_cast<unsigned long>(uid));
  // With a contact at hand the user is resolved at once; otherwise only the uid is known and
  // syncUI holds back until resolved is set.
  if (contact) {
    info.displayName = contact->displayName;
    info.firstName = contact->firstName;
    info.lastName = contact->lastName;
    info.email = contact->email;
    info.profile = contact->profile;
    resolved = true;
  }
}

// The status object is shared with the original, not duplicated, so a status must be replaced and
// not edited in place.
AUserInfo::AUserInfo(const AUserInfo& o) : AObjectInfo(o), info(o.info), status(o.status) {
  VXLOG(Log::MA1, "UCC::UI::AUserInfo[%p]::AUserInfo(%u, %lu) [cpy]", static_cast<void*>(this),
        number, static_cast<unsigned long>(info.uid));
}

AUserInfo::~AUserInfo() {
  VXLOG(Log::MA1, "UCC::UI::AUserInfo[%p]::~AUserInfo(%u, %lu)", static_cast<void*>(this), number,
        static_cast<unsigned long>(info.uid));
}

// Makes a plain AUserInfo even when called on an ANetUserInfo, so the status manager stays behind
// on the network side.
AObjectInfo* AUserInfo::clone4UI() {
  return new AUserInfo(*this);
}

void AUserInfo::ui_updateUI(NetClient* nc) {
  AClient* ui = nc->uiClient;
  if (ui && ui->usersList) ui->usersList->syncUserInfo(this);
}

bool AUserInfo::sameStatus(const ContactStatus& a, const ContactStatus& b) {
  return a.priority == b.priority && a.code == b.code && a.show == b.show && a.text == b.text &&
         a.confStatus == b.confStatus;
}

// Returns true when the status was replaced. A null on either side skips the comparison and counts
// as a change.
bool AUserInfo::syncStatus(RefObj::ConstPtr<ContactStatus>& s) {
  if (s && status && sameStatus(*s, *status)) return false;
  status = s;
  uiUpdated = false;
  return true;
}

void AUserInfo::dbg_fullInfo(std::string& out) const {
  std::string groups;
  for (uint64_t g : info.groups) {
    if (!groups.empty()) groups += ", ";
    groups += std::to_string(g);
  }
  // Only the short fixed part goes through the buffer; names and profile are appended as strings,
  // so their length does not matter.
  char b[256];
  snprintf(b, sizeof(b), "User %lu resolved: %s, have UI: %s, UI updated: %s, locked: %s\r\n",
           static_cast<unsigned long>(info.uid), yn(resolved), yn(haveUI), yn(uiUpdated),
           yn(!unlocked));
  out += b;
  out += "  Groups: " + groups + "\r\n  Display name: [" + info.displayName +
         "]\r\n  First name, last name: [" + info.firstName + "] [" + info.lastName +
         "]\r\n  Email: [" + info.email + "]\r\n  Phone: [" + info.phone +
         "]\r\n  Profile: " + info.profile + "\r\n";
}

bool ANetUserInfo::addGroup(uint64_t gid) {
  std::vector<uint64_t>& g = info.groups;
  if (std::find(g.begin(), g.end(), gid) != g.end()) return false;
  // Room for two at first, then four, then two more at a time.
  if (g.size() == g.capacity())
    g.reserve(g.capacity() < 2 ? 2 : g.capacity() < 4 ? 4 : g.capacity() + 2);
  g.push_back(gid);
  uiUpdated = false;
  return true;
}

// Fills the gap with the last entry instead of shifting, so order is not kept: removing 5 from 5,
// 7, 9 leaves 9, 7.
bool ANetUserInfo::delGroup(uint64_t gid) {
  std::vector<uint64_t>& g = info.groups;
  auto it = std::find(g.begin(), g.end(), gid);
  if (it == g.end()) return false;
  *it = g.back();
  g.pop_back();
  uiUpdated = false;
  return true;
}

// Only differing fields clear uiUpdated. The result is also true when an earlier change has not
// been delivered yet, even if this contact brought nothing new.
bool ANetUserInfo::syncContact(RefObj::Ptr<ContactInfo>& c) {
  auto take = [this](std::string& field, const std::string& value) {
    if (field != value) {
      field = value;
      uiUpdated = false;
    }
  };
  take(info.displayName, c->displayName);
  take(info.firstName, c->firstName);
  take(info.lastName, c->lastName);
  take(info.email, c->email);
  take(info.profile, c->profile);
  addGroup(c->group);
  resolved = true;
  return !uiUpdated;
}

void ANetUserInfo::updateStatus(uint32_t location, RefObj::Ptr<ContactStatus>& s) {
  statusManager.updateLocation(location, s.get());
  syncActialStatus();
}

// The actual status is worked out again only if the location was really known.
void ANetUserInfo::delStatus(uint32_t location) {
  if (statusManager.removeLocation(location)) syncActialStatus();
}

bool ANetUserInfo::syncActialStatus() {
  RefObj::ConstPtr<ContactStatus> actual(statusManager.calcActualStatus());
  return syncStatus(actual);
}

// Presence and groups are dropped, while names, email and profile stay. uiUpdated is cleared only
// if something was there to drop, so a repeated disconnect causes no needless update.
void ANetUserInfo::onClientDisconnected() {
  statusManager.reset();
  if (status && status->code != CSC_OFFLINE) {
    status = RefObj::ConstPtr<ContactStatus>(new ContactStatus(), RefCounting::Adopt);
    uiUpdated = false;
  }
  if (!info.groups.empty()) {
    info.groups.clear();
    uiUpdated = false;
  }
}

// ---------------------------------------------------------------- guests

AGuestInfo::AGuestInfo(const UCP::ChatID& cid, uint64_t gid)
    : AObjectInfo(GUEST), chatId(cid), guestId(gid) {
  VXLOG(Log::MA1, "UCC::UI::AGuestInfo[%p]::AGuestInfo(%u)", static_cast<void*>(this), number);
}

AGuestInfo::AGuestInfo(const AGuestInfo& o)
    : AObjectInfo(o), chatId(o.chatId), guestId(o.guestId), idText(o.idText), name(o.name) {
  VXLOG(Log::MA1, "UCC::UI::AGuestInfo[%p]::AGuestInfo(%p) [cpy]", static_cast<void*>(this),
        static_cast<const void*>(&o));
}

// An owner, if set, is told here so that it does not keep a pointer to a dead guest.
AGuestInfo::~AGuestInfo() {
  VXLOG(Log::MA1, "UCC::UI::AGuestInfo[%p]::~AGuestInfo()", static_cast<void*>(this));
  if (owner) owner->onPendingGuestRemoved(this);
}

// Sets both flags before copying, so a direct call leaves the same state as one through syncUI.
AObjectInfo* AGuestInfo::clone4UI() {
  uiUpdated = true;
  haveUI = true;
  return new AGuestInfo(*this);
}

// Finds the chat by its id only now, on the UI thread: the type picks the list, the id the chat.
// If either is missing, the update is logged and dropped.
void AGuestInfo::ui_updateUI(NetClient* nc) {
  AClient* ui = nc->uiClient;
  BaseChatsList* list = ui ? ui->listForType(chatId.type()) : nullptr;
  AChat* chat = list ? list->findByChatID(chatId) : nullptr;
  if (chat)
    chat->syncGuestInfo(this);
  else
    VXLOG(Log::PNC, "Chat %s not found", logCid(chatId).c_str());
}

// Marks the guest resolved even when both texts are unchanged. As in syncContact, true means that
// an update is still waiting for the UI.
bool AGuestInfo::syncInfo(const GuestInfo& g) {
  if (idText != g.idText) {
    idText = g.idText;
    uiUpdated = false;
  }
  if (name != g.name) {
    name = g.name;
    uiUpdated = false;
  }
  resolved = true;
  return !uiUpdated;
}

} // namespace UI
} // namespace UCC
