/*
 * Draws repeatable fake screens and computes what a decoder should show for them. Random detail
 * comes from a seeded Rng, so equal arguments give equal images. desktop() paints from back to
 * front with the smaller painters, then clears the alpha of the areas left out. A zero top byte
 * marks such pixels: referenceDecode() fills them with a vertical gradient and reduces the others
 * to b bits per channel, and psnr() leaves them out of its error.
 */
#include "ScreenContent.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {

struct Clip {
  int x0, y0, x1, y1;
};

// Half-open bounds inside the screen: x = -5 with w = 20 gives columns 0 to 14. A rectangle fully
// outside gets an upper bound at or below the lower one, so the callers' loops do not run.
Clip clip(const Screen& s, int x, int y, int w, int h) {
  return {std::max(0, x), std::max(0, y), std::min(s.w, x + w), std::min(s.h, y + h)};
}

int channel(uint32_t c, int shift) {
  return static_cast<int>((c >> shift) & 0xFF);
}

uint32_t mix(uint32_t a, uint32_t b, int num, int den) {
  auto m = [&](int sh) { return (channel(a, sh) * (den - num) + channel(b, sh) * num) / den; };
  return rgb(m(16), m(8), m(0));
}

} // namespace

Screen Screen::crop(int x, int y, int cw, int ch) const {
  // Only the size is cut to the source, so x and y must already lie inside it.
  cw = std::min(cw, w - x);
  ch = std::min(ch, h - y);
  Screen out(cw, ch);
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i)
      out.at(i, j) = at(x + i, y + j);
  return out;
}

void fillRect(Screen& s, int x, int y, int w, int h, uint32_t colour) {
  Clip c = clip(s, x, y, w, h);
  for (int j = c.y0; j < c.y1; ++j)
    for (int i = c.x0; i < c.x1; ++i)
      s.at(i, j) = colour;
}

void gradient(Screen& s, int x, int y, int w, int h, uint32_t c0, uint32_t c1, bool vertical) {
  Clip c = clip(s, x, y, w, h);
  // One less than the length, so that the last pixel gets exactly c1; over 5 pixels the third is
  // 2/4 of the way. Offsets count from the unclipped edge, so clipping does not shift the colours.
  int den = std::max(1, (vertical ? h : w) - 1);
  for (int j = c.y0; j < c.y1; ++j)
    for (int i = c.x0; i < c.x1; ++i)
      s.at(i, j) = mix(c0, c1, vertical ? j - y : i - x, den);
}

void glyphRows(Screen& s, int x, int y, int w, int h, uint32_t fg, uint32_t bg, uint64_t seed,
               int glyphs, int firstRow) {
  fillRect(s, x, y, w, h, bg);
  const int gw = 7, gh = 14, margin = 4;
  const int perRow = std::max(1, (w - 2 * margin) / gw);
  const uint32_t half = mix(bg, fg, 1, 2);
  int shown = 0;
  for (int row = 0; margin + (row + 1) * gh <= h; ++row) {
    // The seed follows the absolute row number, so raising firstRow by 1 moves the same text up
    // one row, as scrolling does.
    Rng line(seed * 7919 + static_cast<uint64_t>(row + firstRow));
    int length = line.range(perRow / 3, perRow);
    for (int k = 0; k < length; ++k) {
      // Spaces count towards the limit too. A higher limit leaves the earlier glyphs as they were,
      // so text seems to be typed on.
      if (glyphs >= 0 && shown >= glyphs) return;
      ++shown;
      uint32_t ch = line.next();
      if (ch % 7 == 0) continue; // a space
      int gx = x + margin + k * gw, gy = y + margin + row * gh;
      // A 5 x 9 shape from the glyph's bits, edges half-tone.
      Rng shape(ch % 64);
      // Bit 18 is forced on; it maps to column 3 of row 3, so no shape is blank.
      uint32_t bits = shape.next() | 0x40000u;
      for (int j = 0; j < 9; ++j) {
        for (int i = 0; i < 5; ++i) {
          bool on = (bits >> ((j * 5 + i) % 31)) & 1u;
          bool edge = ((bits >> ((j * 3 + i * 7) % 29)) & 3u) == 0;
          if (gx + i >= std::min(s.w, x + w) || gy + j + 2 >= std::min(s.h, y + h)) continue;
          if (gx + i < 0 || gy + j + 2 < 0) continue;
          if (on)
            s.at(gx + i, gy + j + 2) = fg;
          else if (edge)
            s.at(gx + i, gy + j + 2) = half;
        }
      }
    }
  }
}

void windowFrame(Screen& s, int x, int y, int w, int h, uint32_t bg) {
  const uint32_t border = rgb(0x44, 0x48, 0x50), title = rgb(0x2B, 0x57, 0x9A);
  fillRect(s, x, y, w, h, border);
  gradient(s, x + 1, y + 1, w - 2, 22, title, rgb(0x3C, 0x6E, 0xB8), false);
  glyphRows(s, x + 6, y + 3, std::min(160, w / 2), 18, rgb(255, 255, 255), title, 99, 18);
  for (int b = 0; b < 3; ++b)
    fillRect(s, x + w - 20 - b * 18, y + 5, 14, 14,
             b == 0 ? rgb(0xD0, 0x40, 0x30) : rgb(0xE0, 0xE0, 0xE0));
  // The content starts below the border, 22 title rows and one more border row, and leaves the
  // bottom border free: 24 + h - 25 = h - 1.
  fillRect(s, x + 1, y + 24, w - 2, h - 25, bg);
}

// The waves use screen coordinates, so a moved photo shows another part of the same pattern.
// Without noise the values stay within 28 to 228; a noise of 3 adds -3 to 3.
void photo(Screen& s, int x, int y, int w, int h, uint64_t seed, int noise) {
  Clip c = clip(s, x, y, w, h);
  Rng r(seed);
  double fx[3], fy[3], ph[3];
  for (int k = 0; k < 3; ++k) {
    fx[k] = 0.01 + (r.next() % 1000) / 20000.0;
    fy[k] = 0.01 + (r.next() % 1000) / 25000.0;
    ph[k] = (r.next() % 628) / 100.0;
  }
  for (int j = c.y0; j < c.y1; ++j) {
    for (int i = c.x0; i < c.x1; ++i) {
      int v[3];
      for (int k = 0; k < 3; ++k) {
        double base = 128 + 70 * std::sin(i * fx[k] + ph[k]) * std::cos(j * fy[k] - ph[k]) +
                      30 * std::sin((i + j) * fx[(k + 1) % 3]);
        int n =
            noise ? static_cast<int>(r.next() % static_cast<uint32_t>(2 * noise + 1)) - noise : 0;
        v[k] = std::clamp(static_cast<int>(base) + n, 0, 255);
      }
      s.at(i, j) = rgb(v[0], v[1], v[2]);
    }
  }
}

void shapeEllipse(Screen& s, int x, int y, int w, int h) {
  Clip c = clip(s, x, y, w, h);
  double cx = x + w / 2.0, cy = y + h / 2.0, rx = w / 2.0, ry = h / 2.0;
  for (int j = c.y0; j < c.y1; ++j) {
    for (int i = c.x0; i < c.x1; ++i) {
      // Measured from pixel centres: in a 4 x 4 box a corner has 0.75 * 0.75 * 2 = 1.125 and loses
      // its alpha, while its colour bits stay.
      double dx = (i + 0.5 - cx) / rx, dy = (j + 0.5 - cy) / ry;
      if (dx * dx + dy * dy > 1.0) s.at(i, j) &= 0x00FFFFFFu;
    }
  }
}

void clearAlpha(Screen& s, int x, int y, int w, int h) {
  Clip c = clip(s, x, y, w, h);
  for (int j = c.y0; j < c.y1; ++j)
    for (int i = c.x0; i < c.x1; ++i)
      s.at(i, j) &= 0x00FFFFFFu;
}

Screen desktop(int w, int h, uint64_t seed, const DesktopState& st) {
  Screen s(w, h);
  gradient(s, 0, 0, w, h, rgb(0x1E, 0x3C, 0x5A), rgb(0x3A, 0x70, 0x8C), true);
  // Task bar.
  fillRect(s, 0, h - 28, w, 28, rgb(0x20, 0x20, 0x24));
  glyphRows(s, 40, h - 26, std::min(w - 40, 300), 24, rgb(230, 230, 230), rgb(0x20, 0x20, 0x24),
            seed + 1, 40);
  fillRect(s, 4, h - 24, 20, 20, rgb(0x30, 0x90, 0xE0));
  // Editor window: text being typed.
  int ew = w * 11 / 20, eh = h * 3 / 5;
  windowFrame(s, w / 40, h / 30, ew, eh, rgb(255, 255, 255));
  glyphRows(s, w / 40 + 1, h / 30 + 24, ew - 2, eh - 25, rgb(0x10, 0x10, 0x10), rgb(255, 255, 255),
            seed + 2, st.typed);
  // Terminal window: scrolled text.
  int tx = w / 2, ty = h / 2, tw = w * 9 / 20, th = h * 2 / 5 - 30;
  windowFrame(s, tx, ty, tw, th, rgb(0x18, 0x18, 0x18));
  glyphRows(s, tx + 1, ty + 24, tw - 2, th - 25, rgb(0x40, 0xE0, 0x40), rgb(0x18, 0x18, 0x18),
            seed + 3, -1, st.scroll);
  // Photo window (moves).
  int pw = w / 3, ph = h / 3;
  // A negative position selects the default place, not one off the screen.
  int px = st.winX >= 0 ? st.winX : w * 3 / 5, py = st.winY >= 0 ? st.winY : h / 12;
  windowFrame(s, px, py, pw, ph, rgb(0, 0, 0));
  photo(s, px + 1, py + 24, pw - 2, ph - 25, seed + 4);
  // A shaped window, and a strip that is not shared.
  int sx = w / 20, sy = h * 7 / 10, sw = w / 6, sh = h / 5;
  gradient(s, sx, sy, sw, sh, rgb(0xF0, 0xC0, 0x40), rgb(0xA0, 0x30, 0x80), false);
  glyphRows(s, sx + sw / 4, sy + sh / 3, sw / 2, std::max(20, sh / 3), rgb(0, 0, 0),
            rgb(0xF0, 0xE0, 0xD0), seed + 5, 12);
  // Must follow the painting, which writes whole pixels and would replace the cleared alpha.
  shapeEllipse(s, sx, sy, sw, sh);
  clearAlpha(s, w - w / 16, 0, w / 16, h / 2);
  return s;
}

Screen photoScreen(int w, int h, uint64_t seed, int noise) {
  Screen s(w, h);
  photo(s, 0, 0, w, h, seed, noise);
  return s;
}

uint32_t gradientRow(int y, int h, uint32_t top, uint32_t bottom) {
  // q avoids a division by zero for a single row. With h = 5, row 1 between 100 and 200 gets (100
  // * 3 + 200 * 1) / 4 = 125.
  int d = h - 1, q = d ? d : 1;
  uint32_t out = 0;
  for (int sh = 0; sh <= 16; sh += 8) {
    long c = (static_cast<long>(channel(top, sh)) * (d - y) +
              static_cast<long>(channel(bottom, sh)) * y) /
             q;
    out |= static_cast<uint32_t>(std::min(255L, c)) << sh;
  }
  return out;
}

Screen referenceDecode(const Screen& src, int b, uint32_t top, uint32_t bottom) {
  Screen out(src.w, src.h);
  for (int y = 0; y < src.h; ++y) {
    uint32_t row = gradientRow(y, src.h, top, bottom);
    for (int x = 0; x < src.w; ++x) {
      uint32_t p = src.at(x, y);
      if ((p >> 24) == 0) {
        out.at(x, y) = row;
        continue;
      }
      // The low bits are lost and come back as zeros: with b = 5 a channel of 203 becomes 25, then
      // 200.
      uint32_t v = 0;
      for (int sh = 0; sh <= 16; sh += 8)
        v |= static_cast<uint32_t>(channel(p, sh) >> (8 - b)) << sh;
      // An opaque pixel never keeps the value 0: with b = 5, black comes out with blue 8.
      if (v == 0) v = 1;
      uint32_t up = 0xFF000000u;
      for (int sh = 0; sh <= 16; sh += 8)
        up |= static_cast<uint32_t>(std::min(255, channel(v, sh) << (8 - b))) << sh;
      out.at(x, y) = up;
    }
  }
  return out;
}

// The alpha of a alone decides which pixels count, and b must have at least as many pixels. A
// difference of 1 in every channel gives about 48.1 dB.
double psnr(const Screen& a, const Screen& b) {
  double se = 0;
  long n = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    if ((a.px[i] >> 24) == 0) continue;
    for (int sh = 0; sh <= 16; sh += 8) {
      double d = channel(a.px[i], sh) - channel(b.px[i], sh);
      se += d * d;
      ++n;
    }
  }
  // Equal images would divide by zero, so 99 stands for no difference or nothing to compare.
  if (n == 0 || se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * n / se);
}

} // namespace testsupport
