#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>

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
      uint8_t* out = grab.rgb.data();
      // The journeys read the screen every tenth of a second while they
      // wait: a depth-24 screen's rows are read as they lie (XGetPixel, a
      // call a pixel, took most of the test process's time), any other
      // layout through Xlib.
      if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
          image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff) {
        for (int y = 0; y < grab.height; ++y) {
          const auto* row = reinterpret_cast<const uint8_t*>(image->data) +
                            static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line);
          for (int x = 0; x < grab.width; ++x, row += 4) {
            *out++ = row[2];
            *out++ = row[1];
            *out++ = row[0];
          }
        }
      } else {
        for (int y = 0; y < grab.height; ++y)
          for (int x = 0; x < grab.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            *out++ = static_cast<uint8_t>((p & image->red_mask) >> 16);
            *out++ = static_cast<uint8_t>((p & image->green_mask) >> 8);
            *out++ = static_cast<uint8_t>(p & image->blue_mask);
          }
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(dpy);
  return grab;
}

namespace {
unsigned long pixelOf(Rgb c) {
  return static_cast<unsigned long>(c.r & 0xff) << 16 |
         static_cast<unsigned long>(c.g & 0xff) << 8 | static_cast<unsigned long>(c.b & 0xff);
}
} // namespace

ColourWindow::ColourWindow(const std::string& display, int x, int y, int width, int height,
                           Rgb colour)
    : m_x(x), m_y(y), m_width(width), m_height(height) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  m_display = dpy;
  // Unmanaged (override-redirect): exactly there, without a frame, and
  // never given the keyboard.
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = pixelOf(colour);
  m_window = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy, m_window);
  XSync(dpy, False);
}

ColourWindow::~ColourWindow() {
  Display* dpy = static_cast<Display*>(m_display);
  if (!dpy) return;
  if (m_window) XDestroyWindow(dpy, m_window);
  XCloseDisplay(dpy);
}

bool ColourWindow::paint(Rgb colour) {
  Display* dpy = static_cast<Display*>(m_display);
  if (!dpy || !m_window) return false;
  XSetWindowBackground(dpy, m_window, pixelOf(colour));
  XClearWindow(dpy, m_window);
  XSync(dpy, False);
  return true;
}

bool writePng(const Grab& grab, int x0, int y0, int x1, int y1, const std::string& path) {
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  x1 = std::min(grab.width, x1);
  y1 = std::min(grab.height, y1);
  if (x1 <= x0 || y1 <= y0) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // A libpng error jumps back here with a nonzero value, which skips the block: ok stays false and
  // the cleanup below still runs.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(x1 - x0), static_cast<png_uint_32>(y1 - y0), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows start y * grab.width + x0 pixels in, as the stride is the grab's width, not the
    // rectangle's.
    for (int y = y0; y < y1; ++y)
      png_write_row(
          png, const_cast<png_bytep>(&grab.rgb[(static_cast<size_t>(y) * grab.width + x0) * 3]));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return ok;
}

} // namespace e2e
