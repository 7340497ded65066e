// Packets the server sends on its own, written by the scripted server as
// raw bytes, and what the client makes of them.

#include "UccTestSupport.h"

#include "Log/LogCapture.h"
#include "UCP/PKT/Packets.h"

namespace {

using namespace ucctest;
using namespace UCP;
using namespace UCP::PKT;
using testsupport::DPServer;

// Each test starts with a client logged in as user 42 and plays the server's side. The listener's
// lines show ids in hex, so 42 appears as 2a and the other user, 77, as 4d.
class UccHandlers : public ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    startServer({"--uid", "42"});
    ASSERT_TRUE(connectAndLogin(info()));
  }
  // Sends the packet's bytes from the server and releases it.
  void push(BasePacket* p) {
    // The hex copy is made before release, since p may be gone afterwards; the caller hands its
    // reference over and must not touch the packet again.
    const std::string hex = DPServer::hex(p->data(), p->size());
    p->release();
    ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"hex\":\"" + hex + "\"}"));
  }
  // A ping through the same link: everything sent before it was handled.
  void flush() {
    // Static, so the count runs on across tests in the process and every flush waits for a time
    // not used before. The first call sends 0x101 << 32 and waits for that value, which an earlier
    // ping's event can't satisfy.
    static uint64_t n = 0x100;
    Ping* p = new Ping();
    p->setServerTime(++n << 32);
    push(p);
    ASSERT_FALSE(events->wait("time " + hex64(n << 32)).empty());
  }
  // Counts whole messages only: text must equal the logged line from start to end, not just occur
  // in it.
  size_t logged(LogTest::ScopedCapture& log, const std::string& text) {
    size_t n = 0;
    for (const std::string& t : log->texts())
      n += t == text;
    return n;
  }
};

TEST_F(UccHandlers, MessageWithReactionsAndGuestNames) {
  const ChatID chat(42, 77);
  ChatMessage* m = new ChatMessage(chat, 100, 64u);
  m->setFromUid(77);
  m->setTs(0x500000001ull);
  m->setEditTs(0x500000002ull);
  m->addFlags(PF_HISTORY);
  m->kvAddStr(KN_TEXT, std::string("hi"));
  m->kvAddStr(KN_FROM_GUEST_NAME, std::string("Guest"));
  // 30 bytes: two whole 12-byte records (code, uid) and 6 bytes left over.
  std::string r(30, '\0');
  putLE32(&r[0], 0x1F600);
  putLE64(&r[4], 77);
  // Record k starts at byte 12 * k, with the code first and the uid four bytes on, both
  // little-endian; the second one therefore sits at 12 and 16.
  putLE32(&r[12], 0x1F44D);
  putLE64(&r[16], 42);
  m->kvAddStr(KN_REACTIONS, r);
  push(m);
  const std::string got = events->wait("message ");
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.find("from=4d ts=500000001 mine=0 history=1 request=0 text=hi"), std::string::npos)
      << got;
  // The six bytes left over give no third entry: the list ends after 1f44d:2a, in the order the
  // records were written.
  EXPECT_NE(got.find(" reactions=1f600:4d,1f44d:2a guest=Guest edit=500000002 "), std::string::npos)
      << got;
}

TEST_F(UccHandlers, DroppedAndSkippedPackets) {
  // Must exist before the first push, as the checks at the end count lines logged while the
  // packets are handled.
  LogTest::ScopedCapture log(Log::PNC | Log::DBG);
  // Own presence: nothing reaches the listener.
  ClientStatus* own = new ClientStatus(16u);
  own->setUserId(42);
  own->setPresence(3);
  own->kvAddStr(KN_NAME, std::string("away"));
  own->kvAddStr(KN_DESCRIPTION, std::string(""));
  push(own);
  // Another user's presence does.
  ClientStatus* other = new ClientStatus(16u);
  other->setUserId(77);
  other->setLocation(9);
  other->setPriority(30);
  other->setPresence(3);
  other->kvAddStr(KN_NAME, std::string("away"));
  other->kvAddStr(KN_DESCRIPTION, std::string("back soon"));
  push(other);
  // Personal notification of type 2 and chat config of mode 1: dropped.
  push(new PersonalNotification(42, 1, 2, 0u));
  ChatConfig* cfg = new ChatConfig(ChatID(42, 77), 1, 0u);
  cfg->setMode(1);
  push(cfg);
  // Same chat as the dropped config and only the mode and flags differ, so the single chat-config
  // event below, with flags 5, must come from this one.
  ChatConfig* cfg3 = new ChatConfig(ChatID(42, 77), 1, 0u);
  cfg3->setMode(3);
  cfg3->setChatFlags(5);
  push(cfg3);
  // Packets on one link are handled in order, so once this ping's time arrives the dropped ones
  // have been dealt with too, and a missing event means it was never raised.
  flush();
  EXPECT_EQ(
      (std::vector<std::string>{"contact-status 4d loc=9 code=3 prio=30 show=away text=back soon"}),
      events->with("contact-status"));
  EXPECT_EQ(1u, logged(log, "Skip self contact status ..."));
  EXPECT_EQ(1u, logged(log, "UCC::Protocol unsuported personal notification type 2"));
  EXPECT_EQ(1u, logged(log, "Unsuported CF mode 1 in ChatConfig packet"));
  EXPECT_EQ((std::vector<std::string>{"chat-config " + UCC::cid2str(ChatID(42, 77)) + " 5"}),
            events->with("chat-config"));
}

TEST_F(UccHandlers, InvitationRosterItemsAndHistoryJoin) {
  PersonalNotification* inv = new PersonalNotification(42, 1, 1, 64u);
  // The sender's uid lies in the fixed part at byte 32, while lifetime, status, uuid and data are
  // keyed entries; 77 comes out as sender=4d.
  inv->putU64(32, 77);
  inv->kvAddU32(KN_INVITE_LIFETIME, 60);
  inv->kvAddU32(KN_INVITE_STATUS, 1);
  inv->kvAddStr(KN_UUID, std::string("inv-1"));
  inv->kvAddStr(KN_INVITE_DATA, std::string("{}"));
  push(inv);
  // Two groups: the second header switches the group of what follows.
  RosterItems* items = new RosterItems(128u);
  // A record holding just a group key is a header: it applies to the uids after it until the next
  // header. Users 5 and 6 thus land in group 1 and user 7 in group 2; a missing name is reported
  // as empty.
  items->kvAddU64(KN_ROSTER_GROUP, 1);
  items->kvAddDelimiter();
  items->kvAddU64(KN_UID, 5);
  items->kvAddStr(KN_NAME, std::string("Five"));
  items->kvAddDelimiter();
  items->kvAddU64(KN_UID, 6);
  items->kvAddDelimiter();
  items->kvAddU64(KN_ROSTER_GROUP, 2);
  items->kvAddDelimiter();
  items->kvAddU64(KN_UID, 7);
  items->kvAddDelimiter();
  push(items);
  // A history join changes no room but is reported.
  RoomJoin* join = new RoomJoin(ChatID(0x1000000000000005ull, 5), 1, 77, 1);
  join->addFlags(PF_HISTORY);
  push(join);
  flush();
  EXPECT_EQ((std::vector<std::string>{
                "invite peer=2a sender=4d uuid=inv-1 data={} lifetime=60 status=1"}),
            events->with("invite"));
  EXPECT_EQ((std::vector<std::string>{
                "roster-item 5 group=1 aid=0 name=Five",
                "roster-item 6 group=1 aid=0 name=", "roster-item 7 group=2 aid=0 name="}),
            events->with("roster-item"));
  const auto joined = events->with("room-joined");
  ASSERT_EQ(1u, joined.size());
  EXPECT_NE(joined[0].find("uid=4d"), std::string::npos);
  EXPECT_NE(joined[0].find("history=1"), std::string::npos);
}

// Calls, guests, phone-number lookups, chat flags and delivery states: each
// packet reaches its listener call with the fields read from their places.
TEST_F(UccHandlers, CallsGuestsLookupsFlagsAndDeliveryStates) {
  LogTest::ScopedCapture log(Log::PNC);
  const ChatID chat(42, 77);
  CnfInvite* call = new CnfInvite(chat, 1, 64u);
  call->setFromUid(77);
  call->putU64(56, 0x900000001ull);
  call->kvAddStr(KN_NAME, std::string("call-1"));
  call->kvAddStr(KN_SUBJECT, std::string("Daily"));
  push(call);
  CnfInvite* ended = new CnfInvite(chat, 1, 64u);
  ended->setFromUid(42);
  ended->putU64(56, 0x900000001ull);
  // The remove flag turns the same packet kind into the end of the call: same call id at byte 56,
  // cancelled=1, and an empty name because none was written.
  ended->addFlags(PF_REMOVE);
  ended->kvAddStr(KN_STOP_REASON, std::string("done"));
  push(ended);
  GuestJoined* guest = new GuestJoined(64u);
  guest->putCID(16, chat);
  guest->putU64(40, 0x33);
  guest->putU64(56, 0x900000002ull);
  guest->kvAddStr(KN_GUEST_ID, std::string("51"));
  guest->kvAddStr(KN_NAME, std::string("Visitor"));
  push(guest);
  GuestJoined* left = new GuestJoined(16u);
  left->putCID(16, chat);
  left->putU64(40, 0x33);
  left->addFlags(PF_REMOVE);
  push(left);
  LookupRequest* lookup = new LookupRequest(1, 64u);
  lookup->kvAddStr(KN_PHONE_QUERY, std::string("+15550001"));
  lookup->kvAddStr(KN_PHONE, std::string("Shop"));
  lookup->kvAddU64(KN_USER_ID, 0x0100000000000099ull);
  push(lookup);
  ChatConfig* flags = new ChatConfig(chat, 1, 0u);
  flags->setMode(3);
  flags->setChatFlags(1);
  push(flags);
  push(new UCP::PKT::ChatInfo(chat, 2, 0u));
  MessageDeliveryStatus* mds = new MessageDeliveryStatus(chat, 0x900000003ull, 0x900000004ull, 64u);
  mds->kvAddStr(KN_MDS_STATUS, std::string("read"));
  // Put between the status and the details, so details=77 in the expected line shows that reading
  // goes on behind the unknown entry.
  mds->kvAddU32(KN_CODE, 7); // not of a delivery status: logged, skipped
  mds->kvAddStr(KN_MDS_DETAILS, std::string("77"));
  push(mds);
  flush();
  const std::string cid = UCC::cid2str(chat);
  EXPECT_EQ(
      (std::vector<std::string>{"conf-invite " + cid + " call=900000001 name=call-1 cancelled=0",
                                "conf-invite " + cid + " call=900000001 name= cancelled=1"}),
      events->with("conf-invite "));
  EXPECT_EQ((std::vector<std::string>{"guest-joined " + cid + " guest=33 id=51 name=Visitor"}),
            events->with("guest-joined "));
  EXPECT_EQ((std::vector<std::string>{"guest-left " + cid + " guest=33"}),
            events->with("guest-left "));
  EXPECT_EQ((std::vector<std::string>{"lookup +15550001 uid=100000000000099 Shop"}),
            events->with("lookup "));
  EXPECT_EQ((std::vector<std::string>{"chat-config " + cid + " 1"}), events->with("chat-config "));
  EXPECT_EQ((std::vector<std::string>{"chat-info " + cid + " 2"}), events->with("chat-info "));
  EXPECT_EQ((std::vector<std::string>{"mds " + cid + " msg=900000003 status=read details=77"}),
            events->with("mds "));
  EXPECT_EQ(1u, logged(log, "Unknown entry 0x03000001 in MDS"));
}

} // namespace
