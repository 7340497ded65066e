#pragma once

// Tone generation and measurement for the audio suites and the benchmarks
// (header only, nothing of the test framework).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mediatest {

inline std::vector<int16_t> tone(double freq, int rate, size_t samples, double amplitude,
                                 double phase0 = 0) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i)
    out[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(phase0 + 2 * M_PI * freq * i / rate)));
  return out;
}

inline double rms(const int16_t* d, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i)
    s += static_cast<double>(d[i]) * d[i];
  return n ? std::sqrt(s / n) : 0;
}

inline double db(double ratio) {
  return 20 * std::log10(ratio);
}

// Correlation between the signal and the best-fitting sinusoid of `freq`
// (least squares over sine and cosine): 1 for a clean tone of that
// frequency, near 0 for anything else.
inline double toneCorrelation(const int16_t* d, size_t n, double freq, int rate) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) {
    double a = 2 * M_PI * freq * i / rate;
    double s = std::sin(a), c = std::cos(a), y = d[i];
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y * s;
    yc += y * c;
    yy += y * y;
  }
  double det = ss * cc - sc * sc;
  if (det <= 0 || yy <= 0) return 0;
  double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
  double fit = A * ys + B * yc; // energy the fit explains
  return std::sqrt(std::max(0.0, fit / yy));
}

// The power of one frequency over n samples (Goertzel).
inline double bandPower(const int16_t* d, size_t n, double freq, int rate) {
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = d[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// How much of played audio is the tone: 20 ms frames whose strongest 50 Hz
// band (below 4 kHz and Nyquist) is the tone's and that are not silent, and
// the longest run of frames that are not. The frames start at sample `from`.
struct ToneReport {
  int frames = 0, correct = 0, longestGapMs = 0;
  double fraction() const { return frames ? static_cast<double>(correct) / frames : 0; }
};

inline ToneReport toneReport(const std::vector<int16_t>& s, int rate, double toneHz,
                             size_t from = 0) {
  ToneReport r;
  const size_t n = static_cast<size_t>(rate / 50);
  const int top = std::min(80, rate / 100);
  int gap = 0;
  for (size_t at = from; at + n <= s.size(); at += n) {
    ++r.frames;
    double best = 0;
    int bestBand = 0;
    for (int k = 1; k < top; ++k) {
      const double p = bandPower(&s[at], n, 50.0 * k, rate);
      if (p > best) best = p, bestBand = k;
    }
    const bool tone = std::abs(bestBand * 50 - toneHz) <= 50 && rms(&s[at], n) > 100;
    if (tone) {
      ++r.correct;
      gap = 0;
    } else {
      gap += 20;
      r.longestGapMs = std::max(r.longestGapMs, gap);
    }
  }
  return r;
}

} // namespace mediatest
