#pragma once

// A free-hand stroke of the pen (a colour) or the eraser (colour 0): a start
// point and the offsets of the following points. Its version is its number
// of steps.

#include "WhiteBoard/Item.h"

#include "Utils/ThreadAnnotations.h"

#include <vector>

namespace WhiteBoard {

class Path : public Item {
public:
  struct Step {
    int16_t dx, dy;
  };
  // A record's delta is 16 bits: a path never grows beyond this many steps
  // (the painter goes on with a new path), so that a full record's delta
  // always equals its version.
  static constexpr uint32_t kMaxSteps = 65535;

  Path(uint32_t id, uint32_t owner, int32_t x, int32_t y, uint32_t colour, uint32_t width);

  bool onMouseMove(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY,
                   Painter* painter) override;
  void drawOn(Painter& painter, const PainterDrawState& state) override;
  void writePayload(ItemWriter& writer, const PainterDrawState& state) const override;
  void loadPayload(const void* record, unsigned size) override;
  unsigned calcDistanceTo(int32_t x, int32_t y) const override;

  bool isEraser() const { return m_colour == 0; }
  uint32_t colour() const { return m_colour; }
  uint32_t width() const { return m_width; }
  int32_t startX() const { return m_x; }
  int32_t startY() const { return m_y; }
  const std::vector<Step>& steps() const { return m_steps; }
  // Pixels around the stroke's centre line that its pen may cover.
  int32_t margin() const { return isEraser() ? 12 : 3; }

private:
  // Both run under the painter's lock, which every caller of drawOn and
  // of a step that draws holds; the item interface declares the painter
  // only, so the analysis cannot name that lock here.
  void drawSegment(Painter& painter, int64_t x, int64_t y, int32_t dx,
                   int32_t dy) const VX_NO_THREAD_SAFETY_ANALYSIS;
  void drawDot(Painter& painter) const VX_NO_THREAD_SAFETY_ANALYSIS;

  int32_t m_x, m_y;
  uint32_t m_colour;
  uint32_t m_width;
  std::vector<Step> m_steps;
};

} // namespace WhiteBoard
