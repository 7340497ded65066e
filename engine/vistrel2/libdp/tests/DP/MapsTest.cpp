// Tables of cases for the stream node map (a stream's distribution tree) and
// the node-to-streams index.

#include "DP/KeyMask.h"
#include "DP/Node2Streams.h"
#include "DP/StrmNodeMap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

using DP::Node2Streams;
using DP::SNMEntry;
using DP::StreamId;
using DP::StrmNodeMap;

namespace {

// ---- StrmNodeMap ----

struct Update {
  uint32_t node, seeder;
  int32_t level;
  uint32_t delay;
};

// What the three getters must return for one node. A node without an entry reads as seeder 0,
// level -1 and delay 1000000.
struct Lookup {
  uint32_t node;
  uint32_t seeder;
  int32_t level;
  uint32_t delay;
};

struct SnmCase {
  const char* name;
  std::vector<Update> updates;
  std::vector<uint32_t> removed; // removeNode calls after the updates
  std::vector<Lookup> expect;
  size_t size;
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const SnmCase& c, std::ostream* os) {
  *os << c.name;
}

class StrmNodeMapCases : public ::testing::TestWithParam<SnmCase> {};

// The map is built by the updates first and thinned by the removals after, so a case can't express
// an update that follows a removal.
TEST_P(StrmNodeMapCases, Lookups) {
  const SnmCase& c = GetParam();
  StrmNodeMap m;
  for (const Update& u : c.updates)
    m.update(u.node, u.seeder, u.level, u.delay);
  for (uint32_t n : c.removed)
    m.removeNode(n);
  for (const Lookup& l : c.expect) {
    SCOPED_TRACE(l.node);
    EXPECT_EQ(m.seeder4(l.node), l.seeder);
    EXPECT_EQ(m.level4(l.node), l.level);
    EXPECT_EQ(m.delay4(l.node), l.delay);
  }
  // Taken after the lookups, so a getter that inserted a default entry for an absent node would
  // show here. InsertThenRead asks for the absent node 7 and still expects one entry.
  EXPECT_EQ(m.size(), c.size);
  for (const auto& e : m.entries())
    EXPECT_EQ(e.first, e.second.ln);
}

// An update erases only with seeder 0 and level -1 together; either value alone is stored like any
// other. Removing a node also takes the entries that name it as seeder, but goes one step only.
// With 7 removed, 8 and 9 go because 7 fed them, while 10 stays although its seeder 8 is now gone,
// and 11 was fed by 1, which leaves two entries. The children go even when the removed node has no
// entry of its own.
INSTANTIATE_TEST_SUITE_P(
    Tree, StrmNodeMapCases,
    ::testing::Values(
        SnmCase{"EmptyMapGivesDefaults", {}, {}, {{5, 0, -1, 1000000}}, 0},
        SnmCase{"InsertThenRead", {{5, 7, 2, 40}}, {}, {{5, 7, 2, 40}, {7, 0, -1, 1000000}}, 1},
        SnmCase{"OverwriteKeepsOneEntry", {{5, 7, 2, 40}, {5, 9, 1, 15}}, {}, {{5, 9, 1, 15}}, 1},
        SnmCase{"SeederZeroLevelMinusOneErases",
                {{5, 7, 2, 40}, {5, 0, -1, 123}},
                {},
                {{5, 0, -1, 1000000}},
                0},
        SnmCase{"EraseOfAnAbsentNodeIsHarmless", {{5, 0, -1, 0}}, {}, {{5, 0, -1, 1000000}}, 0},
        SnmCase{"SeederZeroLevelZeroIsKept", {{5, 0, 0, 77}}, {}, {{5, 0, 0, 77}}, 1},
        SnmCase{"LevelMinusOneWithASeederIsKept", {{5, 3, -1, 9}}, {}, {{5, 3, -1, 9}}, 1},
        SnmCase{"RemoveNodeTakesTheNodesItFed",
                {{7, 1, 1, 10}, {8, 7, 2, 20}, {9, 7, 2, 25}, {10, 8, 3, 30}, {11, 1, 1, 12}},
                {7},
                {{7, 0, -1, 1000000},
                 {8, 0, -1, 1000000},
                 {9, 0, -1, 1000000},
                 {10, 8, 3, 30},
                 {11, 1, 1, 12}},
                2},
        SnmCase{"RemoveNodeWithoutEntryStillTakesItsChildren",
                {{8, 7, 2, 20}, {9, 6, 2, 25}},
                {7},
                {{8, 0, -1, 1000000}, {9, 6, 2, 25}},
                1}),
    [](const ::testing::TestParamInfo<SnmCase>& i) { return std::string(i.param.name); });

// ---- Node2Streams ----

enum Op { ADD, RESET_NODE, RESET_STREAM };

// One shape serves all three operations, so the unused trailing values are filled with 0 in the
// table.
struct N2SOp {
  Op op;
  uint32_t a, b, c; // ADD: node, cnf, strm; RESET_NODE: node; RESET_STREAM: cnf, strm
};

struct N2SCase {
  const char* name;
  std::vector<N2SOp> ops;
  // node -> its streams, in the order loadStreamIds4Node gives them.
  std::vector<std::pair<uint32_t, std::vector<StreamId>>> expect;
  size_t nodes;
};

void PrintTo(const N2SCase& c, std::ostream* os) {
  *os << c.name;
}

class Node2StreamsCases : public ::testing::TestWithParam<N2SCase> {};

// Operations run in table order, which matters for the resets: they affect only what was added
// before them.
TEST_P(Node2StreamsCases, Contents) {
  const N2SCase& c = GetParam();
  Node2Streams m;
  for (const N2SOp& o : c.ops) {
    switch (o.op) {
    case ADD:
      m.add(o.a, o.b, o.c);
      break;
    case RESET_NODE:
      m.resetNode(o.a);
      break;
    case RESET_STREAM:
      m.resetStream(o.a, o.b);
      break;
    }
  }
  for (const auto& e : c.expect) {
    SCOPED_TRACE(e.first);
    std::list<StreamId> got{StreamId(99, 99)}; // appended to, never replaced
    m.loadStreamIds4Node(e.first, got);
    // The expected list starts with the same marker, so a load that cleared the list or put
    // streams in front of it fails. For an unknown node the marker alone must remain.
    std::vector<StreamId> want{StreamId(99, 99)};
    want.insert(want.end(), e.second.begin(), e.second.end());
    EXPECT_EQ(std::vector<StreamId>(got.begin(), got.end()), want);
  }
  // Counts nodes that still have streams, so a node whose last stream was reset must disappear and
  // not stay behind with an empty set.
  EXPECT_EQ(m.nodeCount(), c.nodes);
}

// Streams come out ordered by conference and then by stream, with duplicates merged: adding 2/9,
// 1/30, 2/3 and 1/30 again gives 1/30, 2/3, 2/9. A stream reset goes through all nodes and needs
// both numbers to match, so resetting 2/1 leaves 1/2 in place. Node 4 loses its only stream in
// ResetStreamLeavesNoEmptySet, which leaves node 5 as the one node counted. The last case resets
// the same stream twice to show that an absent stream is accepted.
INSTANTIATE_TEST_SUITE_P(
    Index, Node2StreamsCases,
    ::testing::Values(N2SCase{"UnknownNodeAddsNothing", {}, {{4, {}}}, 0},
                      N2SCase{"SortedByConferenceThenStream",
                              {{ADD, 4, 2, 9}, {ADD, 4, 1, 30}, {ADD, 4, 2, 3}, {ADD, 4, 1, 30}},
                              {{4, {{1, 30}, {2, 3}, {2, 9}}}},
                              1},
                      N2SCase{"ResetNodeDropsOnlyThatNode",
                              {{ADD, 4, 1, 1}, {ADD, 5, 1, 1}, {RESET_NODE, 4, 0, 0}},
                              {{4, {}}, {5, {{1, 1}}}},
                              1},
                      N2SCase{
                          "ResetStreamLeavesNoEmptySet",
                          {{ADD, 4, 1, 1}, {ADD, 5, 1, 1}, {ADD, 5, 1, 2}, {RESET_STREAM, 1, 1, 0}},
                          {{4, {}}, {5, {{1, 2}}}},
                          1},
                      N2SCase{"ResetStreamMatchesConferenceAndStream",
                              {{ADD, 4, 1, 2}, {ADD, 4, 2, 1}, {RESET_STREAM, 2, 1, 0}},
                              {{4, {{1, 2}}}},
                              1},
                      N2SCase{"ResetOfTheLastStreamEmptiesTheIndex",
                              {{ADD, 4, 1, 1}, {RESET_STREAM, 1, 1, 0}, {RESET_STREAM, 1, 1, 0}},
                              {{4, {}}},
                              0}),
    [](const ::testing::TestParamInfo<N2SCase>& i) { return std::string(i.param.name); });

// ---- key mask ----

TEST(KeyMask, LogTextsKeepTheirWordingWithoutTheKey) {
  const uint32_t key = 0xCAFEBABE;
  char line[128];
  // The mask goes in as text after the literal 0x, while the net number is still printed in hex,
  // so 10 becomes 0000000A.
  std::snprintf(line, sizeof line, "DP:: My DID %u, My KEY 0x%s, MyNet: 0x%08X", 7u,
                DP::maskKey(key), 10u);
  EXPECT_STREQ(line, "DP:: My DID 7, My KEY 0x********, MyNet: 0x0000000A");
  const std::string mask = DP::maskKey(key);
  // Eight characters are the width of a 32-bit value in hex, so the masked line keeps its length.
  EXPECT_EQ(mask.size(), 8u);
  // The cast matters because isxdigit is undefined for negative values, which a plain char can
  // hold.
  for (char c : mask)
    EXPECT_FALSE(std::isxdigit(static_cast<unsigned char>(c)));
}

} // namespace
