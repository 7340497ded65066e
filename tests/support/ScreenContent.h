#pragma once

// Generated screen content for the screen codec's tests, its benchmark and
// end-to-end tests: glyph rows on flat backgrounds, window frames, gradients,
// photo-like noise and shaped (partly transparent) windows. Pixels are
// 32-bit 0xAARRGGBB words (blue first in memory); alpha 0 is transparent.
// Everything is a pure function of its arguments and seed.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

struct Screen {
  Screen() = default;
  Screen(int width, int height, uint32_t colour = 0)
      : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height), colour) {}
  int w = 0, h = 0;
  std::vector<uint32_t> px;

  uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + x]; }
  uint32_t at(int x, int y) const {
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + x];
  }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(px.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(px.data()); }
  int stride() const { return w * 4; }
  // A copy of the area (clipped to the screen).
  Screen crop(int x, int y, int cw, int ch) const;
};

// Small deterministic generator.
class Rng {
public:
  explicit Rng(uint64_t seed) : m_s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    m_s += 0x9E3779B97F4A7C15ull;
    uint64_t z = m_s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
  int range(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1));
  }

private:
  uint64_t m_s;
};

inline uint32_t rgb(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r & 0xFF) << 16 |
         static_cast<uint32_t>(g & 0xFF) << 8 | static_cast<uint32_t>(b & 0xFF);
}

// Drawing primitives (each clipped to the screen).
void fillRect(Screen& s, int x, int y, int w, int h, uint32_t colour);
// Linear gradient from c0 to c1, left to right or top to bottom.
void gradient(Screen& s, int x, int y, int w, int h, uint32_t c0, uint32_t c1, bool vertical);
// Rows of anti-aliased glyph-like shapes on a flat background.
void glyphRows(Screen& s, int x, int y, int w, int h, uint32_t fg, uint32_t bg, uint64_t seed,
               int glyphs = -1, int firstRow = 0);
// A window: border, title bar with buttons, client area in bg.
void windowFrame(Screen& s, int x, int y, int w, int h, uint32_t bg);
// Smooth photo-like colours with noise of the given amplitude.
void photo(Screen& s, int x, int y, int w, int h, uint64_t seed, int noise = 12);
// Makes everything outside an ellipse inscribed in the area transparent.
void shapeEllipse(Screen& s, int x, int y, int w, int h);
// Makes the area transparent (colour bytes kept: receivers must not show them).
void clearAlpha(Screen& s, int x, int y, int w, int h);

// A desktop of the given size. typed: glyphs shown in the editor window (-1
// all); scroll: text rows scrolled in the terminal; winX, winY: where the
// photo window stands (a moving window).
struct DesktopState {
  int typed = -1;
  int scroll = 0;
  int winX = -1, winY = -1;
};
Screen desktop(int w, int h, uint64_t seed, const DesktopState& state = DesktopState());
// A screen of photo-like noise only.
Screen photoScreen(int w, int h, uint64_t seed, int noise = 12);

// What a lossless receiver shows: every opaque pixel reduced to b bits
// (opaque black as blue 1) and scaled back up with alpha 255; every
// transparent pixel the colour of its row in the vertical gradient from top
// to bottom (alpha 0).
Screen referenceDecode(const Screen& src, int b, uint32_t top = 0xCCD1CC,
                       uint32_t bottom = 0x666B66);
// The gradient colour of row y of a screen h rows high.
uint32_t gradientRow(int y, int h, uint32_t top, uint32_t bottom);

// Peak signal-to-noise ratio over blue, green and red of the opaque pixels.
double psnr(const Screen& a, const Screen& b);

} // namespace testsupport
