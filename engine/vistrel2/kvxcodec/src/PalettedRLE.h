#pragma once

// The lossless layer of a coded block: a palette, a median edge predictor and
// runs that alternate between literal pixels and predicted ones.

#include "BitStream.h"

#include <cstdint>
#include <vector>

namespace kvx {

// Codes w x h pixels (rows of w x 4 bytes, channels already reduced to b
// bits) into out, whose capacity is 8 bytes per pixel. Returns the number of
// bytes, or -1 when they did not fit.
int encodeBlockPalettedRLE(const uint8_t* pixels, int w, int h, uint8_t* out, int b);
// Decodes into w x h pixels (stride w x 4) with b-bit channels. False when
// the data are damaged (a run past the block, an index outside the palette,
// data that end early); out is then left as it was.
bool decodeBlockPalettedRLE(RMBitStream& in, uint8_t* out, int w, int h, int b);
bool decodeBlockPalettedRLE(const uint8_t* data, int length, uint8_t* out, int w, int h, int b);

namespace rle {

// Smallest L with 2^L >= n (0 for n <= 1).
inline int ceilLog2(uint32_t n) {
  return n <= 1 ? 0 : 32 - __builtin_clz(n - 1);
}

// 24-bit coding value of a pixel: 0 transparent, opaque black as 1.
inline uint32_t pixelValue(uint32_t px) {
  if ((px >> 24) == 0) return 0;
  uint32_t v = px & 0xFFFFFF;
  return v ? v : 1;
}

inline uint32_t medianChannel(uint32_t a, uint32_t c, uint32_t d) {
  uint32_t lo = a < c ? a : c, hi = a < c ? c : a;
  if (d >= hi) return lo;
  if (d <= lo) return hi;
  return a + c - d;
}

// The prediction of the value at (x, y) from its left, upper and upper-left
// neighbours in v (raster order, row length w).
inline uint32_t predict(const uint32_t* v, int w, int x, int y) {
  size_t p = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
  if (y == 0) return x ? v[p - 1] : 0;
  if (x == 0) return v[p - static_cast<size_t>(w)];
  uint32_t a = v[p - 1], c = v[p - static_cast<size_t>(w)], d = v[p - static_cast<size_t>(w) - 1];
  if (a == c || d == c) return a;
  if (d == a) return c;
  return medianChannel(a & 0xFF, c & 0xFF, d & 0xFF) |
         medianChannel((a >> 8) & 0xFF, (c >> 8) & 0xFF, (d >> 8) & 0xFF) << 8 |
         medianChannel(a >> 16, c >> 16, d >> 16) << 16;
}

// Runs, palette and (for the container's estimate) per-tile statistics of
// one block's values.
class Analysis {
public:
  // values: w x h coding values in raster order (kept by pointer).
  void run(const uint32_t* values, int w, int h, bool tileStats);
  // Writes the lossless layer with colour fields of b bits.
  void write(WMBitStream& out, int b) const;

  int w = 0, h = 0;
  uint32_t n = 0;
  int L = 0;
  // Run lengths, literal first (possibly empty), then alternating.
  std::vector<uint32_t> runs;
  // Distinct literal values in order of first appearance.
  std::vector<uint32_t> palette;
  std::vector<uint32_t> counts;
  std::vector<uint32_t> tileMask; // per palette value: tiles it occurs in
  // Per tile: literal pixels and bits of run lengths starting there.
  std::vector<uint32_t> tileLiterals;
  std::vector<uint32_t> tileRunBits;
  uint32_t opaque = 0;
  int tilesX = 0, tiles = 0;

  int find(uint32_t value) const;

private:
  int add(uint32_t value);
  const uint32_t* m_values = nullptr;
  // Palette index of every literal pixel, in order.
  std::vector<int> m_litIndex;
  mutable std::vector<int> m_written; // palette index -> written index
  std::vector<int> m_head;            // 101 hash chains
  std::vector<int> m_next;
};

} // namespace rle
} // namespace kvx
