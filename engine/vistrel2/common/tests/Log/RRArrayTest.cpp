/*
 * Checks a growing ring buffer against a std::deque that receives the same pushes and pops. The
 * shared helper compares values, order and count after each batch, while the tests choose batches
 * that fill, wrap and enlarge the ring.
 */
#include "Utils/RRArray.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Pushes and pops against a std::deque and checks every popped value.
void exercise(Utils::RRArray<int>& ring, std::deque<int>& model, int& next, int push, int pop) {
  // Consecutive numbers make each value unique, so a lost, doubled or misplaced element shows. The
  // counter is a reference and runs on across calls.
  for (int i = 0; i < push; ++i) {
    ring.push(next);
    model.push_back(next++);
  }
  for (int i = 0; i < pop && !model.empty(); ++i) {
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(model.front(), ring.front());
    ring.pop();
    model.pop_front();
  }
  ASSERT_EQ(model.size(), ring.count());
  for (unsigned i = 0; i < ring.count(); ++i)
    EXPECT_EQ(model[i], ring.at(i));
}

} // namespace

TEST(RRArray, StartsWithCapacityAndStep) {
  Utils::RRArray<int> ring(128, 64);
  EXPECT_EQ(128u, ring.capacity());
  EXPECT_EQ(64u, ring.step());
  EXPECT_TRUE(ring.empty());
}

// Growth happens when a push finds no room: the first makes 0 into 4, and the fifth element makes
// 4 into 8.
TEST(RRArray, GrowsFromNothingByStep) {
  Utils::RRArray<int> ring(0, 4);
  EXPECT_EQ(0u, ring.capacity());
  std::deque<int> model;
  int next = 0;
  exercise(ring, model, next, 1, 0);
  EXPECT_EQ(4u, ring.capacity());
  exercise(ring, model, next, 4, 0);
  EXPECT_EQ(8u, ring.capacity());
  exercise(ring, model, next, 0, 5);
}

TEST(RRArray, KeepsOrderWhenGrowingWhileWrapped) {
  struct Case {
    int fill, pop, refill; // refill overflows a wrapped ring
  } cases[] = {{8, 3, 6}, {8, 7, 10}, {8, 1, 1}, {8, 0, 1}, {8, 8, 9}, {8, 5, 30}};
  // With {8, 3, 6}, five elements remain after the pops; six more make 11, so the ring must grow
  // while its contents wrap around the end.
  for (const Case& c : cases) {
    Utils::RRArray<int> ring(8, 4);
    std::deque<int> model;
    int next = 0;
    exercise(ring, model, next, c.fill, c.pop);
    exercise(ring, model, next, c.refill, 0);
    exercise(ring, model, next, 0, 1000);
    EXPECT_TRUE(ring.empty());
  }
}

TEST(RRArray, LongRandomisedRun) {
  Utils::RRArray<int> ring(128, 64);
  std::deque<int> model;
  int next = 0;
  unsigned seed = 12345;
  for (int round = 0; round < 500; ++round) {
    seed = seed * 1103515245u + 12345u;
    const int push = static_cast<int>((seed >> 16) % 200);
    const int pop = static_cast<int>((seed >> 8) % 200);
    exercise(ring, model, next, push, pop);
  }
  // Growth adds whole steps of 64 to the initial 128.
  EXPECT_EQ(0u, (ring.capacity() - 128u) % 64u);
}
