/*
 * Draws an arrow over a picture and lifts it again by putting back the pixels it covered. m_rect
 * gives both the arrow's place and the place the saved pixels belong to, so the two must change
 * together. The bitmap is generated on first use and again when the colour changes.
 */
#include "WhiteBoard/Arrow.h"

#include "Log/Log.h"
#include "WhiteBoard/Graphics.h"
#include "WhiteBoard/Image.h"

#include <algorithm>

namespace WhiteBoard {

namespace {
constexpr int32_t kFarSide = 1 << 24;
}

Arrow::Arrow(uint32_t owner) : m_shape(kWidth, kHeight), m_owner(owner) {
  VXLOG(Log::MA1, "WB: Arrow[%p]::Arrow()", static_cast<void*>(this));
  // Starts centred at (-1000, -1000), outside the picture, until it is placed.
  m_rect.x0 = -1000 - kWidth / 2;
  m_rect.y0 = -1000 - kHeight / 2;
  m_rect.x1 = m_rect.x0 + kWidth;
  m_rect.y1 = m_rect.y0 + kHeight;
}

Arrow::~Arrow() {
  VXLOG(Log::MA1, "WB: Arrow[%p]::~Arrow()", static_cast<void*>(this));
}

unsigned Arrow::calcDistanceTo(int32_t x, int32_t y) const {
  // A hit test rather than a real distance. Both edges count, so an arrow centred at x = 100 is
  // hit from 69 to 131.
  return x >= m_rect.x0 && x <= m_rect.x1 && y >= m_rect.y0 && y <= m_rect.y1 ? 0 : kFar;
}

void Arrow::generate(ARGB::Pixel colour) {
  m_shape.clear();
  m_shape.setColor(colour);
  m_shape.moveTo(0, 11);
  static const int32_t pts[][2] = {{40, 11}, {40, 0},  {60, 20}, {60, 21},
                                   {40, 41}, {40, 30}, {0, 30},  {0, 11}};
  for (const auto& p : pts)
    m_shape.lineTo(p[0], p[1]);
  m_shape.fill();
  m_generated = true;
}

void Arrow::setPlace(int32_t cx, int32_t cy, ARGB::Pixel colour) {
  if (!m_generated || colour != m_shape.color()) generate(colour);
  // Centres come from other users' records: keep the corners computable.
  cx = std::clamp(cx, -kFarSide, kFarSide);
  cy = std::clamp(cy, -kFarSide, kFarSide);
  m_rect.x0 = cx - kWidth / 2;
  m_rect.y0 = cy - kHeight / 2;
  m_rect.x1 = m_rect.x0 + kWidth;
  m_rect.y1 = m_rect.y0 + kHeight;
}

void Arrow::drawAt(Graphics& g, int32_t x, int32_t y, ARGB::Pixel colour) {
  if (!m_generated || colour != m_shape.color()) {
    VXLOG(Log::DBG, "WB: Arrow[%p] generate bitmap (%i, %i, %08X)", static_cast<void*>(this), x, y,
          colour);
    generate(colour);
  }
  // Must precede setPlace, which overwrites the old position these pixels belong to.
  if (m_drawn) m_saved.restore(m_rect.x0, m_rect.y0, g.picture().pixels());
  setPlace(x, y, colour);
  // Saved after the old arrow is lifted and before the new one is drawn, otherwise the backup
  // would contain arrow pixels.
  m_saved.backup(m_rect, g.picture().pixels());
  g.drawImage(m_rect.x0, m_rect.y0, m_shape.image());
  m_drawn = true;
}

// Where arrows overlap, lift the last drawn first: its saved pixels include the arrow beneath.
void Arrow::restoreImage(Graphics& g) {
  if (!m_drawn) return;
  m_saved.restore(m_rect.x0, m_rect.y0, g.picture().pixels());
  m_drawn = false;
}

void Arrow::forgetBackground() {
  // Empties the image but keeps its memory for the next backup.
  m_saved.create(0, 0);
  m_drawn = false;
}

} // namespace WhiteBoard
