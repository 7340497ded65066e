// The call-line registry: sessions and dispatchers by line, detached
// workers, and many threads at once.

#include "OLCManager.h"
#include "DetachedWorker.h"
#include "Recording.h"
#include "VoIPException.h"
#include "support/Wait.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvx::OLCManager;
using namespace std::chrono_literals;

// Gives each test an empty registry and a recording service, in which the sessions and dispatchers
// made by registering can be inspected. The service is a member, so it exists before SetUp() and
// outlives TearDown().
class RegistryTest : public ::testing::Test {
protected:
  void SetUp() override { OLCManager::cleanup(); }
  // The order matters: the workers are stopped first, then the service's loop is drained, since
  // finished workers unregister through it, and only then is the registry they unregister from
  // discarded.
  void TearDown() override {
    OLCManager::instance()->stopAllWorkers();
    service.drain();
    OLCManager::cleanup();
  }
  // Fetches the instance on every call, so a test that calls cleanup() midway does not hold on to
  // the registry from before it.
  OLCManager& reg() { return *OLCManager::instance(); }

  // Returns the text of the VoIPException that fn throws, or "" if it throws nothing. Other
  // exception types pass through and fail the test.
  template <class Fn> std::string errorOf(Fn fn) {
    try {
      fn();
    } catch (const kvx::VoIPException& e) {
      return e.what();
    }
    return "";
  }

  voiptest::RecordingService service;
};

TEST_F(RegistryTest, SessionsAndDispatchersByLine) {
  voiptest::RecordingClient line, other;
  // Registering the same line again adds another session to it; it does not return the first one.
  auto s1 = reg().registerClientSession(&line);
  auto s2 = reg().registerClientSession(&line);
  auto s3 = reg().registerClientSession(&other);
  ASSERT_TRUE(s1 && s2 && s3);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(2u, reg().clientSessions(&line).size());
  EXPECT_EQ(&line, reg().clientBySession(s2));
  EXPECT_EQ(&other, reg().clientBySession(s3));
  // The service lists dispatchers in order of creation, so indexes 0, 1 and 2 belong to s1, s2 and
  // s3.
  const auto dispatchers = service.dispatchers();
  ASSERT_EQ(3u, dispatchers.size());
  EXPECT_EQ(dispatchers[0], reg().mediaDispatcherBySession(s1));
  EXPECT_EQ(dispatchers[2], reg().mediaDispatcherBySession(s3));

  // Unknown session: no dispatcher, no line.
  auto stray = boost::shared_ptr<kvx::VoIPSession>(new voiptest::RecordingSession());
  EXPECT_FALSE(reg().mediaDispatcherBySession(stray));
  EXPECT_EQ(nullptr, reg().clientBySession(stray));
  // A session the line does not hold changes nothing.
  reg().unregisterClientSession(&line, s3);
  // Here the line is known and only the session is foreign, which is ignored silently. A line the
  // registry does not know makes the same call throw, as UnknownLineIsRefused shows.
  EXPECT_EQ(2u, reg().clientSessions(&line).size());
  EXPECT_EQ(0, dispatchers[2]->closes.load());

  // One session of the line.
  reg().unregisterClientSession(&line, s1);
  // Unregistering closes the session and its dispatcher once each, and the line's second session
  // stays open and registered.
  EXPECT_EQ(1, dispatchers[0]->closes.load());
  EXPECT_EQ(1, service.sessions()[0]->closes.load());
  EXPECT_EQ(0, dispatchers[1]->closes.load());
  EXPECT_EQ(1u, reg().clientSessions(&line).size());
  EXPECT_FALSE(reg().mediaDispatcherBySession(s1));

  // All of them: the line goes.
  reg().unregisterClientSession(&other, nullptr);
  // A null session stands for all sessions of the line. Once they are gone the line is unknown, so
  // clientSessions() throws rather than returning an empty list.
  EXPECT_EQ(1, dispatchers[2]->closes.load());
  EXPECT_EQ(1, service.sessions()[2]->closes.load());
  EXPECT_NE(std::string::npos, errorOf([&] {
                                 reg().clientSessions(&other);
                               }).find("VoIPSessions haven't been found: VoIPClient("));
}

TEST_F(RegistryTest, UnregisterAllClosesEveryDispatcherAndSession) {
  voiptest::RecordingClient line;
  reg().registerClientSession(&line);
  reg().registerClientSession(&line);
  reg().unregisterClientSession(&line, nullptr);
  for (const auto& d : service.dispatchers())
    EXPECT_EQ(1, d->closes.load());
  for (const auto& s : service.sessions())
    EXPECT_EQ(1, s->closes.load());
  // The message contains the line's address, which changes between runs, so only the text before
  // and after it is compared.
  const std::string e = errorOf([&] { reg().clientSessions(&line); });
  EXPECT_EQ(0u, e.find("VoIPSessions haven't been found: VoIPClient(0x")) << e;
  EXPECT_NE(std::string::npos, e.find(") doesn't exist"));
}

TEST_F(RegistryTest, UnknownLineIsRefused) {
  voiptest::RecordingClient never;
  auto s = boost::shared_ptr<kvx::VoIPSession>(new voiptest::RecordingSession());
  const std::string e = errorOf([&] { reg().unregisterClientSession(&never, s); });
  EXPECT_EQ(0u, e.find("VoIPClient(0x")) << e;
  EXPECT_NE(std::string::npos, e.find(") can't unregister session(0x"));
  EXPECT_NE(std::string::npos, e.find("): not found"));
}

// Closing runs after the lock is released: a dispatcher that looks into the
// registry while it closes does not dead-lock.
TEST_F(RegistryTest, ClosesOutsideTheLock) {
  voiptest::RecordingClient line;
  auto s = reg().registerClientSession(&line);
  std::atomic<bool> sawNone{false};
  // The hook runs while the dispatcher closes and looks up the very session being closed. It must
  // find nothing, because the session leaves the registry before the close begins.
  service.dispatchers()[0]->closeHook = [&] {
    sawNone = !OLCManager::instance()->mediaDispatcherBySession(s);
  };
  auto done = std::async(std::launch::async, [&] { reg().unregisterClientSession(&line, s); });
  ASSERT_EQ(std::future_status::ready, done.wait_for(10s));
  EXPECT_TRUE(sawNone);
}

TEST_F(RegistryTest, CleanupGivesAnEmptyRegistry) {
  voiptest::RecordingClient line;
  reg().registerClientSession(&line);
  OLCManager::cleanup();
  EXPECT_NE(std::string::npos,
            errorOf([&] { reg().clientSessions(&line); }).find("haven't been found"));
}

TEST_F(RegistryTest, FinishedWorkerUnregistersThroughTheServiceLoop) {
  auto e1 = service.createMediaEngine(2, "a");
  auto e2 = service.createMediaEngine(4, "b");
  auto worker = boost::make_shared<kvx::MediaEngineDetachedWorker>();
  reg().registerMediaEngineDetachedWorker(worker);
  // Registering the same worker twice keeps one entry, so a single removal brings the count to 0.
  reg().registerMediaEngineDetachedWorker(worker);
  EXPECT_EQ(1u, reg().workerCount());
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> otherThread{false};
  // The engines are handed to the worker, and the function gets them by reference on the worker's
  // own thread.
  worker->exec(
      [&](kvx::MediaEngineSet& engines) {
        otherThread = std::this_thread::get_id() != caller;
        for (const auto& e : engines)
          e->stop();
      },
      kvx::MediaEngineSet{e1, e2});
  // Once the test drops its pointer, the registry's reference has to keep the worker alive until
  // its work is done. The weak pointer shows when the worker is finally destroyed.
  boost::weak_ptr<kvx::MediaEngineDetachedWorker> weak = worker;
  worker.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return reg().workerCount() == 0; }));
  EXPECT_TRUE(otherThread);
  EXPECT_TRUE(e1->isStopped());
  EXPECT_TRUE(e2->isStopped());
  // The registry's reference was the last one.
  EXPECT_TRUE(testsupport::waitFor([&] { return weak.expired(); }));
}

TEST_F(RegistryTest, StopAllWorkersWaitsForARunningWorker) {
  // With the gate set, an engine's stop() blocks until the gate opens, which holds the worker in
  // the middle of its work.
  auto gate = std::make_shared<voiptest::Latch>();
  service.stopGate = gate;
  auto engine = service.createMediaEngine(2, "gated");
  auto worker = boost::make_shared<kvx::MediaEngineDetachedWorker>();
  reg().registerMediaEngineDetachedWorker(worker);
  worker->exec(
      [](kvx::MediaEngineSet& engines) {
        for (const auto& e : engines)
          e->stop();
      },
      kvx::MediaEngineSet{engine});
  // stopAllWorkers() blocks until the worker ends, so it runs on a second thread and leaves this
  // one free to open the gate.
  auto stopping = std::async(std::launch::async, [&] { reg().stopAllWorkers(); });
  // Held at the gate: stopAllWorkers cannot have returned.
  EXPECT_EQ(std::future_status::timeout, stopping.wait_for(50ms));
  EXPECT_TRUE(worker->isRunning());
  gate->open();
  ASSERT_EQ(std::future_status::ready, stopping.wait_for(10s));
  EXPECT_FALSE(worker->isRunning());
  EXPECT_TRUE(engine->isStopped());
  EXPECT_EQ(0u, reg().workerCount());
}

// Reports the thread its destructor runs on. The promise is not owned and must outlive the worker.
// This destructor runs before the base class's, so the report arrives while the base part still
// exists.
struct SignallingWorker : kvx::DetachedWorker<int> {
  explicit SignallingWorker(std::promise<std::thread::id>* d) : died(d) {}
  ~SignallingWorker() override { died->set_value(std::this_thread::get_id()); }
  std::promise<std::thread::id>* died;
};

// A worker whose last reference goes on its own thread detaches the thread
// instead of joining itself.
TEST(DetachedWorker, LastReferenceOnItsOwnThread) {
  std::promise<std::thread::id> died;
  auto diedAt = died.get_future();
  std::promise<std::thread::id> ran;
  auto ranAt = ran.get_future();
  voiptest::Latch released;
  {
    // This reference ends with the block, while the function still waits on the latch, so the last
    // one is left to the worker's thread. Were the latch opened inside the block, the worker might
    // finish first and be destroyed on the test's thread.
    auto w = boost::make_shared<SignallingWorker>(&died);
    w->exec(
        [&](int& v) {
          ran.set_value(std::this_thread::get_id());
          // Runs on until the test has let go of its reference.
          released.wait();
          v = 1;
        },
        5);
  }
  released.open();
  ASSERT_EQ(std::future_status::ready, diedAt.wait_for(10s));
  EXPECT_EQ(ranAt.get(), diedAt.get());
}

// Even with nothing to call, the work must end normally: join() returns and isRunning() is false.
// hasThread() stays true after the join, so it does not tell whether work is still going on.
TEST(DetachedWorker, EmptyFunctionEndsTheWorkNotTheProcess) {
  auto w = boost::make_shared<kvx::DetachedWorker<int>>();
  w->exec(kvx::DetachedWorker<int>::Function(), 1);
  w->join();
  EXPECT_FALSE(w->isRunning());
  EXPECT_TRUE(w->hasThread());
}

TEST(DetachedWorker, JoinFromItsOwnThreadIsRefused) {
  auto w = boost::make_shared<kvx::DetachedWorker<int>>();
  std::promise<std::string> error;
  auto f = error.get_future();
  // A raw pointer is enough because w outlives the work. A shared pointer captured here would make
  // the worker's function hold a reference to its own worker.
  kvx::DetachedWorker<int>* raw = w.get();
  w->exec(
      [&](int&) {
        // The exception is caught on the worker's thread and its text passed on through the
        // promise. An empty text would mean that join() returned.
        try {
          raw->join();
          error.set_value("");
        } catch (const std::exception& e) {
          error.set_value(e.what());
        }
      },
      0);
  ASSERT_EQ(std::future_status::ready, f.wait_for(10s));
  EXPECT_NE(std::string::npos, f.get().find("trying joining itself"));
  // The refused join leaves the thread joinable from outside. Joining here also makes sure the
  // function is done with the promise, which is destroyed before w.
  w->join();
}

// Lines, look-ups and workers from many threads at once (run under
// ThreadSanitizer too).
TEST_F(RegistryTest, ManyThreadsAtOnce) {
  // 8 threads times 40 rounds times 2 sessions makes 640 dispatchers, and the check at the end
  // wants each of them closed exactly once.
  constexpr int Threads = 8;
  constexpr int Rounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      // The threads spin until all have been created, so that their rounds overlap.
      while (!go)
        std::this_thread::yield();
      voiptest::RecordingClient line;
      for (int r = 0; r < Rounds; ++r) {
        auto a = reg().registerClientSession(&line);
        auto b = reg().registerClientSession(&line);
        if (reg().clientBySession(a) != &line) ++failures;
        if (!reg().mediaDispatcherBySession(b)) ++failures;
        // Each thread has its own line, so the count is exactly 2 whatever the others do.
        if (reg().clientSessions(&line).size() != 2) ++failures;
        // Odd threads also add a worker per round and drop their pointer right away, possibly
        // while it still runs.
        if (t % 2) {
          auto w = boost::make_shared<kvx::MediaEngineDetachedWorker>();
          reg().registerMediaEngineDetachedWorker(w);
          w->exec([](kvx::MediaEngineSet&) {}, kvx::MediaEngineSet{});
        }
        reg().unregisterClientSession(&line, a);
        // Removes b and with it the line, so the next round starts afresh and no entry is left
        // when the line goes out of scope.
        reg().unregisterClientSession(&line, nullptr);
        if (reg().clientBySession(b) != nullptr) ++failures;
      }
    });
  }
  go = true;
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(0, failures.load());
  // Workers may still be finishing after the threads are joined, so the count is only certain to
  // be 0 after this call.
  reg().stopAllWorkers();
  EXPECT_EQ(0u, reg().workerCount());
  for (const auto& d : service.dispatchers())
    EXPECT_EQ(1, d->closes.load());
}

} // namespace
