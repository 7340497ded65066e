#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace AsioTest;

namespace {

class TimerTest : public LoopTest {
protected:
  // A timer owned by the test through its creation reference.
  ASIO::Timer* newTimer() {
    return onLoop(loop, [this] { return new ASIO::Timer(ctx()); });
  }
  void release(ASIO::Timer* t) {
    onLoop(loop, [t] {
      t->stop();
      t->release();
      return 0;
    });
  }
};

} // namespace

TEST_F(TimerTest, OneShotZeroRunsOnceOnTheLoopThread) {
  ASIO::Timer* t = newTimer();
  std::atomic<int> calls{0};
  std::atomic<bool> onLoopThread{false};
  onLoop(loop, [&] {
    t->oneShot(0, [&] {
      onLoopThread = loop.isASIOThread();
      ++calls;
    });
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
  ASSERT_TRUE(passMarker(loop, 10ms));
  EXPECT_EQ(1, calls.load());
  EXPECT_TRUE(onLoopThread.load());
  EXPECT_FALSE(onLoop(loop, [t] { return t->isActive(); }));
  release(t);
}

TEST_F(TimerTest, PeriodicTicksUntilTheCallbackStopsIt) {
  ASIO::Timer* t = newTimer();
  std::atomic<int> calls{0};
  onLoop(loop, [&] {
    t->start(5, [&] {
      if (++calls == 3) t->stop();
    });
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return calls.load() == 3; }));
  ASSERT_TRUE(passMarker(loop, 15ms)); // a fourth tick would be due 5 ms after the third ended
  EXPECT_EQ(3, calls.load());
  EXPECT_FALSE(onLoop(loop, [t] { return t->isActive(); }));
  EXPECT_EQ(0u, onLoop(loop, [t] { return t->period(); }));
  release(t);
}

TEST_F(TimerTest, CallbackTurningItsTimerIntoAOneShot) {
  ASIO::Timer* t = newTimer();
  std::atomic<int> f{0}, g{0};
  onLoop(loop, [&] {
    t->start(5, [&] {
      ++f;
      t->oneShot(10, [&] { ++g; });
    });
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return g.load() == 1; }));
  ASSERT_TRUE(passMarker(loop, 20ms)); // past a repeat of either period
  EXPECT_EQ(1, f.load());
  EXPECT_EQ(1, g.load());
  release(t);
}

TEST_F(TimerTest, RestartLeavesASingleExpiry) {
  ASIO::Timer* t = newTimer();
  std::atomic<int> first{0}, second{0};
  onLoop(loop, [&] {
    t->oneShot(5, [&] { ++first; });
    t->oneShot(5, [&] { ++second; });
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return second.load() == 1; }));
  ASSERT_TRUE(passMarker(loop, 10ms));
  EXPECT_EQ(0, first.load());
  EXPECT_EQ(1, second.load());
  release(t);
}

TEST_F(TimerTest, RestartAfterTheExpiryWasQueuedIsClean) {
  // The first wait expires while the loop is busy; a restart in the same turn
  // must not let that stale expiry run the new callback early.
  ASIO::Timer* t = newTimer();
  ASIO::Timer* marker = newTimer();
  std::atomic<int> calls{0};
  std::atomic<bool> earlyRun{false}, markerRan{false};
  onLoop(loop, [&] {
    const auto due = std::chrono::steady_clock::now() + 1ms;
    t->oneShot(1, [&] { ++calls; });
    // Keep the loop busy until the first wait has expired.
    while (std::chrono::steady_clock::now() <= due + 1ms)
      std::this_thread::yield();
    auto armed = std::chrono::steady_clock::now();
    t->oneShot(50, [&, armed] {
      if (std::chrono::steady_clock::now() - armed < 45ms) earlyRun = true;
      ++calls;
    });
    // Due after the restarted wait: when it has run, so has any stale expiry.
    marker->oneShot(60, [&] { markerRan = true; });
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return markerRan.load(); }));
  EXPECT_EQ(1, calls.load());
  EXPECT_FALSE(earlyRun.load());
  release(marker);
  release(t);
}

TEST_F(TimerTest, CallbackExceptionIsLoggedAndThePeriodGoesOn) {
  LogCapture log(Log::PNC);
  ASIO::Timer* t = newTimer();
  std::atomic<int> calls{0};
  onLoop(loop, [&] {
    t->start(2, [&] {
      int n = ++calls;
      if (n >= 3) t->stop();
      throw Exception("x" + std::to_string(n));
    });
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return calls.load() == 3; }));
  ASSERT_TRUE(log.waitFor("Exception in timer callback: x3"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(1u, log.count("Exception in timer callback: x" + std::to_string(n)));
  release(t);
}

TEST_F(TimerTest, PendingWaitKeepsTheTimerAliveAndStopReleasesTheCallback) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> weak = token;
  std::atomic<int> calls{0};
  onLoop(loop, [&] {
    // The owner lets go at once: the pending expiry keeps the timer.
    ASIO::Timer* t = new ASIO::Timer(ctx());
    t->oneShot(5, [&calls, token] { ++calls; });
    t->release();
    return 0;
  });
  token.reset();
  ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
  // After the one-shot ran, the callback and what it held are gone.
  EXPECT_TRUE(waitFor([&] { return weak.expired(); }));

  auto held = std::make_shared<int>(2);
  std::weak_ptr<int> weakHeld = held;
  ASIO::Timer* t = newTimer();
  onLoop(loop, [&] {
    t->start(1000, [held] {});
    return 0;
  });
  held.reset();
  EXPECT_FALSE(weakHeld.expired());
  onLoop(loop, [&] {
    t->stop();
    return 0;
  });
  EXPECT_TRUE(weakHeld.expired());
  release(t);
}

TEST_F(TimerTest, SetTimeoutRunsOnceAndFreesItself) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> weak = token;
  std::atomic<int> calls{0};
  ASIO::Timer::SetTimeout(ctx(), 3, [&calls, token] { ++calls; });
  token.reset();
  ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
  EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
  ASSERT_TRUE(passMarker(loop, 10ms)); // past a repeat of the 3 ms wait
  EXPECT_EQ(1, calls.load());
}
