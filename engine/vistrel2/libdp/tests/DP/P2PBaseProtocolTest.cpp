/*
 * Runs the peer protocol on a real client connection and talks to it from a raw socket with
 * hand-made packets. Bytes sent by the peer are parsed on the loop thread and handed to the
 * protocol, which answers on the socket, passes them to a stream or closes the link. Tests check
 * the reply bytes on the raw socket and the events recorded in ev. Streams and the protocol belong
 * to the loop thread, so the tests touch them through onLoop and also drop their stream references
 * there. Packets start with a little-endian length, which counts the 8-byte header, and a type.
 */
#include "DP/LinkTestSupport.h"
#include "DP/P2PTestProtocol.h"
#include "DP/PacketTestUtil.h"

#include "ASIO/ClientConnection.h"
#include "DP/P2PPackets.h"
#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace DPLinkTest;
using namespace DPTest;

namespace {

// Atomic because the test thread sets it while the protocol reads it on the loop thread. The value
// carries over between tests, so a test that depends on it sets it first.
std::atomic<uint64_t> g_now{5000};
uint64_t testNow() {
  return g_now.load();
}

// The SDK's end of a peer link (a client connection with the test peer
// protocol) and a raw peer of the test at the other end.
class P2PRawLink : public RawLinkTest {
protected:
  // The loop must run before dial, which posts work to it. The clock is set before the link
  // exists, while no other thread can use the protocol yet. The connection owns the protocol from
  // dial on, so proto is valid only until TearDown drops the connection.
  void SetUp() override {
    LoopTest::SetUp();
    DPTest::initSharedPackets();
    proto = new P2PTestProtocol(ev);
    proto->setClock(&testNow);
    dial(proto, "P2PTestConn");
  }

  // A stream of this node that the protocol serves (loop thread).
  RefObj::Ptr<RDataStream> addStream(uint32_t cnfId, uint32_t strmId) {
    // Adopt takes over the reference that new created, so no extra one is left behind. The data
    // managers are made before the protocol can find the stream.
    return onLoop(loop, [this, cnfId, strmId] {
      RefObj::Ptr<RDataStream> s(new RDataStream(cnfId, strmId, 1, &origin), RefCounting::Adopt);
      s->createDataManagers();
      proto->addStream(s.get());
      return s;
    });
  }

  // Shared with the protocol, so the recorded events stay readable after the link has closed.
  std::shared_ptr<P2PEvents> ev = std::make_shared<P2PEvents>();
  P2PTestProtocol* proto = nullptr;
  TestNode origin{77};
};

TEST_F(P2PRawLink, AnswersStreamPingForAnUnknownStreamWithoutLookup) {
  ASSERT_TRUE(peer.send(bytes("14 00 00 00 09 10 00 00 03 00 00 00 04 00 00 00 78 56 34 12")));
  // The pong repeats the ping byte for byte except for the type, 0x1009 becoming 0x100A, so the
  // sender gets its own time stamp back.
  EXPECT_EQ(bytes("14 00 00 00 0A 10 00 00 03 00 00 00 04 00 00 00 78 56 34 12"), peer.recv(20));
  EXPECT_TRUE(ev->read<bool>([this] { return ev->lookups.empty(); }));
  EXPECT_TRUE(ev->errorTexts().empty());
}

TEST_F(P2PRawLink, SubscribeAndUnsubscribeGoOutAsThePeerExpects) {
  onLoop(loop, [this] {
    proto->subscribe(3, 4, 5);
    proto->unSubscribe(3, 4);
    return 0;
  });
  // The three arguments follow the header as 32-bit words in call order. The second packet has no
  // third word and is 16 bytes long.
  EXPECT_EQ(bytes("14 00 00 00 04 10 00 00 03 00 00 00 04 00 00 00 05 00 00 00"), peer.recv(20));
  EXPECT_EQ(bytes("10 00 00 00 05 10 00 00 03 00 00 00 04 00 00 00"), peer.recv(16));
}

TEST_F(P2PRawLink, StreamPongGoesToItsStreamWhichReportsTheRoundTrip) {
  RefObj::Ptr<RDataStream> s = addStream(3, 4);
  // Set before the pong is sent, because the loop thread may handle it at once. The pong carries
  // 0x3E8 = 1000, so the round trip is 1100 - 1000 = 100, the 0x64 in the reply.
  TestClock::now = 1100;
  // Pong of a stream ping sent at 1000: the stream answers with its statistics.
  ASSERT_TRUE(peer.send(bytes("14 00 00 00 0A 10 00 00 03 00 00 00 04 00 00 00 E8 03 00 00")));
  const std::string stat = peer.recv(20);
  ASSERT_EQ(20u, stat.size());
  EXPECT_EQ(bytes("14 00 00 00 0B 10 00 00 03 00 00 00 04 00 00 00 64 00 00 00"), stat);
  typedef std::vector<std::pair<unsigned, unsigned>> Lookups;
  EXPECT_EQ((Lookups{{3, 4}}), ev->read<Lookups>([this] { return ev->lookups; }));
  onLoop(loop, [&s] {
    s.reset();
    return 0;
  });
}

TEST_F(P2PRawLink, ReliableDataAndAcksReachTheStreamsManager) {
  RefObj::Ptr<RDataStream> s = addStream(3, 4);
  // RData index 9 with 2 payload bytes, then the ack of index 9; then both
  // for a stream this node does not have (dropped without reply).
  const std::string rdata = "22 00 00 00 0F 10 00 00 03 00 00 00 04 00 00 00 2A 00 00 00"
                            "00 00 00 00 01 00 00 80 09 00 00 00 AB CD";
  const std::string ack = "1C 00 00 00 10 10 00 00 03 00 00 00 04 00 00 00 2A 00 00 00"
                          "00 00 00 00 09 00 00 00";
  const std::string rdataElsewhere = "22 00 00 00 0F 10 00 00 03 00 00 00 05 00 00 00"
                                     "2A 00 00 00 00 00 00 00 01 00 00 80 09 00 00 00 AB CD";
  // All three packets go out in one send, so the receiver also has to split them by their length
  // fields: 34, 28 and 34 bytes.
  ASSERT_TRUE(peer.send(bytes(rdata) + bytes(ack) + bytes(rdataElsewhere)));
  ASSERT_TRUE(waitFor([this] { return ev->appliedTypes().size() == 3; }));
  // Work posted here runs after the handler of the third packet has returned, so the recorder is
  // complete and is read on its own thread. The index 9 appears once in each list, which shows
  // that the packet for stream 5 did not reach stream 4.
  onLoop(loop, [this, &s] {
    EXPECT_EQ(std::vector<uint32_t>{9}, s->recorder()->received);
    EXPECT_EQ(std::vector<ASIO::IOStream*>{conn.get()}, s->recorder()->links);
    EXPECT_EQ(std::vector<uint32_t>{9}, s->recorder()->acks);
    s.reset();
    return 0;
  });
  // An empty result after 50 ms means that nothing was sent back, neither for the known stream nor
  // for the unknown one.
  EXPECT_EQ("", peer.recv(1, std::chrono::milliseconds(50)));
  EXPECT_TRUE(ev->errorTexts().empty());
}

// These are the lower bounds of the two lengths; one byte less is refused in the cases at the end.
TEST_F(P2PRawLink, ShortestVariablePacketsAreAccepted) {
  // P2PStrmData of 24 bytes (no payload) and P2PDCNodeData of 12 (no pairs).
  ASSERT_TRUE(peer.send(bytes("18 00 00 00 03 10 00 00 01 00 00 00 02 00 00 00 00 00 00 00"
                              "00 00 00 00"
                              "0C 00 00 00 0E 10 00 00 01 00 00 00")));
  ASSERT_TRUE(waitFor([this] { return ev->appliedTypes().size() == 2; }));
  EXPECT_EQ((std::vector<unsigned>{0x1003, 0x100E}), ev->appliedTypes());
  EXPECT_TRUE(ev->errorTexts().empty());
}

TEST_F(P2PRawLink, IdleTicksPingOnceTheGateIsOpenAndKeepTheLinkAlive) {
  // Fixes the ping's stamp: 5000 is 0x1388, the 88 13 00 00 expected below.
  g_now = 5000;
  onLoop(loop, [this] {
    proto->onIOIdle(3, 3); // gate closed, written recently: nothing
    return 0;
  });
  EXPECT_EQ("", peer.recv(1, std::chrono::milliseconds(50)));
  onLoop(loop, [this] {
    proto->openPingGate();
    proto->onIOIdle(3, 3); // a ping stamped with the clock
    proto->onIOIdle(3, 2); // ping outstanding: only the keep-alive
    return 0;
  });
  EXPECT_EQ(bytes("0C 00 00 00 0B 00 00 00 88 13 00 00"), peer.recv(12));
  EXPECT_EQ(bytes("08 00 00 00 01 00 00 00"), peer.recv(8));
  EXPECT_EQ("", peer.recv(1, std::chrono::milliseconds(50)));
  // The clock moves before the pong is sent, so the sample is 5042 - 5000 = 42 whenever the loop
  // gets to it.
  g_now = 5042;
  ASSERT_TRUE(peer.send(bytes("0C 00 00 00 0C 00 00 00 88 13 00 00")));
  ASSERT_TRUE(
      waitFor([this] { return ev->read<size_t>([this] { return ev->rtts.size(); }) == 1; }));
  EXPECT_EQ(std::vector<unsigned>{42},
            ev->read<std::vector<unsigned>>([this] { return ev->rtts; }));
}

TEST_F(P2PRawLink, ClosingDropsTheLinksSubscriberFromEveryStream) {
  RefObj::Ptr<RDataStream> a = addStream(3, 4);
  RefObj::Ptr<RDataStream> b = addStream(3, 5);
  // Subscribing the link to a stream also enters that stream in the protocol's own set, so the two
  // records must agree here and again after the close.
  onLoop(loop, [this, &a, &b] {
    EXPECT_TRUE(a->subscribe(conn.get(), 0));
    EXPECT_TRUE(b->subscribe(conn.get(), 0));
    EXPECT_EQ(2u, proto->subscribedCount());
    return 0;
  });
  peer.close();
  ASSERT_TRUE(waitFor([this] { return ev->closeCount() == 1; }));
  // The count noted at the close must already be zero, so the protocol has left its streams by
  // then and not at some later point.
  EXPECT_EQ(0u, ev->read<size_t>([this] { return ev->subscribedAtClose; }));
  onLoop(loop, [&a, &b] {
    EXPECT_EQ(0u, a->subscriberCount());
    EXPECT_EQ(0u, b->subscriberCount());
    a.reset();
    b.reset();
    return 0;
  });
}

TEST_F(P2PRawLink, SubscribedSetRefusesDisagreement) {
  RefObj::Ptr<RDataStream> a = addStream(3, 4);
  onLoop(loop, [this, &a] {
    proto->onSubscribed(a.get());
    char expected[160];
    // The pointer is formatted with the same %p as the message, since its text differs between
    // platforms.
    snprintf(expected, sizeof expected,
             "P2PBaseProtocol::onSubscribed(%p) - stream already exist in subscribed list",
             static_cast<void*>(a.get()));
    try {
      proto->onSubscribed(a.get());
      ADD_FAILURE() << "second onSubscribed accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(expected, e.what());
    }
    // The refused second call must not have changed the set: one removal empties it, and the next
    // one throws because the stream is no longer there.
    proto->onUnsubscribed(a.get());
    EXPECT_THROW(proto->onUnsubscribed(a.get()), Exception);
    EXPECT_EQ(0u, proto->subscribedCount());
    a.reset();
    return 0;
  });
}

struct RefusedCase {
  const char* name;
  const char* wire;
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class P2PRawLinkRefuses : public P2PRawLink, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(P2PRawLinkRefuses, WithOneErrorAndCloses) {
  ASSERT_TRUE(peer.send(bytes(GetParam().wire)));
  EXPECT_TRUE(peer.waitClosed());
  ASSERT_TRUE(waitFor([this] { return ev->closeCount() == 1; }));
  // Read only after the close has been recorded, and compared as a whole list, so a second error
  // reported on the way to the close would fail the case.
  EXPECT_EQ(std::vector<std::string>{GetParam().error}, ev->errorTexts());
}

// The texts repeat the length and type from the wire in decimal: 17 00 00 00 is 23 and 03 10 00 00
// is 0x1003, or 4099. Variable packets are refused when too short, such as 31 bytes for type
// 0x100F. Type 0x1001 has a fixed size of 28, so an announced 12 is caught by comparing sizes
// after creation. Type 5 is refused because this link does not create it. A length of 4 can't even
// cover the 8-byte header and is rejected earlier, with a different text.
INSTANTIATE_TEST_SUITE_P(
    Cases, P2PRawLinkRefuses,
    ::testing::Values(
        RefusedCase{"StrmDataOf23",
                    "17 00 00 00 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                    "00 00 00",
                    "DP::P2PTest: Can't create packet with size 23 and type 4099 (0x00001003)"},
        RefusedCase{"NodeDataOf23",
                    "17 00 00 00 0D 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                    "00 00 00",
                    "DP::P2PTest: Can't create packet with size 23 and type 4109 (0x0000100d)"},
        RefusedCase{"DCNodeDataOf11", "0B 00 00 00 0E 10 00 00 00 00 00",
                    "DP::P2PTest: Can't create packet with size 11 and type 4110 (0x0000100e)"},
        RefusedCase{"RDataOf31",
                    "1F 00 00 00 0F 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                    "00 00 00 00 00 00 00 00 00 00 00",
                    "DP::P2PTest: Can't create packet with size 31 and type 4111 (0x0000100f)"},
        RefusedCase{"HelloAnnouncing12", "0C 00 00 00 01 10 00 00 00 00 00 00",
                    "DP::P2PTest: Size of created packet is 28 (type 0x00001001) but requested 12"},
        RefusedCase{"UnknownP2PType", "08 00 00 00 11 10 00 00",
                    "DP::P2PTest: Can't create packet with size 8 and type 4113 (0x00001011)"},
        RefusedCase{"ControlTypeOnPeerLink",
                    "14 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
                    "DP::P2PTest: Can't create packet with size 20 and type 5 (0x00000005)"},
        RefusedCase{"LengthBelowHeader", "04 00 00 00 09 10 00 00",
                    "LPProtocol::onDataReceived() - Package size (4 bytes) less then packet "
                    "header size (8 bytes)"}));

} // namespace
