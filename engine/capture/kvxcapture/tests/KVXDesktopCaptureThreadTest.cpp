// The capture thread's tick, listeners, posting and statistics, driven by
// the test (no X server): a custom capture module supplies the images.

#include "Fakes.h"

#include "Log/LogCapture.h"

#include "ASIO/Processor.h"
#include "KVXDCTDbgPlugin.h"
#include "KVXDesktopCaptureThread.h"
#include "Log/Log.h"
#include "Protocols/AppDebugServer.h"
#include "Utils/SOM.h"
#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/function.hpp>

#include <deque>
#include <mutex>

namespace {

// The platform half as the test drives it: posted calls wait in a queue
// until the test runs them.
class TestThread : public KVXDesktopCaptureThread {
public:
  // Starting and stopping do nothing in this class, so no thread runs and the test calls
  // onTimerTick itself. That makes the number and order of ticks exact.
  explicit TestThread(Listener* l = nullptr) : KVXDesktopCaptureThread(l) {}
  void startDCT() override {}
  void stopDCT() override {}
  void postCall(const boost::function<void()>& fn) override {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(fn);
  }
  void getCursorInfo(CursorInfo&) override {}
  bool getCursorShape(CursorShapeInfo&) override { return false; }
  // Each call is copied out and run with the lock released, since std::mutex isn't recursive and a
  // posted call may itself post. Calls added that way run in the same drain, which ends when the
  // queue is empty.
  void drain() {
    for (;;) {
      boost::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(m);
        if (calls.empty()) return;
        fn = calls.front();
        calls.pop_front();
      }
      fn();
    }
  }
  std::mutex m;
  std::deque<boost::function<void()>> calls;
};

// Every event, in order, into one shared journal.
struct Journal {
  std::vector<std::string> events;
};

// Writes its name and the event into a journal that several listeners share, so a test can check
// the order across them. The journal is held by reference and must outlive the listener.
class RecListener : public KVXDesktopCaptureThread::Listener {
public:
  RecListener(Journal& j, std::string name, bool ready = true)
      : j(j), name(std::move(name)), ready(ready) {}
  bool isReadyForDC() override { return ready; }
  void onKVXDCLAdded() override { j.events.push_back(name + ":added"); }
  void onKVXDCLRemoved() override { j.events.push_back(name + ":removed"); }
  void onKVXDCTImageWillCpature() override { j.events.push_back(name + ":will"); }
  void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t ms) override {
    j.events.push_back(name + (image ? ":image" : ":null"));
    images.push_back(image);
    durations.push_back(ms);
  }
  Journal& j;
  std::string name;
  bool ready;
  std::vector<const KVXScreenImage*> images;
  std::vector<uint32_t> durations;
};

// The clock hook is a plain function pointer and can't carry state, so the time lives at file
// level. It moves only when a test or ScriptedModule changes it, which makes measured durations
// exact.
uint64_t s_now = 0;
uint64_t testClock() {
  return s_now;
}

// Captures through a script: each call takes the next outcome (true: an
// image) and advances the clock by the next duration.
class ScriptedModule : public CustomCaptureModule {
public:
  void release() override { ++releases; }
  KVXScreenImage* capture(SILConfig* c) override {
    configs.push_back(c);
    // An empty script means success, so tests that don't care about failures leave outcomes alone.
    bool ok = outcomes.empty() ? true : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    // Time passes inside the capture, so the duration a listener is told equals step.
    s_now += step;
    images.push_back(KVXScreenImage());
    KVXScreenImage* img = new KVXScreenImage();
    // Every image points at the module's one phases object, so values a test sets there are what
    // the statistics read, and zeroing them shows there too.
    img->phases = &phases;
    // Images live as long as the module. Listeners keep the raw pointers, and two captures can't
    // end up with the same address.
    owned.emplace_back(img);
    return ok ? img : nullptr;
  }
  std::deque<bool> outcomes;
  uint32_t step = 3;
  int releases = 0;
  std::vector<SILConfig*> configs;
  std::vector<KVXScreenImage> images;
  std::vector<std::unique_ptr<KVXScreenImage>> owned;
  KVXCapturePhases phases;
};

class ThreadTick : public ::testing::Test {
protected:
  void SetUp() override {
    // Statistics and clock are static and shared by all tests, so both are set afresh here before
    // a tick can use them.
    KVXDesktopCaptureThread::resetStats();
    KVXDesktopCaptureThread::s_msecClock = testClock;
    s_now = 1000;
    t = new TestThread();
    t->doSetCCM(&module);
  }
  void TearDown() override {
    // The module is a member of the fixture, so it is detached before the thread object is
    // destroyed.
    t->doSetCCM(nullptr);
    KVXDesktopCaptureThread::destroyInstance(t);
    KVXDesktopCaptureThread::s_msecClock = s_default;
  }
  SILConfig* newConfig() { return t->frontEnd->createNewConfig(); }

  static uint64_t (*s_default)();
  TestThread* t = nullptr;
  ScriptedModule module;
  Journal j;
};
// Read during static initialization, before a SetUp has put testClock in its place.
uint64_t (*ThreadTick::s_default)() = KVXDesktopCaptureThread::s_msecClock;

// Neither listener sets a configuration, so one capture serves both and they receive the same
// pointer. The success count goes by listener, not by capture: one tick and one image give 2.
TEST_F(ThreadTick, ListenersWithOneConfigurationShareOneImage) {
  RecListener a(j, "a"), b(j, "b");
  t->doAddListener(&a);
  t->doAddListener(&b);
  // Drops the "added" events, leaving the journal to what the tick produces.
  j.events.clear();
  t->onTimerTick();
  ASSERT_EQ(1u, module.configs.size());
  ASSERT_EQ(1u, a.images.size());
  ASSERT_EQ(1u, b.images.size());
  EXPECT_EQ(a.images[0], b.images[0]);
  EXPECT_NE(nullptr, a.images[0]);
  EXPECT_EQ(3u, a.durations[0]);
  EXPECT_EQ(3u, b.durations[0]);
  EXPECT_EQ(2, KVXDesktopCaptureThread::stats().snapshotsSuccess);
  EXPECT_EQ(1, KVXDesktopCaptureThread::stats().totalTicks);
  EXPECT_EQ(0, KVXDesktopCaptureThread::stats().balance);
}

// Two configurations need two captures, but the "will" round isn't repeated for the second one:
// three listeners give three events. The listener that isn't ready is told as well, yet gets no
// image.
TEST_F(ThreadTick, DifferentConfigurationsCaptureTwiceWithOneRoundOfWillCapture) {
  RecListener a(j, "a"), b(j, "b"), idle(j, "idle", false);
  a.config = newConfig();
  b.config = newConfig();
  // Inserted straight into the set, which skips the "added" callback.
  for (RecListener* l : {&a, &b, &idle})
    t->listeners.insert(l);
  t->onTimerTick();
  EXPECT_EQ(2u, module.configs.size());
  EXPECT_EQ(3, std::count_if(j.events.begin(), j.events.end(), [](const std::string& e) {
              return e.find(":will") != std::string::npos;
            }));
  EXPECT_TRUE(idle.images.empty());
  EXPECT_NE(a.images[0], b.images[0]);
  EXPECT_EQ(2, KVXDesktopCaptureThread::stats().snapshotsSuccess);
  // The listeners are locals and end before TearDown, so the set gives up their pointers while
  // they still exist.
  t->listeners.clear();
}

// A null result isn't shared the way an image is: the second listener causes a new capture with
// its own "will" round, so two listeners give 2 * 2 = 4 events.
TEST_F(ThreadTick, AFailedCaptureIsRetriedForTheNextListenerWithWillCaptureAgain) {
  RecListener a(j, "a"), b(j, "b");
  t->listeners.insert(&a);
  t->listeners.insert(&b);
  module.outcomes = {false, true};
  t->onTimerTick();
  EXPECT_EQ(2u, module.configs.size());
  EXPECT_EQ(4, std::count_if(j.events.begin(), j.events.end(), [](const std::string& e) {
              return e.find(":will") != std::string::npos;
            }));
  // Listeners in set order (by address): the first got null, the second the image.
  RecListener* first = &a < &b ? &a : &b;
  RecListener* second = &a < &b ? &b : &a;
  EXPECT_EQ(nullptr, first->images[0]);
  EXPECT_NE(nullptr, second->images[0]);
  EXPECT_EQ(1, KVXDesktopCaptureThread::stats().snapshotsFailed);
  t->listeners.clear();
}

TEST_F(ThreadTick, IdleTicksResetTheEngineAfterFourHundred) {
  // Supplies the engine used below, whose live count shows when the thread lets go of it.
  fakes::FakePlatform p({{5, true, [] { return true; }}});
  // An engine in use, as after earlier captures.
  t->frontEnd->engine = p.platform.createEngine(MonitorInfo(), 5, false);
  LogTest::ScopedCapture log(Log::DBG);
  // The limit is passed, not just reached: after 400 idle ticks the count is 400 and the engine
  // still lives; tick 401 destroys it and sets the count back to 0.
  for (int i = 0; i < 400; ++i)
    t->onTimerTick();
  EXPECT_EQ(400u, t->idleCount);
  EXPECT_EQ(1, fakes::FakeEngine::s_live);
  t->onTimerTick();
  EXPECT_EQ(0u, t->idleCount);
  EXPECT_EQ(0, fakes::FakeEngine::s_live);
  const std::vector<std::string> texts = log->texts();
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "KVXDCT reset capture engine by idle ..."));
  // A ready listener clears the count.
  RecListener a(j, "a");
  for (int i = 0; i < 10; ++i)
    t->onTimerTick();
  t->listeners.insert(&a);
  t->onTimerTick();
  EXPECT_EQ(0u, t->idleCount);
  t->listeners.clear();
}

// The public calls only queue their work, so the journal stays empty until drain runs them in
// posting order. At the end b alone is in the set.
TEST_F(ThreadTick, PostedCallsApplyInOrderBetweenTicks) {
  RecListener a(j, "a"), b(j, "b");
  ScriptedModule other;
  t->addListener(&a);
  t->removeListener(&b); // not in the set: still told
  t->addListener(&b);
  t->removeListener(&a);
  t->setCCM(&other);
  t->resetEngine();
  EXPECT_TRUE(j.events.empty());
  t->drain();
  EXPECT_EQ((std::vector<std::string>{"a:added", "b:removed", "b:added", "a:removed"}), j.events);
  EXPECT_EQ(std::set<KVXDesktopCaptureThread::Listener*>{&b}, t->listeners);
  // Putting another module in place releases the previous one, once.
  EXPECT_EQ(1, module.releases);
  EXPECT_EQ(&other, t->ccm);
  t->onTimerTick();
  EXPECT_EQ(1u, other.configs.size());
  // other is a local of this test, so the fixture's module goes back in before it ends.
  t->doSetCCM(&module);
  t->listeners.clear();
}

// The phase sums are divided by the number of captures: with 3 captures, 900, 300 and 600 give
// 300, 100 and 200. The module's counters are then zeroed so the next period starts fresh.
TEST_F(ThreadTick, StatisticsEveryThirtySecondsAverageThePhasesAndZeroThem) {
  RecListener a(j, "a");
  t->listeners.insert(&a);
  module.phases.grabUs = 900;
  module.phases.mapUs = 300;
  module.phases.clipUs = 600;
  module.phases.captures = 3;
  LogTest::ScopedCapture log(Log::EVT);
  s_now = 30000; // start of the capture minus the last statistics time (0)
  t->onTimerTick();
  auto s = KVXDesktopCaptureThread::stats();
  EXPECT_EQ(300u, s.grabUs);
  EXPECT_EQ(100u, s.mapUs);
  EXPECT_EQ(200u, s.clipUs);
  EXPECT_EQ(0u, module.phases.captures);
  ASSERT_EQ(1u, log->texts().size());
  EXPECT_EQ(0u, log->texts()[0].find("KVX capture stats: \r\n    Vistrel DCT total ticks"));
  // Not again before another 30 s.
  module.phases.captures = 1;
  // The first tick started at 30000 and its capture took 3, so this one starts at 59003, which is
  // 29003 after it and short of 30000. The untouched captures value confirms that no averaging
  // took place.
  s_now += 29000;
  t->onTimerTick();
  EXPECT_EQ(1u, log->texts().size());
  EXPECT_EQ(1u, module.phases.captures);
  t->listeners.clear();
}

// The average is (5 + 1 + 9) / 3 = 5. The steps aren't in rising order, so the minimum has to be
// found after a larger value came first.
TEST_F(ThreadTick, SnapshotTimesFeedMinAverageMaxAndLast) {
  RecListener a(j, "a");
  t->listeners.insert(&a);
  for (uint32_t step : {5u, 1u, 9u}) {
    module.step = step;
    t->onTimerTick();
  }
  auto s = KVXDesktopCaptureThread::stats();
  EXPECT_EQ(1u, s.minMs);
  EXPECT_EQ(5u, s.avgMs);
  EXPECT_EQ(9u, s.maxMs);
  EXPECT_EQ(9u, s.lastMs);
  t->listeners.clear();
}

// "kvxdct_stat" through the real debug console over TCP.
TEST(KVXDCTConsole, StatCommandAnswersSevenLines) {
  // Initializes the registered objects, the console plugin among them; the check below needs its
  // instance to exist.
  Utils::SOM::instance()->initAll();
  ASSERT_NE(nullptr, KVXDCT_DbgPlugin::s_instance);
  // Earlier tests in this process leave their counts behind, and the answer below expects zeros
  // throughout.
  KVXDesktopCaptureThread::resetStats();
  ASIO::Processor console("DBGCONSOLE");
  console.start();
  console.wait4Run();
  std::unique_ptr<Protocols::AppDebugServer> server(
      new Protocols::AppDebugServer(console.ioService(), 0, 0));
  // The server works on the console's io service, so it is started, asked for its port and
  // destroyed on that loop instead of on the test's thread.
  ASSERT_TRUE(testsupport::onLoop(console, [&] { return server->start(true); }));
  const unsigned port = testsupport::onLoop(console, [&] { return server->port(); });
  testsupport::RawSocket peer = testsupport::connectRaw(port);
  ASSERT_TRUE(peer.valid());
  // The greeting prompt is read off first; otherwise the first command's recvUntil would stop at
  // it and return no answer.
  ASSERT_EQ("cmd> ", peer.recv(5));
  // Sends one line and returns everything up to and including the next prompt, which is why the
  // expected text ends in "cmd> ".
  auto command = [&](const std::string& line) {
    EXPECT_TRUE(peer.send(line + "\r\n"));
    return peer.recvUntil("cmd> ");
  };
  const std::string answer = command("kvxdct_stat");
  EXPECT_EQ(std::string("Vistrel DCT total ticks                        : 0\r\n"
                        "Vistrel DCT idle  ticks                        : 0\r\n"
                        "Vistrel DCT snapshots success                  : 0\r\n"
                        "Vistrel DCT snapshots failed                   : 0\r\n"
                        "Vistrel DCT balance valued                     : 0\r\n"
                        "Vistrel DCT snapshot time [min/avg/max | last] : 0/0/0 | 0\r\n"
                        "Vistrel DCT snapshot parts (grab, map, clip) us: 0,0,0\r\n"
                        "cmd> "),
            answer);
  // One letter more or one less must not bring up the statistics, so the command name has to match
  // in full.
  for (const char* other : {"kvxdct_stats", "kvxdct_sta"})
    EXPECT_EQ(std::string::npos, command(other).find("Vistrel DCT")) << other;
  EXPECT_NE(std::string::npos,
            command("help").find("  --- Vistrel Capture Thread plugin commands ---\r\n"
                                 "  kvxdct_stat - Show Vistrel Capture Thread statistic\r\n"));
  peer.close();
  // Runs while the loop is still alive, before console.stop. The returned 0 just gives onLoop a
  // value to pass back.
  testsupport::onLoop(console, [&] {
    server.reset();
    return 0;
  });
  console.stop(true);
}

} // namespace
