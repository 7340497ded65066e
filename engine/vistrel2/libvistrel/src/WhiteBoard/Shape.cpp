/*
 * Draws outlines with a moving pen into an image cleared to 0, then fills them row by row, with 0
 * marking the pixels that no line has touched.
 */
#include "WhiteBoard/Shape.h"

#include "Log/Log.h"

#include <cstdlib>

namespace WhiteBoard {

Shape::Shape(int32_t width, int32_t height) : m_image(width, height) {
  clear();
}

void Shape::lineTo(int32_t x, int32_t y) {
  const int64_t dx = int64_t(x) - m_x, dy = int64_t(y) - m_y;
  const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  if (dx == 0) {
    const int64_t top = dy < 0 ? y : m_y;
    for (int64_t i = 0; i < ady; ++i)
      set(x, top + i);
  } else if (dy == 0) {
    const int64_t left = dx < 0 ? x : m_x;
    for (int64_t i = 0; i < adx; ++i)
      set(left + i, y);
  } else if (adx >= ady) {
    int64_t sx = m_x, sy = m_y, sign = dy < 0 ? -1 : 1;
    if (dx < 0) sx = x, sy = y, sign = -sign;
    // Rows to advance per column in 1/65536 units. It is at most 65536 because adx >= ady, so one
    // subtraction per column is enough. For dx 4 and dy 2 the step is 32768: columns 0 and 1 stay
    // on the first row, 2 and 3 are one row down.
    const uint64_t step = uint64_t(ady) * 65536 / uint64_t(adx);
    uint64_t acc = 0;
    for (int64_t i = 0; i < adx; ++i) {
      set(sx + i, sy);
      acc += step;
      if (acc > 0xFFFF) {
        acc -= 0x10000;
        sy += sign;
      }
    }
  } else {
    VXLOG(Log::PNC, ">>>>>>>>>>>>>> do_drawVLikeLine %ix%i", int(dx), int(dy));
  }
  set(x, y);
  m_x = x;
  m_y = y;
}

void Shape::fill() {
  const int32_t w = m_image.width;
  for (int32_t y = 0; y < m_image.height; ++y) {
    ARGB::Pixel* row = m_image.row(y);
    int32_t x = 0;
    while (x < w) {
      while (x < w && row[x] == 0)
        ++x;
      while (x < w && row[x] != 0)
        ++x;
      const int32_t start = x;
      // Paints before it is known that the run is closed. With outline pixels at columns 1 and 4,
      // columns 2 and 3 are painted.
      while (x < w && row[x] == 0)
        row[x++] = m_color;
      if (x >= w) {
        // No closing outline on this row: the run stays empty.
        for (int32_t i = start; i < w; ++i)
          row[i] = 0;
        break;
      }
      while (x < w && row[x] != 0)
        ++x;
      x += 1; // past the first clear pixel after the closing run
    }
  }
}

} // namespace WhiteBoard
