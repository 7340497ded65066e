/*
 * Draws strokes and polygons with cairo as one byte per pixel for tests to compare against, saves
 * a picture as PNG, and searches such a mask around a point. Both cairo functions draw opaque
 * black on a transparent Surface and read back only its alpha. A mask does not carry its size, so
 * near() needs the w and h it was made with.
 */
#include "Reference.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>

namespace wbtest {

namespace {

struct Surface {
  cairo_surface_t* s;
  cairo_t* cr;
  Surface(int w, int h, cairo_format_t f) {
    s = cairo_image_surface_create(f, w, h);
    cr = cairo_create(s);
  }
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  // w and h must not exceed the surface's size, and its pixels must be 4 bytes wide.
  std::vector<uint8_t> alpha(int w, int h) {
    // Cairo requires a flush before its pixels are read directly.
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    // Rows may be padded, so w * 4 would not do as the row distance.
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t px;
        // An ARGB32 pixel is a word in machine order with alpha on top, so reading it whole works
        // for either byte order.
        std::memcpy(&px, d + y * stride + x * 4, 4);
        out[size_t(y) * w + x] = uint8_t(px >> 24);
      }
    return out;
  }
};

} // namespace

std::vector<uint8_t> cairoStroke(int w, int h, double width, int x0, int y0, int x1, int y1) {
  Surface s(w, h, CAIRO_FORMAT_ARGB32);
  cairo_set_source_rgba(s.cr, 0, 0, 0, 1);
  cairo_set_line_width(s.cr, width);
  cairo_set_line_cap(s.cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(s.cr, x0, y0);
  cairo_line_to(s.cr, x1, y1);
  cairo_stroke(s.cr);
  return s.alpha(w, h);
}

std::vector<uint8_t> cairoFill(int w, int h, const std::vector<std::pair<int, int>>& points) {
  Surface s(w, h, CAIRO_FORMAT_ARGB32);
  cairo_set_antialias(s.cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgba(s.cr, 0, 0, 0, 1);
  for (size_t i = 0; i < points.size(); ++i)
    (i ? cairo_line_to : cairo_move_to)(s.cr, points[i].first, points[i].second);
  cairo_close_path(s.cr);
  cairo_fill(s.cr);
  std::vector<uint8_t> a = s.alpha(w, h);
  // Without anti-aliasing alpha is 0 or 255; 255 becomes 1.
  for (uint8_t& v : a)
    v = v ? 1 : 0;
  return a;
}

std::string writePng(const ARGB::ImageView& view, const std::string& name) {
  const std::string path = ::testing::TempDir() + name + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports a later error by jumping back to setjmp, which then returns non-zero, so this
  // branch cleans up after failed writes too.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(f);
    return "";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, view.width, view.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(view.width) * 4);
  for (int y = 0; y < view.height; ++y) {
    const ARGB::Pixel* p = view.row(y);
    for (int x = 0; x < view.width; ++x) {
      // PNG wants R, G, B, A: 0x80FF0000 becomes FF 00 00 80.
      row[x * 4 + 0] = uint8_t(p[x] >> 16);
      row[x * 4 + 1] = uint8_t(p[x] >> 8);
      row[x * 4 + 2] = uint8_t(p[x]);
      row[x * 4 + 3] = uint8_t(p[x] >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return path;
}

bool near(const std::vector<uint8_t>& mask, int w, int h, int x, int y, int radius) {
  // Positions off the mask are skipped, so (x, y) may lie outside it.
  for (int yy = y - radius; yy <= y + radius; ++yy)
    for (int xx = x - radius; xx <= x + radius; ++xx)
      if (xx >= 0 && yy >= 0 && xx < w && yy < h && mask[size_t(yy) * w + xx]) return true;
  return false;
}

} // namespace wbtest
