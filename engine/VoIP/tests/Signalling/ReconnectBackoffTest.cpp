// The spacing of reconnect attempts after a drop: the base, doubling to
// eight times it, then eight to ten times it with a random part; a made
// connection starts the count again. The schedule runs on a clock of the
// test's own; one case over a real link shows the channel following it.

#include "ReconnectBackoff.h"
#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "Utils/HRClock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace sigtest {
namespace {

using kvx::ReconnectBackoff;

// Attempts made one after another at the earliest moment the backoff
// allows, each failing at once, from `start` until `deadlineMs` has passed:
// the times they began.
std::vector<uint32_t> attemptsUntil(ReconnectBackoff& b, uint32_t start, uint32_t lastConnect,
                                    uint32_t deadlineMs) {
  std::vector<uint32_t> at;
  uint32_t now = start, last = lastConnect;
  while (now - start < deadlineMs) {
    const unsigned wait = b.waitMs(last, now);
    if (wait) {
      now += wait;
      continue;
    }
    b.attempted();
    at.push_back(now);
    last = now;
  }
  return at;
}

TEST(ReconnectBackoff, GrowsToFourSecondsThenFourToFive) {
  const struct {
    uint32_t draw;
    std::vector<unsigned> spacings; // before each of the first attempts
  } cases[] = {
      {0, {500, 1000, 2000, 4000, 4000, 4000}},
      {999, {500, 1000, 2000, 4000, 4999, 4999}},
      {1234567, {500, 1000, 2000, 4000, 4567, 4567}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.draw);
    ReconnectBackoff b(500, [&c] { return c.draw; });
    std::vector<unsigned> got;
    for (size_t i = 0; i < c.spacings.size(); ++i) {
      got.push_back(b.spacingMs());
      b.attempted();
    }
    EXPECT_EQ(c.spacings, got);
    EXPECT_EQ(c.spacings.size(), b.attempts());
    b.reset();
    EXPECT_EQ(500u, b.spacingMs()) << "a made connection starts from the base again";
    EXPECT_EQ(0u, b.attempts());
  }
}

// The part's rules hold over a whole deadline: attempts at least the base
// apart, none after the deadline, the later ones 4 to 5 s apart; two clients
// cut off at the same moment drift apart.
TEST(ReconnectBackoff, ADeadlineOfAttemptsOnTheTestsClock) {
  uint32_t seed = 7;
  ReconnectBackoff a(500, [&seed] { return seed = seed * 1103515245u + 12345u; });
  ReconnectBackoff b(500, [] { return 0u; });
  // The clock wraps in the middle: its 32 bits are all the channel keeps.
  const uint32_t start = 0xFFFFF000u;
  const std::vector<uint32_t> ta = attemptsUntil(a, start, start - 100, 52000);
  const std::vector<uint32_t> tb = attemptsUntil(b, start, start - 100, 52000);
  ASSERT_GE(ta.size(), 5u);
  EXPECT_EQ(400u, ta[0] - start) << "the first waits out the base from the last connect";
  const std::vector<uint32_t> early = {ta[1] - ta[0], ta[2] - ta[1], ta[3] - ta[2]};
  EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000}), early);
  for (size_t i = 4; i < ta.size(); ++i) {
    EXPECT_GE(ta[i] - ta[i - 1], 4000u) << i;
    EXPECT_LT(ta[i] - ta[i - 1], 5000u) << i;
  }
  EXPECT_LT(ta.back() - start, 52000u);
  // Fewer than a tenth of the fixed spacing's hundred-odd attempts.
  EXPECT_LE(ta.size(), 15u);
  EXPECT_NE(ta.back(), tb.back()) << "the jitter spreads clients apart";
  // A drop long after the last connect is retried at once.
  ReconnectBackoff c(500, [] { return 0u; });
  EXPECT_EQ(0u, c.waitMs(1000, 3000));
  EXPECT_EQ(300u, c.waitMs(1000, 1200));
}

class ReconnectBackoffOverTheLink : public SignallingTest {};

// A link whose reconnects are refused: the channel's attempts begin the
// growing spacing apart (scaled down by the setting), not at a fixed pace.
TEST_F(ReconnectBackoffOverTheLink, RefusedAttemptsSpaceOut) {
  const unsigned unit = 40;
  kvx::SignallingSettings s = kvx::SignallingSettings::current();
  s.reconnectSpacingMs = unit;
  s.reconnectDeadlineMs = 1500;
  applySettings(s);
  ASSERT_EQ("", sbc.start());
  std::mutex m;
  std::vector<uint64_t> attempts;
  LogTest::ScopedCapture cap(Log::INF);
  cap->setHook([&](const LogTest::Entry& e) {
    std::lock_guard<std::mutex> lock(m);
    if (e.text.compare(0, 12, "Try call to ") == 0) attempts.push_back(Utils::HRClock::msec64());
  });
  connectCall(base());
  sbc.command("refuse on");
  sbc.command("drop");
  ASSERT_TRUE(sessionSaid("state 7 55", 10s));
  cap->setHook(nullptr);
  std::lock_guard<std::mutex> lock(m);
  // The first connection, then at least five reconnects.
  ASSERT_GE(attempts.size(), 6u) << sbc.output();
  const uint64_t least[] = {2 * unit, 4 * unit, 8 * unit};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GE(attempts[i + 2] - attempts[i + 1], least[i]) << i;
  for (size_t i = 5; i < attempts.size(); ++i)
    EXPECT_GE(attempts[i] - attempts[i - 1], 8 * unit) << i;
}

} // namespace
} // namespace sigtest
