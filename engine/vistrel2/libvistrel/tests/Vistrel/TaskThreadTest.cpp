// Task threads: order, nesting, exceptions, stop and drop, self-join, doSync
// on idle, stopped and never-started threads, and the capture-thread queue.

#include "Log/LogCapture.h"

#include "Exception/Exception.h"
#include "KVXDesktopCaptureThread.h"
#include "Log/Log.h"
#include "Vistrel/TaskThread.h"

#include "FakeCaptureThread.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using testsupport::waitFor;
using Vistrel::ATaskThread;
using Vistrel::DCTaskThread;
using Vistrel::StdTaskThread;
using vtest::FakeCaptureThread;
using vtest::GlobalCaptureThread;

namespace {

// Owner of one thread per test. The destructor stops and joins, and it also runs after a test has
// stopped the thread itself or never started it, so stop(true) has to accept both. Locals declared
// after the holder are destroyed before this join, so tasks that capture them by reference must be
// finished before the test body ends.
struct ThreadHolder {
  explicit ThreadHolder(const char* name = "TTEST")
      : t(new StdTaskThread(name), RefCounting::Adopt) {}
  ~ThreadHolder() { t->stop(true); }
  RefObj::Ptr<StdTaskThread> t;
};

// A gate a task waits at until the test opens it.
struct Gate {
  // The gate opens once and stays open, so a task that reaches pass() later goes straight through.
  void open() {
    std::lock_guard<std::mutex> l(m);
    opened = true;
    c.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> l(m);
    // The predicate covers both a spurious wake-up and an open() that came before the wait.
    c.wait(l, [this] { return opened; });
  }
  std::mutex m;
  std::condition_variable c;
  bool opened = false;
};

// Compares the whole text, not a part of it, so the size of the result is the number of captured
// lines that read exactly so.
std::vector<std::string> matching(LogTest::CaptureHandler& h, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& t : h.texts())
    if (t == text) out.push_back(t);
  return out;
}

} // namespace

TEST(StdTaskThread, RunsTasksInPostingOrderOnItsOwnThread) {
  ThreadHolder h;
  h.t->start();
  std::mutex m;
  std::vector<int> order;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 100; ++i)
    h.t->postTask([&, i] {
      std::lock_guard<std::mutex> l(m);
      order.push_back(i);
      ids.insert(std::this_thread::get_id());
    });
  // The barrier: once it returns, the hundred tasks posted before it have run, so order and ids
  // are complete.
  h.t->doSync();
  std::lock_guard<std::mutex> l(m);
  ASSERT_EQ(100u, order.size());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  ASSERT_EQ(1u, ids.size());
  // One id in the set, and not the caller's: postTask did not run anything inline.
  EXPECT_NE(std::this_thread::get_id(), *ids.begin());
}

TEST(StdTaskThread, TaskPostedByATaskRunsInTheSamePassAfterIt) {
  ThreadHolder h;
  h.t->start();
  std::vector<std::string> order;
  Gate gate;
  // Everything is queued before the first task runs.
  h.t->postTask([&] { gate.pass(); });
  h.t->postTask([&] {
    order.push_back("first");
    // Goes to the tail, behind "second", which was queued while the gate was shut. With the
    // running task and "second" that makes at least three in the queue.
    h.t->postTask([&] { order.push_back("nested"); });
    // The running task is still queued: the nested post found the queue
    // non-empty and did not wake the thread.
    EXPECT_GE(h.t->queuedCount(), 3u);
    order.push_back("first done");
  });
  h.t->postTask([&] { order.push_back("second"); });
  gate.open();
  h.t->doSync(); // may be queued before the nested task
  // The first call returns only after "first" has run and has thus posted the nested task, so this
  // second sync task is sure to stand behind it.
  h.t->doSync();
  EXPECT_EQ((std::vector<std::string>{"first", "first done", "second", "nested"}), order);
}

TEST(StdTaskThread, ThrowingTaskIsLoggedAndTheNextOnesRun) {
  LogTest::ScopedCapture capture(Log::PNC);
  ThreadHolder h;
  h.t->start();
  std::atomic<int> after{0};
  h.t->postTask([] { throw std::runtime_error("bad task"); });
  // A second exception type after std::runtime_error: both have to be caught around the single
  // task and end in the same log line with their own text.
  h.t->postTask([] { Exception::raise("bad too"); });
  h.t->postTask([&] { ++after; });
  // Returning at all shows that the thread outlived both exceptions.
  h.t->doSync();
  EXPECT_EQ(1, after.load());
  EXPECT_EQ(1u, matching(capture.handler(), "Exception in DEC task: bad task").size());
  EXPECT_EQ(1u, matching(capture.handler(), "Exception in DEC task: bad too").size());
}

TEST(StdTaskThread, StopWithoutJoinDropsQueuedTasksOneLineEach) {
  LogTest::ScopedCapture capture(Log::PNC | Log::INF);
  ThreadHolder h;
  h.t->start();
  Gate gate;
  std::atomic<int> ran{0};
  std::promise<void> blocked;
  h.t->postTask([&] {
    blocked.set_value();
    gate.pass();
    ++ran;
  });
  for (int i = 0; i < 3; ++i)
    h.t->postTask([&] { ++ran; });
  // The first task must be running before the stop. Otherwise it could be dropped with the others,
  // and ran would end at 0 with four dropped tasks.
  blocked.get_future().wait();
  // No join here: the running task still waits at the gate, which this thread opens only on the
  // next line, so joining would hang.
  h.t->stop(false);
  gate.open();
  std::thread other([&] { h.t->wait(); });
  other.join();
  // The task already running is finished, while the three behind it are dropped: 1, not 4.
  EXPECT_EQ(1, ran.load());
  // Three lines; the logger folds repeats into one and a count.
  const std::vector<std::string> texts = capture->texts();
  const auto first = std::find(texts.begin(), texts.end(), "Tasks queue is not empty");
  ASSERT_NE(texts.end(), first);
  // Guards the dereference of the line after the first match.
  ASSERT_NE(texts.end(), first + 1);
  EXPECT_EQ("The previous message repeated 2 times", *(first + 1));
  EXPECT_EQ(1u, matching(capture.handler(), "Finished").size());
  EXPECT_EQ(0u, h.t->queuedCount());
}

// Boost refuses to join a thread from itself with resource_deadlock_would_occur. The results
// travel through promises because the task sees the exceptions, not the test.
TEST(StdTaskThread, JoiningFromItsOwnTaskRaisesInsteadOfDeadlocking) {
  ThreadHolder h;
  h.t->start();
  std::promise<std::string> stopResult, waitResult;
  h.t->postTask([&] {
    try {
      h.t->wait();
      waitResult.set_value("returned");
    } catch (const boost::thread_resource_error& e) {
      waitResult.set_value(
          e.code() == boost::system::errc::resource_deadlock_would_occur ? "deadlock" : e.what());
    }
    try {
      h.t->stop(true);
      stopResult.set_value("returned");
    } catch (const boost::thread_resource_error& e) {
      stopResult.set_value(
          e.code() == boost::system::errc::resource_deadlock_would_occur ? "deadlock" : e.what());
    }
  });
  // The futures do the waiting here; doSync would not serve, as it raises once the thread is
  // stopped. The real join is left to the holder's destructor, on the test's thread.
  EXPECT_EQ("deadlock", waitResult.get_future().get());
  EXPECT_EQ("deadlock", stopResult.get_future().get());
  // The stop itself took effect.
  EXPECT_FALSE(h.t->isEnabled());
}

TEST(StdTaskThread, DoSyncOnAnIdleThreadReturns) {
  ThreadHolder h;
  h.t->start();
  // Repeated because each round may meet an empty queue or the previous sync task just leaving it;
  // a lost wake-up in either state would hang the test.
  for (int i = 0; i < 20; ++i)
    h.t->doSync();
  // The last sync task leaves the queue right after the barrier.
  EXPECT_TRUE(waitFor([&] { return h.t->queuedCount() == 0; }));
}

TEST(StdTaskThread, DoSyncWaitsForEveryEarlierTask) {
  ThreadHolder h;
  h.t->start();
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i)
    h.t->postTask([&] {
      std::this_thread::yield();
      ++done;
    });
  h.t->doSync();
  EXPECT_EQ(50, done.load());
}

TEST(StdTaskThread, DoSyncRaisesOnANeverStartedOrStoppedThread) {
  ThreadHolder idle;
  EXPECT_THROW(idle.t->doSync(), Exception);
  // The failed call must not leave its sync task behind.
  EXPECT_EQ(0u, idle.t->queuedCount());

  ThreadHolder stopped;
  stopped.t->start();
  stopped.t->stop(true);
  EXPECT_THROW(stopped.t->doSync(), Exception);
}

TEST(StdTaskThread, DoSyncRaisesWhenTheStopDropsItsTask) {
  ThreadHolder h;
  h.t->start();
  Gate gate;
  std::promise<void> blocked;
  h.t->postTask([&] {
    blocked.set_value();
    gate.pass();
  });
  blocked.get_future().wait();
  std::promise<std::string> result;
  // doSync blocks until its task runs or is dropped, so it needs a thread of its own while the
  // test stops the queue.
  std::thread syncer([&] {
    try {
      h.t->doSync();
      result.set_value("returned");
    } catch (const Exception& e) {
      result.set_value("raised");
    }
  });
  // The sync task is queued behind the blocked one; then the thread stops.
  ASSERT_TRUE(waitFor([&] { return h.t->queuedCount() == 2; }));
  // The count of two is the gated task, which stays queued while it runs, plus the sync task.
  // Stopping before the gate opens matters: the other way round the sync task could still run and
  // doSync would return normally.
  h.t->stop(false);
  gate.open();
  EXPECT_EQ("raised", result.get_future().get());
  syncer.join();
}

TEST(StdTaskThread, PostingToAStoppedThreadDropsTheTaskAtOnce) {
  ThreadHolder h;
  h.t->start();
  h.t->stop(true);
  // The shared count shows whether the task object survives: a kept copy of the closure would make
  // it 2.
  auto held = std::make_shared<int>(1);
  h.t->postTask([held] {});
  EXPECT_EQ(0u, h.t->queuedCount());
  EXPECT_EQ(1, held.use_count()); // nothing keeps what the task held
}

TEST(StdTaskThread, ManyPostersOneRunner) {
  ThreadHolder h;
  h.t->start();
  std::atomic<int> count{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        h.t->postTask([&] { ++count; });
      // Each poster syncs behind its own 500 posts, so several sync tasks from different threads
      // can be in the queue at once.
      h.t->doSync();
    });
  for (auto& p : posters)
    p.join();
  h.t->doSync();
  EXPECT_EQ(2000, count.load());
}

TEST(DCTaskThread, PostWithoutCaptureThreadThrowsAndLeavesNothingQueued) {
  RefObj::Ptr<DCTaskThread> t(new DCTaskThread(), RefCounting::Adopt);
  try {
    t->postTask([] {});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("KVXDesktopCaptureThread is not initialized", e.what());
  }
  // The task was refused with an exception, so it must be taken out again. A leftover would make
  // the queue look non-empty, and later posts would rely on a wake-up that never went out.
  EXPECT_EQ(0u, t->queuedCount());
  // A second post throws again instead of joining a stale queue.
  EXPECT_THROW(t->postTask([] {}), std::runtime_error);
  EXPECT_EQ(0u, t->queuedCount());
  EXPECT_THROW(t->doSync(), Exception);
}

TEST(DCTaskThread, TasksRunOnTheCaptureThreadWithOneWakeUpPerBatch) {
  FakeCaptureThread* dct = new FakeCaptureThread();
  GlobalCaptureThread global(dct);
  RefObj::Ptr<DCTaskThread> t(new DCTaskThread(), RefCounting::Adopt);
  std::vector<std::thread::id> ids;
  std::vector<int> order;
  Gate gate;
  // The gate keeps the first task in the queue while the other nine are posted. They find it
  // non-empty and so ask the capture thread for no further call.
  t->postTask([&] {
    gate.pass();
    ids.push_back(std::this_thread::get_id());
    order.push_back(0);
  });
  for (int i = 1; i < 10; ++i)
    t->postTask([&, i] {
      ids.push_back(std::this_thread::get_id());
      order.push_back(i);
    });
  gate.open();
  ASSERT_TRUE(waitFor([&] { return t->queuedCount() == 0; }));
  // The queue has drained by now, so this sync task needs a wake-up of its own, the second one
  // counted below.
  t->doSync();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), order);
  for (std::thread::id id : ids)
    EXPECT_EQ(dct->id(), id);
  // One posted call for the ten tasks and one for the sync task.
  EXPECT_EQ(2, dct->posted.load());
  // The order matters: the thread is halted first, then the global pointer is cleared, and only
  // then is the object destroyed, so neither a running call nor the global is left with a dead
  // instance.
  dct->halt();
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  KVXDesktopCaptureThread::destroyInstance(dct);
}

TEST(DCTaskThread, DoSyncRaisesWhenTheCaptureThreadIsNotRunning) {
  // An X11 capture thread that was never started runs no posted call.
  KVXDesktopCaptureThread* lin = KVXDesktopCaptureThread::createInstance(nullptr, 40);
  GlobalCaptureThread global(lin);
  RefObj::Ptr<DCTaskThread> t(new DCTaskThread(), RefCounting::Adopt);
  // The capture thread exists, so posting has a target, but the call would never be run. doSync
  // has to raise instead of waiting for ever.
  EXPECT_THROW(t->doSync(), Exception);
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  KVXDesktopCaptureThread::destroyInstance(lin);
}
