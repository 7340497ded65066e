#include "lin/LinDesktopCaptureThread.h"

#include "KVXDesktopCapture.h"
#include "Log/Log.h"
#include "lin/ExtPNG.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>
#include <vector>

KVXDesktopCaptureThread* KVXDesktopCaptureThread::createInstance(Listener* l, uint32_t periodMs) {
  return new LinDesktopCaptureThread(l, periodMs);
}

LinDesktopCaptureThread::LinDesktopCaptureThread(Listener* listener, uint32_t periodMs)
    : KVXDesktopCaptureThread(listener), X11Client("DCT") {
  period = periodMs;
  VXLOG(Log::MA1, "LinDesktopCaptureThread::LinDesktopCaptureThread()");
}

LinDesktopCaptureThread::~LinDesktopCaptureThread() {
  VXLOG(Log::MA1, "LinDesktopCaptureThread::~LinDesktopCaptureThread()");
}

LinDesktopCaptureThread* LinDesktopCaptureThread::global() {
  return dynamic_cast<LinDesktopCaptureThread*>(s_globalCaptureThread.load());
}

void LinDesktopCaptureThread::startDCT() {
  start();
  if (!wait4Start()) VXLOG(Log::FLT, "Can't start DCT thread");
}

void LinDesktopCaptureThread::stopDCT() {
  stop();
  join();
}

void LinDesktopCaptureThread::postCall(const boost::function<void()>& fn) {
  X11Client::postCall(fn);
}

void LinDesktopCaptureThread::onX11Connected() {
  {
    Utils::LockGuard<Utils::Mutex> lock(displayLock);
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &xfixesEventBase, &errorBase)) {
      VXLOG(Log::FLT, "Can't query fixes extension !");
    } else {
      int major = 0, minor = 0;
      XFixesQueryVersion(display, &major, &minor);
      if (major < 2) {
        VXLOG(Log::FLT, "Too old X11 fixes extension %i.%i", major, minor);
      } else {
        hasXFixes = true;
        XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
      }
    }
  }
  for (Listener* l : listeners)
    l->onKVXDCTStarted();
  doSetAlarm(period);
}

void LinDesktopCaptureThread::onX11Event(XEvent* event) {
  if (hasXFixes && event->type == xfixesEventBase + XFixesCursorNotify) {
    Utils::LockGuard<Utils::Mutex> lock(displayLock);
    cursorSerial = reinterpret_cast<XFixesCursorNotifyEvent*>(event)->cursor_serial;
  }
}

void LinDesktopCaptureThread::onX11Disconnecting() {
  for (Listener* l : listeners)
    l->onKVXDCTStoped();
  // Before the display closes; after a lost server the engine frees only
  // what is ours.
  doResetEngine();
}

void LinDesktopCaptureThread::onAlarm() {
  doSetAlarm(period);
  onTimerTick();
  doWakeUpX11();
}

void LinDesktopCaptureThread::getCursorInfo(CursorInfo& info) {
  {
    Utils::LockGuard<Utils::Mutex> lock(displayLock);
    Window r = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!display || !XQueryPointer(display, root, &r, &child, &rx, &ry, &wx, &wy, &mask)) {
      info.x = info.y = -1000000;
      info.shapeChanged = false;
      return;
    }
    info.shapeChanged = sentCursorSerial != cursorSerial;
    info.x = rx;
    info.y = ry;
  }
  if (KVXDesktopCapture* fe = frontEnd) fe->fixUpCursorPos(info, false);
}

void cursorPixelsToRGBA(const unsigned long* in, size_t count, uint32_t* out) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = static_cast<uint32_t>(in[i]);
    const uint32_t a = p >> 24;
    uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
    for (uint32_t& v : c) {
      if (a == 0)
        v = 0;
      else if (a < 255)
        v = std::min<uint32_t>(255, (v * 255 + a / 2) / a);
    }
    bytes[i * 4 + 0] = static_cast<uint8_t>(c[0]);
    bytes[i * 4 + 1] = static_cast<uint8_t>(c[1]);
    bytes[i * 4 + 2] = static_cast<uint8_t>(c[2]);
    bytes[i * 4 + 3] = static_cast<uint8_t>(a);
  }
}

bool LinDesktopCaptureThread::getCursorShape(CursorShapeInfo& shape) {
  Utils::LockGuard<Utils::Mutex> lock(displayLock);
  if (!display) {
    VXLOG(Log::FLT, "Can't get cursor shape DCT not connected to X11 display");
    return false;
  }
  XFixesCursorImage* img = XFixesGetCursorImage(display);
  if (!img) {
    VXLOG(Log::FLT, "Can't get cursor shape (XFixesGetCursorImage return null image)");
    return false;
  }
  shape.png.clear();
  const size_t n = static_cast<size_t>(img->width) * img->height;
  std::vector<uint32_t> pixels(n);
  cursorPixelsToRGBA(img->pixels, n, pixels.data());
  const bool ok = n > 0 && kvx_extpng_encode(img->width, img->height, pixels.data(), shape.png);
  if (ok) {
    shape.hotX = img->xhot;
    shape.hotY = img->yhot;
    sentCursorSerial = cursorSerial;
  }
  XFree(img);
  return ok;
}
