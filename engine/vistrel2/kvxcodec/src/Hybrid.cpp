/*
 * Codes a block as lossless paletted runs, as one lossy block, or as a hybrid: a lossless pass
 * with some 16 x 16 tiles sent lossy over it. The encoder analyses the pixels, estimates each
 * tile's lossless bits, codes candidate tiles once into a trial stream and moves tiles to lossy
 * where that is smaller. The decoder follows the same field order: mode, lossless data, tile mask,
 * tiles. Both use per-thread scratch, whose contents last only until the thread's next call.
 */
#include "Hybrid.h"

#include "BitStream.h"
#include "BlockAlpha.h"
#include "LossyX.h"
#include "PalettedRLE.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvx {

namespace {

const int kMaxTiles = 31;

struct Tile {
  int x, y, w, h;
};

Tile tileRect(int t, int tilesX, int w, int h) {
  Tile r;
  r.x = (t % tilesX) * 16;
  r.y = (t / tilesX) * 16;
  // Tiles at the right and bottom edges are cut: a 20 x 20 block has tiles 16 and 4 wide.
  r.w = std::min(16, w - r.x);
  r.h = std::min(16, h - r.y);
  return r;
}

// Per-thread scratch: values, replaced values and the lossy trial stream.
struct Scratch {
  std::vector<uint32_t> values, replaced;
  std::vector<uint8_t> trial;
  rle::Analysis first, second;
  RMBitStream reader;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

void writeLossy(const uint8_t* pixels, int w, int h, int b, int quality, WMBitStream& out) {
  out.Put(2, 2);
  // An all-transparent block ends after its alpha mode; decodeHybrid then clears the output
  // instead of reading colours.
  if (encodeBlockAlpha(pixels, w, h, w * 4, out) != 0)
    encodeBlockLossyX(pixels, w, h, w * 4, b, quality, out);
}

int finish(WMBitStream& out) {
  // Flushing first makes GetPos count the last, partly filled byte.
  out.Flush();
  if (!out.IsGood()) return -1;
  return out.GetPos();
}

} // namespace

int encodeHybrid(const uint8_t* pixels, int w, int h, uint8_t* out, int capacity, int b,
                 int quality) {
  return encodeHybridTrial(pixels, w, h, out, capacity, b, quality, kLossyTrialBytes);
}

int encodeHybridTrial(const uint8_t* pixels, int w, int h, uint8_t* out, int capacity, int b,
                      int quality, int trialBytes) {
  if (w <= 0 || h <= 0 || trialBytes <= 0) return -1;
  WMBitStream bs;
  if (!bs.Open(out, capacity)) return -1;
  Scratch& sc = scratch();
  const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  sc.values.resize(n);
  for (uint32_t p = 0; p < n; ++p) {
    uint32_t px;
    std::memcpy(&px, pixels + static_cast<size_t>(p) * 4, 4);
    sc.values[p] = rle::pixelValue(px);
  }
  const int tilesX = (w + 15) / 16;
  const int T = tilesX * ((h + 15) / 16);
  // Tile masks are 32-bit: larger blocks stay lossless.
  const bool lossy = quality > 0 && T <= kMaxTiles;
  rle::Analysis& a = sc.first;
  a.run(sc.values.data(), w, h, lossy);
  if (!lossy) {
    bs.Put(0, 1);
    a.write(bs, b);
    return finish(bs);
  }

  uint32_t u = static_cast<uint32_t>(a.palette.size());
  int x = rle::ceilLog2(u);
  // x is captured by reference, so estimates fall as the palette shrinks in the loop below.
  auto estimate = [&](int t) {
    return static_cast<uint64_t>(x) * a.tileLiterals[static_cast<size_t>(t)] +
           a.tileRunBits[static_cast<size_t>(t)];
  };
  uint64_t total = 0;
  for (int t = 0; t < T; ++t)
    total += estimate(t);
  // Past two bits per pixel, which is 8192 bits for 64 x 64, the whole block goes lossy without a
  // trial.
  if (total > 2ull * n) {
    writeLossy(pixels, w, h, b, quality, bs);
    return finish(bs);
  }

  // Lossy trial of the tiles, coded once; its bits are copied later. A
  // tile's threshold never grows while tiles leave (the palette only
  // shrinks), so a tile whose smallest possible lossy form (a mode bit and
  // an empty token per 4 x 4 block, empty chroma) is not below its first
  // threshold, bonus included, can never leave: it is not coded.
  sc.trial.resize(static_cast<size_t>(trialBytes));
  WMBitStream trial;
  trial.Open(sc.trial.data(), trialBytes);
  uint64_t pos[kMaxTiles + 1], size[kMaxTiles];
  pos[0] = 0;
  bool any = false;
  for (int t = 0; t < T; ++t) {
    Tile r = tileRect(t, tilesX, w, h);
    // A full 16 x 16 tile needs at least 3 * 16 + 15 = 63 bits.
    const uint64_t least = 3ull * static_cast<uint64_t>(((r.w + 3) / 4) * ((r.h + 3) / 4)) + 15;
    if (least >= estimate(t) + 3ull * static_cast<uint64_t>(b) * u) {
      pos[t + 1] = pos[t];
      // This size is never below a threshold, so the tile stays lossless.
      size[t] = UINT64_MAX;
      continue;
    }
    any = true;
    encodeBlockLossyX(pixels + (static_cast<size_t>(r.y) * static_cast<size_t>(w) + r.x) * 4, r.w,
                      r.h, w * 4, b, quality, trial);
    pos[t + 1] = trial.GetBitPos();
    size[t] = pos[t + 1] - pos[t];
  }
  const uint32_t all = T == 32 ? 0xFFFFFFFFu : (1u << T) - 1;
  uint32_t V = all;
  // A trial that ran out of scratch has no meaningful sizes: keep every
  // tile lossless.
  if (any && trial.IsGood()) {
    uint32_t visited = 0;
    // Each tile is tried once, the costliest remaining one first, with costs worked out again
    // after every removal; equal costs go to the lower index.
    for (int i = 0; i < T; ++i) {
      int pick = -1;
      uint64_t best = 0;
      for (int t = 0; t < T; ++t) {
        if (visited & (1u << t)) continue;
        uint64_t e = estimate(t);
        if (pick < 0 || e > best) {
          pick = t;
          best = e;
        }
      }
      uint64_t threshold = best;
      // Only the last lossless tile can also free the palette, counted as three b-bit values per
      // colour: b = 8 and u = 10 add 240 bits.
      if (__builtin_popcount(V) == 1) threshold += 3ull * static_cast<uint64_t>(b) * u;
      if (size[pick] < threshold) {
        V &= ~(1u << pick);
        // Counts again the colours still used by at least one lossless tile; tileMask holds a set
        // of tile bits per colour.
        u = 0;
        for (uint32_t m : a.tileMask)
          u += (m & V) != 0;
        x = rle::ceilLog2(u);
      }
      visited |= 1u << pick;
    }
  }
  if (V == 0) {
    writeLossy(pixels, w, h, b, quality, bs);
    return finish(bs);
  }
  if (V == all) {
    bs.Put(0, 1);
    a.write(bs, b);
    return finish(bs);
  }

  // Hybrid: pixels of lossy tiles become their own prediction so that they
  // mostly join predicted runs, keeping their opacity.
  sc.replaced.resize(n);
  uint32_t* rep = sc.replaced.data();
  size_t p = 0;
  for (int yy = 0; yy < h; ++yy) {
    for (int xx = 0; xx < w; ++xx, ++p) {
      int t = (yy / 16) * tilesX + xx / 16;
      uint32_t v = sc.values[p];
      if ((V >> t) & 1u) {
        rep[p] = v;
      } else if (v == 0) {
        rep[p] = 0;
      } else {
        uint32_t pr = rle::predict(rep, w, xx, yy);
        // Value 0 means transparent, so a prediction of 0 is raised to 1 to keep the pixel opaque.
        rep[p] = pr <= 1 ? 1 : pr;
      }
    }
  }
  rle::Analysis& a2 = sc.second;
  a2.run(rep, w, h, false);
  bs.Put(3, 2);
  a2.write(bs, b);
  // Set bits mark lossy tiles, the reverse of V. The tiles follow in ascending order, copied from
  // the trial at whatever bit offset they start.
  bs.Put(~V & all, T);
  for (int t = 0; t < T; ++t)
    if (!((V >> t) & 1u)) bs.Put(trial, pos[t], pos[t + 1] - pos[t]);
  return finish(bs);
}

int decodeHybrid(const uint8_t* src, int len, uint8_t* out, int w, int h, int b, int quality) {
  if (w <= 0 || h <= 0 || b < 5 || b > 8) return 0;
  RMBitStream& in = scratch().reader;
  if (!in.Open(src, len)) return 0;
  const bool lossyOk = quality >= 1 && quality <= 10;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  bool hybrid = false;
  if (in.Show(1) == 0) {
    in.Move(1);
    if (!decodeBlockPalettedRLE(in, out, w, h, b)) return 0;
  } else {
    uint32_t mode = in.Get(2);
    if (!lossyOk) return 0;
    if (mode == 2) {
      int r = decodeBlockAlpha(in, out, w, h, w * 4);
      if (r < 0 || in.HasOverrun()) return 0;
      if (r == 0) {
        std::memset(out, 0, n * 4);
        return 1;
      }
      return decodeBlockLossyX(in, out, w, h, w * 4, quality) ? 1 : 0;
    }
    hybrid = true;
    if (!decodeBlockPalettedRLE(in, out, w, h, b)) return 0;
  }
  // Widens b-bit colours: at b = 5, 31 becomes 248 and a value of 32 or more is clamped to 255. It
  // has to run before the tiles are decoded, or their colours would be shifted too.
  if (b < 8) {
    const int shift = 8 - b;
    for (size_t i = 0; i < n; ++i) {
      uint8_t* o = out + i * 4;
      if (o[3] == 0) continue;
      o[3] = 0xFF;
      for (int c = 0; c < 3; ++c)
        o[c] = static_cast<uint8_t>(std::min(255, o[c] << shift));
    }
  }
  if (!hybrid) return 1;

  const int tilesX = (w + 15) / 16;
  const int T = tilesX * ((h + 15) / 16);
  if (T > kMaxTiles) return 0;
  uint32_t mask = in.Get(T);
  if (in.HasOverrun()) return 0;
  for (int t = 0; t < T; ++t) {
    if (!((mask >> t) & 1u)) continue;
    Tile r = tileRect(t, tilesX, w, h);
    // A failure here returns with the lossless pass and earlier tiles already in out.
    if (!decodeBlockLossyX(in, out + (static_cast<size_t>(r.y) * static_cast<size_t>(w) + r.x) * 4,
                           r.w, r.h, w * 4, quality))
      return 0;
  }
  return 1;
}

} // namespace kvx
