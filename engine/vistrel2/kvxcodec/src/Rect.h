#pragma once

#include <cstdint>

namespace kvx {

// A screen rectangle.
struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;

  Rect() = default;
  Rect(int32_t x_, int32_t y_, int32_t w_, int32_t h_) : x(x_), y(y_), width(w_), height(h_) {}

  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const Rect& o) const { return !(*this == o); }

  // Overlap; all zero when the two do not meet, zero size where they touch.
  Rect operator&(const Rect& o) const;
  // Bounding rectangle; a rectangle of zero width or height does not count.
  Rect operator|(const Rect& o) const;
};

} // namespace kvx
