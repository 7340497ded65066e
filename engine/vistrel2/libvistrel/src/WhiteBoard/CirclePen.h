#pragma once

// A round pen: an n x n coverage mask (255 = fully covered) and a colour.

#include "WhiteBoard/ARGB.h"

#include <cstdint>
#include <vector>

namespace WhiteBoard {

class CirclePen {
public:
  CirclePen();

  // n = ceil(thickness); the cells of larger pens get the share of their
  // corners that lies inside the circle of diameter `thickness`.
  void setThick(float thickness);

  void setColor(ARGB::Pixel c) { m_color = c; }
  ARGB::Pixel color() const { return m_color; }
  uint32_t size() const { return m_size; }
  const uint8_t* mask() const { return m_mask.data(); }
  uint8_t cell(uint32_t row, uint32_t col) const { return m_mask[row * m_size + col]; }

private:
  ARGB::Pixel m_color = 0xFF000000;
  uint32_t m_size = 1;
  std::vector<uint8_t> m_mask;
};

} // namespace WhiteBoard
