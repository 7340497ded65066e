// Writes the X screen named by DISPLAY as a PNG file: the root window's
// pixels through XGetImage, RGB rows through libpng. For scripts/run's
// screenshots (ImageMagick is not among the program's packages).
//
// Usage: quorivox_screenshot [--wait-content SECONDS] OUT.png
// With --wait-content, waits (up to SECONDS) until the screen shows more
// than one colour and two grabs 200 ms apart are alike, so that a window
// being drawn is taken when it is done. Exit status 0 when written.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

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

bool uniform(XImage* image) {
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < image->height; y += 4)
    for (int x = 0; x < image->width; x += 4)
      if (XGetPixel(image, x, y) != first) return false;
  return true;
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
                         std::memcmp(next->data, image->data, bytesOf(image)) == 0;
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
