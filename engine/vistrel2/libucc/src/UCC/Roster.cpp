/*
 * Keeps the contacts by user id, with a second index by roster id, and records changes as events
 * for an owner to collect. Profile and location updates find the contact, change it under its own
 * lock and queue an event through lock_pushEvent, which merges it with one still waiting. The
 * owner pops an event and then looks the contact up by id to read its present state. The maps, the
 * queue and its counters change together under the roster lock.
 */
#include "UCC/Roster.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "UCC/ClientImpl.h"

namespace UCC {

// A contact starts offline until a location reports a status. info must not be null, as its uid is
// read for the log.
Contact::Contact(uint32_t id_, ContactInfo* info_)
    : RosterItem(RIT_CONTACT, id_), info(info_),
      actualStatus(ContactStatusManager::s_offlineStatus) {
  VXLOG(Log::MA2, "UCC:: Roster::Contact[%p]::Contact(%u, %lu)", static_cast<void*>(this), id,
        static_cast<unsigned long>(info->uid));
}

Contact::~Contact() {
  VXLOG(Log::MA2, "UCC:: Roster::Contact[%p]::~Contact(%u, %lu)", static_cast<void*>(this), id,
        static_cast<unsigned long>(info->uid));
}

// Reports a change even when the status is the same as before, so each update of a known contact
// queues or merges an event.
bool Contact::updateLocation(uint32_t location, ContactStatus* status) {
  Utils::LockGuard<Utils::Mutex> g(lock);
  locations.updateLocation(location, status);
  actualStatus = locations.calcActualStatus();
  return true;
}

// False when the location was not there; the actual status is then left alone and no event is
// queued.
bool Contact::delLocation(uint32_t location) {
  Utils::LockGuard<Utils::Mutex> g(lock);
  if (!locations.removeLocation(location)) return false;
  actualStatus = locations.calcActualStatus();
  return true;
}

// Returns a counted pointer, so the caller's profile stays valid when setInfo replaces it.
ContactInfo::Ptr Contact::getInfo() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return info;
}

ContactStatus::Ptr Contact::getActualStatus() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return actualStatus;
}

void Contact::setInfo(ContactInfo* i) {
  Utils::LockGuard<Utils::Mutex> g(lock);
  info = i;
}

const char* RosterEventTypeName(uint32_t type) {
  switch (type) {
  case RET_ADD_CONTACT:
    return "AddContact";
  case RET_MODIFY_CONTACT:
    return "ModifyContact";
  case RET_REMOVE_CONTACT:
    return "RemoveContact";
  default:
    return "UNKNOWN";
  }
}

RosterImpl::RosterImpl(ClientImpl* client) : m_client(client), m_lastId(0), m_events(128, 64) {
  VXLOG(Log::MA1, "UCC:: RosterImpl::RosterImpl(%p)", static_cast<void*>(this));
}

RosterImpl::~RosterImpl() {
  VXLOG(Log::MA1, "UCC:: RosterImpl::~RosterImpl(%p)", static_cast<void*>(this));
  reset();
}

// Returns true only for the event that makes an empty queue non-empty; a merge returns false
// because something was already waiting.
bool RosterImpl::lock_pushEvent(uint32_t type, uint32_t id, uint64_t uid) {
  auto pending = m_pendingById.find(id);
  if (pending != m_pendingById.end()) {
    // The owner reads the contact's state when it takes the event, so one
    // event per contact says all: an addition stays an addition through later
    // changes, a removal replaces whatever was queued. The event keeps the
    // place of the contact's first change.
    RosterEvent& queued = m_events.at(static_cast<unsigned>(pending->second - m_popped));
    // A waiting addition followed by a modification stays an addition, but followed by a removal
    // becomes a removal.
    if (type == RET_REMOVE_CONTACT || queued.type != RET_ADD_CONTACT) queued.type = type;
    queued.uid = uid;
    return false;
  }
  const bool wasEmpty = m_events.empty();
  m_events.push(RosterEvent{type, id, uid});
  // Stores the number of this event and then advances the counter; it must go up exactly once per
  // push, or the positions above would be off.
  m_pendingById.emplace(id, m_pushed++);
  return wasEmpty;
}

void RosterImpl::updateContact(ContactInfo* info) {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  VXLOG(Log::DBG, "UCC:: Receive contact info %lu:%u [%s] [%s] [%s]",
        static_cast<unsigned long>(info->uid), info->aid, info->displayName.c_str(),
        info->firstName.c_str(), info->lastName.c_str());
  auto it = m_contactsByUID.find(info->uid);
  if (it == m_contactsByUID.end()) {
    // Ids start at 1 and are not taken back on removal, so a user who is removed and added again
    // gets a new id and a separate event.
    const uint32_t id = ++m_lastId;
    Contact::Ptr c(new Contact(id, info), RefCounting::Adopt);
    // This index holds plain pointers; the counted one in m_contactsByUID owns the contact, so
    // both entries have to go together.
    m_itemsById[id] = c.get();
    m_contactsByUID.emplace(info->uid, c);
    lock_pushEvent(RET_ADD_CONTACT, id, info->uid);
    return;
  }
  it->second->setInfo(info);
  VXLOG(Log::DBG, "UCC:: Contact %u name changed", it->second->id);
  lock_pushEvent(RET_MODIFY_CONTACT, it->second->id, info->uid);
}

void RosterImpl::removeContact(ContactInfo* info) {
  // Declared before the guard and so destroyed after it: if this is the last reference, the
  // contact is deleted once the roster lock is free. reset() does the same with its map.
  Contact::Ptr dropped;
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  auto it = m_contactsByUID.find(info->uid);
  if (it == m_contactsByUID.end()) {
    VXLOG(Log::PNC, "UCC:: Can't remove not found contact %lu",
          static_cast<unsigned long>(info->uid));
    return;
  }
  lock_pushEvent(RET_REMOVE_CONTACT, it->second->id, info->uid);
  m_itemsById.erase(it->second->id);
  dropped = it->second;
  m_contactsByUID.erase(it);
}

bool RosterImpl::changeLocation(uint64_t uid, const char* notFound,
                                const std::function<bool(Contact&)>& change) {
  bool notify;
  {
    Utils::LockGuard<Utils::Mutex> g(m_lock);
    auto it = m_contactsByUID.find(uid);
    if (it == m_contactsByUID.end()) {
      VXLOG(Log::PNC, "%s %lu", notFound, static_cast<unsigned long>(uid));
      return false;
    }
    // Runs under the roster lock and takes the contact's lock inside, in the documented order.
    // False means nothing changed, so no event is queued.
    if (!change(*it->second)) return false;
    notify = lock_pushEvent(RET_MODIFY_CONTACT, it->second->id, uid);
  }
  // Told without the roster lock, once per non-empty queue.
  if (notify) m_client->onRosterChanged();
  return true;
}

void RosterImpl::updateContactLocation(uint64_t uid, uint32_t location, ContactStatus* status) {
  VXLOG(Log::DBG, "UCC:: Update location %u for cotact %lu", location,
        static_cast<unsigned long>(uid));
  changeLocation(uid, "UCC:: Can't update location for not found contact",
                 [&](Contact& c) { return c.updateLocation(location, status); });
}

void RosterImpl::removeContactLocation(uint64_t uid, uint32_t location) {
  VXLOG(Log::DBG, "UCC:: Remove location %u for cotact %lu", location,
        static_cast<unsigned long>(uid));
  changeLocation(uid, "UCC:: Can't remove location for not found contact",
                 [&](Contact& c) { return c.delLocation(location); });
}

// Events already queued stay, so the owner may pop one whose contact is no longer found. Ids keep
// counting on and do not clash with the old ones.
void RosterImpl::reset() {
  std::map<uint64_t, Contact::Ptr> dropped;
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  m_itemsById.clear();
  dropped.swap(m_contactsByUID);
}

bool RosterImpl::any_popEvent(RosterEvent& out) {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  if (m_events.empty()) return false;
  out = m_events.front();
  m_events.pop();
  ++m_popped;
  // From here on the next change of this contact queues a new event instead of merging. Leaving
  // the entry would point at an event that is gone.
  m_pendingById.erase(out.id);
  return true;
}

bool RosterImpl::any_isHaveEvents() const {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  return !m_events.empty();
}

Contact::Ptr RosterImpl::any_contactById(uint32_t id) const {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  auto it = m_itemsById.find(id);
  // The type is checked before the cast, since the index holds the base class.
  if (it == m_itemsById.end() || it->second->type != RosterItem::RIT_CONTACT) return nullptr;
  return Contact::Ptr(static_cast<Contact*>(it->second));
}

Contact::Ptr RosterImpl::any_contactByUID(uint64_t uid) const {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  auto it = m_contactsByUID.find(uid);
  return it == m_contactsByUID.end() ? nullptr : it->second;
}

bool RosterImpl::any_aid4uid(uint64_t uid, uint32_t& aid) const {
  // The roster lock is already released when getInfo takes the contact's lock; the counted pointer
  // keeps the contact alive in between.
  Contact::Ptr c = any_contactByUID(uid);
  if (!c) {
    aid = 0xFFFFFFFFu;
    return false;
  }
  aid = c->getInfo()->aid;
  return true;
}

// Appends in ascending order of user id and does not clear out first, as do both
// any_getAllContacts.
void RosterImpl::any_getAllUIDs(std::list<uint64_t>& out) const {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  for (const auto& c : m_contactsByUID)
    out.push_back(c.first);
}

void RosterImpl::any_getAllContacts(std::list<Contact::Ptr>& out) const {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  for (const auto& c : m_contactsByUID)
    out.push_back(c.second);
}

void RosterImpl::any_getAllContacts(std::vector<Contact::Ptr>& out) const {
  Utils::LockGuard<Utils::Mutex> g(m_lock);
  out.reserve(out.size() + m_contactsByUID.size());
  for (const auto& c : m_contactsByUID)
    out.push_back(c.second);
}

// client->roster must be set, because the facade calls straight through impl. m_client holds the
// client for as long as the facade exists.
Roster::Roster(ClientImpl* client) : impl(client->roster), m_client(client) {
  VXLOG(Log::MA1, "UCC:: Rosterl::Roster(%p)", static_cast<void*>(this));
}

Roster::~Roster() {
  VXLOG(Log::MA1, "UCC:: Rosterl::~Roster(%p)", static_cast<void*>(this));
}

} // namespace UCC
