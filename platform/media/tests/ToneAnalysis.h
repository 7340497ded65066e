#pragma once

// Tone generation and measurement for the audio suites.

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

} // namespace mediatest
