#pragma once

// The work of the video channel's RTP receive path fuzz target (who a
// packet is from, its VP8 descriptor), shared with the test that replays
// its seed corpus. Input: a flags byte (bit 0 the peer-to-peer path), the
// SSRC base's byte, the back chain's length (mod 26) and two bytes per
// session id of it, then the packet. vieChannelFuzzOne() returns false when
// an invariant broke: a slot beyond 24, a bridge source whose SSRC is not
// ours, an owner wider than 28 bits, a peer found at a slot that does not
// hold it, or a failure other than the SDK's exception.

#include "ViE/Channel.h"
#include "VoIPException.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxfuzz {

inline bool vieChannelFuzzOne(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return true;
  const bool peerToPeer = data[0] & 1;
  const uint32_t ssrcBase = uint32_t(data[1]) << 8;
  const size_t n = data[2] % 26;
  size_t at = 3;
  std::vector<uint32_t> back;
  for (size_t i = 0; i < n && at + 2 <= size; ++i, at += 2)
    back.push_back(uint32_t(data[at]) << 8 | data[at + 1]);
  // A copy the size of the packet: reading past it is caught.
  std::vector<unsigned char> packet(data + at, data + size);
  kvx::ViE::StreamSource source;
  bool key = false;
  try {
    if (!kvx::ViE::Channel::identifySource(packet.data(), static_cast<unsigned>(packet.size()),
                                           ssrcBase, peerToPeer, back, source, key))
      return !peerToPeer;
  } catch (const kvx::VoIPException&) {
    return true;
  } catch (...) {
    return false;
  }
  if (source.type > 24 || source.owner > 0x0FFFFFFF) return false;
  if (!peerToPeer && ((source.ssrc >> 16) & 0xFF) != data[1]) return false;
  if (peerToPeer && source.type != 0 &&
      (source.type >= back.size() || back[source.type] != source.owner))
    return false;
  return true;
}

} // namespace vxfuzz
