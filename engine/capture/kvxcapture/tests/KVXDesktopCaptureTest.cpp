// The front end's engine rules, monitors and cursor arithmetic, over fake
// engines and canned monitors.

#include "Fakes.h"

#include "Log/LogCapture.h"

#include "Log/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using fakes::FakeEngine;
using fakes::FakePlatform;

namespace {

// Compares whole messages; a text that merely contains t doesn't count.
bool contains(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

struct EnvCase {
  const char* value; // null: unset
  std::vector<std::string> logged;
};

// No fake platform is set here, so the front end takes its usual engine list, which holds just
// engine 5. Naming another engine is logged but leaves forcedEngineId at 0.
TEST(KVXDesktopCaptureEnv, EngineNamesAreMarkedAndNeverForceTheX11Engine) {
  const EnvCase cases[] = {
      {nullptr, {}},
      {"GDI",
       {"Found VX_KVXCAPTURE_METHOD: [GDI]",
        "Screen capture engine 1 not supported by this platform"}},
      {"DUP",
       {"Found VX_KVXCAPTURE_METHOD: [DUP]",
        "Screen capture engine 3 not supported by this platform"}},
      {"gdi",
       {"Found VX_KVXCAPTURE_METHOD: [gdi]",
        "Unknown VX_KVXCAPTURE_METHOD [gdi]. (supported values MAG,GDI,DUP)",
        "Screen capture engine 65536 not supported by this platform"}},
  };
  for (const EnvCase& c : cases) {
    if (c.value)
      setenv("VX_KVXCAPTURE_METHOD", c.value, 1);
    else
      unsetenv("VX_KVXCAPTURE_METHOD");
    // The capture must be open before the front end is built, because the variable is read and
    // reported in its constructor.
    LogTest::ScopedCapture log(Log::INF | Log::FLT);
    KVXDesktopCapture* fe = new KVXDesktopCapture();
    std::vector<std::string> texts;
    // Keeps just the messages about the variable and engine support, so other start-up output
    // can't upset the exact comparison.
    for (const std::string& t : log->texts())
      if (t.find("VX_KVXCAPTURE_METHOD") != std::string::npos ||
          t.find("Screen capture engine") != std::string::npos)
        texts.push_back(t);
    EXPECT_EQ(c.logged, texts) << (c.value ? c.value : "unset");
    EXPECT_EQ(0u, fe->forcedEngineId());
    ASSERT_EQ(1u, fe->engineList().size());
    EXPECT_EQ(5u, fe->engineList()[0].id);
    fe->release();
  }
  // The environment belongs to the whole process; a value left behind would reach the front ends
  // of later tests.
  unsetenv("VX_KVXCAPTURE_METHOD");
}

TEST(KVXDesktopCaptureEnv, AListedEngineNamedByTheVariableIsForced) {
  // Has to exist before the front end is constructed, since that is when the engine list is taken.
  // GDI stands for engine 1, which this list contains.
  FakePlatform p({{1, false, [] { return true; }}, {5, false, [] { return true; }}});
  setenv("VX_KVXCAPTURE_METHOD", "GDI", 1);
  KVXDesktopCapture* fe = new KVXDesktopCapture();
  EXPECT_EQ(1u, fe->forcedEngineId());
  fe->release();
  unsetenv("VX_KVXCAPTURE_METHOD");
}

class FrontEndTest : public ::testing::Test {
protected:
  // The front end is built here, before a test body can make its FakePlatform. Its engine list
  // therefore doesn't come from the fake, though engines are later created through it.
  void SetUp() override {
    f.reset(new fakes::FrontEnd());
    f->monitors->next = {fakes::monitor(0, 0, 0, 1920, 1080)};
    f->fe->refresh();
  }
  void TearDown() override {
    // Releasing the front end must come before the count, as it still owns the engine in use. The
    // test's FakePlatform is already gone by now; engines keep their own copy of the outcome
    // function.
    f.reset();
    EXPECT_EQ(0, FakeEngine::s_live);
  }
  // The engine list as the front end's constructor would have taken it.
  void use(FakePlatform& p) {
    // The platform callback appends, so the old entries are cleared first. Tests that need just
    // engine 5 can skip this call, since the usual list already holds it.
    f->fe->engines.clear();
    p.platform.getSupportedEngines(f->fe->engines);
  }
  std::unique_ptr<fakes::FrontEnd> f;
};

// With no monitor, both the default and the explicit configuration give null, and the empty
// created list shows that no engine is made for such a call.
TEST_F(FrontEndTest, NoMonitorMeansNoCaptureAndAWarningEachTime) {
  FakePlatform p({{5, true, [] { return true; }}});
  f->monitors->next.clear();
  f->fe->refresh();
  LogTest::ScopedCapture log(Log::WRN);
  EXPECT_EQ(nullptr, f->fe->captureScreen());
  EXPECT_EQ(nullptr, f->fe->captureScreen(f->fe->mainConfig));
  EXPECT_TRUE(p.created.empty());
  EXPECT_TRUE(contains(log->texts(), "KVXC:: fail fix selected monitor"));
}

// With keepOnFailure set, five failures use the one engine created at the start and leave its mark
// at 0. They still count down: 50 - 5 = 45.
TEST_F(FrontEndTest, AKeptEngineFailsWithoutBeingDropped) {
  FakePlatform p({{5, true, [] { return false; }}});
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(nullptr, f->fe->captureScreen());
  EXPECT_EQ(std::vector<uint32_t>{5}, p.created);
  EXPECT_EQ(5u, f->fe->currentEngine());
  EXPECT_EQ(0, f->fe->engineList()[0].mark);
  EXPECT_EQ(45, f->fe->goodCountdown);
}

// The mark changes on exactly the 50th capture: after 49 it is still 0, after one more it is 1 and
// the countdown is back at 50.
TEST_F(FrontEndTest, FiftyGoodCapturesEarnAMarkAndRestartTheCountdown) {
  FakePlatform p({{5, true, [] { return true; }}});
  for (int i = 0; i < 49; ++i)
    ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ(0, f->fe->engineList()[0].mark);
  ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ(1, f->fe->engineList()[0].mark);
  EXPECT_EQ(50, f->fe->goodCountdown);
  EXPECT_EQ(std::vector<uint32_t>{5}, p.created);
}

// One call goes through the list twice, 1, 2, 3 and again 1, 2, 3, before it gives up. Each drop
// lowers the mark by one, so all three engines end at -2.
TEST_F(FrontEndTest, FailingEnginesAreDroppedMarkedAndTriedAtMostSixTimes) {
  FakePlatform p({{1, false, [] { return false; }},
                  {2, false, [] { return false; }},
                  {3, false, [] { return false; }}});
  use(p);
  LogTest::ScopedCapture log(Log::FLT | Log::WRN | Log::EVT);
  EXPECT_EQ(nullptr, f->fe->captureScreen());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 1, 2, 3}), p.created);
  for (const IKVXCapture::EngineInfo& e : f->fe->engineList())
    EXPECT_EQ(-2, e.mark) << e.id;
  EXPECT_TRUE(contains(log->texts(), "Can't capture screen in 11 attempts!"));
  EXPECT_TRUE(contains(log->texts(), "Capture engine 2 failed, drop it ..."));
  EXPECT_TRUE(contains(log->texts(), "Mark capture engine 3 as bad (-1)"));
  EXPECT_EQ(IKVXCapture::ENGINE_NONE, f->fe->currentEngine());
}

TEST_F(FrontEndTest, ABetterEngineIsRetriedAfterAGoodRunOfTheCurrentOne) {
  int firstCalls = 0;
  // Engine 1 fails on its first call, as 1 > 1 is false, and succeeds from its second call on.
  FakePlatform p({{1, false, [&] { return ++firstCalls > 1; }}, {2, false, [] { return true; }}});
  use(p);
  LogTest::ScopedCapture log(Log::INF);
  ASSERT_NE(nullptr, f->fe->captureScreen()); // 1 fails and is dropped, 2 captures
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), p.created);
  EXPECT_EQ(-1, f->fe->engineList()[0].mark);
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(nullptr, f->fe->captureScreen());
  // Engine 1 is marked bad: no retry.
  EXPECT_EQ(2u, f->fe->currentEngine());
  // Lifts the bad mark of -1 by hand. Nothing else differs from the 50 captures above, so the
  // retry that follows is due to the mark alone.
  f->fe->engines[0].mark = 0;
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_TRUE(contains(log->texts(), "Retry engine 1 (0) on next capture"));
  ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 1}), p.created);
  EXPECT_EQ(1u, f->fe->currentEngine());
}

// Engine 7 isn't in the list, yet it stays recorded as the forced id. The selection drops the
// running engine, so the next capture creates engine 5 a second time, at cursor 0.
TEST_F(FrontEndTest, SelectingAnUnknownEngineResetsAndFallsBackToTheFirst) {
  FakePlatform p({{5, true, [] { return true; }}});
  ASSERT_NE(nullptr, f->fe->captureScreen());
  f->fe->selectEngine(7);
  EXPECT_EQ(7u, f->fe->forcedEngineId());
  EXPECT_EQ(IKVXCapture::ENGINE_NONE, f->fe->currentEngine());
  ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ((std::vector<uint32_t>{5, 5}), p.created);
  EXPECT_EQ(0, f->fe->engineCursor);
}

// The monitors have ids 0 and 3, so switching between them changes the id. The first switch makes
// a second engine; once engine 5 is forced, switching back creates none and the list stays at two
// entries.
TEST_F(FrontEndTest, AnotherMonitorIdResetsTheEngineUnlessOneIsForced) {
  FakePlatform p({{5, true, [] { return true; }}});
  f->monitors->next = {fakes::monitor(0, 0, 0, 100, 100), fakes::monitor(3, 100, 0, 200, 100)};
  f->fe->refresh();
  ASSERT_NE(nullptr, f->fe->captureScreen());
  f->fe->mainConfig->selectMonitor(1);
  ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ((std::vector<uint32_t>{5, 5}), p.created);
  f->fe->selectEngine(5);
  f->fe->mainConfig->selectMonitor(0);
  ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ((std::vector<uint32_t>{5, 5}), p.created);
}

// The area's corner is subtracted first, then the result is scaled by 96 / dpi and cut to a whole
// number: at 192 dpi, 300 becomes 150 and 101 becomes 50. A dpi of 0 or normalizing turned off
// leaves it unscaled. With left at -1920, x = -1900 gives 20.
TEST_F(FrontEndTest, CursorPositionsAreMadeRelativeToTheAreaAndScaledByItsDpi) {
  const struct {
    int32_t left, top;
    uint32_t dpi;
    bool normalize;
    int32_t x, y, wantX, wantY;
  } cases[] = {{100, 50, 0, true, 130, 70, 30, 20},
               {100, 50, 96, true, 130, 70, 30, 20},
               {0, 0, 192, true, 300, 101, 150, 50},
               {0, 0, 192, false, 300, 101, 300, 101},
               {-1920, 0, 0, true, -1900, 10, 20, 10}};
  for (const auto& c : cases) {
    f->monitors->next = {fakes::monitor(0, c.left, c.top, c.left + 1000, c.top + 1000, c.dpi)};
    f->fe->setNormalizeDPI(c.normalize);
    f->fe->mainConfig->selectMonitor(0);
    CursorInfo info;
    info.x = c.x;
    info.y = c.y;
    info.shapeChanged = true;
    f->fe->fixUpCursorPos(info, false);
    EXPECT_EQ(c.wantX, info.x) << c.left << " " << c.dpi;
    EXPECT_EQ(c.wantY, info.y) << c.left << " " << c.dpi;
    EXPECT_TRUE(info.shapeChanged);
  }
}

// The cursor's thread fixes positions up while the capture thread changes
// monitors and the UI the dpi setting: the fix-up reads only its copy under
// areaLock, so neither a rebuilt monitor list nor the setting races with it.
TEST_F(FrontEndTest, CursorFixUpRacesNeitherMonitorChangesNorTheDpiSetting) {
  FakePlatform p({{5, true, [] { return true; }}});
  std::atomic<bool> done{false};
  std::thread cursor([&] {
    while (!done.load()) {
      CursorInfo info;
      info.x = 500;
      info.y = 300;
      f->fe->fixUpCursorPos(info, true);
      // Any of the states the other threads go through, never a torn one.
      EXPECT_TRUE(info.x == 500 || info.x == 400 || info.x == 250 || info.x == 200) << info.x;
    }
  });
  // The remainders vary left between 0 and 100, dpi between 96 and 192, and the setting on and
  // off. From x = 500 that gives 500 or 400 unscaled and 250 or 200 halved, the four values the
  // cursor thread accepts.
  for (int i = 0; i < 200; ++i) {
    f->monitors->next = {fakes::monitor(0, i % 2 ? 100 : 0, 0, 1000, 1000, i % 3 ? 192 : 96),
                         fakes::monitor(1, 1000, 0, 2000, 1000)};
    f->fe->setNormalizeDPI(i % 4 != 0);
    f->fe->mainConfig->selectMonitor(0);
    f->fe->captureScreen();
  }
  // The thread uses f and done by reference, so it has to be joined before the test ends.
  done = true;
  cursor.join();
}

TEST_F(FrontEndTest, DesktopPointsOnTheEdgesAreSharedOnePixelBeyondAreNot) {
  f->monitors->next = {fakes::monitor(0, 10, 20, 110, 220)};
  f->fe->refresh();
  const struct {
    int32_t x, y;
    bool want;
  } cases[] = {
      {10, 20, true}, {110, 220, true}, {111, 100, false}, {50, 221, false}, {9, 100, false}};
  for (const auto& c : cases)
    EXPECT_EQ(c.want, f->fe->isDesktopPointShared(c.x, c.y)) << c.x << "," << c.y;
}

// Adding 5 twice leaves one entry, so a single delete removes it completely.
TEST_F(FrontEndTest, DrawToolWindowsAreASet) {
  f->fe->addDrawToolWindow(5);
  f->fe->addDrawToolWindow(5);
  f->fe->addDrawToolWindow(6);
  EXPECT_EQ(2u, f->items->drawToolWindows.size());
  f->fe->delDrawToolWindow(5);
  EXPECT_EQ(std::set<long>{6}, f->items->drawToolWindows);
  f->fe->setSelfMainWindow(9, true, false);
  EXPECT_EQ(9, f->items->selfMainWindow.window);
}

// The engine is gone when resetEngine returns: the live count drops from 1 to 0 without waiting
// for another capture.
TEST_F(FrontEndTest, ResetEngineDestroysBothEnginesAtOnce) {
  FakePlatform p({{5, true, [] { return true; }}});
  ASSERT_NE(nullptr, f->fe->captureScreen());
  EXPECT_EQ(1, FakeEngine::s_live);
  f->fe->resetEngine();
  EXPECT_EQ(0, FakeEngine::s_live);
  EXPECT_EQ(1000000, f->fe->engineCursor);
}

} // namespace
