#pragma once

// Puts generated pixels into X windows of a private server, on a connection
// of its own (one thread at a time), and reads the root window back.

#include "support/ScreenContent.h"

#include <string>

struct _XDisplay;

namespace sstest {

class XPicture {
public:
  explicit XPicture(const std::string& display);
  ~XPicture();
  XPicture(const XPicture&) = delete;
  XPicture& operator=(const XPicture&) = delete;

  // The pixels (alpha ignored) at (x, y) of the window; returns once the
  // server has them.
  void put(unsigned long window, int x, int y, const testsupport::Screen& pixels);
  // The root window's pixels with alpha 255.
  testsupport::Screen root(int x, int y, int width, int height);

private:
  _XDisplay* m_dpy;
};

} // namespace sstest
