#pragma once

// The packet table of the client-server control protocol: the control
// packets (hello, welcome, conference, node and stream notices) on top of
// the packets every DP link shares. The server-link protocol derives from it
// and applies the packets; here only the base packets are applied.

#include "DP/BaseProtocol.h"

namespace DP {

class ControlProtocol : public BaseProtocol {
public:
  explicit ControlProtocol(const char* name = "DP::ControlProtocol");
  ~ControlProtocol() override;

  using BaseProtocol::createPacket;
  Packets::BasePacket* createPacket(unsigned type, unsigned size) override;
};

} // namespace DP
