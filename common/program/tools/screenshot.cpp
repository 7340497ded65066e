// Writes the X screen named by DISPLAY as a PNG file: the root window's
// pixels through XGetImage, RGB rows through libpng. For scripts/run's
// screenshots (ImageMagick is not among the program's packages).
//
// Usage: quorivox_screenshot [--wait-content SECONDS] OUT.png
// With --wait-content, waits (up to SECONDS) until the screen shows more
// than one colour, no shown application window is one flat colour (mapped
// but not drawn yet) and two grabs 200 ms apart are alike, so that a window
// being drawn is taken when it is done. Exit status 0 when written.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

XImage* grab(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  return XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
}

size_t bytesOf(const XImage* image) {
  return static_cast<size_t>(image->bytes_per_line) * image->height;
}

bool uniform(XImage* image, int x0, int y0, int x1, int y1) {
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = std::min(image->width, x1), y1 = std::min(image->height, y1);
  if (x0 >= x1 || y0 >= y1) return false;
  const unsigned long first = XGetPixel(image, x0, y0);
  for (int y = y0; y < y1; y += 4)
    for (int x = x0; x < x1; x += 4)
      if (XGetPixel(image, x, y) != first) return false;
  return true;
}

bool uniform(XImage* image) {
  return uniform(image, 0, 0, image->width, image->height);
}

// Whether a shown application window (one the window manager manages: it
// has WM_STATE) is still one flat colour in the grab: mapped, but not drawn
// yet (its frame around it is drawn, so the screen as a whole is not flat).
bool anUndrawnWindow(Display* display, Window w, XImage* image) {
  static const Atom wmState = XInternAtom(display, "WM_STATE", False);
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, w, &a) || a.map_state != IsViewable) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, w, wmState, 0, 2, False, AnyPropertyType, &type, &format, &items,
                         &left, &data) == Success &&
      data) {
    XFree(data);
    if (type != None && a.width >= 100 && a.height >= 100) {
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
      return uniform(image, x, y, x + a.width, y + a.height);
    }
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, w, &root, &parent, &children, &count)) return false;
  bool undrawn = false;
  for (unsigned i = 0; i < count && !undrawn; ++i)
    undrawn = anUndrawnWindow(display, children[i], image);
  if (children) XFree(children);
  return undrawn;
}

} // namespace

int main(int argc, char** argv) {
  double waitSeconds = 0;
  int at = 1;
  if (argc == 4 && std::strcmp(argv[1], "--wait-content") == 0) {
    waitSeconds = std::atof(argv[2]);
    at = 3;
  }
  if (argc != at + 1) {
    std::fprintf(stderr, "usage: %s [--wait-content SECONDS] OUT.png\n", argv[0]);
    return 2;
  }
  const char* file = argv[at];
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  XImage* image = grab(display);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(waitSeconds * 1000));
  while (image && waitSeconds > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XImage* next = grab(display);
    if (!next) break;
    const bool settled = !uniform(next) && bytesOf(next) == bytesOf(image) &&
                         std::memcmp(next->data, image->data, bytesOf(image)) == 0 &&
                         !anUndrawnWindow(display, DefaultRootWindow(display), next);
    XDestroyImage(image);
    image = next;
    if (settled) break;
  }
  if (!image) {
    std::fprintf(stderr, "screenshot: no image of the root window\n");
    XCloseDisplay(display);
    return 1;
  }
  FILE* out = std::fopen(file, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  int status = 1;
  if (out && png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, out);
    png_set_IHDR(png, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(image->width) * 3);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        row[x * 3] = static_cast<png_byte>((p & image->red_mask) >> 16);
        row[x * 3 + 1] = static_cast<png_byte>((p & image->green_mask) >> 8);
        row[x * 3 + 2] = static_cast<png_byte>(p & image->blue_mask);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    status = 0;
  }
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  if (out && std::fclose(out) != 0) status = 1;
  XDestroyImage(image);
  XCloseDisplay(display);
  if (status) std::fprintf(stderr, "screenshot: %s not written\n", file);
  return status;
}
