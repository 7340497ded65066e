#pragma once

// The two packets sent on a new link to a data-distribution server before the
// session starts: StartTLS (switch the link to TLS) and Connect (the target
// address when the link was made directly).

#include "DP/BasePacket.h"

namespace DP {
namespace Packets {

class StartTLS : public BasePacket {
public:
  static constexpr unsigned TYPE = 0xA03;
  StartTLS() : BasePacket(TYPE, 0) {}
};

class Connect : public BasePacket {
public:
  static constexpr unsigned TYPE = 0xA02;
  static constexpr unsigned BODY_SIZE = 6;
  // Body zeroed; the sender writes address and port.
  Connect();

  // IPv4 address as a.b.c.d -> a*2^24 + b*2^16 + c*2^8 + d (Utils::str2ip).
  uint32_t address() const { return readU32(8); }
  void setAddress(uint32_t ip) { writeU32(8, ip); }
  uint16_t port() const { return readU16(12); }
  void setPort(uint16_t port) { writeU16(12, port); }
};

} // namespace Packets
} // namespace DP
