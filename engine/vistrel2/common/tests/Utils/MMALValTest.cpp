/*
 * Checks a running statistic that averages a sliding window of samples but keeps its minimum and
 * maximum over all samples. An empty one reads zero, and the window length is a template argument.
 */
#include "Utils/MMALVal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

namespace {

TEST(MMALVal, EmptyReadsZero) {
  Utils::MMALVal<uint32_t> v;
  EXPECT_EQ(0u, v.count());
  EXPECT_EQ(0u, v.average());
  EXPECT_EQ(0u, v.minimum());
  EXPECT_EQ(0u, v.maximum());
}

TEST(MMALVal, FirstSampleSetsEverything) {
  Utils::MMALVal<uint32_t> v;
  v.add(7);
  EXPECT_EQ(7u, v.minimum());
  EXPECT_EQ(7u, v.maximum());
  EXPECT_EQ(7u, v.average());
  EXPECT_EQ(7u, v.last());
}

// Against a plain model: the average covers the last 100 samples only, the
// extremes every sample since the start.
TEST(MMALVal, WindowedAverageAndAllTimeExtremesMatchAModel) {
  Utils::MMALVal<uint32_t> v;
  std::deque<uint32_t> window;
  std::mt19937 rng(42);
  uint32_t lo = UINT32_MAX, hi = 0;
  for (int i = 0; i < 1000; ++i) {
    // The peak at index 3 drops out of the 100-sample window at index 103, after which only the
    // maximum still shows it.
    uint32_t t = i == 3 ? 100000 : rng() % 50; // one early peak that leaves the window
    v.add(t);
    window.push_back(t);
    if (window.size() > 100) window.pop_front();
    lo = std::min(lo, t);
    hi = std::max(hi, t);
    uint64_t sum = 0;
    for (uint32_t w : window)
      sum += w;
    ASSERT_EQ(sum / window.size(), v.average()) << i;
    ASSERT_EQ(lo, v.minimum());
    ASSERT_EQ(hi, v.maximum());
    ASSERT_EQ(t, v.last());
  }
  EXPECT_EQ(100000u, v.maximum());
  EXPECT_LT(v.average(), 50u);
}

TEST(MMALVal, SmallWindow) {
  Utils::MMALVal<uint32_t, 2> v;
  v.add(10);
  v.add(20);
  v.add(30);
  // The window holds 20 and 30, so the average is 25, while the minimum still remembers the
  // dropped 10.
  EXPECT_EQ(25u, v.average());
  EXPECT_EQ(10u, v.minimum());
  EXPECT_EQ(30u, v.maximum());
}

} // namespace
