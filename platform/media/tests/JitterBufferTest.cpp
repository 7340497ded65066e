#include "MediaLayer/JitterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using vxmedia::JitterBuffer;

// Feeds sequence numbers (one byte payload = low byte) and plays out, giving
// a trace: a number for a packet played, "L" for a loss, "-" for nothing yet.
std::string run(JitterBuffer& jb, const std::vector<std::vector<int>>& arrivals) {
  std::string trace;
  for (auto& batch : arrivals) {
    for (int s : batch) {
      uint8_t b = static_cast<uint8_t>(s);
      jb.insert(static_cast<uint16_t>(s), static_cast<uint32_t>(s) * 160, 0, &b, 1);
    }
    JitterBuffer::Packet p, n;
    bool hasNext = false;
    auto r = jb.pop(&p, &n, &hasNext);
    if (!trace.empty()) trace += ' ';
    if (r == JitterBuffer::Next::Ready)
      trace += std::to_string(p.sequence);
    else if (r == JitterBuffer::Next::Lost)
      trace += hasNext ? "L+" + std::to_string(n.sequence) : "L";
    else
      trace += "-";
  }
  return trace;
}

struct Case {
  const char* name;
  std::vector<std::vector<int>> arrivals;
  const char* trace;
};

TEST(JitterBuffer, PlayoutTable) {
  const std::vector<Case> cases = {
      {"in order", {{1}, {2}, {3}, {4}, {5}, {}, {}}, "- - 1 2 3 4 5"},
      {"reordered within depth", {{1}, {3}, {2}, {4}, {5}, {}}, "- 1 2 3 4 5"},
      {"duplicate dropped", {{1}, {2}, {2}, {3}, {4}, {}, {}}, "- - - 1 2 3 4"},
      {"loss with the next queued", {{1}, {2}, {4}, {5}, {6}, {}, {}}, "- - 1 2 L+4 4 5"},
      {"late packet dropped", {{1}, {2}, {3}, {5}, {6}, {7}, {4}, {}}, "- - 1 2 3 L+5 5 6"},
      {"wrap", {{65534}, {65535}, {0}, {1}, {2}, {}}, "- - 65534 65535 0 1"},
      {"a gap counts toward the depth playout begins at",
       {{2}, {4}, {5}, {6}, {}, {}},
       "- 2 L+4 4 5 6"},
  };
  for (const auto& c : cases) {
    JitterBuffer jb(50, 3);
    EXPECT_EQ(c.trace, run(jb, c.arrivals)) << c.name;
  }
}

TEST(JitterBuffer, UnderrunConcealsForASecondThenWaits) {
  std::vector<std::vector<int>> arrivals{{1}, {2}, {3}, {}, {}};
  std::string trace = "- - 1 2 3";
  for (int i = 0; i < 50; ++i) {
    arrivals.push_back({});
    trace += " L";
  }
  arrivals.push_back({});
  trace += " -";
  JitterBuffer jb(50, 3);
  EXPECT_EQ(trace, run(jb, arrivals));
}

TEST(JitterBuffer, CountsDuplicatesAndLate) {
  JitterBuffer jb(50, 1);
  uint8_t b = 0;
  EXPECT_EQ(JitterBuffer::Insert::Inserted, jb.insert(10, 0, 0, &b, 1));
  EXPECT_EQ(JitterBuffer::Insert::Duplicate, jb.insert(10, 0, 0, &b, 1));
  JitterBuffer::Packet p;
  EXPECT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  EXPECT_EQ(JitterBuffer::Insert::Late, jb.insert(9, 0, 0, &b, 1));
  // A copy of the packet already played.
  EXPECT_EQ(JitterBuffer::Insert::Duplicate, jb.insert(10, 0, 0, &b, 1));
  EXPECT_EQ(2u, jb.stats().duplicates);
  EXPECT_EQ(1u, jb.stats().late);
}

TEST(JitterBuffer, BoundedDropsOldest) {
  JitterBuffer jb(8, 3);
  uint8_t b = 0;
  for (int s = 0; s < 100; ++s)
    jb.insert(static_cast<uint16_t>(s), 0, 0, &b, 1);
  EXPECT_EQ(8u, jb.size());
  EXPECT_EQ(92u, jb.stats().overflow);
  JitterBuffer::Packet p;
  ASSERT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  EXPECT_EQ(92, p.sequence);
}

TEST(JitterBuffer, RestartedSenderResets) {
  JitterBuffer jb(50, 1);
  uint8_t b = 0;
  JitterBuffer::Packet p;
  jb.insert(100, 0, 0, &b, 1);
  ASSERT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  jb.insert(30000, 0, 0, &b, 1);
  ASSERT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  EXPECT_EQ(30000, p.sequence);
}

} // namespace

namespace jbdepth {

using vxmedia::JitterBuffer;

// A stream of 20 ms packets (48 kHz time stamps) sent every 20 ms and
// arriving after delayMs(i) (a packet may also come twice); playout takes
// one step every 20 ms. Gives the queue's depth after each step and what
// was played.
struct Simulation {
  struct Step {
    int64_t atMs;
    double levelMs, targetMs;
  };
  std::vector<Step> steps;
  std::vector<int> played; // sequence numbers in the order played
  int lostSteps = 0;
  int emptySteps = 0; // nothing to play once playout had begun

  template <class Delay, class Copies>
  void run(JitterBuffer& jb, int packets, int64_t endMs, Delay delayMs, Copies copies) {
    struct Arrival {
      int64_t atUs;
      int seq;
    };
    std::vector<Arrival> arrivals;
    for (int i = 0; i < packets; ++i)
      for (int c = 0; c < copies(i); ++c)
        arrivals.push_back({static_cast<int64_t>((20.0 * i + delayMs(i)) * 1000) + c, i});
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& x, const Arrival& y) { return x.atUs < y.atUs; });
    size_t next = 0;
    for (int64_t t = 0; t <= endMs; t += 20) {
      for (; next < arrivals.size() && arrivals[next].atUs <= t * 1000; ++next) {
        const int s = arrivals[next].seq;
        const uint8_t b = static_cast<uint8_t>(s);
        jb.insert(static_cast<uint16_t>(s), static_cast<uint32_t>(s) * 960, 111, &b, 1,
                  arrivals[next].atUs, 48000);
      }
      JitterBuffer::Packet p, f;
      bool hasF = false;
      const JitterBuffer::Next r = jb.pop(&p, &f, &hasF, t * 1000);
      if (r == JitterBuffer::Next::Ready) played.push_back(s16(p.sequence));
      if (r == JitterBuffer::Next::Lost) ++lostSteps;
      if (r == JitterBuffer::Next::Empty && !played.empty()) ++emptySteps;
      steps.push_back({t, jb.levelMs(), jb.targetMs()});
    }
  }
  // Unwraps against the last played number.
  int s16(uint16_t s) const {
    if (played.empty()) return s;
    const int last = played.back();
    return last + static_cast<int16_t>(static_cast<uint16_t>(s - static_cast<uint16_t>(last)));
  }
  // The median depth over [fromMs, toMs).
  double medianLevel(int64_t fromMs, int64_t toMs) const {
    std::vector<double> v;
    for (const Step& s : steps)
      if (s.atMs >= fromMs && s.atMs < toMs) v.push_back(s.levelMs);
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double maxLevel(int64_t fromMs, int64_t toMs) const {
    double m = 0;
    for (const Step& s : steps)
      if (s.atMs >= fromMs && s.atMs < toMs) m = std::max(m, s.levelMs);
    return m;
  }
};

// A calm network: 10 ms with a little noise.
double calm(std::mt19937& rng) {
  return 10 + std::uniform_real_distribution<double>(0, 4)(rng);
}

TEST(JitterBufferDepth, ShrinksBackAfterABurstOfJitter) {
  // 5 s calm, 2 s of up to 300 ms jitter, then calm again.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::vector<double> delay(1000);
    for (int i = 0; i < 1000; ++i) {
      const double at = 20.0 * i;
      delay[i] =
          calm(rng) +
          (at >= 5000 && at < 7000 ? std::uniform_real_distribution<double>(0, 300)(rng) : 0);
    }
    JitterBuffer jb(50, 3);
    Simulation sim;
    sim.run(
        jb, 1000, 19000, [&](int i) { return delay[i]; }, [](int) { return 1; });
    const double before = sim.medianLevel(4000, 5000);
    EXPECT_LE(before, 80) << seed;
    // The depth follows the burst up...
    EXPECT_GE(sim.maxLevel(5000, 7500), 200) << seed;
    // ... and is back within 20 ms of where it was in at most 5 s.
    int64_t back = -1;
    for (int64_t t = 7000; t <= 12000 && back < 0; t += 100)
      if (std::fabs(sim.medianLevel(t, t + 500) - before) <= 20) back = t;
    ASSERT_GE(back, 0) << seed << ": " << sim.medianLevel(11500, 12000) << " ms against " << before;
    EXPECT_LE(back - 7000, 5000) << seed;
    // And stays there.
    EXPECT_LE(std::fabs(sim.medianLevel(13000, 19000) - before), 20) << seed;
    // Left out packets shrank it, not losses.
    EXPECT_GT(jb.stats().accelerated, 5u) << seed;
  }
}

// The floor under the measured depth: the prefill (three packets) at the
// start; two once the network has been clean for 10 s of packets (the
// packet no longer needed left out once); three again for the 10 s after a
// packet lost, held back behind the next, repeated, or late.
TEST(JitterBufferDepth, TheFloorIsTwoPacketsOnANetworkCleanFor10Seconds) {
  struct FloorCase {
    const char* name;
    double extraMs; // packet 600's delay on top of the calm one
    int copies;     // of packet 600
    double targetAfter;
  };
  const FloorCase cases[] = {
      {"clean", 0, 1, 40},
      {"packet 600 lost", 0, 0, 60},
      {"packet 600 held back behind the next", 25, 1, 60},
      {"packet 600 repeated", 0, 2, 60},
      {"packet 600 after its turn", 120, 1, 60},
  };
  for (const FloorCase& c : cases) {
    std::mt19937 rng(5);
    std::vector<double> delay(1400);
    for (double& d : delay)
      d = calm(rng);
    delay[600] += c.extraMs;
    JitterBuffer jb(50, 3);
    Simulation sim;
    sim.run(
        jb, 1400, 28000, [&](int i) { return delay[i]; },
        [&](int i) { return i == 600 ? c.copies : 1; });
    auto targetAt = [&](int64_t ms) {
      for (const auto& st : sim.steps)
        if (st.atMs == ms) return st.targetMs;
      return -1.0;
    };
    EXPECT_EQ(60, targetAt(9500)) << c.name;
    EXPECT_EQ(40, targetAt(10500)) << c.name;
    EXPECT_EQ(c.targetAfter, targetAt(14500)) << c.name;
    EXPECT_EQ(c.targetAfter, targetAt(21500)) << c.name;
    // 500 packets after packet 600 (sent at 22 s).
    EXPECT_EQ(40, targetAt(22500)) << c.name;
    // The depth follows: a packet less from 10 s on, more again after the
    // impairment.
    EXPECT_EQ(40, sim.medianLevel(2000, 9000)) << c.name;
    EXPECT_EQ(20, sim.medianLevel(11000, 12000)) << c.name;
    EXPECT_EQ(c.targetAfter - 20, sim.medianLevel(14000, 21000)) << c.name;
    EXPECT_EQ(20, sim.medianLevel(24000, 28000)) << c.name;
    // Never silent once begun; the clean network never concealed.
    EXPECT_EQ(0, sim.emptySteps) << c.name;
    if (c.targetAfter == 40) EXPECT_EQ(0, sim.lostSteps) << c.name;
  }
}

TEST(JitterBufferDepth, CalmLossyNetworkKeepsThePrefillDepth) {
  std::mt19937 rng(7);
  std::vector<int> copies(1000);
  for (int& c : copies)
    c = std::uniform_real_distribution<double>(0, 1)(rng) < 0.15 ? 0 : 1;
  JitterBuffer jb(50, 3);
  Simulation sim;
  sim.run(
      jb, 1000, 20000, [&](int) { return calm(rng); }, [&](int i) { return copies[i]; });
  EXPECT_LE(sim.medianLevel(2000, 20000), 80);
  EXPECT_LE(sim.maxLevel(2000, 20000), 120);
}

TEST(JitterBufferDepth, NeverPlaysAPacketTwiceOrOutOfOrder) {
  // Jitter, duplicates and a pause long enough to stop playout, after
  // which old packets still arrive.
  std::mt19937 rng(11);
  std::vector<double> delay(800);
  std::vector<int> copies(800);
  for (int i = 0; i < 800; ++i) {
    delay[i] = std::uniform_real_distribution<double>(0, 150)(rng);
    if (i >= 300 && i < 320) delay[i] += 600; // a gap, then a late flock
    copies[i] = std::uniform_real_distribution<double>(0, 1)(rng) < 0.1 ? 2 : 1;
  }
  JitterBuffer jb(50, 3);
  Simulation sim;
  sim.run(
      jb, 800, 17000, [&](int i) { return delay[i]; }, [&](int i) { return copies[i]; });
  std::set<int> seen;
  for (size_t i = 0; i < sim.played.size(); ++i) {
    EXPECT_TRUE(seen.insert(sim.played[i]).second) << "played twice: " << sim.played[i];
    if (i) EXPECT_LT(sim.played[i - 1], sim.played[i]);
  }
  int dups = 0;
  for (int c : copies)
    dups += c - 1;
  // Every extra copy is counted: as a duplicate while the first is queued,
  // as late once its turn has gone (first copies that came too late are
  // late as well).
  EXPECT_GE(jb.stats().duplicates + jb.stats().late, static_cast<uint64_t>(dups));
  EXPECT_GT(jb.stats().duplicates, 0u);
}

TEST(JitterBufferDepth, APacketWhoseTurnWentIsLateAlsoAfterPlayoutPaused) {
  JitterBuffer jb(50, 3);
  JitterBuffer::Packet p, f;
  bool hasF = false;
  uint8_t b = 0;
  int64_t now = 0;
  int pausedSteps = 0; // time stamps go on through the sender's pause
  auto feed = [&](int s) {
    return jb.insert(static_cast<uint16_t>(s), static_cast<uint32_t>(s + pausedSteps) * 960, 111,
                     &b, 1, now, 48000);
  };
  std::vector<int> played;
  auto step = [&] {
    now += 20000;
    const JitterBuffer::Next r = jb.pop(&p, &f, &hasF, now);
    if (r == JitterBuffer::Next::Ready) played.push_back(p.sequence);
    return r;
  };
  for (int s = 0; s < 3; ++s)
    feed(s);
  for (int s = 3; s < 20; ++s) {
    ASSERT_EQ(JitterBuffer::Next::Ready, step());
    feed(s);
  }
  // The sender pauses: playout conceals, then stops.
  JitterBuffer::Next r = JitterBuffer::Next::Lost;
  int steps = 0;
  for (; steps < 60 && r != JitterBuffer::Next::Empty; ++steps)
    r = step();
  pausedSteps = steps - 1;
  ASSERT_EQ(JitterBuffer::Next::Empty, r);
  EXPECT_FALSE(jb.started());
  // A copy of a packet played long ago comes back: never queued.
  EXPECT_EQ(JitterBuffer::Insert::Duplicate, feed(5));
  EXPECT_EQ(0u, jb.size());
  // It goes on: playout starts again with the new packets.
  for (int s = 20; s < 26; ++s) {
    feed(s);
    step();
  }
  EXPECT_EQ(JitterBuffer::Insert::Duplicate, feed(19));
  EXPECT_EQ(JitterBuffer::Insert::Duplicate, feed(20));
  EXPECT_EQ((std::vector<int>{18, 19, 20, 21, 22, 23}), // 20 played once
            std::vector<int>(played.end() - 6, played.end()));
  EXPECT_EQ(3u, jb.stats().duplicates);
  EXPECT_EQ(0u, jb.stats().late);
}

TEST(JitterBufferDepth, NeverGrowsPastItsBound) {
  std::mt19937 rng(5);
  JitterBuffer jb(20, 3);
  Simulation sim;
  sim.run(
      jb, 600, 13000, [&](int) { return std::uniform_real_distribution<double>(0, 2000)(rng); },
      [](int) { return 1; });
  for (const Simulation::Step& s : sim.steps) {
    EXPECT_LE(s.levelMs, 20 * 20) << s.atMs;
    EXPECT_LE(s.targetMs, 18 * 20) << s.atMs;
  }
  EXPECT_GE(sim.maxLevel(0, 13000), 300);
}

// Bursts of loss while the sender goes on, up to 600 ms long: playout
// conceals through them and the packets after each play in their turn, at
// the depth of before, without a pause and a new prefill (a gap twice as
// long).
TEST(JitterBufferDepth, ConcealsThroughALongBurstOfLoss) {
  for (int burst : {3, 8, 15, 30}) {
    std::mt19937 rng(static_cast<unsigned>(burst));
    std::vector<double> delay(500);
    for (double& d : delay)
      d = calm(rng);
    JitterBuffer jb(50, 3);
    Simulation sim;
    sim.run(
        jb, 500, 10000, [&](int i) { return delay[i]; },
        [&](int i) { return i >= 200 && i < 200 + burst ? 0 : 1; });
    EXPECT_EQ(0, sim.emptySteps) << burst;
    EXPECT_EQ(burst, sim.lostSteps) << burst;
    std::vector<int> after;
    for (int s : sim.played)
      if (s >= 200) after.push_back(s);
    ASSERT_FALSE(after.empty()) << burst;
    EXPECT_EQ(200 + burst, after.front()) << burst;
    EXPECT_EQ(after.size(), static_cast<size_t>(after.back() - after.front() + 1)) << burst;
    EXPECT_LE(std::fabs(sim.medianLevel(6000, 10000) - sim.medianLevel(1000, 4000)), 20) << burst;
  }
}

// A burst of loss longer than concealment lasts (1.2 s): playout gives up,
// and begins again once the new packets are as deep as before, not with the
// first one alone.
TEST(JitterBufferDepth, AfterGivingUpPlayoutBeginsAgainAtItsDepth) {
  std::mt19937 rng(9);
  std::vector<double> delay(500);
  for (double& d : delay)
    d = calm(rng);
  JitterBuffer jb(50, 3);
  Simulation sim;
  sim.run(
      jb, 500, 9000, [&](int i) { return delay[i]; },
      [](int i) { return i >= 200 && i < 260 ? 0 : 1; });
  EXPECT_GT(sim.emptySteps, 0);
  const double before = sim.medianLevel(1000, 4000);
  EXPECT_GE(before, 40);
  EXPECT_LE(std::fabs(sim.medianLevel(5400, 6400) - before), 20)
      << sim.medianLevel(5400, 6400) << " ms against " << before;
  EXPECT_EQ(0u, jb.stats().stretched);
}

// The network holds every packet back from some point on (a new route 100
// to 400 ms longer): the packets concealed over the empty queue were only
// late, and playout starts again from the first of them instead of
// dropping them as late until it gives up (and the ones after them). Every
// packet is played or, once the deeper queue is no longer needed, left out
// to shrink it.
TEST(JitterBufferDepth, APathThatGrowsLongerLosesNothing) {
  for (int extraMs : {100, 200, 400}) {
    std::mt19937 rng(static_cast<unsigned>(extraMs));
    std::vector<double> delay(500);
    for (int i = 0; i < 500; ++i)
      delay[i] = calm(rng) + (i >= 200 ? extraMs : 0);
    JitterBuffer jb(50, 3);
    Simulation sim;
    sim.run(
        jb, 500, 11000, [&](int i) { return delay[i]; }, [](int) { return 1; });
    ASSERT_FALSE(sim.played.empty());
    EXPECT_EQ(0, sim.played.front()) << extraMs;
    EXPECT_EQ(499, sim.played.back()) << extraMs;
    EXPECT_EQ(500u, sim.played.size() + jb.stats().accelerated) << extraMs;
    EXPECT_EQ(0u, jb.stats().late) << extraMs;
    // Concealed while the queue filled again, never silent.
    EXPECT_EQ(0, sim.emptySteps) << extraMs;
  }
}

// A peer sending far more packets than any stream (1 ms ones, a thousand a
// second, more than the window can hold) with a burst of jitter among them:
// the buffer keeps only the latest of the window's transit times, and its
// target is still the one those transit times give (the spread of the last
// kMaxTransits within the last 1.5 s), after every packet.
TEST(JitterBufferDepth, AFloodOfPacketsKeepsABoundedWindowAndItsSpread) {
  std::mt19937 rng(11);
  struct Arrival {
    int64_t atUs;
    int seq;
  };
  std::vector<Arrival> arrivals;
  for (int i = 0; i < 6000; ++i) {
    const double jitter = i >= 2000 && i < 2500 ? 40 : 25;
    arrivals.push_back(
        {i * 1000 +
             static_cast<int64_t>(std::uniform_real_distribution<double>(0, jitter)(rng) * 1000),
         i});
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const Arrival& x, const Arrival& y) { return x.atUs < y.atUs; });
  JitterBuffer jb(50, 3);
  struct Seen {
    int64_t atUs, transitUs;
  };
  std::vector<Seen> seen;
  const int first = arrivals.front().seq;
  size_t mostHeld = 0;
  // The arrival count at the last one out of order (the floor: the prefill
  // until JitterBuffer::kCleanPackets after it, else two).
  int newest = -1;
  uint64_t count = 0, outOfOrderAt = 0;
  for (const Arrival& a : arrivals) {
    ++count;
    if (newest >= 0 && a.seq != newest + 1) outOfOrderAt = count;
    newest = std::max(newest, a.seq);
    const uint8_t b = 0;
    jb.insert(static_cast<uint16_t>(a.seq), static_cast<uint32_t>(a.seq) * 48, 111, &b, 1, a.atUs,
              48000);
    seen.push_back({a.atUs, a.atUs - static_cast<int64_t>(a.seq - first) * 1000});
    ASSERT_LE(jb.transitsHeld(), JitterBuffer::kMaxTransits);
    mostHeld = std::max(mostHeld, jb.transitsHeld());
    // What the target must be: the spread of the latest transit times.
    const size_t from =
        seen.size() > JitterBuffer::kMaxTransits ? seen.size() - JitterBuffer::kMaxTransits : 0;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    size_t held = 0;
    for (size_t k = from; k < seen.size(); ++k) {
      if (seen[k].atUs < a.atUs - 1500000) continue;
      lo = std::min(lo, seen[k].transitUs);
      hi = std::max(hi, seen[k].transitUs);
      ++held;
    }
    ASSERT_EQ(held, jb.transitsHeld()) << a.seq;
    const size_t floor = held > 1 && count - outOfOrderAt >= JitterBuffer::kCleanPackets ? 2 : 3;
    const size_t want =
        held > 1 ? std::max<size_t>(floor, static_cast<size_t>(std::ceil((hi - lo) / 1000.0)) + 1)
                 : 3;
    ASSERT_EQ(std::min<size_t>(want, 48), jb.targetPackets()) << a.seq;
  }
  // The bound is what held the window (1.5 s of these is 1500 packets).
  EXPECT_EQ(JitterBuffer::kMaxTransits, mostHeld);
}

} // namespace jbdepth
