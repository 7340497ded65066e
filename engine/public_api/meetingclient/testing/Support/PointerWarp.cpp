// Moves the pointer of an X server as a user would, from a connection of
// the test's own (Xlib's macros stay in this file).

#include "Support/PointerWarp.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace mctest {

void warpPointer(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) throw std::runtime_error("cannot open display " + display);
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
}

} // namespace mctest
