#pragma once

// The bridge ping: a small packet sent on the RTP and the RTCP path of every
// running bridge channel. It starts with a zero word (which no RTP or RTCP
// packet does), names the call and the stream, tells the bridge which path
// is active and carries the sender's traffic counters; the bridge answers
// each ping on the same path with its own counters and the time it got.
// Every field is little-endian on the wire; the records are the wire bytes.

#include <cstdint>
#include <cstring>

namespace kvx {
namespace MTE {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the bridge ping records are read and written in host order: a little-endian host is needed"
#endif

#pragma pack(push, 1)
struct RTPPing4 {
  enum Flags : uint32_t {
    FlagActive = 1,      // sent on the transport's active channel
    FlagExtended = 2,    // the direct transport's block follows
    FlagP2PSelected = 4, // the direct transport carries the outgoing stream
  };
  uint32_t zero;
  uint32_t sessionId; // the signalling welcome's sid
  uint32_t rtpKey;    // the welcome's rtpKey
  uint32_t flags;
  uint32_t streamId; // the bridge transport's statistics id
  uint32_t time;     // low 32 bits of the sender's millisecond clock

  // One side's counters, as a ping carries them.
  struct Stats {
    uint32_t recv;
    uint32_t sentFail;
    uint32_t sent;
    uint32_t recvFail;
    uint32_t lost;
    uint16_t rttMin;
    uint16_t rttAvg;
    uint16_t rttMax;
    uint16_t rttLast;
  };
  Stats stats;
};

struct RTPPing4Ext : RTPPing4 {
  Stats p2pStats;
};
#pragma pack(pop)

static_assert(sizeof(RTPPing4::Stats) == 28, "ping statistics block");
static_assert(sizeof(RTPPing4) == 52, "short bridge ping");
static_assert(sizeof(RTPPing4Ext) == 80, "extended bridge ping");

// Lengths at which a datagram starting with a zero word is a ping.
inline bool isBridgePing(const void* data, int length) {
  if (length != 16 && length != 40 && length != 44 && length != 52 && length != 80) return false;
  uint32_t first;
  std::memcpy(&first, data, 4);
  return first == 0;
}

// A received ping as a full record: the fields beyond the received length
// are 0 (short pings lack the time and the counters).
inline void readBridgePing(const void* data, int length, RTPPing4Ext& out) {
  std::memset(&out, 0, sizeof out);
  const size_t n = length < 0 ? 0 : (size_t(length) > sizeof out ? sizeof out : size_t(length));
  std::memcpy(&out, data, n);
}

} // namespace MTE
} // namespace kvx
