#pragma once

// The user's phone-contact book and blocked-contact list, each loaded whole
// from the web API with the subscription id and access token and read on
// the UI thread: answers of the web service cross to it through the book's
// dispatcher. Look-ups by id, by number (with a suffix match for numbers
// written otherwise) and by name or number text. The books and their maps
// are used on the UI thread only; the listeners are told under the
// observable's lock.

#include "PhoneContacts/PhoneContact.h"
#include "Utils/Observable.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

class IThreadDispatcher;

namespace tvrq {
namespace web {
class ServicesAPI;
class string_entity;
} // namespace web
} // namespace tvrq

namespace phone_contacts {

// Every operation does nothing unless overridden.
class PhoneContactsListener {
public:
  virtual ~PhoneContactsListener() = default;
  virtual void onPhoneContactsLoaded(PhoneContacts*) {}
  virtual void onPhoneContactsLoadFailed(PhoneContacts*) {}
  virtual void onPhoneContactBlocked(PhoneContacts*, uint64_t /*id*/, bool /*blocked*/) {}
  virtual void onBlockContactFailed(uint64_t /*id*/, bool /*blocked*/) {}
  virtual void onPhoneContactsPrimaryNumber(PhoneContact*) {}
};

class PhoneContacts : public kvx::Observable<PhoneContactsListener> {
public:
  typedef std::shared_ptr<PhoneContact> Contact;

  PhoneContacts();
  virtual ~PhoneContacts();
  PhoneContacts(const PhoneContacts&) = delete;
  PhoneContacts& operator=(const PhoneContacts&) = delete;

  // Borrowed: its owner detaches it before deleting it.
  void setDispatcher(IThreadDispatcher* dispatcher) { m_dispatcher.store(dispatcher); }
  // Stores the credentials, then sync().
  bool load(const std::string& subscriptionId, const std::string& accessToken);
  // Empties the book and asks for it again; false without credentials (the
  // book is kept) or when the request could not be issued. Until the answer
  // the book is empty.
  bool sync();
  // Reads a list answer object into the book.
  void fromJSON(const rapidjson::Value& answer);
  Contact addContactFromJSON(const rapidjson::Value& value);

  Contact findById(uint64_t id) const;
  // By the number's digits: directly, else by a suffix of at least 6 digits
  // (remembered under those digits).
  Contact findByNumber(const std::string& number);
  Contact matchNumber(const std::string& digits, uint32_t minimum) const;
  // Appends the matching contacts in id order, each once.
  void findContacts(const std::string& text, std::list<Contact>& result, bool byName, bool byNumber,
                    bool caseSensitive) const;
  bool setPrimaryNumber(uint64_t contactId, const std::string& number);
  void removeContact(uint64_t id);

  // The web service's answer to a load, on the service's thread.
  void onLoadResponse(boost::shared_ptr<tvrq::web::string_entity> answer);
  void onPhoneContactsLoaded();
  void onPhoneContactsLoadFailed();
  void onPhoneContactsPrimaryNumber(PhoneContact* contact);
  // Tells the service a number's primary flag (its answer is not read).
  bool sendPrimaryNumber(uint64_t contactId, int32_t numberId, bool primary);

  // Where the requests go: the SDK facade's web services.
  virtual boost::shared_ptr<tvrq::web::ServicesAPI> services() const;

  bool isBlockedList() const { return m_blockedList; }
  const std::string& subscriptionId() const { return m_subscriptionId; }
  const std::string& versionHash() const { return m_versionHash; }
  uint32_t versionTimestamp() const { return m_versionTimestamp; }
  const std::map<uint64_t, Contact>& contacts() const { return m_byId; }
  const std::map<std::string, Contact>& contactsByNumber() const { return m_byNumber; }

protected:
  explicit PhoneContacts(bool blockedList);
  IThreadDispatcher* dispatcher() const { return m_dispatcher.load(); }

  std::string m_subscriptionId;
  std::string m_accessToken;

private:
  void readLoadAnswer(const boost::shared_ptr<tvrq::web::string_entity>& answer,
                      uint64_t generation);

  std::string m_versionHash;
  uint32_t m_versionTimestamp = 0;
  std::map<uint64_t, Contact> m_byId;
  std::map<std::string, Contact> m_byNumber;
  const bool m_blockedList;
  std::atomic<IThreadDispatcher*> m_dispatcher{nullptr};
  // Each sync starts a generation: a late answer of an earlier one is not
  // read into the book the later one emptied.
  uint64_t m_generation = 0;
};

class BlockedContacts : public PhoneContacts {
public:
  // A contact id of the requests for a bare number.
  static const uint64_t NumberId = ~uint64_t(0);

  BlockedContacts();
  // Blocks (true) or unblocks (false) a contact.
  bool blockContact(uint64_t id, bool block);
  bool blockNumber(const std::string& number);
  void onBlockContactResponse(boost::shared_ptr<tvrq::web::string_entity> answer, uint64_t id,
                              bool block);
  void notifyContactBlocked(uint64_t id, bool blocked);
  void notifyContactBlockFailed(uint64_t id, bool blocked);

private:
  void readBlockAnswer(const boost::shared_ptr<tvrq::web::string_entity>& answer, uint64_t id,
                       bool block);
};

// The process's books, made on the first call and never destroyed.
class PhoneContactsSingleton {
public:
  static PhoneContacts* instance();
};
class BlockedContactsSingleton {
public:
  static BlockedContacts* instance();
};

} // namespace phone_contacts
