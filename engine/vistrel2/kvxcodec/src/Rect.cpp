/*
 * Overlap and bounding box of two rectangles, worked out from their edges in 64 bits so that x +
 * width cannot overflow near the ends of the int32_t range.
 */
#include "Rect.h"

#include <algorithm>

namespace kvx {

Rect Rect::operator&(const Rect& o) const {
  int64_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  int64_t x1 = std::min(int64_t(x) + width, int64_t(o.x) + o.width);
  int64_t y1 = std::min(int64_t(y) + height, int64_t(o.y) + o.height);
  // Touching edges give 0 and pass: (0, 0, 10, 10) & (10, 0, 5, 5) is (10, 0, 0, 5).
  if (x1 - x0 < 0 || y1 - y0 < 0) return Rect();
  return Rect(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
              static_cast<int32_t>(y1 - y0));
}

Rect Rect::operator|(const Rect& o) const {
  if (width == 0 || height == 0) return o;
  if (o.width == 0 || o.height == 0) return *this;
  int64_t x0 = std::min(x, o.x), y0 = std::min(y, o.y);
  int64_t x1 = std::max(int64_t(x) + width, int64_t(o.x) + o.width);
  int64_t y1 = std::max(int64_t(y) + height, int64_t(o.y) + o.height);
  return Rect(static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
              static_cast<int32_t>(y1 - y0));
}

} // namespace kvx
