// The core's capture services over the SDK's screen capture: capture
// configurations per monitor, the display configuration, the screen
// selection, cursor capture, force-captured windows, the screen-sharing
// view's forwarding, the clipboard switch; and the proxy at its sinks.

#include "TestCore.h"
#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"

#include "ASIO/BaseHTTPLoader.h"
#include "HTTPRequest.h"
#include "KVXDesktopCapture.h"
#include "MeetingLobby.h"
#include "SILConfig.h"
#include "support/OwnProcess.h"
#include "video/screen_sharing_stream.h"

#include <algorithm>
#include <mutex>

using namespace coretest;

namespace {

// Runs each case against the core with doubles in place of the screen capture: a case calls the
// core, then reads the answers or the calls that reached the doubles. The core is started in the
// child process alone; a case without VX_OWN_PROCESS runs with a core that this fixture has not
// started. The doubles' state is shared by the whole process, so monitors are set before the start
// and recorded calls are dropped after it. The proxy cases build on the same start, with a desktop
// made first.
class CaptureConfigTest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (!testsupport::isOwnProcessChild()) return;
    // A monitor's index is its place in this list: A is 0, B is 1, C is 2. C starts at -800 and is
    // 800 wide, so it ends at x = 0, where A begins; this brings negative coordinates into the
    // cases.
    capture = coredoubles::setMonitors(
        {{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1280, 1024}, {"C", -800, 200, 800, 600}});
    core()->start(kvx::ApplicationConfigParams());
    // Drops what the start itself recorded, so the counts in a case begin at zero.
    coredoubles::clearCalls();
  }
  // Matches whole entries, arguments included: "capture.selectMonitor 1" does not count a
  // selection of monitor 2.
  static size_t count(const std::string& call) {
    const std::vector<std::string> c = coredoubles::calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), call));
  }
  // Set in the child process alone; elsewhere it stays null, so a case may use it only after
  // VX_OWN_PROCESS(). The fixture does not delete it.
  KVXDesktopCapture* capture = nullptr;
};

// A macro because the return has to leave the test body; in a helper function it would leave just
// the helper. The caller supplies the closing semicolon.
#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

TEST_F(CaptureConfigTest, ConfigurationsAreKeptPerMonitorBesideATemplate) {
  VX_OWN_PROCESS();
  SILConfig* two = core()->getCaptureConfig(false, 2);
  ASSERT_NE(nullptr, two);
  // The first call made the template (-1) and the monitor's own.
  EXPECT_EQ(2u, count("capture.createNewConfig"));
  // A repeated request gives the same pointer, and the unchanged count of 2 below shows that
  // nothing was created for it.
  EXPECT_EQ(two, core()->getCaptureConfig(false, 2));
  EXPECT_EQ(2, two->selectedMonitorIdx());
  // Index -1 asks for the template itself. The first call already made it, so this lookup creates
  // nothing either.
  SILConfig* tmpl = core()->getCaptureConfig(false, -1);
  EXPECT_NE(nullptr, tmpl);
  EXPECT_NE(two, tmpl);
  EXPECT_EQ(2u, count("capture.createNewConfig"));
  // With the first argument true the index has no effect: even 5, past the three monitors, yields
  // the main configuration.
  for (int n : {0, 1, 5})
    EXPECT_EQ(capture->mainConfig, core()->getCaptureConfig(true, n));
  // The template exists by now, so a new monitor costs one creation: 2 + 1 = 3.
  SILConfig* one = core()->getCaptureConfig(false, 1);
  EXPECT_EQ(1, one->selectedMonitorIdx());
  EXPECT_EQ(3u, count("capture.createNewConfig"));
}

TEST_F(CaptureConfigTest, TheDisplayConfigurationIsTheSelectedMonitorsRectangle) {
  VX_OWN_PROCESS();
  core()->selectScreen(1);
  EXPECT_EQ(1u, count("capture.selectMonitor 1"));
  EXPECT_EQ(1, core()->getSelectedScreen());
  // Both arguments are outputs; -1 is no valid selection, so the 1 read below must have been
  // written by the call.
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
  {
    // The index is written straight into the main configuration, under its own lock. The inner
    // block gives the lock up before the core reads the configuration again.
    Utils::LockGuard<Utils::Mutex> lock(*capture->mainConfig->lock);
    capture->mainConfig->selectedMonitor = 5;
  }
  // Matches none of the monitors' rectangles, so a write would show. The index is still reported:
  // screen becomes 5 while the rectangle keeps 1, 2, 3, 4.
  const tvrq::types::Rect before{1, 2, 3, 4};
  rect = before;
  core()->getDisplayConfiguration(screen, rect);
  EXPECT_EQ(5, screen);
  EXPECT_EQ(before, rect);
}

TEST_F(CaptureConfigTest, CursorAndForcedWindowsGoThroughTheScreenCapture) {
  VX_OWN_PROCESS();
  // Held by reference, so a later change such as shapeChanged = false applies to the next call
  // without setting the answers again.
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
  // The position stays at 11, -22 and the shape no longer changes, so both the return value and
  // the flag turn false.
  a.shapeChanged = false;
  EXPECT_FALSE(core()->captureCursor(x, y, changed));
  EXPECT_FALSE(changed);
  // Starts with six bytes where the answer has four: the image must be replaced and shortened, not
  // appended to or partly overwritten.
  std::vector<unsigned char> image{1, 2, 3, 4, 5, 6};
  int hotX = 0, hotY = 0;
  core()->captureCursorImage(image, hotX, hotY);
  EXPECT_EQ((std::vector<unsigned char>{0x89, 'P', 'N', 'G'}), image);
  EXPECT_EQ(3, hotX);
  EXPECT_EQ(4, hotY);
  core()->addForceCaptureWindow(0x1200007);
  core()->removeForceCaptureWindow(0x1200007);
  // Kept in one local so that find and end work on the same vector. The double writes window ids
  // in decimal, so 0x1200007 is looked up as 18874375.
  const std::vector<std::string> c = coredoubles::calls();
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(),
                               "capture.addForceCaptureWindow " + std::to_string(0x1200007)));
  EXPECT_NE(c.end(), std::find(c.begin(), c.end(),
                               "capture.removeForceCaptureWindow " + std::to_string(0x1200007)));
}

namespace {
// Turns each streamArea call into one line, "source WIDTHxHEIGHT left,top,width,height", so a case
// can compare order and content at once.
class AreaRecorder : public video::istream_observer {
public:
  void streamArea(uint32_t source, uint32_t width, uint32_t height,
                  const tvrq::types::Rect& a) override {
    // Calls from more than one thread must not grow the vector at the same time.
    std::lock_guard<std::mutex> l(lock);
    lines.push_back(std::to_string(source) + " " + std::to_string(width) + "x" +
                    std::to_string(height) + " " + std::to_string(a.left) + "," +
                    std::to_string(a.top) + "," + std::to_string(a.width) + "," +
                    std::to_string(a.height));
  }
  std::mutex lock;
  std::vector<std::string> lines;
};
} // namespace

TEST_F(CaptureConfigTest, TheScreenSharingViewForwardsToTheSharedScreenStream) {
  // Called for its effect: the core has to exist before the stream is used. It is not started
  // here.
  core();
  video::screen_sharing_stream* stream = video::screen_sharing_stream::instance(300);
  ASSERT_NE(nullptr, stream);
  AreaRecorder areas;
  stream->add(&areas);
  stream->start();
  // Four bytes for each of the 16 x 16 pixels, 1024 in all, zero-filled.
  std::vector<unsigned char> pixels(16 * 16 * 4);
  // Nobody draws source 300: the stream holds the call until its deadline.
  core()->updateSnapshot(pixels.data(), 16, 16, tvrq::types::Rect{5, 6, 7, 8}, 0xA5,
                         {tvrq::types::Rect{}, tvrq::types::Rect{}});
  // Read without waiting: the area must have reached the observer by the time updateSnapshot
  // returns.
  EXPECT_EQ((std::vector<std::string>{"300 16x16 5,6,7,8"}), areas.lines);
  EXPECT_EQ((tvrq::types::Rect{5, 6, 7, 8}), stream->getFrameDimension());
  core()->updateCursorPosition({{1, 2}, {-3, 4}});
  // The start of a 16 x 16 PNG: signature and header chunk.
  const std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                       'I',  'H', 'D', 'R', 0,    0,    0,    16,   0, 0, 0, 16};
  core()->updateCursorImage(png, 5, 6);
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 2}, {-3, 4}}), stream->cursorPositions());
  int hx = 0, hy = 0;
  EXPECT_EQ(png, stream->cursorImage(hx, hy));
  EXPECT_EQ(5, hx);
  EXPECT_EQ(6, hy);
  // The stream holds a pointer to the local observer, so the observer has to be removed before it
  // goes out of scope.
  stream->stop();
  stream->remove(&areas);
}

// Needs no started core: the switch keeps its value on a core that is merely built.
TEST_F(CaptureConfigTest, ClipboardSharingIsOffUntilSwitchedOn) {
  EXPECT_FALSE(core()->isClipboardSharingActive());
  core()->setClipboardSharingActive(true);
  EXPECT_TRUE(core()->isClipboardSharingActive());
  core()->setClipboardSharingActive(false);
  EXPECT_FALSE(core()->isClipboardSharingActive());
}

TEST_F(CaptureConfigTest, WithoutTheSdkTheCaptureServicesAnswerNothing) {
  VX_OWN_PROCESS();
  // Undoes the start made by the fixture; the wait joins the worker, so the calls below meet a
  // core that has fully ended.
  core()->stop();
  core()->wait(boost::function<void()>(), 50);
  EXPECT_EQ(nullptr, core()->getCaptureConfig(false, 1));
  // Values that a cleared or filled output would not have: x still being 7 shows that the failed
  // call left it alone.
  int x = 7, y = 8;
  bool changed = true;
  EXPECT_FALSE(core()->captureCursor(x, y, changed));
  EXPECT_EQ(7, x);
  EXPECT_EQ(0, core()->getSelectedScreen());
}

// ---- the proxy ----

// Over the real meeting client: its configuration hands the address to the
// lobby, which posts it to the VoIP service on the core's I/O thread.
class SdkAPIProxyTest : public CaptureConfigTest {
protected:
  void SetUp() override {
    // The second case starts the client's lobby, which makes its capture
    // thread on a private X server.
    if (testsupport::isOwnProcessChild()) startDesktop();
    // A skip raised inside a helper ends just that helper, so it is checked here before the core
    // is started without a desktop.
    if (IsSkipped()) return;
    CaptureConfigTest::SetUp();
  }
  // Null when the client's provider is of another type; both cases assert on that before they use
  // it.
  static tvrq::MeetingLobby* lobby() {
    return dynamic_cast<tvrq::MeetingLobby*>(
        SdkAPI::instance()->meetingClient()->getIOServiceProvider());
  }
};

TEST_F(SdkAPIProxyTest, TheProxyReachesEverySinkAndEmptyClearsThemAll) {
  VX_OWN_PROCESS();
  ASSERT_NE(nullptr, lobby());
  // The address comes first and the empty string second, so the second pass proves that a set
  // value is cleared, not that it was empty from the start.
  for (const std::string address : {"proxy.test:3128", ""}) {
    SCOPED_TRACE(address);
    core()->setProxy(address);
    EXPECT_EQ(address, core()->getProxy());
    EXPECT_EQ(address, lobby()->proxyAddress());
    EXPECT_EQ(address, tvrq::HTTPRequest::RequestParams::globalProxy());
    EXPECT_EQ(address, common::HTTPRequest::globalProxy());
    EXPECT_EQ(address, SciterHTTPRequest::globalProxy());
    // This sink keeps the parts separately: "proxy.test:3128" becomes host "proxy.test" and port
    // 3128, the empty address an empty host and port 0.
    const ASIO::BaseHTTPLoader::ProxyInfo loaders = ASIO::BaseHTTPLoader::DefaultProxy();
    EXPECT_EQ(address.empty() ? "" : "proxy.test", loaders.host);
    EXPECT_EQ(address.empty() ? 0u : 3128u, loaders.port);
  }
}

TEST_F(SdkAPIProxyTest, TheClientStartedLaterGetsTheCurrentProxy) {
  VX_OWN_PROCESS();
  core()->setProxy("later.test:8080");
  ASSERT_NE(nullptr, lobby());
  // The service's address changed behind the core's back: the client's
  // start hands it the core's current one again.
  lobby()->setProxyAddress("stale.test:1");
  // Without this check the last comparison could pass because the other address had not been taken
  // at all.
  ASSERT_EQ("stale.test:1", lobby()->proxyAddress());
  // Asking for the session is what starts the client, and with it the handing over of the proxy.
  ASSERT_TRUE(SdkAPI::session() != nullptr);
  EXPECT_EQ("later.test:8080", lobby()->proxyAddress());
  EXPECT_EQ("later.test:8080", tvrq::HTTPRequest::RequestParams::globalProxy());
}

} // namespace
