// The screen-share script functions: three monitors through the capture's
// canned-monitor seam, real windows on a private X server with a window
// manager (each such case in a process of its own: it starts the SDK).

#include "TestCore.h"

#include "KVXDesktopCapture.h"
#include "KVXScreenImage.h"
#include "SILConfig.h"
#include "ScreenShareAPI.h"
#include "UIValue/TextConvert.h"
#include "VideoLib/ScreenSharingObserver.h"
#include "XWindows.h"
#include "support/OwnProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "proxies/ScreenCaptureProxy.h"

#include <unistd.h>

using namespace coretest;

namespace {

TEST(ScreenShareAPIText, String2IntReadsWholeDecimalTexts) {
  const struct {
    const char* text;
    bool ok;
    int value; // written also when false, where the number fit
  } cases[] = {
      {"", true, 0},
      {" 42", true, 42},
      {"42a", false, 42},
      {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"4294967296", false, -1},
      {"-2147483649", false, -1},
      {"99999999999999999999", false, -1},
  };
  for (const auto& c : cases) {
    int v = -1;
    EXPECT_EQ(c.ok, String2Int(c.text, v)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
  }
}

TEST(ScreenShareAPIText, TheSharedAreaIsItsCornerAndSize) {
  // The area of the last image the observer saw (it is not presenting, so
  // asking does not attach it to the capture).
  KVXScreenImage image;
  image.cropLeft = 10, image.cropTop = 20, image.cropRight = 110, image.cropBottom = 220;
  tvrq::Singleton<ScreenSharingObserver>::instance()->onKVXDCTImageCaptured(&image, 0);
  const sciter::value a = sapi_getSharedArea();
  EXPECT_EQ(10, a.get_item("x").get(0));
  EXPECT_EQ(20, a.get_item("y").get(0));
  EXPECT_EQ(100, a.get_item("width").get(0));
  EXPECT_EQ(200, a.get_item("height").get(0));
}

class ScreenShareAPITest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (!testsupport::isOwnProcessChild()) return;
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    testsupport::Xvfb::Options o;
    o.windowManager = true;
    o.width = 3000;
    xvfb.start(o);
    home.reset(new testsupport::ScopedEnv("Home", dir.path().c_str()));
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", xvfb.display().c_str()));
    ASSERT_TRUE(coredoubles::startCaptureThread());
    capture = coredoubles::setMonitors(
        {{"DP-1", 0, 0, 1000, 1080}, {"DP-2", 1000, 0, 1000, 1080}, {"DP-3", 2000, 0, 1000, 1080}});
    core()->start(kvx::ApplicationConfigParams());
    x.reset(new xtest::Connection(xvfb.display()));
  }
  void TearDown() override {
    x.reset();
    CoreTest::TearDown();
    if (testsupport::isOwnProcessChild()) coredoubles::stopCaptureThread();
  }
  // A window of another process (the parent's), or of this one.
  unsigned long window(const std::string& title, int left, bool ours = false) {
    xtest::Connection::WindowOptions o;
    o.x = left;
    o.y = 10;
    o.title = title;
    o.pid = static_cast<long>(ours ? getpid() : getppid());
    return x->createWindow(o);
  }
  static std::string text(const sciter::value& v) { return aux::w2utf(v.to_string()); }
  // The entry of the window titled `title` on monitor m.
  static sciter::value entry(const sciter::value& all, int m, const std::string& title) {
    const sciter::value list = all.get_item("monitors").get_item(m);
    for (size_t i = 0; i < list.length(); ++i)
      if (text(list.get_item(i).get_item("name")) == title) return list.get_item(i);
    return sciter::value();
  }

  testsupport::TempDir dir;
  testsupport::Xvfb xvfb;
  std::unique_ptr<testsupport::ScopedEnv> home, target;
  std::unique_ptr<xtest::Connection> x;
  KVXDesktopCapture* capture = nullptr;
};

#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

TEST_F(ScreenShareAPITest, TheWindowsToShareListEachMonitorWithItsDesktopAndWindows) {
  VX_OWN_PROCESS();
  window("Editor", 100);
  window("Our own window", 1100, true);
  const sciter::value all = sapi_getWindowsToShare();
  EXPECT_TRUE(all.get_item("shareNew").get(false));
  EXPECT_EQ(0, all.get_item("sharedMonitor").get(-1));
  ASSERT_EQ(3u, all.get_item("monitors").length());
  ASSERT_EQ(3u, all.get_item("monitor_names").length());
  EXPECT_EQ("DP-2", text(all.get_item("monitor_names").get_item(1)));
  for (int m = 0; m < 3; ++m) {
    const sciter::value desktop = all.get_item("monitors").get_item(m).get_item(0);
    EXPECT_EQ("desktop", text(desktop.get_item("id")));
    EXPECT_EQ("Desktop", text(desktop.get_item("name")));
    EXPECT_EQ("desktop", text(desktop.get_item("type")));
    EXPECT_TRUE(desktop.get_item("shared").get(false));
  }
  const sciter::value editor = entry(all, 0, "Editor");
  ASSERT_TRUE(editor.is_map());
  EXPECT_EQ("app", text(editor.get_item("type")));
  EXPECT_TRUE(editor.get_item("id").is_int());
  // This process's window is named after its process, not its title.
  const sciter::value list = all.get_item("monitors").get_item(1);
  bool ourself = false;
  for (size_t i = 0; i < list.length(); ++i)
    if (text(list.get_item(i).get_item("type")) == "ourself") {
      ourself = true;
      EXPECT_NE("Our own window", text(list.get_item(i).get_item("name")));
    }
  EXPECT_TRUE(ourself);
}

TEST_F(ScreenShareAPITest, TheSharedMonitorsEntryDecidesAWindowListedOnEveryMonitor) {
  VX_OWN_PROCESS();
  window("Editor", 100);
  const sciter::value before = sapi_getWindowsToShare();
  const int id = entry(before, 0, "Editor").get_item("id").get(0);
  ASSERT_NE(0, id);
  auto item = [&](bool shared) {
    sciter::value e = sciter::value::make_map();
    e.set_item("id", sciter::value(id));
    e.set_item("shared", sciter::value(shared));
    e.set_item("type", sciter::value("app"));
    return e;
  };
  auto desktop = [](bool shared) {
    sciter::value e = sciter::value::make_map();
    e.set_item("id", sciter::value("desktop"));
    e.set_item("shared", sciter::value(shared));
    e.set_item("type", sciter::value("desktop"));
    return e;
  };
  sciter::value monitors = sciter::value::make_array();
  for (bool shared : {true, false, true}) {
    sciter::value m = sciter::value::make_array();
    m.append(desktop(false));
    m.append(item(shared));
    monitors.append(m);
  }
  sciter::value settings = sciter::value::make_map();
  settings.set_item("sharedMonitor", sciter::value(1));
  settings.set_item("shareNew", sciter::value(false));
  settings.set_item("monitors", monitors);
  EXPECT_TRUE(sapi_setWindowsToShare(sciter::value::symbol(u"global"), settings).get(false));
  SILConfig* main = capture->mainConfig;
  // Monitor 0 applied first, then monitor 1's decides; monitor 2's skipped.
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, main->getItemState(static_cast<uint32_t>(id)));
  EXPECT_EQ(1, main->selectedMonitorIdx());
  EXPECT_FALSE(main->shareNew);
  // The desktop entry decides the desktop flag, not shareNew.
  EXPECT_FALSE(main->shareDesktop);
  // An entry off the shared monitor with shared false counts as shareNew.
  settings.set_item("sharedMonitor", sciter::value(2));
  settings.set_item("shareNew", sciter::value(true));
  sciter::value two = sciter::value::make_array();
  two.append(desktop(true));
  monitors = sciter::value::make_array();
  sciter::value zero = sciter::value::make_array();
  zero.append(item(false));
  monitors.append(zero);
  monitors.append(sciter::value::make_array());
  monitors.append(two);
  settings.set_item("monitors", monitors);
  EXPECT_TRUE(sapi_setWindowsToShare(sciter::value::symbol(u"global"), settings).get(false));
  EXPECT_EQ(SharedItemCfg::SHARED, main->getItemState(static_cast<uint32_t>(id)));
  EXPECT_TRUE(main->shareDesktop);
  EXPECT_EQ(2, main->selectedMonitorIdx());
}

// Sharing one monitor's windows (any mode but "global") gives every other
// monitor a configuration of its own copied from the template. The copy
// takes the configurations' lock itself: the call used to take it around
// the copy too and hung there on the second acquisition.
TEST_F(ScreenShareAPITest, AMonitorsOwnChoiceCopiesTheTemplateToTheOtherMonitors) {
  VX_OWN_PROCESS();
  sciter::value monitors = sciter::value::make_array();
  for (bool shared : {false, true, false}) {
    sciter::value m = sciter::value::make_array();
    sciter::value e = sciter::value::make_map();
    e.set_item("id", sciter::value("desktop"));
    e.set_item("shared", sciter::value(shared));
    e.set_item("type", sciter::value("desktop"));
    m.append(e);
    monitors.append(m);
  }
  sciter::value settings = sciter::value::make_map();
  settings.set_item("sharedMonitor", sciter::value(1));
  settings.set_item("shareNew", sciter::value(false));
  settings.set_item("monitors", monitors);
  ASSERT_TRUE(sapi_setWindowsToShare(sciter::value::symbol(u"monitor"), settings).get(false));
  kvx::KVXApplication* app = kvx::KVXApplicationManager::instance()->application();
  for (int m = 0; m < 3; ++m) {
    SILConfig* c = app->getCaptureConfig(false, m);
    ASSERT_NE(nullptr, c) << m;
    EXPECT_EQ(m, c->selectedMonitorIdx()) << m;
  }
  SILConfig* chosen = app->getCaptureConfig(false, 1);
  EXPECT_FALSE(chosen->shareNew);
  EXPECT_TRUE(chosen->shareDesktop) << "monitor 1's own desktop entry decides, not monitor 2's";
}

TEST_F(ScreenShareAPITest, RefusalsChangeNothing) {
  VX_OWN_PROCESS();
  SILConfig* main = capture->mainConfig;
  main->selectMonitor(1);
  EXPECT_FALSE(
      sapi_setWindowsToShare(sciter::value::symbol(u"global"), sciter::value::null()).get(true));
  EXPECT_EQ(1, main->selectedMonitorIdx());
  EXPECT_TRUE(main->shareNew);
  // Monitor selection: -1 refused, beyond the monitors refused, none given
  // selects monitor 0.
  EXPECT_FALSE(sapi_setScreenToShare(sciter::value(-1)).get(true));
  EXPECT_FALSE(sapi_setScreenToShare(sciter::value(3)).get(true));
  EXPECT_TRUE(sapi_setScreenToShare(sciter::value()).get(false));
  EXPECT_TRUE(sapi_setScreenToShare(sciter::value(2)).get(false));
  EXPECT_EQ(2, static_cast<int>(SdkAPI::instance()->screenCapture()->selectedMonitorIdx()));
}

} // namespace
