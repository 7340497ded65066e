#pragma once

// The work of the video RTCP dialect's fuzz target, shared with the test
// that replays its seed corpus. The first byte picks the path of the rest:
//   0: one block through the block parser, then written again;
//   1: a compound packet through the observer's examination (bridge side);
//   2: the same on the peer-to-peer transport (no flow control may come out).
// zelqRtcpFuzzOne() returns false when an invariant broke.

#include "ViE/RtcpObserver.h"
#include "VoIPException.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vxfuzz {

class ZelqFuzzObserver : public kvx::ViE::RtcpObserver {
public:
  void onKeyFrameRequested(unsigned) override { ++keyFrames; }
  void onFlowControlStatus(int flows) override {
    ++flowReports;
    if (flows < 0 || flows > 7) badFlows = true;
  }
  void onStreamsNumberStatus(unsigned) override {}

  unsigned keyFrames = 0;
  unsigned flowReports = 0;
  bool badFlows = false;
};

inline bool zelqRtcpFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return true;
  const unsigned mode = data[0] % 3;
  // A copy the size of the input: reading past it is caught.
  std::vector<uint8_t> packet(data + 1, data + size);
  const size_t n = packet.size();
  if (mode == 0) {
    try {
      const kvx::ViE::RtcpObserver::Packet p(packet.data(), n);
      const size_t block = (static_cast<size_t>(p.length()) + 1) * 4;
      if (block > n) return false;
      if (p.payload() && (p.payload() != packet.data() + 8 || p.payloadSize() != block - 8))
        return false;
      std::vector<uint8_t> out(block + 8);
      const size_t written = p.serialize(out.data(), out.size());
      // Header fields survive (the padding bit aside); APP and PSFB keep
      // their payload bytes.
      if (written < 8 || (out[0] & 0xDF) != (packet[0] & 0xDF) || out[1] != packet[1] ||
          std::memcmp(out.data() + 4, packet.data() + 4, 4) != 0)
        return false;
      if (p.payload() &&
          (written != block || std::memcmp(out.data() + 8, p.payload(), p.payloadSize()) != 0))
        return false;
      const kvx::ViE::RtcpObserver::Packet again(out.data(), written);
      if (again.type() != p.type() || again.count() != p.count() || again.ssrc() != p.ssrc())
        return false;
    } catch (const kvx::VoIPException&) {
    }
    return true;
  }
  ZelqFuzzObserver o;
  o.setTransport(nullptr, mode == 2);
  o.onIncomingData(packet.data(), n);
  if (o.badFlows) return false;
  if (mode == 2 && o.flowReports) return false;
  // Each report needs a block of at least 12 bytes.
  if ((o.keyFrames + o.flowReports) * 12 > n) return false;
  return true;
}

} // namespace vxfuzz
