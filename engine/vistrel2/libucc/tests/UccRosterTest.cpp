// Presence values, the actual status over locations, and the roster's
// contacts, ids and event queue.

#include "UccTestSupport.h"

#include "UCC/ContactStatusManager.h"
#include "UCC/Roster.h"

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
  EXPECT_EQ((std::vector<std::string>{"AddContact 1 5", "AddContact 2 6", "ModifyContact 1 5",
                                      "RemoveContact 2 6"}),
            drain());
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
  EXPECT_EQ((std::vector<std::string>{"ModifyContact 1 5", "ModifyContact 1 5"}), drain());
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

} // namespace
