/*
 * Owns pixel memory and copies or fills rectangles of 32-bit pixels row by row. The copying
 * methods size their image through create, which reuses the block when it is large enough. backup
 * and restore form a pair that saves a part of a picture and puts it back, both clipped to the
 * view.
 */
#include "WhiteBoard/ARGB.h"

#include "Exception/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ARGB {

namespace {
// Far above any screen; keeps width x height x 4 well inside size_t and i32
// strides.
constexpr int32_t kMaxSide = 1 << 15;
} // namespace

Image::Image(int32_t width, int32_t height) {
  create(width, height);
}

Image::~Image() {
  std::free(data);
}

void Image::create(int32_t w, int32_t h) {
  if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide)
    Exception::raisef("ARGB::Image bad size %ix%i", w, h);
  const size_t bytes = size_t(w) * size_t(h) * 4;
  // Shrinking keeps the block: after 100 x 100 (40000 bytes), 50 x 50 needs 10000 and allocates
  // nothing. Pixels are neither cleared nor carried over in a meaningful layout.
  if (bytes > m_capacity) {
    // Allocated before the old block is freed, so a failure leaves the image as it was.
    void* block = std::malloc(bytes);
    if (!block) throw MemoryException(int(std::min<size_t>(bytes, 0x7fffffff)));
    std::free(data);
    data = static_cast<uint8_t*>(block);
    m_capacity = bytes;
  }
  width = w;
  height = h;
  stride = w * 4;
}

void Image::destroy() {
  std::free(data);
  data = nullptr;
  m_capacity = 0;
  width = height = stride = 0;
}

void Image::copyFrom(const ImageView& view) {
  create(std::max(view.width, 0), std::max(view.height, 0));
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(row(y), view.row(y), size_t(width) * 4);
}

void Image::backup(const NormalizedRect& r, const ImageView& view) {
  // Corners are inclusive, hence the + 1 below: x from -5 to 10 is clipped to 0 to 10 and saves 11
  // columns.
  const int32_t x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
  const int32_t x1 = std::min(r.x1, view.width - 1), y1 = std::min(r.y1, view.height - 1);
  if (x1 < x0 || y1 < y0) {
    create(0, 0);
    return;
  }
  create(x1 - x0 + 1, y1 - y0 + 1);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(row(y), view.row(y0 + y) + x0, size_t(width) * 4);
}

void Image::restore(int32_t x, int32_t y, const ImageView& view) const {
  // A negative corner moves to 0 without skipping source columns, because backup already cut those
  // off.
  x = std::max(x, 0);
  y = std::max(y, 0);
  const int32_t w = std::min(width, view.width - x), h = std::min(height, view.height - y);
  if (w <= 0 || h <= 0) return;
  for (int32_t i = 0; i < h; ++i)
    std::memcpy(view.row(y + i) + x, row(i), size_t(w) * 4);
}

void fill(const ImageView& view, Pixel pixel) {
  if (view.empty()) return;
  const uint8_t b = uint8_t(pixel);
  // memset repeats one byte, so it fits only pixels with four equal bytes, such as 0xFFFFFFFF;
  // 0xFF0000FF takes the loop at the end.
  if (b == uint8_t(pixel >> 8) && b == uint8_t(pixel >> 16) && b == uint8_t(pixel >> 24)) {
    if (view.stride == view.width * 4) {
      std::memset(view.data, b, size_t(view.stride) * size_t(view.height));
      return;
    }
    // Rows with padding are filled one by one, which leaves the bytes between them untouched.
    for (int32_t y = 0; y < view.height; ++y)
      std::memset(view.row(y), b, size_t(view.width) * 4);
    return;
  }
  for (int32_t y = 0; y < view.height; ++y)
    std::fill_n(view.row(y), view.width, pixel);
}

} // namespace ARGB
