#include "WhiteBoard/Graphics.h"

#include "WhiteBoard/Image.h"

#include <algorithm>
#include <cstdlib>

namespace WhiteBoard {

namespace {

using ARGB::Pixel;

inline void blend(Pixel& d, Pixel c, unsigned e) {
  const unsigned da = d >> 24;
  if (da == 0) {
    d = (c & 0xFFFFFF) | (e << 24);
    return;
  }
  const unsigned ie = 255 - e;
  const unsigned r = (e * ((c >> 16) & 0xFF) + ie * ((d >> 16) & 0xFF)) / 255;
  const unsigned g = (e * ((c >> 8) & 0xFF) + ie * ((d >> 8) & 0xFF)) / 255;
  const unsigned b = (e * (c & 0xFF) + ie * (d & 0xFF)) / 255;
  unsigned a = da;
  if (da < 255) a = std::min(255u, da + (255 - da) * e / 255);
  d = (a << 24) | (r << 16) | (g << 8) | b;
}

// Rows [y0, y1) and columns [x0, x1) of an n x n square at (left, top),
// clipped to the picture; empty when it lies outside.
struct Clip {
  int32_t x0, y0, x1, y1;
  Clip(const ARGB::ImageView& v, int64_t left, int64_t top, int64_t w, int64_t h) {
    x0 = int32_t(std::clamp<int64_t>(left, 0, v.width));
    x1 = int32_t(std::clamp<int64_t>(left + w, 0, v.width));
    y0 = int32_t(std::clamp<int64_t>(top, 0, v.height));
    y1 = int32_t(std::clamp<int64_t>(top + h, 0, v.height));
  }
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The pixel work of one segment: drawing blends the pen's colour through its
// mask, erasing writes the erase colour wherever the mask is not 0.
struct DrawOp {
  const ARGB::ImageView& v;
  const CirclePen& pen;
  Pixel colour;

  void stamp(int64_t x, int64_t y) const {
    const int64_t n = pen.size(), left = x - n / 2, top = y - n / 2;
    const Clip c(v, left, top, n, n);
    if (c.empty()) return;
    const unsigned a = colour >> 24;
    for (int32_t py = c.y0; py < c.y1; ++py) {
      Pixel* row = v.row(py);
      const uint8_t* m = pen.mask() + (py - top) * n;
      for (int32_t px = c.x0; px < c.x1; ++px) {
        unsigned e = m[px - left];
        if (a == 255) {
          if (e == 255) {
            row[px] = colour;
            continue;
          }
        } else
          e = a * e / 255;
        if (e) blend(row[px], colour, e);
      }
    }
  }
  // A w x h block at (left, top), blended with the colour's own alpha.
  void block(int64_t left, int64_t top, int64_t w, int64_t h) const {
    const Clip c(v, left, top, w, h);
    const unsigned a = colour >> 24;
    if (c.empty() || a == 0) return;
    for (int32_t py = c.y0; py < c.y1; ++py) {
      Pixel* row = v.row(py);
      if (a == 255)
        std::fill(row + c.x0, row + c.x1, colour);
      else
        for (int32_t px = c.x0; px < c.x1; ++px)
          blend(row[px], colour, a);
    }
  }
};

struct EraseOp {
  const ARGB::ImageView& v;
  const CirclePen& pen;
  Pixel colour;

  void stamp(int64_t x, int64_t y) const {
    const int64_t n = pen.size(), left = x - n / 2, top = y - n / 2;
    const Clip c(v, left, top, n, n);
    for (int32_t py = c.y0; py < c.y1; ++py) {
      Pixel* row = v.row(py);
      const uint8_t* m = pen.mask() + (py - top) * n;
      for (int32_t px = c.x0; px < c.x1; ++px)
        if (m[px - left]) row[px] = colour;
    }
  }
  void block(int64_t left, int64_t top, int64_t w, int64_t h) const {
    const Clip c(v, left, top, w, h);
    for (int32_t py = c.y0; py < c.y1; ++py)
      std::fill(v.row(py) + c.x0, v.row(py) + c.x1, colour);
  }
};

// A straight segment of `len` pixels from (x, y) towards larger y
// (vertical) or larger x: a stamp at each end and a pen-wide run across
// every row (column) in between. The runs together are one block, painted
// row by row and clipped once.
template <class Op> void straight(const Op& op, int64_t x, int64_t y, int64_t len, bool vertical) {
  const int64_t n = op.pen.size();
  op.stamp(x, y);
  if (vertical) {
    op.block(x - n / 2, y, n, len);
    op.stamp(x, y + len);
  } else {
    op.block(x, y - n / 2, len, n);
    op.stamp(x + len, y);
  }
}

// A slanted segment: `major` steps of one pixel along the major axis from
// (a, b) (a on the major axis), moving b by one pixel towards the other end
// whenever the 16.16 accumulator passes 0xFFFF. Steps before the picture are
// jumped over arithmetically (the accumulator after k steps is k x step
// modulo 2^16); the walk stops once a stamp starts beyond the picture.
template <class Op>
void slanted(const Op& op, int64_t a, int64_t b, int64_t major, int64_t minor, int sign,
             bool vMajor) {
  const int64_t n = op.pen.size();
  const int64_t limit = vMajor ? op.v.height : op.v.width;
  const uint64_t step = uint64_t(minor) * 65536 / uint64_t(major);
  int64_t k = 0;
  const int64_t last = a - n / 2 + n - 1; // far edge of the first stamp
  if (last < 0) k = std::min<int64_t>(-last, major);
  uint64_t acc = uint64_t(k) * step;
  b += sign * int64_t(acc >> 16);
  acc &= 0xFFFF;
  for (; k < major; ++k) {
    const int64_t pa = a + k;
    if (pa - n / 2 >= limit) break;
    if (vMajor)
      op.stamp(b, pa);
    else
      op.stamp(pa, b);
    acc += step;
    if (acc > 0xFFFF) {
      acc -= 0x10000;
      b += sign;
    }
  }
}

template <class Op> void vLike(const Op& op, int64_t x, int64_t y, int64_t dx, int64_t dy) {
  if (dy < 0) x += dx, y += dy, dx = -dx, dy = -dy;
  slanted(op, y, x, dy, std::llabs(dx), dx < 0 ? -1 : 1, true);
}

template <class Op> void hLike(const Op& op, int64_t x, int64_t y, int64_t dx, int64_t dy) {
  if (dx < 0) x += dx, y += dy, dx = -dx, dy = -dy;
  slanted(op, x, y, dx, std::llabs(dy), dy < 0 ? -1 : 1, false);
}

// Overlapping stamps of a translucent pen would build up: a segment spreads
// the alpha over the pen's width instead.
Pixel segmentColour(const CirclePen& pen) {
  const Pixel c = pen.color();
  const unsigned a = c >> 24;
  if (a == 255) return c;
  return (c & 0xFFFFFF) | ((a / pen.size()) << 24);
}

} // namespace

Graphics::Graphics(Image& picture, ARGB::Pixel eraseColor) : m_picture(picture) {
  m_drawPen.setThick(kDrawThickness);
  m_erasePen.setThick(kEraseThickness);
  m_erasePen.setColor(eraseColor);
}

Graphics::~Graphics() = default;

void Graphics::drawPoint(int32_t x, int32_t y, ARGB::Pixel colour) {
  m_picture.setDrawn();
  DrawOp{m_picture.pixels(), m_drawPen, colour}.stamp(x, y);
}

void Graphics::erasePoint(int32_t x, int32_t y) {
  m_picture.setDrawn();
  EraseOp{m_picture.pixels(), m_erasePen, m_erasePen.color()}.stamp(x, y);
}

void Graphics::drawImage(int32_t x, int32_t y, const ARGB::ImageView& src) {
  m_picture.setDrawn();
  const ARGB::ImageView& v = m_picture.pixels();
  const Clip c(v, x, y, src.width, src.height);
  for (int32_t py = c.y0; py < c.y1; ++py) {
    const Pixel* s = src.row(py - y);
    Pixel* d = v.row(py);
    for (int32_t px = c.x0; px < c.x1; ++px)
      if (s[px - x]) d[px] = s[px - x];
  }
}

void Graphics::drawLine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  if (dx == 0)
    do_drawVLine(x, y, dy);
  else if (dy == 0)
    do_drawHLine(x, y, dx);
  else if (std::llabs(dx) < std::llabs(dy))
    do_drawVLikeLine(x, y, dx, dy);
  else
    do_drawHLikeLine(x, y, dx, dy);
}

void Graphics::eraseLine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  if (dx == 0)
    do_eraseVLine(x, y, dy);
  else if (dy == 0)
    do_eraseHLine(x, y, dx);
  else if (std::llabs(dx) < std::llabs(dy))
    do_eraseVLikeLine(x, y, dx, dy);
  else
    do_eraseHLikeLine(x, y, dx, dy);
}

void Graphics::do_drawVLine(int32_t x, int32_t y, int32_t dy) {
  m_picture.setDrawn();
  const int64_t top = dy < 0 ? int64_t(y) + dy : y;
  straight(DrawOp{m_picture.pixels(), m_drawPen, segmentColour(m_drawPen)}, x, top, std::llabs(dy),
           true);
}

void Graphics::do_drawHLine(int32_t x, int32_t y, int32_t dx) {
  m_picture.setDrawn();
  const int64_t left = dx < 0 ? int64_t(x) + dx : x;
  straight(DrawOp{m_picture.pixels(), m_drawPen, segmentColour(m_drawPen)}, left, y, std::llabs(dx),
           false);
}

void Graphics::do_drawVLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  m_picture.setDrawn();
  vLike(DrawOp{m_picture.pixels(), m_drawPen, segmentColour(m_drawPen)}, x, y, dx, dy);
}

void Graphics::do_drawHLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  m_picture.setDrawn();
  hLike(DrawOp{m_picture.pixels(), m_drawPen, segmentColour(m_drawPen)}, x, y, dx, dy);
}

void Graphics::do_eraseVLine(int32_t x, int32_t y, int32_t dy) {
  m_picture.setDrawn();
  const int64_t top = dy < 0 ? int64_t(y) + dy : y;
  straight(EraseOp{m_picture.pixels(), m_erasePen, m_erasePen.color()}, x, top, std::llabs(dy),
           true);
}

void Graphics::do_eraseHLine(int32_t x, int32_t y, int32_t dx) {
  m_picture.setDrawn();
  const int64_t left = dx < 0 ? int64_t(x) + dx : x;
  straight(EraseOp{m_picture.pixels(), m_erasePen, m_erasePen.color()}, left, y, std::llabs(dx),
           false);
}

void Graphics::do_eraseVLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  m_picture.setDrawn();
  vLike(EraseOp{m_picture.pixels(), m_erasePen, m_erasePen.color()}, x, y, dx, dy);
}

void Graphics::do_eraseHLikeLine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
  m_picture.setDrawn();
  hLike(EraseOp{m_picture.pixels(), m_erasePen, m_erasePen.color()}, x, y, dx, dy);
}

} // namespace WhiteBoard
