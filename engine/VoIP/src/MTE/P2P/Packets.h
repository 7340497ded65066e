#pragma once

// The direct path's own packets, little-endian 32-bit words (as this side
// writes them; a little-endian host is required, as for the bridge ping):
// the 96-byte ping and pong between two clients, and the 36-byte
// address-discovery request and response. Both start with a zero word,
// which no RTP or RTCP packet does.

#include <cstdint>

namespace kvx {
namespace MTE {
namespace P2P {

#pragma pack(push, 1)
struct PingPacket {
  enum Flags : uint32_t { FlagPong = 1, FlagActive = 2 };
  uint32_t marker; // 0
  uint32_t type;   // 1
  uint32_t const1; // 1, not read
  uint32_t const2; // 1, not read
  uint32_t flags;
  uint32_t senderId, senderKey, senderStrm, senderCandidate;
  uint32_t receiverId, receiverKey, receiverStrm, receiverCandidate;
  uint32_t sendTime;
  // The writer's counters: RTP sent, sent fail, recv, recv fail, lost, then
  // the same for RTCP.
  uint32_t stats[10];
};

struct STUNPacket {
  uint32_t marker; // 0
  uint32_t type;   // 2
  uint32_t const1; // 1 in a request, not read in a response
  uint32_t mappedIp4;
  uint32_t mappedPort;
  uint32_t id, key, strm;
  uint32_t reserved; // 0
};
#pragma pack(pop)

static_assert(sizeof(PingPacket) == 96, "direct ping");
static_assert(sizeof(STUNPacket) == 36, "address-discovery packet");

} // namespace P2P
} // namespace MTE
} // namespace kvx
