#pragma once

// Tones for the phone's audio suites and where a recording of the null
// sink's monitor carries them: a steady sine after a little silence, the
// power of one frequency in a block (Goertzel), and the first block where
// each of several frequencies is the loudest.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tonetest {

constexpr int kRate = 48000;

// A steady sine of `freq` Hz after a little silence (a starting stream's
// first milliseconds never reach the monitor).
inline std::vector<float> toneOf(double freq, double seconds) {
  const size_t lead = kRate / 20, n = static_cast<size_t>(seconds * kRate);
  std::vector<float> out(lead + n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double fade = std::min({1.0, t / 0.005, (seconds - t) / 0.005});
    out[lead + i] = static_cast<float>(0.5 * fade * std::sin(2 * M_PI * freq * t));
  }
  return out;
}

// The power of one frequency in a block (Goertzel).
inline double powerAt(const std::vector<int16_t>& s, size_t at, size_t n, double freq) {
  const double k = 2 * std::cos(2 * M_PI * freq / kRate);
  double a = 0, b = 0;
  for (size_t i = at; i < at + n && i < s.size(); ++i) {
    const double c = s[i] / 32768.0 + k * a - b;
    b = a;
    a = c;
  }
  return (a * a + b * b - k * a * b) / (n * n);
}

// Where (in samples) each frequency is first the loudest of them and clearly
// above silence; npos when never.
inline std::vector<size_t> onsets(const std::vector<int16_t>& s, const std::vector<double>& freqs) {
  std::vector<size_t> at(freqs.size(), std::string::npos);
  const size_t block = kRate / 100;
  for (size_t i = 0; i + block <= s.size(); i += block) {
    size_t best = 0;
    double bestPower = 0;
    for (size_t f = 0; f < freqs.size(); ++f) {
      const double p = powerAt(s, i, block, freqs[f]);
      if (p > bestPower) bestPower = p, best = f;
    }
    if (bestPower > 0.005 && at[best] == std::string::npos) at[best] = i;
  }
  return at;
}

} // namespace tonetest
