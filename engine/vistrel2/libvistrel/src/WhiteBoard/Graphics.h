#pragma once

// Draws and erases on a whiteboard picture with two round pens, by hand on
// whole 32-bit pixels: straight segments paint one pen-wide run per row or
// column between two stamps, slanted ones step in 16.16 fixed point with a
// stamp per row (or column). Everything is clipped to the picture.
// Called by a painter under the picture's lock.

#include "WhiteBoard/CirclePen.h"

#include <cstdint>

namespace WhiteBoard {

class Image;

class Graphics {
public:
  static constexpr float kDrawThickness = 3.8f;
  static constexpr float kEraseThickness = 21.0f;

  Graphics(Image& picture, ARGB::Pixel eraseColor);
  virtual ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Image& picture() const { return m_picture; }
  const CirclePen& drawPen() const { return m_drawPen; }
  const CirclePen& erasePen() const { return m_erasePen; }
  void setDrawColor(ARGB::Pixel c) { m_drawPen.setColor(c); }
  ARGB::Pixel drawColor() const { return m_drawPen.color(); }
  void setEraseColor(ARGB::Pixel c) { m_erasePen.setColor(c); }
  ARGB::Pixel eraseColor() const { return m_erasePen.color(); }

  void drawPoint(int32_t x, int32_t y, ARGB::Pixel colour);
  void erasePoint(int32_t x, int32_t y);
  // Copies the non-zero pixels of `view` with its top-left corner at (x, y).
  void drawImage(int32_t x, int32_t y, const ARGB::ImageView& view);

  // The segment from (x, y) to (x + dx, y + dy) in the draw colour, or
  // erased; picks the variant below.
  void drawLine(int32_t x, int32_t y, int32_t dx, int32_t dy);
  void eraseLine(int32_t x, int32_t y, int32_t dx, int32_t dy);

  void do_drawVLine(int32_t x, int32_t y, int32_t dy);
  void do_drawHLine(int32_t x, int32_t y, int32_t dx);
  void do_drawVLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy);
  void do_drawHLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy);
  void do_eraseVLine(int32_t x, int32_t y, int32_t dy);
  void do_eraseHLine(int32_t x, int32_t y, int32_t dx);
  void do_eraseVLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy);
  void do_eraseHLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy);

private:
  Image& m_picture;
  CirclePen m_drawPen;
  CirclePen m_erasePen;
};

} // namespace WhiteBoard
