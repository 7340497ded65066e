/*
 * Checks the arithmetic of the send budget and the moment at which its return is announced, then
 * the module list of the library. Tests lower the budget with take and raise it with release,
 * which returns the value from before the call. Announcements stands in for the network and
 * collects each announced budget, so a test can compare both the number of announcements and their
 * values.
 */
#include "DP/Limits.h"
#include "DP/LibDP.h"
#include "DP/P2PPackets.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// What the broadcaster was handed: the announced budgets. It holds a
// reference like a send to a peer does, and drops it afterwards.
struct Announcements {
  std::vector<int32_t> budgets;
  // The returned function keeps a pointer to this object, so the object must outlive the Limits
  // using it. The tests declare it first for that reason.
  DP::Limits::Broadcaster broadcaster() {
    return [this](DP::Packets::P2PLimitsInfo* p) {
      EXPECT_EQ(DP::Packets::P2PLimitsInfo::TYPE, p->type());
      EXPECT_EQ(12u, p->bufferSize());
      p->addRef();
      budgets.push_back(p->limit());
      p->release();
    };
  }
};

TEST(Limits, ScreenStreamAndSixSubscribersUseTheBudgetUp) {
  Announcements a;
  DP::Limits limits(a.broadcaster());
  EXPECT_EQ(20, limits.budget());
  // The budget starts at 20, and 14 + 6 * 1 uses it up exactly.
  limits.take(14); // own screen stream
  for (int i = 0; i < 6; ++i)
    limits.take(1);
  EXPECT_EQ(0, limits.budget());
  EXPECT_EQ(0, limits.release(1)); // budget available again: announced
  EXPECT_EQ(std::vector<int32_t>{1}, a.budgets);
  EXPECT_EQ(1, limits.release(1)); // was available already: nothing
  EXPECT_EQ(std::vector<int32_t>{1}, a.budgets);
  EXPECT_EQ(2, limits.budget());
}

struct ReleaseCase {
  int32_t start;
  int32_t units;
  bool announced;
};

// An announcement needs a budget of zero or less before the release and above zero after it. So -3
// + 5 = 2 is announced, while -1 + 1 = 0 is not yet available and 1 + 1 = 2 already was.
TEST(Limits, AnnouncesOnlyWhenTheBudgetBecomesAvailable) {
  const ReleaseCase cases[] = {
      {0, 1, true},  {-3, 5, true}, {-1, 1, false}, {-5, 3, false},
      {1, 1, false}, {0, 0, false}, {5, -6, false}, {-2, 2, false},
  };
  for (const ReleaseCase& c : cases) {
    Announcements a;
    DP::Limits limits(a.broadcaster(), c.start);
    EXPECT_EQ(c.start, limits.release(c.units));
    EXPECT_EQ(c.start + c.units, limits.budget());
    if (c.announced)
      EXPECT_EQ(std::vector<int32_t>{c.start + c.units}, a.budgets) << c.start << "+" << c.units;
    else
      EXPECT_TRUE(a.budgets.empty()) << c.start << "+" << c.units;
  }
}

TEST(Limits, BudgetStaysExactUnderConcurrentUse) {
  // No broadcaster is needed: each of the four threads holds at most one unit at a time, so the
  // budget stays at 16 or more and never crosses zero.
  DP::Limits limits(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&limits] {
      for (int i = 0; i < 10000; ++i) {
        limits.take(1);
        limits.release(1);
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(20, limits.budget());
}

TEST(LibDP, DeclaresTheCommonLibraryThenItself) {
  Utils::AppVersion app("Test", 1, 2, 3);
  LibDP_DeclareModule(&app);
  LibDP_DeclareModule(&app); // each module once
  ASSERT_EQ(2u, app.modules().size());
  EXPECT_EQ("Lib common", app.modules()[0].first);
  EXPECT_EQ("Lib dp", app.modules()[1].first);
  const Utils::Version& v = app.modules()[1].second;
  EXPECT_EQ(0, v.majorNumber());
  EXPECT_EQ(99, v.minorNumber());
  EXPECT_EQ(102u, v.buildNumber());
  EXPECT_EQ(static_cast<unsigned>(v), static_cast<unsigned>(LibDPVersion));
  LibDP_DeclareModule(nullptr);
}

} // namespace
