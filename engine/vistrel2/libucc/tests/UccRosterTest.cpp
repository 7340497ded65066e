// Presence values, the actual status over locations, and the roster's
// contacts, ids and event queue.

#include "UccTestSupport.h"

#include "UCC/ContactStatusManager.h"
#include "UCC/Roster.h"

#include <thread>

namespace {

using namespace ucctest;
using UCC::ContactStatus;

ContactStatus::Ptr status(int32_t priority, UCC::ContactStatusCode code = UCC::CSC_AVAILABLE) {
  ContactStatus::Ptr s(new ContactStatus(code, "t"), RefCounting::Adopt);
  s->priority = priority;
  return s;
}

TEST(UccContactStatus, CodesShowTextsAndPriorities) {
  struct Case {
    UCC::ContactStatusCode code;
    const char* show;
    int32_t priority;
  };
  const Case cases[] = {{UCC::CSC_OFFLINE, "", 0},
                        {UCC::CSC_AVAILABLE, "", 50},
                        {UCC::CSC_FREE4CHAT, "chat", 70},
                        {UCC::CSC_AWAY, "away", 30},
                        {UCC::CSC_NOT_AVAILABLE, "xa", 20},
                        {UCC::CSC_BUSY, "dnd", 90},
                        {static_cast<UCC::ContactStatusCode>(7), "S7", 50}};
  for (const Case& c : cases) {
    ContactStatus s(c.code, "text");
    EXPECT_EQ(c.show, s.show) << c.code;
    EXPECT_EQ(c.priority, s.priority) << c.code;
    EXPECT_EQ("text", s.text);
  }
  ContactStatus s(UCC::CSC_AWAY, "");
  s.setStatusCode(7);
  EXPECT_EQ("S7", s.show);
  EXPECT_EQ(50, s.priority);
  s.priority = 33;
  s.setStatusCode(5);
  EXPECT_EQ("dnd", s.show);
  EXPECT_EQ(33, s.priority); // codes 1 to 5 keep the priority
  s.setStatusByName("busy");
  EXPECT_EQ("busy", s.show);
  EXPECT_EQ(100u, s.code);
  EXPECT_EQ(33, s.priority);
  s.setStatusByName("dnd");
  EXPECT_EQ(5u, s.code);
  s.fixPriority();
  EXPECT_EQ(90, s.priority);
  s.code = UCC::CSC_AVAILABLE;
  s.fixPriority();
  EXPECT_EQ(50, s.priority);
}

TEST(UccContactStatus, ActualStatusPrefersPriorityThenLowestLocation) {
  UCC::ContactStatusManager m;
  EXPECT_EQ(UCC::ContactStatusManager::s_offlineStatus.get(), m.calcActualStatus());
  ContactStatus::Ptr at7 = status(50), at3 = status(50), at9 = status(90);
  m.updateLocation(7, at7.get());
  m.updateLocation(3, at3.get());
  EXPECT_EQ(at3.get(), m.calcActualStatus());
  m.updateLocation(9, at9.get());
  EXPECT_EQ(at9.get(), m.calcActualStatus());
  EXPECT_TRUE(m.removeLocation(9));
  EXPECT_EQ(at3.get(), m.calcActualStatus());
  EXPECT_FALSE(m.removeLocation(9));
  EXPECT_TRUE(m.removeLocation(3));
  EXPECT_TRUE(m.removeLocation(7));
  const ContactStatus* off = m.calcActualStatus();
  EXPECT_EQ(0u, off->code);
  EXPECT_EQ(0, off->priority);
}

class UccRoster : public ::testing::Test {
protected:
  void SetUp() override {
    events = std::make_shared<Events>();
    core = UCC::ClientImpl::Ptr(new UCC::ClientImpl(io, new RecordingListener(events), true),
                                RefCounting::Adopt);
    roster = core->roster;
  }
  UCC::ContactInfo::Ptr contact(uint64_t uid, uint32_t aid, const char* name) {
    UCC::ContactInfo::Ptr c(new UCC::ContactInfo, RefCounting::Adopt);
    c->uid = uid;
    c->aid = aid;
    c->displayName = name;
    return c;
  }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    UCC::RosterEvent e;
    while (roster->any_popEvent(e))
      out.push_back(std::string(UCC::RosterEventTypeName(e.type)) + " " + std::to_string(e.id) +
                    " " + std::to_string(e.uid));
    return out;
  }

  boost::asio::io_context io;
  std::shared_ptr<Events> events;
  UCC::ClientImpl::Ptr core;
  UCC::RosterImpl* roster = nullptr;
};

TEST_F(UccRoster, ContactsIdsAndEvents) {
  roster->updateContact(contact(5, 50, "Five").get());
  roster->updateContact(contact(6, 60, "Six").get());
  roster->updateContact(contact(5, 51, "Five again").get());
  roster->removeContact(contact(6, 0, "").get());
  roster->removeContact(contact(77, 0, "").get()); // unknown: nothing queued
  // Not drained in between: each contact's changes wait as one event, in
  // the place of its first one (an addition changed stays an addition, a
  // removal replaces what was queued).
  EXPECT_EQ((std::vector<std::string>{"AddContact 1 5", "RemoveContact 2 6"}), drain());
  // Profile events never call the listener by themselves.
  EXPECT_EQ(0u, events->count("roster-changed"));
  uint32_t aid = 0;
  EXPECT_TRUE(roster->any_aid4uid(5, aid));
  EXPECT_EQ(51u, aid);
  EXPECT_FALSE(roster->any_aid4uid(6, aid));
  EXPECT_EQ(0xFFFFFFFFu, aid);
  EXPECT_EQ("Five again", roster->any_contactById(1)->getInfo()->displayName);
  EXPECT_FALSE(roster->any_contactById(2));
  EXPECT_EQ(UCC::RosterEventTypeName(9), std::string("UNKNOWN"));
  // Ids go on after a reset; the same user comes back as a new contact.
  roster->reset();
  EXPECT_FALSE(roster->any_contactByUID(5));
  roster->updateContact(contact(5, 52, "Five").get());
  EXPECT_EQ((std::vector<std::string>{"AddContact 3 5"}), drain());
}

TEST_F(UccRoster, PresenceNotifiesOnceUntilTheQueueIsDrained) {
  roster->updateContact(contact(5, 50, "Five").get());
  drain();
  roster->updateContactLocation(5, 1, status(50).get());
  roster->updateContactLocation(5, 2, status(90, UCC::CSC_BUSY).get());
  roster->updateContactLocation(99, 2, status(90).get()); // unknown user
  EXPECT_EQ(1u, events->count("roster-changed"));
  EXPECT_EQ(UCC::CSC_BUSY, roster->any_contactByUID(5)->getActualStatus()->code);
  // Both presence changes of the contact wait as one event.
  EXPECT_EQ((std::vector<std::string>{"ModifyContact 1 5"}), drain());
  roster->removeContactLocation(5, 7); // no such location: no event
  EXPECT_FALSE(roster->any_isHaveEvents());
  roster->removeContactLocation(5, 2);
  EXPECT_EQ(2u, events->count("roster-changed"));
  EXPECT_EQ(UCC::CSC_AVAILABLE, roster->any_contactByUID(5)->getActualStatus()->code);
  std::list<uint64_t> uids;
  roster->any_getAllUIDs(uids);
  EXPECT_EQ((std::list<uint64_t>{5}), uids);
}

// The queue grows by 64 past its first 128 events and keeps their order,
// also when it has wrapped.
TEST_F(UccRoster, EventQueueGrowsInOrder) {
  for (uint64_t uid = 1; uid <= 100; ++uid)
    roster->updateContact(contact(uid, 1, "x").get());
  for (int i = 0; i < 90; ++i) {
    UCC::RosterEvent e;
    ASSERT_TRUE(roster->any_popEvent(e));
  }
  for (uint64_t uid = 101; uid <= 250; ++uid)
    roster->updateContact(contact(uid, 1, "x").get());
  std::vector<std::string> left = drain();
  ASSERT_EQ(160u, left.size());
  EXPECT_EQ("AddContact 91 91", left.front());
  EXPECT_EQ("AddContact 250 250", left.back());
}

// Changes of one contact that the owner has not drained yet wait as one
// event, so the queue is bounded by the number of contacts, not by the
// number of changes.
class RosterMerge : public UccRoster {
protected:
  // One step of a case: p = profile (add or modify), r = remove profile,
  // s = presence at a location, g = presence gone, d = the owner drains.
  void apply(char op, uint64_t uid, std::vector<std::string>& drained) {
    switch (op) {
    case 'p':
      roster->updateContact(contact(uid, 1, "x").get());
      break;
    case 'r':
      roster->removeContact(contact(uid, 0, "").get());
      break;
    case 's':
      roster->updateContactLocation(uid, 1, status(50).get());
      break;
    case 'g':
      roster->removeContactLocation(uid, 1);
      break;
    case 'd': {
      std::vector<std::string> got = drain();
      drained.insert(drained.end(), got.begin(), got.end());
      break;
    }
    }
  }
};

TEST_F(RosterMerge, ManyChangesOfOneContactWaitAsOneEvent) {
  roster->updateContact(contact(5, 50, "Five").get());
  for (int i = 0; i < 80000; ++i)
    roster->updateContactLocation(5, 1 + i % 3, status(10 + i % 50).get());
  // Added and changed before the owner looked: still an addition.
  EXPECT_EQ((std::vector<std::string>{"AddContact 1 5"}), drain());
  EXPECT_EQ(0u, events->count("roster-changed"));

  for (int i = 0; i < 80000; ++i)
    roster->updateContactLocation(5, 1 + i % 3, status(10 + i % 50).get());
  EXPECT_EQ((std::vector<std::string>{"ModifyContact 1 5"}), drain());
  // Told once, when the first change reached the empty queue.
  EXPECT_EQ(1u, events->count("roster-changed"));
  EXPECT_FALSE(roster->any_isHaveEvents());
}

TEST_F(RosterMerge, MergeRulesAndOrder) {
  struct Step {
    char op;
    uint64_t uid;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> drained;
  };
  const Case cases[] = {
      {"added then changed", {{'p', 5}, {'s', 5}, {'p', 5}, {'g', 5}}, {"AddContact 1 5"}},
      {"changed twice",
       {{'p', 5}, {'d', 0}, {'p', 5}, {'s', 5}},
       {"AddContact 1 5", "ModifyContact 1 5"}},
      {"added then removed", {{'p', 5}, {'s', 5}, {'r', 5}}, {"RemoveContact 1 5"}},
      {"changed then removed",
       {{'p', 5}, {'d', 0}, {'s', 5}, {'r', 5}},
       {"AddContact 1 5", "RemoveContact 1 5"}},
      {"a contact keeps the place of its first change",
       {{'p', 5}, {'p', 6}, {'p', 7}, {'d', 0}, {'s', 6}, {'s', 5}, {'s', 6}, {'p', 7}, {'s', 5}},
       {"AddContact 1 5", "AddContact 2 6", "AddContact 3 7", "ModifyContact 2 6",
        "ModifyContact 1 5", "ModifyContact 3 7"}},
      {"removed and back: a new contact with its own event",
       {{'p', 5}, {'r', 5}, {'p', 5}, {'s', 5}},
       {"RemoveContact 1 5", "AddContact 2 5"}},
      {"a drained contact queues again",
       {{'p', 5}, {'d', 0}, {'s', 5}, {'d', 0}, {'g', 5}},
       {"AddContact 1 5", "ModifyContact 1 5", "ModifyContact 1 5"}},
      {"no change, no event", {{'p', 5}, {'d', 0}, {'g', 5}, {'s', 9}}, {"AddContact 1 5"}},
  };
  for (const Case& c : cases) {
    // A fresh roster per case, so that ids start at 1.
    SetUp();
    std::vector<std::string> drained;
    for (const Step& s : c.steps)
      apply(s.op, s.uid, drained);
    apply('d', 0, drained);
    EXPECT_EQ(c.drained, drained) << c.name;
  }
}

// The queue keeps merging in place when it has wrapped and grown: a merge
// finds the contact's event wherever the ring put it.
TEST_F(RosterMerge, MergesFindTheirEventAcrossWrapAndGrowth) {
  for (uint64_t uid = 1; uid <= 100; ++uid)
    roster->updateContact(contact(uid, 1, "x").get());
  for (int i = 0; i < 90; ++i) {
    UCC::RosterEvent e;
    ASSERT_TRUE(roster->any_popEvent(e));
  }
  for (uint64_t uid = 101; uid <= 300; ++uid)
    roster->updateContact(contact(uid, 1, "x").get());
  for (int round = 0; round < 3; ++round)
    for (uint64_t uid = 1; uid <= 300; ++uid)
      roster->updateContactLocation(uid, 1, status(round).get());
  std::vector<std::string> left = drain();
  // Contacts 91 to 300 were still to be announced; 1 to 90 changed since.
  ASSERT_EQ(300u, left.size());
  EXPECT_EQ("AddContact 91 91", left.front());
  EXPECT_EQ("AddContact 300 300", left[209]);
  EXPECT_EQ("ModifyContact 1 1", left[210]);
  EXPECT_EQ("ModifyContact 90 90", left.back());
}

// The network side changes contacts while the owner drains on another
// thread, then goes on while the owner does not drain: the queue then holds
// at most one event per contact, and the contacts read after it show the
// last presence given.
TEST_F(RosterMerge, ConcurrentChangesAndDrain) {
  constexpr uint64_t Contacts = 40;
  constexpr int Rounds = 300;
  for (uint64_t uid = 1; uid <= Contacts; ++uid)
    roster->updateContact(contact(uid, 1, "x").get());
  std::atomic<bool> producing{true};
  std::atomic<size_t> popped{0};
  std::thread owner([&] {
    UCC::RosterEvent e;
    while (producing.load())
      if (roster->any_popEvent(e)) popped.fetch_add(1);
  });
  auto changeAll = [&](int round) {
    for (uint64_t uid = 1; uid <= Contacts; ++uid)
      roster->updateContactLocation(uid, 1, status(round).get());
  };
  for (int round = 0; round < Rounds; ++round)
    changeAll(round);
  producing.store(false);
  owner.join();
  for (int round = Rounds; round < 2 * Rounds; ++round)
    changeAll(round);

  std::vector<std::string> left = drain();
  EXPECT_LE(left.size(), Contacts);
  std::vector<std::string> sorted = left;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
  EXPECT_LE(popped.load() + left.size(), Contacts + 2 * Rounds * Contacts);
  for (uint64_t uid = 1; uid <= Contacts; ++uid)
    EXPECT_EQ(2 * Rounds - 1, roster->any_contactByUID(uid)->getActualStatus()->priority) << uid;
}

} // namespace
