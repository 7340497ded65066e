/*
 * Turns a thickness into the square coverage mask that Graphics stamps; setThick rebuilds size and
 * mask together, so a mask pointer taken earlier must not be kept.
 */
#include "WhiteBoard/CirclePen.h"

#include "Exception/Exception.h"

#include <cmath>

namespace WhiteBoard {

CirclePen::CirclePen() : m_mask(1, 255) {}

void CirclePen::setThick(float t) {
  // Written as a negation so that NaN is refused too.
  if (!(t > 0.0f) || t > 255.0f) Exception::raisef("CirclePen bad thickness %f", double(t));
  const uint32_t n = uint32_t(std::ceil(t));
  m_size = n;
  m_mask.assign(size_t(n) * n, 255);
  if (n <= 2) return;
  // Single precision on purpose: the masks must not change with the FPU.
  const float r = t / 2.0f;
  const float r2 = r * r;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      float inside = 0.0f, outside = 0.0f;
      const float cx[4] = {float(j), float(j + 1), float(j + 1), float(j)};
      const float cy[4] = {float(i), float(i), float(i + 1), float(i + 1)};
      for (int k = 0; k < 4; ++k) {
        const float dx = cx[k] - r, dy = cy[k] - r;
        const float s = dx * dx + dy * dy;
        if (s < r2)
          inside += r2 - s;
        else
          outside += s - r2;
      }
      uint8_t v;
      if (outside == 0.0f)
        v = 255;
      else if (inside == 0.0f)
        v = 0;
      else {
        // With t = 3.8, n is 4 and r2 is 3.61: the corner cell has inside 1.99 and outside 5.23,
        // so it gets floor(70.3) = 70.
        const float f = std::floor(inside * 255.0f / (outside + inside));
        v = f >= 255.0f ? 255 : uint8_t(f);
      }
      m_mask[size_t(i) * n + j] = v;
    }
  }
}

} // namespace WhiteBoard
