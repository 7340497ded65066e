// The server client over a real loopback link to the scripted DP server:
// link states, the identity from the welcome, conference and node events,
// BYE on disconnect, a server-side close, a declined hello.

#include "SessionTestSupport.h"

#include "ASIO/IOStream.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/ControlPackets.h"
#include "DP/NodeInfo.h"
#include "Exception/Exception.h"

#include "Log/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace SessionTest;

namespace {

// Each test gets a scripted server of its own, so recorded events and hello rules don't carry over
// to another test. The statics are set up before the server starts.
class ClientLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    initStatics();
    m_server.start();
  }
  DPServer m_server;
};

TEST_F(ClientLinkTest, StatesInOrderWithTheWelcomeIdentity) {
  Client a;
  // connect returns the hello as the server recorded it. The identity is read from that text and
  // compared with what the client holds, so both ends of the link are checked against each other.
  const std::string hello = a.connect(m_server, "NodeA");
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());

  const unsigned did = static_cast<unsigned>(DPServer::uintField(hello, "did"));
  const unsigned key = static_cast<unsigned>(DPServer::uintField(hello, "key"));
  const unsigned net = static_cast<unsigned>(DPServer::uintField(hello, "net"));
  ASSERT_NE(0u, did);
  EXPECT_EQ(did, a->myNodeDid());
  EXPECT_EQ(did, a->client()->did());
  EXPECT_EQ(key, a->client()->key());
  // The net id is read on the client's loop through onLoop, as is the listener port in the next
  // test, while the ids above are read directly from the test thread.
  EXPECT_EQ(net, onLoop(a.loop(), [&] { return a->client()->netId(); }));
  EXPECT_TRUE(a->isConnected());
  // What the hello carried: version, the node name, the link's local address,
  // no peer listener, the zero identity block and no session string.
  EXPECT_EQ(0x10002u, DPServer::uintField(hello, "version"));
  EXPECT_EQ("127.0.0.1", DPServer::field(hello, "localIp"));
  EXPECT_EQ(0u, DPServer::uintField(hello, "p2pPort", 99));
  EXPECT_EQ(0u, DPServer::uintField(hello, "session", 99));
  EXPECT_NE(std::string::npos, hello.find("\"extra\":[0,0,0]")) << hello;
  EXPECT_EQ("null", DPServer::field(hello, "helloStr"));
}

TEST_F(ClientLinkTest, HelloCarriesSessionValuesAndTheListenerPort) {
  // Any free port: parallel runs never fight over the default range.
  struct Env {
    // The variable is set before the client exists, and since env is declared first it is
    // destroyed last, so the setting covers the client's whole life and then leaves the process
    // for later tests.
    Env() { ::setenv("VX_DP_P2PPORT", "0", 1); }
    ~Env() { ::unsetenv("VX_DP_P2PPORT"); }
  } env;
  Client a;
  // The listener switch and the hello values have to be set before connect, because the hello goes
  // out during that call.
  a->p2pListen = true;
  a->setHelloValue(7);
  a->setHelloString("extra text");
  const std::string hello = a.connect(m_server, "NodeP");
  ASSERT_FALSE(hello.empty());
  // With port 0 the number isn't known beforehand, so the bound port is read back from the client
  // and compared with the one the hello announced.
  const unsigned port = onLoop(a.loop(), [&] { return a->client()->p2pPort(); });
  EXPECT_NE(0u, port);
  EXPECT_EQ(port, DPServer::uintField(hello, "p2pPort"));
  EXPECT_EQ(7u, DPServer::uintField(hello, "session"));
  EXPECT_EQ("extra text", DPServer::field(hello, "helloStr"));
}

// The session is started and connected by hand so that a null name can be passed. The server must
// then see STDNODE as the node name.
TEST_F(ClientLinkTest, DefaultNodeNameWhenNoneIsGiven) {
  Client a;
  ASSERT_EQ(0, a->start(&a.listener()));
  ASSERT_EQ(0, a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), nullptr, 5));
  ASSERT_TRUE(a.listener().waitFor("state 3"));
  EXPECT_FALSE(m_server.waitEvent("\"name\":\"STDNODE\"").empty());
}

// Listener events are plain text with the node id before the conference id. With node 12 in
// conference 4, for example, a join reads "addNewNode 12 4", which is how the expected strings
// below are put together.
TEST_F(ClientLinkTest, ConferenceAndNodeEventsReachTheListener) {
  Client a, b;
  a.connect(m_server, "NodeA");
  b.connect(m_server, "NodeB");
  const unsigned cnf = a.join(m_server, "room");
  ASSERT_NE(0u, cnf);
  const std::string ac = std::to_string(cnf);
  const std::string aDid = std::to_string(a.did()), bDid = std::to_string(b.did());
  // The own node is described to its joiner too.
  EXPECT_TRUE(a.listener().waitFor("addNewNode " + aDid + " " + ac));

  // The second join of the same room name must give the same conference id, otherwise the event
  // strings built from it would not apply to B.
  ASSERT_EQ(cnf, b.join(m_server, "room"));
  EXPECT_TRUE(a.listener().waitFor("addNewNode " + bDid + " " + ac));
  EXPECT_TRUE(b.listener().waitFor("addNewNode " + aDid + " " + ac));

  // Node information of a known node: an update.
  ASSERT_TRUE(m_server.commandOk(R"({"cmd":"nodeInfo","did":)" + bDid + R"(,"name":"NodeB2"})"));
  EXPECT_TRUE(a.listener().waitFor("getNodeInfo " + bDid + " " + ac));
  RefObj::Ptr<DP::NodeInfo> info = a->getNodeInfo(b.did());
  ASSERT_TRUE(info);
  EXPECT_EQ(b.did(), info->did);
  EXPECT_STREQ("NodeB2", info->name());
  info.reset();
  // An id that no node has gives an empty reference, not an exception.
  EXPECT_FALSE(a->getNodeInfo(4242));

  // B leaves: A hears it.
  ASSERT_EQ(0, b->leaveConference(cnf));
  EXPECT_TRUE(a.listener().waitFor("nodeLeave " + bDid + " " + ac));

  // A is kicked: the conference is gone.
  ASSERT_TRUE(m_server.commandOk(R"({"cmd":"kick","did":)" + aDid + R"(,"cnf":)" + ac + "}"));
  EXPECT_TRUE(a.listener().waitFor("cnfKicked " + ac));
  EXPECT_EQ(0u, onLoop(a.loop(), [&] { return a->cnfManager()->size(); }));
  // After the kick the conference is no longer held, so leaving it is refused with 3, whereas B's
  // leave of a joined conference returned 0.
  EXPECT_EQ(3, a->leaveConference(cnf));
}

// A return of 0 only says that the request was accepted locally. The refusal comes later from the
// server, so each one is awaited as a listener event.
TEST_F(ClientLinkTest, DeclinesReachTheListener) {
  Client a;
  a.connect(m_server, "NodeA");
  const std::string aDid = std::to_string(a.did());
  ASSERT_EQ(0, a->join2Conference("DECLINE-room"));
  EXPECT_TRUE(a.listener().waitFor("cnfDeclined DECLINE-room / conference refused by test server"));
  // A decline without keys: both texts unknown.
  ASSERT_EQ(0, a->join2Conference("DECLINE-NOKEYS-room"));
  EXPECT_TRUE(a.listener().waitFor("cnfDeclined UNKNOWN / UNKNOWN"));

  const unsigned cnf = a.join(m_server, "room");
  ASSERT_NE(0u, cnf);
  ASSERT_EQ(0, a->startStream(cnf, 1, "DECLINE-stream"));
  EXPECT_TRUE(a.listener().waitFor("strmDeclined " + std::to_string(cnf) +
                                   " DECLINE-stream / stream refused by test server"));
  // The link survives every decline.
  EXPECT_TRUE(a->isConnected());
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());
}

TEST_F(ClientLinkTest, DisconnectSendsByeAndEndsTheLink) {
  Client a;
  a.connect(m_server, "NodeA");
  const unsigned did = a.did();
  // The event count is taken before the disconnect, so that the search for the BYE starts behind
  // everything the connection has already recorded.
  const size_t mark = m_server.eventCount();
  ASSERT_EQ(0, a->disconnect());
  EXPECT_TRUE(a.listener().waitFor("state 4"));
  // Once the link is gone the node id reads 0, so an id needed afterwards has to be saved first,
  // as did is above.
  EXPECT_EQ(0u, a->myNodeDid());
  EXPECT_FALSE(a->isConnected());
  const std::string bye = m_server.waitEvent(
      [&](const std::string& l) {
        // Three things must match in one event: it is a packet, it comes from this client's node
        // id, and its type is 10. Another kind of packet from the same client doesn't satisfy the
        // wait.
        return l.find("\"ev\":\"packet\"") != std::string::npos &&
               DPServer::uintField(l, "did") == did && DPServer::uintField(l, "type") == 10;
      },
      10s, mark);
  EXPECT_FALSE(bye.empty()) << "no BYE reached the server";
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3, 4}), a.listener().states());
  // Without a link a join is refused and a new connect is accepted.
  EXPECT_EQ(2, a->join2Conference("room"));
  EXPECT_EQ(0, a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), "NodeA", 5));
  // The listener keeps its history across links: four states from the first link and three from
  // the second make seven. Waiting for "state 3" would succeed at once on the old entry, hence the
  // wait on the count.
  EXPECT_TRUE(testsupport::waitFor([&] { return a.listener().states().size() == 7; }));
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3, 4, 1, 2, 3}), a.listener().states());
}

// A is in two conferences and B streams in one of them, so the close has to end both a conference
// with a stream and one without.
TEST_F(ClientLinkTest, ServerCloseEndsEveryConference) {
  Client a, b;
  a.connect(m_server, "NodeA");
  b.connect(m_server, "NodeB");
  const unsigned cnf1 = a.join(m_server, "room1");
  const unsigned cnf2 = a.join(m_server, "room2");
  ASSERT_NE(0u, cnf1);
  ASSERT_NE(0u, cnf2);
  ASSERT_EQ(cnf1, b.join(m_server, "room1"));
  ASSERT_EQ(0, b->startStream(cnf1, 1, "bs"));
  ASSERT_TRUE(testsupport::waitFor([&] { return !a.listener().matching("strmStarted ").empty(); }));
  const std::string started = a.listener().matching("strmStarted ").front();
  // The stream id isn't known in advance, so it is cut from the event after the last space:
  // "strmStarted 4 11" would give "11". It is kept as text because it is only used to build the
  // expected stop event.
  const std::string strm = started.substr(started.rfind(' ') + 1);

  ASSERT_TRUE(m_server.commandOk(R"({"cmd":"close","did":)" + std::to_string(a.did()) + "}"));
  // State 4 is awaited first because it is the last of the two events. By then the stream's stop
  // must already be recorded, so the next check needs no wait of its own.
  EXPECT_TRUE(a.listener().waitFor("state 4"));
  EXPECT_TRUE(a.listener().has("strmStoped " + std::to_string(cnf1) + " " + strm));
  EXPECT_EQ(0u, onLoop(a.loop(), [&] { return a->cnfManager()->size(); }));
  EXPECT_EQ(0u, a->myNodeDid());
  // The stream event comes before the link state.
  const auto ev = a.listener().events();
  auto stoped = std::find(ev.begin(), ev.end(), "strmStoped " + std::to_string(cnf1) + " " + strm);
  auto gone = std::find(ev.begin(), ev.end(), "state 4");
  // Both positions are offsets into one snapshot of the event list, so the smaller offset is the
  // earlier event.
  EXPECT_LT(stoped - ev.begin(), gone - ev.begin());
}

TEST_F(ClientLinkTest, DeclinedHelloDropsTheLinkWithState4) {
  // keepOpen: the server would leave the link open; the client ends it.
  ASSERT_TRUE(m_server.commandOk(
      R"({"cmd":"helloRule","name":"NodeD","decline":true,"reason":"go away","keepOpen":true})"));
  // The capture is opened before the client exists, so the decline can't be logged before anyone
  // is collecting.
  LogTest::ScopedCapture capture(Log::FLT);
  Client a;
  ASSERT_EQ(0, a->start(&a.listener()));
  ASSERT_EQ(0, a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), "NodeD", 5));
  ASSERT_TRUE(a.listener().waitFor("state 4"));
  // State 3 is missing: the link came up and the hello was declined, so the sequence goes from 2
  // straight to 4.
  EXPECT_EQ((std::vector<unsigned>{1, 2, 4}), a.listener().states());
  EXPECT_FALSE(a->isConnected());
  EXPECT_FALSE(m_server.waitEvent("\"ev\":\"closed\"").empty());
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t.find("DP:: server decline our HELLO packet: go away") != std::string::npos;
  EXPECT_TRUE(logged);
}

// The node name itself makes the server decline without giving a reason. The log line must still
// be written, with UNKNOWN in the reason's place.
TEST_F(ClientLinkTest, DeclinedHelloWithoutReasonLogsUnknown) {
  LogTest::ScopedCapture capture(Log::FLT);
  Client a;
  ASSERT_EQ(0, a->start(&a.listener()));
  ASSERT_EQ(
      0, a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), "DECLINE-NOKEYS-x", 5));
  ASSERT_TRUE(a.listener().waitFor("state 4"));
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t.find("DP:: server decline our HELLO packet: UNKNOWN") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ClientLinkTest, TheOwnKeyNeverReachesALogLine) {
  // All mask bits are set so that no log level is left out of the search.
  LogTest::ScopedCapture capture(0xFFFFFFFFu);
  Client a;
  const std::string hello = a.connect(m_server, "NodeK");
  ASSERT_FALSE(hello.empty());
  a.join(m_server, "room");
  a->disconnect();
  ASSERT_TRUE(a.listener().waitFor("state 4"));
  const unsigned key = static_cast<unsigned>(DPServer::uintField(hello, "key"));
  // The key is searched for in the three ways a number is usually printed. A 32-bit value needs at
  // most 8 hex digits or 10 decimal ones plus the closing zero, so 16 bytes are enough for each.
  char upper[16], lower[16], dec[16];
  std::snprintf(upper, sizeof(upper), "%08X", key);
  std::snprintf(lower, sizeof(lower), "%08x", key);
  std::snprintf(dec, sizeof(dec), "%u", key);
  // A search that finds nothing proves little if nothing was captured. Seeing the "My DID" line
  // shows that the log of the welcome was really examined.
  bool sawWelcome = false;
  for (const std::string& t : capture->texts()) {
    EXPECT_EQ(std::string::npos, t.find(upper)) << t;
    EXPECT_EQ(std::string::npos, t.find(lower)) << t;
    EXPECT_EQ(std::string::npos, t.find(dec)) << t;
    sawWelcome |= t.find("DP:: My DID") != std::string::npos;
  }
  EXPECT_TRUE(sawWelcome);
}

TEST_F(ClientLinkTest, ConnectWhileALinkExistsReturns1AndDeliversNothing) {
  Client a;
  a.connect(m_server, "NodeA");
  EXPECT_EQ(1, a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), "NodeA", 5));
  // Draining the loop gives an event caused by the refused connect the chance to arrive before the
  // states are compared.
  a.loop().drain();
  EXPECT_EQ((std::vector<unsigned>{1, 2, 3}), a.listener().states());
}

// The request returns 0 and raises state 1 even though the session was never started, but no
// connection follows: the server records no "connected" event.
TEST_F(ClientLinkTest, ConnectOnASessionNotStartedDeliversState1Only) {
  Client a;
  // A listener without start, so that the event of the request is seen.
  a->eventMgr().setListener(&a.listener());
  EXPECT_EQ(0, a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), "NodeA", 5));
  a.loop().drain();
  EXPECT_EQ((std::vector<unsigned>{1}), a.listener().states());
  EXPECT_FALSE(a->isConnected());
  EXPECT_TRUE(m_server.findEvents({"\"ev\":\"connected\""}).empty());
}

TEST_F(ClientLinkTest, ReceivedCnfJoinWithoutItsZeroByteFailsVerification) {
  DP::Packets::CnfJoin good("room");
  EXPECT_NO_THROW(good.verifyPacket());
  // This constructor takes a text size instead of a text. Four bytes leave no room for the closing
  // zero, so after "room" is copied behind the 8-byte header the last byte is 'm'.
  DP::Packets::CnfJoin bad(4u);
  std::memcpy(bad.bytes() + 8, "room", 4);
  try {
    bad.verifyPacket();
    // Reached only if verifyPacket returns normally. The catch below then checks the message too,
    // so that a different exception doesn't pass for the expected one.
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_NE(std::string::npos,
              std::string(e.what()).find("CnfJoin::verifyPacket() - last byte must be 0x00"));
  }
}

} // namespace
