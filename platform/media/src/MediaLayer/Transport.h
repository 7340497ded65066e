#pragma once

// The send side the media layer's streams write their packets to: one RTP
// packet or one compound RTCP packet a call, on the layer's own threads. An
// implementation must not block for long (it is on the media path) and
// returns false when the packet was not sent.

#include <cstddef>
#include <cstdint>

namespace vxmedia {

// Per-packet information from the sending stream (not needed by every
// transport).
struct PacketOptions {
  // Transport-wide sequence number, or -1 when the stream sets none.
  int64_t packetId = -1;
  // The packet is a retransmission.
  bool isRetransmit = false;
  // The packet only probes bandwidth (padding).
  bool includedInAllocation = false;
};

class Transport {
public:
  virtual bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions& options) = 0;
  virtual bool SendRtcp(const uint8_t* packet, size_t length) = 0;

protected:
  virtual ~Transport();
};

} // namespace vxmedia
