#include "DP/ControlProtocol.h"

#include "DP/PacketFactory.h"

namespace DP {

ControlProtocol::ControlProtocol(const char* name) : BaseProtocol(name) {}

ControlProtocol::~ControlProtocol() = default;

Packets::BasePacket* ControlProtocol::createPacket(unsigned type, unsigned size) {
  return Packets::createControlPacket(type, size);
}

} // namespace DP
