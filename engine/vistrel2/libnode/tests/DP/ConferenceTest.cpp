/*
 * Drives a conference through node arrivals and departures, node data, and stream starts and
 * stops, and checks the listener events, log lines and sent packets that result. The work on
 * conferences runs inside env.run; logs and events are compared afterwards. The node data tests
 * also open links, which must be connected before data can travel, so sending and waiting
 * alternate there. Nodes outlast their membership: after leaving they stay in the path finder with
 * no uses.
 */
#include "NodeTestEnv.h"

#include "DP/CnfNodeList.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/Node.h"
#include "DP/P2PPackets.h"
#include "DP/PathFinder.h"
#include "DP/Stream.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using NodeTest::DPEnv;
using NodeTest::NodeDesc;

// The flags come before the priority here, so member(2, 2) is node 2 as a system proxy with the
// default priority 1, and member(7, 0, 3) is an ordinary node with priority 3.
NodeDesc member(uint32_t did, uint32_t flags = 0, uint32_t priority = 1) {
  NodeDesc s;
  s.did = did;
  s.net = 0x55;
  s.flags = flags;
  s.priority = priority;
  return s;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

TEST(ConferenceTest, NodeInfoAddsThenUpdates) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(4, 1);
    // Events from creating the conference are dropped, so the final comparison covers the two node
    // packets alone.
    env.listener().clear();
    NodeDesc s = member(7, 0, 3);
    env.addNode(cnf.get(), s);
    s.name = "renamed";
    s.priority = 9;
    // The same id arrives a second time with a new name and priority. It is reported as
    // getNodeInfo instead of addNewNode, and it takes no further use of the node.
    env.addNode(cnf.get(), s);
    bool create = false;
    DP::CnfNode e = cnf->nodeList().node(7, create, 0);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.node->name(), "renamed") << "the second packet is loaded too";
    EXPECT_EQ(e.seedPriority, 3u) << "the priority is taken when the node is entered";
    EXPECT_EQ(e.node->useCount(), 1);
  });
  EXPECT_EQ(env.listener().events(),
            (std::vector<std::string>{"addNewNode 7 4", "getNodeInfo 7 4"}));
}

// Only the leave of a real member raises an event. Node 8 was never a member, and node 7 is
// unknown by the second call, so exactly one nodeLeave is expected.
TEST(ConferenceTest, NodeLeave) {
  DPEnv env;
  LogTest::ScopedCapture log(Log::WRN);
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(4, 1);
    env.addNode(cnf.get(), member(7));
    env.listener().clear();
    cnf->onNodeLeave(8);
    cnf->onNodeLeave(7);
    EXPECT_EQ(cnf->nodeList().size(), 0u);
    // The node can still be looked up after leaving. It has merely lost its last use and become
    // inactive.
    RefObj::Ptr<DP::Node> n = env.node(7);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->useCount(), 0);
    EXPECT_EQ(env.pf()->inactiveCount(), 1u);
    cnf->onNodeLeave(7); // a second time: unknown now
  });
  EXPECT_EQ(env.listener().events(), (std::vector<std::string>{"nodeLeave 7 4"}));
  EXPECT_TRUE(contains(log->texts(),
                       "DP::Conference::onNodeLeave() - node 8 not found in conference 4: cnf4"));
}

// Node 7 has no link, and the only linked node, 8, is not a system proxy, so no route is left: the
// call returns false and logs why.
TEST(ConferenceTest, NodeDataWithoutAnyConnectionIsNotSent) {
  DPEnv env;
  LogTest::ScopedCapture log(Log::FLT);
  const char data[] = "hello";
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(4, 1);
    env.addNode(cnf.get(), member(7));
    env.addNode(cnf.get(), member(8));
    env.connect(8); // another node's link must not carry it
    EXPECT_FALSE(cnf->sendData2Node(env.node(7).get(), data, sizeof(data)));
  });
  ASSERT_TRUE(env.waitLinksConnected());
  // The hello of the link to 8 arrives; node data never does.
  EXPECT_TRUE(env.waitForPacketType(DP::Packets::P2PHello::TYPE, std::chrono::seconds(10)));
  env.run([] {});
  // The hello has shown by now that the link to 8 delivers packets, so the absence of node data
  // means that none was sent there.
  for (const auto& r : env.receivedPackets())
    EXPECT_NE(r.type, DP::Packets::P2PNodeData::TYPE);
  EXPECT_TRUE(contains(
      log->texts(),
      "DP::Conference[4]::sendData2Node(7) - not have connection with node and system proxy"));
}

// Node 7 has no link of its own, but proxy 2 has one. The packet goes to the proxy and still names
// 7 as its target.
TEST(ConferenceTest, NodeDataGoesViaSystemProxy) {
  DPEnv env(100);
  const char data[] = "payload";
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(4, 1);
    env.addNode(cnf.get(), member(7));
    env.addNode(cnf.get(), member(2, 2));
    env.connect(2);
  });
  ASSERT_TRUE(env.waitLinksConnected());
  bool sent = false;
  env.run([&] {
    // The references from the first run ended with it, so node and conference are looked up again
    // once the link is connected.
    RefObj::Ptr<DP::Node> n7 = env.node(7);
    RefObj::Ptr<DP::Conference> cnf = env.conference(4);
    sent = cnf->sendData2Node(n7.get(), data, sizeof(data));
  });
  EXPECT_TRUE(sent);
  ASSERT_TRUE(env.waitForPacketType(DP::Packets::P2PNodeData::TYPE, std::chrono::seconds(10)));
  for (const auto& r : env.receivedPackets()) {
    if (r.type != DP::Packets::P2PNodeData::TYPE) continue;
    // Numbers are stored with the lowest byte first. The size 0x20 is 32: a 24-byte head plus 8
    // bytes of data, which are the 7 letters of "payload" and its closing zero.
    const std::vector<uint8_t> expectedHead = {
        0x20, 0x00, 0x00, 0x00, 0x0D, 0x10, 0x00, 0x00, // 32 bytes, type 0x100D
        0x04, 0x00, 0x00, 0x00,                         // conference 4
        0x64, 0x00, 0x00, 0x00,                         // sender: the own node 100
        0x07, 0x00, 0x00, 0x00,                         // target 7
        0x00, 0x00, 0x00, 0x00,                         // reserved
    };
    ASSERT_EQ(r.bytes.size(), expectedHead.size() + sizeof(data));
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 24), expectedHead);
    EXPECT_EQ(std::memcmp(r.bytes.data() + 24, data, sizeof(data)), 0);
  }
}

TEST(ConferenceTest, StreamFromUnknownOriginGetsAFakeNode) {
  DPEnv env;
  LogTest::ScopedCapture log(Log::PNC);
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(4, 1);
    env.listener().clear();
    // Node 321 was never announced. The stream must start all the same, because its origin has to
    // be a usable node and not null.
    cnf->onStreamStarted(11, 1, "screen", 321);
    RefObj::Ptr<DP::Stream> s = cnf->getStream(11);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->originId(), 321u);
    ASSERT_NE(s->origin(), nullptr);
    EXPECT_EQ(s->origin()->did(), 321u);
    EXPECT_EQ(s->origin()->useCount(), 0);
    EXPECT_FALSE(env.node(321)) << "the fake node is in no list";
    EXPECT_EQ(cnf->nodeList().size(), 0u);
  });
  EXPECT_EQ(env.listener().events(), (std::vector<std::string>{"strmStarted 4 11"}));
  EXPECT_TRUE(contains(
      log->texts(), "DP Conference 4 stream 11 started but N0 321 not found (create fake node)"));
}

TEST(ConferenceTest, StreamStopAndCloseReleaseEverything) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(4, 1);
    env.addNode(cnf.get(), member(7));
    cnf->onStreamStarted(11, 1, "a", 7);
    cnf->onStreamStarted(12, 1, "b", 7);
    DP::Packets::StrmStoped* stop = new DP::Packets::StrmStoped(4, 11);
    cnf->onStrmStoped(stop);
    // The handler doesn't take over the packet, so the reference from new is given back here.
    stop->release();
    EXPECT_FALSE(cnf->getStream(11));
    EXPECT_TRUE(cnf->getStream(12));
    std::string dbg;
    cnf->dbgInfo(dbg);
    // A find result of 0 means that the text begins with this string. The rest of the stream's
    // line is left open on purpose by comparing only the beginning.
    EXPECT_EQ(dbg.find("Conference #4 'cnf4'. My seeder priority: 1\r\nNodes:\r\n  Node 7 'node7', "
                       "seed priority: 1\r\n\r\nStreams:\r\n  Stream 12 'b'"),
              0u)
        << dbg;
    // close ends the remaining stream 12 and releases the members. Node 7 can still be found
    // afterwards, with a use count of 0.
    cnf->close();
    EXPECT_FALSE(cnf->getStream(12));
    EXPECT_EQ(cnf->nodeList().size(), 0u);
    EXPECT_EQ(env.node(7)->useCount(), 0);
  });
}

} // namespace
