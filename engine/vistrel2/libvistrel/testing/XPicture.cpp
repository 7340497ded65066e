/*
 * Copies pixels to a window and reads the root window back over one X connection, which the
 * constructor opens or throws.
 */
#include "XPicture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sstest {

XPicture::XPicture(const std::string& display) : m_dpy(XOpenDisplay(display.c_str())) {
  if (!m_dpy) throw std::runtime_error("cannot open display " + display);
}

XPicture::~XPicture() {
  XCloseDisplay(m_dpy);
}

void XPicture::put(unsigned long window, int x, int y, const testsupport::Screen& pixels) {
  const int screen = DefaultScreen(m_dpy);
  // Allocated with malloc because XDestroyImage hands the buffer to free(); the caller's vector
  // could not be passed directly.
  char* data = static_cast<char*>(std::malloc(pixels.px.size() * 4));
  std::memcpy(data, pixels.px.data(), pixels.px.size() * 4);
  // Rows are packed at 4 bytes per pixel. The image takes the screen's default depth, and
  // XPutImage needs the window to have the same one.
  XImage* img = XCreateImage(m_dpy, DefaultVisual(m_dpy, screen), DefaultDepth(m_dpy, screen),
                             ZPixmap, 0, data, static_cast<unsigned>(pixels.w),
                             static_cast<unsigned>(pixels.h), 32, pixels.w * 4);
  GC gc = XCreateGC(m_dpy, window, 0, nullptr);
  XPutImage(m_dpy, window, gc, img, 0, 0, x, y, static_cast<unsigned>(pixels.w),
            static_cast<unsigned>(pixels.h));
  XFreeGC(m_dpy, gc);
  XDestroyImage(img); // frees data
  // Waits until the server has processed the requests, so another connection can then see the
  // pixels.
  XSync(m_dpy, False);
}

testsupport::Screen XPicture::root(int x, int y, int width, int height) {
  testsupport::Screen out(width, height);
  XImage* img = XGetImage(m_dpy, DefaultRootWindow(m_dpy), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  // A failed read gives a default Screen, not one of the requested size.
  if (!img) return testsupport::Screen();
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i)
      out.at(i, j) = 0xFF000000u | static_cast<uint32_t>(XGetPixel(img, i, j) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

} // namespace sstest
