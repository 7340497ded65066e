// End to end on a private X server: what the X11 engine grabs and hides.

#include "ExpectedPixels.h"
#include "XWindows.h"
#include "lin/DCTFixture.h"

#include "Log/LogCapture.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "SILConfig.h"
#include "SharedItemsList.h"
#include "lin/MonitorsListLin.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>

using dcttest::DCTFixture;
using dcttest::Shot;

namespace {

using Box = expected::Rect;

// A desktop of coloured, overlapping windows without a window manager.
void paintDesktop(xtest::Connection& c) {
  // Later windows stack above earlier ones, so the order is part of the picture: the third covers
  // the second where they overlap, x 600 to 750 and y 300 to 540. The fourth runs to (2100, 1300),
  // past the 1920 x 1080 screen, so only its top left part can be seen.
  const struct {
    int x, y, w, h;
    unsigned long color;
  } windows[] = {{0, 0, 1920, 1080, 0x102030},
                 {50, 40, 700, 500, 0xC03020},
                 {600, 300, 900, 600, 0x20C040},
                 {1700, 900, 400, 400, 0x3050F0},
                 {900, 100, 33, 20, 0xFFFF00}};
  for (const auto& w : windows) {
    xtest::Connection::WindowOptions o;
    o.x = w.x;
    o.y = w.y;
    o.width = w.w;
    o.height = w.h;
    o.color = w.color;
    c.createWindow(o);
  }
}

class X11Capture : public DCTFixture, public ::testing::WithParamInterface<bool> {
protected:
  // The parameter says whether shared memory stays available: true leaves it on, false starts the
  // server without it, so each test body has to hold on both paths.
  void configure(testsupport::Xvfb::Options& o) override { o.disableShm = !GetParam(); }
};

TEST_P(X11Capture, PixelsEqualXGetImageOfTheAreaAndAreOpaque) {
  xtest::Connection c(xvfb.display());
  paintDesktop(c);
  Shot s = capture();
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(1920u, s.width);
  ASSERT_EQ(1080u, s.height);
  EXPECT_EQ(0, s.cropLeft);
  EXPECT_EQ(0, s.cropTop);
  EXPECT_EQ(1920, s.cropRight);
  EXPECT_EQ(1080, s.cropBottom);
  // The expected pixels come over the test's own connection, after the capture. This works because
  // nothing repaints in between.
  const std::vector<unsigned int> want = c.rootPixels(0, 0, 1920, 1080);
  ASSERT_EQ(want.size(), s.pixels.size());
  size_t bad = 0;
  // Mismatches are counted, so a broken capture gives one failure instead of up to 2,073,600. The
  // OR sets the alpha byte: the backdrop 0x102030 must arrive as 0xFF102030.
  for (size_t i = 0; i < want.size(); ++i)
    if (s.pixels[i] != (0xFF000000u | want[i])) ++bad;
  EXPECT_EQ(0u, bad);
  // A second capture reuses the image and sees a change.
  c.fill(c.createWindow({}), 0x00FF00);
  Shot again = capture();
  ASSERT_TRUE(again.ok);
  // In the first capture this point showed the backdrop, as the nearest other window starts at
  // (50, 40). Green here therefore proves a fresh grab.
  EXPECT_EQ(0xFF00FF00u, again.at(10, 10));
}

// XRandR answers through the list's seam.
struct CannedMonitors : MonitorsListLin {
  // Written only through onDCT with frontLock held, followed by refresh().
  std::vector<Output> outputs;
  Query queryOutputs(std::vector<Output>& out) override {
    out = outputs;
    return OK;
  }
};

TEST_P(X11Capture, AreaAtAnOriginAndItsSizeChangeFollowTheMonitor) {
  xtest::Connection c(xvfb.display());
  paintDesktop(c);
  auto* canned = new CannedMonitors();
  onDCT([&] {
    Utils::LockGuard<Utils::Mutex> lock(thread->frontEnd->frontLock);
    // The old list goes before its pointer is overwritten. The test keeps canned only to change
    // its outputs and never deletes it.
    MonitorsList::destroyMonitorsList(thread->frontEnd->monitors);
    thread->frontEnd->monitors = canned;
    return 0;
  });
  // A monitor at a non-zero origin, then one of another size, then back.
  const Box areas[] = {{100, 50, 900, 650}, {640, 360, 1280, 720}, {100, 50, 900, 650}};
  // The boxes hold edges, not sizes: 800 x 600, then 640 x 360, then 800 x 600 again, so the image
  // has to shrink and grow.
  for (const Box& a : areas) {
    onDCT([&] {
      Utils::LockGuard<Utils::Mutex> lock(thread->frontEnd->frontLock);
      canned->outputs = {dcttest::cannedOutput("A", a.l, a.t, a.r - a.l, a.b - a.t)};
      canned->refresh();
      return 0;
    });
    Shot s = capture();
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(static_cast<uint32_t>(a.r - a.l), s.width);
    ASSERT_EQ(static_cast<uint32_t>(a.b - a.t), s.height);
    // rootPixels takes desktop coordinates, while the capture counts from the monitor's corner: in
    // the first round, index 0 is desktop point (100, 50).
    const std::vector<unsigned int> want = c.rootPixels(a.l, a.t, a.r - a.l, a.b - a.t);
    size_t bad = 0;
    for (size_t i = 0; i < want.size(); ++i)
      if (s.pixels[i] != (0xFF000000u | want[i])) ++bad;
    EXPECT_EQ(0u, bad) << a.l << "," << a.t;
    // The picture says where on the desktop its first pixel lies.
    EXPECT_EQ(a.l, s.originLeft);
    EXPECT_EQ(a.t, s.originTop);
    KVXDesktopCapture::Area area = thread->frontEnd->area();
    EXPECT_EQ(a.l, area.left);
    EXPECT_EQ(a.b, area.bottom);
  }
}

TEST_P(X11Capture, NothingSharedGivesAnAllZeroImage) {
  xtest::Connection c(xvfb.display());
  paintDesktop(c);
  // paintDesktop sets no client properties on its windows, so unsharing the desktop is expected to
  // leave nothing to show.
  thread->frontEnd->mainConfig->shareDesktop = false;
  Shot s = capture();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(0, s.cropRight);
  EXPECT_EQ(0, s.cropBottom);
  // Alpha must be zero too; opaque black, 0xFF000000, would fail.
  EXPECT_TRUE(std::all_of(s.pixels.begin(), s.pixels.end(), [](uint32_t p) { return p == 0; }));
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, X11Capture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "XShm" : "XGetImage";
                         });

class X11Capture16 : public DCTFixture {
protected:
  void configure(testsupport::Xvfb::Options& o) override { o.depth = 16; }
};

TEST_F(X11Capture16, OtherDepthsFailTheCaptureWithALogLine) {
  // Must exist before the first capture, or that capture's log lines would be missed.
  LogTest::ScopedCapture log(Log::FLT | Log::PNC);
  EXPECT_FALSE(capture().ok);
  EXPECT_FALSE(capture().ok);
  bool said = false;
  for (const std::string& t : log->texts())
    said = said || t.find("is not supported for capture") != std::string::npos;
  EXPECT_TRUE(said);
  // The engine stays (it keeps going after failures) and says why each time.
  EXPECT_EQ(5u, thread->frontEnd->currentEngine());
}

} // namespace
