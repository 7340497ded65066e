// The core's capture services over the SDK's screen capture: capture
// configurations per monitor, the display configuration, the screen
// selection, cursor capture, force-captured windows, the screen-sharing
// view's forwarding, the clipboard switch; and the proxy at its sinks.

#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"
#include "Support/TestCore.h"

#include "ASIO/BaseHTTPLoader.h"
#include "HTTPRequest.h"
#include "KVXDesktopCapture.h"
#include "SILConfig.h"
#include "support/OwnProcess.h"

#include <algorithm>

using namespace coretest;

namespace {

class CaptureConfigTest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (!testsupport::isOwnProcessChild()) return;
    capture = coredoubles::setMonitors(
        {{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1280, 1024}, {"C", -800, 200, 800, 600}});
    core()->start(kvx::ApplicationConfigParams());
    coredoubles::clearCalls();
  }
  static size_t count(const std::string& call) {
    const std::vector<std::string> c = coredoubles::calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), call));
  }
  KVXDesktopCapture* capture = nullptr;
};

#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

TEST_F(CaptureConfigTest, ConfigurationsAreKeptPerMonitorBesideATemplate) {
  VX_OWN_PROCESS();
  SILConfig* two = core()->getCaptureConfig(false, 2);
  ASSERT_NE(nullptr, two);
  // The first call made the template (-1) and the monitor's own.
  EXPECT_EQ(2u, count("capture.createNewConfig"));
  EXPECT_EQ(two, core()->getCaptureConfig(false, 2));
  EXPECT_EQ(2, two->selectedMonitorIdx());
  SILConfig* tmpl = core()->getCaptureConfig(false, -1);
  EXPECT_NE(nullptr, tmpl);
  EXPECT_NE(two, tmpl);
  EXPECT_EQ(2u, count("capture.createNewConfig"));
  for (int n : {0, 1, 5})
    EXPECT_EQ(capture->mainConfig, core()->getCaptureConfig(true, n));
  SILConfig* one = core()->getCaptureConfig(false, 1);
  EXPECT_EQ(1, one->selectedMonitorIdx());
  EXPECT_EQ(3u, count("capture.createNewConfig"));
}

TEST_F(CaptureConfigTest, TheDisplayConfigurationIsTheSelectedMonitorsRectangle) {
  VX_OWN_PROCESS();
  core()->selectScreen(1);
  EXPECT_EQ(1u, count("capture.selectMonitor 1"));
  EXPECT_EQ(1, core()->getSelectedScreen());
  int screen = -1;
  tvrq::types::Rect rect;
  core()->getDisplayConfiguration(screen, rect);
  EXPECT_EQ(1, screen);
  EXPECT_EQ((tvrq::types::Rect{1920, 0, 1280, 1024}), rect);
  core()->selectScreen(2);
  core()->getDisplayConfiguration(screen, rect);
  EXPECT_EQ(2, screen);
  EXPECT_EQ((tvrq::types::Rect{-800, 200, 800, 600}), rect);
  // An index the monitor list does not hold leaves the rectangle alone.
  coredoubles::setMonitors({});
  capture->mainConfig->selectedMonitor = 5;
  const tvrq::types::Rect before{1, 2, 3, 4};
  rect = before;
  core()->getDisplayConfiguration(screen, rect);
  EXPECT_EQ(5, screen);
  EXPECT_EQ(before, rect);
}

TEST_F(CaptureConfigTest, CursorAndForcedWindowsGoThroughTheScreenCapture) {
  VX_OWN_PROCESS();
  coredoubles::Answers& a = coredoubles::answers();
  a.cursorX = 11;
  a.cursorY = -22;
  a.shapeChanged = true;
  a.cursorPng = {0x89, 'P', 'N', 'G'};
  a.hotX = 3;
  a.hotY = 4;
  int x = 0, y = 0;
  bool changed = false;
  EXPECT_TRUE(core()->captureCursor(x, y, changed));
  EXPECT_EQ(11, x);
  EXPECT_EQ(-22, y);
  EXPECT_TRUE(changed);
  a.shapeChanged = false;
  EXPECT_FALSE(core()->captureCursor(x, y, changed));
  EXPECT_FALSE(changed);
  std::vector<unsigned char> image{1, 2, 3, 4, 5, 6};
  int hotX = 0, hotY = 0;
  core()->captureCursorImage(image, hotX, hotY);
  EXPECT_EQ((std::vector<unsigned char>{0x89, 'P', 'N', 'G'}), image);
  EXPECT_EQ(3, hotX);
  EXPECT_EQ(4, hotY);
  core()->addForceCaptureWindow(0x1200007);
  core()->removeForceCaptureWindow(0x1200007);
  const std::vector<std::string> c = coredoubles::calls();
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(),
                               "capture.addForceCaptureWindow " + std::to_string(0x1200007)));
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(),
                               "capture.removeForceCaptureWindow " + std::to_string(0x1200007)));
}

TEST_F(CaptureConfigTest, TheScreenSharingViewForwardsEveryArgumentUnchanged) {
  core();
  coredoubles::clearCalls();
  const unsigned char pixels[16] = {};
  core()->updateSnapshot(pixels, 2, 2, tvrq::types::Rect{5, 6, 7, 8}, 0xA5,
                         {tvrq::types::Rect{}, tvrq::types::Rect{}});
  const coredoubles::Snapshot s = coredoubles::lastSnapshot();
  EXPECT_EQ(pixels, s.pixels);
  EXPECT_EQ(2, s.width);
  EXPECT_EQ(2, s.height);
  EXPECT_EQ(5, s.areaLeft);
  EXPECT_EQ(6, s.areaTop);
  EXPECT_EQ(7, s.areaWidth);
  EXPECT_EQ(8, s.areaHeight);
  EXPECT_EQ(0xA5u, s.flags);
  EXPECT_EQ(2u, s.changed);
  core()->updateCursorPosition({{1, 2}, {-3, 4}});
  core()->updateCursorImage({9, 9, 9}, 5, 6);
  EXPECT_EQ(
      (std::vector<std::string>{"stream.updateSnapshot", "stream.updateCursorPosition 1:2 -3:4",
                                "stream.updateCursorImage 3 5 6"}),
      coredoubles::calls());
}

TEST_F(CaptureConfigTest, ClipboardSharingIsOffUntilSwitchedOn) {
  EXPECT_FALSE(core()->isClipboardSharingActive());
  core()->setClipboardSharingActive(true);
  EXPECT_TRUE(core()->isClipboardSharingActive());
  core()->setClipboardSharingActive(false);
  EXPECT_FALSE(core()->isClipboardSharingActive());
}

TEST_F(CaptureConfigTest, WithoutTheSdkTheCaptureServicesAnswerNothing) {
  VX_OWN_PROCESS();
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_EQ(nullptr, core()->getCaptureConfig(false, 1));
  int x = 7, y = 8;
  bool changed = true;
  EXPECT_FALSE(core()->captureCursor(x, y, changed));
  EXPECT_EQ(7, x);
  EXPECT_EQ(0, core()->getSelectedScreen());
}

// ---- the proxy ----

class SdkAPIProxyTest : public CaptureConfigTest {};

TEST_F(SdkAPIProxyTest, TheProxyReachesEverySinkAndEmptyClearsThemAll) {
  VX_OWN_PROCESS();
  for (const std::string address : {"proxy.test:3128", ""}) {
    SCOPED_TRACE(address);
    coredoubles::clearCalls();
    core()->setProxy(address);
    EXPECT_EQ(address, core()->getProxy());
    const std::vector<std::string> c = coredoubles::calls();
    EXPECT_NE(c.end(), std::find(c.begin(), c.end(), "config.setProxyAddress " + address));
    EXPECT_EQ(address, tvrq::HTTPRequest::RequestParams::globalProxy());
    EXPECT_EQ(address, common::HTTPRequest::globalProxy());
    EXPECT_EQ(address, SciterHTTPRequest::globalProxy());
    const ASIO::BaseHTTPLoader::ProxyInfo loaders = ASIO::BaseHTTPLoader::DefaultProxy();
    EXPECT_EQ(address.empty() ? "" : "proxy.test", loaders.host);
    EXPECT_EQ(address.empty() ? 0u : 3128u, loaders.port);
  }
}

TEST_F(SdkAPIProxyTest, TheClientStartedLaterGetsTheCurrentProxy) {
  VX_OWN_PROCESS();
  core()->setProxy("later.test:8080");
  coredoubles::clearCalls();
  ASSERT_TRUE(SdkAPI::session() != nullptr);
  const std::vector<std::string> c = coredoubles::calls();
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(), "config.setProxyAddress later.test:8080"));
  EXPECT_EQ("later.test:8080", tvrq::HTTPRequest::RequestParams::globalProxy());
}

} // namespace
