/*
 * Decides whether a block changed by walking two pictures until one pixel pair passes the chosen
 * mode's test. A mode supplies only that test; the shared scan handles rows, strides and early
 * exit. In every mode a pixel that is transparent on just one side counts as a change, while
 * differing nonzero alpha values alone do not.
 */
#include "BlockCompare.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kvx {

namespace {

inline uint32_t load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline bool oneTransparent(uint32_t a, uint32_t b) {
  return ((a >> 24) == 0) != ((b >> 24) == 0);
}

inline bool bothOpaque(uint32_t a, uint32_t b) {
  return (a >> 24) != 0 && (b >> 24) != 0;
}

// ORs the channel distances instead of taking the largest. With masks made of top bits this still
// asks whether some channel reaches the lowest mask bit: 20 and 12 give 0x1C, which misses 0xE0
// (32 and up) but meets 0xF0 (16 and up).
inline uint32_t distance(uint32_t a, uint32_t b) {
  uint32_t d = 0;
  for (int sh = 0; sh <= 16; sh += 8)
    d |= static_cast<uint32_t>(
        std::abs(static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF)));
  return d;
}

// Rows that are byte-equal are passed over with memcmp, which is what keeps
// an unchanged screen cheap; a row that differs is tested pixel by pixel.
template <typename Differs>
bool scan(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h,
          Differs differs) {
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    const uint8_t* ra = a + static_cast<std::ptrdiff_t>(y) * strideA;
    const uint8_t* rb = b + static_cast<std::ptrdiff_t>(y) * strideB;
    if (std::memcmp(ra, rb, rowBytes) == 0) continue;
    for (int x = 0; x < w; ++x) {
      uint32_t pa = load(ra + 4 * x), pb = load(rb + 4 * x);
      if (pa != pb && differs(pa, pb)) return true;
    }
  }
  return false;
}

} // namespace

int effectiveCompareMode(unsigned setting, int dynamicType) {
  if (setting >= 1 && setting <= 5) return static_cast<int>(setting);
  // Settings outside 1..6 give mode 5; the dynamic one yields only 3, 4 or 5.
  if (setting != 6) return 5;
  return dynamicType == 2 ? 3 : dynamicType == 3 ? 4 : 5;
}

bool compareBlocksDist(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h,
                       uint32_t mask) {
  return scan(a, strideA, b, strideB, w, h, [mask](uint32_t pa, uint32_t pb) {
    return oneTransparent(pa, pb) || (bothOpaque(pa, pb) && (distance(pa, pb) & mask) != 0);
  });
}

bool isBlockChanged(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h,
                    int mode) {
  switch (mode) {
  case 1:
    // Colours hidden under two transparent pixels still count here, unlike in the other modes.
    return scan(a, strideA, b, strideB, w, h, [](uint32_t pa, uint32_t pb) {
      return ((pa ^ pb) & 0xFFFFFF) != 0 || oneTransparent(pa, pb);
    });
  case 2:
    return compareBlocksDist(a, strideA, b, strideB, w, h, 0xE0);
  case 3:
    return compareBlocksDist(a, strideA, b, strideB, w, h, 0xF0);
  case 4:
    return compareBlocksDist(a, strideA, b, strideB, w, h, 0xF8);
  default:
    // Compares the top five bits of each channel, not a distance: 7 and 8 differ, 8 and 15 do not.
    return scan(a, strideA, b, strideB, w, h, [](uint32_t pa, uint32_t pb) {
      return oneTransparent(pa, pb) || (bothOpaque(pa, pb) && ((pa ^ pb) & 0x00F8F8F8u) != 0);
    });
  }
}

} // namespace kvx
