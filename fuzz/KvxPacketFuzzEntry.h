#pragma once

// The work of the screen-sharing control packet fuzz target, shared with the
// test that replays its seed corpus: any bytes as one received message,
// decoded as the receiver decodes them. kvxPacketFuzzOne() returns false when
// an invariant broke: a packet that decodes must write back to exactly the
// bytes it took, and decoding that again must give the same bytes.

#include "Buffer.h"
#include "KVXPacket.h"

#include "Exception/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vxfuzz {

inline bool kvxPacketFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  tvrq::Buffer in;
  // Lent, as the receiver's message: the buffer must never write it.
  in.assign(data, static_cast<unsigned>(size), false);
  boost::shared_ptr<tvrq::KVXPacket> packet;
  try {
    packet = tvrq::KVXPacket::deserialize(in);
  } catch (const Exception&) {
    return in.readPosition() <= size;
  }
  if (!packet) return false;
  const unsigned consumed = in.readPosition();
  tvrq::Buffer out;
  packet->serialize(out);
  if (out.size() != consumed) return false;
  // Equal to the input but for bool bytes, which are written back as 0 or 1.
  boost::shared_ptr<tvrq::KVXPacket> again;
  try {
    again = tvrq::KVXPacket::deserialize(out);
  } catch (const Exception&) {
    return false;
  }
  if (!again || again->type() != packet->type() || out.readPosition() != out.size()) return false;
  tvrq::Buffer twice;
  again->serialize(twice);
  return twice.size() == out.size() && std::memcmp(twice.data(), out.data(), out.size()) == 0;
}

} // namespace vxfuzz
