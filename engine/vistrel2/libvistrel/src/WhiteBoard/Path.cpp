/*
 * Keeps a stroke as a start point and 16-bit offsets, draws it, measures the distance to it and
 * carries it between painters as records. Because the version counts the steps, a PainterDrawState
 * can name a place inside the stroke: drawOn and writePayload go on from there, and loadPayload
 * adds the steps not yet held. Positions are not stored, so each walk sums the offsets from the
 * start. Steps are only ever appended, since versions refer to them by index.
 */
#include "WhiteBoard/Path.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "WhiteBoard/Graphics.h"
#include "WhiteBoard/Image.h"
#include "WhiteBoard/ItemWriter.h"
#include "WhiteBoard/Painter.h"

#include <algorithm>
#include <cmath>

namespace WhiteBoard {

Path::Path(uint32_t id, uint32_t owner, int32_t x, int32_t y, uint32_t colour, uint32_t width)
    : Item(PATH, id, owner), m_x(x), m_y(y), m_colour(colour), m_width(width) {}

// Records the step even without a painter, which is needed for drawing alone. The subtraction is
// unsigned so that it cannot overflow: from 10 to 7 gives 0xFFFFFFFD, cut to 0xFFFD, which is -3.
bool Path::onMouseMove(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, Painter* painter) {
  const Step s{int16_t(uint16_t(uint32_t(toX) - uint32_t(fromX))),
               int16_t(uint16_t(uint32_t(toY) - uint32_t(fromY)))};
  m_steps.push_back(s);
  ++m_version;
  if (painter) drawSegment(*painter, fromX, fromY, s.dx, s.dy);
  return true;
}

// Positions are summed in 64 bits from untrusted steps; a segment that
// cannot touch the picture is skipped before anything narrower sees it.
void Path::drawSegment(Painter& painter, int64_t x, int64_t y, int32_t dx, int32_t dy) const {
  const ARGB::ImageView& v = painter.graphics().picture().pixels();
  const int64_t m = margin();
  // The box covers the pen's width as well: a pen segment from (10, 10) with offset (5, 0) gives x
  // 7 to 18 and y 7 to 13.
  const int64_t x0 = std::min<int64_t>(x, x + dx) - m, x1 = std::max<int64_t>(x, x + dx) + m;
  const int64_t y0 = std::min<int64_t>(y, y + dy) - m, y1 = std::max<int64_t>(y, y + dy) + m;
  if (x1 < 0 || y1 < 0 || x0 >= v.width || y0 >= v.height) return;
  ARGB::NormalizedRect r;
  r.x0 = int32_t(x0), r.y0 = int32_t(y0), r.x1 = int32_t(x1), r.y1 = int32_t(y1);
  // Arrows under the box are lifted before the line is drawn. Otherwise their saved background
  // would lack the line, and restoring it later would wipe that part out.
  painter.locked_onRectChange(r);
  Graphics& g = painter.graphics();
  if (isEraser())
    g.eraseLine(int32_t(x), int32_t(y), dx, dy);
  else {
    g.setDrawColor(m_colour);
    g.drawLine(int32_t(x), int32_t(y), dx, dy);
  }
}

void Path::drawDot(Painter& painter) const {
  const int32_t m = margin();
  ARGB::NormalizedRect r;
  // The bounds stop at the ends of the 32-bit range, as a start point near them would overflow
  // when the margin is added.
  r.x0 = m_x < INT32_MIN + m ? INT32_MIN : m_x - m;
  r.y0 = m_y < INT32_MIN + m ? INT32_MIN : m_y - m;
  r.x1 = m_x > INT32_MAX - m ? INT32_MAX : m_x + m;
  r.y1 = m_y > INT32_MAX - m ? INT32_MAX : m_y + m;
  painter.locked_onRectChange(r);
  if (isEraser())
    painter.graphics().erasePoint(m_x, m_y);
  else
    painter.graphics().drawPoint(m_x, m_y, m_colour);
}

void Path::drawOn(Painter& painter, const PainterDrawState& state) {
  // The state names what to leave out: items with a lower id entirely, and the first steps of the
  // item it names. With state 7.3, path 7 of five steps sums its first three offsets and draws the
  // last two.
  if (m_id < state.id) return;
  size_t first = 0;
  if (m_id == state.id && state.version != 0)
    first = std::min<size_t>(state.version, m_steps.size());
  int64_t x = m_x, y = m_y;
  for (size_t i = 0; i < first; ++i)
    x += m_steps[i].dx, y += m_steps[i].dy;
  if (m_steps.empty()) {
    if (first == 0) drawDot(painter);
    return;
  }
  for (size_t i = first; i < m_steps.size(); ++i) {
    drawSegment(painter, x, y, m_steps[i].dx, m_steps[i].dy);
    x += m_steps[i].dx, y += m_steps[i].dy;
  }
}

void Path::writePayload(ItemWriter& w, const PainterDrawState& state) const {
  // The receiver already has the start of this path, so only later steps are written, without
  // colour, width or start point. From version 3 to 5 that is two steps, 8 bytes.
  if (state.id == m_id && state.version != 0) {
    if (state.version < m_version) {
      const uint32_t n = m_version - state.version;
      w.grow(4 * n);
      for (uint32_t i = state.version; i < m_version; ++i)
        w.put16(uint16_t(m_steps[i].dx)), w.put16(uint16_t(m_steps[i].dy));
    } else
      VXLOG(Log::PNC, "Path %u version is %u, state version is %u", m_id, m_version, state.version);
    return;
  }
  w.grow(16 + 4 * m_version);
  w.put32(m_colour);
  w.put32(m_width);
  w.put32(uint32_t(m_x));
  w.put32(uint32_t(m_y));
  for (const Step& s : m_steps)
    w.put16(uint16_t(s.dx)), w.put16(uint16_t(s.dy));
}

void Path::loadPayload(const void* record, unsigned size) {
  const RecordHeader h = RecordHeader::read(record, size);
  const uint8_t* p = static_cast<const uint8_t*>(record);
  const uint32_t R = h.version, D = h.delta, V = m_version;
  const bool full = D == R;
  // The base version the record's steps start from.
  const uint32_t base = full ? 0 : R - D;
  unsigned offset = RecordHeader::kSize;
  if (full) {
    if (size - offset < 16) Exception::raisef("Too small data for WB Item %u", h.id);
    offset += 16;
  } else if (D > R || V < base) {
    // A delta above the version would make the base wrap, and a base above our version leaves a
    // gap this record cannot fill. Either way the path stays unchanged.
    VXLOG(Log::PNC, "WB::Path receive %u.(%u => %u) but our version is %u", h.id, base, R, V);
    return;
  }
  // Checked before anything is sized from the record.
  const uint64_t want = uint64_t(4) * D;
  if (size - offset != want)
    Exception::raisef("Receive %u path payload, expected %u", size - offset, unsigned(want));
  if (full) {
    // A pen colour is made opaque here, so a participant's 0xE8000080 becomes 0xFF000080, while 0
    // has to stay 0 to remain an eraser.
    const uint32_t colour = readLE32(p + 12);
    m_colour = colour ? colour | 0xFF000000u : 0;
    m_width = readLE32(p + 16);
    m_x = int32_t(readLE32(p + 20));
    m_y = int32_t(readLE32(p + 24));
  }
  // No step is new, though a full record has still set the fields above. A full record of version
  // 0 for an empty path is a normal start and is not logged.
  if (V >= R) {
    if (!(full && V == 0))
      VXLOG(Log::WRN, "WB::Path ignore update %u.(%u => %u) for our version %u", h.id, base, R, V);
    return;
  }
  if (base != V)
    VXLOG(Log::WRN, "WB::Path skip update %u.(%u => %u) few points for our version %u", h.id, base,
          R, V);
  // V is at least the base, so the path grows by at most D steps, which the size check has shown
  // to be present. Steps already held are passed over: with V = 4 and a record 3 => 5, reading
  // starts 4 bytes in and sets index 4 alone.
  m_steps.resize(R);
  for (uint32_t i = V; i < R; ++i) {
    const uint8_t* s = p + offset + 4 * size_t(i - base);
    m_steps[i] = Step{int16_t(readLE16(s)), int16_t(readLE16(s + 2))};
  }
  m_version = R;
}

unsigned Path::calcDistanceTo(int32_t px, int32_t py) const {
  const double X = px, Y = py;
  double x = m_x, y = m_y;
  double best = std::hypot(X - x, Y - y);
  for (const Step& s : m_steps) {
    const double qx = x + s.dx, qy = y + s.dy;
    const double vx = qx - x, vy = qy - y;
    double d;
    // The dot products tell whether the nearest point is an end of the segment or lies between
    // them. A step of zero length gives 0 and ends here, so the division below never meets a zero
    // length. For (0, 0) to (10, 0) and the point (4, 13), the last case gives 130 / 10 = 13, or
    // 10 after the pen's margin.
    if ((X - x) * vx + (Y - y) * vy <= 0)
      d = std::hypot(X - x, Y - y);
    else if ((X - qx) * -vx + (Y - qy) * -vy <= 0)
      d = std::hypot(X - qx, Y - qy);
    else
      d = std::fabs((X - x) * vy - (Y - y) * vx) / std::hypot(vx, vy);
    best = std::min(best, std::round(d));
    x = qx, y = qy;
  }
  best = std::round(best) - margin();
  if (best <= 0) return 0;
  return best >= double(kFar) ? kFar : unsigned(best);
}

} // namespace WhiteBoard
