#include "ScreenClock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <ctime>

namespace meetingdriver {

namespace {

// Seven segments a digit: a top, b upper right, c lower right, d bottom,
// e lower left, f upper left, g middle (bit 0 = a).
constexpr unsigned char kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66,
                                         0x6d, 0x7d, 0x07, 0x7f, 0x6f};

struct Painter {
  Display* dpy;
  Window win;
  GC gc;
  unsigned long on, off;

  void box(int x, int y, int w, int h, unsigned long colour) {
    XSetForeground(dpy, gc, colour);
    XFillRectangle(dpy, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  // A digit of width w and height 2w at (x, y); segments t thick. Unlit
  // segments are painted too, so a change repaints only the digit's cell.
  void digit(int x, int y, int w, int t, int value) {
    const int h = 2 * w;
    const unsigned char s = kSegments[value % 10];
    const int half = h / 2;
    box(x, y, w, t, (s & 0x01) ? on : off);                   // a
    box(x + w - t, y, t, half, (s & 0x02) ? on : off);        // b
    box(x + w - t, y + half, t, half, (s & 0x04) ? on : off); // c
    box(x, y + h - t, w, t, (s & 0x08) ? on : off);           // d
    box(x, y + half, t, half, (s & 0x10) ? on : off);         // e
    box(x, y, t, half, (s & 0x20) ? on : off);                // f
    box(x, y + half - t / 2, w, t, (s & 0x40) ? on : off);    // g
  }
};

} // namespace

bool ScreenClock::start(const std::string& display, std::string* why) {
  if (running()) return true;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    *why = "cannot open display " + display;
    return false;
  }
  m_stop = false;
  m_thread = std::thread([this, dpy] { run(dpy); });
  return true;
}

void ScreenClock::stop() {
  if (!m_thread.joinable()) return;
  m_stop = true;
  m_thread.join();
}

void ScreenClock::run(void* display) {
  Display* dpy = static_cast<Display*>(display);
  const int screen = DefaultScreen(dpy);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0x203040;
  const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XSelectInput(dpy, win, StructureNotifyMask);
  XMapRaised(dpy, win);
  // What is drawn before the window is mapped is lost.
  for (XEvent e; !m_stop;) {
    XNextEvent(dpy, &e);
    if (e.type == MapNotify) break;
  }
  Painter p{dpy, win, XCreateGC(dpy, win, 0, nullptr), 0xf0e060, 0x2a3a4c};
  // HH:MM:SS across the middle of the screen: six digits and two colons.
  const int w = width / 12, t = w / 6, gap = w / 3;
  const int total = 6 * w + 7 * gap;
  const int x0 = (width - total) / 2, y0 = (height - 2 * w) / 2;
  int shown = -1;
  bool painted = false;
  while (!m_stop) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (seconds != shown) {
      shown = seconds;
      if (!painted) {
        p.box(0, 0, width, height, 0x203040);
        // The colons, each in the middle of the wider gap after a pair.
        for (int c = 0; c < 2; ++c) {
          const int cx = x0 + (2 * c + 1) * (w + gap) + c * gap + w + gap;
          p.box(cx - t / 2, y0 + w / 2, t, t, p.on);
          p.box(cx - t / 2, y0 + 3 * w / 2 - t, t, t, p.on);
        }
        painted = true;
      }
      const int values[6] = {tm.tm_hour / 10, tm.tm_hour % 10, tm.tm_min / 10,
                             tm.tm_min % 10,  tm.tm_sec / 10,  tm.tm_sec % 10};
      for (int i = 0; i < 6; ++i) {
        const int colonsBefore = i / 2;
        const int x = x0 + i * (w + gap) + colonsBefore * gap;
        p.digit(x, y0, w, t, values[i]);
      }
      // A bar under the digits that grows with the seconds: a change of
      // colour at a known place every second.
      const int barWidth = total * (tm.tm_sec + 1) / 60;
      p.box(x0, y0 + 2 * w + gap, barWidth, t, 0x40c070);
      p.box(x0 + barWidth, y0 + 2 * w + gap, total - barWidth, t, p.off);
      XFlush(dpy);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XFreeGC(dpy, p.gc);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

} // namespace meetingdriver
