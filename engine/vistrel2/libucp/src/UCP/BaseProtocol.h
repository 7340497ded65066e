#pragma once

// UCP framing on a stream: 16-byte headers, packets created by a per-type
// factory and dispatched to a per-type processor. Both tables are filled once
// at start-up (Utils::SOM, order 10) and only read afterwards.

#include "Protocols/LPProtocol.h"
#include "UCP/PKT/BasePacket.h"

namespace UCP {

class BaseProtocol : public Protocols::LPProtocol {
public:
  typedef PKT::BasePacket* (*PacketFactory)(const char* header);
  typedef void (BaseProtocol::*PacketProcessor)(PKT::BasePacket* packet);

  static PacketFactory s_packetFactory[MAX_PACKET_TYPE + 1];
  static PacketProcessor s_packetProcessor[MAX_PACKET_TYPE + 1];

  // Fills the factories of the received types.
  static void s_class_constructor();

  BaseProtocol();

  // Throws for a type without a factory, whatever the flags.
  Protocols::LPPacket* createPacket(const char* header) override;
  // Dispatches by type; throws for a type without a processor.
  bool onGetPacket(Protocols::LPPacket* packet) override;

  // The factory alone, for readers of bytes that do not come from a stream.
  static PKT::BasePacket* createPacketFor(const void* owner, const char* header);
};

} // namespace UCP
