#pragma once

// The presenter's cursor as a peer sends it, read before anything keeps or
// shows it: the picture must be a PNG of at most 256 pixels a side and
// 256 KB, and positions at (0, 0) carry nothing. Header-only (the fuzz
// target reads it without the video library).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace video {
namespace cursor {

constexpr size_t kMaxBytes = 256 * 1024;
constexpr uint32_t kMaxSide = 256;

// The picture's size from its PNG header; false for anything that is no
// PNG, or one beyond the limits.
inline bool readPicture(const unsigned char* data, size_t size, uint32_t& width, uint32_t& height) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  width = height = 0;
  // The signature, then the header chunk: length 13, "IHDR", width, height.
  if (!data || size > kMaxBytes || size < 24) return false;
  if (std::memcmp(data, signature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  auto be32 = [data](size_t at) {
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
           uint32_t(data[at + 3]);
  };
  const uint32_t length = be32(8);
  if (length != 13) return false;
  width = be32(16), height = be32(20);
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

inline bool acceptablePicture(const std::vector<unsigned char>& image) {
  uint32_t w = 0, h = 0;
  return readPicture(image.data(), image.size(), w, h);
}

// The positions the scripts get: those not at (0, 0), in their order.
inline std::vector<std::pair<int, int>>
shownPositions(const std::vector<std::pair<int, int>>& positions) {
  std::vector<std::pair<int, int>> out;
  out.reserve(positions.size());
  for (const std::pair<int, int>& p : positions)
    if (p.first != 0 || p.second != 0) out.push_back(p);
  return out;
}

} // namespace cursor
} // namespace video
