/*
 * Checks how the path finder picks the node from which a stream is received. Most tests build a
 * World, which is one conference with the own node, an origin and a stream, then add candidates
 * with chosen priority, tree level, link and ping times. They either ask the path finder for a
 * verdict directly or let it re-examine the stream and look at the selected seeder. Other tests
 * cover the list of unused nodes and the handling of accepted and closed links. Time is set by
 * hand where a deadline counts.
 */
#include "NodeTestEnv.h"

#include "DP/CnfNodeList.h"
#include "DP/Conference.h"
#include "DP/Node.h"
#include "DP/P2PPackets.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <list>
#include <string>
#include <vector>

namespace {

using NodeTest::DPEnv;
using NodeTest::NodeDesc;

constexpr uint32_t ME = 100;
constexpr uint32_t NET = 0x55;
constexpr uint32_t ORIGIN = 50;
constexpr uint32_t PROXY = 2;

NodeDesc member(uint32_t did, uint32_t priority, uint32_t flags = 0, uint32_t net = NET) {
  NodeDesc s;
  s.did = did;
  s.net = net;
  s.flags = flags;
  s.priority = priority;
  return s;
}

// Returns the entry by value, a snapshot of the conference list. With create false an unknown id
// is not added and gives an empty entry, so tests call this again to see what the list holds now.
DP::CnfNode entry(DP::Conference* cnf, uint32_t did) {
  bool create = false;
  return cnf->nodeList().node(did, create, 0);
}

// A candidate as a test row describes it.
struct Cand {
  NodeDesc node;
  bool connected = true;
  std::vector<unsigned> pongs;
  int32_t level = 1; // in the stream's tree; < -1: no entry
};

// One 5 ms ping answer makes the default peer eligible; pass an empty list for a peer that has not
// answered.
Cand peer(uint32_t did, uint32_t priority, std::vector<unsigned> pongs = {5}) {
  Cand c;
  c.node = member(did, priority);
  c.pongs = pongs;
  return c;
}
// Flag 2 marks a system proxy. It gets no ping answers and a high priority number on purpose,
// since neither keeps a proxy from being valid.
Cand proxy(uint32_t did = PROXY, uint32_t priority = 99) {
  Cand c;
  c.node = member(did, priority, 2);
  c.pongs = {};
  return c;
}
Cand origin(uint32_t priority = 0) {
  Cand c;
  c.node = member(ORIGIN, priority);
  c.pongs = {5};
  c.level = 0;
  return c;
}

// Own node 100 with seed priority 5 in conference 1; stream 1 from ORIGIN.
struct World {
  DPEnv& env;
  RefObj::Ptr<DP::Conference> cnf;
  RefObj::Ptr<DP::Stream> stream;

  World(DPEnv& e, uint32_t myPriority = 5, uint32_t originDid = ORIGIN) : env(e) {
    cnf = env.makeConference(1, myPriority);
    env.addNode(cnf.get(), member(ME, myPriority));
    // When the stream is our own, ORIGIN is left out, and a test that needs it adds it later.
    if (originDid == ORIGIN) env.addNode(cnf.get(), member(ORIGIN, 0));
    stream = env.startStream(cnf.get(), 1, originDid);
  }
  void add(const Cand& c) {
    bool create = false;
    if (cnf->nodeList().node(c.node.did, create, 0).empty()) env.addNode(cnf.get(), c.node);
    // Level -1 is still written to the tree, as a node that has left it, while -2 writes nothing
    // at all.
    if (c.level >= -1) env.tree(stream.get(), c.node.did, ORIGIN, c.level);
    if (c.connected) env.connect(c.node.did);
    for (unsigned rtt : c.pongs)
      env.pong(c.node.did, rtt);
  }
  // Fetches a new entry on every call, so a decline cleared or set in between is seen.
  bool valid(uint32_t did) {
    DP::CnfNode e = entry(cnf.get(), did);
    return env.pf()->isValidSeeder(cnf.get(), stream.get(), e);
  }
};

// The ping limit is inclusive, 20 ms passes and 21 ms does not, and the best answer counts: 35 ms
// followed by 20 ms is valid. Priority may equal our own 5 but not exceed it.
TEST(PathFinderTest, SeederValidity) {
  struct Case {
    const char* what;
    Cand cand;
    bool valid;
  };
  Cand unconnected = peer(7, 3);
  unconnected.connected = false;
  unconnected.pongs = {};
  Cand notInTree = proxy();
  notInTree.level = -2;
  Cand leftTree = peer(7, 3);
  leftTree.level = -1;
  const std::vector<Case> cases = {
      {"best ping 20 ms", peer(7, 3, {20}), true},
      {"best ping 21 ms", peer(7, 3, {21}), false},
      {"no ping answer yet", peer(7, 3, {}), false},
      {"35 ms, then 20 ms", peer(7, 3, {35, 20}), true},
      {"system proxy without pings, priority 99", proxy(), true},
      {"system proxy not in the tree", notInTree, false},
      {"peer that left the tree", leftTree, false},
      {"not connected", unconnected, false},
      {"priority equal to own", peer(7, 5), true},
      {"priority above own", peer(7, 6), false},
      {"origin with priority above own", origin(6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own environment, so links and ping answers of one row cannot affect the
    // next.
    DPEnv env(ME, NET);
    LogTest::ScopedCapture log(Log::DBG | Log::PNC | Log::WRN | Log::FLT);
    bool ok = false;
    env.run([&] {
      World w(env);
      w.add(c.cand);
      env.pf()->setTrace(true);
      ok = w.valid(c.cand.node.did);
    });
    EXPECT_EQ(ok, c.valid);
    // The captured trace is printed only when the verdict differs from the row, to show which
    // check decided.
    if (ok != c.valid)
      for (const std::string& t : log->texts())
        std::cerr << t << "\n";
  }
}

TEST(PathFinderTest, NegativeStatBalanceMakesAPeerInvalid) {
  DPEnv env(ME, NET);
  env.run([&] {
    World w(env);
    w.add(peer(7, 3));
    w.add(proxy());
    // Valid before the bad statistics, so the change below can come only from them.
    EXPECT_TRUE(w.valid(7));
    env.node(7)->onBadStat(2000);
    EXPECT_FALSE(w.valid(7));
    env.node(PROXY)->onBadStat(2000);
    EXPECT_TRUE(w.valid(PROXY)) << "system proxies are not judged by statistics";
  });
}

// Between two valid peers the lower priority number wins and a tie keeps the old one: 2 replaces
// 3, but 3 does not replace 3. A peer beats the origin and a proxy, and the origin beats a proxy.
// An invalid candidate never wins here, while an empty or invalid old seeder gives way even to
// priority 4.
TEST(PathFinderTest, CompareSeeders) {
  struct Case {
    const char* what;
    Cand old;
    bool oldEmpty;
    Cand cand;
    bool better;
  };
  const std::vector<Case> cases = {
      {"peers 3 vs 3", peer(7, 3), false, peer(8, 3), false},
      {"peer 2 vs peer 3", peer(7, 3), false, peer(8, 2), true},
      {"peer 3 vs peer 2", peer(7, 2), false, peer(8, 3), false},
      {"old origin, candidate peer", origin(), false, peer(8, 3), true},
      {"old peer, candidate origin", peer(7, 3), false, origin(), false},
      {"old peer, candidate proxy", peer(7, 3), false, proxy(), false},
      {"old proxy, candidate peer", proxy(), false, peer(8, 4), true},
      {"old proxy, candidate origin", proxy(), false, origin(), true},
      {"same node", peer(7, 3), false, peer(7, 3), true},
      {"no old seeder", peer(7, 3), true, peer(8, 4), true},
      {"invalid candidate", peer(7, 3), false, peer(8, 1, {}), false},
      {"invalid old", peer(7, 3, {30}), false, peer(8, 4), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DPEnv env(ME, NET);
    env.run([&] {
      World w(env);
      w.add(c.old);
      // In the "same node" row both sides are one node, which must not be linked and pinged twice.
      if (c.cand.node.did != c.old.node.did) w.add(c.cand);
      // A default-constructed entry plays the missing old seeder; the old candidate is in the
      // world all the same.
      DP::CnfNode old = c.oldEmpty ? DP::CnfNode() : entry(w.cnf.get(), c.old.node.did);
      DP::CnfNode cand = entry(w.cnf.get(), c.cand.node.did);
      env.pf()->setTrace(true);
      EXPECT_EQ(env.pf()->compareSeeders(w.cnf.get(), w.stream.get(), old, cand), c.better);
      // The stream's form looks the conference up first.
      EXPECT_EQ(env.pf()->compareSeeders(w.stream.get(), old, cand), c.better);
    });
  }
}

TEST(PathFinderTest, HadSubscribersAcceptsOnlySystemProxyOrOrigin) {
  DPEnv env(ME, NET);
  env.run([&] {
    World w(env);
    w.add(peer(7, 3));
    w.add(proxy());
    w.add(origin());
    w.add(peer(9, 4)); // its link subscribes to us
    // Shows that node 7 is acceptable until the subscription on the next line, so nothing else
    // explains the later refusal.
    EXPECT_TRUE(w.valid(7));
    w.stream->subscribeCon(env.node(9)->p2pConnection().get(), 0);
    ASSERT_TRUE(w.stream->isHadSubscribers());
    EXPECT_FALSE(w.valid(7));
    EXPECT_TRUE(w.valid(PROXY));
    EXPECT_TRUE(w.valid(ORIGIN));
  });
}

TEST(PathFinderTest, DeclineExpiresOnlyAfterItsSecond) {
  DPEnv env(ME, NET);
  // 5000999 ms is the last millisecond of second 5000. A decline that expires at 5000 therefore
  // still holds, and one millisecond later, in second 5001, it is over.
  NodeTest::setNowMs(5000999); // second 5000
  env.run([&] {
    World w(env);
    w.add(peer(7, 3));
    w.cnf->nodeList().setDecline4(7, 2, 5000);
    DP::CnfNode e = entry(w.cnf.get(), 7);
    ASSERT_EQ(e.declineReason, 2u);
    EXPECT_FALSE(env.pf()->isValidSeeder(w.cnf.get(), w.stream.get(), e));
    EXPECT_EQ(entry(w.cnf.get(), 7).declineReason, 2u) << "still declined";

    NodeTest::setNowMs(5001000); // second 5001
    // The check also clears an expired decline, both in the entry passed in and in the conference
    // list; the following lines look at the two separately.
    EXPECT_TRUE(env.pf()->isValidSeeder(w.cnf.get(), w.stream.get(), e));
    EXPECT_EQ(e.declineReason, 0u);
    EXPECT_EQ(e.declineExpiry, 0u);
    EXPECT_EQ(entry(w.cnf.get(), 7).declineReason, 0u) << "cleared in the conference list";

    // An expired decline clears, then the other checks still apply.
    w.cnf->nodeList().setDecline4(7, 3, 4000);
    // The decline expired at 4000 and is removed, yet the bad statistics still make the node
    // invalid.
    env.node(7)->onBadStat(5000);
    DP::CnfNode again = entry(w.cnf.get(), 7);
    EXPECT_FALSE(env.pf()->isValidSeeder(w.cnf.get(), w.stream.get(), again));
    EXPECT_EQ(entry(w.cnf.get(), 7).declineReason, 0u);
  });
}

TEST(PathFinderTest, UnusedListKeeps256MostRecent) {
  DPEnv env;
  env.run([&] {
    DP::PathFinder* pf = env.pf();
    // Holding this node keeps the object alive after the path finder drops it, so its reference
    // count can be read at the end.
    RefObj::Ptr<DP::Node> first = pf->getNode(1000, true);
    first->releaseUse();
    // Together with node 1000 this makes 257 unused nodes, one more than the list keeps, so
    // exactly the oldest has to go.
    for (uint32_t did = 1001; did <= 1256; ++did) {
      RefObj::Ptr<DP::Node> n = pf->getNode(did, true);
      // getNode with true counts as a use. Giving that use back is what moves the node to the
      // unused list.
      EXPECT_EQ(n->useCount(), 1);
      n->releaseUse();
    }
    EXPECT_EQ(pf->activeCount(), 0u);
    EXPECT_EQ(pf->inactiveCount(), 256u);
    EXPECT_FALSE(pf->getNode(1000, false)) << "the oldest unused node was released";
    EXPECT_EQ(first->refCount(), 1) << "only the test holds it now";
    std::list<RefObj::Ptr<DP::Node>> unused;
    pf->addAllInActiveNodes(unused);
    ASSERT_EQ(unused.size(), 256u);
    EXPECT_EQ(unused.front()->did(), 1256u) << "head: the most recent";
    EXPECT_EQ(unused.back()->did(), 1001u) << "tail: the oldest kept";

    // Used again: back to the used nodes with its state.
    env.node(1100)->onVerificationPacket(true);
    RefObj::Ptr<DP::Node> back = pf->getNode(1100, true);
    // The balance set while the node was unused is still there, so it is the same object and not a
    // new one.
    EXPECT_EQ(back->vbBalance(), 1);
    EXPECT_EQ(pf->activeCount(), 1u);
    EXPECT_EQ(pf->inactiveCount(), 255u);
    // Looking does not move a node.
    EXPECT_TRUE(pf->getNode(1200, false));
    // A lookup with false leaves a node in the unused list, and for an unknown id it returns null
    // without creating one.
    EXPECT_EQ(pf->inactiveCount(), 255u);
    EXPECT_FALSE(pf->getNode(5, false));
    EXPECT_EQ(pf->activeCount(), 1u);
  });
}

TEST(PathFinderTest, FixUpStreamLeavesOwnStreamAlone) {
  DPEnv env(ME, NET);
  // These references outlive the World, which ends with the first run, so that the second run can
  // go on with the same conference and stream.
  RefObj::Ptr<DP::Conference> cnf;
  RefObj::Ptr<DP::Stream> mine;
  env.run([&] {
    World w(env, 5, ME); // stream 1 is ours
    w.add(peer(7, 3));
    cnf = w.cnf;
    mine = w.stream;
  });
  // The link has to be up before the second part, where a subscription must really be sent over
  // it.
  ASSERT_TRUE(env.waitLinksConnected());
  env.run([&] {
    env.pf()->fixUpStream(mine.get());
    // Node 7 would be a valid seeder, but a stream that we send ourselves needs none, so nothing
    // is selected and no stream is recorded for the node.
    EXPECT_TRUE(mine->selectedSeeder().empty());
    EXPECT_TRUE(mine->currentSeeder().empty());
    std::list<DP::StreamId> ids;
    env.pf()->node2Streams().loadStreamIds4Node(7, ids);
    EXPECT_TRUE(ids.empty());

    // The same candidate is taken for somebody else's stream.
    env.addNode(cnf.get(), member(ORIGIN, 0));
    RefObj::Ptr<DP::Stream> other = env.startStream(cnf.get(), 2, ORIGIN);
    env.tree(other.get(), 7, ORIGIN, 1);
    env.pf()->fixUpStream(other.get());
    EXPECT_EQ(other->selectedSeeder().did(), 7u);
    EXPECT_NE(other->selectedSeederSerial(), 0u) << "a peer is subscribed to at once";
    env.pf()->node2Streams().loadStreamIds4Node(7, ids);
    ASSERT_EQ(ids.size(), 1u);
    // The recorded id is conference 1, stream 2: only the other stream is tied to node 7.
    EXPECT_EQ(ids.front(), DP::StreamId(1, 2));
  });
  EXPECT_TRUE(env.waitForPacketType(DP::Packets::P2PStrmSubscribe::TYPE, std::chrono::seconds(10)));
  cnf.reset();
  mine.reset();
}

// With no usable peer the proxy is selected in every row; what differs is when we subscribe. The
// preferred seeder does so at once, the others first wait for a peer to become available.
TEST(PathFinderTest, PreferredSeederSubscribesToTheProxyAtOnce) {
  struct Case {
    const char* what;
    uint32_t myPriority;
    bool preferred;
  };
  // Node 7 has priority 3 and is the rival. Own priority 1 beats it, 5 loses, and at 3 the smaller
  // id decides, 7 against our 100. The origin and the proxy have priority 0 but do not count, or
  // the first row would fail.
  const Case cases[] = {
      {"own priority smallest", 1, true},
      {"equal priority, smaller id wins", 3, false},
      {"own priority larger", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DPEnv env(ME, NET);
    const uint64_t t0 = NodeTest::nowMs();
    env.run([&] {
      RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, c.myPriority);
      env.addNode(cnf.get(), member(ME, c.myPriority));
      env.addNode(cnf.get(), member(ORIGIN, 0, 0, 0x66)); // not reachable: no candidate
      // Being in another net, node 7 takes part in the ranking but cannot be chosen as seeder.
      env.addNode(cnf.get(), member(7, 3, 0, 0x66));
      env.addNode(cnf.get(), member(PROXY, 0, 2));
      env.connect(PROXY);
      RefObj::Ptr<DP::Stream> s = env.startStream(cnf.get(), 1, ORIGIN);
      env.tree(s.get(), PROXY, ORIGIN, 1);
      EXPECT_EQ(cnf->nodeList().isMePreferedSeeder(ORIGIN), c.preferred);

      // 400 ms of the 1500 ms allowed for peers have passed, which leaves the 1100 ms expected
      // from the timer below.
      NodeTest::setNowMs(t0 + 400);
      env.pf()->fixUpStream(s.get());
      EXPECT_EQ(s->selectedSeeder().did(), PROXY);
      if (c.preferred) {
        EXPECT_NE(s->selectedSeederSerial(), 0u) << "subscribed at once";
        // -1 means that no timer is running: there is nothing left to wait for.
        EXPECT_EQ(s->seederTimerMs(), -1);
      } else {
        EXPECT_EQ(s->selectedSeederSerial(), 0u);
        EXPECT_EQ(s->seederTimerMs(), 1100) << "peers get time until 1.5 s";
      }
    });
  }
}

TEST(PathFinderTest, ImprovedPingMakesAKnownCandidateTheSeeder) {
  DPEnv env(ME, NET);
  RefObj::Ptr<DP::Stream> stream;
  env.run([&] {
    World w(env);
    w.add(peer(7, 3, {})); // connected, no ping answer yet
    env.pf()->fixUpStream(w.stream.get());
    EXPECT_TRUE(w.stream->selectedSeeder().empty());
    stream = w.stream;
  });
  ASSERT_TRUE(env.waitLinksConnected());
  env.run([&] {
    env.pong(7, 12); // the peer protocol reports the node updated
    // No call to fixUpStream is made here; the ping answer alone has to trigger the new
    // examination.
    EXPECT_EQ(stream->selectedSeeder().did(), 7u);
  });
  stream.reset();
}

TEST(PathFinderTest, BudgetAnnouncementLiftsANoBudgetDecline) {
  DPEnv env(ME, NET);
  env.run([&] {
    World w(env);
    w.add(peer(7, 3));
    // The expiry lies 120 s ahead, so the decline cannot run out during the test and only the
    // announcement can lift it.
    w.cnf->nodeList().setDecline4(7, 2, env.session()->nowSec() + 120);
    env.pf()->fixUpStream(w.stream.get());
    EXPECT_TRUE(w.stream->selectedSeeder().empty());
    env.pf()->updateLimit4(env.node(7).get(), 0);
    EXPECT_EQ(entry(w.cnf.get(), 7).declineReason, 2u) << "no budget announced";
    env.pf()->updateLimit4(env.node(7).get(), 3);
    EXPECT_EQ(entry(w.cnf.get(), 7).declineReason, 0u);
    // Lifting the decline also re-examines the stream, so the peer is selected without a further
    // call.
    EXPECT_EQ(w.stream->selectedSeeder().did(), 7u);
  });
}

TEST(PathFinderTest, AcceptConnectionForUnknownNodeIsRefused) {
  DPEnv env(ME, NET);
  env.run([&] {
    boost::shared_ptr<ASIO::IOStream> link = env.openLink(77, DP::P2PProtocol::Server);
    EXPECT_FALSE(env.pf()->acceptP2PConnection(77, link.get()));
    // The refusal must not leave a node entry behind for the unknown id.
    EXPECT_FALSE(env.node(77));
  });
}

TEST(PathFinderTest, ClosedConnectionIsDroppedAndStreamsReexamined) {
  DPEnv env(ME, NET);
  env.run([&] {
    World w(env);
    w.add(peer(7, 3));
    w.add(proxy());
    env.pf()->fixUpStream(w.stream.get());
    // The peer is taken before the proxy, so the proxy can appear below only after the peer's link
    // is gone.
    ASSERT_EQ(w.stream->selectedSeeder().did(), 7u);
    boost::shared_ptr<ASIO::IOStream> link = env.node(7)->p2pConnection();
    // Another link of the node closing changes nothing.
    boost::shared_ptr<ASIO::IOStream> stale = env.openLink(7, DP::P2PProtocol::Server);
    // The close report is matched against the node's present link by pointer. A late report about
    // another link must not remove the working one.
    env.pf()->onP2PConnectionClosed(7, stale.get());
    EXPECT_EQ(env.node(7)->p2pConnection(), link);
    env.pf()->onP2PConnectionClosed(7, link.get());
    EXPECT_FALSE(env.node(7)->p2pConnection());
    EXPECT_EQ(w.stream->selectedSeeder().did(), PROXY) << "re-examined: the proxy is next";
  });
}

} // namespace
