#pragma once

// A small outline-and-fill canvas: lines between points set pixels in the
// shape colour, fill() paints the inside of closed outlines row by row.
// Pixels of value 0 are clear.

#include "WhiteBoard/ARGB.h"

namespace WhiteBoard {

class Shape {
public:
  Shape(int32_t width, int32_t height);

  const ARGB::Image& image() const { return m_image; }
  ARGB::Pixel color() const { return m_color; }
  void setColor(ARGB::Pixel c) { m_color = c; }
  void clear() { ARGB::fill(m_image, 0); }
  void moveTo(int32_t x, int32_t y) { m_x = x, m_y = y; }
  // Sets the pixels from the pen position to (x, y), end included, which
  // becomes the pen position. Steep slanted moves are not supported.
  void lineTo(int32_t x, int32_t y);
  void fill();

private:
  void set(int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < m_image.width && y < m_image.height)
      m_image.at(int32_t(x), int32_t(y)) = m_color;
  }

  ARGB::Image m_image;
  ARGB::Pixel m_color = 0xFF0000FF;
  int32_t m_x = 0, m_y = 0;
};

} // namespace WhiteBoard
