#pragma once

// The work of the video engine's VP8 payload reader fuzz target, shared
// with the test that replays its seed corpus. viePayloadFuzzOne() returns
// false when an invariant broke: a key frame without the start of the first
// partition, sizes outside 14 bits or on a packet that starts none, or an
// exception other than the reader's two texts.

#include "ViE/ReceiveStream.h"
#include "VoIPException.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vxfuzz {

inline bool viePayloadFuzzOne(const uint8_t* data, size_t size) {
  if (size > 4096) return true;
  // A copy the size of the input: reading past it is caught.
  std::vector<unsigned char> payload(data, data + size);
  try {
    kvx::ViE::Payload p(payload.data(), static_cast<unsigned>(payload.size()));
    if (p.isKeyFrame() && (!p.isStartOfPartition() || (payload[0] & 0x07) != 0)) return false;
    if (p.frameWidth() > 0x3FFF || p.frameHeight() > 0x3FFF) return false;
    if (!p.isKeyFrame() && (p.frameWidth() != 0 || p.frameHeight() != 0)) return false;
  } catch (const kvx::VoIPException& e) {
    return std::strcmp(e.what(), "Malformed VP8 packet") == 0 ||
           (size == 0 && std::strcmp(e.what(), "Malformed payload size: empty") == 0);
  }
  return true;
}

} // namespace vxfuzz
