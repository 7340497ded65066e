// The Linux capture thread end to end on a private X server with openbox:
// the window list over real EWMH, hiding with real windows, monitors, the
// cursor, and a server that dies under the capture.

#include "ExpectedPixels.h"
#include "XWindows.h"
#include "lin/DCTFixture.h"

#include "Log/LogCapture.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "SILConfig.h"
#include "SharedItemsList.h"
#include "lin/MonitorsListLin.h"
#include "lin/SharedItemsListLin.h"

#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

using dcttest::DCTFixture;
using dcttest::Shot;

namespace {

using expected::intersect;
using expected::Rect;

// One server with openbox for the suite (starting them was most of a case's
// time). A case's windows go with its connection; before the next case the
// window manager has let them go and the pointer is back where a new server
// puts it, so each case starts from what a fresh server shows.
class WithOpenbox : public DCTFixture {
protected:
  // Runs once after the last case. When every case was skipped the pointer is still null, and
  // deleting null does nothing.
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  // Created on first use and kept between cases; the base SetUp sees it running and does not start
  // it again.
  testsupport::Xvfb& server() override {
    if (!s_server) s_server = new testsupport::Xvfb;
    return *s_server;
  }
  // Also makes the base SetUp look for the window manager among the required tools and skip the
  // case without it.
  void configure(testsupport::Xvfb::Options& o) override { o.windowManager = true; }
  void SetUp() override {
    DCTFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before connecting to a server that may not exist.
    if (IsSkipped()) return;
    c.reset(new xtest::Connection(server().display()));
  }
  void TearDown() override {
    // The test's connection closes first, taking its windows along, and then the capture thread
    // stops. A fresh connection then waits for the window manager's list to empty.
    c.reset();
    DCTFixture::TearDown();
    if (!s_server || !s_server->running()) return;
    xtest::Connection after(s_server->display());
    EXPECT_TRUE(after.waitUntil([&] { return after.clientList().empty(); }))
        << "windows of the case are still managed";
    XWarpPointer(after.dpy(), 0, after.root(), 0, 0, 0, 0, 1920 / 2, 1080 / 2);
    // Makes sure the server has handled the warp before this connection closes.
    after.sync();
  }
  SharedItemsListLin* items() {
    return static_cast<SharedItemsListLin*>(thread->frontEnd->sharedItems);
  }
  SILConfig* main() { return thread->frontEnd->mainConfig; }
  // Searches on the capture thread under the front end's lock and gives null if the window is not
  // listed. The pointer belongs to the current tree, so tests ask again after each refresh. The
  // lambda names its return type because its two returns differ in type.
  SharedItemInfo* item(unsigned long window) {
    return onDCT([&]() -> SharedItemInfo* {
      Utils::LockGuard<Utils::Mutex> lock(thread->frontEnd->frontLock);
      for (SharedItemInfo* i : items()->current.windows)
        if (static_cast<unsigned long>(i->window) == window) return i;
      return nullptr;
    });
  }
  // Measures the top-level window that holds w, so decorations added by the window manager count.
  // The right and bottom edges are exclusive.
  Rect frame(unsigned long w) {
    XWindowAttributes a;
    XGetWindowAttributes(c->dpy(), c->topLevel(w), &a);
    return {a.x, a.y, a.x + a.width, a.y + a.height};
  }
  unsigned long window(int x, int y, int w, int h, unsigned long color, const char* title,
                       long pid) {
    xtest::Connection::WindowOptions o;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    o.color = color;
    o.title = title;
    o.pid = pid;
    return c->createWindow(o);
  }
  std::unique_ptr<xtest::Connection> c;
  static testsupport::Xvfb* s_server;
};

testsupport::Xvfb* WithOpenbox::s_server = nullptr;

std::string exePath() {
  char buf[1024];
  // readlink does not end the text with a zero byte, so the string is built from the returned
  // length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, n) : "";
}

// The child exits at once and is reaped by the wait, so its pid no longer has a process behind it.
// _exit keeps the child from running the test program's exit handlers.
pid_t deadPid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

TEST_F(WithOpenbox, WindowListNamesProcessesAndKeepsIdsAndStatesAcrossRefreshes) {
  const long me = getpid();
  const pid_t dead = deadPid();
  unsigned long a = window(50, 50, 200, 150, 0xFF0000, "Alpha", me);
  unsigned long b = window(300, 50, 200, 150, 0x00FF00, "Beta", me);
  // Sets only the plain WM name, no title and no pid, so the list has to report its path and
  // process as <UNKNOWN>.
  xtest::Connection::WindowOptions o;
  o.x = 600;
  o.wmName = "gamma";
  unsigned long g = c->createWindow(o);
  unsigned long d = window(800, 50, 100, 100, 0x0000FF, "Delta", dead);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it, and 0xFF is never valid.
  // The 3000 extra characters push the title past the length limit.
  std::string longBad = "bad\xC3\x28 \xFF";
  longBad += std::string(3000, 'x');
  unsigned long e = window(900, 300, 100, 100, 0x00FFFF, longBad.c_str(), me);
  refresh();

  ASSERT_NE(nullptr, item(a));
  EXPECT_EQ("Alpha", item(a)->name);
  EXPECT_EQ(exePath(), item(a)->path);
  EXPECT_EQ(exePath().substr(exePath().rfind('/') + 1), item(a)->parent->name);
  EXPECT_EQ(item(a)->parent, item(b)->parent);
  ASSERT_NE(nullptr, item(g));
  EXPECT_EQ("gamma", item(g)->name);
  EXPECT_EQ("<UNKNOWN>", item(g)->path);
  EXPECT_EQ("<UNKNOWN>", item(g)->parent->name);
  ASSERT_NE(nullptr, item(d));
  const std::string proc = "Proc #" + std::to_string(dead);
  EXPECT_EQ(proc, item(d)->path);
  EXPECT_EQ(proc, item(d)->parent->name);
  ASSERT_NE(nullptr, item(e));
  // Each invalid byte becomes U+FFFD, the bytes EF BF BD, while the bracket after the first one
  // survives. A find result of 0 means the name starts with this text.
  EXPECT_EQ(0u, item(e)->name.find("bad\xEF\xBF\xBD(\x20\xEF\xBF\xBD"));
  EXPECT_LE(item(e)->name.size(), SharedItemsListLin::MAX_TITLE);

  const uint32_t idA = item(a)->id, idB = item(b)->id;
  main()->selectItem(idB, false);
  refresh();
  refresh();
  EXPECT_EQ(idA, item(a)->id);
  EXPECT_EQ(idB, item(b)->id);
  EXPECT_EQ(SharedItemCfg::NOT_SHARED, main()->getItemState(idB));
  EXPECT_EQ(SharedItemCfg::PARTLY, main()->getItemState(item(a)->parent->id));

  c->destroyWindow(b);
  // The window manager drops the window in its own time; refreshing sooner could still list it.
  c->waitUntil([&] {
    auto l = c->clientList();
    return std::find(l.begin(), l.end(), b) == l.end();
  });
  refresh();
  EXPECT_EQ(nullptr, item(b));
  {
    Utils::LockGuard<Utils::Mutex> lock(*main()->lock);
    EXPECT_EQ(0u, main()->itemStates.count(idB));
  }
  // The only unshared window is gone, so the process, partly shared a moment ago, counts as wholly
  // shared again.
  EXPECT_EQ(SharedItemCfg::SHARED, main()->getItemState(item(a)->parent->id));
}

TEST_F(WithOpenbox, WindowsOnAMonitorAndTheMonitorTitle) {
  // Copies the list on the capture thread under the lock, so the checks can read it freely.
  std::vector<MonitorInfo> monitors = onDCT([&] {
    Utils::LockGuard<Utils::Mutex> lock(thread->frontEnd->frontLock);
    return thread->frontEnd->monitors->monitors;
  });
  ASSERT_EQ(1u, monitors.size());
  EXPECT_EQ("screen", monitors[0].name);
  EXPECT_EQ("1. screen [1920x1080] at [0x0]", monitors[0].title);
  EXPECT_EQ(1920, monitors[0].right);
  unsigned long a = window(50, 50, 200, 150, 0xFF0000, "On", getpid());
  refresh();
  MonitorInfo elsewhere = monitors[0];
  // The range 2000..3000 lies right of the 1920 wide screen, so the window at x = 50 cannot touch
  // it.
  elsewhere.left = 2000;
  elsewhere.right = 3000;
  // The lists hold pointers into the item tree; nothing refreshes it before they are read below.
  std::list<SharedItemInfo*> on, off;
  onDCT([&] {
    Utils::LockGuard<Utils::Mutex> lock(thread->frontEnd->frontLock);
    items()->getWindowsOnMonitor(on, &monitors[0]);
    items()->getWindowsOnMonitor(off, &elsewhere);
    return 0;
  });
  ASSERT_EQ(1u, on.size());
  EXPECT_EQ(a, static_cast<unsigned long>(on.front()->window));
  EXPECT_TRUE(off.empty());
}

// Pixels the test expects: cleared outside the crop, the mosaic of the
// original pixels inside a hidden rectangle, the original opaque elsewhere.
size_t mismatches(const Shot& s, const std::vector<unsigned int>& orig, Rect crop, Rect hidden) {
  size_t bad = 0;
  const int w = static_cast<int>(s.width);
  auto o = [&](int x, int y) { return orig[static_cast<size_t>(y) * w + x]; };
  for (int y = 0; y < static_cast<int>(s.height); ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t want;
      // The crop is tested first, so a hidden rectangle that reaches beyond it still counts as
      // cleared there.
      if (!crop.contains(x, y)) {
        want = 0;
      } else if (hidden.contains(x, y)) {
        // The mosaic is computed from the original pixels with the hidden rectangle as its frame,
        // so the caller must pass the part that is really blurred, already cut to the crop.
        want = expected::mosaicPixel(o, hidden, x, y);
      } else {
        want = 0xFF000000 | o(x, y);
      }
      if (s.at(x, y) != want) ++bad;
    }
  return bad;
}

TEST_F(WithOpenbox, UnsharedWindowsHideWhereTheyLieUnlessMinimisedElsewhereOrDrawingTools) {
  // A leftover pattern would replace the mosaic that mismatches() expects.
  KVXScreenImage::clearBlurPatterns();
  const long me = getpid();
  unsigned long a = window(100, 100, 600, 400, 0xC02020, "Shared", me);
  unsigned long b = window(300, 250, 100, 100, 0x2020C0, "Hidden", me);
  // b lies within a's area and has to be on top, so that its unshared content would show in the
  // capture of a.
  c->raise(c->topLevel(b));
  refresh();
  main()->selectItem(item(b)->id, false);
  // Read once and used for all steps; the sticky step expects b back in the same place.
  const Rect fa = frame(a), fb = frame(b);
  ASSERT_FALSE(intersect(fa, fb).empty());
  const Rect screen{0, 0, 1920, 1080};
  const Rect none{0, 0, 0, 0};

  struct Step {
    const char* what;
    std::function<void()> act;
    bool shareDesktop;
    Rect crop;
    Rect hidden;
  };
  // The steps run in order on the same two windows and each starts from what the last one left.
  // With the desktop off the crop is the shared window's frame, with it on the whole screen.
  // hidden is empty where b is not visible or, in the last step, where it is exempt as a drawing
  // tool.
  const Step steps[] = {
      {"desktop off", [] {}, false, fa, intersect(fa, fb)},
      {"desktop on", [] {}, true, screen, fb},
      {"iconified", [&] { c->iconify(b); }, false, fa, none},
      {"other desktop",
       [&] {
         // Undoes the iconify of the step before. The hidden state must be gone before the move,
         // or b would stay invisible for the old reason.
         XMapWindow(c->dpy(), b);
         c->waitUntil([&] { return !c->hasState(b, "_NET_WM_STATE_HIDDEN"); });
         c->moveToDesktop(b, 1);
         // The window manager hides it in its own time: capture once it has.
         c->waitUntil([&] {
           XWindowAttributes at;
           return XGetWindowAttributes(c->dpy(), c->topLevel(b), &at) && at.map_state != IsViewable;
         });
       },
       false, fa, none},
      {"sticky",
       [&] {
         // In EWMH this desktop number means all desktops, so b becomes viewable again.
         c->moveToDesktop(b, 0xFFFFFFFF);
         c->waitUntil([&] {
           XWindowAttributes at;
           return XGetWindowAttributes(c->dpy(), c->topLevel(b), &at) && at.map_state == IsViewable;
         });
         c->raise(c->topLevel(b));
       },
       false, fa, intersect(fa, fb)},
      {"drawing tool", [&] { thread->frontEnd->addDrawToolWindow(static_cast<long>(b)); }, false,
       fa, none},
  };
  for (const Step& s : steps) {
    s.act();
    c->sync();
    main()->shareDesktop = s.shareDesktop;
    // The window manager may still be redrawing (focus moves, decorations):
    // take a capture between two equal grabs of the screen.
    std::vector<unsigned int> orig;
    Shot shot;
    // Equal grabs before and after mean that the screen was most likely still during the capture.
    // If 50 attempts find no such pair, the last one is judged as it is.
    for (int attempt = 0; attempt < 50; ++attempt) {
      orig = c->rootPixels(0, 0, 1920, 1080);
      shot = capture();
      if (c->rootPixels(0, 0, 1920, 1080) == orig) break;
    }
    ASSERT_TRUE(shot.ok) << s.what;
    EXPECT_EQ(s.crop.l, shot.cropLeft) << s.what;
    EXPECT_EQ(s.crop.t, shot.cropTop) << s.what;
    EXPECT_EQ(s.crop.r, shot.cropRight) << s.what;
    EXPECT_EQ(s.crop.b, shot.cropBottom) << s.what;
    EXPECT_EQ(0u, mismatches(shot, orig, s.crop, s.hidden)) << s.what;
  }
}

// Uses libpng's simplified reader and returns tightly packed RGBA, or an empty vector on failure.
// If the header cannot be read, w and h are left alone, so callers start them at 0.
std::vector<uint8_t> decodePng(const std::vector<uint8_t>& file, unsigned& w, unsigned& h) {
  png_image image;
  // The simplified reader wants the structure zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> rgba;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return rgba;
  image.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) rgba.clear();
  w = image.width;
  h = image.height;
  return rgba;
}

TEST_F(WithOpenbox, ACursorShapeChangeIsFlaggedAndItsPictureHasItsColours) {
  Display* d = c->dpy();
  unsigned long w = window(100, 100, 300, 300, 0x808080, "Cursor", getpid());
  // 16 x 16: the left half set (red), the right half clear (blue).
  unsigned char bits[32], mask[32];
  // Each row of 16 pixels takes two bytes, and the even one covers the left 8. Set bits take the
  // first colour, red, and the full mask makes all 256 pixels visible.
  for (int i = 0; i < 32; ++i) {
    bits[i] = i % 2 == 0 ? 0xFF : 0x00;
    mask[i] = 0xFF;
  }
  Pixmap src = XCreateBitmapFromData(d, w, reinterpret_cast<char*>(bits), 16, 16);
  Pixmap msk = XCreateBitmapFromData(d, w, reinterpret_cast<char*>(mask), 16, 16);
  XColor red = {}, blue = {};
  red.red = 0xFFFF;
  red.flags = blue.flags = DoRed | DoGreen | DoBlue;
  blue.blue = 0xFFFF;
  Cursor cursor = XCreatePixmapCursor(d, src, msk, &red, &blue, 3, 5);
  XDefineCursor(d, w, cursor);
  // The point lies inside the window, which spans 100..400 both ways, so the pointer takes on the
  // window's cursor.
  XWarpPointer(d, 0, c->root(), 0, 0, 0, 0, 200, 220);
  c->sync();

  CursorInfo info;
  // The capture thread notices the new shape some time after the sync, so the query is repeated
  // until the flag is up.
  ASSERT_TRUE(c->waitUntil([&] {
    thread->getCursorInfo(info);
    return info.shapeChanged;
  }));
  // The reported place is that of the pointer itself, not moved by the hot spot of 3, 5.
  EXPECT_EQ(200, info.x);
  EXPECT_EQ(220, info.y);
  CursorShapeInfo shape;
  ASSERT_TRUE(thread->getCursorShape(shape));
  EXPECT_EQ(3, shape.hotX);
  EXPECT_EQ(5, shape.hotY);
  unsigned pw = 0, ph = 0;
  std::vector<uint8_t> rgba = decodePng(shape.png, pw, ph);
  ASSERT_EQ(16u, pw);
  ASSERT_EQ(16u, ph);
  ASSERT_EQ(16u * 16u * 4u, rgba.size());
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x) {
      const uint8_t* p = &rgba[(y * 16 + x) * 4];
      const bool left = x < 8;
      EXPECT_EQ(left ? 255 : 0, p[0]) << x << "," << y;
      EXPECT_EQ(0, p[1]);
      EXPECT_EQ(left ? 0 : 255, p[2]);
      EXPECT_EQ(255, p[3]);
    }
  // The flag reports a change once; with the same cursor still in place it is down again.
  thread->getCursorInfo(info);
  EXPECT_FALSE(info.shapeChanged);
  XFreeCursor(d, cursor);
  XFreePixmap(d, src);
  XFreePixmap(d, msk);
}

TEST(CursorPixels, PremultipliedArgbBecomesStraightRgbaBytes) {
  // Each colour is divided by its coverage and rounded: 0x40 at alpha 0x80 gives 64 * 255 / 128 =
  // 127.5, so 128. In the last row 255 * 255 / 16 is far above 255 and is cut to it.
  const struct {
    unsigned long in;
    uint8_t r, g, b, a;
  } cases[] = {{0xFFFF0000, 255, 0, 0, 255},   {0x80800000, 255, 0, 0, 128},
               {0x80402010, 128, 64, 32, 128}, {0x00000000, 0, 0, 0, 0},
               {0x00FFFFFF, 0, 0, 0, 0},         // colour without coverage means nothing
               {0x10FFFFFF, 255, 255, 255, 16}}; // not validly premultiplied: clamped
  for (const auto& c : cases) {
    uint32_t out = 0;
    // The input pixels are unsigned long, often 8 bytes wide, while the output takes 4 bytes per
    // pixel.
    cursorPixelsToRGBA(&c.in, 1, &out);
    // Read byte by byte, since the order in memory is what counts, not the value of the 32-bit
    // word.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&out);
    EXPECT_EQ(c.r, p[0]) << std::hex << c.in;
    EXPECT_EQ(c.g, p[1]) << std::hex << c.in;
    EXPECT_EQ(c.b, p[2]) << std::hex << c.in;
    EXPECT_EQ(c.a, p[3]) << std::hex << c.in;
  }
}

// XRandR answers, canned.
TEST(MonitorsFromOutputs, OnlyOutputsDrivingAReadableCrtcBecomeMonitors) {
  // Reorders the arguments so that the rows below read as name, modes, CRTC flags, position and
  // size.
  auto out = [](const char* name, int modes, bool crtc, bool readable, int x, int y, unsigned w,
                unsigned h) {
    return dcttest::cannedOutput(name, x, y, w, h, modes, crtc, readable);
  };
  // An output needs a CRTC whose data can be read. Skipped outputs use up no number, so DP-5
  // becomes monitor 1 although it comes fourth. Two outputs on the same area both stay, and a
  // negative origin is kept.
  const struct {
    const char* what;
    std::vector<MonitorsListLin::Output> outputs;
    std::vector<std::string> titles;
  } cases[] = {
      {"one at the origin",
       {out("eDP-1", 3, true, true, 0, 0, 1920, 1080)},
       {"1. eDP-1 [1920x1080] at [0x0]"}},
      {"second at a non-zero origin",
       {out("eDP-1", 3, true, true, 0, 0, 1920, 1080),
        out("HDMI-1", 2, true, true, 1920, 120, 2560, 1440)},
       {"1. eDP-1 [1920x1080] at [0x0]", "2. HDMI-1 [2560x1440] at [1920x120]"}},
      {"two outputs on one CRTC",
       {out("DP-1", 1, true, true, 0, 0, 1280, 1024), out("DP-2", 1, true, true, 0, 0, 1280, 1024)},
       {"1. DP-1 [1280x1024] at [0x0]", "2. DP-2 [1280x1024] at [0x0]"}},
      {"disconnected, off and unreadable outputs are skipped",
       {out("VGA-1", 0, false, true, 0, 0, 0, 0), out("DP-3", 2, false, true, 0, 0, 0, 0),
        out("DP-4", 2, true, false, 0, 0, 0, 0), out("DP-5", 2, true, true, -1280, 0, 1280, 720)},
       {"1. DP-5 [1280x720] at [-1280x0]"}},
      {"none", {}, {}},
  };
  // One list serves all the cases, so each apply has to replace the former monitors; the empty
  // last row checks that none remain.
  MonitorsListLin list;
  for (const auto& c : cases) {
    list.apply(c.outputs);
    std::vector<std::string> titles;
    for (const MonitorInfo& m : list.monitors)
      titles.push_back(m.title);
    EXPECT_EQ(c.titles, titles) << c.what;
  }
  list.apply(cases[1].outputs);
  ASSERT_EQ(2u, list.monitors.size());
  EXPECT_EQ(1920, list.monitors[1].left);
  EXPECT_EQ(120, list.monitors[1].top);
  // Edges are origin plus size, so the right one is 4480 and the bottom one 1560, both exclusive.
  EXPECT_EQ(1920 + 2560, list.monitors[1].right);
  EXPECT_EQ(120 + 1440, list.monitors[1].bottom);
  EXPECT_EQ(0u, list.monitors[1].dpi);
}

// The server dies while the thread captures for a listener.
class DeadServer : public DCTFixture {};

// Turns the thread's callbacks into futures that the test can wait on with a time limit. A promise
// may be set only once, so gotImage lets just the first non-null image through.
struct DeadListener : KVXDesktopCaptureThread::Listener {
  void onKVXDCTStoped() override { stopped.set_value(); }
  void onKVXDCLRemoved() override { removed.set_value(); }
  void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t) override {
    if (image && !gotImage.exchange(true)) firstImage.set_value();
  }
  std::atomic<bool> gotImage{false};
  std::promise<void> firstImage, stopped, removed;
};

TEST_F(DeadServer, TheProcessLivesPostedCallsStillRunAndStopReturns) {
  // Lives on the stack, so the test waits for the removal callback before it ends.
  DeadListener l;
  thread->addListener(&l);
  // Waiting for an image proves that capturing is under way when the server dies.
  ASSERT_EQ(std::future_status::ready,
            l.firstImage.get_future().wait_for(std::chrono::seconds(20)));
  LogTest::ScopedCapture log(Log::FLT);
  // Xlib by default ends the process when its connection breaks, so getting past this point is
  // part of the test.
  xvfb.killServer();
  ASSERT_EQ(std::future_status::ready, l.stopped.get_future().wait_for(std::chrono::seconds(20)));
  // Calls posted afterwards still run, off X.
  EXPECT_EQ(7, onDCT([] { return 7; }));
  thread->removeListener(&l);
  EXPECT_EQ(std::future_status::ready, l.removed.get_future().wait_for(std::chrono::seconds(20)));
  CursorInfo info;
  thread->getCursorInfo(info);
  // Without a display the pointer reads as this far off position, and no shape is handed out.
  EXPECT_EQ(-1000000, info.x);
  CursorShapeInfo shape;
  EXPECT_FALSE(thread->getCursorShape(shape));
  // A refresh finds no display and leaves the lists as they were.
  thread->frontEnd->refresh();
  EXPECT_EQ(nullptr, onDCT([&] { return thread->frontEnd->captureScreen(); }));
  // Has to return although the server is gone. It also clears thread, so TearDown does not stop it
  // a second time.
  stopThread();
}

} // namespace

namespace {

class CaptureThreadStop : public DCTFixture {};

// stopDCT joins the capture thread, and boost refuses a join made by that same thread by throwing
// thread_resource_error. The posted call catches it there and returns its text, so the test can
// check it from outside.
TEST_F(CaptureThreadStop, StoppingFromTheCaptureThreadItselfRaisesTheJoinError) {
  std::string error = onDCT([&]() -> std::string {
    try {
      thread->stopDCT();
    } catch (const boost::thread_resource_error& e) {
      return e.what();
    }
    return "";
  });
  EXPECT_NE(std::string::npos, error.find("boost thread: trying joining itself")) << error;
  // Stopped all the same; another thread joins it.
  stopThread();
}

} // namespace
