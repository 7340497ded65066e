// The core's life: its two worker threads, the start barrier, handlers that
// throw, stop and wait, a restart, the UTC offset and the manager. Every
// case that starts the core runs in a process of its own: the SDK starts
// once per process.

#include "TestCore.h"

#include "Log/Log.h"
#include "support/OwnProcess.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace coretest;

// Lets the body go on only in the process where runsInOwnProcess() is true; the return has to be
// in the test body itself, hence a macro. Each such case gets a fresh SDK, starts the core, and
// watches it from outside through the log and through handlers posted to the two contexts.
#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

namespace {

// Its two helpers post to a context and block until the handler has run. They give the thread's id
// and also serve as a barrier: what was posted to that context earlier is over when they return.
class KVXApplicationTest : public CoreTest {
protected:
  // Runs `fn` on KVXAPP and waits for it; its thread.
  static std::thread::id onKVXAPP(const std::function<void()>& fn = {}) {
    // The handler refers to this local, which works because the function blocks until the value is
    // set. The context must be running, the caller must not be on KVXAPP itself, and fn must not
    // throw: in each of these cases the value would not arrive and get() would wait forever.
    std::promise<std::thread::id> ran;
    boost::asio::post(*core()->getIOContext(), [&] {
      if (fn) fn();
      ran.set_value(std::this_thread::get_id());
    });
    return ran.get_future().get();
  }
  static std::thread::id onKVXAPPF() {
    // The same barrier for the fast context; that it returns at all shows that the second loop
    // serves its queue.
    std::promise<std::thread::id> ran;
    boost::asio::post(*core()->getFastIOContext(),
                      [&] { ran.set_value(std::this_thread::get_id()); });
    return ran.get_future().get();
  }
};

// A gate a handler on KVXAPP waits at until the test opens it.
struct Gate {
  // Guards both flags. One condition variable serves two different waits, so each change notifies
  // everyone.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  void enterAndWait() {
    std::unique_lock<std::mutex> l(m);
    entered = true;
    cv.notify_all();
    // The flag is tested before sleeping, so a release() that came first is not lost.
    cv.wait(l, [&] { return open; });
  }
  // After this returns KVXAPP is held inside the handler, and whatever is posted next stays
  // queued.
  void waitEntered() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return entered; });
  }
  // The gate stays open for good, so each gate serves one wait.
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
};

TEST_F(KVXApplicationTest, StartReturnsOnceKVXAPPRunsAndBothThreadsServeTheirContexts) {
  VX_OWN_PROCESS();
  // Made before the start so that the very first lines are caught.
  LogTest::ScopedCapture log(Log::EVT | Log::INF | Log::DBG);
  core()->start(kvx::ApplicationConfigParams());
  // At the return of start KVXAPP has logged its first line.
  const std::vector<std::string> atReturn = log->texts();
  EXPECT_NE(std::find(atReturn.begin(), atReturn.end(), "KVXApplication worker thread starting..."),
            atReturn.end());
  EXPECT_TRUE(core()->isStarted());
  ASSERT_FALSE(atReturn.empty());
  EXPECT_EQ("KVXApplication start", linesStartingWith(log.handler(), "KVXApplication start")[0]);
  const std::vector<std::string> utc = linesStartingWith(log.handler(), "UTC time zone: ");
  ASSERT_EQ(1u, utc.size());
  EXPECT_EQ("UTC time zone: " + kvx::KVXApplication::get_utc_offset_string(), utc[0]);

  // Three different threads: the test's own, the one behind the main context and the one behind
  // the fast context.
  const std::thread::id app = onKVXAPP();
  const std::thread::id fast = onKVXAPPF();
  EXPECT_NE(std::this_thread::get_id(), app);
  EXPECT_NE(std::this_thread::get_id(), fast);
  EXPECT_NE(app, fast);
  // Polled, because start() waits for the "starting..." line and not for this later "started" one.
  EXPECT_TRUE(testsupport::waitFor([&] {
    return !linesStartingWith(log.handler(), "KVXApplication worker thread started").empty();
  }));
  // The threads name themselves for the log.
  bool namedApp = false;
  // The text is the bare message; the thread's name appears in the formatted line alone.
  for (const LogTest::Entry& e : log->entries())
    if (e.text == "KVXApplication worker thread starting...")
      namedApp = e.formatted.find("KVXAPP") != std::string::npos;
  EXPECT_TRUE(namedApp);

  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_FALSE(core()->isStarted());
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "KVXApplication worker thread stopped").size());
}

TEST_F(KVXApplicationTest, AThrowingHandlerLeavesOneFaultLineAndTheLoopGoesOn) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  LogTest::ScopedCapture log(Log::FLT);
  // An exception leaves the context's run(), so the worker has to catch it, log it and run the
  // context again.
  boost::asio::post(*core()->getIOContext(), [] { throw std::runtime_error("handler broke"); });
  // Waits behind the throwing handler. The first failure is therefore logged before the fast one
  // is even posted, which fixes the order of the two lines.
  const std::thread::id first = onKVXAPP();
  boost::asio::post(*core()->getFastIOContext(),
                    [] { throw std::runtime_error("fast handler broke"); });
  onKVXAPPF();
  // The same id means that the loop went on in its thread and was not replaced by a new one.
  EXPECT_EQ(first, onKVXAPP());
  EXPECT_EQ((std::vector<std::string>{"handler broke", "fast handler broke"}), log->texts());
}

TEST_F(KVXApplicationTest, StopRunsWhatWasQueuedBeforeItAndNothingQueuedAfter) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  LogTest::ScopedCapture log(Log::EVT | Log::INF);
  Gate gate;
  std::atomic<bool> before{false}, after{false};
  // Holds KVXAPP so that the next handler is still waiting in the queue when stop() is called.
  boost::asio::post(*core()->getIOContext(), [&] { gate.enterAndWait(); });
  boost::asio::post(*core()->getIOContext(), [&] {
    before = true;
    VXLOG(Log::EVT, "queued before stop ran");
  });
  gate.waitEntered();
  // Has to return while KVXAPP is still held; if it waited for the thread, the gate below would
  // never be opened.
  core()->stop();
  // Posted after the stop but before the gate opens, so its place in the queue is certain.
  boost::asio::post(*core()->getIOContext(), [&] { after = true; });
  gate.release();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  const std::vector<std::string> t = log->texts();
  const auto ran = std::find(t.begin(), t.end(), "queued before stop ran");
  const auto stopping = std::find(t.begin(), t.end(), "KVXApplication worker thread stopping...");
  ASSERT_NE(t.end(), ran);
  ASSERT_NE(t.end(), stopping);
  // Compares positions in the log: the queued handler's line has to come before the worker's
  // "stopping..." line.
  EXPECT_LT(ran, stopping);
  EXPECT_NE(t.end(), std::find(t.begin(), t.end(), "Tarvex API stopped"));
}

TEST_F(KVXApplicationTest, WaitPumpsOncePerElapsedSliceUntilKVXAPPEnds) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  // KVXAPP is held until the pump has run three times.
  std::mutex m;
  std::condition_variable cv;
  int pumps = 0;
  // The counter is written on the test's thread and read on KVXAPP, so both take the mutex. After
  // one or two pumps the condition is still false; the third lets the handler end and the stop
  // take effect.
  boost::asio::post(*core()->getIOContext(), [&] {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return pumps >= 3; });
  });
  core()->stop();
  LogTest::ScopedCapture log(Log::DBG);
  core()->wait(
      [&] {
        std::lock_guard<std::mutex> l(m);
        ++pumps;
        cv.notify_all();
      },
      5);
  // At least three, not exactly: further slices may pass before the thread has ended.
  EXPECT_GE(pumps, 3);
  EXPECT_EQ((std::vector<std::string>{"KVXApplication waiting for thread join...",
                                      "KVXApplication waiting completed"}),
            linesStartingWith(log.handler(), "KVXApplication waiting"));
}

TEST_F(KVXApplicationTest, StopAndWaitOnACoreNotRunningOnlyLogTheirFirstLines) {
  // Builds the core before the capture begins, so the lines of its creation are not among the
  // three expected.
  core();
  // Includes the warning and failure levels, so a complaint about the missing start would show up
  // as an extra line.
  LogTest::ScopedCapture log(Log::PNC | Log::FLT | Log::WRN | Log::INF | Log::EVT | Log::DBG);
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_EQ((std::vector<std::string>{"KVXApplication is being stopping...",
                                      "KVXApplication waiting for thread join...",
                                      "KVXApplication waiting completed"}),
            log->texts());
}

TEST_F(KVXApplicationTest, ASecondStopOnlyLogsItsFirstLine) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  core()->stop();
  // KVXAPP logs its own end after the first stop; the second stop's lines
  // are read once it is over.
  core()->wait(boost::function<void()>(), 50);
  LogTest::ScopedCapture log(Log::PNC | Log::FLT | Log::WRN | Log::INF | Log::EVT);
  core()->stop();
  EXPECT_EQ((std::vector<std::string>{"KVXApplication is being stopping..."}), log->texts());
}

TEST_F(KVXApplicationTest, AStartAfterStopRunsBothLoopsAgainAndTheReleasedSdkRefuses) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  const std::thread::id firstApp = onKVXAPP();
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  LogTest::ScopedCapture log(Log::EVT | Log::FLT);
  // The SDK initialises once per process: the second start reports it.
  try {
    // The throw does not undo the start: both threads are running when it arrives, so the core
    // counts as started and has to be stopped like any other.
    core()->start(kvx::ApplicationConfigParams());
    ADD_FAILURE() << "the second start did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TVRQ API was not initialized properly", e.what());
  }
  EXPECT_TRUE(core()->isStarted());
  const std::thread::id secondApp = onKVXAPP();
  EXPECT_NE(firstApp, secondApp);
  onKVXAPPF();
  // Stopping it again ends both loops; no release of an SDK that is not there.
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  // The capture begins after the first run was joined, so it holds one "starting" and one
  // "stopping" line of the second run, 1 + 1 = 2. The lines with "started" and "stopped" do not
  // share these prefixes.
  EXPECT_EQ(2u,
            linesStartingWith(log.handler(), "KVXApplication worker thread stopping").size() +
                linesStartingWith(log.handler(), "KVXApplication worker thread starting").size());
  EXPECT_TRUE(linesStartingWith(log.handler(), "[TVRQ] >> ReleaseAPI").empty());
}

TEST_F(KVXApplicationTest, AStartWhileStartedStopsJoinsAndStartsAgain) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  const std::thread::id firstApp = onKVXAPP();
  // The restart itself works; the exception comes from the SDK, which refuses a second
  // initialisation. The new thread id below shows that the first worker was replaced.
  EXPECT_THROW(core()->start(kvx::ApplicationConfigParams()), std::runtime_error);
  EXPECT_TRUE(core()->isStarted());
  EXPECT_NE(firstApp, onKVXAPP());
}

TEST_F(KVXApplicationTest, AStopBeforeTheLoopsFirstRunStillEndsThem) {
  VX_OWN_PROCESS();
  // Many starts and stops in a row: no loop may spin or stay behind.
  for (int i = 0; i < 20; ++i) {
    // The first pass starts cleanly and the other 19 throw. A throwing start still leaves the
    // threads running, so stop and wait stand outside the try and run on each pass.
    try {
      core()->start(kvx::ApplicationConfigParams());
    } catch (const std::runtime_error&) {
      // Only the first start in the process gets the SDK.
    }
    // Called straight after start(), which returns at KVXAPP's first line, so the stop can arrive
    // before a loop has begun to run.
    core()->stop();
    core()->wait(boost::function<void()>(), 50);
    EXPECT_FALSE(core()->isStarted());
  }
}

TEST_F(KVXApplicationTest, TheDestructorStopsAndJoinsAStartedCore) {
  VX_OWN_PROCESS();
  core()->start(kvx::ApplicationConfigParams());
  // KVXAPP logs its start after the barrier start() waits at; a handler
  // run on it after that line keeps the line out of the capture.
  onKVXAPP();
  LogTest::ScopedCapture log(Log::INF | Log::EVT | Log::DBG);
  kvx::KVXApplicationManager::release();
  const std::vector<std::string> t = log->texts();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ("KVXApplication is being destroyed...", t.front());
  const auto stopped = std::find(t.begin(), t.end(), "KVXApplication worker thread stopped");
  const auto destroyed = std::find(t.begin(), t.end(), "KVXApplication has been destroyed");
  ASSERT_NE(t.end(), stopped);
  ASSERT_NE(t.end(), destroyed);
  EXPECT_LT(stopped, destroyed);
  // The members (the event wiring among them) go after the core's own end.
  EXPECT_NE(t.end(), std::find_if(destroyed, t.end(), [](const std::string& l) {
              return l.rfind("CSessionNotificationsAdaptor destroyed", 0) == 0;
            }));
}

TEST(KVXApplicationUtc, OffsetsFormatWithASignHoursAndMinutes) {
  using boost::posix_time::hours;
  using boost::posix_time::minutes;
  // In the negative case with minutes both parts are negative, -5 h and -30 min, yet the text has
  // one sign in front: "-05:30". Hours and minutes are padded to two digits.
  const struct {
    boost::posix_time::time_duration offset;
    const char* text;
  } cases[] = {
      {hours(0), "+00:00"},
      {hours(2), "+02:00"},
      {-hours(5) - minutes(30), "-05:30"},
      {hours(5) + minutes(45), "+05:45"},
      {-hours(12), "-12:00"},
      {hours(14), "+14:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, kvx::KVXApplication::format_utc_offset(c.offset));
}

TEST(KVXApplicationUtc, TheOffsetFollowsTheTimeZone) {
  // POSIX zone strings count westwards, the reverse of the printed offset: "XST+5:30" lies behind
  // UTC and gives -05:30, "YST-2" lies ahead and gives +02:00.
  const struct {
    const char* tz;
    const char* text;
  } cases[] = {{"UTC0", "+00:00"}, {"XST+5:30", "-05:30"}, {"YST-2", "+02:00"}};
  for (const auto& c : cases) {
    testsupport::ScopedEnv tz("TZ", c.tz);
    // The C library has to be told to read TZ again after the variable has changed.
    tzset();
    EXPECT_EQ(c.text, kvx::KVXApplication::get_utc_offset_string()) << c.tz;
  }
  // The last ScopedEnv has ended with the loop; this makes the C library pick up the zone that
  // holds for the tests after it.
  tzset();
}

TEST_F(KVXApplicationTest, TheManagerGivesOneCoreAndANewManagerAfterRelease) {
  kvx::KVXApplicationManager* manager = kvx::KVXApplicationManager::instance();
  kvx::KVXApplication* first = manager->application();
  EXPECT_EQ(first, manager->application());
  EXPECT_EQ(first, core());
  // The manager hands out the test's own subclass, on which the other cases rely through core().
  EXPECT_NE(nullptr, dynamic_cast<TestCore*>(first));
  // Begins after the first core was built, so a "created" line in it can come only from the second
  // manager.
  LogTest::ScopedCapture log(Log::INF);
  kvx::KVXApplicationManager::release();
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "KVXApplication has been destroyed").size());
  // A new manager builds a new core on its first call.
  EXPECT_TRUE(linesStartingWith(log.handler(), "KVXApplication has been created").empty());
  // The check above found no "created" line after the release, so it is this first request that
  // builds the new core.
  kvx::KVXApplicationManager::instance()->application();
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "KVXApplication has been created").size());
}

TEST_F(KVXApplicationTest, InitializeDeinitializeAndTheNotifyWindowOnlyLog) {
  core();
  LogTest::ScopedCapture log(Log::INF | Log::DBG);
  core()->Initialize(nullptr);
  core()->Deinitialize();
  // Just the address matters: it has to appear in the log line.
  int window = 0;
  core()->setNotifyWindow(&window);
  char expected[64];
  // The look of %p depends on the platform, so the expected text is made with the same format and
  // not written out.
  std::snprintf(expected, sizeof expected, "setNotifyWindow %p", static_cast<void*>(&window));
  EXPECT_EQ((std::vector<std::string>{"KVXApplication Initialize", "KVXApplication Deinitialize",
                                      expected}),
            log->texts());
}

} // namespace
