#pragma once

// The work of the screen codec's fuzz target, shared with the test that
// replays its seed corpus. Two forms of input, by the first byte:
//  - even: one coded block for decodeHybrid; bytes 1..3 give the geometry
//    and settings (width - 1 and height - 1 modulo 80, bits per channel
//    5 + (byte 3 & 3), quality (byte 3 >> 2) modulo 12 with 11 meaning off);
//  - odd: a decoder fed a meta record (byte 1 its length, then its bytes)
//    and then blocks, each a 32-bit little-endian id, a 16-bit length and
//    that many bytes, the last one ending the data.
// kvxcodecFuzzOne() returns false when an invariant broke; memory faults are
// left to the sanitizers. decodedBlocks counts blocks that decoded whole.

#include "CodecGlobals.h"
#include "Exception/Exception.h"
#include "Hybrid.h"
#include "ScreenDecoder.h"
#include "StreamInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxfuzz {

inline bool kvxcodecBlockOne(const uint8_t* data, size_t size, int* decoded) {
  if (size < 4) return true;
  const int w = 1 + data[1] % 80, h = 1 + data[2] % 80;
  const int b = 5 + (data[3] & 3);
  const int q = (data[3] >> 2) % 12;
  const int quality = q == 11 ? kvx::kLossyOff : q;
  // A guard word after the block shows writes past its end even without
  // a sanitizer.
  std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) + 1, 0xA5A5A5A5u);
  const int r = kvx::decodeHybrid(data + 4, static_cast<int>(std::min<size_t>(size - 4, 1 << 20)),
                                  reinterpret_cast<uint8_t*>(out.data()), w, h, b, quality);
  if (r != 0 && r != 1) return false;
  if (out.back() != 0xA5A5A5A5u) return false;
  if (r == 1 && decoded) ++*decoded;
  return true;
}

inline bool kvxcodecStreamOne(const uint8_t* data, size_t size, int* decoded) {
  if (size < 2) return true;
  const size_t metaLen = std::min<size_t>(data[1], size - 2);
  // Small screens keep each input quick; the setting is put back after.
  struct Cap {
    size_t old = kvx::KVXC_MaxScreenBytes.exchange(1u << 20);
    ~Cap() { kvx::KVXC_MaxScreenBytes.store(old); }
  } cap;
  auto dec = kvx::createScreenDecoder();
  try {
    dec->init(data + 2, static_cast<int>(metaLen), true);
  } catch (const Exception&) {
    return true;
  }
  size_t at = 2 + metaLen;
  kvx::Rect rect, blockRect;
  while (at + 6 <= size) {
    const int id = static_cast<int>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                    static_cast<uint32_t>(data[at + 3]) << 24);
    const size_t len = std::min<size_t>(data[at + 4] | data[at + 5] << 8, size - at - 6);
    at += 6;
    try {
      dec->putBlock(id, data + at, static_cast<int>(len), rect, &blockRect);
      if (decoded && len > 0) ++*decoded;
    } catch (const Exception&) {
    }
    at += len;
  }
  dec->putBlock(0, nullptr, 0, rect);
  uint8_t* buffer;
  int stride, width, height;
  std::vector<kvx::Rect> rects;
  dec->getScreenBuffer(buffer, stride, width, height, rects);
  if (rects.size() != 1) return false;
  const kvx::Rect& v = rects[0];
  // The visible area lies inside the screen.
  if (v.width != 0 && (v.x < 0 || v.y < 0 || v.x + v.width > width || v.y + v.height > height))
    return false;
  return true;
}

inline bool kvxcodecFuzzOne(const uint8_t* data, size_t size, int* decoded = nullptr) {
  if (size == 0) return true;
  return data[0] & 1 ? kvxcodecStreamOne(data, size, decoded)
                     : kvxcodecBlockOne(data, size, decoded);
}

} // namespace vxfuzz
