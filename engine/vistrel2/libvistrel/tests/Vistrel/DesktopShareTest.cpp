// A host shares a private X screen (Xvfb with openbox) through a
// desktop-capture stream; participants decode it over real sessions. Their
// images equal each other byte for byte and the screen reduced to 5 bits
// (lossy blocks within a PSNR bound); an unshared window never shows;
// changes and late joiners; the whiteboard over the desktop commits one
// capture after the image that shows the drawing.

#include "ScreenShareFixture.h"
#include "XPicture.h"

#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "SILConfig.h"
#include "SharedItemsList.h"
#include "WhiteBoard/LocalPainter.h"
#include "XWindows.h"
#include "lin/LinDesktopCaptureThread.h"
#include "lin/SharedItemsListLin.h"

#include "support/Xvfb.h"

#include <X11/Xlib.h>

#include <cmath>
#include <future>
#include <unistd.h>

using namespace sstest;

namespace {

using Pic = testsupport::Screen;

const int kScreenW = 1024, kScreenH = 768;
const uint32_t kHostSid = 2001, kBobSid = 2002, kCarolSid = 2003, kDaveSid = 2004;

// A decoded screen against the X screen, block by block (32 x 32): equal
// to the screen reduced to 5 bits, or, where the block went lossy, within
// 22 dB PSNR of the screen (noisy photo areas at quality 3). Blocks touching `skip` are left out.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
Rect s_skip;

bool matchesScreen(const Pic& got, const Pic& screen, std::string* why) {
  if (got.w != screen.w || got.h != screen.h) {
    if (why) *why = "size " + std::to_string(got.w) + "x" + std::to_string(got.h);
    return false;
  }
  const Pic want = reduced(screen);
  for (int by = 0; by < got.h; by += 32)
    for (int bx = 0; bx < got.w; bx += 32) {
      const int w = std::min(32, got.w - bx), h = std::min(32, got.h - by);
      if (bx < s_skip.x + s_skip.w && bx + w > s_skip.x && by < s_skip.y + s_skip.h &&
          by + h > s_skip.y)
        continue;
      const Pic g = got.crop(bx, by, w, h), r = want.crop(bx, by, w, h);
      if (g.px == r.px) continue;
      const double q = testsupport::psnr(g, screen.crop(bx, by, w, h));
      if (q < 22.0) {
        if (why)
          *why = "block at " + std::to_string(bx) + "," + std::to_string(by) + ": " +
                 std::to_string(q) + " dB";
        return false;
      }
    }
  return true;
}

struct DesktopShare : ScreenShare {
  void SetUp() override {
    ScreenShare::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    testsupport::Xvfb::Options o;
    o.width = kScreenW;
    o.height = kScreenH;
    o.windowManager = true;
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    xvfb.start(o);
    ::setenv("VX_CAPTURE_DISPLAY", xvfb.display().c_str(), 1);
    dct =
        static_cast<LinDesktopCaptureThread*>(KVXDesktopCaptureThread::createInstance(nullptr, 40));
    KVXDesktopCaptureThread::setGlobalCaptureThread(dct);
    dct->startDCT();
    ASSERT_TRUE(dct->isConnected());
    x.reset(new xtest::Connection(xvfb.display()));
    pic.reset(new XPicture(xvfb.display()));
    refresh();
  }
  // As the application does before it shares: learn monitors and windows.
  void refresh() {
    onDCT([&] {
      dct->frontEnd->refresh();
      return 0;
    });
  }
  void TearDown() override {
    if (dcHost) {
      host->run([&] {
        dcHost->stopCapture();
        return 0;
      });
      // The capture thread lets the listener go, then its queue is empty.
      // Then only the test and the owner list hold it.
      ASSERT_TRUE(waitFor([&] { return dcHost->refCount() <= 2; }));
      try {
        dcHost->appThread()->doSync();
      } catch (const std::exception&) {
      }
    }
    pb.reset();
    pc.reset();
    dcHost.reset();
    for (auto* s : {&dave, &carol, &bob, &host})
      s->reset();
    overlayPic.reset();
    if (dct) {
      dct->stopDCT();
      KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
      KVXDesktopCaptureThread::destroyInstance(dct);
      dct = nullptr;
    }
    pic.reset();
    x.reset();
    ::unsetenv("VX_CAPTURE_DISPLAY");
    xvfb.stop();
    ScreenShare::TearDown();
  }

  template <class Fn> auto onDCT(Fn fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    dct->postCall([task] { (*task)(); });
    return result.get();
  }

  unsigned long window(int wx, int wy, int w, int h, unsigned long colour, const char* title,
                       bool overrideRedirect = false) {
    xtest::Connection::WindowOptions o;
    o.x = wx;
    o.y = wy;
    o.width = w;
    o.height = h;
    o.color = colour;
    o.title = title;
    o.pid = getpid();
    o.overrideRedirect = overrideRedirect;
    return x->createWindow(o);
  }

  // Host and two participants; the host's desktop stream captures.
  void startAll() {
    host.reset(new Side(std::to_string(kHostSid) + ":host", kHostSid, codec.get()));
    bob.reset(new Side(std::to_string(kBobSid) + ":bob", kBobSid, codec.get()));
    carol.reset(new Side(std::to_string(kCarolSid) + ":carol", kCarolSid, codec.get()));
    for (Side* s : {host.get(), bob.get(), carol.get()}) {
      s->connect(server, "desk");
      ASSERT_TRUE(s->waitJoined()) << s->nodeName;
    }
    dcHost = host->run([&] {
      RefObj::Ptr<TestDCHost> h(new TestDCHost(host->client.get(), "desktop", host->journal),
                                RefCounting::Adopt);
      host->owned.push_back(h);
      host->client->startStream(h.get());
      h->startCapture();
      return h;
    });
    pb = bob->participant();
    pc = carol->participant();
    ASSERT_TRUE(pb && pc);
  }

  // Bob's and Carol's images are equal byte for byte and match the screen.
  bool bothShowScreen(std::string* why = nullptr) {
    const Pic b = pb->image(), c = pc->image();
    if (b.px.empty() || b.px != c.px) {
      if (why) {
        *why = "participants differ: frames " + std::to_string(pb->frames()) + " / " +
               std::to_string(pc->frames()) + ", host stream " +
               std::to_string(host->run([&] { return dcHost->streamId; })) + ", images " +
               std::to_string(onDCT([&] { return dcHost->encoder().imagesEncoded(); })) +
               ", ticks " + std::to_string(KVXDesktopCaptureThread::stats().totalTicks);
        for (size_t i = 0; i < b.px.size() && i < c.px.size(); ++i)
          if (b.px[i] != c.px[i]) {
            *why += " at " + std::to_string(i % b.w) + "," + std::to_string(i / b.w);
            break;
          }
      }
      return false;
    }
    return matchesScreen(b, pic->root(0, 0, kScreenW, kScreenH), why);
  }

  testsupport::Xvfb xvfb;
  LinDesktopCaptureThread* dct = nullptr;
  std::unique_ptr<xtest::Connection> x;
  std::unique_ptr<XPicture> pic, overlayPic;
  std::unique_ptr<Side> host, bob, carol, dave;
  RefObj::Ptr<TestDCHost> dcHost;
  RefObj::Ptr<TestParticipant> pb, pc;
};

} // namespace

TEST_F(DesktopShare, ParticipantsSeeTheScreenButNeverTheUnsharedWindow) {
  // Screen-like content: text and a photo in an override-redirect window,
  // solid windows, and one window that is not shared.
  const unsigned long content = window(40, 40, 640, 400, 0xFFFFFF, "content", true);
  Pic desk = testsupport::desktop(640, 400, 7);
  pic->put(content, 0, 0, desk);
  window(720, 60, 200, 150, 0x3060C0, "Shared");
  const unsigned long secret = window(700, 400, 220, 180, 0x00FF00, "Secret");
  // A fine black and white pattern: hidden, it turns into grey blocks.
  Pic checker(220, 180);
  for (int yy = 0; yy < 180; ++yy)
    for (int xx = 0; xx < 220; ++xx)
      checker.at(xx, yy) = ((xx + yy) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
  pic->put(secret, 0, 0, checker);
  x->raise(x->topLevel(secret));
  refresh();
  const uint32_t secretId = onDCT([&]() -> uint32_t {
    Utils::LockGuard<Utils::Mutex> lock(dct->frontEnd->frontLock);
    auto* items = static_cast<SharedItemsListLin*>(dct->frontEnd->sharedItems);
    for (SharedItemInfo* i : items->current.windows)
      if (static_cast<unsigned long>(i->window) == secret) return i->id;
    return 0;
  });
  ASSERT_NE(0u, secretId);
  dct->frontEnd->mainConfig->selectItem(secretId, false);
  {
    XWindowAttributes a;
    XGetWindowAttributes(x->dpy(), x->topLevel(secret), &a);
    s_skip = Rect{a.x, a.y, a.width, a.height};
  }

  startAll();
  std::string why;
  ASSERT_TRUE(waitFor([&] { return bothShowScreen(&why); }, 30s)) << why;
  // The unshared window's pattern never shows where it lies: no black or
  // white pixel of it reaches the participants.
  int cx = 0, cy = 0;
  unsigned long child = 0;
  XTranslateCoordinates(x->dpy(), secret, x->root(), 0, 0, &cx, &cy, &child);
  const Pic seen = pb->image();
  const Pic onScreen = pic->root(cx, cy, 220, 180);
  EXPECT_EQ(0xFF000000u, onScreen.at(0, 0)); // the X screen shows it
  size_t leaked = 0;
  for (int yy = 0; yy < 180; ++yy)
    for (int xx = 0; xx < 220; ++xx) {
      const uint32_t v = seen.at(cx + xx, cy + yy);
      if (v == 0xFF000008u || v == 0xFFF8F8F8u) ++leaked;
    }
  EXPECT_EQ(0u, leaked);

  // A change reaches both.
  window(100, 500, 300, 120, 0xC03020, "New");
  ASSERT_TRUE(waitFor(
      [&] {
        return bothShowScreen(&why) &&
               pb->image().at(250, 560) == reduced(pic->root(250, 560, 1, 1)).at(0, 0);
      },
      30s))
      << why;

  // A late joiner gets the whole screen, the same pixels.
  dave.reset(new Side(std::to_string(kDaveSid) + ":dave", kDaveSid, codec.get()));
  dave->connect(server, "desk");
  ASSERT_TRUE(dave->waitJoined());
  RefObj::Ptr<TestParticipant> pd = dave->participant();
  ASSERT_TRUE(pd);
  ASSERT_TRUE(waitFor([&] { return pd->frames() > 0 && pd->image().px == pb->image().px; }, 30s));
  pd.reset();
}

TEST_F(DesktopShare, ACommitArrivesWithTheCaptureAfterTheImageThatShowsIt) {
  // The application draws the host's board over the screen: here an
  // override-redirect window shows the board's pixels over white.
  const int ox = 100, oy = 100, ow = 400, oh = 200;
  const unsigned long overlay = window(ox, oy, ow, oh, 0xFFFFFF, "board", true);
  overlayPic.reset(new XPicture(xvfb.display()));
  startAll();
  dcHost->onBoardChanged = [&] {
    // Capture thread: the board's pixels of the overlay's area over white.
    WhiteBoard::LocalPainter* p = dcHost->localPainter();
    Pic part(ow, oh, 0xFFFFFFFFu);
    {
      Utils::LockGuard<Utils::Mutex> lock(p->mutex());
      const ARGB::Image& px = p->picture().pixels();
      for (int yy = 0; yy < oh && oy + yy < px.height; ++yy)
        for (int xx = 0; xx < ow && ox + xx < px.width; ++xx) {
          const uint32_t v = px.at(ox + xx, oy + yy);
          if (v >> 24) part.at(xx, yy) = v | 0xFF000000u;
        }
    }
    overlayPic->put(overlay, 0, 0, part);
  };
  dcHost->post_requestPainter(55);
  pb->post_requestPainter(1);
  std::string why;
  ASSERT_TRUE(waitFor([&] { return bothShowScreen(&why); }, 30s)) << why;
  ASSERT_TRUE(waitFor([&] {
    RefObj::Ptr<WhiteBoard::Painter> p = pb->painterRef();
    return p && p->painterId() == 55 && p->picture().pixels().width == kScreenW;
  }));
  const int px = 300, py = 200; // on the stroke, inside the overlay
  pb->setProbe(px, py);
  RefObj::Ptr<WhiteBoard::Painter> bp = pb->painterRef();
  bp->setColor(0xFFFF0000);
  bp->setWidth(6);
  bp->onMouseDown(200, 200);
  bp->onMouseMove(300, 200);
  bp->onMouseMove(400, 200);
  bp->onMouseUp(400, 200);
  ASSERT_TRUE(waitFor(
      [&] {
        auto probes = pb->probes();
        return !probes.empty() && probes.back().first.id != 0;
      },
      30s));
  const auto probes = pb->probes();
  const uint32_t red = 0xFFF80000u, white = 0xFFF8F8F8u;
  size_t firstShown = probes.size(), firstCommitted = probes.size();
  for (size_t i = 0; i < probes.size(); ++i) {
    if (firstShown == probes.size() && probes[i].second == red) firstShown = i;
    if (firstCommitted == probes.size() && probes[i].first.id != 0) firstCommitted = i;
  }
  ASSERT_LT(firstShown, probes.size());
  ASSERT_LT(firstCommitted, probes.size());
  // No image under the commit lacks the stroke: the stroke shows first (one
  // capture before the commit), or with it when a busy link gave the
  // participant the later screen whole.
  EXPECT_LE(firstShown, firstCommitted);
  for (size_t i = firstCommitted; i < probes.size(); ++i)
    EXPECT_EQ(red, probes[i].second) << i;
  for (size_t i = 0; i < firstShown; ++i)
    EXPECT_EQ(white, probes[i].second) << i;
  EXPECT_TRUE(host->journal.has("hostWbChanged"));
}
