// The snapshot streams and the screen-sharing observer over the process's
// real desktop-capture thread on the private display, with the real UI
// engine drawing the elements: the preview (400) shows the shared monitor's
// pattern windows, a monitor thumbnail (352) is captured only while an
// element shows it, and the shared area the scripts read is the monitor's
// place on the desktop.
// Each case runs in a process of its own: snapshot streams join the capture
// once, when first made, and stay for the process.

#include "GtkFixture.h"
#include "StreamDoubles.h"

#include "CoreDoubles.h"
#include "KVXApplication.h"
#include "SDK/SdkAPI.h"
#include "ScreenShareAPI.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "VideoLib/ScreenSharingObserver.h"
#include "XWindows.h"
#include "proxies/ScreenCaptureProxy.h"
#include "support/OwnProcess.h"
#include "support/ScopedEnv.h"
#include "video/snapshot_stream.h"

#include <boost/asio/io_context.hpp>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace snapshotcapture {
namespace {

using namespace uitest;
using video::snapshot_stream;

// The three canned monitors lie in the bottom rows of the display, below
// the places where the window manager puts the views.
const int kMonitorTop = 700, kMonitorWidth = 400, kMonitorHeight = 300;
const uint32_t kLeftHalf = 0xC02040, kRightHalf = 0x20C060, kNewRight = 0x4060E0;
const uint32_t kThumbBack = 0x0000C0, kThumbSquare = 0xE0E020;

// A clock the case moves, so that the streams' 1.2 s pace costs no waiting.
std::atomic<uint64_t> g_now{1000000};
uint64_t captureClock() {
  return g_now.load();
}

std::vector<uint8_t>& blob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    for (const char* id : {"400", "352"}) {
      const std::string doc =
          std::string("<html><head><style>html, body { margin: 0; padding: 0; }"
                      "#v { behavior: ucc-video-stream video; width: 400px; height: 300px; "
                      "background-color: #808080; }</style><script>view.show();</script>"
                      "</head><body><div id=\"v\" src=\"") +
          id + "\"></div></body></html>";
      builder.add(std::string("s") + id + ".html", reinterpret_cast<const uint8_t*>(doc.data()),
                  doc.size());
    }
    builder.finish(b);
  }
  return b;
}

struct View : sciter::window {
  View() : window(0) { add_ref(); }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
};

class SnapshotStreamCapture : public GtkTest {
protected:
  void SetUp() override {
    if (!testsupport::isOwnProcessChild()) return;
    GtkTest::SetUp();
    if (IsSkipped()) return;
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(nullptr, display);
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", display));
    ASSERT_TRUE(coredoubles::startCaptureThread());
    coredoubles::setMonitors({{"A", 0, kMonitorTop, kMonitorWidth, kMonitorHeight},
                              {"B", 400, kMonitorTop, kMonitorWidth, kMonitorHeight},
                              {"C", 800, kMonitorTop, kMonitorWidth, kMonitorHeight}});
    ASSERT_TRUE(coredoubles::shareCaptureWithThread());
    // The facade holds the screen capture from here on, as after the SDK's
    // start (on an io_context nobody runs).
    ASSERT_TRUE(SdkAPI::instance()->init(new boost::asio::io_context, nullptr));
    capture = SdkAPI::instance()->screenCapture();
    ASSERT_TRUE(capture != nullptr);
    capture->selectMonitor(1); // the shared monitor: B
    snapshot_stream::setClock(&captureClock);

    x.reset(new xtest::Connection(display));
    pattern(400, 200, kLeftHalf);
    right = pattern(600, 200, kRightHalf);
    pattern(800, 400, kThumbBack);
    xtest::Connection::WindowOptions o;
    o.x = 950, o.y = kMonitorTop + 100, o.width = 100, o.height = 100, o.color = kThumbSquare;
    o.overrideRedirect = true;
    x->createWindow(o);
    x->sync();
    capture->refresh();
    ASSERT_TRUE(sciter::archive::instance().open(blob().data(), blob().size()));
  }
  void TearDown() override {
    if (!testsupport::isOwnProcessChild()) return;
    for (View* v : views)
      v->close();
    tvrq::Singleton<ScreenSharingObserver>::instance()->stop();
    snapshot_stream::unsubscribe_from(&observer);
    x.reset();
    coredoubles::stopCaptureThread();
    // A destination the capture thread held last is let go on the GTK
    // thread, by a posted call.
    drain();
    snapshot_stream::setClock(nullptr);
  }
  // A window of one colour on the bottom rows, above whatever manages.
  unsigned long pattern(int left, int width, uint32_t colour) {
    xtest::Connection::WindowOptions o;
    o.x = left, o.y = kMonitorTop, o.width = width, o.height = kMonitorHeight;
    o.color = colour;
    o.overrideRedirect = true;
    return x->createWindow(o);
  }
  View* show(const char* id) {
    View* v = new View;
    views.push_back(v);
    gtk_window_resize(GTK_WINDOW(v->get_hwnd()), 400, 300);
    EXPECT_TRUE(v->load_file(
        (std::u16string(u"this://app/s") + std::u16string(id, id + std::strlen(id)) + u".html")
            .c_str()));
    EXPECT_TRUE(waitFor([v] {
      GdkWindow* w = gtk_widget_get_window(v->get_hwnd());
      return w && gdk_window_is_viewable(w);
    }));
    // The view must not lie over the monitors: the server would answer the
    // pattern for a covered view.
    int rx = 0, ry = 0;
    gdk_window_get_origin(gtk_widget_get_window(v->get_hwnd()), &rx, &ry);
    EXPECT_LE(ry + 300, kMonitorTop) << "the view lies over the captured rows";
    return v;
  }
  void close(View* v) {
    views.erase(std::find(views.begin(), views.end(), v));
    v->close();
  }
  static uint32_t pixel(View* v, int px, int py) { return pixelAt(v->get_hwnd(), px, py); }

  std::unique_ptr<testsupport::ScopedEnv> target;
  boost::shared_ptr<tvrq::capture::ScreenCapture> capture;
  std::unique_ptr<xtest::Connection> x;
  unsigned long right = 0;
  std::vector<View*> views;
  streamtest::RecordingObserver observer;
};

#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

TEST_F(SnapshotStreamCapture, ThePreviewShowsTheSharedMonitorAndAThumbnailOnlyWhileShown) {
  VX_OWN_PROCESS();
  snapshot_stream* thumb = snapshot_stream::instance(352);
  thumb->add(&observer);
  View* preview = show("400");
  ASSERT_TRUE(waitFor([&] {
    return pixel(preview, 50, 150) == kLeftHalf && pixel(preview, 350, 150) == kRightHalf;
  })) << std::hex
      << pixel(preview, 50, 150) << " " << pixel(preview, 350, 150);
  struct Point {
    int x, y;
    uint32_t colour;
  } points[] = {{0, 0, kLeftHalf},      {199, 299, kLeftHalf}, {200, 0, kRightHalf},
                {399, 299, kRightHalf}, {120, 40, kLeftHalf},  {310, 250, kRightHalf}};
  for (const Point& p : points)
    EXPECT_EQ(p.colour, pixel(preview, p.x, p.y)) << p.x << "," << p.y;
  // The next capture, 1.2 s later on the streams' clock, shows a change; the
  // thumbnail nobody shows was asked at every tick and never captured.
  x->fill(right, kNewRight);
  x->sync();
  g_now += 1201;
  EXPECT_TRUE(waitFor([&] { return pixel(preview, 350, 150) == kNewRight; }))
      << std::hex << pixel(preview, 350, 150);
  EXPECT_TRUE(observer.take().empty()) << "352 was captured while no element showed it";
  EXPECT_FALSE(thumb->isReadyForDC());

  View* shown = show("352");
  EXPECT_TRUE(waitFor([&] {
    return pixel(shown, 10, 10) == kThumbBack && pixel(shown, 200, 150) == kThumbSquare;
  })) << std::hex
      << pixel(shown, 10, 10) << " " << pixel(shown, 200, 150);
  EXPECT_EQ(kThumbBack, pixel(shown, 149, 99));
  EXPECT_EQ(kThumbSquare, pixel(shown, 150, 100));
  EXPECT_EQ(kThumbSquare, pixel(shown, 249, 199));
  EXPECT_EQ(kThumbBack, pixel(shown, 250, 200));
  // The area is the picture's: the monitor's whole picture.
  EXPECT_EQ((std::vector<std::string>{"area 352 400x300 0,0,400,300"}), observer.take());
  close(shown);
  EXPECT_FALSE(thumb->isReadyForDC()) << "no element shows it any more";
}

TEST_F(SnapshotStreamCapture, TheSharedAreaIsTheSharedMonitor) {
  VX_OWN_PROCESS();
  // The whole display as its one monitor (what the server's own output
  // list says), and a monitor of its own size beside it.
  coredoubles::setMonitors({{"screen", 0, 0, 1920, 1080}, {"B", 400, kMonitorTop, 400, 300}});
  capture->selectMonitor(0);
  ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::instance();
  o->start();
  sciter::value area;
  auto is = [&area](int x, int y, int w, int h) {
    return area.get_item("x").get(-1) == x && area.get_item("y").get(-1) == y &&
           area.get_item("width").get(-1) == w && area.get_item("height").get(-1) == h;
  };
  // The first ask joins the capture; the area arrives with its first image.
  EXPECT_TRUE(waitFor([&] {
    area = sapi_getSharedArea();
    return is(0, 0, 1920, 1080);
  })) << json::to_string(area);
  // Sharing a monitor away from the desktop's origin: its whole picture, on
  // the desktop where that monitor lies (the picture's own corner is 0,0).
  capture->selectMonitor(1);
  EXPECT_TRUE(waitFor([&] {
    area = sapi_getSharedArea();
    return is(400, kMonitorTop, 400, 300);
  })) << json::to_string(area);
  o->stop();
}

} // namespace
} // namespace snapshotcapture
