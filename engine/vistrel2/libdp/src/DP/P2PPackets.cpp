/*
 * Builds the packets that peers exchange over direct links. Each constructor hands its type and
 * body size to BasePacket or KVPacket, then writes or clears fields at packet offsets, so the
 * first body field lands at offset 8, behind the header. Data packets carry a fixed part followed
 * by a payload, while key/value packets have one constructor for sending and another for
 * receiving. When a packet is built for receiving, the body read from the link replaces what the
 * constructor wrote.
 */
#include "DP/P2PPackets.h"

#include "Exception/Exception.h"

#include <cstring>

namespace DP {
namespace Packets {

namespace {

// Body size of a fixed part plus a payload, refusing sizes that would wrap.
unsigned dataBodySize(unsigned fixed, unsigned size) {
  // The largest size let through is 0xFFFFFF7F. Adding the largest fixed part used here, 24, gives
  // 0xFFFFFF97, so the 8 header bytes still fit without wrapping.
  if (size > 0xFFFFFFFFu - 128)
    Exception::raisef("DP data packet payload of %u bytes is too large", size);
  return fixed + size;
}

} // namespace

P2PHandshake::P2PHandshake(unsigned type) : BasePacket(type, BODY_SIZE) {
  zeroBody();
  setVersion(VERSION);
}

P2PStrmData::P2PStrmData(unsigned size, const void* data)
    : BasePacket(TYPE, dataBodySize(FIXED_SIZE, size), FIXED_SIZE) {
  // Clears the fixed part only. With null data the payload bytes are not written here, so the
  // caller must fill them before anything reads them.
  std::memset(bytes() + HEADER_SIZE, 0, FIXED_SIZE);
  if (data && size) std::memcpy(bytes() + PAYLOAD_OFFSET, data, size);
}

P2PStrmSubscribe::P2PStrmSubscribe(uint32_t cnfId, uint32_t strmId, uint32_t fromIdx)
    : BasePacket(TYPE, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, fromIdx);
  setNoDelay(true);
}

P2PStrmUnSubscribe::P2PStrmUnSubscribe(uint32_t cnfId, uint32_t strmId)
    : BasePacket(TYPE, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  setNoDelay(true);
}

P2PStrmSubscribed::P2PStrmSubscribed(uint32_t cnfId, uint32_t strmId, uint32_t firstIdx,
                                     int32_t level, uint32_t delay)
    : BasePacket(TYPE, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, firstIdx);
  setLevel(level);
  setDelay(delay);
  setNoDelay(true);
}

P2PStrmDataAck::P2PStrmDataAck(uint32_t cnfId, uint32_t strmId, uint32_t index)
    : BasePacket(TYPE, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, index);
  setNoDelay(true);
}

P2PStrmDecline::P2PStrmDecline(uint32_t cnfId, uint32_t strmId, uint32_t reason)
    : BasePacket(TYPE, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, reason);
}

P2PStrmPingPong::P2PStrmPingPong(unsigned type, uint32_t cnfId, uint32_t strmId, uint32_t timeMs)
    : BasePacket(type, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, timeMs);
  setNoDelay(true);
}

P2PStrmStat::P2PStrmStat(uint32_t cnfId, uint32_t strmId, uint32_t rttMs)
    : KVPacket(ForSending(), TYPE, 140, FIXED_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, rttMs);
  setNoDelay(true);
}

// The ids and the round-trip time are not written, because they arrive with the body.
P2PStrmStat::P2PStrmStat(unsigned bodySize) : KVPacket(TYPE, bodySize, FIXED_SIZE) {
  setNoDelay(true);
}

P2PLimitsInfo::P2PLimitsInfo(int32_t limit) : BasePacket(TYPE, BODY_SIZE) {
  // The cast keeps the bits: a limit of -1 travels as 0xFFFFFFFF and limit() turns it back.
  writeU32(8, static_cast<uint32_t>(limit));
}

P2PNodeData::P2PNodeData(unsigned size, const void* data)
    : BasePacket(TYPE, dataBodySize(FIXED_SIZE, size), FIXED_SIZE) {
  std::memset(bytes() + HEADER_SIZE, 0, FIXED_SIZE);
  if (data && size) std::memcpy(bytes() + PAYLOAD_OFFSET, data, size);
  setNoDelay(true);
}

P2PDCNodeData::P2PDCNodeData() : KVPacket(ForSending(), TYPE, 260, FIXED_SIZE) {
  setNoDelay(true);
}

P2PDCNodeData::P2PDCNodeData(unsigned bodySize) : KVPacket(TYPE, bodySize, FIXED_SIZE) {
  setNoDelay(true);
}

P2PStrmRData::P2PStrmRData(unsigned size, const void* data)
    : BasePacket(TYPE, dataBodySize(FIXED_SIZE, size), FIXED_SIZE) {
  std::memset(bytes() + HEADER_SIZE, 0, FIXED_SIZE);
  if (data && size) std::memcpy(bytes() + PAYLOAD_OFFSET, data, size);
}

void P2PStrmRData::setAckRequest(bool on) {
  const uint32_t w = sidWord();
  // Changes bit 31 alone, so the SID survives: word 0x00000005 becomes 0x80000005 when switched on
  // and 0x00000005 again when switched off.
  writeU32(24, on ? (w | ACK_REQUEST) : (w & ~ACK_REQUEST));
  setNoDelay(on);
}

P2PStrmRDataAck::P2PStrmRDataAck(uint32_t cnfId, uint32_t strmId, uint32_t senderId, uint32_t index)
    : BasePacket(TYPE, BODY_SIZE) {
  writeU32(8, cnfId);
  writeU32(12, strmId);
  writeU32(16, senderId);
  writeU32(20, 0);
  writeU32(24, index);
}

} // namespace Packets
} // namespace DP
