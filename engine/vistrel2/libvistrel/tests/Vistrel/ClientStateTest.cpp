// The client's state machine against the scripted server: refusals retried
// on the tick, kick, server loss with the own streams started again after
// the rejoin, a hook that disconnects, the connect time-out, reconnecting
// an active client. The tests call onTick instead of waiting for it.

#include "ScreenShareFixture.h"

#include "DP/SessionImpl.h"

#include "support/RawSocket.h"

#include "Log/LogCapture.h"

using namespace sstest;
using Vistrel::AClient;

namespace {

// Holds the one client most tests need and helpers that reach it through side->run(), so client
// state is read on its own loop and not on the test's thread.
struct ClientState : ScreenShare {
  void TearDown() override {
    // The client goes first, as it was built with the base fixture's codec and may still be using
    // the test clock.
    side.reset();
    AClient::s_msecClock = s_defaultClock;
    ScreenShare::TearDown();
  }
  void make(uint32_t sid = 1001) {
    side.reset(new Side(std::to_string(sid) + ":user", sid, codec.get()));
  }
  // Counts from the start of the server's log, so events of earlier clients in the same test are
  // included.
  size_t serverCount(const std::string& ev) const {
    return server.findEvents({"\"ev\":\"" + ev + "\""}).size();
  }
  uint32_t pending() {
    return side->run([&] { return side->client->pendingOperation(); });
  }
  void tick() {
    side->run([&] {
      side->client->onTick();
      return 0;
    });
  }
  RefObj::Ptr<TestWBHost> publish(const char* name) {
    return side->run([&] {
      // Adopt takes over the reference the object was created with. The copy in side->owned keeps
      // the host alive even when the test drops the returned pointer.
      RefObj::Ptr<TestWBHost> h(new TestWBHost(side->client.get(), name, 3, 32, 32, side->journal),
                                RefCounting::Adopt);
      side->owned.push_back(h);
      side->client->startStream(h.get());
      return h;
    });
  }

  std::unique_ptr<Side> side;
  static uint64_t (*s_defaultClock)();
};
// Copied during static initialisation, before a test can replace the clock, so TearDown has the
// real one to put back.
uint64_t (*ClientState::s_defaultClock)() = AClient::s_msecClock;

struct Refusal {
  const char* what;
  const char* conference;
  const char* stream; // null: none published
  const char* serverEvent;
  const char* error;
};

} // namespace

TEST_F(ClientState, RefusalsAreRetriedOnTheTick) {
  const Refusal cases[] = {
      {"join", "DECLINE-room", nullptr, "cnfDeclined",
       "error 2 -1 conference refused by test server"},
      {"stream", "room", "DECLINE-screen", "strmDeclined",
       "error 2 -1 stream refused by test server"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    // The server outlives the clients of this loop, so each case measures from its own starting
    // count.
    const size_t before = serverCount(c.serverEvent);
    RefObj::Ptr<TestWBHost> h;
    if (c.stream) h = publish(c.stream);
    side->connect(server, c.conference);
    ASSERT_TRUE(side->journal.waitFor(c.error));
    ASSERT_TRUE(waitFor([&] { return serverCount(c.serverEvent) == before + 1; }));
    // The refusal finished the operation; nothing else is tried until the tick.
    ASSERT_TRUE(waitFor([&] { return pending() == AClient::OpNone; }));
    // A refused stream must be marked as not requested again, or the tick would have nothing to
    // start.
    if (h) EXPECT_FALSE(side->run([&] { return h->startRequested; }));
    tick();
    // One tick gives one more attempt, which is refused like the first: before + 1 becomes before
    // + 2.
    ASSERT_TRUE(waitFor([&] { return serverCount(c.serverEvent) == before + 2; }));
    ASSERT_TRUE(side->journal.waitFor(c.error, 2));
    // Dropped before the side, whose client and journal it was built with.
    h.reset();
    side.reset();
  }
}

TEST_F(ClientState, KickReconnectsAndRejoinsOnTheTicks) {
  make();
  side->connect(server, "room");
  ASSERT_TRUE(side->waitJoined());
  // Both ids are read while the client is joined; the conference id is 0 after the kick.
  const uint32_t cnf = side->run([&] { return side->client->conferenceId(); });
  const uint32_t did = side->did();
  ASSERT_TRUE(server.commandOk("{\"cmd\":\"kick\",\"did\":" + std::to_string(did) +
                               ",\"cnf\":" + std::to_string(cnf) + "}"));
  ASSERT_TRUE(side->journal.waitFor("disconnected"));
  std::vector<std::string> lines = side->journal.lines();
  const std::vector<std::string> expected = {"error 2 -1 Kicked",
                                             "error 1 -1 Fail connect to server", "disconnected"};
  auto kicked = std::find(lines.begin(), lines.end(), expected[0]);
  // Must stop the test on failure, because the range below is built from this iterator.
  ASSERT_NE(lines.end(), kicked);
  // Compares three neighbouring lines, so an extra or reordered callback between the kick and the
  // disconnect fails the test too.
  EXPECT_EQ(expected, std::vector<std::string>(kicked, kicked + 3));
  EXPECT_EQ(0u, side->run([&] { return side->client->conferenceId(); }));
  // The tick has to survive the kick, as it is what brings the client back.
  EXPECT_TRUE(side->run([&] { return side->client->isTickRunning(); }));
  tick();
  // The second "joined " line is the rejoin; the first came from waitJoined().
  ASSERT_TRUE(side->journal.waitFor("joined ", 2));
}

TEST_F(ClientState, ServerLossRestartsTheOwnStreamsAfterTheRejoin) {
  make();
  RefObj::Ptr<TestWBHost> h = publish("board");
  side->connect(server, "room");
  // The event shows that the server handled the start; the stream id checked next shows that the
  // answer reached the client.
  ASSERT_TRUE(waitFor([&] { return serverCount("strmStart") == 1; }));
  ASSERT_TRUE(waitFor([&] { return side->run([&] { return h->streamId != 0; }); }));
  const uint32_t did = side->did();
  ASSERT_TRUE(server.commandOk("{\"cmd\":\"close\",\"did\":" + std::to_string(did) + "}"));
  ASSERT_TRUE(side->journal.waitFor("disconnected"));
  EXPECT_TRUE(side->journal.has("error 1 -1 Fail connect to server"));
  // All three values are read in one call on the loop, so they belong to the same moment. The host
  // object survives the loss, but its id and start request are reset so that it can be started
  // again.
  side->run([&] {
    EXPECT_EQ(0u, h->streamId);
    EXPECT_FALSE(h->startRequested);
    EXPECT_EQ(0u, side->client->activeStreamCount());
    return 0;
  });
  tick();
  ASSERT_TRUE(side->journal.waitFor("joined ", 2));
  ASSERT_TRUE(waitFor([&] { return serverCount("strmStart") == 2; }));
  ASSERT_TRUE(waitFor([&] { return side->run([&] { return h->streamId != 0; }); }));
  const std::vector<std::string> starts = server.findEvents({"\"ev\":\"strmStart\""});
  // The last start event is the one after the rejoin, and it has to carry the same stream name.
  EXPECT_EQ("board", DPServer::field(starts.back(), "name"));
}

TEST_F(ClientState, AHookThatDisconnectsEndsInIdle) {
  make();
  side->connect(server, "room");
  ASSERT_TRUE(side->waitJoined());
  side->run([&] {
    TestClient* c = side->client.get();
    // Disconnects from inside the client's own error callback, so the code that reported the kick
    // continues on a client that has already been told to stop.
    c->errorHook = [c](uint32_t) { c->disconnect(); };
    return 0;
  });
  const uint32_t cnf = side->run([&] { return side->client->conferenceId(); });
  ASSERT_TRUE(server.commandOk("{\"cmd\":\"kick\",\"did\":" + std::to_string(side->did()) +
                               ",\"cnf\":" + std::to_string(cnf) + "}"));
  ASSERT_TRUE(side->journal.waitFor("error 2 -1 Kicked"));
  // The session goes away some time after the error line is written, so this is polled.
  ASSERT_TRUE(
      waitFor([&] { return side->run([&] { return side->client->dpSession() == nullptr; }); }));
  // Unlike after a plain kick, the tick is off: a disconnect asked for by the user must not lead
  // to a reconnect.
  EXPECT_FALSE(side->run([&] { return side->client->isTickRunning(); }));
  EXPECT_FALSE(side->run([&] { return side->client->isActive(); }));
  tick(); // nothing to do without a session
  // The connect failure that follows a plain kick is not reported here, since the hook ended the
  // session first.
  EXPECT_EQ(0u, side->journal.count("error 1 "));
}

namespace {
// Atomic because the test thread moves the time while the client's loop reads it.
std::atomic<uint64_t> s_testNow{0};
uint64_t testClock() {
  return s_testNow.load();
}
} // namespace

TEST_F(ClientState, ConnectWithoutAnswerEndsAfterItsTimeOut) {
  // Replaced before the client exists, so the connect start and the later ticks are measured on
  // the same clock.
  AClient::s_msecClock = testClock;
  s_testNow = 100000;
  testsupport::RawListener silent; // accepts and never answers
  make();
  side->run([&] {
    side->client->connect("127.0.0.1", silent.port(), "room");
    return 0;
  });
  // Accepting the connection proves that the attempt is under way before the time is moved.
  testsupport::RawSocket first = silent.accept();
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(AClient::OpConnect, pending());
  // The connect started at 100000, so this tick sees 14999 ms elapsed and the next one 15000,
  // which pins the limit to the millisecond.
  s_testNow += 14999;
  tick();
  EXPECT_EQ(AClient::OpConnect, pending()); // not yet
  s_testNow += 1;
  tick();
  // Given up and tried again at once.
  testsupport::RawSocket second = silent.accept();
  EXPECT_TRUE(second.valid());
  EXPECT_EQ(AClient::OpConnect, pending());
}

TEST_F(ClientState, ConnectOnAnActiveClientStartsOverWithTheNewConference) {
  make();
  side->connect(server, "room");
  ASSERT_TRUE(side->waitJoined());
  // There is no disconnect() in between: connect() itself has to leave the first conference.
  side->connect(server, "other");
  ASSERT_TRUE(side->journal.waitFor("joined ", 2));
  EXPECT_EQ("other", side->run([&] { return side->client->conferenceName(); }));
  // The client's own journal can be ahead of the server's event lines, so the count is awaited
  // before the last join is read.
  ASSERT_TRUE(waitFor([&] { return serverCount("join") == 2; }));
  const std::vector<std::string> joins = server.findEvents({"\"ev\":\"join\""});
  EXPECT_EQ("other", DPServer::field(joins.back(), "name"));
}

TEST_F(ClientState, OwnStreamsStartOneAfterTheOtherInListOrder) {
  make();
  // Both are published before the connection exists, so neither can start until the join is done
  // and the list order decides.
  RefObj::Ptr<TestWBHost> a = publish("first");
  RefObj::Ptr<TestWBHost> b = publish("second");
  side->connect(server, "room");
  ASSERT_TRUE(
      waitFor([&] { return side->run([&] { return a->streamId != 0 && b->streamId != 0; }); }));
  // The server's event lines may trail its answers.
  ASSERT_TRUE(waitFor([&] { return serverCount("strmStart") == 2; }));
  const std::vector<std::string> starts = server.findEvents({"\"ev\":\"strmStart\""});
  EXPECT_EQ("first", DPServer::field(starts[0], "name"));
  EXPECT_EQ("second", DPServer::field(starts[1], "name"));
  // The first stream was given the lower id, which agrees with the order of the start events.
  EXPECT_LT(a->streamId, b->streamId);
  EXPECT_EQ(AClient::OpNone, pending());
}

TEST_F(ClientState, AnOwnStreamThatStartsAfterItsObjectWentIsStopped) {
  make();
  side->connect(server, "room");
  ASSERT_TRUE(side->waitJoined());
  side->run([&] {
    // Not added to side->owned, unlike in publish(), so h is the owner's only reference and ends
    // with this lambda.
    RefObj::Ptr<TestWBHost> h(new TestWBHost(side->client.get(), "gone", 3, 32, 32, side->journal),
                              RefCounting::Adopt);
    side->client->startStream(h.get());
    // The owner lets it go before the server answers: the unbound object is
    // removed on the loop first.
    return 0;
  });
  // The server can only be told to stop a stream it has started, so this event shows that the late
  // answer was handled and not just dropped.
  ASSERT_TRUE(waitFor([&] { return serverCount("strmStop") == 1; }));
  EXPECT_EQ(nullptr, side->run([&] { return side->client->firstStream(); }));
  ASSERT_TRUE(waitFor([&] { return pending() == AClient::OpNone; }));
}

TEST_F(ClientState, NodesWithoutALeadingNumberMapToNoUser) {
  make(1001);
  side->connect(server, "room");
  ASSERT_TRUE(side->waitJoined());
  Side guest("guest", 0, codec.get());
  guest.connect(server, "room");
  ASSERT_TRUE(guest.waitJoined());
  Side zero("0:zero", 0, codec.get());
  zero.connect(server, "room");
  ASSERT_TRUE(zero.waitJoined());
  // Joins with leading zeros in its node name, while its session number is plain 42.
  Side padded("0042:padded", 42, codec.get());
  padded.connect(server, "room");
  ASSERT_TRUE(padded.waitJoined());
  // "0042" is the number 42: mapped; "guest" and "0" are not.
  ASSERT_TRUE(waitFor([&] {
    // Each client learns of the others on its own, so both views are awaited before the mappings
    // are checked.
    return side->run([&] { return side->client->nodeIdForSession(42) == padded.did(); }) &&
           guest.run([&] { return guest.client->nodeIdForSession(1001) != 0; });
  }));
  EXPECT_EQ(0u, side->run([&] { return side->client->sessionIdForNode(guest.did()); }));
  EXPECT_EQ(0u, side->run([&] { return side->client->sessionIdForNode(zero.did()); }));
  // The guest's data arrives as from user 0.
  EXPECT_TRUE(guest.run([&] { return guest.client->sendDataTo("hi", 2, 1001); }));
  // 6869 is "hi" in hex; the 0 before it is the sender's user number.
  ASSERT_TRUE(side->journal.waitFor("dataFrom 0 6869"));
}

// Data for a stream the client does not have is a fault while its session
// runs; once the session was let go (a leave), what it still delivers while
// its stop is on its way is not.
TEST_F(ClientState, DataOfASessionLetGoIsNoFault) {
  make();
  side->connect(server, "room");
  ASSERT_TRUE(side->waitJoined());
  const uint32_t cnf = side->run([&] { return side->client->conferenceId(); });
  // Runs fn on the client's loop and returns the FLT lines logged meanwhile. The capture is set up
  // before the call and read after it, so it covers the whole of fn.
  auto flts = [&](const std::function<void()>& fn) {
    LogTest::ScopedCapture cap(Log::FLT);
    side->run([&] {
      fn();
      return 0;
    });
    return cap->texts();
  };
  // No stream was ever started, so 77 and 78 are unknown ids, one for each of the two data
  // callbacks.
  const std::vector<std::string> running = flts([&] {
    side->client->onStrmData(cnf, 77);
    side->client->onStrmRData(cnf, 78);
  });
  EXPECT_EQ((std::vector<std::string>{"Active stream 77 not found", "Active stream 78 not found"}),
            running);
  // The disconnect and the data share one loop call, so nothing else can run on the loop between
  // them and finish the stop first.
  const std::vector<std::string> letGo = flts([&] {
    side->client->disconnect();
    side->client->onStrmData(cnf, 77);
    side->client->onStrmRData(cnf, 78);
  });
  // front() is evaluated only when the expectation fails, when the vector is not empty.
  EXPECT_TRUE(letGo.empty()) << letGo.front();
}
