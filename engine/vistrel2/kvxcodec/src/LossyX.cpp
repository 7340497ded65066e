/*
 * Codes a pixel area as a lossy bit stream and back, one 16 x 16 macroblock at a time: sixteen 4 x
 * 4 luma blocks predicted from their neighbours, then four blocks for each of two half-resolution
 * chroma planes. Residuals pass through an integer transform, quantisation and a variable-length
 * code. The encoder rebuilds its luma with the decoder's own routines, so both predict from
 * identical samples. Nothing in the stream marks positions, so any change to the order of blocks,
 * contexts or arithmetic must be made on both sides. Both use per-thread buffers that prepare must
 * reset before each area.
 */
#include "LossyX.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvx {

// Maps scan position to raster index 4 v + u, low frequencies first: position 2 is index 4, that
// is v = 1, u = 0. Writer and reader must share this order.
const uint8_t kZigZag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

namespace {

// Rows are qp % 6, columns are coefClass. Each further 6 of qp doubles the step, through qbits
// when quantising and through the left shift in initDequantCoef.
const int kQuant[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                          {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
const int kDequant[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                            {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// Position class of k = 4 v + u: 0 both even, 1 both odd, 2 otherwise.
inline int coefClass(int k) {
  int v = k >> 2, u = k & 3;
  if (!(v & 1) && !(u & 1)) return 0;
  if ((v & 1) && (u & 1)) return 1;
  return 2;
}

// Largest magnitude the 12-bit escape can carry at the shortest suffix: code 30 + 4095 = 4125
// stands for -2063.
const int kMaxLevel = 2063;
// Reconstructed luma and accumulated chroma DC stay far inside int range
// even on damaged data; real streams never come near these bounds.
const int kMaxSample = 1 << 20;
const int kMaxDC = 1 << 14;

// One pass of the inverse transform, unscaled; itransform4x4 removes the gain after both passes.
// The halving shifts drop bits, so the exact form is part of the format.
inline void inverse1D(int d0, int d1, int d2, int d3, int* o) {
  int e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
  o[0] = e0 + e3;
  o[1] = e1 + e2;
  o[2] = e1 - e2;
  o[3] = e0 - e3;
}

} // namespace

// Forward transform and quantisation in one step, with levels indexed 4 v + u. At qp 0 a block of
// sixteen ones has y[0] = 16, and (16 * 13107 + 10922) >> 15 gives level 6; the inverse turns 6 *
// 10 = 60 back into (60 + 32) >> 6 = 1.
void transform4x4(const int* x, int* levels, int qp) {
  int t[16];
  // Rows: X Cf^T.
  for (int r = 0; r < 4; ++r) {
    const int* a = x + 4 * r;
    t[4 * r + 0] = a[0] + a[1] + a[2] + a[3];
    t[4 * r + 1] = 2 * a[0] + a[1] - a[2] - 2 * a[3];
    t[4 * r + 2] = a[0] - a[1] - a[2] + a[3];
    t[4 * r + 3] = a[0] - 2 * a[1] + 2 * a[2] - a[3];
  }
  // Columns: Cf (X Cf^T).
  int y[16];
  for (int c = 0; c < 4; ++c) {
    int a0 = t[c], a1 = t[4 + c], a2 = t[8 + c], a3 = t[12 + c];
    y[c] = a0 + a1 + a2 + a3;
    y[4 + c] = 2 * a0 + a1 - a2 - 2 * a3;
    y[8 + c] = a0 - a1 - a2 + a3;
    y[12 + c] = a0 - 2 * a1 + 2 * a2 - a3;
  }
  const int qbits = 15 + qp / 6;
  // Rounding offset of a third of a step rather than half, so a value must reach two thirds of a
  // step before it rounds up; this favours zeros, which are cheap to code.
  const int f = (1 << qbits) / 3;
  const int* q = kQuant[qp % 6];
  for (int k = 0; k < 16; ++k) {
    int v = y[k];
    // Magnitudes are quantised and the sign is put back afterwards, so rounding is symmetric
    // around zero. The product is taken in 64 bits.
    int mag = static_cast<int>((static_cast<int64_t>(std::abs(v)) * q[coefClass(k)] + f) >> qbits);
    mag = std::min(mag, kMaxLevel);
    levels[k] = v < 0 ? -mag : mag;
  }
}

// For example qp 8 uses row 2 shifted by 1, so the even-even positions get 13 << 1 = 26.
void initDequantCoef(int qp, int* dequant) {
  for (int k = 0; k < 16; ++k)
    dequant[k] = kDequant[qp % 6][coefClass(k)] << (qp / 6);
}

void itransform4x4(const int* levels, const int* dequant, int* out) {
  int d[16];
  for (int k = 0; k < 16; ++k)
    d[k] = levels[k] * dequant[k];
  int o[4];
  // Columns first (each horizontal frequency u over v), then rows.
  for (int u = 0; u < 4; ++u) {
    inverse1D(d[u], d[4 + u], d[8 + u], d[12 + u], o);
    for (int v = 0; v < 4; ++v)
      d[4 * v + u] = o[v];
  }
  for (int v = 0; v < 4; ++v) {
    inverse1D(d[4 * v], d[4 * v + 1], d[4 * v + 2], d[4 * v + 3], o);
    for (int u = 0; u < 4; ++u)
      out[4 * v + u] = (o[u] + 32) >> 6;
  }
}

// Lists the nonzero levels from low to high frequency, each with the number of zeros just before
// it, and returns how many there are. Scan order 5, 0, -1 gives values 5, -1 and runs 0, 1. Zeros
// after the last value are not reported.
int scan(const int* levels, int* values, int* zerosBefore) {
  int n = 0, zeros = 0;
  for (int i = 0; i < 16; ++i) {
    int l = levels[kZigZag[i]];
    if (l == 0) {
      ++zeros;
      continue;
    }
    values[n] = l;
    zerosBefore[n] = zeros;
    zeros = 0;
    ++n;
  }
  return n;
}

// Inverse of scan. Runs that lead past position 15 end the loop, dropping the remaining values
// instead of writing outside levels.
void iscan(const int* values, const int* zerosBefore, int count, int* levels) {
  std::fill(levels, levels + 16, 0);
  int pos = 0;
  for (int i = 0; i < count && pos < 16; ++i) {
    pos += zerosBefore[i];
    if (pos >= 16) break;
    levels[kZigZag[pos]] = values[i];
    ++pos;
  }
}

// ---- residual code ----

void writeResidual(WMBitStream& out, const int* levels) {
  int values[16], before[16];
  const int tc = scan(levels, values, before);
  // The first two bits are 0 for an empty block, 1 for a single level other than +-1, 2 for a
  // single +-1, and 3 when explicit counts follow.
  if (tc == 0) {
    out.Put(0, 2);
    return;
  }
  // Trailing ones are counted from the highest frequency down, at most three; they cost only a
  // sign bit each.
  int t1 = 0;
  for (int i = tc - 1; i >= 0 && t1 < 3 && std::abs(values[i]) == 1; --i)
    ++t1;
  if (tc == 1) {
    out.Put(t1 ? 2 : 1, 2);
  } else {
    out.Put(3, 2);
    out.Put(static_cast<uint32_t>(tc - 1), 4);
    out.Put(static_cast<uint32_t>(t1), 2);
  }
  for (int i = 0; i < t1; ++i)
    out.Put(values[tc - 1 - i] < 0 ? 1 : 0, 1);

  int sl = tc > 10 && t1 < 3 ? 1 : 0;
  for (int i = t1; i < tc; ++i) {
    int level = values[tc - 1 - i];
    int mag = std::min(std::abs(level), kMaxLevel);
    // With fewer than three trailing ones the next level cannot be +-1, or it would have been
    // counted, so its magnitude is sent less one. A level of 3 there gives coded 2 and code 2; the
    // reader adds the 2 back.
    int coded = mag - (i == t1 && t1 < 3 ? 1 : 0);
    // Sign is folded into the low bit: even codes are positive, odd ones negative.
    int code = level > 0 ? 2 * coded - 2 : 2 * coded - 1;
    if (sl == 0) {
      if (code < 14) {
        // The prefix is a run of zeros ended by a one, and here its length is the code itself.
        // Prefix 14 announces 4 more bits and prefix 15 announces 12.
        out.Put(1, code + 1);
      } else if (code < 30) {
        out.Put(1, 15);
        out.Put(static_cast<uint32_t>(code - 14), 4);
      } else {
        out.Put(1, 16);
        out.Put(static_cast<uint32_t>(code - 30), 12);
      }
    } else if (code < (15 << sl)) {
      out.Put(1, (code >> sl) + 1);
      // The whole code is passed, so this relies on Put writing only its low sl bits; the rest is
      // already in the prefix.
      out.Put(static_cast<uint32_t>(code), sl);
    } else {
      out.Put(1, 16);
      out.Put(static_cast<uint32_t>(code - (15 << sl)), 12);
    }
    if (sl == 0) sl = 1;
    // The suffix grows once a magnitude exceeds 3, 6, 12 and so on. A first level of 5 takes sl
    // from 0 to 2 at once. The clamped mag is used because that is what the reader sees.
    if (mag > (3 << (sl - 1)) && sl < 6) ++sl;
  }

  int totalZeros = 0;
  for (int i = 1; i < tc; ++i)
    totalZeros += before[i];
  totalZeros += before[0];
  // Sixteen coefficients leave no room for zeros, so nothing is sent.
  if (tc < 16) out.PutHuff(totalZeros, totalZerosEncodeTable(tc));
  int left = totalZeros;
  // The lowest coefficient's run is not sent, as it is whatever remains; the runs also stop once
  // no zeros are left.
  for (int i = tc - 1; i > 0 && left > 0; --i) {
    out.PutHuff(before[i], runBeforeEncodeTable(left));
    left -= before[i];
  }
}

// Mirror of writeResidual; returns false on inconsistent or exhausted input, and levels may then
// be unset. The suffix length must adapt exactly as in the writer, or every later bit is misread.
bool readResidual(RMBitStream& in, int* levels) {
  int tc, t1;
  switch (in.Get(2)) {
  case 0:
    std::fill(levels, levels + 16, 0);
    return !in.HasOverrun();
  case 1:
    tc = 1;
    t1 = 0;
    break;
  case 2:
    tc = 1;
    t1 = 1;
    break;
  case 3:
    tc = static_cast<int>(in.Get(4)) + 1;
    t1 = static_cast<int>(in.Get(2));
    break;
  default:
    return false;
  }
  if (in.HasOverrun() || t1 > tc) return false;
  int values[16]; // highest frequency first
  for (int i = 0; i < t1; ++i)
    values[i] = in.Get(1) ? -1 : 1;
  int sl = tc > 10 && t1 < 3 ? 1 : 0;
  for (int i = t1; i < tc; ++i) {
    int prefix = 0;
    // The sixteenth zero fails the block, which also bounds the loop on a long stretch of zero
    // bits.
    while (in.Get(1) == 0)
      if (++prefix > 15) return false;
    if (in.HasOverrun()) return false;
    int code;
    if (sl == 0) {
      if (prefix < 14)
        code = prefix;
      else if (prefix == 14)
        code = 14 + static_cast<int>(in.Get(4));
      else
        code = 30 + static_cast<int>(in.Get(12));
    } else if (prefix < 15) {
      code = (prefix << sl) + static_cast<int>(in.Get(sl));
    } else {
      code = (15 << sl) + static_cast<int>(in.Get(12));
    }
    if (in.HasOverrun()) return false;
    if (i == t1 && t1 < 3) code += 2;
    // Undoes the sign folding: after the adjustment above, code 4 gives 3 and code 5 gives -3.
    int mag = (code + 2) >> 1;
    values[i] = code & 1 ? -mag : mag;
    if (sl == 0) sl = 1;
    if (mag > (3 << (sl - 1)) && sl < 6) ++sl;
  }
  int totalZeros = 0;
  if (tc < 16) {
    totalZeros = in.GetHuff(totalZerosDecodeTable(tc));
    if (totalZeros == 2047 || totalZeros < 0) return false;
    // Keeps the highest scan position, tc + totalZeros - 1, at 15 or less.
    totalZeros = std::min(totalZeros, 16 - tc);
  }
  int runs[16];
  int left = totalZeros;
  for (int i = 0; i < tc - 1; ++i) {
    int r = 0;
    if (left > 0) {
      r = in.GetHuff(runBeforeDecodeTable(left));
      // A run larger than the zeros left would make left negative and push positions below 0.
      if (r == 2047 || r < 0 || r > left) return false;
    }
    runs[i] = r;
    left -= r;
  }
  runs[tc - 1] = left;
  if (in.HasOverrun()) return false;
  std::fill(levels, levels + 16, 0);
  // Placement starts at the highest position and walks down. Two coefficients with one zero
  // between them start at 2, and the run of 1 leads to position 0.
  int pos = tc + totalZeros - 1;
  for (int i = 0; i < tc; ++i) {
    if (pos < 0 || pos > 15) return false;
    levels[kZigZag[pos]] = values[i];
    pos -= 1 + runs[i];
  }
  return true;
}

// ---- intra prediction ----

namespace {

// View of the luma samples; stride counts ints, not bytes.
struct Plane {
  int* s;
  int stride;
  int at(int x, int y) const { return s[y * stride + x]; }
};

// Reconstructed samples around a 4 x 4 block: T runs above and on to the above right, L runs down
// the left side, TL is the corner.
struct Edge {
  int T[8];
  int L[4];
  int TL;
  bool top, left;
};

// Gathers the samples that predict reads, putting defined values where no neighbour exists, so
// even a mode that does not suit the position reads no unset data.
void neighbours(const Plane& p, int w, int x, int y, Edge& e) {
  e.top = y >= 1;
  e.left = x >= 1;
  if (e.top) {
    for (int i = 0; i < 4; ++i)
      e.T[i] = p.at(x + i, y - 1);
    // The last block column of a macroblock never uses the above right, because below its top row
    // those samples belong to a macroblock not yet coded. T[3] is repeated instead.
    bool topRight = x + 7 < w && (x & 15) < 12;
    for (int i = 4; i < 8; ++i)
      e.T[i] = topRight ? p.at(x + i, y - 1) : e.T[3];
    e.TL = e.left ? p.at(x - 1, y - 1) : e.T[0];
  } else {
    std::fill(e.T, e.T + 8, 0);
    e.TL = 0;
  }
  for (int i = 0; i < 4; ++i)
    e.L[i] = e.left ? p.at(x - 1, y + i) : 0;
}

void predict(int mode, const Edge& e, int* pred) {
  switch (mode) {
  case 0:
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        pred[4 * r + c] = e.T[c];
    break;
  case 1:
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        pred[4 * r + c] = e.L[r];
    break;
  case 2: {
    int st = e.T[0] + e.T[1] + e.T[2] + e.T[3], sl = e.L[0] + e.L[1] + e.L[2] + e.L[3];
    int dc = e.top && e.left ? (st + sl + 4) >> 3
             : e.top         ? (st + 2) >> 2
             : e.left        ? (sl + 2) >> 2
                             : 0;
    std::fill(pred, pred + 16, dc);
    break;
  }
  case 3:
    // The last sample would need T[8], so T[7] is counted again in its place.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        pred[4 * r + c] = r == 3 && c == 3
                              ? (e.T[6] + 3 * e.T[7] + 2) >> 2
                              : (e.T[r + c] + 2 * e.T[r + c + 1] + e.T[r + c + 2] + 2) >> 2;
    break;
  default: {
    // The edge laid out as one line from bottom left to top right. Index 4 + c - r stays within
    // 1..7, so the three-tap filter stays inside E.
    const int E[9] = {e.L[3], e.L[2], e.L[1], e.L[0], e.TL, e.T[0], e.T[1], e.T[2], e.T[3]};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        int i = 4 + c - r;
        pred[4 * r + c] = (E[i - 1] + 2 * E[i] + E[i + 1] + 2) >> 2;
      }
    break;
  }
  }
}

// Working storage of one thread: planes and mode array grown to the largest
// area seen.
struct Work {
  std::vector<int> luma;
  std::vector<uint8_t> modes;
};

Work& work() {
  thread_local Work w;
  return w;
}

// Sizes rounded up to whole macroblocks, plus the layout of the mode array. That array's row is w
// / 4 entries, rounded down, while blocks are walked over the padded width; modeCount therefore
// adds a full padded row.
struct Geometry {
  int w, h, mbx, mby, lw, lh, n;
  size_t modeCount;
  Geometry(int w_, int h_) : w(w_), h(h_) {
    mbx = (w + 15) / 16;
    mby = (h + 15) / 16;
    lw = mbx * 16;
    lh = mby * 16;
    n = w / 4;
    modeCount =
        static_cast<size_t>(lw / 4) + static_cast<size_t>(lh / 4) * static_cast<size_t>(n) + 1;
  }
  size_t modeIndex(int x, int y) const {
    return static_cast<size_t>(x / 4) + static_cast<size_t>(y / 4) * static_cast<size_t>(n);
  }
  // Mode expected from the blocks already coded: the left one in the first row, the one above in
  // the first column, otherwise the smaller of the two. Must not be called for the first block,
  // which has neither.
  int mostProbable(const uint8_t* modes, int x, int y) const {
    size_t i = modeIndex(x, y), nn = static_cast<size_t>(n);
    if (i < nn) return modes[i - 1];
    if (x / 4 >= 1) return std::min(modes[i - nn], modes[i - 1]);
    return modes[i - nn];
  }
};

// Resets everything prediction can read, so the result does not depend on the area this thread
// handled before. Take the data pointers only afterwards, as resizing may move the buffers.
void prepare(Work& wk, const Geometry& g) {
  size_t samples = static_cast<size_t>(g.lw) * static_cast<size_t>(g.lh);
  if (wk.luma.size() < samples) wk.luma.resize(samples);
  std::fill(wk.luma.begin(), wk.luma.begin() + static_cast<long>(samples), 0);
  if (wk.modes.size() < g.modeCount) wk.modes.resize(g.modeCount);
  std::fill(wk.modes.begin(), wk.modes.begin() + static_cast<long>(g.modeCount), uint8_t(1));
}

inline int clampSample(int v) {
  return std::max(-kMaxSample, std::min(kMaxSample, v));
}

// The luma block at (bx, by) becomes its prediction plus the inverse
// transform of its levels.
void reconstruct(Plane& plane, int bx, int by, const int* levels, const int* dq, const int* pred) {
  int rec[16];
  itransform4x4(levels, dq, rec);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      plane.s[(by + r) * plane.stride + bx + c] = clampSample(pred[4 * r + c] + rec[4 * r + c]);
}

inline uint8_t clampByte(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// ---- encoder ----

void encodeBlockLossyX(const uint8_t* pixels, int w, int h, int stride, int b, int quality,
                       WMBitStream& out) {
  if (w <= 0 || h <= 0) return;
  const int qp = lossyQP(std::max(1, std::min(10, quality)));
  int dq[16];
  initDequantCoef(qp, dq);
  Geometry g(w, h);
  Work& wk = work();
  prepare(wk, g);
  Plane plane{wk.luma.data(), g.lw};
  uint8_t* modes = wk.modes.data();
  // The luma weights sum to 4096 = 1 << 12, so shifting by b + 4 also scales b-bit channels to 8
  // bits. White at b = 5 gives (31 * 4096 + 256) >> 9 = 248, stored as 120 after centring.
  const int K = 1 << (b + 3), s = b + 4;
  int prevDC[2] = {0, 0};

  int src[256], cb[64], cr[64];
  for (int my = 0; my < g.mby; ++my) {
    for (int mx = 0; mx < g.mbx; ++mx) {
      const int x0 = mx * 16, y0 = my * 16;
      // A macroblock cut by the area's edge is filled out by repeating the
      // last row and column: padding with zeros would put a hard step into
      // the transform, and a lone edge pixel would lose its colour to it.
      const int ye = std::min(16, h - y0), xe = std::min(16, w - x0);
      for (int y = 0; y < 16; ++y) {
        const int sy = y < ye ? y : ye - 1;
        const uint8_t* row = pixels + static_cast<size_t>(y0 + sy) * static_cast<size_t>(stride) +
                             static_cast<size_t>(x0) * 4;
        for (int x = 0; x < 16; ++x) {
          const int sx = x < xe ? x : xe - 1;
          int B = row[4 * sx], G = row[4 * sx + 1], R = row[4 * sx + 2];
          src[16 * y + x] = ((467 * B + 2404 * G + 1225 * R + K) >> s) - 128;
          int c = (y >> 1) * 8 + (x >> 1);
          // Each 2 x 2 group writes the same entry four times and the last write stays, so chroma
          // comes from the pixel at odd x and odd y. The weights sum to zero, which makes greys
          // exactly 0.
          cb[c] = (2048 * B - 1357 * G - 691 * R + K) >> s;
          cr[c] = (2048 * R - 1715 * G - 333 * B + K) >> s;
        }
      }

      for (int k = 0; k < 16; ++k) {
        const int bx = x0 + 4 * (k & 3), by = y0 + 4 * (k >> 2);
        if (bx >= w || by >= h) {
          // No bits are sent, yet the write counts: this index can coincide with one that later
          // blocks predict from. At w = 20 the blocks at (20, 8) and (0, 12) both use index 15,
          // which the block at (0, 16) reads. The decoder makes the same write.
          modes[g.modeIndex(bx, by)] = 1;
          continue;
        }
        int blk[16], pred[16];
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c)
            blk[4 * r + c] = src[16 * (by - y0 + r) + (bx - x0 + c)];
        const bool first = bx == 0 && by == 0;
        Edge e;
        // The first block has no neighbours; it is predicted as 0, mid-grey after centring, and
        // sends no mode bits.
        if (first) {
          std::fill(pred, pred + 16, 0);
        } else {
          neighbours(plane, w, bx, by, e);
          int best = -1, bestSad = 0;
          int trial[16];
          for (int m = 0; m < 5; ++m) {
            // Modes whose neighbours are absent are skipped. Mode 2 works with either side alone,
            // so some mode is always chosen; on a tie the lower number stays.
            if ((m == 0 && by < 1) || (m == 1 && bx < 1) || (m >= 3 && (bx < 1 || by < 1)))
              continue;
            predict(m, e, trial);
            int sad = 0;
            for (int i = 0; i < 16 && (best < 0 || sad < bestSad); ++i)
              sad += std::abs(blk[i] - trial[i]);
            if (best < 0 || sad < bestSad) {
              best = m;
              bestSad = sad;
              std::memcpy(pred, trial, sizeof pred);
            }
          }
          const size_t i = g.modeIndex(bx, by);
          const int M = g.mostProbable(modes, bx, by);
          if (best == M) {
            out.Put(0, 1);
          } else {
            out.Put(1, 1);
            // Leaving out M makes the other four modes fit in 2 bits: with M = 2, mode 4 is sent
            // as 3.
            out.Put(static_cast<uint32_t>(best < M ? best : best - 1), 2);
          }
          modes[i] = static_cast<uint8_t>(best);
        }
        int res[16], levels[16];
        for (int q = 0; q < 16; ++q)
          res[q] = blk[q] - pred[q];
        transform4x4(res, levels, qp);
        writeResidual(out, levels);
        reconstruct(plane, bx, by, levels, dq, pred);
      }

      int* planes[2] = {cb, cr};
      for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 4; ++k) {
          int blk[16], levels[16];
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
              blk[4 * r + c] = planes[p][(4 * (k >> 1) + r) * 8 + 4 * (k & 1) + c];
          transform4x4(blk, levels, qp);
          int dc = levels[0];
          // Chroma has no spatial prediction; only its DC level is sent as a difference from the
          // previous block of the same plane, carried across macroblocks. Levels 7 then 9 are sent
          // as 7 then 2.
          levels[0] = dc - prevDC[p];
          prevDC[p] = dc;
          writeResidual(out, levels);
        }
      }
    }
  }
}

// ---- decoder ----

bool decodeBlockLossyX(RMBitStream& in, uint8_t* pixels, int w, int h, int stride, int quality) {
  if (w <= 0 || h <= 0 || quality < 1 || quality > 10) return false;
  const int qp = lossyQP(quality);
  int dq[16];
  initDequantCoef(qp, dq);
  Geometry g(w, h);
  Work& wk = work();
  prepare(wk, g);
  Plane plane{wk.luma.data(), g.lw};
  uint8_t* modes = wk.modes.data();
  int prevDC[2] = {0, 0};
  int cb[64], cr[64];

  for (int my = 0; my < g.mby; ++my) {
    for (int mx = 0; mx < g.mbx; ++mx) {
      const int x0 = mx * 16, y0 = my * 16;
      for (int k = 0; k < 16; ++k) {
        const int bx = x0 + 4 * (k & 3), by = y0 + 4 * (k >> 2);
        if (bx >= w || by >= h) {
          modes[g.modeIndex(bx, by)] = 1;
          continue;
        }
        int pred[16];
        if (bx == 0 && by == 0) {
          std::fill(pred, pred + 16, 0);
        } else {
          const int M = g.mostProbable(modes, bx, by);
          int mode = M;
          if (in.Get(1)) {
            int r = static_cast<int>(in.Get(2));
            mode = r < M ? r : r + 1;
          }
          if (in.HasOverrun() || mode > 4) return false;
          modes[g.modeIndex(bx, by)] = static_cast<uint8_t>(mode);
          Edge e;
          neighbours(plane, w, bx, by, e);
          predict(mode, e, pred);
        }
        int levels[16];
        if (!readResidual(in, levels)) return false;
        reconstruct(plane, bx, by, levels, dq, pred);
      }

      int* planes[2] = {cb, cr};
      for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < 4; ++k) {
          int levels[16], rec[16];
          if (!readResidual(in, levels)) return false;
          // The bounded sum is also what the next block builds on, so damaged differences cannot
          // accumulate.
          levels[0] = std::max(-kMaxDC, std::min(kMaxDC, levels[0] + prevDC[p]));
          prevDC[p] = levels[0];
          itransform4x4(levels, dq, rec);
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
              planes[p][(4 * (k >> 1) + r) * 8 + 4 * (k & 1) + c] = rec[4 * r + c];
        }
      }

      // Only pixels inside the area are written; the padding that filled out the macroblock is
      // dropped.
      const int ye = std::min(16, h - y0), xe = std::min(16, w - x0);
      for (int y = 0; y < ye; ++y) {
        uint8_t* row = pixels + static_cast<size_t>(y0 + y) * static_cast<size_t>(stride) +
                       static_cast<size_t>(x0) * 4;
        for (int x = 0; x < xe; ++x) {
          // 64 bits are needed because a sample near kMaxSample times 4096 is about 1 << 32. A
          // stored 0 with zero chroma gives 128 in all three channels; the fourth byte is left
          // untouched.
          int64_t Y = plane.at(x0 + x, y0 + y) + 128;
          int c = (y >> 1) * 8 + (x >> 1);
          int64_t Cb = cb[c], Cr = cr[c];
          row[4 * x] = clampByte((4096 * Y + 7258 * Cb + 2048) >> 12);
          row[4 * x + 1] = clampByte((4096 * Y - 1410 * Cb - 2925 * Cr + 2048) >> 12);
          row[4 * x + 2] = clampByte((4096 * Y + 5743 * Cr + 2048) >> 12);
        }
      }
    }
  }
  return !in.HasOverrun();
}

} // namespace kvx
