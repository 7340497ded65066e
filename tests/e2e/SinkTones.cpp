/*
 * Measures recorded samples in 20 ms blocks, comparing the level of chosen frequencies with the
 * block's RMS so that the verdict does not depend on loudness. Blocks at or below kQuiet count as
 * silence, and a last partial block is dropped. The DTMF reader moves by half blocks, the other
 * two by whole ones, so entry i of their answers starts at i * 20 ms.
 */
#include "SinkTones.h"

#include <algorithm>
#include <cmath>

namespace e2e {

namespace {

double rmsOf(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i)
    e += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(e / n) : 0;
}

// Below this RMS (of 32767) a block is silence.
constexpr double kQuiet = 100;

} // namespace

double levelAt(const int16_t* x, size_t n, double hz, int rate) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double a = 0, b = 0;
  for (size_t i = 0; i < n; ++i) {
    const double c = x[i] + k * a - b;
    b = a, a = c;
  }
  // The squared magnitude from the last two states; rounding can take it just below zero, hence
  // the clamp before the root.
  const double power = a * a + b * b - k * a * b;
  return n ? 2 * std::sqrt(std::max(0.0, power)) / n : 0;
}

std::string dtmfKeysOf(const std::vector<int16_t>& x) {
  static const double rows[4] = {697, 770, 852, 941}, columns[3] = {1209, 1336, 1477};
  static const char keys[] = "123456789*0#";
  std::string out;
  char current = 0;
  int held = 0;
  bool counted = false;
  // Blocks of 20 ms every 10 ms: a 120 ms key spans several.
  for (size_t at = 0; at + kToneBlock <= x.size(); at += kToneBlock / 2) {
    const int16_t* b = x.data() + at;
    const double rms = rmsOf(b, kToneBlock);
    char key = 0;
    if (rms > kQuiet) {
      int r = 0, c = 0;
      double lr[4], lc[3];
      for (int i = 0; i < 4; ++i)
        lr[i] = levelAt(b, kToneBlock, rows[i]);
      for (int i = 0; i < 3; ++i)
        lc[i] = levelAt(b, kToneBlock, columns[i]);
      r = static_cast<int>(std::max_element(lr, lr + 4) - lr);
      c = static_cast<int>(std::max_element(lc, lc + 3) - lc);
      // Both components of the pair carry the block; no other row or
      // column comes near.
      bool clear = lr[r] > 0.5 * rms && lc[c] > 0.5 * rms;
      for (int i = 0; i < 4; ++i)
        if (i != r && lr[i] > 0.3 * lr[r]) clear = false;
      for (int i = 0; i < 3; ++i)
        if (i != c && lc[i] > 0.3 * lc[c]) clear = false;
      // Row and column index the keypad's string: 770 and 1336 Hz give r = 1, c = 1, keys[4], '5'.
      if (clear) key = keys[r * 3 + c];
    }
    // A change to no key resets too, so one unclear block is enough for the same key to be counted
    // again.
    if (key != current) {
      current = key;
      held = 0;
      counted = false;
    }
    // Five overlapping blocks span 4 * 10 + 20 = 60 ms.
    if (key && ++held >= 5 && !counted) {
      out += key;
      counted = true;
    }
  }
  return out;
}

std::vector<bool> pairBlocks(const std::vector<int16_t>& x, double f1, double f2) {
  std::vector<bool> out;
  for (size_t at = 0; at + kToneBlock <= x.size(); at += kToneBlock) {
    const int16_t* b = x.data() + at;
    const double rms = rmsOf(b, kToneBlock);
    out.push_back(rms > kQuiet && levelAt(b, kToneBlock, f1) > 0.5 * rms &&
                  levelAt(b, kToneBlock, f2) > 0.5 * rms);
  }
  return out;
}

std::vector<double> toneBlocks(const std::vector<int16_t>& x,
                               const std::vector<double>& candidates) {
  std::vector<double> out;
  for (size_t at = 0; at + kToneBlock <= x.size(); at += kToneBlock) {
    const int16_t* b = x.data() + at;
    const double rms = rmsOf(b, kToneBlock);
    double tone = 0;
    // A lone sine of amplitude 1000 has an RMS near 707, so its level passes. If several
    // candidates pass, the last one wins.
    if (rms > kQuiet)
      for (double f : candidates)
        if (levelAt(b, kToneBlock, f) > rms) tone = f;
    out.push_back(tone);
  }
  return out;
}

// Exact comparison works because toneBlocks copies the candidates' values. In {880, 880, 0, 660}
// the run ends at index 1 and 660 follows two blocks later: one sequence.
int sequences(const std::vector<double>& blocks, double first, double second) {
  int n = 0;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (blocks[i] != first || blocks[i + 1] == first) continue;
    // The end of a run of `first`: `second` within three blocks.
    for (size_t j = i + 1; j < blocks.size() && j <= i + 3; ++j)
      if (blocks[j] == second) {
        ++n;
        break;
      }
  }
  return n;
}

} // namespace e2e
