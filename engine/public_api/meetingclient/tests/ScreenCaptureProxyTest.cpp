// The screen-capture proxy. Over a counting capture thread: creating a
// thread or adopting the global one and destroying only its own, start and
// stop once each, the SDK's release stopping it, the module's name, the
// process-wide object made and declared once (in a process of its own, as
// the SDK gate is once per process). On a private X server with openbox,
// over the real capture thread: the cursor following the pointer, listeners
// reaching the thread, ignore and force-capture windows in one set, the own
// main window, the monitor selection and the share flags.

#include "proxies/ScreenCaptureProxy.h"

#include "GateSupport.h"
#include "KVXDesktopCapture.h"
#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "SILConfig.h"
#include "SharedItemsList.h"
#include "Support/PointerWarp.h"
#include "lin/LinDesktopCaptureThread.h"
#include "support/Wait.h"
#include "support/Xvfb.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace capproxy_test {

using testsupport::waitFor;

// Counts what the proxy asks of its thread; posted calls run at once.
class CountingThread : public KVXDesktopCaptureThread {
public:
  CountingThread() : KVXDesktopCaptureThread(nullptr) {}
  void startDCT() override { ++starts; }
  void stopDCT() override { ++stops; }
  void postCall(const boost::function<void()>& fn) override { fn(); }
  void getCursorInfo(CursorInfo& info) override {
    info.x = 12;
    info.y = 34;
  }
  bool getCursorShape(CursorShapeInfo& shape) override {
    shape.hotX = 5;
    return true;
  }
  std::atomic<int> starts{0}, stops{0};
};

// A counting thread published as the process's one, taken back at the end.
class ScreenCaptureProxyThread : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
    thread = new CountingThread;
    KVXDesktopCaptureThread::setGlobalCaptureThread(thread);
  }
  void TearDown() override {
    if (KVXDesktopCaptureThread::s_globalCaptureThread == thread)
      KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
    KVXDesktopCaptureThread::destroyInstance(thread);
  }
  CountingThread* thread = nullptr;
};

TEST_F(ScreenCaptureProxyThread, AnAdoptedThreadIsStoppedButNeitherDestroyedNorUnpublished) {
  {
    auto proxy = boost::make_shared<tvrq::ScreenCaptureProxy>();
    EXPECT_EQ(thread, proxy->captureThread());
    EXPECT_FALSE(proxy->ownsThread());
    EXPECT_EQ(0, thread->starts.load()); // not started by the construction
    proxy->start();
  }
  EXPECT_EQ(1, thread->stops.load());
  EXPECT_EQ(thread, KVXDesktopCaptureThread::s_globalCaptureThread.load());
  // Still whole: its front end is there and it takes listeners.
  ASSERT_NE(nullptr, thread->frontEnd);
  struct Quiet : tvrq::capture::ScreenCaptureListener {
    void onKVXDCTImageCaptured(const KVXScreenImage*, uint32_t) override {}
  } listener;
  thread->addListener(&listener);
  EXPECT_EQ(1u, thread->listeners.count(&listener));
  thread->removeListener(&listener);
}

TEST_F(ScreenCaptureProxyThread, StartAndStopAlternateAndTheSdksReleaseStops) {
  auto proxy = boost::make_shared<tvrq::ScreenCaptureProxy>();
  // A stop before any start still stops once.
  proxy->stop();
  proxy->stop();
  EXPECT_EQ(1, thread->stops.load());
  proxy->start();
  proxy->start();
  EXPECT_EQ(1, thread->starts.load());
  proxy->stop();
  proxy->stop();
  EXPECT_EQ(2, thread->stops.load());
  proxy->start();
  EXPECT_EQ(2, thread->starts.load());
  // The module list's release.
  static_cast<tvrq::SdkModule&>(*proxy).onSdkTerminate();
  EXPECT_EQ(3, thread->stops.load());
  EXPECT_STREQ("screen_capture", proxy->moduleName());
  // Stopped already: the destruction stops nothing more.
  proxy.reset();
  EXPECT_EQ(3, thread->stops.load());
  EXPECT_EQ(2, thread->starts.load());
}

TEST_F(ScreenCaptureProxyThread, CursorAndSelectionCallsGoToTheThreadAndItsCapture) {
  auto proxy = boost::make_shared<tvrq::ScreenCaptureProxy>();
  CursorInfo info;
  proxy->getCursorInfo(info);
  EXPECT_EQ(12, info.x);
  EXPECT_EQ(34, info.y);
  CursorShapeInfo shape;
  proxy->getCursorShape(shape);
  EXPECT_EQ(5, shape.hotX);
  EXPECT_EQ(thread->frontEnd->mainConfig, proxy->mainConfig());
  EXPECT_EQ(thread->frontEnd->monitors, proxy->monitors());
  EXPECT_EQ(thread->frontEnd->sharedItems, proxy->sharedItems());
  proxy->setShareDesktop(false);
  proxy->setShareNewWindows(false);
  EXPECT_FALSE(proxy->mainConfig()->shareDesktop.load());
  EXPECT_FALSE(proxy->mainConfig()->shareNew.load());
  proxy->setShareDesktop(true);
  EXPECT_TRUE(proxy->mainConfig()->shareDesktop.load());
  SILConfig* extra = proxy->createNewConfig();
  ASSERT_NE(nullptr, extra);
  EXPECT_NE(proxy->mainConfig(), extra);
  extra->release();
  proxy->setNormalizeDPI(false);
  EXPECT_FALSE(thread->frontEnd->normalizeDPI);
}

// Ignore and force-capture windows are one set: what one adds the other
// removes.
TEST_F(ScreenCaptureProxyThread, IgnoreAndForceCaptureWindowsAreOneSet) {
  auto proxy = boost::make_shared<tvrq::ScreenCaptureProxy>();
  const std::set<long>& windows = proxy->sharedItems()->drawToolWindows;
  proxy->addIgnoreWindow(0x1200007);
  proxy->addForceCaptureWindow(0x1400003);
  EXPECT_EQ((std::set<long>{0x1200007, 0x1400003}), windows);
  proxy->removeForceCaptureWindow(0x1200007);
  proxy->removeIgnoreWindow(0x1400003);
  EXPECT_TRUE(windows.empty());
  // The application's own window, with both flags.
  proxy->setMainWindow(0x1600001);
  EXPECT_EQ(0x1600001, proxy->sharedItems()->selfMainWindow.window);
  EXPECT_TRUE(proxy->sharedItems()->selfMainWindow.first);
  EXPECT_TRUE(proxy->sharedItems()->selfMainWindow.second);
}

TEST(ScreenCaptureProxyOwnThread, TheCreatorMakesPublishesAndDestroysItsThread) {
  ASSERT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
  auto proxy = boost::make_shared<tvrq::ScreenCaptureProxy>();
  EXPECT_TRUE(proxy->ownsThread());
  ASSERT_NE(nullptr, proxy->captureThread());
  EXPECT_EQ(proxy->captureThread(), KVXDesktopCaptureThread::s_globalCaptureThread.load());
  // Made but not started.
  EXPECT_FALSE(static_cast<LinDesktopCaptureThread*>(proxy->captureThread())->isConnected());
  proxy.reset();
  EXPECT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
}

// The process's one screen capture: made on the first call, declared once,
// and the SDK's release reaches it. The SDK gate is once per process.
TEST(ScreenCaptureProxyModule, OneObjectDeclaredOnceAndReleasedWithTheSdk) {
  GATE_IN_OWN_PROCESS([] {
    GateTest::Checks c;
    LogTest::ScopedCapture cap(Log::INF);
    auto* counting = new CountingThread;
    KVXDesktopCaptureThread::setGlobalCaptureThread(counting);
    c.that(tvrq::InitAPI(tvrq::InitParameters()), "InitAPI");
    const boost::shared_ptr<tvrq::capture::ScreenCapture> first = tvrq::capture::getScreenCapture();
    const boost::shared_ptr<tvrq::capture::ScreenCapture> second =
        tvrq::capture::getScreenCapture();
    c.that(first && first == second, "the same object twice");
    first->start();
    c.eq(counting->starts.load(), 1, "starts");
    c.that(tvrq::ReleaseAPI(), "ReleaseAPI");
    c.eq(counting->stops.load(), 1, "stops after the release");
    const std::vector<std::string> texts = cap->texts();
    c.eq(std::count(texts.begin(), texts.end(),
                    std::string("terminate sdk module - screen_capture")),
         1, "module lines");
    // The proxy and the thread remain.
    c.that(tvrq::capture::getScreenCapture() == first, "kept after the release");
    c.that(KVXDesktopCaptureThread::s_globalCaptureThread == counting, "thread kept");
    return c.failures();
  });
}

// ------------------------------------------------------------- on an X server

class ScreenCaptureProxy : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    testsupport::Xvfb::Options o;
    o.windowManager = true;
    xvfb.start(o);
    setenv("VX_CAPTURE_DISPLAY", xvfb.display().c_str(), 1);
    ASSERT_EQ(nullptr, KVXDesktopCaptureThread::s_globalCaptureThread.load());
    proxy = boost::make_shared<tvrq::ScreenCaptureProxy>();
    proxy->start();
    ASSERT_TRUE(static_cast<LinDesktopCaptureThread*>(proxy->captureThread())->isConnected());
  }
  void TearDown() override {
    proxy.reset();
    unsetenv("VX_CAPTURE_DISPLAY");
    xvfb.stop();
  }
  testsupport::Xvfb xvfb;
  boost::shared_ptr<tvrq::ScreenCaptureProxy> proxy;
};

TEST_F(ScreenCaptureProxy, TheCursorFollowsThePointer) {
  for (const auto& at : {std::make_pair(200, 220), std::make_pair(1500, 900)}) {
    mctest::warpPointer(xvfb.display(), at.first, at.second);
    CursorInfo info;
    EXPECT_TRUE(waitFor(
        [&] {
          proxy->getCursorInfo(info);
          return info.x == at.first && info.y == at.second;
        },
        std::chrono::seconds(10)))
        << info.x << "," << info.y;
  }
  CursorShapeInfo shape;
  proxy->getCursorShape(shape);
  EXPECT_FALSE(shape.png.empty());
}

TEST_F(ScreenCaptureProxy, ListenersReachTheCaptureThreadAndHearItsImages) {
  struct Counting : tvrq::capture::ScreenCaptureListener {
    void onKVXDCLAdded() override { ++added; }
    void onKVXDCLRemoved() override { ++removed; }
    void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t) override {
      if (image) ++images;
    }
    std::atomic<int> added{0}, removed{0}, images{0};
  } listener;
  proxy->refresh();
  proxy->addListener(&listener);
  EXPECT_TRUE(waitFor([&] { return listener.added.load() == 1; }));
  EXPECT_TRUE(waitFor([&] { return listener.images.load() >= 2; }));
  proxy->removeListener(&listener);
  EXPECT_TRUE(waitFor([&] { return listener.removed.load() == 1; }));
  // No images after the removal has run on the thread: a stop joins it.
  proxy->stop();
  const int images = listener.images.load();
  proxy->start();
  proxy->stop();
  EXPECT_EQ(images, listener.images.load());
}

TEST_F(ScreenCaptureProxy, MonitorsEnginesAndTheDesktopAfterARefresh) {
  proxy->refresh();
  EXPECT_EQ(0u, proxy->selectMonitor(0));
  EXPECT_EQ(0u, proxy->selectedMonitorIdx());
  // Xvfb has one output: a later index is corrected to it.
  EXPECT_EQ(0u, proxy->selectMonitor(5));
  // The desktop shared: a point of the bare desktop on the selected monitor
  // is shared, one off every monitor is not.
  proxy->setShareDesktop(true);
  proxy->refresh();
  EXPECT_TRUE(proxy->isDesktopPointShared(10, 10));
  EXPECT_FALSE(proxy->isDesktopPointShared(5000, 5000));
  const unsigned engine = proxy->currentEngine();
  proxy->selectEngine(engine);
  EXPECT_EQ(engine, proxy->currentEngine());
}

} // namespace capproxy_test
