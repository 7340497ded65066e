#pragma once

// The work of the screen-cursor fuzz target, shared with the test that
// replays its seed corpus: a peer's cursor picture and positions through
// the checks the shared-screen stream makes before it keeps or shows them.
// The first two bytes split the input: a count of positions (8 bytes each,
// two little-endian 32-bit ints) taken from the end, the rest the picture.
// screenCursorFuzzOne() returns false when an invariant broke.

#include "video/cursor_data.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxfuzz {

inline bool screenCursorFuzzOne(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return true;
  const size_t count = size_t(data[0]) | size_t(data[1]) << 8;
  data += 2, size -= 2;
  const size_t room = size / 8;
  const size_t n = count < room ? count : room;
  const size_t pictureSize = size - n * 8;
  std::vector<std::pair<int, int>> positions;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = data + pictureSize + i * 8;
    auto le = [p](int at) {
      return static_cast<int>(uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 |
                              uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24);
    };
    positions.emplace_back(le(0), le(4));
  }
  const std::vector<std::pair<int, int>> shown = video::cursor::shownPositions(positions);
  // Only the origin goes, and the order stays.
  size_t j = 0;
  for (const auto& p : positions) {
    if (p.first == 0 && p.second == 0) continue;
    if (j >= shown.size() || shown[j] != p) return false;
    ++j;
  }
  if (j != shown.size()) return false;
  uint32_t w = 0, h = 0;
  const bool kept = video::cursor::readPicture(data, pictureSize, w, h);
  if (kept && (pictureSize > video::cursor::kMaxBytes || w == 0 || h == 0 ||
               w > video::cursor::kMaxSide || h > video::cursor::kMaxSide || pictureSize < 24))
    return false;
  const std::vector<unsigned char> picture(data, data + pictureSize);
  return kept == video::cursor::acceptablePicture(picture);
}

} // namespace vxfuzz
