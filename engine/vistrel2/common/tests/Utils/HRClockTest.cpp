/*
 * Checks a monotonic clock that counts from a base taken at process start, in nanoseconds and
 * milliseconds, and that successive readings never decrease.
 */
#include "Utils/HRClock.h"

#include <gtest/gtest.h>

#include <time.h>

TEST(HRClockTest, CountsFromTheProcessBase) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t nowNs = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
  ASSERT_GT(Utils::HRClock::s_baseNSec, 0u);
  EXPECT_LE(Utils::HRClock::s_baseNSec, nowNs);
  EXPECT_EQ(Utils::HRClock::s_baseNSec / 1000000u, Utils::HRClock::s_baseMSec);

  const uint64_t ms1 = Utils::HRClock::msec64();
  const uint64_t ns = Utils::HRClock::nsec64();
  const uint64_t ms2 = Utils::HRClock::msec64();
  EXPECT_LE(ms1, ms2);
  // The same clock in two units (the millisecond base is truncated).
  EXPECT_LE(ms1, ns / 1000000u + 1);
  EXPECT_LE(ns / 1000000u, ms2 + 1);
  // nowNs was read before ns, so its distance from the base is a lower limit for ns.
  EXPECT_GE(ns, nowNs - Utils::HRClock::s_baseNSec);
}

TEST(HRClockTest, NeverGoesBack) {
  uint64_t last = Utils::HRClock::nsec64();
  for (int i = 0; i < 10000; ++i) {
    uint64_t now = Utils::HRClock::nsec64();
    ASSERT_LE(last, now);
    last = now;
  }
}
