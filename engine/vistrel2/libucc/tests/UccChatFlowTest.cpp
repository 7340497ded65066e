// Two clients through the scripted chat server: private and room chats,
// presence, reconnect with sync, request ids and cookies, aborts, recent
// chats, facade calls from several threads.

#include "UccTestSupport.h"

#include "UCC/Chat.h"
#include "UCC/Requests.h"
#include "UCC/Roster.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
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
  // Both sides open the private chat of 11 and 22.
  void openPrivateChat(std::unique_ptr<UCC::BaseChat>& a, std::unique_ptr<UCC::BaseChat>& b) {
    const ChatID chat(11, 22);
    events->wait("load-chat " + std::to_string(client->loadChat(chat, 0)));
    peerEvents->wait("load-chat " + std::to_string(peer->loadChat(chat, 0)));
    a.reset(client->findChat(chat));
    b.reset(peer->findChat(chat));
    ASSERT_TRUE(a && b);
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
  ASSERT_TRUE(peerEvents->waitExactly("message ", 5));
  ASSERT_TRUE(events->waitExactly("message-progress ", 5));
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
  ASSERT_TRUE(peerEvents->waitExactly("room-updated " + roomText, 2));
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
  ASSERT_TRUE(events->waitCount("contact-status 16 ", 2));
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
  ASSERT_TRUE(peerEvents->waitExactly("message-progress ", 3));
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
  ASSERT_TRUE(events->waitExactly("started ", started.size() + 2));
  client->disconnect();
  ASSERT_TRUE(waitState(0));
  const std::string f1 = events->wait("history4 " + std::to_string(h1));
  const std::string f2 = events->wait("history4 " + std::to_string(h2));
  EXPECT_EQ("10004", value(f1, "err"));
  EXPECT_EQ("10004", value(f2, "err"));
  const auto lines = events->lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), f1), std::find(lines.begin(), lines.end(), f2));
}

// Typing-style notifications, read marks and message user data between two
// clients of a private chat.
TEST_F(UccChatFlow, NotificationsReadMarksAndMessageUserData) {
  bothOnline();
  std::unique_ptr<UCC::BaseChat> a, b;
  openPrivateChat(a, b);
  b->sendMessage("read me", "");
  const std::string got = events->wait("message ");
  ASSERT_FALSE(got.empty());
  const std::string ts = value(got, "ts");
  const std::string chat = UCC::cid2str(a->cid());

  a->sendNotification("{\"type\":\"typing\"}", false);
  const std::string note = peerEvents->wait("notification ");
  EXPECT_EQ("notification " + chat + " from=b text={\"type\":\"typing\"}", note);

  a->setMRS(std::stoull(ts, nullptr, 16));
  const std::string mrs = peerEvents->wait("mrs ");
  EXPECT_EQ(chat, mrs.substr(4, chat.size())) << mrs;
  EXPECT_EQ("b", value(mrs, "uid"));
  EXPECT_EQ(ts, value(mrs, "val"));
  // The second time stamp is the server's, at or after the message.
  EXPECT_LE(std::stoull(ts, nullptr, 16), std::stoull(value(mrs, "ts"), nullptr, 16));

  const uint32_t mud = a->setMessageUserData(std::stoull(ts, nullptr, 16), "{\"pinned\":true}");
  EXPECT_EQ("3", value(events->wait("mud-progress " + std::to_string(mud)), "state"));
  EXPECT_EQ("message-userdata " + chat + " ts=" + ts + " data={\"pinned\":true}",
            peerEvents->wait("message-userdata "));
  // Nothing of it comes back to the sender.
  EXPECT_EQ(0u, events->count("notification "));
  EXPECT_EQ(0u, events->count("mrs "));
  EXPECT_EQ(0u, events->count("message-userdata "));
}

// A reaction travels as a notification and stays with its message: a later
// history load shows it as a reaction record of the reacting user.
TEST_F(UccChatFlow, ReactionReachesPeerAndStaysWithTheMessage) {
  bothOnline();
  std::unique_ptr<UCC::BaseChat> a, b;
  openPrivateChat(a, b);
  a->sendMessage("react to me", "");
  const std::string got = peerEvents->wait("message ");
  ASSERT_FALSE(got.empty());
  const uint64_t ts = std::stoull(value(got, "ts"), nullptr, 16);
  const std::string json =
      "{\"type\":\"msg_emoji\", \"msg_ts\": " + std::to_string(ts) + ", \"code\":128077}";
  b->sendNotification(json, true);
  EXPECT_NE(events->wait("notification ").find("from=16 text=" + json), std::string::npos);
  ASSERT_FALSE(server->waitEvent("\"ev\":\"reaction\"").empty());
  const size_t mark = events->size();
  const uint32_t load = client->loadHistoryForChat(a->cid(), 0, 10, 0);
  EXPECT_EQ("3", value(events->wait("history1 " + std::to_string(load), 20s, mark), "state"));
  const std::string replayed = events->wait("message ", 20s, mark);
  EXPECT_EQ("1f44d:16", value(replayed, "reactions")) << replayed;
  EXPECT_EQ("1", value(replayed, "history"));
  EXPECT_EQ(std::to_string(load), value(replayed, "request"));
}

// The sender learns that its message reached the other user, once the
// message is stored, with the message's time stamp.
TEST_F(UccChatFlow, DeliveryStatusReachesTheSender) {
  bothOnline();
  std::unique_ptr<UCC::BaseChat> a, b;
  openPrivateChat(a, b);
  const uint32_t id = a->sendMessage("deliver me", "");
  const std::string ok = events->wait("message-progress " + std::to_string(id));
  const std::string mds = events->wait("mds ");
  ASSERT_FALSE(mds.empty());
  EXPECT_EQ("mds " + UCC::cid2str(a->cid()) + " msg=" + value(ok, "ts") +
                " status=delivered details=22",
            mds);
  EXPECT_EQ(0u, peerEvents->count("mds "));
}

// User-data records are shared by the devices of one user: a device that
// asks for a record before its login gets the stored copy, later changes
// arrive live, and a login that holds the newest copy gets nothing again.
TEST_F(UccChatFlow, UserDataSharedBetweenDevicesOfOneUser) {
  startServer();
  ASSERT_TRUE(connectAndLogin(as(11)));
  const std::string first = "fav:1";
  const uint32_t set = client->setUserData(1, 0, first.data(), first.size());
  const std::string done = events->wait("userdata-progress " + std::to_string(set));
  EXPECT_EQ("3", value(done, "state")) << done;
  // The record key is the low half of the value.
  EXPECT_EQ("1", value(done, "value"));
  const std::string stored = server->waitEvent("\"ev\":\"user-data\"");
  const uint64_t v1 = testsupport::DPServer::uintField(stored, "version");

  auto deviceEvents = std::make_shared<Events>();
  RefObj::Ptr<UCC::Client> device(
      new UCC::Client(loop.ioService(), new RecordingListener(deviceEvents), false),
      RefCounting::Adopt);
  device->requestUserData(1);
  device->connect(as(11));
  ASSERT_FALSE(deviceEvents->wait("state 5").empty());
  EXPECT_EQ("userdata 1 " + hex64(v1) + " " + first, deviceEvents->wait("userdata "));

  const std::string second = "fav:1,2";
  client->setUserData(1, v1, second.data(), second.size());
  ASSERT_TRUE(deviceEvents->waitExactly("userdata ", 2));
  const std::string pushed = deviceEvents->with("userdata ").back();
  EXPECT_NE(pushed.find(" " + second), std::string::npos) << pushed;
  const uint64_t v2 = std::stoull(pushed.substr(11, pushed.find(' ', 11) - 11), nullptr, 16);
  EXPECT_LT(v1, v2);
  // The setting device itself gets no copy.
  EXPECT_EQ(0u, events->count("userdata "));

  // Again with the newest copy held: the login says so and gets nothing.
  device->disconnect();
  ASSERT_TRUE(testsupport::waitFor([&] { return deviceEvents->states().back() == 0; }));
  const size_t logins = 2; // the first device's and the second's first
  device->connect(as(11));
  ASSERT_TRUE(deviceEvents->waitExactly("state 5", 2));
  // The server's events are read on their own thread: wait for the login's.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return server->findEvents({"\"ev\":\"login\""}).size() == logins + 1; }));
  const auto loginEvents = server->findEvents({"\"ev\":\"login\""});
  // Entry 42: key 1, then the version, both little-endian.
  std::string held = "01000000";
  for (int i = 0; i < 8; ++i) {
    char b[3];
    snprintf(b, sizeof(b), "%02x", static_cast<unsigned>((v2 >> (8 * i)) & 0xff));
    held += b;
  }
  EXPECT_NE(loginEvents.back().find(held), std::string::npos) << loginEvents.back();
  const std::string later = "after";
  client->setUserData(1, v2, later.data(), later.size());
  ASSERT_TRUE(deviceEvents->waitExactly("userdata ", 3));
  EXPECT_NE(deviceEvents->with("userdata ").back().find(" after"), std::string::npos);
  device->disconnect();
  testsupport::waitFor([&] { return deviceEvents->states().back() == 0; });
  device.reset();
  testsupport::waitFor([&] { return deviceEvents->destroyed.load(); }, 10s);
}

// With a roster the client keeps contacts from the server and merges the
// presence of each contact's locations: ties go to the lowest location, a
// higher priority wins, ClientOff falls back, no location is offline. The
// listener's per-location calls stay silent; room creation takes the
// contact's access id from the roster.
TEST_F(UccChatFlow, RosterKeepsContactsAndMergesPresence) {
  startServer();
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5},{"uid":33,"aid":41,"name":"Cy","group":7}]})"));
  makeClient(true);
  ASSERT_TRUE(connectAndLogin(as(11)));
  UCC::Roster* roster = client->getRoster();
  ASSERT_TRUE(roster);
  ASSERT_FALSE(events->wait("roster-changed").empty());
  UCC::Contact::Ptr bob = roster->contactByUID(22);
  ASSERT_TRUE(bob);
  EXPECT_EQ(40u, bob->getInfo()->aid);
  EXPECT_EQ(5u, bob->getInfo()->group);
  EXPECT_EQ("Bob", bob->getInfo()->displayName);
  ASSERT_TRUE(roster->contactByUID(33));
  EXPECT_EQ(7u, roster->contactByUID(33)->getInfo()->group);
  std::vector<uint64_t> added;
  UCC::RosterEvent ev;
  while (roster->popEvent(ev))
    if (ev.type == UCC::RET_ADD_CONTACT) added.push_back(ev.uid);
  EXPECT_EQ((std::vector<uint64_t>{22, 33}), added);

  auto status = [&] { return bob->getActualStatus(); };
  // Two locations of Bob with the same priority: the lower location shows.
  makePeer();
  peer->setOnlineStatus("away", "first");
  peer->connect(as(22));
  ASSERT_FALSE(peerEvents->wait("state 5").empty());
  ASSERT_TRUE(testsupport::waitFor([&] { return status()->text == "first"; }));
  auto secondEvents = std::make_shared<Events>();
  RefObj::Ptr<UCC::Client> second(
      new UCC::Client(loop.ioService(), new RecordingListener(secondEvents), false),
      RefCounting::Adopt);
  second->setOnlineStatus("dnd", "second");
  second->connect(as(22));
  ASSERT_FALSE(secondEvents->wait("state 5").empty());
  ASSERT_TRUE(server
                  ->waitEvent([](const std::string& l) {
                    return l.find("\"ev\":\"status\"") != std::string::npos &&
                           l.find("\"text\":\"second\"") != std::string::npos;
                  })
                  .size());
  // A marker after the second status: once it shows, the second was seen.
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"presence","uid":33,"location":50,"priority":10,"code":2,"text":"marker"})"));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return roster->contactByUID(33)->getActualStatus()->text == "marker"; }));
  EXPECT_EQ("first", status()->text);
  EXPECT_EQ(UCC::ContactStatusCode(3), status()->code);
  // A higher priority at another location wins; its end falls back.
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"presence","uid":22,"location":90,"priority":90,"code":5,"show":"dnd","text":"busy"})"));
  ASSERT_TRUE(testsupport::waitFor([&] { return status()->text == "busy"; }));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"presence","uid":22,"location":90,"off":true})"));
  ASSERT_TRUE(testsupport::waitFor([&] { return status()->text == "first"; }));
  // The first location goes: the second shows; both gone: offline.
  peer->disconnect();
  ASSERT_TRUE(testsupport::waitFor([&] { return status()->text == "second"; }));
  second->disconnect();
  ASSERT_TRUE(testsupport::waitFor([&] { return status()->code == UCC::ContactStatusCode(0); }));
  EXPECT_EQ(0, status()->priority);
  testsupport::waitFor([&] { return secondEvents->states().back() == 0; });
  second.reset();
  // Per-location presence went to the roster, not to the listener.
  EXPECT_EQ(0u, events->count("contact-status "));
  EXPECT_EQ(0u, events->count("contact-off "));
  bool modified = false;
  while (roster->popEvent(ev))
    modified = modified || (ev.type == UCC::RET_MODIFY_CONTACT && ev.uid == 22);
  EXPECT_TRUE(modified);

  // Room creation names Bob with his access id from the roster.
  UCC::CreateRoomReq req;
  req.members = {22};
  req.title = "Roster room";
  EXPECT_EQ("3", value(events->wait("start-room " + std::to_string(client->createGroupChat(req))),
                       "state"));
  ASSERT_TRUE(testsupport::waitFor([&] { return !packets(13).empty(); }));
  const auto launches = packets(13);
  // Entry 12 (members with access ids): 22 with aid 40 (0x28).
  EXPECT_NE(launches.back().find("0c0000010c"
                                 "1600000000000000"
                                 "28000000"),
            std::string::npos)
      << launches.back();

  // A removal from the server takes the contact off.
  ASSERT_TRUE(
      server->commandOk(R"({"cmd":"roster","uid":11,"remove":true,"contacts":[{"uid":33}]})"));
  ASSERT_TRUE(testsupport::waitFor([&] { return !roster->contactByUID(33); }));
}

// Room requests start on the caller's thread and build their packets there:
// join and kick read the member's access id from the roster, room creation
// the roster's kind from the login, while the chat thread changes the
// roster and logs in again (run under ThreadSanitizer too). Every request
// is answered once, and each join or kick names the member with an access
// id the roster had for it.
TEST_F(UccChatFlow, RoomRequestsFromOtherThreadsWhileTheRosterChanges) {
  startServer();
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5},{"uid":33,"aid":41,"name":"Cy","group":5}]})"));
  makeClient(true);
  ASSERT_TRUE(connectAndLogin(as(11)));
  ASSERT_FALSE(events->wait("roster-changed").empty());
  UCC::CreateRoomReq req;
  req.members = {22};
  req.title = "Threads";
  const std::string started =
      events->wait("start-room " + std::to_string(client->createGroupChat(req)));
  const std::string roomText = value(started, "obj");
  ASSERT_FALSE(events->wait("room-updated " + roomText).empty());
  std::unique_ptr<UCC::BaseChat> chat(client->findChat(UCC::str2cid(roomText)));
  UCC::GroupChat* room = dynamic_cast<UCC::GroupChat*>(chat.get());
  ASSERT_TRUE(room);

  std::mutex idsLock;
  std::vector<std::string> asked; // "join N", "kick N", "start-room N"
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Each thread asks again once its last three are answered, at the pace
  // of the server.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        const std::string j = "join " + std::to_string(room->join(33));
        const std::string k = "kick " + std::to_string(room->kickMember(33));
        const std::string r = "start-room " + std::to_string(client->createGroupChat(req));
        {
          std::lock_guard<std::mutex> g(idsLock);
          asked.insert(asked.end(), {j, k, r});
        }
        for (const std::string& a : {j, k, r})
          if (events->wait(a + " ").empty()) return;
      }
    });
  // Meanwhile: Cy's access id changes, Bob goes and comes back, and the
  // link drops and logs in again (the threads are joined whatever fails).
  UCC::Roster* roster = client->getRoster();
  auto has = [&](uint64_t uid, uint32_t aid) {
    UCC::Contact::Ptr c = roster->contactByUID(uid);
    return c && c->getInfo()->aid == aid;
  };
  auto changes = [&]() -> ::testing::AssertionResult {
    for (int round = 0; round < 6; ++round) {
      const uint32_t aid = 42 + round;
      const bool bob = round % 2 == 1;
      if (!server->commandOk(R"({"cmd":"roster","uid":11,"contacts":[{"uid":33,"aid":)" +
                             std::to_string(aid) + R"(,"name":"Cy","group":5}]})") ||
          !server->commandOk(std::string(R"({"cmd":"roster","uid":11,)") +
                             (bob ? "" : R"("remove":true,)") +
                             R"("contacts":[{"uid":22,"aid":40,"name":"Bob","group":5}]})"))
        return ::testing::AssertionFailure() << "roster command refused";
      if (!testsupport::waitFor([&] { return has(33, aid) && has(22, 40) == bob; }))
        return ::testing::AssertionFailure() << "roster of round " << round << " not seen";
      if (round == 3) {
        const size_t before = events->size();
        if (!server->commandOk(R"({"cmd":"drop"})") || !waitState(0, 20s, before))
          return ::testing::AssertionFailure() << "the link did not drop";
        ::testing::AssertionResult in = connectAndLogin(as(11));
        if (!in) return in;
      }
    }
    return ::testing::AssertionSuccess();
  };
  const ::testing::AssertionResult changed = changes();
  stop = true;
  for (auto& t : threads)
    t.join();
  ASSERT_TRUE(changed);
  ASSERT_GE(asked.size(), 6u);
  // Each answered (done, refused or aborted), once.
  for (const std::string& a : asked)
    ASSERT_TRUE(events->waitExactly(a + " ", 1)) << a << " " << events->count(a + " ");
  // The joins and kicks that reached the server name Cy with an access id
  // the roster gave it (none when the roster had been emptied at the drop).
  std::set<std::string> aids;
  for (unsigned type : {14u, 15u})
    for (const std::string& line : packets(type)) {
      // The packet's bytes: the user id at 40, its access id at 48.
      const size_t hex = line.find("\"hex\":\"");
      ASSERT_NE(std::string::npos, hex) << line;
      const std::string p = line.substr(hex + 7);
      ASSERT_GT(p.size(), 104u) << line;
      EXPECT_EQ("2100000000000000", p.substr(80, 16)) << line;
      aids.insert(p.substr(96, 8));
    }
  std::set<std::string> known = {"ffffffff"};
  for (int aid = 41; aid <= 47; ++aid) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x000000", aid);
    known.insert(hex);
  }
  for (const std::string& aid : aids)
    EXPECT_EQ(1u, known.count(aid)) << aid;
  EXPECT_FALSE(aids.empty());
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
  ASSERT_TRUE(peerEvents->waitExactly("message ", 100));
  EXPECT_EQ(11u, client->myUID());
}

} // namespace
