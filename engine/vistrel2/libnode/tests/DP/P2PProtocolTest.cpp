#include "P2PTestEnv.h"

#include "Log/LogCapture.h"

#include "DP/Node.h"
#include "DP/P2PConManager.h"
#include "DP/P2PProtocol.h"
#include "Log/Log.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <cstdio>
#include <future>
#include <memory>
#include <ostream>

using namespace P2PTest;

namespace {

constexpr uint32_t KEY_A = 0xA1B2C3D4;
constexpr uint32_t KEY_B = 0x0BADF00D;
constexpr uint32_t KEY_R = 0x5EC0DE77; // the raw peer's

// Every level but the raw I/O traces.
constexpr unsigned ALL_BUT_IO = 0xFFFFFFFFu & ~(Log::IO1 | Log::IO2 | Log::IO3);

// No captured line shows one of the keys, in any usual spelling.
void expectNoKeyIn(LogTest::CaptureHandler& log, std::initializer_list<uint32_t> keys) {
  for (const std::string& line : log.texts()) {
    for (uint32_t k : keys) {
      char hexU[16], hexL[16], dec[16];
      snprintf(hexU, sizeof hexU, "%08X", k);
      snprintf(hexL, sizeof hexL, "%08x", k);
      snprintf(dec, sizeof dec, "%u", k);
      EXPECT_EQ(std::string::npos, line.find(hexU)) << line;
      EXPECT_EQ(std::string::npos, line.find(hexL)) << line;
      EXPECT_EQ(std::string::npos, line.find(dec)) << line;
    }
  }
}

bool logHas(LogTest::CaptureHandler& log, const std::string& part) {
  for (const std::string& line : log.texts())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

unsigned pingCountOf(PeerSession& s, uint32_t did) {
  return s.run([&s, did] {
    RefObj::Ptr<DP::Node> n = s.node(did);
    DP::P2PProtocol* p = n ? n->p2pProtocol() : nullptr;
    return p ? p->pingCount() : 0u;
  });
}

} // namespace

TEST(P2PHandshake, HelloWelcomeReadyThenBothEndsMeasurePings) {
  LogTest::ScopedCapture log(ALL_BUT_IO);
  PeerSession a(10, KEY_A);
  PeerSession b(20, KEY_B);
  a.joinConference(1);
  b.joinConference(1);
  // B knows A (but has no address to dial it); A dials B.
  NodeDesc aSpec = a.member();
  aSpec.localPort = 0;
  b.addNode(1, aSpec);
  a.addNode(1, b.member());

  ASSERT_TRUE(waitFor([&] { return a.linkModeTo(20) == DP::P2PProtocol::Client; }));
  ASSERT_TRUE(waitFor([&] { return b.linkModeTo(10) == DP::P2PProtocol::Server; }));
  EXPECT_EQ(0u, a.pendingCount());
  // A pings after the welcome, B once the READY came: each end measures.
  EXPECT_TRUE(waitFor([&] { return pingCountOf(a, 20) >= 1 && pingCountOf(b, 10) >= 1; }));
  EXPECT_TRUE(logHas(log.handler(), "P2PConManager::onHandShakeFinished(20)"));
  EXPECT_TRUE(logHas(log.handler(), "P2PConManager::onHandShakeFinished(10)"));
  expectNoKeyIn(log.handler(), {KEY_A, KEY_B});
}

struct DialCase {
  uint32_t a;
  uint32_t b;
};

void PrintTo(const DialCase& c, std::ostream* os) {
  *os << c.a << " and " << c.b;
}

// Two sessions in one conference; each test forces one order of their dials.
class P2PSimultaneousDial : public ::testing::TestWithParam<DialCase> {
protected:
  P2PSimultaneousDial() : a(GetParam().a, KEY_A), b(GetParam().b, KEY_B) {
    a.joinConference(1);
    b.joinConference(1);
  }

  // Both ends hold the link that `dialler` opened and no request is left.
  bool bothHoldLinkOf(PeerSession& dialler, PeerSession& other) {
    return dialler.linkModeTo(other.did()) == DP::P2PProtocol::Client &&
           other.linkModeTo(dialler.did()) == DP::P2PProtocol::Server &&
           dialler.pendingCount() == 0 && other.pendingCount() == 0;
  }
  std::string state() {
    return "a: " + std::to_string(a.linkModeTo(b.did())) + " pending " +
           std::to_string(a.pendingCount()) + ", b: " + std::to_string(b.linkModeTo(a.did())) +
           " pending " + std::to_string(b.pendingCount());
  }

  LogTest::ScopedCapture log{ALL_BUT_IO};
  PeerSession a;
  PeerSession b;
};

TEST_P(P2PSimultaneousDial, CrossingDialsLeaveTheLinkOpenedByTheHigherId) {
  // B's loop is held before A dials and only let go once B has learnt of A
  // and dialled it too: neither handshake can finish before both dials are
  // under way.
  std::promise<void> held, release, resumed;
  bool bDialling = false;
  boost::asio::post(b.processor().ioService(), [&] {
    held.set_value();
    release.get_future().wait();
    b.addNodeOnLoop(1, a.member());
    bDialling = b.mgr()->isPending(a.did());
    resumed.set_value();
  });
  held.get_future().wait();
  a.addNode(1, b.member());
  const bool aDialling = a.isPending(b.did());
  release.set_value();
  resumed.get_future().wait();
  ASSERT_TRUE(aDialling);
  ASSERT_TRUE(bDialling);

  PeerSession& higher = a.did() > b.did() ? a : b;
  PeerSession& lower = a.did() > b.did() ? b : a;
  EXPECT_TRUE(waitFor([&] { return bothHoldLinkOf(higher, lower); })) << state();
  EXPECT_FALSE(logHas(log.handler(), "HELLO from unknown node"));
}

TEST_P(P2PSimultaneousDial, DialRefusedBeforeTheOtherStartsLeavesTheOtherLink) {
  // A dials B, which has not heard of A: only nodes the server described
  // may speak, so B refuses.
  a.addNode(1, b.member());
  ASSERT_TRUE(waitFor([&] {
    return logHas(log.handler(), "HELLO from unknown node " + std::to_string(a.did())) &&
           a.pendingCount() == 0;
  })) << state();
  EXPECT_EQ(0, a.linkModeTo(b.did()));
  // Now B learns of A and dials it; A still knows B and takes the link.
  b.addNode(1, a.member());
  EXPECT_TRUE(waitFor([&] { return bothHoldLinkOf(b, a); })) << state();
}

TEST_P(P2PSimultaneousDial, DialCompletedBeforeTheOtherStartsKeepsItsLink) {
  // B knows A without an address to dial; A dials B and the handshake ends.
  NodeDesc aUndialled = a.member();
  aUndialled.localPort = 0;
  b.addNode(1, aUndialled);
  a.addNode(1, b.member());
  ASSERT_TRUE(waitFor([&] { return bothHoldLinkOf(a, b); })) << state();
  // B learns A's address: its node has a link, so it does not dial.
  b.addNode(1, a.member());
  EXPECT_EQ(0u, b.pendingCount());
  EXPECT_TRUE(bothHoldLinkOf(a, b)) << state();
  EXPECT_FALSE(logHas(log.handler(), "HELLO from unknown node"));
}

INSTANTIATE_TEST_SUITE_P(Ids, P2PSimultaneousDial,
                         ::testing::Values(DialCase{10, 20}, DialCase{40, 7}));

// A raw client says hello to a session (the server side of the handshake).
struct HelloCase {
  const char* what;
  uint32_t dstDid;
  uint32_t dstKey;
  uint32_t srcDid;
  uint32_t srcKey;
  bool welcomed;   // a welcome comes back
  bool byeFirst;   // a bye comes before the close
  const char* log; // a line that must have been written
};

void PrintTo(const HelloCase& c, std::ostream* os) {
  *os << c.what;
}

class P2PServerHello : public ::testing::TestWithParam<HelloCase> {};

TEST_P(P2PServerHello, ChecksAddresseeAndTheSendersNodeInformation) {
  const HelloCase c = GetParam();
  LogTest::ScopedCapture log(ALL_BUT_IO);
  PeerSession b(20, KEY_B);
  b.joinConference(1);
  NodeDesc known;
  known.did = 30;
  known.key = KEY_R;
  b.addNode(1, known); // no port: B does not dial it
  RawSocket raw = connectRaw(b.port());
  ASSERT_TRUE(raw.valid());
  ASSERT_TRUE(raw.send(handshake(0x1001, c.dstDid, c.dstKey, c.srcDid, c.srcKey)));
  if (c.welcomed) {
    EXPECT_EQ(handshake(0x1002, 30, KEY_R, 20, KEY_B), raw.recvPacket());
    EXPECT_TRUE(waitFor([&] { return b.linkModeTo(30) == DP::P2PProtocol::Server; }));
    // The READY opens B's ping gate: a ping follows.
    ASSERT_TRUE(raw.send(packet(9, "")));
    EXPECT_EQ(0xBu, wordAt(raw.recvPacket(), 4));
  } else {
    if (c.byeFirst) EXPECT_EQ(packet(0xA, ""), raw.recvPacket());
    EXPECT_TRUE(raw.waitClosed());
    EXPECT_EQ(0, b.linkModeTo(30));
  }
  if (c.log) EXPECT_TRUE(logHas(log.handler(), c.log)) << c.log;
  expectNoKeyIn(log.handler(), {KEY_B, KEY_R, 0x12345678u});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, P2PServerHello,
    ::testing::Values(HelloCase{"right", 20, KEY_B, 30, KEY_R, true, false, nullptr},
                      HelloCase{"wrong key", 20, 0x12345678u, 30, KEY_R, false, false,
                                "P2PProtocol::onHello() incorrect KEY"},
                      HelloCase{"wrong id", 21, KEY_B, 30, KEY_R, false, false,
                                "P2PProtocol::onHello() incorrect DID (got 21 need 20)"},
                      HelloCase{"unknown sender", 20, KEY_B, 31, KEY_R, false, true,
                                "HELLO from unknown node 31"},
                      HelloCase{"sender key differs from node info", 20, KEY_B, 30, 0x12345678u,
                                false, true,
                                "HELLO from node 30 with a key the server did not give it"}),
    [](const ::testing::TestParamInfo<HelloCase>& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A session dials a raw peer that answers the hello (the client side).
class P2PDialRaw : public ::testing::Test {
protected:
  void SetUp() override {
    a.reset(new PeerSession(10, KEY_A));
    a->joinConference(1);
    NodeDesc r;
    r.did = 20;
    r.key = KEY_R;
    r.localPort = static_cast<uint16_t>(listener.port());
    a->addNode(1, r);
    raw = listener.accept();
    ASSERT_TRUE(raw.valid());
    // The hello names the dialled node and this node.
    ASSERT_EQ(handshake(0x1001, 20, KEY_R, 10, KEY_A), raw.recvPacket());
  }
  void TearDown() override {
    listener.close();
    raw.close();
    a.reset();
  }
  // Welcome, then READY and the first ping come back.
  void finishHandshake() {
    ASSERT_TRUE(raw.send(handshake(0x1002, 10, KEY_A, 20, KEY_R)));
    ASSERT_EQ(packet(9, ""), raw.recvPacket());
    ASSERT_EQ(0xBu, wordAt(raw.recvPacket(), 4));
    ASSERT_TRUE(waitFor([&] { return a->linkModeTo(20) == DP::P2PProtocol::Client; }));
  }

  RawListener listener;
  std::unique_ptr<PeerSession> a;
  RawSocket raw;
};

TEST_F(P2PDialRaw, WelcomeFromTheDialledNodeCompletesTheHandshake) {
  finishHandshake();
  EXPECT_EQ(0u, a->pendingCount());
  // The first packet counted for the node's verification balance.
  EXPECT_EQ(1, a->run([this] { return a->node(20)->vbBalance(); }));
}

struct WelcomeCase {
  const char* what;
  uint32_t dstDid;
  uint32_t dstKey;
  uint32_t srcDid;
  uint32_t srcKey;
};

void PrintTo(const WelcomeCase& c, std::ostream* os) {
  *os << c.what;
}

class P2PBadWelcome : public P2PDialRaw, public ::testing::WithParamInterface<WelcomeCase> {};

TEST_P(P2PBadWelcome, IsAnsweredWithByeAndTheLinkIsNotTaken) {
  const WelcomeCase c = GetParam();
  ASSERT_TRUE(raw.send(handshake(0x1002, c.dstDid, c.dstKey, c.srcDid, c.srcKey)));
  EXPECT_EQ(packet(0xA, ""), raw.recvPacket());
  EXPECT_TRUE(raw.waitClosed());
  EXPECT_EQ(0, a->linkModeTo(20));
  EXPECT_TRUE(waitFor([&] { return a->pendingCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, P2PBadWelcome,
                         ::testing::Values(WelcomeCase{"other_sender", 10, KEY_A, 21, KEY_R},
                                           WelcomeCase{"sender_key", 10, KEY_A, 20, KEY_R ^ 1},
                                           WelcomeCase{"not_for_us", 11, KEY_A, 20, KEY_R},
                                           WelcomeCase{"our_key_wrong", 10, KEY_A ^ 1, 20, KEY_R}),
                         [](const ::testing::TestParamInfo<WelcomeCase>& info) {
                           return std::string(info.param.what);
                         });

TEST_F(P2PDialRaw, PongsReportTheNodeOrMeasureAgain) {
  finishHandshake();
  struct Counts {
    unsigned reports, retries, min;
  };
  auto drive = [this](unsigned rtt, bool asAfterARealPong) {
    return a->run([this, rtt, asAfterARealPong] {
      DP::P2PProtocol* p = a->node(20)->p2pProtocol();
      // A received pong closes the outstanding ping first; do the same.
      if (asAfterARealPong) p->openPingGate();
      p->onPong(rtt);
      return Counts{p->pingReports(), p->pingRetries(), p->pingMin()};
    });
  };
  Counts c = drive(35, false); // the first sample reports the node
  EXPECT_EQ(1u, c.reports);
  EXPECT_EQ(0u, c.retries);
  c = drive(30, true); // better, but above 20 ms: another ping at once
  EXPECT_EQ(1u, c.reports);
  EXPECT_EQ(1u, c.retries);
  EXPECT_EQ(0xBu, wordAt(raw.recvPacket(), 4));
  c = drive(15, false); // good: reported
  EXPECT_EQ(2u, c.reports);
  EXPECT_EQ(1u, c.retries);
  c = drive(25, false); // no new minimum: nothing
  EXPECT_EQ(2u, c.reports);
  EXPECT_EQ(1u, c.retries);
  EXPECT_EQ(15u, c.min);
}

TEST_F(P2PDialRaw, StreamDataForAnUnknownStreamIsAnsweredWithUnsubscribe) {
  finishHandshake();
  const std::string noPayload = u32(0) + u32(0); // kind, blocks, index
  // Conference 1 exists without stream 99; conference 77 does not exist.
  ASSERT_TRUE(raw.send(packet(0x1003, u32(1) + u32(99) + noPayload)));
  EXPECT_EQ(packet(0x1005, u32(1) + u32(99)), raw.recvPacket());
  ASSERT_TRUE(raw.send(packet(0x1003, u32(77) + u32(6) + noPayload)));
  EXPECT_EQ(packet(0x1005, u32(77) + u32(6)), raw.recvPacket());
  EXPECT_EQ(DP::P2PProtocol::Client, a->linkModeTo(20)); // the link stays
}

TEST_F(P2PDialRaw, NodeDataReachesTheListenerOnlyFromItsNode) {
  finishHandshake();
  const std::string hi = "hi";
  ASSERT_TRUE(raw.send(packet(0x100D, u32(1) + u32(20) + u32(10) + u32(0) + hi)));
  EXPECT_TRUE(
      waitFor([&] { return a->listener().nodeDataSenders() == std::vector<unsigned>{20}; }));
  // A regular node may not speak for another one: the link is refused.
  ASSERT_TRUE(raw.send(packet(0x100D, u32(1) + u32(33) + u32(10) + u32(0) + hi)));
  EXPECT_TRUE(raw.waitClosed());
  EXPECT_EQ(std::vector<unsigned>{20}, a->listener().nodeDataSenders());
}

TEST_F(P2PDialRaw, ReliableDataMayOnlyComeInItsSendersName) {
  finishHandshake();
  // Conference 1, stream 99 (unknown here), sender, user value, SID, index 1.
  auto rdata = [](uint32_t sender) {
    return packet(0x100F, u32(1) + u32(99) + u32(sender) + u32(0) + u32(0) + u32(1) + "x");
  };
  const std::string probe = packet(0x1003, u32(1) + u32(99) + u32(0) + u32(0));
  ASSERT_TRUE(raw.send(rdata(20)));
  // The link still works: stream data for the unknown stream gets its answer.
  ASSERT_TRUE(raw.send(probe));
  EXPECT_EQ(packet(0x1005, u32(1) + u32(99)), raw.recvPacket());
  // A regular node sending in node 33's name loses its link.
  ASSERT_TRUE(raw.send(rdata(33)));
  EXPECT_TRUE(raw.waitClosed());
  EXPECT_TRUE(waitFor([&] { return a->linkModeTo(20) == 0; }));
}

TEST_F(P2PDialRaw, LinkClosedBeforeAnyPacketLowersTheBalance) {
  raw.close();
  EXPECT_TRUE(waitFor([&] { return a->pendingCount() == 0; }));
  EXPECT_TRUE(waitFor([&] { return a->run([this] { return a->node(20)->vbBalance(); }) == -1; }));
}
