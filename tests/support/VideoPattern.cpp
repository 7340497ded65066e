#include "support/VideoPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace testsupport {

namespace {

ColourBar barOf(int r8, int g8, int b8) {
  const double R = r8 / 255.0, G = g8 / 255.0, B = b8 / 255.0;
  const int Y = static_cast<int>(std::lround(16 + 65.481 * R + 128.553 * G + 24.966 * B));
  const int U = static_cast<int>(std::lround(128 - 37.797 * R - 74.203 * G + 112.0 * B));
  const int V = static_cast<int>(std::lround(128 + 112.0 * R - 93.786 * G - 18.214 * B));
  const auto c = [](double x) {
    return static_cast<uint32_t>(std::max(0l, std::min(255l, std::lround(x))));
  };
  const double yy = 1.164383 * (Y - 16);
  ColourBar bar;
  bar.y = static_cast<uint8_t>(Y);
  bar.u = static_cast<uint8_t>(U);
  bar.v = static_cast<uint8_t>(V);
  bar.rgb = c(yy + 1.596027 * (V - 128)) << 16 |
            c(yy - 0.391762 * (U - 128) - 0.812968 * (V - 128)) << 8 | c(yy + 2.017232 * (U - 128));
  return bar;
}

struct Bars {
  ColourBar bar[kColourBars];
  Bars() {
    const int levels[kColourBars][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                        {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    for (int i = 0; i < kColourBars; ++i)
      bar[i] = barOf(levels[i][0], levels[i][1], levels[i][2]);
  }
};

// Bars shifted to the left by `shift(n)` pixels (even, so that the chroma
// planes shift by whole samples).
class BarsPattern : public VideoPattern {
public:
  BarsPattern(const std::string& name, int width, int height, int step, bool reversed = false)
      : VideoPattern(name, width, height), m_step(step), m_reversed(reversed) {}

  void fill(uint64_t n, uint8_t* out) const override {
    const int w = width(), h = height();
    uint8_t* Y = out;
    uint8_t* U = Y + static_cast<size_t>(w) * h;
    uint8_t* V = U + static_cast<size_t>(w / 2) * (h / 2);
    // One row of each plane, copied down.
    for (int x = 0; x < w; ++x)
      Y[x] = colourBar(barAt(n, x)).y;
    for (int x = 0; x < w / 2; ++x) {
      const ColourBar& b = colourBar(barAt(n, 2 * x));
      U[x] = b.u;
      V[x] = b.v;
    }
    for (int row = 1; row < h; ++row)
      std::memcpy(Y + static_cast<size_t>(row) * w, Y, static_cast<size_t>(w));
    for (int row = 1; row < h / 2; ++row) {
      std::memcpy(U + static_cast<size_t>(row) * (w / 2), U, static_cast<size_t>(w / 2));
      std::memcpy(V + static_cast<size_t>(row) * (w / 2), V, static_cast<size_t>(w / 2));
    }
  }
  int barAt(uint64_t n, int x) const override {
    const int w = width();
    if (x < 0 || x >= w) return -1;
    const int shifted = static_cast<int>((static_cast<uint64_t>(x) + n * m_step) % w);
    const int bar = shifted * kColourBars / w;
    return m_reversed ? kColourBars - 1 - bar : bar;
  }
  uint64_t period() const override {
    return static_cast<uint64_t>(width() / std::gcd(width(), m_step));
  }

private:
  const int m_step;
  const bool m_reversed;
};

struct Entry {
  const char* name;
  std::unique_ptr<VideoPattern> (*make)(int width, int height);
};

const Entry kPatterns[] = {
    {"bars",
     [](int w, int h) -> std::unique_ptr<VideoPattern> {
       return std::unique_ptr<VideoPattern>(new BarsPattern("bars", w, h, 0));
     }},
    {"moving",
     [](int w, int h) -> std::unique_ptr<VideoPattern> {
       return std::unique_ptr<VideoPattern>(new BarsPattern("moving", w, h, 4));
     }},
    {"reversed",
     [](int w, int h) -> std::unique_ptr<VideoPattern> {
       return std::unique_ptr<VideoPattern>(new BarsPattern("reversed", w, h, 0, true));
     }},
};

} // namespace

const ColourBar& colourBar(int i) {
  static const Bars bars;
  return bars.bar[std::max(0, std::min(kColourBars - 1, i))];
}

std::unique_ptr<VideoPattern> VideoPattern::make(const std::string& name, int width, int height) {
  if (width < 16 || height < 16 || width > 4096 || height > 4096 || width % 2 || height % 2)
    return nullptr;
  for (const Entry& e : kPatterns)
    if (name == e.name) return e.make(width, height);
  return nullptr;
}

std::vector<std::string> VideoPattern::names() {
  std::vector<std::string> out;
  for (const Entry& e : kPatterns)
    out.push_back(e.name);
  return out;
}

} // namespace testsupport
