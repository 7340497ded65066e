#pragma once

// The work of the contact-answer fuzz target, shared with the test that
// replays its seed corpus: one web answer read as a contact list, as the
// answer of a block (of a contact and of a bare number) and of an unblock,
// then every look-up over what was read. contactAnswerFuzzOne() returns
// false when an invariant broke: a look-up that finds a contact the book
// does not hold, a primary number that is not one of the contact's, a
// notification count other than one per answer, a removed contact still
// found.

#include "PhoneContacts/PhoneContacts.h"
#include "SPC/Misc.h"
#include "ThreadDispatcher.h"
#include "WebEntities.h"

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace vxfuzz {

namespace contactanswer {

using namespace phone_contacts;

// Runs the answer's reading at once, on the caller's thread.
class InlineDispatcher : public IThreadDispatcher {
public:
  void dispatchCall(const boost::function<void()>& call) override { call(); }
};

// Sends nothing: requests made by the look-ups find no web services.
template <class Book> class OfflineBook : public Book {
public:
  boost::shared_ptr<tvrq::web::ServicesAPI> services() const override {
    return boost::shared_ptr<tvrq::web::ServicesAPI>();
  }
};

class Counter : public PhoneContactsListener {
public:
  void onPhoneContactsLoaded(PhoneContacts*) override { ++told; }
  void onPhoneContactsLoadFailed(PhoneContacts*) override { ++told; }
  void onPhoneContactBlocked(PhoneContacts*, uint64_t, bool) override { ++told; }
  void onBlockContactFailed(uint64_t, bool) override { ++told; }
  unsigned told = 0;
};

inline bool consistent(const PhoneContacts& book) {
  for (const auto& n : book.contactsByNumber()) {
    const auto it = book.contacts().find(n.second->id);
    if (it == book.contacts().end() || it->second != n.second) return false;
  }
  for (const auto& c : book.contacts()) {
    if (c.first != c.second->id || c.second->owner != &book) return false;
    const auto& primary = c.second->primaryNumber;
    if (primary && c.second->numberByID(primary->id) != primary) return false;
  }
  return true;
}

inline bool heldBy(const PhoneContacts& book, const PhoneContacts::Contact& c) {
  if (!c) return true;
  const auto it = book.contacts().find(c->id);
  return it != book.contacts().end() && it->second == c;
}

inline bool lookUps(PhoneContacts& book, const std::string& text) {
  std::vector<PhoneContacts::Contact> all;
  for (const auto& c : book.contacts())
    all.push_back(c.second);
  for (const auto& c : all) {
    for (const auto& n : c->numbers) {
      for (const std::string* t :
           {&n.second->phoneNumber, &n.second->e164, &n.second->international})
        if (!heldBy(book, book.findByNumber(*t))) return false;
      const std::string digits = SPC::normalizePhoneNumber(n.second->phoneNumber);
      const uint32_t own = n.second->matchNumber(digits, 0);
      if (!digits.empty() && own != PhoneNumber::ExactMatch) return false;
      if (!heldBy(book, book.matchNumber(digits, 6))) return false;
      if (!n.second->e164.empty() && !c->setPrimaryNumber(n.second->e164)) return false;
    }
    c->setPrimaryNumber(std::string());
    if (c->primaryNumber) return false;
  }
  for (bool name : {false, true})
    for (bool number : {false, true})
      for (bool cs : {false, true}) {
        std::list<PhoneContacts::Contact> found;
        book.findContacts(text.substr(0, 8), found, name, number, cs);
        if (found.size() > book.contacts().size()) return false;
        for (const auto& c : found)
          if (!heldBy(book, c)) return false;
      }
  if (!consistent(book)) return false;
  for (const auto& c : all) {
    book.removeContact(c->id);
    if (book.findById(c->id)) return false;
    for (const auto& n : book.contactsByNumber())
      if (n.second == c) return false;
  }
  return book.contacts().empty();
}

} // namespace contactanswer

inline bool contactAnswerFuzzOne(const uint8_t* data, size_t size) {
  using namespace contactanswer;
  if (size > 65536) return true;
  auto answer = boost::make_shared<tvrq::web::string_entity>();
  answer->body.assign(reinterpret_cast<const char*>(data), size);
  InlineDispatcher inlineCalls;
  Counter counter;
  OfflineBook<PhoneContacts> book;
  OfflineBook<BlockedContacts> blocked;
  book.setDispatcher(&inlineCalls);
  blocked.setDispatcher(&inlineCalls);
  book.add(&counter);
  blocked.add(&counter);

  book.onLoadResponse(answer);
  if (counter.told != 1 || !consistent(book)) return false;
  blocked.onBlockContactResponse(answer, 5, true);
  blocked.onBlockContactResponse(answer, BlockedContacts::NumberId, true);
  blocked.onBlockContactResponse(answer, 5, false);
  if (counter.told != 4 || !consistent(blocked)) return false;
  const bool ok = lookUps(book, answer->body) && lookUps(blocked, answer->body);
  book.remove(&counter);
  blocked.remove(&counter);
  return ok;
}

} // namespace vxfuzz
