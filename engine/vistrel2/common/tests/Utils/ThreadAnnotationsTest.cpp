/*
 * Checks that the annotated lock wrappers act as real locks: exclusive and shared holding,
 * re-entry, and waits on condition variables. Templates run the same steps for each wrapper type
 * handed to them. Whether a lock is free is probed from a second thread, because a recursive mutex
 * would let its holder in again and other mutexes must not be tried again by the thread that owns
 * them. Guarded values sit beside their lock in small structs, so the annotations can name it.
 */
#include "Utils/ThreadAnnotations.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

using Utils::ConditionVariable;
using Utils::LockGuard;
using Utils::Mutex;
using Utils::RecursiveMutex;
using Utils::SharedLockGuard;
using Utils::SharedMutex;
using Utils::StdSharedLockGuard;
using Utils::StdSharedMutex;
using Utils::UniqueLock;

namespace {

// What another thread finds when it tries the lock now.
template <class M> bool otherThreadTakes(M& mutex) {
  // A plain bool is enough: join() orders the write in the thread before the read in the return.
  bool took = false;
  std::thread([&] {
    if (mutex.try_lock()) {
      mutex.unlock();
      took = true;
    }
  }).join();
  return took;
}

template <class M> bool otherThreadTakesShared(M& mutex) {
  bool took = false;
  std::thread([&] {
    if (mutex.try_lock_shared()) {
      mutex.unlock_shared();
      took = true;
    }
  }).join();
  return took;
}

// A count guarded by a lock of type M, raised by many threads at once.
template <class M> struct GuardedCount {
  M lock;
  int count VX_GUARDED_BY(lock) = 0;

  void raise() {
    LockGuard<M> guard(lock);
    ++count;
  }
  int read() {
    LockGuard<M> guard(lock);
    return count;
  }
};

// The workers use the local count by reference, so all are joined before it is read and destroyed.
// A lost increment would leave the sum below threads * each.
template <class M> int raiseFromThreads(int threads, int each) {
  GuardedCount<M> guarded;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < each; ++i)
        guarded.raise();
    });
  for (std::thread& w : workers)
    w.join();
  return guarded.read();
}

template <class M> void expectExclusive() {
  M mutex;
  {
    LockGuard<M> guard(mutex);
    EXPECT_FALSE(otherThreadTakes(mutex));
  }
  EXPECT_TRUE(otherThreadTakes(mutex));
  {
    UniqueLock<M> lock(mutex);
    EXPECT_FALSE(otherThreadTakes(mutex));
    // The lock object tracks ownership through a release and a new lock, so its destructor lets go
    // exactly once; the probe after the scope confirms it.
    lock.unlock();
    EXPECT_FALSE(lock.owns_lock());
    EXPECT_TRUE(otherThreadTakes(mutex));
    lock.lock();
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(otherThreadTakes(mutex));
  }
  EXPECT_TRUE(otherThreadTakes(mutex));
  EXPECT_EQ(raiseFromThreads<M>(8, 2000), 8 * 2000);
}

} // namespace

TEST(ThreadAnnotations, EachWrapperHeldExclusivelyKeepsOtherThreadsOut) {
  expectExclusive<Mutex>();
  expectExclusive<RecursiveMutex>();
  expectExclusive<SharedMutex>();
  expectExclusive<StdSharedMutex>();
}

namespace {

// The guard type is a parameter of its own because the two shared mutexes are read-locked by
// different guard types.
template <class M, class SharedGuard> void expectShared() {
  M mutex;
  {
    SharedGuard reader(mutex);
    EXPECT_TRUE(otherThreadTakesShared(mutex));
    EXPECT_FALSE(otherThreadTakes(mutex));
  }
  {
    LockGuard<M> writer(mutex);
    EXPECT_FALSE(otherThreadTakesShared(mutex));
  }
  EXPECT_TRUE(otherThreadTakes(mutex));
  EXPECT_TRUE(otherThreadTakesShared(mutex));
}

} // namespace

TEST(ThreadAnnotations, SharedHoldersAdmitReadersAndKeepWritersOut) {
  expectShared<SharedMutex, SharedLockGuard>();
  expectShared<StdSharedMutex, StdSharedLockGuard>();
}

namespace {

// The re-entry is what a recursive mutex is for, and what the analysis
// reports in annotated code: it is taken here out of its sight.
void expectRecursive() VX_NO_THREAD_SAFETY_ANALYSIS {
  RecursiveMutex mutex;
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
  EXPECT_FALSE(otherThreadTakes(mutex));
  // Two holds need two unlocks: after the first one the count is still one and the other thread
  // stays out.
  mutex.unlock();
  EXPECT_TRUE(otherThreadTakes(mutex));
}

} // namespace

TEST(ThreadAnnotations, RecursiveMutexIsFreeOnlyWhenEveryHoldIsLetGo) {
  expectRecursive();
}

namespace {

// A value handed from one thread to another under a lock.
struct Handover {
  Mutex lock;
  ConditionVariable ready;
  int value VX_GUARDED_BY(lock) = 0;

  // Zero means that nothing has arrived yet, so put(0) would leave a waiter asleep. The guard ends
  // before the notify, so a woken thread need not wait for this one to release the lock.
  void put(int v) {
    {
      LockGuard<Mutex> guard(lock);
      value = v;
    }
    ready.notify_all();
  }
  int take() {
    UniqueLock<Mutex> held(lock);
    // The predicate is tested before the first sleep, so a put() that ran earlier is not missed.
    // The lambda carries its own annotation because the analysis checks it as a separate function.
    ready.wait(held, [this]() VX_REQUIRES(lock) { return value != 0; });
    return value;
  }
  // A wait loop without a predicate: the lock is held again after each wait.
  int takeLooping() {
    UniqueLock<Mutex> held(lock);
    while (value == 0)
      ready.wait(held);
    return value;
  }
};

} // namespace

TEST(ThreadAnnotations, ConditionWaitsLetTheLockGoAndReturnHoldingIt) {
  for (bool looping : {false, true}) {
    Handover h;
    int got = 0;
    std::thread waiter([&] { got = looping ? h.takeLooping() : h.take(); });
    h.put(42);
    waiter.join();
    EXPECT_EQ(got, 42) << looping;
  }

  // A bounded wait that nobody meets ends with its predicate false, the
  // lock held again.
  Handover none;
  UniqueLock<Mutex> held(none.lock);
  EXPECT_FALSE(none.ready.wait_for(held, std::chrono::milliseconds(1),
                                   [&]() VX_REQUIRES(none.lock) { return none.value != 0; }));
  EXPECT_TRUE(held.owns_lock());
  EXPECT_FALSE(otherThreadTakes(none.lock));
}

namespace {

template <class M> struct FlagAny {
  M mutex;
  std::condition_variable_any ready;
  bool set VX_GUARDED_BY(mutex) = false;

  void raise() {
    LockGuard<M> guard(mutex);
    set = true;
    ready.notify_all();
  }
  void await() {
    UniqueLock<M> held(mutex);
    // The flag is tested again after each wake-up, which covers both a spurious one and a raise()
    // that came before the wait.
    while (!set)
      ready.wait(held);
    EXPECT_TRUE(held.owns_lock());
    EXPECT_FALSE(otherThreadTakes(mutex));
  }
};

template <class M> void expectWaitAny() {
  FlagAny<M> flag;
  std::thread setter([&] { flag.raise(); });
  flag.await();
  setter.join();
}

} // namespace

TEST(ThreadAnnotations, UniqueLockOfAnyWrapperWaitsOnAnyConditionVariable) {
  expectWaitAny<Mutex>();
  expectWaitAny<RecursiveMutex>();
  expectWaitAny<SharedMutex>();
}
