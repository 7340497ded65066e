// Chat objects: room versions, members and read marks, guests from launch
// data, leaving a room, reset; and the call texts.

#include "UccTestSupport.h"
#include "Utils/ThreadAnnotations.h"

#include "UCC/Chat.h"
#include "UCC/ChatImpl.h"
#include "UCP/PKT/Packets.h"

namespace {

// The chat's members and last activity, read under its lock.
template <class Chat> auto membersOf(Chat* chat) {
  // The return type is a plain auto, so the members are copied out while the guard is still held.
  // Callers then index their own copy with no lock, and each call takes a fresh snapshot.
  Utils::LockGuard<Utils::Mutex> g(chat->lock);
  return chat->members;
}
template <class Chat> uint64_t lastActivityOf(Chat* chat) {
  Utils::LockGuard<Utils::Mutex> g(chat->lock);
  return chat->lastActivity;
}

using namespace ucctest;
using namespace UCP;
using namespace UCP::PKT;

const ChatID kRoom(0x1000000000000001ull, 0x99);

class UccChats : public ::testing::Test {
protected:
  void SetUp() override {
    events = std::make_shared<Events>();
    core = UCC::ClientImpl::Ptr(new UCC::ClientImpl(io, new RecordingListener(events), false),
                                RefCounting::Adopt);
    UCC::ContactInfo::Ptr me(new UCC::ContactInfo, RefCounting::Adopt);
    // User 42 is the logged-in user in these tests: the private chats pair 42 with 77, and a kick
    // of 42 counts as leaving the room.
    me->uid = 42;
    core->setMyInfo(me.get());
  }
  void TearDown() override {
    // Reset comes first, and the loop then runs whatever handlers are still queued while core is
    // alive.
    core->chatManager->reset();
    io.run();
  }
  // A room launch of `version` with member records (uid, val, ts).
  RoomLaunch* launch(uint64_t version, const std::vector<std::array<uint64_t, 3>>& members,
                     const char* subject = "") {
    // The caller owns the returned packet and must release it; sync() below does that.
    RoomLaunch* p = new RoomLaunch(kRoom);
    // The same 300 that the tests pass to needGroupChat as the room's access id.
    p->putU32(32, 300);
    p->putU64(40, version);
    if (*subject) p->kvAddStr(KN_NAME, std::string(subject));
    Utils::EData block;
    // Each member takes 24 bytes, three little-endian 64-bit numbers in the order uid, val, ts.
    // The ts of the second member therefore starts at 24 + 16 = 40.
    p->kvAllocData(KN_MEMBER_STATES, 24 * static_cast<unsigned>(members.size()), block);
    for (size_t i = 0; i < members.size(); ++i)
      for (int k = 0; k < 3; ++k)
        putLE64(block.data() + 24 * i + 8 * k, members[i][k]);
    return p;
  }
  bool sync(UCC::GroupChatImpl* chat, RoomLaunch* p) {
    const bool r = chat->sync(p);
    // The packet is gone after this, so a launch() result can be passed here only once.
    p->release();
    return r;
  }

  // Declared before core and so destroyed after it, since the client is built on this loop.
  boost::asio::io_context io;
  std::shared_ptr<Events> events;
  UCC::ClientImpl::Ptr core;
};

TEST_F(UccChats, RoomLaunchVersionsAndMemberMarks) {
  UCC::GroupChatImpl* room = core->chatManager->needGroupChat(kRoom, 300);
  ASSERT_NE(nullptr, room);
  EXPECT_EQ(nullptr, core->chatManager->needPrivateChat(kRoom, 1));
  // Version 0 on a new room still applies.
  EXPECT_TRUE(sync(room, launch(0, {{9, 10, 0}}, "First")));
  EXPECT_TRUE(sync(room, launch(5, {{9, 10, 5}, {42, 1, 1}}, "Team")));
  EXPECT_EQ("Team", room->getSubject());
  EXPECT_EQ(10u, membersOf(room).at(9).val);
  EXPECT_EQ(0u, membersOf(room).at(9).ts); // same val, later ts: not newer
  // A launch whose version equals the room's is refused whole: val 11 for user 9 gets in only when
  // the list comes again as version 6.
  EXPECT_FALSE(sync(room, launch(5, {{9, 11, 7}})));
  EXPECT_TRUE(sync(room, launch(6, {{9, 11, 7}})));
  EXPECT_EQ(11u, membersOf(room).at(9).val);
  EXPECT_EQ(7u, membersOf(room).at(9).ts);
  // A member missing from a later list stays.
  EXPECT_EQ(1u, membersOf(room).count(42));
}

TEST_F(UccChats, RoomEventsApplyOnlyWithNewerVersions) {
  UCC::GroupChatImpl* room = core->chatManager->needGroupChat(kRoom, 300);
  ASSERT_TRUE(sync(room, launch(5, {{9, 0, 0}, {10, 0, 0}})));
  UCC::RoomJoinInfo join;
  join.chatId = kRoom;
  join.uid = 11;
  // Equal to the version set by the launch, so the join is refused and the same join passes with
  // 6.
  join.version = 5;
  EXPECT_FALSE(room->tryAddMember(join));
  join.version = 6;
  EXPECT_TRUE(room->tryAddMember(join));
  EXPECT_EQ(6u, room->getVersion());
  // Join with a replaced member: one step.
  join.uid = 12;
  join.replaces = 10;
  join.version = 7;
  EXPECT_TRUE(room->tryAddMember(join));
  std::set<uint64_t> members;
  room->getMembers(members);
  EXPECT_EQ((std::set<uint64_t>{9, 11, 12}), members);
  UCC::RoomUpdateInfo update;
  // Joins, updates and kicks share one version counter. The last join took 7, so the update needs
  // 8, and the kick after it needs 9.
  update.subject = "New";
  update.version = 7;
  EXPECT_FALSE(room->tryUpdateRoom(update));
  update.version = 8;
  EXPECT_TRUE(room->tryUpdateRoom(update));
  EXPECT_EQ("New", room->getSubject());
  UCC::RoomKickInfo kick;
  kick.uid = 9;
  kick.version = 8;
  EXPECT_FALSE(room->tryDelMember(kick));
  kick.version = 9;
  EXPECT_TRUE(room->tryDelMember(kick));
  // The set still holds 9, 11 and 12 from the earlier call. Getting exactly 11 and 12 shows that
  // getMembers replaces the contents and does not add to them.
  room->getMembers(members);
  EXPECT_EQ((std::set<uint64_t>{11, 12}), members);
}

TEST_F(UccChats, OwnKickDropsTheRoomButFacadesKeepIt) {
  UCC::GroupChatImpl* room = core->chatManager->needGroupChat(kRoom, 300);
  ASSERT_TRUE(sync(room, launch(1, {{42, 0, 0}})));
  // Made before the kick, so that it holds the room once the manager lets go. After the kick the
  // test reads the room only through this facade.
  UCC::GroupChat facade(room);
  UCC::RoomKickInfo kick;
  kick.uid = 42;
  kick.version = 2;
  EXPECT_TRUE(room->tryDelMember(kick));
  EXPECT_EQ(nullptr, core->chatManager->findChat(kRoom));
  EXPECT_FALSE(core->chatManager->cli_findChat(kRoom));
  io.run(); // the hold posted for the packet in hand
  EXPECT_EQ(kRoom, facade.cid());
  EXPECT_EQ(300u, facade.aid());
}

TEST_F(UccChats, ResetLeavesReferencedChatsWithoutAccessId) {
  const ChatID priv(42, 77);
  UCC::PrivateChatImpl* chat = core->chatManager->needPrivateChat(priv, 12);
  ASSERT_NE(nullptr, chat);
  std::set<uint64_t> members;
  // No launch has been applied yet: the two members come from the two halves of the chat id.
  chat->getMembers(members);
  EXPECT_EQ((std::set<uint64_t>{42, 77}), members);
  UCC::PrivateChat facade(chat);
  EXPECT_EQ(12u, facade.aid());
  core->chatManager->reset();
  EXPECT_EQ(0u, core->chatManager->size());
  // The facade keeps the object usable, but its access id changes from 12 to all ones.
  EXPECT_EQ(0xFFFFFFFFu, facade.aid());
}

// Guest list: count, records each closed by a delimiter, the closing bare
// entry; the entry after it (here the last activity) is still read.
TEST_F(UccChats, PrivateLaunchGuestsAndTheEntryAfterThem) {
  UCC::PrivateChatImpl* chat = core->chatManager->needPrivateChat(ChatID(42, 77), 12);
  PChatLaunch* p = new PChatLaunch(77, 1);
  // The count matches the two records below. The second one has no KN_GUEST_ID, so a record may
  // leave that entry out.
  p->kvAddU32(KN_GUESTS, 2);
  p->kvAddU64(KN_UID, 501);
  p->kvAddStr(KN_GUEST_ID, std::string("501"));
  p->kvAddStr(KN_NAME, std::string("Guest A"));
  p->kvAddDelimiter();
  p->kvAddU64(KN_UID, 502);
  p->kvAddStr(KN_NAME, std::string("Guest B"));
  p->kvAddDelimiter();
  p->kvAddDelimiter();
  // Reading the guest list one entry short or one too far would lose this value, and the last
  // activity check would fail.
  p->kvAddU64(KN_TIME, 0x1234);
  chat->syncInfo(p->begin());
  p->release();
  EXPECT_EQ(0x1234u, lastActivityOf(chat));
  EXPECT_EQ("Guest A", chat->getGuest(501).name);
  EXPECT_EQ("Guest B", chat->getGuest(502).name);
  // An unknown guest gives a record with id 0, not an error.
  EXPECT_EQ(0u, chat->getGuest(503).id);
  // Preset to another text, so the check below passes only if the lookup really writes the name.
  std::string name = "none";
  chat->getGuestNameById("501", name);
  EXPECT_EQ("Guest A", name);
}

TEST(UccCallTexts, StatesAndReasons) {
  EXPECT_EQ("JOINED", UCC::ucs2str(2));
  EXPECT_EQ("UNKNOWN", UCC::ucs2str(0));
  EXPECT_EQ(2, UCC::str2ucs("JOINED"));
  // Matching is case-sensitive, and unmatched text gives 0, the same value that prints as UNKNOWN.
  EXPECT_EQ(0, UCC::str2ucs("joined"));
  EXPECT_EQ("UNANSWERED", UCC::cer2str(2));
  EXPECT_EQ(1, UCC::str2cer("REJECTED"));
  EXPECT_EQ(0, UCC::str2cer("x"));
}

} // namespace
