#pragma once

// Packet objects for received headers. Each DP protocol builds the object for
// an incoming (type, total size) with the factory of its link kind, then has
// the body read into it, runs verifyPacket() and applies it:
// - createBasePacket: every link (KeepAlive, Ready, Bye, Ping, Pong, StartTLS);
// - createControlPacket: the server link, falling back to the base factory;
// - createP2PPacket: peer links, falling back to the base factory.
// The result is null for an unknown type or an impossible size (below the
// header or above the framing's limit). A fixed packet keeps its own size: the
// caller refuses it when that differs from the announced one. A few P2P types
// refuse a short size with Exception ("Incorrect size (%u) for ... packet").
// KeepAlive, Ready and Bye are the shared instances (null before the
// static-object manager created them).

#include "DP/BasePacket.h"

namespace DP {
namespace Packets {

BasePacket* createBasePacket(unsigned type, unsigned size);
BasePacket* createControlPacket(unsigned type, unsigned size);
BasePacket* createP2PPacket(unsigned type, unsigned size);

} // namespace Packets
} // namespace DP
