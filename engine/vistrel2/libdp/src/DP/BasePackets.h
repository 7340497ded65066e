#pragma once

// Packets every DP link understands: the shared KeepAlive, Ready and Bye, and
// Ping/Pong for round-trip times.

#include "DP/BasePacket.h"

namespace DP {
namespace Packets {

// Sent when a link is idle; ignored on receipt.
class KeepAlive : public StaticPacket {
public:
  static constexpr unsigned TYPE = 0x1;
  KeepAlive() : StaticPacket(TYPE) {}
  // The process-wide instance (made by the static-object manager); null
  // before Utils::SOM::initAll() and after releaseAll().
  static KeepAlive* instance() { return s_instance; }
  static KeepAlive* s_instance;
};

// From the server: send the hello; on a peer link: the handshake is over.
class Ready : public StaticPacket {
public:
  static constexpr unsigned TYPE = 0x9;
  Ready() : StaticPacket(TYPE) {}
  static Ready* instance() { return s_instance; }
  static Ready* s_instance;
};

// The link closes once it has been written.
class Bye : public StaticPacket {
public:
  static constexpr unsigned TYPE = 0xA;
  Bye() : StaticPacket(TYPE) { setCloseAfterSend(true); }
  static Bye* instance() { return s_instance; }
  static Bye* s_instance;
};

// Body: u32 send time in milliseconds; sent without Nagle delay.
class Ping : public BasePacket {
public:
  static constexpr unsigned TYPE = 0xB;
  static constexpr unsigned BODY_SIZE = 4;
  explicit Ping(uint32_t timeMs = 0);
  uint32_t time() const { return readU32(8); }
  void setTime(uint32_t ms) { writeU32(8, ms); }
};

// Body: u32 echoed time of the ping.
class Pong : public BasePacket {
public:
  static constexpr unsigned TYPE = 0xC;
  static constexpr unsigned BODY_SIZE = 4;
  explicit Pong(uint32_t timeMs = 0);
  uint32_t time() const { return readU32(8); }
  void setTime(uint32_t ms) { writeU32(8, ms); }
};

} // namespace Packets
} // namespace DP
