/*
 * Exercises lazy creation, registration and ordered teardown through small classes built on
 * Singleton, with the process-wide SingletonControl list as shared state. Constructors and
 * destructors of Counted append to one journal, so a test can compare a whole sequence of events.
 * The fixture sweeps the registry before and after each test; the journal is cleared after the
 * first sweep, so destructions of leftovers do not show up in it.
 */
#include "Mootline/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Creation and destruction order across the test classes.
std::vector<std::string>& journal() {
  static std::vector<std::string> j;
  return j;
}

// Each N makes a distinct class with its own instance and counter, so one template supplies
// several independent singletons.
template <int N> class Counted : public Singleton<Counted<N>> {
  friend class Singleton<Counted<N>>;

public:
  // Not reset between tests, so a test compares it with a value read beforehand. Atomic because
  // the racing test constructs from several threads.
  static std::atomic<int> constructed;
  ~Counted() override { journal().push_back("~" + std::to_string(N)); }

private:
  Counted() {
    ++constructed;
    journal().push_back("+" + std::to_string(N));
  }
};
template <int N> std::atomic<int> Counted<N>::constructed{0};

class Throwing : public Singleton<Throwing> {
  friend class Singleton<Throwing>;
  Throwing() { throw std::runtime_error("no resource"); }
};

// Destroys other entries from its own destructor.
class Reentrant : public Singleton<Reentrant> {
  friend class Singleton<Reentrant>;

public:
  // Passing false lets inst() create Counted<9>, which adds an entry while the sweep is still
  // running.
  ~Reentrant() override { Counted<9>::inst(false); }

private:
  Reentrant() = default;
};

// Leaves its own list entry alone, so it depends on freeObservers() to drop the entry after
// cleanup().
struct Probe : SingletonControlObserver {
  int cleanups = 0;
  void cleanup() override { ++cleanups; }
};

class SingletonTest : public ::testing::Test {
protected:
  void SetUp() override {
    SingletonControl::instance()->freeObservers();
    journal().clear();
  }
  void TearDown() override { SingletonControl::instance()->freeObservers(); }
};

TEST_F(SingletonTest, ExistingOnlyNeverCreates) {
  const int before = Counted<1>::constructed;
  EXPECT_EQ(nullptr, Counted<1>::inst(true));
  EXPECT_EQ(before, Counted<1>::constructed);
  EXPECT_EQ(0u, SingletonControl::instance()->size());
}

TEST_F(SingletonTest, CreatesOnceAndRegisters) {
  Counted<1>* first = Counted<1>::inst(false);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Counted<1>::inst(false));
  EXPECT_EQ(first, Counted<1>::inst(true));
  EXPECT_EQ(1u, SingletonControl::instance()->size());
}

TEST_F(SingletonTest, RegisteringTwiceKeepsOneEntry) {
  Probe probe;
  SingletonControl::instance()->addObserver(&probe);
  SingletonControl::instance()->addObserver(&probe);
  EXPECT_EQ(1u, SingletonControl::instance()->size());
  SingletonControl::instance()->freeObservers();
  EXPECT_EQ(1, probe.cleanups);
}

TEST_F(SingletonTest, RemovingUnknownObserverChangesNothing) {
  Probe known, unknown;
  SingletonControl::instance()->addObserver(&known);
  SingletonControl::instance()->removeObserver(&unknown);
  EXPECT_EQ(1u, SingletonControl::instance()->size());
  // The probes live on the stack and TearDown() runs after the body has returned, so an entry left
  // here would make that sweep call a dead object.
  SingletonControl::instance()->removeObserver(&known);
  EXPECT_EQ(0u, SingletonControl::instance()->size());
}

TEST_F(SingletonTest, FreeOnEmptyRegistryReturns) {
  SingletonControl::instance()->freeObservers();
  EXPECT_EQ(0u, SingletonControl::instance()->size());
}

// Creating 2, 1, 3 keeps registration order distinct from numeric order, so a sweep sorted by N
// would fail the comparison.
TEST_F(SingletonTest, FreeDestroysInCreationOrder) {
  Counted<2>::inst(false);
  Counted<1>::inst(false);
  Counted<3>::inst(false);
  SingletonControl::instance()->freeObservers();
  EXPECT_EQ((std::vector<std::string>{"+2", "+1", "+3", "~2", "~1", "~3"}), journal());
  EXPECT_EQ(nullptr, Counted<1>::inst(true));
  EXPECT_EQ(nullptr, Counted<2>::inst(true));
  EXPECT_EQ(nullptr, Counted<3>::inst(true));
  EXPECT_EQ(0u, SingletonControl::instance()->size());
}

TEST_F(SingletonTest, RecreatedAfterCleanup) {
  Counted<1>::inst(false);
  SingletonControl::instance()->freeObservers();
  // A new object may get the old address, so the test checks for presence and a single entry, not
  // for a different pointer.
  ASSERT_NE(nullptr, Counted<1>::inst(false));
  EXPECT_EQ(1u, SingletonControl::instance()->size());
}

TEST_F(SingletonTest, DestructorMayRegisterDuringFree) {
  Reentrant::inst(false);
  SingletonControl::instance()->freeObservers();
  EXPECT_EQ(nullptr, Reentrant::inst(true));
  // The object the destructor created was destroyed by the same sweep.
  EXPECT_EQ(nullptr, Counted<9>::inst(true));
  EXPECT_EQ((std::vector<std::string>{"+9", "~9"}), journal());
}

TEST_F(SingletonTest, FailedConstructionLeavesNoEntry) {
  EXPECT_THROW(Throwing::inst(false), std::runtime_error);
  EXPECT_EQ(nullptr, Throwing::inst(true));
  EXPECT_EQ(0u, SingletonControl::instance()->size());
}

TEST_F(SingletonTest, RacingFirstCallsMakeOneObject) {
  for (int round = 0; round < 20; ++round) {
    // Without this sweep the object from the previous round would still exist, and only the first
    // round would race to create it.
    SingletonControl::instance()->freeObservers();
    const int before = Counted<4>::constructed;
    std::atomic<bool> go{false};
    std::vector<Counted<4>*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] {
        // Holds the threads back until all eight have been started, which brings their first calls
        // close together.
        while (!go)
          std::this_thread::yield();
        // Each thread writes only its own slot, and the slots are read after the joins, so the
        // vector needs no lock.
        seen[i] = Counted<4>::inst(false);
      });
    go = true;
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(before + 1, Counted<4>::constructed);
    for (Counted<4>* p : seen)
      EXPECT_EQ(seen[0], p);
    EXPECT_EQ(1u, SingletonControl::instance()->size());
  }
}

} // namespace
