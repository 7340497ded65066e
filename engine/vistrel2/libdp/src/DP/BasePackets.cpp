#include "DP/BasePackets.h"

#include "Utils/SOM.h"

namespace DP {
namespace Packets {

KeepAlive* KeepAlive::s_instance = nullptr;
Ready* Ready::s_instance = nullptr;
Bye* Bye::s_instance = nullptr;

namespace {

// The shared packets come and go with the static-object manager, at the
// priority of the fixed packets.
const unsigned kSharedPacketPriority = 5;

template <class T> bool registerShared(T** slot) {
  Utils::SOM::instance()->addInitHandler(
      new Utils::StdSOMHandler<T>(slot, kSharedPacketPriority, kSharedPacketPriority));
  return true;
}

[[maybe_unused]] const bool s_registered = registerShared(&KeepAlive::s_instance) &&
                                           registerShared(&Ready::s_instance) &&
                                           registerShared(&Bye::s_instance);

} // namespace

Ping::Ping(uint32_t timeMs) : BasePacket(TYPE, BODY_SIZE) {
  setTime(timeMs);
  setNoDelay(true);
}

Pong::Pong(uint32_t timeMs) : BasePacket(TYPE, BODY_SIZE) {
  setTime(timeMs);
  setNoDelay(true);
}

} // namespace Packets
} // namespace DP
