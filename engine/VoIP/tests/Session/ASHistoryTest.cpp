#include "ASHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <vector>

namespace {

using namespace std::chrono;

class ASHistoryTest : public ::testing::Test {
protected:
  ASHistoryTest() : history([this] { return now; }) {}

  void advance(milliseconds ms) { now += ms; }
  void advanceUs(microseconds us) { now += us; }
  void push(std::map<uint32_t, int32_t> levels) { history.push(levels); }
  std::vector<uint32_t> recent() const {
    const auto& r = history.recentTopSpeakers();
    return std::vector<uint32_t>(r.begin(), r.end());
  }

  steady_clock::time_point now{hours(1)};
  kvx::ASHistory history;
};

// Each row: the samples of one speaker within the window and whether/what it
// scores (sum minus minimum times count).
TEST_F(ASHistoryTest, ScoresAreTheRiseAboveTheSpeakersOwnMinimum) {
  struct Case {
    std::vector<int32_t> levels;
    bool ranked;
  };
  const std::vector<Case> cases = {
      {{10, 30, 20}, true}, // 60 - 10 * 3 = 30
      {{25, 25}, false},    // constant level
      {{12}, false},        // heard once
      {{0, 0, 9}, false},   // zero levels are passed over: one sample left
      {{-3, 4, 8}, true},   // negative passed over: 12 - 4 * 2 = 4
  };
  for (const Case& c : cases) {
    kvx::ASHistory h([this] { return now; });
    for (int32_t l : c.levels) {
      h.push({{7, l}});
      now += milliseconds(10);
    }
    const std::vector<uint32_t> top = h.top(2000);
    EXPECT_EQ(c.ranked ? std::vector<uint32_t>{7} : std::vector<uint32_t>{}, top)
        << "levels " << ::testing::PrintToString(c.levels);
  }
}

TEST_F(ASHistoryTest, RankingOrdersByScoreAndTiesByAscendingId) {
  // 9: 1,11 -> 10; 4: 2,12 -> 10; 6: 1,31 -> 30
  push({{4, 2}, {6, 1}, {9, 1}});
  advance(milliseconds(5));
  push({{4, 12}, {6, 31}, {9, 11}});
  EXPECT_EQ((std::vector<uint32_t>{6, 4, 9}), history.top(2000));
}

TEST_F(ASHistoryTest, TheWindowKeepsASampleExactly2000msOldButNot2001) {
  push({{3, 1}});
  advance(milliseconds(1));
  push({{3, 9}});
  advance(milliseconds(1999)); // first sample 2000 ms old
  EXPECT_EQ(std::vector<uint32_t>{3}, history.top(2000));
  advance(milliseconds(1)); // 2001 ms: the walk stops before it
  EXPECT_TRUE(history.top(2000).empty());
  // Sub-millisecond ages are truncated.
  advanceUs(microseconds(-600));
  EXPECT_EQ(std::vector<uint32_t>{3}, history.top(2000));
}

TEST_F(ASHistoryTest, RefreshesAtMostEveryTwoSecondsWhileSomeoneIsRanked) {
  push({{5, 1}});
  push({{5, 9}}); // ranked: refresh, 5 on top
  EXPECT_EQ(std::vector<uint32_t>{5}, recent());
  advance(milliseconds(10));
  push({{8, 1}});
  push({{8, 15}}); // 8 would now be top, but within 2 s
  EXPECT_EQ(std::vector<uint32_t>{5}, recent());
  advanceUs(microseconds(1999990 - 10000)); // 1,999,990 us after the refresh
  history.updateTopSpeakers();
  EXPECT_EQ(std::vector<uint32_t>{5}, recent());
  advanceUs(microseconds(10)); // exactly 2 s
  history.updateTopSpeakers();
  EXPECT_EQ((std::vector<uint32_t>{8, 5}), recent());
}

TEST_F(ASHistoryTest, WithNobodyRankedEveryCallRanksAgain) {
  push({{5, 4}}); // one sample: not ranked, refresh time stays unset
  EXPECT_TRUE(recent().empty());
  advance(milliseconds(1));
  push({{5, 9}}); // ranks at once
  EXPECT_EQ(std::vector<uint32_t>{5}, recent());
}

TEST_F(ASHistoryTest, TheRecentListHoldsTwentyFiveAndMovesARepeatToTheFront) {
  // Each speaker alone in its window: older samples are out of it.
  for (uint32_t id = 1; id <= 26; ++id) {
    advance(milliseconds(3000));
    push({{id, 1}});
    push({{id, 9}});
  }
  std::vector<uint32_t> r = recent();
  ASSERT_EQ(25u, r.size());
  EXPECT_EQ(26u, r.front());
  EXPECT_EQ(2u, r.back()); // 1 dropped off
  advance(milliseconds(3000));
  push({{10, 1}});
  push({{10, 9}});
  r = recent();
  ASSERT_EQ(25u, r.size());
  EXPECT_EQ(10u, r.front());
  EXPECT_EQ(1, std::count(r.begin(), r.end(), 10u));
}

TEST_F(ASHistoryTest, PopEmptiesTheSpeakersSlotsAndAnEmptySlotEndsTheWalk) {
  push({{2, 1}});
  push({{2, 8}}); // 2 recent
  advance(milliseconds(1));
  push({{3, 5}});
  push({{4, 1}});
  push({{4, 6}});
  history.pop(3);
  EXPECT_TRUE(recent() == std::vector<uint32_t>{2});
  for (unsigned i = 0; i < kvx::ASHistory::Slots; ++i)
    EXPECT_NE(3u, history.slot(i).id) << i;
  // Walking back: 4, 4, then 3's emptied slot: 2 is no longer ranked.
  EXPECT_EQ(std::vector<uint32_t>{4}, history.top(2000));
  history.pop(2);
  EXPECT_TRUE(recent().empty());
}

TEST_F(ASHistoryTest, IdZeroEndsTheWalkAndIdsOfAll28BitsAreNeverRecorded) {
  push({{5, 1}});
  push({{5, 9}});
  push({{0, 3}}); // written, but ends the walk
  EXPECT_TRUE(history.top(2000).empty());
  const unsigned pos = history.writePosition();
  push({{0x0FFFFFFF, 5}, {0xFFFFFFFF, 7}});
  EXPECT_EQ(pos, history.writePosition());
  push({{0x0FFFFFFE, 1}});
  EXPECT_EQ(0x0FFFFFFEu, history.slot(pos).id);
}

TEST_F(ASHistoryTest, TheRingOverwritesTheOldestAfterEightySamples) {
  for (uint32_t i = 0; i < 85; ++i)
    push({{100 + i, 1}});
  EXPECT_EQ(5u, history.writePosition());
  EXPECT_EQ(180u, history.slot(0).id);
  EXPECT_EQ(105u, history.slot(5).id);
}

TEST_F(ASHistoryTest, ResetRewindsOnlyTheWritePosition) {
  push({{5, 1}});
  push({{5, 9}});
  history.reset();
  EXPECT_EQ(0u, history.writePosition());
  EXPECT_EQ(5u, history.slot(1).id);
  EXPECT_EQ(std::vector<uint32_t>{5}, recent());
  const std::list<uint32_t> copy = history.topSpeakers();
  EXPECT_EQ(1u, copy.size());
}

TEST_F(ASHistoryTest, EntriesSortHighestLevelFirst) {
  std::vector<kvx::ASHistory::Entry> e = {{1, 3}, {2, 9}, {3, 5}};
  std::sort(e.begin(), e.end());
  EXPECT_EQ(2u, e[0].id);
  EXPECT_EQ(3u, e[1].id);
  EXPECT_EQ(1u, e[2].id);
  EXPECT_FALSE(kvx::ASHistory::Entry().timed);
}

} // namespace
