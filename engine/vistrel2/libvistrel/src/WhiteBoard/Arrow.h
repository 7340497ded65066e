#pragma once

// A user's arrow pointer on the picture: a generated 62 x 42 bitmap drawn
// centred at a point, with the picture's pixels under it saved so that it
// can be lifted again. Arrows sit in the painter's arrow list.

#include "WhiteBoard/ARGB.h"
#include "WhiteBoard/Shape.h"

#include <cstdint>

namespace Utils {
template <class T> struct EDL_PrevNextNavigator;
}

namespace WhiteBoard {

class Graphics;

class Arrow {
public:
  static constexpr int32_t kWidth = 62;
  static constexpr int32_t kHeight = 42;
  static constexpr unsigned kFar = 1000000000;

  explicit Arrow(uint32_t owner);
  virtual ~Arrow();
  Arrow(const Arrow&) = delete;
  Arrow& operator=(const Arrow&) = delete;

  virtual unsigned calcDistanceTo(int32_t x, int32_t y) const;

  void drawAt(Graphics& g, int32_t x, int32_t y, ARGB::Pixel colour);
  void restoreImage(Graphics& g);
  // The picture under the arrow was redrawn: nothing to put back.
  void forgetBackground();

  uint32_t owner() const { return m_owner; }
  uint32_t itemId() const { return m_itemId; }
  void setItemId(uint32_t id) { m_itemId = id; }
  bool isDrawn() const { return m_drawn; }
  const ARGB::NormalizedRect& rect() const { return m_rect; }
  ARGB::Pixel color() const { return m_shape.color(); }
  // Where drawAt would put it again: the rectangle's origin plus half the
  // bitmap.
  int32_t centerX() const { return m_rect.x0 + kWidth / 2; }
  int32_t centerY() const { return m_rect.y0 + kHeight / 2; }
  // Places a not yet drawn arrow (one restored from history).
  void setPlace(int32_t cx, int32_t cy, ARGB::Pixel colour);
  const Shape& shape() const { return m_shape; }

private:
  friend struct Utils::EDL_PrevNextNavigator<Arrow>;
  void generate(ARGB::Pixel colour);

  Shape m_shape;
  Arrow* prev = nullptr;
  Arrow* next = nullptr;
  uint32_t m_owner;
  ARGB::Image m_saved;
  bool m_generated = false;
  bool m_drawn = false;
  uint32_t m_itemId = 0;
  ARGB::NormalizedRect m_rect;
};

} // namespace WhiteBoard
