/*
 * Codes the opacity of a block as a 2-bit mode plus, for mixed blocks, runs or a bitmap. The
 * encoder counts opaque pixels to settle the uniform cases, then gathers run pairs in a local
 * array and writes nothing until it knows whether they beat the bitmap, so no output has to be
 * taken back. The decoder reads the mode and rebuilds runs in raster order, because each row after
 * the first is predicted from the one above.
 */
#include "BlockAlpha.h"

#include <algorithm>

namespace kvx {

namespace {

inline bool opaqueAt(const uint8_t* pixels, int stride, int x, int y) {
  return pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4 +
                3] != 0;
}

const int kMaxPairs = 1024;

} // namespace

void WriteAlphaRaw(const uint8_t* pixels, int w, int h, int stride, WMBitStream& out) {
  out.Put(3, 2);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      uint32_t byte = 0;
      for (int k = 0; k < 8; ++k)
        byte = (byte << 1) | (opaqueAt(pixels, stride, x + k, y) ? 1u : 0u);
      out.Put(byte, 8);
    }
    for (; x < w; ++x)
      out.Put(opaqueAt(pixels, stride, x, y) ? 1u : 0u, 1);
  }
}

void WriteAlphaRuns(bool firstTransparent, const uint16_t* pairs, int count, WMBitStream& out) {
  // The three bits are mode 2 followed by the reference state: 100 or 101. decodeBlockAlpha takes
  // the first two and ReadAlphaRuns the third.
  out.Put(4u + (firstTransparent ? 1u : 0u), 3);
  for (int i = 0; i < count; ++i)
    out.Put(pairs[i], 13);
}

int encodeBlockAlpha(const uint8_t* pixels, int w, int h, int stride, WMBitStream& out) {
  if (h <= 0 || w <= 0) {
    out.Put(0, 2);
    return 0;
  }
  // The pair limit taken from this count is 256 / 13 = 19 for a 16 x 16 block; with up to 8 pixels
  // it is 0, and a mixed block goes to the bitmap.
  const long n = static_cast<long>(w) * h;
  // Beyond this many pairs the bitmap is not larger.
  const int limit = static_cast<int>(std::min<long>(kMaxPairs, ((n + 7) / 8 * 8) / 13));
  uint16_t pairs[kMaxPairs];
  int stored = 0;
  bool overflow = false;
  long opaque = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      opaque += opaqueAt(pixels, stride, x, y);
  if (opaque == 0) {
    out.Put(0, 2);
    return 0;
  }
  if (opaque == n) {
    out.Put(1, 2);
    return 1;
  }
  // The first row's reference is the opposite of the first pixel, so the first pair starts with a
  // difference.
  const bool r0 = !opaqueAt(pixels, stride, 0, 0);
  int d = 0, s = 0;
  auto close = [&]() {
    if (stored >= limit) {
      overflow = true;
      return;
    }
    pairs[stored++] = static_cast<uint16_t>((d << 8) | s);
    if (stored >= limit) overflow = true;
    d = 0;
    s = 0;
  };
  for (int y = 0; y < h && !overflow; ++y) {
    for (int x = 0; x < w && !overflow; ++x) {
      bool state = opaqueAt(pixels, stride, x, y);
      bool ref = y == 0 ? r0 : opaqueAt(pixels, stride, x, y - 1);
      if (state != ref) {
        // A pair holds differing pixels first, then equal ones, so a difference after an equal run
        // starts a new pair. Counts 2 and 5 give 2 << 8 | 5 = 517.
        if (s > 0) {
          close();
          if (overflow) break;
        }
        // d has 5 bits and s has 8, so a count that reaches 31 or 255 closes its pair at once.
        if (++d == 31) close();
      } else if (++s == 255) {
        close();
      }
    }
  }
  if (!overflow && (d || s)) {
    if (stored < limit) {
      pairs[stored++] = static_cast<uint16_t>((d << 8) | s);
    } else {
      overflow = true;
    }
  }
  if (overflow) {
    WriteAlphaRaw(pixels, w, h, stride, out);
  } else {
    WriteAlphaRuns(r0, pairs, stored, out);
  }
  return 1;
}

void ReadAlphaRaw(RMBitStream& in, uint8_t* pixels, int w, int h, int stride) {
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < w; ++x) {
      uint32_t bit = in.Get(1);
      if (in.HasOverrun()) return;
      row[static_cast<size_t>(x) * 4 + 3] = bit ? 0xFF : 0;
    }
  }
}

void ReadAlphaRuns(RMBitStream& in, uint8_t* pixels, int w, int h, int stride) {
  const bool r0 = in.Get(1) == 1;
  if (in.HasOverrun()) return;
  const long n = static_cast<long>(w) * h;
  long p = 0;
  while (p < n) {
    uint32_t pair = in.Get(13);
    if (in.HasOverrun()) return;
    int d = static_cast<int>(pair >> 8), s = static_cast<int>(pair & 0xFF);
    // Testing p as well cuts a last pair that claims more pixels than the block has.
    for (int k = 0; k < d + s && p < n; ++k, ++p) {
      int x = static_cast<int>(p % w), y = static_cast<int>(p / w);
      bool ref = y == 0 ? r0 : opaqueAt(pixels, stride, x, y - 1);
      bool state = k < d ? !ref : ref;
      pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4 +
             3] = state ? 0xFF : 0;
    }
  }
}

int decodeBlockAlpha(RMBitStream& in, uint8_t* pixels, int w, int h, int stride) {
  uint32_t mode = in.Get(2);
  if (in.HasOverrun()) return -1;
  switch (mode) {
  case 0:
    return 0;
  case 1:
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4 +
               3] = 0xFF;
    return 1;
  case 2:
    ReadAlphaRuns(in, pixels, w, h, stride);
    return 1;
  default:
    ReadAlphaRaw(in, pixels, w, h, stride);
    return 1;
  }
}

} // namespace kvx
