/*
 * Runs the DP link protocol over TCP connections and checks what it sends, applies, reports and
 * closes. Some tests put one SDK client connection against a raw peer that writes hand-made bytes,
 * others join two SDK ends through an acceptor. The connections work on an event loop, so a test
 * reaches protocol state through onLoop() and uses waitFor() until the recorded LinkEvents show
 * the expected result; reading the records without that wait would race with the network. The
 * closing tests call protocol objects directly and need no socket.
 */
#include "DP/BaseProtocol.h"
#include "DP/BasePackets.h"
#include "DP/ControlPackets.h"
#include "DP/ControlProtocol.h"
#include "DP/LinkTestSupport.h"
#include "DP/PacketTestUtil.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/TCPAcceptor.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include <atomic>

using namespace DPLinkTest;

namespace {

// A client connection of the SDK with a recording control protocol, talking
// to a raw peer of the test.
class RawLink : public RawLinkTest {
protected:
  // The shared packets are set up before dial(), because packets can arrive as soon as the link
  // exists and the control factory hands out a shared instance for a KeepAlive.
  void SetUp() override {
    LoopTest::SetUp();
    DPTest::initSharedPackets();
    proto = new RecordingProtocol(ev);
    dial(proto, "DPTestConn");
  }

  // The records are kept apart from the protocol because tests still read them after the link has
  // closed. The protocol is handed to dial(), and the fixture does not delete it.
  std::shared_ptr<LinkEvents> ev = std::make_shared<LinkEvents>();
  RecordingProtocol* proto = nullptr;
};

// One byte sequence the protocol has to refuse. The wire text starts with the little-endian length
// of the whole packet, then the type, so "0C 00 00 00 01 00 00 00" announces 12 bytes of type 1.
struct BadCase {
  const char* name;
  const char* wire;  // hex
  const char* error; // exact text of the one error report
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// RawLink is already a GoogleTest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RawLinkRefuses : public RawLink, public ::testing::WithParamInterface<BadCase> {};

// Accepts DP connections with recording protocols.
class DPServerFactory : public ASIO::IConnectionFactory {
public:
  explicit DPServerFactory(boost::asio::io_context& c) : ctx(c) {}
  // Protocols are stored in the order of their creation, so index 0 belongs to the first accepted
  // connection. The list holds plain pointers and does not own them.
  ASIO::Connection* newConnection(unsigned) override {
    auto* p = new RecordingProtocol(events);
    auto* c = new ASIO::Connection(ctx, p, "DPServerConn");
    std::lock_guard<std::mutex> lock(mutex);
    protocols.push_back(p);
    return c;
  }
  // Gives null until that many connections have been accepted, which lets SetUp() poll it. The
  // lock is needed because SetUp() also calls this outside the loop, while newConnection() may be
  // adding an entry.
  RecordingProtocol* protocolAt(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return i < protocols.size() ? protocols[i] : nullptr;
  }
  boost::asio::io_context& ctx;
  std::shared_ptr<LinkEvents> events = std::make_shared<LinkEvents>();
  std::mutex mutex;
  std::vector<RecordingProtocol*> protocols;
};

// Both ends are DP protocols of the SDK: an accepted Connection and a
// ClientConnection.
class TwoSidedLink : public LoopTest {
protected:
  void SetUp() override {
    LoopTest::SetUp();
    DPTest::initSharedPackets();
    factory.reset(new DPServerFactory(ctx()));
    onLoop(loop, [this] {
      acceptor.reset(new ASIO::TCPAcceptor(factory.get(), ctx()));
      // Port 0 lets the system pick a free port, so test runs do not compete for a fixed one. The
      // client below asks the acceptor which port it got.
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      client = new RecordingProtocol(clientEv);
      conn.reset(new ASIO::ClientConnection(ctx(), client, "DPClientConn"));
      conn->connect(0x7F000001u, static_cast<int>(acceptor->localPort()), 5);
      return 0;
    });
    // Both ends have to be checked. A TCP connect can complete on the client while the accepting
    // side has not yet made its Connection, and then the server protocol or its stream would still
    // be null.
    ASSERT_TRUE(waitFor([this] {
      return onLoop(loop, [this] {
        RecordingProtocol* s = factory->protocolAt(0);
        return conn->getState() == ASIO::IOStream::Connected && s && s->getStream() &&
               s->getStream()->getState() == ASIO::IOStream::Connected;
      });
    }));
    server = factory->protocolAt(0);
    // Held weakly because a test such as ByeClosesBothEnds ends the connection itself. TearDown()
    // then closes the stream only if it still exists.
    serverStream = onLoop(loop, [this] { return server->getStream()->selfPtr(); });
  }
  // Streams and acceptor are closed on the loop, where they work, before the loop itself is torn
  // down. The factory goes last because the acceptor was given it as a plain pointer.
  void TearDown() override {
    onLoop(loop, [this] {
      conn->close();
      if (boost::shared_ptr<ASIO::IOStream> s = serverStream.lock()) s->close();
      acceptor->stop();
      acceptor.reset();
      return 0;
    });
    conn.reset();
    LoopTest::TearDown();
    factory.reset();
  }

  std::unique_ptr<DPServerFactory> factory;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  std::shared_ptr<LinkEvents> clientEv = std::make_shared<LinkEvents>();
  RecordingProtocol* client = nullptr;
  RecordingProtocol* server = nullptr;
  boost::weak_ptr<ASIO::IOStream> serverStream;
  boost::shared_ptr<ASIO::ClientConnection> conn;
};

// The clock is installed as a plain function and so cannot carry state of its own; its script
// lives in these globals. They are atomic because the test thread sets them and the loop thread
// reads them.
std::atomic<uint64_t> g_clockValues[2];
std::atomic<int> g_clockCalls{0};
// Calls alternate between the two values: the first returns g_clockValues[0], the second
// g_clockValues[1], the third g_clockValues[0] again. A test resets g_clockCalls to 0 so that its
// first reading is the start time.
uint64_t scriptedClock() {
  return g_clockValues[g_clockCalls.fetch_add(1) % 2].load();
}

} // namespace

TEST_F(RawLink, FramesPacketsSplitAnywhere) {
  // Welcome (did 7, key 0x1234, net 0x55) and CnfKicked (conference 3), cut
  // inside the first header and inside the second body.
  const std::string wire = bytes("14 00 00 00 05 00 00 00 07 00 00 00 34 12 00 00 55 00 00 00"
                                 "0C 00 00 00 08 00 00 00 03 00 00 00");
  ASSERT_TRUE(peer.send(wire.substr(0, 3)));
  ASSERT_TRUE(waitFor([] { return true; }, 5ms));
  // The second piece ends at byte 29. The first packet takes 20 bytes, so 9 belong to the second
  // one: its 8 header bytes and a single byte of its body.
  ASSERT_TRUE(peer.send(wire.substr(3, 26)));
  ASSERT_TRUE(peer.send(wire.substr(29)));
  ASSERT_TRUE(waitFor([this] { return ev->appliedTypes().size() == 2; }));
  EXPECT_EQ((std::vector<unsigned>{5, 8}), ev->appliedTypes());
  // The recorded body is the whole packet, with its 8 header bytes in front.
  EXPECT_EQ("14 00 00 00 05 00 00 00 07 00 00 00 34 12 00 00 55 00 00 00",
            ev->read<std::string>([this] { return ev->bodies[0]; }));
  EXPECT_TRUE(ev->errorTexts().empty());
}

// Ping is type 0x0B and Pong type 0x0C. The value 0x12345678 travels in little-endian order and
// has to come back unchanged.
TEST_F(RawLink, AnswersPingWithPongOfTheSameValue) {
  ASSERT_TRUE(peer.send(bytes("0C 00 00 00 0B 00 00 00 78 56 34 12")));
  EXPECT_EQ(bytes("0C 00 00 00 0C 00 00 00 78 56 34 12"), peer.recv(12));
}

TEST_F(RawLink, KeepAliveIsIgnoredAndIdleTicksSendOne) {
  ASSERT_TRUE(peer.send(bytes("08 00 00 00 01 00 00 00")));
  ASSERT_TRUE(waitFor([this] { return ev->appliedTypes().size() == 1; }));
  EXPECT_EQ(20u, onLoop(loop, [this] { return conn->getIOTimeOutSec(); }));
  // The idle ticks of the 20 s time-out, called as the stream calls them.
  onLoop(loop, [this] {
    proto->onIOIdle(3, 3); // written recently: nothing
    proto->onIOIdle(3, 2); // half the time-out without writing: a keep-alive
    return 0;
  });
  EXPECT_EQ(bytes("08 00 00 00 01 00 00 00"), peer.recv(8));
  // Nothing follows the one keep-alive, so neither the received KeepAlive nor the first idle tick
  // caused a packet.
  EXPECT_EQ("", peer.recv(1, 50ms));
  EXPECT_TRUE(ev->errorTexts().empty());
}

// Waiting until the Pong has been applied gives the checks their meaning, since before that the
// statistics would be untouched anyway. The gate value 1 means closed.
TEST_F(RawLink, UnsolicitedPongChangesNothing) {
  ASSERT_TRUE(peer.send(bytes("0C 00 00 00 0C 00 00 00 01 00 00 00")));
  ASSERT_TRUE(waitFor([this] { return ev->appliedTypes().size() == 1; }));
  EXPECT_EQ(0u, onLoop(loop, [this] { return proto->pingCount(); }));
  EXPECT_EQ(1, onLoop(loop, [this] { return proto->pingGate(); }));
}

TEST_F(RawLink, ByeFromThePeerClosesTheLink) {
  ASSERT_TRUE(peer.send(bytes("08 00 00 00 0A 00 00 00")));
  EXPECT_TRUE(peer.waitClosed());
  // The peer can see the socket close before the close has been recorded on this side, so the
  // count is waited for. A Bye is a regular end and leaves no error.
  EXPECT_TRUE(waitFor([this] { return ev->closeCount() == 1; }));
  EXPECT_TRUE(ev->errorTexts().empty());
}

TEST_P(RawLinkRefuses, WithOneReadErrorAndCloses) {
  ASSERT_TRUE(peer.send(bytes(GetParam().wire)));
  EXPECT_TRUE(peer.waitClosed());
  ASSERT_TRUE(waitFor([this] { return ev->closeCount() == 1; }));
  // The whole list is compared, so a second report for the same packet fails the test as well.
  EXPECT_EQ(std::vector<std::string>{GetParam().error}, ev->errorTexts());
  for (unsigned t : ev->appliedTypes())
    EXPECT_TRUE(t == 9) << "only READY reaches applyPacket (and fails there), got " << t;
}

// The cases fail at different stages: at the announced size, at packet creation, at verification,
// and for READY when it is applied. CnfJoinedWithoutZero has 16 fixed bytes and "AB", 18 in all,
// with no closing zero. SizeAboveLimit announces 0x00080001, which is 524289 bytes, but sends only
// the header, so the refusal cannot wait for a body.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawLinkRefuses,
    ::testing::Values(
        BadCase{"KeepAliveAnnouncing12", "0C 00 00 00 01 00 00 00 00 00 00 00",
                "DP::ControlProtocol: Size of created packet is 8 (type 0x00000001) but "
                "requested 12"},
        BadCase{"WelcomeTooShort", "0C 00 00 00 05 00 00 00 00 00 00 00",
                "DP::ControlProtocol: Size of created packet is 20 (type 0x00000005) but "
                "requested 12"},
        BadCase{"UnknownType", "08 00 00 00 00 20 00 00",
                "DP::ControlProtocol: Can't create packet with size 8 and type 8192 "
                "(0x00002000)"},
        BadCase{"P2PTypeOnControlLink",
                "14 00 00 00 01 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                "DP::ControlProtocol: Can't create packet with size 20 and type 4097 "
                "(0x00001001)"},
        BadCase{"ReadyNotAppliedHere", "08 00 00 00 09 00 00 00",
                "Exception in DP::ControlProtocol::onGetPacket(0x0009) - DP::ControlProtocol: "
                "Unknown how to apply packet 9 (0x00000009)"},
        BadCase{"CnfJoinedWithoutZero", "12 00 00 00 06 00 00 00 01 00 00 00 02 00 00 00 41 42",
                "Exception in DP::ControlProtocol::onGetPacket(0x0006) - "
                "CnfJoined::verifyPacket() - last byte must be 0x00"},
        BadCase{"HelloShorterThanItsFixedPart",
                "12 00 00 00 02 00 00 00 02 00 01 00 00 00 00 00 00 00",
                "Exception in DP::ControlProtocol::onGetPacket(0x0002) - BasePacket verification "
                "failed for packet 2. Packet body size is 10, but must be 24 or more."},
        BadCase{"SizeBelowHeader", "04 00 00 00 01 00 00 00",
                "LPProtocol::onDataReceived() - Package size (4 bytes) less then packet header "
                "size (8 bytes)"},
        BadCase{"SizeAboveLimit", "01 00 08 00 01 00 00 00",
                "LPProtocol::onDataReceived() - Package too large (524289 bytes)"}));

TEST_F(TwoSidedLink, PingMeasuresTheRoundTripOnceTheGateIsOpen) {
  g_clockValues[0] = 1000;
  g_clockValues[1] = 1042;
  g_clockCalls = 0;
  // The calls run in one loop task, so the Pong cannot be handled between the last two ping()
  // calls and the second of them surely finds the first outstanding.
  onLoop(loop, [this] {
    client->setClock(&scriptedClock);
    client->ping(); // gate closed: nothing
    EXPECT_EQ(0, g_clockCalls.load());
    client->openPingGate();
    client->ping();
    client->ping(); // outstanding: nothing
    return 0;
  });
  ASSERT_TRUE(waitFor(
      [this] { return clientEv->read<size_t>([this] { return clientEv->rtts.size(); }) == 1; }));
  // The ping that went out read 1000 and the arriving Pong read 1042, which gives 42. The server
  // applied a single packet of type 11, so the other two ping() calls sent nothing.
  EXPECT_EQ(std::vector<unsigned>{42},
            clientEv->read<std::vector<unsigned>>([this] { return clientEv->rtts; }));
  EXPECT_EQ((std::vector<unsigned>{11}), factory->events->appliedTypes());
  EXPECT_EQ(0, onLoop(loop, [this] { return client->pingGate(); }));
  EXPECT_EQ(42u, onLoop(loop, [this] { return client->pingLast(); }));
}

TEST_F(TwoSidedLink, ByeClosesBothEnds) {
  onLoop(loop, [this] {
    server->bye();
    return 0;
  });
  // The sender of the Bye closes too, and each end records one close. The client has applied type
  // 10, the Bye itself.
  EXPECT_TRUE(waitFor(
      [this] { return clientEv->closeCount() == 1 && factory->events->closeCount() == 1; }));
  EXPECT_EQ(std::vector<unsigned>{10}, clientEv->appliedTypes());
  EXPECT_TRUE(clientEv->errorTexts().empty());
}

TEST_F(TwoSidedLink, ControlPacketsReachTheOtherEnd) {
  onLoop(loop, [this] {
    // Packets are made with new and handed to sendDPPacket(); the test does not release them.
    auto* w = new DP::Packets::Welcome();
    w->setDid(7);
    w->setKey(0xABCD);
    w->setNet(3);
    server->sendDPPacket(w);
    auto* j = new DP::Packets::CnfJoined(5, 0, "room");
    server->sendDPPacket(j);
    client->sendDPPacket(new DP::Packets::CnfLeave(5, 7));
    return 0;
  });
  // Order is kept within one direction, so the client must see 5 before 6. The two directions are
  // independent, and each is waited for on its own.
  ASSERT_TRUE(waitFor([this] { return clientEv->appliedTypes().size() == 2; }));
  EXPECT_EQ((std::vector<unsigned>{5, 6}), clientEv->appliedTypes());
  ASSERT_TRUE(waitFor([this] { return factory->events->appliedTypes().size() == 1; }));
  EXPECT_EQ(std::vector<unsigned>{7}, factory->events->appliedTypes());
}

// The protocol has no link here and gets its samples straight through onPong(). Minimum, maximum
// and first value cover the whole life of the protocol, so 100 stays the maximum after it has left
// the average.
TEST(DPBaseProtocol, RoundTripStatisticsKeepTheLastTenInTheAverage) {
  DP::BaseProtocol p;
  for (unsigned rtt : {100u, 10u, 10u, 10u, 10u, 10u, 10u, 10u, 10u, 10u})
    p.onPong(rtt);
  EXPECT_EQ(10u, p.pingCount());
  EXPECT_EQ(19u, p.pingAvg()); // (100 + 9 * 10) / 10
  EXPECT_EQ(10u, p.pingMin());
  EXPECT_EQ(100u, p.pingMax());
  EXPECT_EQ(100u, p.pingFirst());
  p.onPong(20); // the 11th drops the first from the average
  EXPECT_EQ(11u, p.pingCount());
  EXPECT_EQ(11u, p.pingAvg()); // (9 * 10 + 20) / 10
  EXPECT_EQ(10u, p.pingMin());
  EXPECT_EQ(100u, p.pingMax());
  EXPECT_EQ(20u, p.pingLast());
  EXPECT_EQ(1, p.pingGate()) << "the gate starts closed";
}

// The base factory knows Ping but gives null for Welcome, which the control factory makes. Those
// two are destroyed by the caller, whereas KeepAlive comes back as the shared instance and must
// not be.
TEST(DPBaseProtocol, FactoriesOfTheTwoProtocols) {
  DPTest::initSharedPackets();
  DP::BaseProtocol base;
  DP::ControlProtocol control;
  EXPECT_STREQ("DP::BaseProtocol", base.protocolName());
  EXPECT_STREQ("DP::ControlProtocol", control.protocolName());
  EXPECT_EQ(nullptr, base.createPacket(DP::Packets::Welcome::TYPE, 20u));
  DP::Packets::BasePacket* w = control.createPacket(DP::Packets::Welcome::TYPE, 20u);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(20u, w->bufferSize());
  w->destroyBuffer();
  EXPECT_EQ(DP::Packets::KeepAlive::instance(), control.createPacket(1u, 8u));
  DP::Packets::BasePacket* ping = base.createPacket(DP::Packets::Ping::TYPE, 12u);
  ASSERT_NE(nullptr, ping);
  ping->destroyBuffer();
}

TEST(DPBaseProtocol, RefusedPacketsAreReleased) {
  DPTest::initSharedPackets();
  DP::ControlProtocol control;
  // The counter is global, so it is read after the shared packets and the protocol exist;
  // otherwise their buffers could be counted as a leak.
  const int before = Utils::IBuffer::s_iBuffersCount.load();
  // A Welcome announced with 24 bytes: made, found wrong, released.
  const std::string header = bytes("18 00 00 00 05 00 00 00");
  // The cast selects the overload that takes raw header bytes. 0x18 announces 24 bytes, but a
  // Welcome has 20.
  EXPECT_EQ(nullptr, static_cast<Protocols::LPProtocol&>(control).createPacket(header.data()));
  EXPECT_EQ(before, Utils::IBuffer::s_iBuffersCount.load());
}
