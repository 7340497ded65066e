#pragma once

// The capture thread of this platform: the platform-independent capture
// thread and an X11 client named "DCT" in one object. Its alarm drives the
// tick; it follows the cursor with XFixes and hands out the cursor position
// and, on request, the cursor picture as PNG.

#include "KVXDesktopCaptureThread.h"
#include "lin/X11Client.h"

#include <atomic>
#include <cstdint>

class LinDesktopCaptureThread : public KVXDesktopCaptureThread, public X11Client {
public:
  LinDesktopCaptureThread(Listener* listener, uint32_t periodMs);
  ~LinDesktopCaptureThread() override;

  void startDCT() override;
  void stopDCT() override;
  void postCall(const boost::function<void()>& fn) override;
  void getCursorInfo(CursorInfo& info) override;
  bool getCursorShape(CursorShapeInfo& shape) override;

  void onX11Connected() override;
  void onX11Event(XEvent* event) override;
  void onX11Disconnecting() override;
  void onAlarm() override;

  // The global capture thread as this class, or null.
  static LinDesktopCaptureThread* global();

  int xfixesEventBase = 0;
  bool hasXFixes = false;
  uint64_t cursorSerial = 0;
  uint64_t sentCursorSerial = 0;
};

// XFixes cursor pixels (premultiplied 0xAARRGGBB in the low 32 bits of each
// long) to straight red, green, blue, alpha bytes in memory order.
void cursorPixelsToRGBA(const unsigned long* in, size_t count, uint32_t* out);
