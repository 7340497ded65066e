#pragma once

// What the contact suites share: books whose requests go to the scripted web
// API (tests/peers/http, contact lists in rest.js) through a facade on the
// suite's loop, a dispatcher onto the GLib loop of the test's thread (the GTK
// main thread of the application), and a listener that records every
// notification as a line.

#include "PhoneContacts/PhoneContacts.h"

#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "Mootline/Posting.h"
#include "RestSupport.h"
#include "ThreadDispatcher.h"
#include "WebServiceProxy.h"

#include <glib.h>

#include <chrono>
#include <string>
#include <vector>

namespace contactstest {

using namespace phone_contacts;

class MainLoopDispatcher : public IThreadDispatcher {
public:
  void dispatchCall(const boost::function<void()>& call) override { os::post_to_main_thread(call); }
};

template <class Book> class TestBook : public Book {
public:
  boost::shared_ptr<tvrq::web::ServicesAPI> facade;
  boost::shared_ptr<tvrq::web::ServicesAPI> services() const override { return facade; }
};

// Lines: "loaded <blocked|book> <count>", "failed <blocked|book>",
// "blocked <id> <0|1>", "block-failed <id> <0|1>", "primary <id> <number id|none>".
class ContactsRecorder : public PhoneContactsListener {
public:
  void onPhoneContactsLoaded(PhoneContacts* b) override {
    lines.push_back(std::string("loaded ") + kind(b) + " " + std::to_string(b->contacts().size()));
  }
  void onPhoneContactsLoadFailed(PhoneContacts* b) override {
    lines.push_back(std::string("failed ") + kind(b));
  }
  void onPhoneContactBlocked(PhoneContacts*, uint64_t id, bool blocked) override {
    lines.push_back("blocked " + std::to_string(id) + " " + (blocked ? "1" : "0"));
  }
  void onBlockContactFailed(uint64_t id, bool blocked) override {
    lines.push_back("block-failed " + std::to_string(id) + " " + (blocked ? "1" : "0"));
  }
  void onPhoneContactsPrimaryNumber(PhoneContact* c) override {
    lines.push_back("primary " + std::to_string(c->id) + " " +
                    (c->primaryNumber ? std::to_string(c->primaryNumber->id) : "none"));
  }
  static const char* kind(PhoneContacts* b) { return b->isBlockedList() ? "blocked" : "book"; }
  std::vector<std::string> lines;
};

inline int pumpMainLoop() {
  int turns = 0;
  while (g_main_context_iteration(nullptr, FALSE))
    ++turns;
  return turns;
}

// The contact lists of the scripted web API for any suite, whatever its
// fixture: the books' access token and the two lists the service answers
// with ("contacts" and "blocked", JSON arrays of contact objects).
class ContactsPeer {
public:
  explicit ContactsPeer(RestTest::RestPeer& peer = RestTest::RestPeer::shared()) : peer(peer) {}
  // The token the books' requests must carry.
  bool accept(const std::string& accessToken) { return peer.token(accessToken, "rt-contacts"); }
  bool setLists(const std::string& contacts, const std::string& blockedList = "[]",
                const std::string& extra = "") {
    return peer.command(R"({"cmd":"contacts","contacts":)" + contacts + R"(,"blocked":)" +
                        blockedList + extra + "}");
  }
  RestTest::RestPeer& peer;
};

class ContactsOnServer : public RestTest::RestTestBase {
protected:
  void SetUp() override {
    RestTest::RestTestBase::SetUp();
    postCallbackProcessor.clear();
    pumpMainLoop();
    facade.reset(new tvrq::web::ServicesProxy(io()));
    ASSERT_TRUE(facade->init(configuration(1)));
    ASSERT_TRUE(lists.accept("at-contacts"));
    for (PhoneContacts* b :
         {static_cast<PhoneContacts*>(&book), static_cast<PhoneContacts*>(&blocked)}) {
      b->setDispatcher(&dispatcher);
      b->add(&recorder);
    }
    book.facade = facade;
    blocked.facade = facade;
  }
  void TearDown() override {
    book.facade.reset();
    blocked.facade.reset();
    facade.reset();
    RestTest::RestTestBase::TearDown(); // no answer comes after the loop stops
    postCallbackProcessor.clear();
    pumpMainLoop();
  }
  // Runs the main loop until the recorder has n lines (each comes in a
  // function the dispatcher posted, which wakes the loop).
  bool waitLines(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return testsupport::runMainLoopUntil([&] { return recorder.lines.size() >= n; }, limit);
  }
  bool setLists(const std::string& contacts, const std::string& blockedList = "[]",
                const std::string& extra = "") {
    return lists.setLists(contacts, blockedList, extra);
  }
  bool loadBoth() {
    const size_t n = recorder.lines.size();
    return book.load("1001", "at-contacts") && blocked.load("1001", "at-contacts") &&
           waitLines(n + 2);
  }

  ContactsPeer lists{peer};
  boost::shared_ptr<tvrq::web::ServicesProxy> facade;
  MainLoopDispatcher dispatcher;
  ContactsRecorder recorder;
  TestBook<PhoneContacts> book;
  TestBook<BlockedContacts> blocked;
};

} // namespace contactstest
