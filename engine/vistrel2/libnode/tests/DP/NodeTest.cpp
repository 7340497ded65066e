/*
 * Tests the DP layer's node object: its node-to-node report, loading from packets, the statistics
 * balance, the decision to open a direct link, the choice between two links, and the debug text. A
 * test builds a DPEnv, enters its run(), creates a conference and adds nodes through it, then
 * fetches a node by id and works on it. Leaving the conference makes a node unused, though it can
 * still be looked up. Results needed after run() are copied out into local variables.
 */
#include "NodeTestEnv.h"

#include "ASIO/IOStream.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/Node.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using NodeTest::DPEnv;
using NodeTest::NodeDesc;

// The defaults describe an ordinary peer on network 0x55, the one the IsNeedConnect test also
// gives its own node; flag value 2 turns it into a system proxy.
NodeDesc member(uint32_t did, uint32_t net = 0x55, uint32_t flags = 0, uint32_t priority = 1) {
  NodeDesc s;
  s.did = did;
  s.net = net;
  s.flags = flags;
  s.priority = priority;
  return s;
}

// Copies the packet's bytes out, so they can be compared after the packet has been released.
std::vector<uint8_t> bytesOf(DP::Packets::BasePacket* p) {
  return std::vector<uint8_t>(p->bytes(), p->bytes() + p->bufferSize());
}

TEST(NodeTest, N2NReportByteLayoutWithoutConnection) {
  DPEnv env(100);
  std::vector<uint8_t> bytes;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    env.addNode(cnf.get(), member(7));
    RefObj::Ptr<DP::Node> n = env.node(7);
    n->onVerificationPacket(false);
    n->onVerificationPacket(false);
    // The caller owns the reference createN2NInfo() returns; Adopt takes it over without adding
    // another, so p can free the packet.
    RefObj::Ptr<DP::Packets::N2NInfo> p(n->createN2NInfo(), RefCounting::Adopt);
    bytes = bytesOf(p.get());
  });
  // The fields are little-endian: 8 header bytes, three 4-byte fields, a 2-byte flag and three
  // 4-byte pings make 34, or 0x22. Two failed verifications give balance -2, whose low byte 0xFE
  // comes first.
  const std::vector<uint8_t> expected = {
      0x22, 0x00, 0x00, 0x00, // total length 34
      0x01, 0x08, 0x00, 0x00, // type 0x801
      0x64, 0x00, 0x00, 0x00, // reporter: the own node 100
      0x07, 0x00, 0x00, 0x00, // the node
      0xFE, 0xFF, 0xFF, 0xFF, // verification balance -2
      0x00, 0x00,             // no peer connection
      0xFF, 0xFF, 0xFF, 0xFF, // minimum ping -1
      0xFF, 0xFF, 0xFF, 0xFF, // average -1
      0xFF, 0xFF, 0xFF, 0xFF, // maximum -1
  };
  EXPECT_EQ(bytes, expected);
}

TEST(NodeTest, N2NReportCarriesPingsOfTheConnectionAndUpdatesOwnMap) {
  DPEnv env(100);
  std::vector<uint8_t> bytes;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    // The own node has to exist here, because the report is also stored in its map, which is read
    // back below.
    env.addNode(cnf.get(), member(100)); // the own node
    env.addNode(cnf.get(), member(0x01020304));
    env.connect(0x01020304);
    env.pong(0x01020304, 5);
    // Replies of 5 and 9 give minimum 5, average (5 + 9) / 2 = 7 and maximum 9.
    env.pong(0x01020304, 9);
    RefObj::Ptr<DP::Node> n = env.node(0x01020304);
    n->onVerificationPacket(true);
    RefObj::Ptr<DP::Packets::N2NInfo> p(n->createN2NInfo(), RefCounting::Adopt);
    bytes = bytesOf(p.get());

    // What was reported is what the own node keeps about the node.
    const DP::N2NEntry e = env.node(100)->n2nMap().get(0x01020304);
    EXPECT_EQ(e.vbBalance, 1);
    EXPECT_TRUE(e.connected);
    EXPECT_EQ(e.pingMin, 5);
    EXPECT_EQ(e.pingAvg, 7);
    EXPECT_EQ(e.pingMax, 9);
  });
  const std::vector<uint8_t> expected = {
      0x22, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, // header
      0x64, 0x00, 0x00, 0x00,                         // reporter 100
      0x04, 0x03, 0x02, 0x01,                         // node 0x01020304
      0x01, 0x00, 0x00, 0x00,                         // balance +1
      0x01, 0x00,                                     // connected
      0x05, 0x00, 0x00, 0x00,                         // min 5
      0x07, 0x00, 0x00, 0x00,                         // average 7
      0x09, 0x00, 0x00, 0x00,                         // max 9
  };
  EXPECT_EQ(bytes, expected);
}

TEST(NodeTest, FlagBitTwoMarksSystemProxy) {
  struct Case {
    uint32_t flags;
    bool proxy;
  };
  // The value 1 | 4 | 8 sets the neighbouring bits but not 2, so it would expose a check for the
  // wrong bit or for non-zero flags.
  const Case cases[] = {{0, false}, {1, false},         {2, true},
                        {3, true},  {1 | 4 | 8, false}, {0xFFFFFFFF, true}};
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    uint32_t did = 10;
    for (const Case& c : cases) {
      env.addNode(cnf.get(), member(did, 0x55, c.flags));
      RefObj::Ptr<DP::Node> n = env.node(did);
      ASSERT_TRUE(n);
      EXPECT_EQ(n->isSystemProxy(), c.proxy) << "flags 0x" << std::hex << c.flags;
      EXPECT_EQ(n->flags(), c.flags);
      ++did;
    }
  });
}

TEST(NodeTest, LoadsAddressesAndStringsFromNodeInfo) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    using DP::Packets::KVPacket;
    RefObj::Ptr<DP::Packets::NodeInfo> p(new DP::Packets::NodeInfo(), RefCounting::Adopt);
    // Node 31 does not exist yet; handling this packet in the conference creates it. The short
    // name is the part of the name before the colon.
    p->setDid(31);
    p->addCString(KVPacket::KEY_NAME, "carol:laptop");
    p->addUint32(KVPacket::KEY_NET_ID, 0x66);
    p->addUint32(KVPacket::KEY_INET_IP, 0x0A000001);
    p->addUint32(KVPacket::KEY_LOCAL_IP, 0xC0A80105);
    p->addUint16(KVPacket::KEY_LOCAL_PORT, 5041);
    p->addCString(KVPacket::KEY_SSL_FINGERPRINT, "AB:CD");
    p->addCString(KVPacket::KEY_NODE_STRING, "gw.example");
    cnf->onNodeInfo(p.get());
    RefObj::Ptr<DP::Node> n = env.node(31);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name(), "carol:laptop");
    EXPECT_EQ(n->shortName(), "carol");
    EXPECT_EQ(n->netId(), 0x66u);
    EXPECT_EQ(n->inetIp(), 0x0A000001u);
    EXPECT_EQ(n->localIp(), 0xC0A80105u);
    EXPECT_EQ(n->localPort(), 5041);
    EXPECT_EQ(n->certFingerprint(), "AB:CD");
    EXPECT_EQ(n->gateway(), "gw.example");
    EXPECT_TRUE(n->isReady4Connect());
  });
}

TEST(NodeTest, StatBalanceFallsBelowZeroAndRecoversByTicks) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    env.addNode(cnf.get(), member(7));
    RefObj::Ptr<DP::Node> n = env.node(7);
    EXPECT_EQ(n->statBalance(), 1000);
    n->onBadStat(900);
    EXPECT_EQ(n->statBalance(), 100);
    EXPECT_FALSE(n->isStatTimerArmed());
    // 100 - 200 is -100, and falling below zero costs another 1000, giving -1100. That also arms
    // the timer, whose handler is then called by hand so that the test need not wait.
    n->onBadStat(200);
    EXPECT_EQ(n->statBalance(), -1100);
    EXPECT_TRUE(n->isStatTimerArmed());
    EXPECT_EQ(n->badTicks(), 2u);

    for (int i = 0; i < 6; ++i)
      n->onGoodStat(0); // 6 good, 2 bad: the 3:1 ratio
    const boost::system::error_code tick;
    // Six good and two bad reports raise the balance by 500 a tick, and they keep counting until
    // the balance is restored: -1100, -600, -100, then 400, which is not negative and so becomes
    // 1000 with the counters cleared.
    n->iosStatTimer(tick);
    EXPECT_EQ(n->statBalance(), -600);
    EXPECT_TRUE(n->isStatTimerArmed()) << "still negative: measured again";
    n->iosStatTimer(tick);
    EXPECT_EQ(n->statBalance(), -100);
    n->iosStatTimer(tick);
    EXPECT_EQ(n->statBalance(), 1000) << "non-negative: back to the start value";
    EXPECT_EQ(n->goodTicks(), 0u);
    EXPECT_EQ(n->badTicks(), 0u);
    EXPECT_FALSE(n->isStatTimerArmed());

    // Below -999 no further penalty is taken.
    n->onBadStat(2500);
    EXPECT_EQ(n->statBalance(), -1500);
    // A cancelled wait changes nothing.
    n->iosStatTimer(boost::asio::error::operation_aborted);
    EXPECT_EQ(n->statBalance(), -1500);
  });
}

TEST(NodeTest, StatTickRaiseDependsOnTheGoodShare) {
  // The good share of the samples runs from 75% and 50% (both +500) through 25% (+250) and 10%
  // (+100) to 5% and less (+50), so a node with no good reports still recovers, just slowly.
  struct Case {
    unsigned good, bad;
    int add;
  };
  const Case cases[] = {
      {3, 1, 500}, {1, 1, 500}, {1, 3, 250}, {2, 18, 100}, {1, 19, 50}, {1, 20, 50}, {0, 1, 50},
  };
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    uint32_t did = 10;
    for (const Case& c : cases) {
      env.addNode(cnf.get(), member(did));
      RefObj::Ptr<DP::Node> n = env.node(did++);
      // Starts at 1000 - 6000 = -5000, low enough that a raise of up to 500 leaves it negative;
      // reaching zero would reset it to 1000 and hide the raise.
      n->onBadStat(6000); // -5000 and one bad tick
      // The call above already counted one bad tick, hence the start at 1. Reports of 0 add a tick
      // without moving the balance.
      for (unsigned i = 1; i < c.bad; ++i)
        n->onBadStat(0);
      for (unsigned i = 0; i < c.good; ++i)
        n->onGoodStat(0);
      ASSERT_EQ(n->statBalance(), -5000);
      n->iosStatTimer(boost::system::error_code());
      EXPECT_EQ(n->statBalance(), -5000 + c.add) << c.good << " good, " << c.bad << " bad";
    }
    // A tick without any report since the last reset does not divide by zero.
    env.addNode(cnf.get(), member(did));
    RefObj::Ptr<DP::Node> idle = env.node(did);
    idle->iosStatTimer(boost::system::error_code());
    EXPECT_EQ(idle->statBalance(), 1000);
  });
}

TEST(NodeTest, GoodStatIsCappedAndUnusedNodeResetsNegativeBalance) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    env.addNode(cnf.get(), member(7));
    RefObj::Ptr<DP::Node> n = env.node(7);
    n->onGoodStat(3000);
    n->onGoodStat(3000);
    EXPECT_EQ(n->statBalance(), 5000);
    n->onBadStat(6000);
    EXPECT_EQ(n->statBalance(), -1000);
    EXPECT_TRUE(n->isStatTimerArmed());
    // The node leaves its one conference here, while n keeps the object alive for the checks. The
    // negative balance returns to 1000 and the timer is disarmed.
    cnf->onNodeLeave(7);
    EXPECT_EQ(n->useCount(), 0);
    EXPECT_EQ(n->statBalance(), 1000);
    EXPECT_FALSE(n->isStatTimerArmed());
    // Unused: the timer is not armed again.
    n->onBadStat(6000);
    EXPECT_FALSE(n->isStatTimerArmed());
  });
}

TEST(NodeTest, IsNeedConnect) {
  // The rule behind the table: a link is wanted when the node is in use, is not the own node and
  // has no link yet, and is either a system proxy or a peer on the own network while direct links
  // are enabled. The false rows break one condition apiece.
  struct Case {
    const char* what;
    NodeDesc node;
    bool p2pEnabled;
    bool unused;
    bool connected;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"peer on the own network", member(7, 0x55), true, false, false, true},
      {"peer on another network", member(7, 0x66), true, false, false, false},
      {"system proxy on another network", member(7, 0x66, 2), true, false, false, true},
      {"the own node", member(100, 0x55), true, false, false, false},
      {"the own node flagged as proxy", member(100, 0x55, 2), true, false, false, false},
      {"peer with direct links disabled", member(7, 0x55), false, false, false, false},
      {"proxy with direct links disabled", member(7, 0x66, 2), false, false, false, true},
      {"use count 0", member(7, 0x55), true, true, false, false},
      {"already connected", member(7, 0x55), true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DPEnv env(100, 0x55);
    env.run([&] {
      env.session()->p2pEnabled = c.p2pEnabled;
      RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
      env.addNode(cnf.get(), c.node);
      if (c.connected) env.connect(c.node.did);
      if (c.unused) cnf->onNodeLeave(c.node.did);
      RefObj::Ptr<DP::Node> n = env.node(c.node.did);
      ASSERT_TRUE(n);
      EXPECT_EQ(n->isNeedConnect(), c.expected);
    });
  }
}

TEST(NodeTest, SetConnectionTieBreakKeepsTheLinkOpenedByTheHigherId) {
  using Mode = DP::P2PProtocol::Mode;
  struct Case {
    uint32_t did; // the own node is 100
    Mode newMode; // Client: we dialled; Server: the peer dialled us
    bool replaced;
  };
  const Case cases[] = {
      {200, DP::P2PProtocol::Client, false}, // ours is from the lower id
      {200, DP::P2PProtocol::Server, true},  // the peer's is from the higher id
      {50, DP::P2PProtocol::Client, true},   // ours is from the higher id
      {50, DP::P2PProtocol::Server, false},  // the peer's is from the lower id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.did) +
                 (c.newMode == DP::P2PProtocol::Client ? " client" : " server"));
    DPEnv env(100);
    env.run([&] {
      RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
      env.addNode(cnf.get(), member(c.did));
      RefObj::Ptr<DP::Node> n = env.node(c.did);
      // The first link runs in the opposite direction, so that the second competes with it. Since
      // the link opened by the higher id is kept, both ends can settle on the same one: with peer
      // 200, a link we dialled second is refused, while one the peer dialled second replaces ours.
      const Mode otherMode =
          c.newMode == DP::P2PProtocol::Client ? DP::P2PProtocol::Server : DP::P2PProtocol::Client;
      boost::shared_ptr<ASIO::IOStream> first = env.connect(c.did, otherMode);
      ASSERT_EQ(n->p2pConnection(), first);
      boost::shared_ptr<ASIO::IOStream> second = env.openLink(c.did, c.newMode);
      EXPECT_EQ(n->setConnection(second.get()), c.replaced);
      EXPECT_EQ(n->p2pConnection(), c.replaced ? second : first);
    });
  }
}

TEST(NodeTest, SetConnectionRefusedForUnusedNode) {
  DPEnv env(100);
  LogTest::ScopedCapture log(Log::WRN);
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    env.addNode(cnf.get(), member(7));
    cnf->onNodeLeave(7);
    RefObj::Ptr<DP::Node> n = env.node(7);
    ASSERT_TRUE(n);
    boost::shared_ptr<ASIO::IOStream> link = env.openLink(7, DP::P2PProtocol::Client);
    EXPECT_FALSE(n->setConnection(link.get()));
    EXPECT_FALSE(n->p2pConnection());
  });
  // Other warnings may be captured too, so the text is searched for instead of comparing the whole
  // log.
  bool found = false;
  for (const std::string& t : log->texts())
    found |= t == "Ignore connection for unused node 7";
  EXPECT_TRUE(found);
}

TEST(NodeTest, DebugTextMasksTheKey) {
  DPEnv env(100);
  std::string out;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    NodeDesc s = member(7);
    s.key = 0xCAFEF00D;
    s.name = "dave";
    s.localIp = 0xC0A80107;
    env.addNode(cnf.get(), s);
    // Node 100 shares the default network with node 7, so it appears in the list of active nodes
    // checked at the end. No report about it was made, hence balance 0 and pings of -1.
    env.addNode(cnf.get(), member(100));
    env.node(7)->generateDbgInfo(out);
  });
  EXPECT_EQ(out.find("NODE #7 'dave'\r\n  Key: 0x********\r\n  Flags: 0x00000000\r\n"), 0u) << out;
  EXPECT_EQ(out.find("CAFEF00D"), std::string::npos);
  EXPECT_EQ(out.find("cafef00d"), std::string::npos);
  EXPECT_NE(out.find("  Local IP: 192.168.1.7\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Active nodes in same netowork (+ system proxy): \r\n"), std::string::npos);
  EXPECT_NE(out.find("  100 'node100' vpBalance=0  (PING: -1, -1, -1)\r\n"), std::string::npos)
      << out;
}

} // namespace
