// The per-capture window map on a server without a window manager: the
// client list, top-level windows without a client, and the descent to a
// client inside a frame.

#include "XWindows.h"
#include "lin/DCTFixture.h"

#include "Log/LogCapture.h"

#include "Log/Log.h"
#include "SILConfig.h"
#include "lin/SharedItemsListLin.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <algorithm>

using dcttest::DCTFixture;

namespace {

void setCardinal(Display* d, Window w, const char* name, unsigned long value) {
  XChangeProperty(d, w, XInternAtom(d, name, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

class WindowMap : public DCTFixture {
protected:
  std::vector<WindowMapEntry> build(bool shareDesktop) {
    return onDCT([&] {
      Utils::LockGuard<Utils::Mutex> lock(thread->frontEnd->frontLock);
      SILConfig* cfg = thread->frontEnd->mainConfig;
      cfg->assertLockHeld();
      cfg->shareDesktop = shareDesktop;
      auto* list = static_cast<SharedItemsListLin*>(thread->frontEnd->sharedItems);
      list->buildWindowsMap(cfg);
      return std::vector<WindowMapEntry>(list->windowMap(),
                                         list->windowMap() + list->windowMapCount());
    });
  }
};

TEST_F(WindowMap, ClientsUnmanagedWindowsAndFramesWithoutAWindowManager) {
  xtest::Connection c(xvfb.display());
  Display* d = c.dpy();
  auto make = [&](int x, int y, int w, int h, bool overrideRedirect) {
    xtest::Connection::WindowOptions o;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    o.overrideRedirect = overrideRedirect;
    return c.createWindow(o);
  };
  const unsigned long me = static_cast<unsigned long>(getpid());
  Window a = make(10, 10, 300, 200, false); // in the client list
  setCardinal(d, a, "_NET_WM_PID", me);
  setCardinal(d, a, "_NET_WM_DESKTOP", 0);
  Window menu = make(400, 10, 200, 300, true); // no client: desktop-like
  make(700, 10, 32, 300, true);                // exactly 32 wide: none
  make(800, 10, 100, 32, true);                // 32 high: none
  Window f = make(10, 400, 150, 150, false);   // both properties, not listed
  setCardinal(d, f, "_NET_WM_PID", me);
  setCardinal(d, f, "_NET_WM_DESKTOP", 0);
  Window frame = make(300, 400, 200, 200, false); // a frame holding a client
  Window inner = XCreateSimpleWindow(d, frame, 0, 0, 200, 200, 0, 0, 0);
  setCardinal(d, inner, "_NET_WM_PID", me);
  setCardinal(d, inner, "_NET_WM_DESKTOP", 0);
  XMapWindow(d, inner);
  Window hidden = make(600, 400, 100, 100, false); // other desktop: none
  setCardinal(d, hidden, "_NET_WM_PID", me);
  setCardinal(d, hidden, "_NET_WM_DESKTOP", 3);
  make(0, 0, 1920, 1080, true); // topmost without a client: none
  unsigned long list[] = {a, hidden};
  XChangeProperty(d, c.root(), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(list), 2);
  setCardinal(d, c.root(), "_NET_CURRENT_DESKTOP", 0);
  XInternAtom(d, "_NET_WM_STATE", False);
  XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  c.sync();

  // A new thread interns the atoms that now exist.
  stopThread();
  LogTest::ScopedCapture log(Log::PNC);
  startThread();
  const std::vector<std::string> texts = log->texts();
  EXPECT_NE(texts.end(),
            std::find(texts.begin(), texts.end(),
                      "_NET_CLIENT_LIST_STACKING not found, try use _NET_CLIENT_LIST"));

  for (bool shareDesktop : {false, true}) {
    std::vector<WindowMapEntry> map = build(shareDesktop);
    ASSERT_EQ(4u, map.size());
    EXPECT_EQ(a, map[0].window);
    EXPECT_EQ(me, map[0].pid);
    EXPECT_FALSE(map[0].desktopLike);
    EXPECT_TRUE(map[0].shared); // listed, new windows shared by default
    EXPECT_EQ(0u, map[1].window);
    EXPECT_TRUE(map[1].desktopLike);
    EXPECT_EQ(400, map[1].left);
    EXPECT_EQ(310, map[1].bottom);
    EXPECT_EQ(shareDesktop, map[1].shared);
    EXPECT_EQ(f, map[2].window);
    EXPECT_EQ(inner, map[3].window);
    EXPECT_EQ(300, map[3].left);
  }
  (void)menu;
  // A client window in the drawing-tool set is captured whatever its state.
  thread->frontEnd->addDrawToolWindow(static_cast<long>(f));
  thread->frontEnd->mainConfig->shareNew = false;
  std::vector<WindowMapEntry> map = build(false);
  ASSERT_EQ(4u, map.size());
  EXPECT_TRUE(map[2].forceCapture);
  EXPECT_TRUE(map[2].shared);
  EXPECT_TRUE(map[3].shared); // unlisted: follows the (shared) process of its pid
}

} // namespace
