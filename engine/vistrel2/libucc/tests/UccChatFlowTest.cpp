// Two clients through the scripted chat server: private and room chats,
// presence, reconnect with sync, request ids and cookies, aborts, recent
// chats, facade calls from several threads.

#include "UccTestSupport.h"

#include "UCC/Chat.h"
#include "UCC/Requests.h"

#include <thread>

namespace {

using namespace ucctest;
using UCP::ChatID;

class UccChatFlow : public ClientFixture {
protected:
  void TearDown() override {
    dropPeer();
    ClientFixture::TearDown();
  }
  UCC::ConnectionInfo as(uint64_t uid) const {
    UCC::ConnectionInfo i = info();
    i.login = std::to_string(uid);
    return i;
  }
  // B: a second client on the same loop.
  void makePeer() {
    peerEvents = std::make_shared<Events>();
    peer = RefObj::Ptr<UCC::Client>(
        new UCC::Client(loop.ioService(), new RecordingListener(peerEvents), false),
        RefCounting::Adopt);
  }
  void dropPeer() {
    if (!peer) return;
    std::shared_ptr<Events> ev = peerEvents;
    peer->disconnect();
    testsupport::waitFor([&] { return !ev->states().empty() && ev->states().back() == 0; }, 10s);
    peer.reset();
    testsupport::waitFor([&] { return ev->destroyed.load(); }, 10s);
  }
  // Both online: A as 11, B as 22.
  void bothOnline() {
    startServer();
    ASSERT_TRUE(connectAndLogin(as(11)));
    makePeer();
    peer->connect(as(22));
    ASSERT_FALSE(peerEvents->wait("state 5").empty());
  }
  // The value of "name=" in an event line.
  static std::string value(const std::string& line, const std::string& name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }

  RefObj::Ptr<UCC::Client> peer;
  std::shared_ptr<Events> peerEvents;
};

TEST_F(UccChatFlow, PrivateChatMessagesArriveOnceInOrderWithServerTime) {
  bothOnline();
  const ChatID chat(11, 22);
  const uint32_t load = client->loadChat(chat, 0);
  const std::string loaded = events->wait("load-chat " + std::to_string(load));
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ("3", value(loaded, "state"));
  EXPECT_EQ(UCC::cid2str(chat), value(loaded, "obj"));
  std::unique_ptr<UCC::BaseChat> a(client->findChat(chat));
  ASSERT_TRUE(a);
  EXPECT_EQ(100u, a->aid());
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(a->sendMessage("hello " + std::to_string(i), ""));
  for (size_t i = 1; i < ids.size(); ++i)
    EXPECT_EQ(ids[i - 1] + 1, ids[i]);
  ASSERT_TRUE(testsupport::waitFor([&] { return peerEvents->count("message ") == 5; }));
  ASSERT_TRUE(testsupport::waitFor([&] { return events->count("message-progress ") == 5; }));
  const auto got = peerEvents->with("message ");
  const auto oks = events->with("message-progress ");
  uint64_t lastTs = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NE(got[i].find(" text=hello " + std::to_string(i)), std::string::npos) << got[i];
    EXPECT_EQ("b", value(got[i], "from"));
    EXPECT_EQ("0", value(got[i], "mine"));
    // The sender's Ok carries the time stamp the server gave the message.
    EXPECT_EQ(value(got[i], "ts"), value(oks[i], "ts")) << oks[i];
    EXPECT_EQ("3", value(oks[i], "state"));
    EXPECT_EQ(std::to_string(ids[i]), oks[i].substr(17, oks[i].find(' ', 17) - 17));
    const uint64_t ts = std::stoull(value(got[i], "ts"), nullptr, 16);
    EXPECT_LT(lastTs, ts);
    lastTs = ts;
  }
  // Nothing comes back to the sender itself.
  EXPECT_EQ(0u, events->count("message "));
}

TEST_F(UccChatFlow, RoomCreateMessagesSubjectKick) {
  bothOnline();
  UCC::CreateRoomReq req;
  req.members = {22};
  req.title = "Team";
  req.uuid = "room-uuid-1";
  const uint32_t id = client->createGroupChat(req);
  const std::string started = events->wait("start-room " + std::to_string(id));
  ASSERT_FALSE(started.empty());
  EXPECT_EQ("3", value(started, "state"));
  const std::string roomText = value(started, "obj");
  const ChatID room = UCC::str2cid(roomText);
  EXPECT_EQ(2u, room.type());
  // Both learn the room from its launch data.
  ASSERT_FALSE(events->wait("room-updated " + roomText).empty());
  ASSERT_FALSE(peerEvents->wait("room-updated " + roomText).empty());
  EXPECT_NE(peerEvents->wait("room-updated").find("subject=Team"), std::string::npos);
  std::unique_ptr<UCC::BaseChat> a(client->findChat(room));
  std::unique_ptr<UCC::BaseChat> b(peer->findChat(room));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(dynamic_cast<UCC::GroupChat*>(a.get()));
  a->sendMessage("to the room", "");
  b->sendMessage("back", "");
  EXPECT_FALSE(peerEvents->wait("message " + roomText).empty());
  EXPECT_FALSE(events->wait("message " + roomText).empty());
  // Subject: version 2 reaches both.
  const uint32_t sid = static_cast<UCC::GroupChat*>(a.get())->setSubject("Renamed");
  EXPECT_EQ("3", value(events->wait("subject " + std::to_string(sid)), "state"));
  ASSERT_TRUE(
      testsupport::waitFor([&] { return peerEvents->count("room-updated " + roomText) == 2; }));
  const std::string renamed = peerEvents->with("room-updated").back();
  EXPECT_EQ("Renamed", value(renamed, "subject")) << renamed;
  EXPECT_EQ("2", value(renamed, "version")) << renamed;
  EXPECT_EQ("b", value(renamed, "by")) << renamed;
  // Kick B: B's table drops the room, A's keeps it.
  const uint32_t kid = static_cast<UCC::GroupChat*>(a.get())->kickMember(22);
  EXPECT_EQ("3", value(events->wait("kick " + std::to_string(kid)), "state"));
  ASSERT_FALSE(peerEvents->wait("room-kick " + roomText).empty());
  EXPECT_TRUE(
      testsupport::waitFor([&] { return !std::unique_ptr<UCC::BaseChat>(peer->findChat(room)); }));
  EXPECT_TRUE(std::unique_ptr<UCC::BaseChat>(client->findChat(room)) != nullptr);
  // B's old facade still answers, on the detached object.
  EXPECT_EQ(room, b->cid());
}

TEST_F(UccChatFlow, PresenceOfOtherLocationsSkipsOwn) {
  bothOnline();
  client->setOnlineStatus(3, "out for lunch");
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const std::string& l : peerEvents->with("contact-status b "))
      if (l.find("code=3 prio=0 show=away text=out for lunch") != std::string::npos) return true;
    return false;
  })) << ::testing::PrintToString(peerEvents->with("contact-status"));
  // A second location of B: A sees both; nobody sees their own.
  RefObj::Ptr<UCC::Client> second(
      new UCC::Client(loop.ioService(), new RecordingListener(std::make_shared<Events>()), false),
      RefCounting::Adopt);
  second->connect(as(22));
  ASSERT_TRUE(testsupport::waitFor([&] { return events->count("contact-status 16 ") >= 2; }));
  EXPECT_EQ(0u, events->count("contact-status b "));
  second->disconnect();
  ASSERT_FALSE(events->wait("contact-off 16 ").empty());
  testsupport::waitFor([&] { return onIO([&] { return second->core()->getState() == 0; }); });
  second.reset();
}

// The server cuts A right after storing A's message while B keeps writing:
// A's request ends aborted; after the new login a sync from the last time
// stamp A saw brings every missed message once, A's own included.
TEST_F(UccChatFlow, ReconnectSyncsMissedMessagesOnce) {
  bothOnline();
  const ChatID chat(11, 22);
  events->wait("load-chat " + std::to_string(client->loadChat(chat, 0)));
  peerEvents->wait("load-chat " + std::to_string(peer->loadChat(chat, 0)));
  std::unique_ptr<UCC::BaseChat> a(client->findChat(chat));
  std::unique_ptr<UCC::BaseChat> b(peer->findChat(chat));
  ASSERT_TRUE(a && b);
  b->sendMessage("before", "");
  const std::string before = events->wait("message ");
  ASSERT_FALSE(before.empty());
  const uint64_t seen = std::stoull(value(before, "ts"), nullptr, 16);
  ASSERT_TRUE(server->commandOk(R"({"cmd":"cut-after-next-message","link":1})"));
  const uint32_t cut = a->sendMessage("cut off", "");
  const std::string aborted = events->wait("message-progress " + std::to_string(cut));
  EXPECT_EQ("4", value(aborted, "state")) << aborted;
  EXPECT_EQ("10004", value(aborted, "err"));
  ASSERT_TRUE(waitState(0));
  b->sendMessage("missed 1", "");
  b->sendMessage("missed 2", "");
  ASSERT_TRUE(testsupport::waitFor([&] { return peerEvents->count("message-progress ") == 3; }));
  const size_t mark = events->size();
  ASSERT_TRUE(connectAndLogin(as(11)));
  const uint32_t sync = client->syncHistory(seen);
  const std::string done = events->wait("history3 " + std::to_string(sync), 20s, mark);
  EXPECT_EQ("3", value(done, "state"));
  std::vector<std::string> replayed;
  const std::vector<std::string> lines = events->lines();
  for (size_t i = mark; i < lines.size(); ++i)
    if (lines[i].compare(0, 8, "message ") == 0) replayed.push_back(lines[i]);
  ASSERT_EQ(3u, replayed.size());
  EXPECT_NE(replayed[0].find("mine=1 history=1 request=" + std::to_string(sync) + " text=cut off"),
            std::string::npos)
      << replayed[0];
  EXPECT_NE(replayed[1].find("text=missed 1"), std::string::npos);
  EXPECT_NE(replayed[2].find("text=missed 2"), std::string::npos);
}

TEST_F(UccChatFlow, RequestIdsCookiesAbortsAndRecentChats) {
  startServer();
  // Before state 5: aborted at once, never started.
  const uint32_t early = client->loadRecentChats(0, 10, 0);
  EXPECT_EQ(1u, early);
  const std::string ab = events->wait("recent " + std::to_string(early));
  EXPECT_EQ("4", value(ab, "state"));
  EXPECT_EQ("10004", value(ab, "err"));
  EXPECT_NE(ab.find("text=Command aborted"), std::string::npos);
  EXPECT_EQ(0u, events->count("started"));
  ASSERT_TRUE(connectAndLogin(as(11)));
  makePeer();
  peer->connect(as(22));
  ASSERT_FALSE(peerEvents->wait("state 5").empty());
  std::unique_ptr<UCC::BaseChat> a;
  events->wait("load-chat " + std::to_string(client->loadChat(ChatID(11, 22), 0)));
  a.reset(client->findChat(ChatID(11, 22)));
  ASSERT_TRUE(a);
  a->sendMessage("one", "");
  ASSERT_FALSE(events->wait("message-progress").empty());
  // Request ids count calls; cookies count packets (the login took one).
  const uint32_t recent = client->loadRecentChats(0, 10, 0);
  EXPECT_EQ(4u, recent);
  const std::string item = events->wait("recent " + std::to_string(recent) + " state=2");
  EXPECT_EQ(UCC::cid2str(ChatID(11, 22)), value(item, "obj"));
  const std::string fin = events->wait("recent " + std::to_string(recent) + " state=3");
  EXPECT_EQ("1", value(fin, "value"));
  const auto started = events->with("started ");
  ASSERT_GE(started.size(), 4u);
  // The aborted request took cookie 1, the login 2, the chat load (id 2) 3.
  EXPECT_EQ("started 2", started[0]);
  EXPECT_EQ("started 3", started[1]);
  // A close aborts waiting requests in cookie order.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute","link":1})"));
  const uint32_t h1 = client->getHistoryFlushTime();
  const uint32_t h2 = client->getHistoryFlushTime();
  ASSERT_TRUE(
      testsupport::waitFor([&] { return events->count("started ") == started.size() + 2; }));
  client->disconnect();
  ASSERT_TRUE(waitState(0));
  const std::string f1 = events->wait("history4 " + std::to_string(h1));
  const std::string f2 = events->wait("history4 " + std::to_string(h2));
  EXPECT_EQ("10004", value(f1, "err"));
  EXPECT_EQ("10004", value(f2, "err"));
  const auto lines = events->lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), f1), std::find(lines.begin(), lines.end(), f2));
}

// Facade calls from four threads at once (run under ThreadSanitizer too).
TEST_F(UccChatFlow, FacadeCallsFromFourThreads) {
  bothOnline();
  events->wait("load-chat " + std::to_string(client->loadChat(ChatID(11, 22), 0)));
  std::vector<std::thread> threads;
  std::atomic<unsigned> ids{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        client->setOnlineStatus(t, "s");
        (void)client->myUID();
        (void)client->myContactInfo();
        (void)client->loginServerTime();
        std::unique_ptr<UCC::BaseChat> c(client->findChat(ChatID(11, 22)));
        if (c) ids += c->sendMessage("m", "") ? 1 : 0;
        ids += client->loadRecentChats(0, 1, 0) ? 1 : 0;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(200u, ids.load());
  ASSERT_TRUE(testsupport::waitFor([&] { return peerEvents->count("message ") == 100; }));
  EXPECT_EQ(11u, client->myUID());
}

} // namespace
