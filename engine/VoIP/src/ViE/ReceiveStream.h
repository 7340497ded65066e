#pragma once

// The receive side of a video channel's slot. For now the VP8 payload
// reader the channel runs over every incoming video packet: whether the
// packet starts a key frame (a new receive stream starts only there) and
// that frame's size.

#include <cstdint>

namespace kvx {
namespace ViE {

// The VP8 payload descriptor (RFC 7741) and, for the first packet of a key
// frame, the key-frame header (RFC 6386). Throws VoIPException on a
// payload too short for what its descriptor announces.
class Payload {
public:
  Payload(const unsigned char* data, unsigned size);

  // The packet holds the start of a key frame: the descriptor's S bit,
  // partition 0, the frame tag's key-frame bit (inverted: 0) and the start
  // code. A continuation packet that happens to hold the start code's
  // bytes does not start one.
  bool isKeyFrame() const { return m_keyFrame; }
  bool isStartOfPartition() const { return m_startOfPartition; }
  // Key frames only: 14-bit width and height (scaling bits dropped).
  unsigned frameWidth() const { return m_width; }
  unsigned frameHeight() const { return m_height; }

private:
  bool m_keyFrame = false;
  bool m_startOfPartition = false;
  unsigned m_width = 0;
  unsigned m_height = 0;
};

} // namespace ViE
} // namespace kvx
