/*
 * Checks how a conference's member list picks seeders and system proxies, enters and removes
 * nodes, and keeps decline data. Each test builds its own DPEnv and does its list work inside
 * env.run, with conferences from makeConference. Nodes live in the environment's path finder and
 * are shared between conferences, so a listing counts as one use of the node. When the last use is
 * released, the node moves from the active to the inactive ones, which is why use counts are
 * checked together with list sizes.
 */
#include "NodeTestEnv.h"

#include "DP/CnfNodeList.h"
#include "DP/Conference.h"
#include "DP/Node.h"
#include "DP/PathFinder.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using NodeTest::DPEnv;
using NodeTest::NodeDesc;

// Describes a member with a fixed net. Flag value 2 is what makes a node a system proxy in these
// tests; the default 0 is an ordinary node.
NodeDesc member(uint32_t did, uint32_t priority, uint32_t flags = 0) {
  NodeDesc s;
  s.did = did;
  s.net = 0x55;
  s.priority = priority;
  s.flags = flags;
  return s;
}

// An exclude of 0 leaves everyone in the running, and an expected 0 means that no member
// qualifies.
struct PreferedCase {
  const char* what;
  std::vector<NodeDesc> members;
  uint32_t exclude;
  uint32_t expected;
};

// In the first case nodes 12 and 5 share priority 1 and the smaller id, 5, wins; excluding 5
// leaves 12. The proxy has priority 0, which would beat everyone if proxies were counted.
TEST(CnfNodeListTest, PreferedSeederIsSmallestPriorityThenSmallestId) {
  const std::vector<PreferedCase> cases = {
      {"priorities 3/1/1", {member(9, 3), member(12, 1), member(5, 1)}, 0, 5},
      {"excluding the winner", {member(9, 3), member(12, 1), member(5, 1)}, 5, 12},
      {"system proxies never count", {member(9, 3), member(2, 0, 2), member(12, 1)}, 0, 12},
      {"only the excluded one", {member(9, 3)}, 9, 0},
      {"only a proxy", {member(2, 0, 2)}, 0, 0},
      {"no members", {}, 0, 0},
  };
  for (const PreferedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for each case keeps nodes of an earlier row from being found again.
    DPEnv env;
    env.run([&] {
      RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 4);
      for (const NodeDesc& m : c.members)
        env.addNode(cnf.get(), m);
      EXPECT_EQ(cnf->nodeList().getPreferedSeeder(c.exclude), c.expected);
      // This must be false in every row, including those where no seeder is found: a result of 0
      // never counts as the own node.
      EXPECT_FALSE(cnf->nodeList().isMePreferedSeeder(c.exclude));
    });
  }
}

// The own id is 5 and wins against 12 on the tie at priority 1. With 5 excluded the choice falls
// on 12, so the answer turns to false.
TEST(CnfNodeListTest, IsMePreferedSeederComparesWithTheOwnId) {
  DPEnv env(5);
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 1);
    env.addNode(cnf.get(), member(9, 3));
    env.addNode(cnf.get(), member(5, 1)); // the own node
    env.addNode(cnf.get(), member(12, 1));
    EXPECT_TRUE(cnf->nodeList().isMePreferedSeeder(0));
    // The origin of a stream never seeds it.
    EXPECT_FALSE(cnf->nodeList().isMePreferedSeeder(5));
  });
}

TEST(CnfNodeListTest, NodeWithoutCreateNeverAdds) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 4);
    DP::CnfNodeList& list = cnf->nodeList();
    // The flag works in both directions: going in it allows an entry to be made, coming out it
    // says whether one was. It therefore has to be set again before each call.
    bool create = false;
    DP::CnfNode e = list.node(77, create, 3);
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(e.did(), 0u);
    EXPECT_FALSE(create);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_FALSE(env.node(77)) << "the path finder made a node";

    create = true;
    e = list.node(77, create, 3);
    EXPECT_TRUE(create);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.did(), 77u);
    EXPECT_EQ(e.seedPriority, 3u);
    EXPECT_EQ(e.declineReason, 0u);
    // Entering the node takes one use. The later lookup of the same member must not take another,
    // so the count is still 1 there.
    EXPECT_EQ(e.node->useCount(), 1);
    EXPECT_EQ(list.size(), 1u);

    // Present: create is cleared and the priority given now is ignored.
    create = true;
    e = list.node(77, create, 9);
    EXPECT_FALSE(create);
    EXPECT_EQ(e.seedPriority, 3u);
    EXPECT_EQ(e.node->useCount(), 1);
  });
}

TEST(CnfNodeListTest, GetSystemProxyInIdOrderWithExclusion) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 4);
    DP::CnfNodeList& list = cnf->nodeList();
    EXPECT_FALSE(list.getSystemProxy(0));
    env.addNode(cnf.get(), member(1, 0)); // an ordinary node first in id order
    env.addNode(cnf.get(), member(8, 0, 2));
    // Node 3 has a second flag bit besides the proxy bit and must still be recognised. It is added
    // after 8 yet found first, since the search goes by id.
    env.addNode(cnf.get(), member(3, 0, 2 | 1));
    struct Case {
      uint32_t exclude;
      uint32_t expected;
    };
    // Excluding 3 moves the choice on to 8. Excluding 1 changes nothing, because node 1 is no
    // proxy in the first place.
    for (const Case& c : {Case{0, 3}, Case{3, 8}, Case{8, 3}, Case{1, 3}}) {
      RefObj::Ptr<DP::Node> proxy = list.getSystemProxy(c.exclude);
      ASSERT_TRUE(proxy) << "exclude " << c.exclude;
      EXPECT_EQ(proxy->did(), c.expected) << "exclude " << c.exclude;
    }
  });
}

TEST(CnfNodeListTest, SetDeclineStoresOrLogsUnknownNode) {
  DPEnv env;
  LogTest::ScopedCapture log(Log::PNC | Log::DBG);
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 4);
    DP::CnfNodeList& list = cnf->nodeList();
    env.addNode(cnf.get(), member(7, 2));
    list.setDecline4(7, 2, 1234);
    // The decline for an unknown node is logged and dropped. It must not create a member, so the
    // size is still 1 below.
    list.setDecline4(8, 3, 99); // not a member
    bool create = false;
    DP::CnfNode e = list.node(7, create, 0);
    EXPECT_EQ(e.declineReason, 2u);
    EXPECT_EQ(e.declineExpiry, 1234u);
    create = false;
    EXPECT_TRUE(list.node(8, create, 0).empty());
    EXPECT_EQ(list.size(), 1u);
  });
  const std::vector<std::string> texts = log->texts();
  // Whole lines are compared, so the reason and expiry values in the text are checked as well.
  auto has = [&](const std::string& t) {
    for (const std::string& s : texts)
      if (s == t) return true;
    return false;
  };
  EXPECT_TRUE(has("Set Decline for CnfNode 7, reason: 2, expired: 1234 ..."));
  EXPECT_TRUE(has("CnfNodeList::setDecline4() - node 8 not found!"));
}

TEST(CnfNodeListTest, ExtractAndReleaseAll) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 4);
    RefObj::Ptr<DP::Conference> other = env.makeConference(2, 4);
    DP::CnfNodeList& list = cnf->nodeList();
    env.addNode(cnf.get(), member(7, 2));
    env.addNode(cnf.get(), member(9, 1));
    env.addNode(other.get(), member(9, 1)); // listed twice: two uses

    // extract takes the node off the list but keeps its use counted. The caller must call
    // releaseUse, and only then does the node become inactive.
    RefObj::Ptr<DP::Node> extracted = list.extract(7);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->did(), 7u);
    EXPECT_EQ(extracted->useCount(), 1) << "extract leaves the use to the caller";
    EXPECT_FALSE(list.extract(7));
    EXPECT_EQ(list.size(), 1u);
    extracted->releaseUse();
    EXPECT_EQ(env.pf()->inactiveCount(), 1u);

    list.releaseAll();
    EXPECT_EQ(list.size(), 0u);
    RefObj::Ptr<DP::Node> n9 = env.node(9);
    ASSERT_TRUE(n9);
    EXPECT_EQ(n9->useCount(), 1) << "still listed by the other conference";
    EXPECT_EQ(env.pf()->activeCount(), 1u);
    // Node 9 was entered in two conferences and has two uses. The first releaseAll takes it from 2
    // to 1 and leaves it active; this one brings it to 0, so nodes 7 and 9 are both inactive at
    // the end.
    other->nodeList().releaseAll();
    EXPECT_EQ(n9->useCount(), 0);
    EXPECT_EQ(env.pf()->activeCount(), 0u);
    EXPECT_EQ(env.pf()->inactiveCount(), 2u);
  });
}

TEST(CnfNodeListTest, DbgListOneLinePerMemberInIdOrder) {
  DPEnv env;
  env.run([&] {
    RefObj::Ptr<DP::Conference> cnf = env.makeConference(1, 4);
    NodeDesc b = member(12, 1);
    b.name = "bob:desk";
    NodeDesc a = member(5, 3);
    a.name = "alice";
    env.addNode(cnf.get(), b);
    env.addNode(cnf.get(), a);
    // The starting "x" shows that the listing is appended and doesn't replace the text. Node 12 is
    // added before 5, so the expected order is by id.
    std::string out = "x";
    cnf->nodeList().dbgList(out);
    EXPECT_EQ(out,
              "x  Node 5 'alice', seed priority: 3\r\n  Node 12 'bob:desk', seed priority: 1\r\n");
  });
}

} // namespace
