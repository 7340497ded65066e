#pragma once

// Helpers of the packet tests: hand-written wire bytes as hex text, the bytes
// of a packet, and the receive path of a DP link (header -> factory -> size
// check -> body -> verifyPacket) over a complete wire image.

#include "DP/BasePacket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DPTest {

using Bytes = std::vector<uint8_t>;
using Factory = DP::Packets::BasePacket* (*)(unsigned type, unsigned size);

// "08 00 0a" -> {0x08, 0x00, 0x0A}; blanks and '|' are ignored.
Bytes hex(const std::string& text);
std::string toHex(const Bytes& b);
Bytes bytesOf(const DP::Packets::BasePacket& p);

// Builds the packet for a wire image the way a DP link does; raises
// Exception when the link would refuse it.
DP::PacketPtr<DP::Packets::BasePacket> receive(Factory f, const Bytes& wire);

// Initialises the shared packets once per test process.
void initSharedPackets();

} // namespace DPTest
