#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {

Grab grabScreen(const std::string& display) {
  Grab grab;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return grab;
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(dpy, root, &attributes)) {
    XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image) {
      grab.width = attributes.width;
      grab.height = attributes.height;
      grab.rgb.resize(static_cast<size_t>(grab.width) * static_cast<size_t>(grab.height) * 3);
      size_t i = 0;
      for (int y = 0; y < grab.height; ++y)
        for (int x = 0; x < grab.width; ++x) {
          const unsigned long p = XGetPixel(image, x, y);
          grab.rgb[i++] = static_cast<uint8_t>((p & image->red_mask) >> 16);
          grab.rgb[i++] = static_cast<uint8_t>((p & image->green_mask) >> 8);
          grab.rgb[i++] = static_cast<uint8_t>(p & image->blue_mask);
        }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(dpy);
  return grab;
}

} // namespace e2e
