#pragma once

// Test pictures that a sending client hands in as its camera would, chosen
// by name (a command line's word): I420 with tight planes (Y, then U, then
// V), BT.601 limited range. Picture n of a pattern is a pure function of n,
// so a receiver can tell what it should see.
//   bars    eight vertical bars of 75 % colour (white, yellow, cyan, green,
//           magenta, red, blue, black), left to right, the same every time
//   moving  the bars scrolled to the left by 4 pixels a picture (wrapping)
//   reversed  the bars right to left (black first), the same every time
// A new pattern is a class below VideoPattern and one entry of the table in
// VideoPattern.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// One bar: its Y'CbCr levels and the 0xRRGGBB colour a BT.601 limited-range
// conversion gives back for them.
struct ColourBar {
  uint8_t y, u, v;
  uint32_t rgb;
};
constexpr int kColourBars = 8;
// Bar i (0 to 7, left to right).
const ColourBar& colourBar(int i);

class VideoPattern {
public:
  // The pattern of that name at that size; none for an unknown name or a
  // size that is odd or outside 16 to 4096 (I420 halves both sides).
  static std::unique_ptr<VideoPattern> make(const std::string& name, int width, int height);
  // The names make() knows, for a usage line.
  static std::vector<std::string> names();

  virtual ~VideoPattern() = default;
  const std::string& name() const { return m_name; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  // Bytes of one picture.
  size_t size() const { return static_cast<size_t>(m_width) * m_height * 3 / 2; }
  // Picture n into out (size() bytes).
  virtual void fill(uint64_t n, uint8_t* out) const = 0;
  // The bar picture n shows at column x (for a receiver's check); -1 where
  // the pattern shows no bar.
  virtual int barAt(uint64_t n, int x) const = 0;
  // Pictures until the first one comes again (1 for a still pattern).
  virtual uint64_t period() const = 0;

protected:
  VideoPattern(std::string name, int width, int height)
      : m_name(std::move(name)), m_width(width), m_height(height) {}

private:
  const std::string m_name;
  const int m_width, m_height;
};

} // namespace testsupport
