#pragma once

// What the suites expect hidden pixels to be, computed from the mosaic rule
// itself (16 x 16 tiles from the rectangle's top-left corner, each the
// average colour of its original pixels, opaque), not from the code under
// test.

#include <algorithm>
#include <cstdint>

namespace expected {

struct Rect {
  int l, t, r, b;
  bool contains(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
  bool empty() const { return l >= r || t >= b; }
};

inline Rect intersect(Rect a, Rect b) {
  return {std::max(a.l, b.l), std::max(a.t, b.t), std::min(a.r, b.r), std::min(a.b, b.b)};
}

// orig(x, y) gives the original pixel; only its colour bytes count.
template <class Orig> uint32_t mosaicPixel(Orig orig, Rect r, int x, int y) {
  const int bx = r.l + (x - r.l) / 16 * 16, by = r.t + (y - r.t) / 16 * 16;
  const int bw = std::min(16, r.r - bx), bh = std::min(16, r.b - by);
  uint64_t sum[3] = {0, 0, 0};
  for (int j = by; j < by + bh; ++j)
    for (int i = bx; i < bx + bw; ++i)
      for (int c = 0; c < 3; ++c)
        sum[c] += (orig(i, j) >> (8 * c)) & 0xFF;
  const uint64_t n = static_cast<uint64_t>(bw) * bh;
  return 0xFF000000 | uint32_t(sum[2] / n) << 16 | uint32_t(sum[1] / n) << 8 | uint32_t(sum[0] / n);
}

} // namespace expected
