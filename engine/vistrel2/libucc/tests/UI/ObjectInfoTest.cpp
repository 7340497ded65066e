// Information objects of users, guests and chats, and the resolve answer's
// records moved into them: locking and one copy per change, groups,
// versioned chat changes, read marks, and how answer records are read.

#include "UIClientSupport.h"

#include "UCC/UI/ResolveRequest.h"
#include "UCP/PKT/Packets.h"

#include <array>

namespace {

using namespace uitest;
using UCC::UI::AChatInfo;
using UCC::UI::AGuestInfo;
using UCC::UI::ANetUserInfo;
using UCC::UI::AUserInfo;
using UCP::ChatID;

// A model without a connection: infos live on the chat loop, copies go to
// the recording lists on the UI thread.
class InfoFixture : public UIFixture {
protected:
  void SetUp() override {
    UIFixture::SetUp();
    makeUI();
  }
  UCC::UI::NetClient* nc() const { return uiClient->netClient; }
  UCC::UI::Resolver* res() const { return nc()->resolver.get(); }
  uint32_t posts() const { return uiClient->posts.load(); }
};

using ObjectInfo = InfoFixture;

TEST_F(ObjectInfo, OneCopyPerChangeAndNoneWhileLocked) {
  onIO([&] {
    uint64_t uid = 5;
    UCC::ContactInfo c;
    c.displayName = "Five";
    RefObj::Ptr<ANetUserInfo> u(new ANetUserInfo(uid, &c), RefCounting::Adopt);
    EXPECT_TRUE(u->resolved);
    EXPECT_EQ("", u->info.phone); // never from contact information
    const uint32_t before = posts();
    u->syncUI(nc());
    EXPECT_EQ(before, posts()) << "locked";
    EXPECT_TRUE(u->doUnlock());
    u->syncUI(nc());
    u->syncUI(nc());
    EXPECT_EQ(before + 1, posts());
    EXPECT_TRUE(u->addGroup(7));
    u->syncUI(nc());
    EXPECT_EQ(before + 2, posts());
    EXPECT_FALSE(u->addGroup(7));
    EXPECT_TRUE(u->uiUpdated) << "an unchanged group leaves the copy current";
    return 0;
  });
  ASSERT_TRUE(uiEvents->waitExactly("user 5 ", 2));
  EXPECT_EQ((std::vector<std::string>{"user 5 [Five] phone= status=0 groups=0",
                                      "user 5 [Five] phone= status=0 groups=1"}),
            ui_with("user 5 "));
}

TEST_F(ObjectInfo, GroupsStatusAndDisconnection) {
  onIO([&] {
    uint64_t uid = 6;
    ANetUserInfo u(uid, nullptr);
    for (uint64_t g : {1, 2, 3})
      EXPECT_TRUE(u.addGroup(g));
    EXPECT_TRUE(u.delGroup(1));
    EXPECT_EQ((std::vector<uint64_t>{3, 2}), u.info.groups);
    EXPECT_FALSE(u.delGroup(9));
    // Presence: the highest priority location wins; a repeat changes nothing.
    RefObj::Ptr<UCC::ContactStatus> away(new UCC::ContactStatus(UCC::CSC_AWAY, "out"),
                                         RefCounting::Adopt);
    u.uiUpdated = true;
    u.updateStatus(1, away);
    EXPECT_EQ(UCC::CSC_AWAY, u.status->code);
    EXPECT_FALSE(u.uiUpdated);
    u.uiUpdated = true;
    EXPECT_FALSE(u.syncActialStatus());
    u.delStatus(1);
    EXPECT_EQ(UCC::CSC_OFFLINE, u.status->code);
    u.updateStatus(1, away);
    u.uiUpdated = true;
    u.onClientDisconnected();
    EXPECT_EQ(UCC::CSC_OFFLINE, u.status->code);
    EXPECT_TRUE(u.info.groups.empty());
    EXPECT_FALSE(u.uiUpdated);
    // Offline without groups: nothing to show again.
    u.uiUpdated = true;
    u.onClientDisconnected();
    EXPECT_TRUE(u.uiUpdated);
    return 0;
  });
}

TEST_F(ObjectInfo, GuestSyncAndCopies) {
  onIO([&] {
    AGuestInfo g(ChatID(0x1000000000000001ull, 2), 7);
    EXPECT_FALSE(g.resolved);
    UCC::GuestInfo rec;
    rec.idText = "g7";
    rec.name = "Gu";
    EXPECT_TRUE(g.syncInfo(rec));
    RefObj::Ptr<AGuestInfo> copy(static_cast<AGuestInfo*>(g.clone4UI()), RefCounting::Adopt);
    EXPECT_TRUE(g.uiUpdated && g.haveUI);
    EXPECT_EQ("Gu", copy->name);
    EXPECT_EQ(g.number, copy->number);
    EXPECT_EQ(nullptr, copy->owner);
    g.resolved = false;
    EXPECT_FALSE(g.syncInfo(rec)) << "same texts on a current copy";
    EXPECT_TRUE(g.resolved);
    return 0;
  });
}

using ChatInfo = InfoFixture;

TEST_F(ChatInfo, PrivateChatMembersComeFromItsId) {
  const std::vector<std::pair<ChatID, std::vector<uint64_t>>> table{
      {ChatID(11, 22), {11, 22}},
      {ChatID(0, 22), {22}},
      {ChatID(11, 0), {11}},
      {ChatID(0x1000000000000011ull, 22), {}}};
  for (const auto& c : table) {
    AChatInfo ci(c.first, c.first.type());
    std::set<uint64_t> got;
    ci.getMembersUIDs(got);
    EXPECT_EQ(std::set<uint64_t>(c.second.begin(), c.second.end()), got)
        << UCC::UI::logCid(c.first);
  }
  EXPECT_EQ(0u, AChatInfo(ChatID(), 0).info.members.size());
  EXPECT_EQ(3u, AChatInfo::typeOf(ChatID(0x2000000000000000ull, 1)));
}

TEST_F(ChatInfo, VersionedChanges) {
  AChatInfo c(ChatID(0x1000000000000001ull, 1), 2);
  EXPECT_FALSE(c.setTitle("T", 5)) << "unresolved";
  EXPECT_FALSE(c.addMember(1, 5, false));
  c.resolved = true;
  c.info.version = 5;
  EXPECT_FALSE(c.setTitle("T", 5));
  EXPECT_TRUE(c.setTitle("T", 6));
  EXPECT_EQ("T", c.info.title);
  EXPECT_FALSE(c.addMember(1, 6, false)) << "held version";
  EXPECT_TRUE(c.addMember(1, 3, true)) << "forced";
  EXPECT_EQ(3u, c.info.version) << "a forced add takes the older version";
  EXPECT_FALSE(c.addMember(1, 9, false)) << "already a member";
  EXPECT_FALSE(c.delMember(2, 9)) << "not a member";
  EXPECT_EQ(3u, c.info.version);
  EXPECT_FALSE(c.delMember(1, 3));
  EXPECT_TRUE(c.delMember(1, 4));
  EXPECT_EQ(4u, c.info.version);
  EXPECT_TRUE(c.invalidate());
  EXPECT_FALSE(c.resolved || c.loaded);
  EXPECT_EQ(0u, c.info.version);
  EXPECT_FALSE(c.invalidate());
}

TEST_F(ChatInfo, TouchAndRemovedFlag) {
  AChatInfo c(ChatID(11, 22), 1);
  c.markAsRemoved();
  EXPECT_TRUE(c.touch(10, false, nullptr));
  EXPECT_FALSE(c.removed);
  c.markAsRemoved();
  EXPECT_FALSE(c.touch(10, false, nullptr)) << "the same time twice";
  EXPECT_TRUE(c.removed);
  EXPECT_FALSE(c.touch(9, false, nullptr));
  EXPECT_EQ(10u, c.lastActivity);
}

TEST_F(ChatInfo, ReadMarks) {
  // (held val, held ts, got val, got ts, taken)
  const std::vector<std::array<uint64_t, 5>> table{
      {5, 5, 6, 0, 1}, {5, 5, 5, 4, 1}, {5, 5, 5, 5, 0}, {5, 5, 5, 6, 0}, {5, 5, 4, 9, 0}};
  onIO([&] {
    const uint64_t me = nc()->myUID = 11;
    for (const auto& t : table) {
      AChatInfo c(ChatID(11, 22), 1);
      c.info.members[22] = {t[0], t[1]};
      c.info.myMrs = {t[0], t[1]};
      c.info.members.erase(11);
      UCC::MRSNotification n;
      n.chatId = c.info.id;
      n.uid = 22;
      n.mrs = {t[2], t[3]};
      c.updateMRS(n, res());
      EXPECT_EQ(t[4] ? t[2] : t[0], c.info.members[22].val) << t[2] << "." << t[3];
      // The signed-in user's own mark, not a member here, follows the same rule.
      n.uid = me;
      c.updateMRS(n, res());
      EXPECT_EQ(t[4] ? t[2] : t[0], c.info.myMrs.val);
      // Anybody else is dropped.
      n.uid = 33;
      n.mrs = {100, 0};
      c.updateMRS(n, res());
      EXPECT_EQ(0u, c.info.members.count(33));
    }
    nc()->myUID = 0;
    return 0;
  });
}

TEST_F(ChatInfo, UICopiesCloneGuests) {
  onIO([&] {
    AChatInfo c(ChatID(0x1000000000000001ull, 1), 2);
    RefObj::Ptr<AGuestInfo> g(new AGuestInfo(c.info.id, 7), RefCounting::Adopt);
    c.addGuest(g.get());
    c.addGuest(g.get()); // a duplicate is not inserted
    EXPECT_EQ(2, g->refCount());
    RefObj::Ptr<AChatInfo> copy(static_cast<AChatInfo*>(c.clone4UI()), RefCounting::Adopt);
    EXPECT_EQ(1u, copy->info.guests.size());
    if (copy->info.guests.empty()) return 0;
    EXPECT_NE(g.get(), copy->info.guests.begin()->second);
    EXPECT_TRUE(g->haveUI && g->uiUpdated);
    EXPECT_EQ(0u, copy->startFlags);
    AGuestInfo* taken = c.takeGuest(7, res());
    EXPECT_EQ(g.get(), taken);
    taken->release();
    EXPECT_EQ(nullptr, c.takeGuest(7, res()));
    return 0;
  });
}

// Answer records built by hand, moved into the resolver's objects.
class ResolveRequest : public InfoFixture {
protected:
  static std::string members(const std::vector<std::array<uint64_t, 3>>& m, size_t cut = 0) {
    std::string out;
    for (const auto& r : m)
      for (uint64_t v : r)
        for (int i = 0; i < 8; ++i)
          out += static_cast<char>(v >> (8 * i));
    return out.substr(0, out.size() - cut);
  }
  static void guest(UCP::PKT::Ok& ok, uint64_t id, const std::string& name) {
    ok.kvAddU64(UCP::KN_UID, id);
    ok.kvAddStr(UCP::KN_NAME, name);
    ok.kvAddDelimiter();
  }
  void process(UCP::PKT::Ok& ok) { UCC::UI::UCPResolveRequest::processResponse(ok.begin(), res()); }
  const ChatID room{0x1000000000000001ull, 9};
};

TEST_F(ResolveRequest, ChatRecordsByVersion) {
  onIO([&] {
    nc()->myUID = 11;
    AChatInfo* c = res()->requestChat(room, 0);
    {
      UCP::PKT::Ok ok(1, 256);
      ok.kvAddCID(22, room);
      ok.kvAddU64(11, 0x500000000ull);
      ok.kvAddU64(13, 4);
      ok.kvAddStr(14, std::string("Team"));
      ok.kvAddU32(56, 3);
      const std::string m = members({{11, 7, 8}, {22, 1, 2}});
      ok.kvAddStr(50, m);
      ok.kvAddU32(30, 2);
      guest(ok, 5, "Five");
      guest(ok, 6, "Six");
      ok.kvAddDelimiter();
      ok.kvAddDelimiter();
      process(ok);
    }
    EXPECT_TRUE(c->loaded);
    EXPECT_EQ("Team", c->info.title);
    EXPECT_EQ(4u, c->info.version);
    EXPECT_EQ(3u, c->info.flags);
    EXPECT_EQ(7u, c->info.myMrs.val) << "the own member's mark";
    EXPECT_EQ(0x500000000ull, c->lastActivity);
    EXPECT_EQ(2u, c->info.guests.size());
    EXPECT_EQ("Six", c->findGuest(6)->name);
    // Members other than the signed-in user are asked for (client flag bit 0).
    EXPECT_NE(nullptr, res()->findUser(22));
    EXPECT_FALSE(c->resolved) << "member 22 is not resolved yet";
    {
      // The held version: flags and marks only; a new guest is still added.
      UCP::PKT::Ok ok(1, 256);
      ok.kvAddCID(22, room);
      ok.kvAddU64(13, 4);
      ok.kvAddStr(14, std::string("Other"));
      ok.kvAddU32(56, 1);
      ok.kvAddStr(50, members({{22, 3, 0}}));
      ok.kvAddU32(30, 1);
      guest(ok, 8, "Eight");
      ok.kvAddDelimiter();
      ok.kvAddDelimiter();
      process(ok);
    }
    EXPECT_EQ("Team", c->info.title);
    EXPECT_EQ(1u, c->info.flags);
    EXPECT_EQ(3u, c->info.members[22].val);
    EXPECT_EQ(3u, c->info.guests.size());
    {
      // A newer record drops the guests it does not list.
      UCP::PKT::Ok ok(1, 256);
      ok.kvAddCID(22, room);
      ok.kvAddU64(13, 5);
      ok.kvAddU32(30, 1);
      guest(ok, 6, "Six");
      ok.kvAddDelimiter();
      ok.kvAddDelimiter();
      process(ok);
    }
    EXPECT_EQ(5u, c->info.version);
    EXPECT_EQ(1u, c->info.guests.size());
    EXPECT_EQ(nullptr, c->findGuest(5));
    EXPECT_EQ("", c->info.title) << "a newer record replaces the title";
    nc()->myUID = 0;
    return 0;
  });
}

TEST_F(ResolveRequest, MemberBlobsAndRecordsWithoutAChat) {
  onIO([&] {
    const std::vector<std::pair<size_t, size_t>> blobs{{24, 1}, {47, 1}, {48, 2}, {23, 0}, {0, 0}};
    uint64_t n = 100;
    for (const auto& b : blobs) {
      const ChatID id(0x1000000000000000ull | ++n, 1);
      AChatInfo* c = res()->requestChat(id, 0);
      UCP::PKT::Ok ok(1, 256);
      ok.kvAddCID(22, id);
      ok.kvAddU64(13, 1);
      const std::string m = members({{1, 0, 0}, {2, 0, 0}});
      ok.kvAddStr(50, m.substr(0, b.first));
      ok.kvAddDelimiter();
      process(ok);
      EXPECT_EQ(b.second, c->info.members.size()) << b.first << " bytes";
    }
    // Guests before the chat id are skipped; a record without a chat id is
    // dropped with its guests; the next record is still read.
    const ChatID id(0x1000000000000000ull | 999, 1);
    AChatInfo* c = res()->requestChat(id, 0);
    UCP::PKT::Ok ok(1, 256);
    ok.kvAddU32(30, 1);
    guest(ok, 5, "Early");
    ok.kvAddDelimiter();
    ok.kvAddCID(22, id);
    ok.kvAddU64(13, 2);
    ok.kvAddDelimiter();
    ok.kvAddU32(77, 1); // an entry between records is skipped
    ok.kvAddU64(13, 3);
    ok.kvAddU32(30, 1);
    guest(ok, 6, "Orphan");
    ok.kvAddDelimiter();
    ok.kvAddDelimiter();
    process(ok);
    EXPECT_EQ(2u, c->info.version);
    EXPECT_TRUE(c->info.guests.empty());
    // A record read on its own: a guest list before the chat id is skipped
    // and a record without a chat id is refused.
    UCP::PKT::Ok early(1, 128);
    early.kvAddU32(30, 1);
    guest(early, 5, "Early");
    early.kvAddDelimiter();
    early.kvAddDelimiter();
    auto it = early.begin();
    AChatInfo::Info rec;
    uint64_t la = 0;
    EXPECT_FALSE(UCC::UI::UCPResolveRequest::loadChatInfo(it, rec, la, res()));
    EXPECT_TRUE(rec.guests.empty());
    EXPECT_FALSE(it.isValid()) << "the whole record was read";
    return 0;
  });
}

TEST_F(ResolveRequest, UserRecordsKeepWhatTheyLeaveEmpty) {
  onIO([&] {
    nc()->loggedIn = true; // lets the unlock tasks queue
    ANetUserInfo* u = res()->requestUser(42);
    u->info.firstName = "Held";
    UCP::PKT::Ok ok(1, 256);
    ok.kvAddU64(65, 42);
    ok.kvAddStr(3, std::string("Forty Two"));
    ok.kvAddStr(8, std::string(""));
    ok.kvAddStr(72, std::string("+42"));
    ok.kvAddDelimiter();
    ok.kvAddU64(65, 0); // an unknown id
    ok.kvAddDelimiter();
    ok.kvAddU64(65, 43); // a user not held
    ok.kvAddDelimiter();
    process(ok);
    EXPECT_TRUE(u->resolved);
    EXPECT_EQ("Forty Two", u->info.displayName);
    EXPECT_EQ("Held", u->info.firstName);
    EXPECT_EQ("+42", u->info.phone);
    EXPECT_EQ(nullptr, res()->findUser(43));
    res()->abortAllTasks();
    nc()->loggedIn = false;
    return 0;
  });
}

TEST_F(ResolveRequest, NoRequestWithoutAnythingUnresolved) {
  onIO([&] {
    UCC::UI::DefaultResolver* r = static_cast<UCC::UI::DefaultResolver*>(res());
    EXPECT_FALSE(r->doResolve());
    EXPECT_EQ(0u, r->pendingRequestId);
    return 0;
  });
}

} // namespace
