/*
 * Codes a block of 24-bit values losslessly as a method number, an optional palette and run
 * lengths that alternate between literal and predicted pixels. Analysis::run splits the block and
 * gathers the palette, then Analysis::write chooses how to send the literals; the values given to
 * run must outlive write, because they are kept by pointer. The decoder derives the same field
 * widths from block and palette size, so a change to one side needs its mirror in the other.
 * Predicted pixels take no bits, since the decoder repeats the prediction from values already
 * rebuilt.
 */
#include "PalettedRLE.h"

#include <algorithm>
#include <cstring>

namespace kvx {
namespace rle {

namespace {

const int kChains = 101;

// Bits putRun spends on a run of r; the limits 8 and 39 have to match the ones there or
// tileRunBits goes wrong.
inline int runBits(uint32_t r, int L) {
  return r < 8 ? 4 : r < 39 ? 7 : L + 2;
}

// The leading bits tell the three forms apart: 0 up to 7, 10 for 8 to 38, 11 beyond. A run of 10
// becomes 66, binary 1000010; the decoder reads 8, then 2, and (8 - 8) * 8 + 2 + 8 gives 10.
inline void putRun(WMBitStream& out, uint32_t r, int L) {
  if (r <= 7) {
    out.Put(r, 4);
  } else if (r <= 38) {
    out.Put(r + 56, 7);
  } else {
    // With L = 8 a run of 100 is 92 + 768 = 860 in 10 bits. A run is no longer than the block, so
    // r - 8 stays below 2^L and leaves the two marker bits intact.
    out.Put((r - 8) + (3u << L), L + 2);
  }
}

inline void putColour(WMBitStream& out, uint32_t v, int b) {
  out.Put(v & 0xFF, b);
  out.Put((v >> 8) & 0xFF, b);
  out.Put(v >> 16, b);
}

} // namespace

int Analysis::find(uint32_t value) const {
  for (int i = m_head[value % kChains]; i >= 0; i = m_next[static_cast<size_t>(i)])
    if (palette[static_cast<size_t>(i)] == value) return i;
  return -1;
}

// Palette, counts, tileMask and m_next grow together, so one index serves all four. The count
// starts at 0 because the caller adds the occurrence.
int Analysis::add(uint32_t value) {
  int i = find(value);
  if (i >= 0) return i;
  i = static_cast<int>(palette.size());
  palette.push_back(value);
  counts.push_back(0);
  tileMask.push_back(0);
  m_next.push_back(m_head[value % kChains]);
  m_head[value % kChains] = i;
  return i;
}

void Analysis::run(const uint32_t* values, int width, int height, bool tileStats) {
  w = width;
  h = height;
  n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  L = ceilLog2(n);
  m_values = values;
  opaque = 0;
  palette.clear();
  counts.clear();
  tileMask.clear();
  m_next.clear();
  m_litIndex.clear();
  m_head.assign(kChains, -1);
  tilesX = (w + 15) / 16;
  tiles = tilesX * ((h + 15) / 16);
  if (tileStats) {
    tileLiterals.assign(static_cast<size_t>(tiles), 0);
    tileRunBits.assign(static_cast<size_t>(tiles), 0);
  }
  // Palette and tile statistics of one literal pixel, in raster order.
  auto literal = [&](size_t q, int x, int y) {
    const int i = add(values[q]);
    m_litIndex.push_back(i);
    ++counts[static_cast<size_t>(i)];
    if (tileStats) {
      const int t = (y >> 4) * tilesX + (x >> 4);
      ++tileLiterals[static_cast<size_t>(t)];
      // One bit per 16 x 16 tile, so the tile number has to stay below 32; a 64 x 64 block has 16
      // tiles.
      tileMask[static_cast<size_t>(i)] |= 1u << t;
    }
  };

  // Runs, literal first; a single predicted pixel between two literal runs
  // is absorbed into one literal run (and counted as a literal).
  runs.clear();
  // The list opens with a literal run even when the first pixel is predicted (a transparent one
  // is); that run then has length 0 and the decoder needs no flag for the starting kind.
  runs.push_back(0);
  bool lit = true;
  size_t p = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, ++p) {
      const uint32_t v = values[p];
      opaque += v != 0;
      const bool isLit = v != predict(values, w, x, y);
      if (isLit == lit) {
        ++runs.back();
        if (isLit) literal(p, x, y);
      } else if (isLit) {
        // A literal run of 3, one predicted pixel and a new literal become one run of 5, which
        // saves two run codes. The absorbed pixel is registered before the current one to keep
        // m_litIndex in raster order; at x = 0 it is the last pixel of the row above.
        if (runs.back() == 1 && runs.size() >= 2 && runs[runs.size() - 2] > 0) {
          runs.pop_back();
          runs.back() += 2;
          if (x > 0)
            literal(p - 1, x - 1, y);
          else
            literal(p - 1, w - 1, y - 1);
        } else {
          runs.push_back(1);
        }
        literal(p, x, y);
        lit = true;
      } else {
        runs.push_back(1);
        lit = false;
      }
    }
  }

  // Run-length bits, charged to the tile of each run's first pixel.
  if (tileStats) {
    p = 0;
    for (uint32_t r : runs) {
      const size_t q = std::min<size_t>(p, n - 1);
      const int t = static_cast<int>((q / static_cast<size_t>(w)) / 16) * tilesX +
                    static_cast<int>((q % static_cast<size_t>(w)) / 16);
      tileRunBits[static_cast<size_t>(t)] += static_cast<uint32_t>(runBits(r, L));
      p += r;
    }
  }
}

void Analysis::write(WMBitStream& out, int b) const {
  const uint32_t iall = static_cast<uint32_t>(palette.size());
  // f counts the values that occur more than once and hrep their pixels; s counts the values seen
  // once.
  uint32_t f = 0, hrep = 0, s = 0;
  for (uint32_t c : counts) {
    if (c > 1) {
      ++f;
      hrep += c;
    } else {
      ++s;
    }
  }
  const uint32_t cbits = 3u * static_cast<uint32_t>(b);
  // Method 0 sends indices into the full palette, 7 plain colours, and 1 to 6 a group number of
  // that many bits, with single values escaped. A palette as large as the block goes to method 7,
  // which keeps P below n as the decoder's modulo requires.
  int method;
  if (iall < 2 && !(n == 1 && opaque == 1)) {
    method = 0;
  } else if (f == 0 || iall == n) {
    // Also a single opaque pixel: its palette-size field has no bits.
    method = 7;
  } else if (f == iall) {
    method = 0;
  } else {
    // Run codes cost the same in any method and are left out. With f = 5 and k = 2 there are 3
    // usable groups of 2 entries, so ik = 1: a repeated value takes 3 bits, a single one 2 + 24
    // when b = 8. A tie keeps the smaller method.
    uint64_t best = uint64_t(iall) * cbits + uint64_t(hrep + s) * ceilLog2(iall);
    method = 0;
    for (int k = 1; k <= 6; ++k) {
      uint32_t groups = (1u << k) - 1;
      int ik = ceilLog2((f + groups - 1) / groups);
      uint64_t cost = uint64_t(f) * cbits + uint64_t(hrep) * uint64_t(k + ik) +
                      uint64_t(s) * (cbits + static_cast<uint32_t>(k));
      if (cost < best) {
        best = cost;
        method = k;
      }
    }
  }

  out.Put(static_cast<uint32_t>(method), 3);
  // Index of each palette value in the written palette (-1: escaped).
  std::vector<int>& index = m_written;
  uint32_t P = 0;
  if (method == 0) {
    P = iall;
    out.Put(P, L);
    for (uint32_t v : palette)
      putColour(out, v, b);
    if (P <= 1) {
      // Not mixed means wholly transparent or one opaque colour throughout, so no runs follow the
      // flag.
      bool mixed = opaque != 0 && opaque != n;
      out.Put(mixed ? 1 : 0, 1);
      if (!mixed) return;
    }
  } else if (method < 7) {
    P = f;
    out.Put(P, L);
    index.assign(palette.size(), -1);
    int next = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
      if (counts[i] > 1) {
        index[i] = next++;
        putColour(out, palette[i], b);
      }
    }
  }

  const int i0 = ceilLog2(P);
  const uint32_t escape = method >= 1 && method <= 6 ? (1u << method) - 1 : 0;
  const int ik = escape ? ceilLog2((P + escape - 1) / escape) : 0;
  size_t p = 0, literal = 0;
  bool lit = true;
  for (uint32_t r : runs) {
    putRun(out, r, L);
    if (lit) {
      for (uint32_t k = 0; k < r; ++k, ++literal) {
        uint32_t v = m_values[p + k];
        const int at = m_litIndex[literal];
        if (method == 7) {
          putColour(out, v, b);
        } else if (method == 0) {
          out.Put(static_cast<uint32_t>(at), i0);
        } else {
          int e = index[static_cast<size_t>(at)];
          if (e < 0) {
            out.Put(escape, method);
            putColour(out, v, b);
          } else {
            // Index 4 with ik = 1 goes out as group 2 and low bit 0. ik was rounded up, so the
            // group number stays below escape.
            out.Put(static_cast<uint32_t>(e) >> ik, method);
            out.Put(static_cast<uint32_t>(e) & bs_bit_mask[ik], ik);
          }
        }
      }
    }
    p += r;
    lit = !lit;
  }
}

// ---- decoding ----

namespace {

inline uint32_t getColour(RMBitStream& in, int b) {
  uint32_t blue = in.Get(b);
  uint32_t green = in.Get(b);
  uint32_t red = in.Get(b);
  return (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF);
}

} // namespace

} // namespace rle

// Pixels are rebuilt in values and copied to out after the last check, which is how a failed call
// leaves out untouched.
bool decodeBlockPalettedRLE(RMBitStream& in, uint8_t* out, int w, int h, int b) {
  using namespace rle;
  if (w <= 0 || h <= 0 || b < 1 || b > 8) return false;
  const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  const int L = ceilLog2(n);
  thread_local std::vector<uint32_t> values;
  thread_local std::vector<uint32_t> palette;
  values.resize(n);

  const int method = static_cast<int>(in.Get(3));
  uint32_t P = 0;
  palette.clear();
  bool solid = false;
  if (method < 7) {
    // The modulo keeps a damaged size below the number of pixels; for n = 1 it gives 0.
    P = in.Get(L) % n;
    for (uint32_t i = 0; i < P && !in.HasOverrun(); ++i)
      palette.push_back(getColour(in, b));
    if (in.HasOverrun()) return false;
    // The flag exists in the stream just for method 0 with at most one value, and the order of
    // these tests keeps its bit from being read otherwise.
    if (P <= 1 && method == 0 && in.Get(1) == 0) {
      uint32_t v = P ? palette[0] : 0;
      std::fill(values.begin(), values.end(), v);
      solid = true;
    }
  }
  if (!solid) {
    const int i0 = ceilLog2(P);
    const uint32_t escape = method >= 1 && method <= 6 ? (1u << method) - 1 : 0;
    const int ik = escape ? ceilLog2((P + escape - 1) / escape) : 0;
    uint32_t p = 0;
    bool lit = true;
    // An empty run leaves p in place but uses up four bits, so the overrun check still ends the
    // loop on damaged data.
    while (p < n) {
      uint32_t g = in.Get(4), r;
      if (g <= 7) {
        r = g;
      } else if (g <= 11) {
        r = (g - 8) * 8 + in.Get(3) + 8;
      } else {
        if (L < 2) return false;
        r = in.Get(L - 2) + ((g - 12) << (L - 2)) + 8;
      }
      // Compared with what is left instead of added to p, so a huge r cannot wrap around.
      if (in.HasOverrun() || r > n - p) return false;
      for (uint32_t k = 0; k < r; ++k, ++p) {
        int x = static_cast<int>(p % static_cast<uint32_t>(w));
        int y = static_cast<int>(p / static_cast<uint32_t>(w));
        uint32_t v;
        if (!lit) {
          v = predict(values.data(), w, x, y);
        } else if (method == 7) {
          v = getColour(in, b);
        } else if (method == 0) {
          uint32_t i = in.Get(i0);
          // P = 5 needs i0 = 3, so the codes 5 to 7 can be read but name no entry.
          if (i >= P) return false;
          v = palette[i];
        } else {
          uint32_t grp = in.Get(method);
          if (grp == escape) {
            v = getColour(in, b);
          } else {
            uint32_t i = (grp << ik) + in.Get(ik);
            if (in.HasOverrun() || i >= P) return false;
            v = palette[i];
          }
        }
        values[p] = v;
      }
      if (in.HasOverrun()) return false;
      lit = !lit;
    }
  }
  for (uint32_t p = 0; p < n; ++p) {
    uint32_t v = values[p];
    uint8_t* o = out + static_cast<size_t>(p) * 4;
    if (v) {
      o[0] = static_cast<uint8_t>(v);
      o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v >> 16);
      o[3] = 0xFF;
    } else {
      std::memset(o, 0, 4);
    }
  }
  return true;
}

bool decodeBlockPalettedRLE(const uint8_t* data, int length, uint8_t* out, int w, int h, int b) {
  RMBitStream in;
  if (!in.Open(data, length)) return false;
  return decodeBlockPalettedRLE(in, out, w, h, b);
}

int encodeBlockPalettedRLE(const uint8_t* pixels, int w, int h, uint8_t* out, int b) {
  if (w <= 0 || h <= 0) return -1;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint32_t> values(n);
  for (size_t p = 0; p < n; ++p) {
    uint32_t px;
    std::memcpy(&px, pixels + p * 4, 4);
    values[p] = rle::pixelValue(px);
  }
  rle::Analysis a;
  // No tile statistics here, because write does not use them.
  a.run(values.data(), w, h, false);
  WMBitStream bs;
  bs.Open(out, static_cast<int>(n * 8));
  a.write(bs, b);
  bs.Flush();
  if (!bs.IsGood()) return -1;
  return bs.GetPos();
}

} // namespace kvx
