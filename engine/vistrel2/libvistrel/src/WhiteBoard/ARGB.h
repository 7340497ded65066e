#pragma once

// 32-bit ARGB pixel buffers: 0xAARRGGBB words, so the bytes in memory are
// blue, green, red, alpha. Rows are `stride` bytes apart.

#include <cstddef>
#include <cstdint>

namespace ARGB {

typedef uint32_t Pixel;

inline uint8_t alphaOf(Pixel p) {
  return static_cast<uint8_t>(p >> 24);
}

// Both corners included.
struct NormalizedRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct ImageView {
  uint8_t* data = nullptr;
  int32_t stride = 0; // bytes per row
  int32_t width = 0;
  int32_t height = 0;

  Pixel* row(int32_t y) const { return reinterpret_cast<Pixel*>(data + ptrdiff_t(y) * stride); }
  Pixel& at(int32_t x, int32_t y) const { return row(y)[x]; }
  bool empty() const { return width <= 0 || height <= 0; }
};

// A view that owns its pixels; the stride is always width x 4 and the block
// is only reallocated when it grows.
class Image : public ImageView {
public:
  Image() = default;
  Image(int32_t width, int32_t height);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Sizes a negative or too large picture refuses with an Exception.
  void create(int32_t width, int32_t height);
  void destroy();
  size_t capacity() const { return m_capacity; }

  void copyFrom(const ImageView& view);
  // Copies the part of `rect` that lies inside `view` into this image, which
  // takes that size (0 x 0 when nothing is inside).
  void backup(const NormalizedRect& rect, const ImageView& view);
  // Copies this image back into `view` with its top-left corner at
  // (max(x, 0), max(y, 0)), clipped to the view.
  void restore(int32_t x, int32_t y, const ImageView& view) const;

private:
  size_t m_capacity = 0;
};

void fill(const ImageView& view, Pixel pixel);

} // namespace ARGB
