#pragma once

// The optional roster: contacts with their profiles and per-location
// presence, and a first-in first-out queue of change events that the owner
// drains. RosterImpl's network side runs on the chat io_context; its any_
// operations and the Roster facade run on any thread under the roster lock.
// Lock order: the roster lock, then a contact's lock.

#include "UCC/Client.h"
#include "UCC/ContactStatusManager.h"
#include "Utils/RRArray.h"
#include "Utils/ThreadAnnotations.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace UCC {

class RosterItem : public RefObj {
public:
  enum Type : uint32_t { RIT_CONTACT = 1 };
  RosterItem(Type t, uint32_t id_) : type(t), id(id_) {}
  const Type type;
  const uint32_t id;
  mutable Utils::Mutex lock;
};

class Contact : public RosterItem {
public:
  typedef RefObj::Ptr<Contact> Ptr;
  Contact(uint32_t id, ContactInfo* info);
  ~Contact() override;

  bool updateLocation(uint32_t location, ContactStatus* status);
  bool delLocation(uint32_t location);
  // Copies under the contact's lock.
  ContactInfo::Ptr getInfo() const;
  ContactStatus::Ptr getActualStatus() const;
  void setInfo(ContactInfo* info);

  ContactInfo::Ptr info;
  ContactStatus::Ptr actualStatus;
  ContactStatusManager locations;
};

enum RosterEventType : uint32_t {
  RET_ADD_CONTACT = 1,
  RET_MODIFY_CONTACT = 2,
  RET_REMOVE_CONTACT = 3,
};
const char* RosterEventTypeName(uint32_t type);

struct RosterEvent {
  uint32_t type;
  uint32_t id;
  uint64_t uid;
};

class RosterImpl {
public:
  explicit RosterImpl(ClientImpl* client);
  virtual ~RosterImpl();

  // Network side.
  void updateContact(ContactInfo* info);
  void removeContact(ContactInfo* info);
  void updateContactLocation(uint64_t uid, uint32_t location, ContactStatus* status);
  void removeContactLocation(uint64_t uid, uint32_t location);
  void net_onClientDisconnected() { reset(); }
  void reset();

  // Any thread.
  bool any_popEvent(RosterEvent& out);
  bool any_isHaveEvents() const;
  Contact::Ptr any_contactById(uint32_t id) const;
  Contact::Ptr any_contactByUID(uint64_t uid) const;
  bool any_aid4uid(uint64_t uid, uint32_t& aid) const;
  void any_getAllUIDs(std::list<uint64_t>& out) const;
  void any_getAllContacts(std::list<Contact::Ptr>& out) const;
  void any_getAllContacts(std::vector<Contact::Ptr>& out) const;

private:
  // Applies change to the contact of uid and queues its ModifyContact event
  // when it changed something.
  bool changeLocation(uint64_t uid, const char* notFound,
                      const std::function<bool(Contact&)>& change);
  // Queues an event, or merges it into the contact's event that is still
  // queued, so that a contact has at most one pending event however often it
  // changes while the owner does not drain; true when the queue was empty
  // before.
  bool lock_pushEvent(uint32_t type, uint32_t id, uint64_t uid) VX_REQUIRES(m_lock);

  ClientImpl* m_client;
  uint32_t m_lastId VX_GUARDED_BY(m_lock);
  std::map<uint64_t, Contact::Ptr> m_contactsByUID VX_GUARDED_BY(m_lock);
  std::map<uint32_t, RosterItem*> m_itemsById VX_GUARDED_BY(m_lock);
  Utils::RRArray<RosterEvent> m_events VX_GUARDED_BY(m_lock);
  // Events ever queued and ever popped: the queued event of sequence number
  // n is m_events.at(n - m_popped).
  uint64_t m_pushed VX_GUARDED_BY(m_lock) = 0;
  uint64_t m_popped VX_GUARDED_BY(m_lock) = 0;
  // Roster id -> sequence number of the contact's queued event.
  std::map<uint32_t, uint64_t> m_pendingById VX_GUARDED_BY(m_lock);
  mutable Utils::Mutex m_lock;
};

class Roster : public RefObj {
public:
  explicit Roster(ClientImpl* client);
  ~Roster() override;

  bool popEvent(RosterEvent& out) { return impl->any_popEvent(out); }
  bool isHaveEvents() const { return impl->any_isHaveEvents(); }
  Contact::Ptr contactById(uint32_t id) const { return impl->any_contactById(id); }
  Contact::Ptr contactByUID(uint64_t uid) const { return impl->any_contactByUID(uid); }
  void getAllUIDs(std::list<uint64_t>& out) const { impl->any_getAllUIDs(out); }
  void getAllContacts(std::list<Contact::Ptr>& out) const { impl->any_getAllContacts(out); }
  void getAllContacts(std::vector<Contact::Ptr>& out) const { impl->any_getAllContacts(out); }

  RosterImpl* impl;

private:
  RefObj::Ptr<ClientImpl> m_client;
};

} // namespace UCC
