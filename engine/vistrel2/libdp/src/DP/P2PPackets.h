#pragma once

// Packets of direct links between peers. Offsets are packet offsets
// (0: total length, 4: type).

#include "DP/BasePacket.h"
#include "DP/KVPacket.h"

namespace DP {
namespace Packets {

// P2PHello / P2PWelcome: 8 version 0x00010002; 12 node id of the peer
// addressed (for the welcome: of the hello's sender); 16 its key; 20 the
// sender's own node id; 24 its key.
class P2PHandshake : public BasePacket {
public:
  static constexpr unsigned BODY_SIZE = 20;
  static constexpr unsigned VERSION = 0x00010002;
  uint32_t version() const { return readU32(8); }
  void setVersion(uint32_t v) { writeU32(8, v); }
  uint32_t dstDid() const { return readU32(12); }
  void setDstDid(uint32_t v) { writeU32(12, v); }
  uint32_t dstKey() const { return readU32(16); }
  void setDstKey(uint32_t v) { writeU32(16, v); }
  uint32_t srcDid() const { return readU32(20); }
  void setSrcDid(uint32_t v) { writeU32(20, v); }
  uint32_t srcKey() const { return readU32(24); }
  void setSrcKey(uint32_t v) { writeU32(24, v); }

protected:
  explicit P2PHandshake(unsigned type);
};

class P2PHello : public P2PHandshake {
public:
  static constexpr unsigned TYPE = 0x1001;
  P2PHello() : P2PHandshake(TYPE) {}
};

class P2PWelcome : public P2PHandshake {
public:
  static constexpr unsigned TYPE = 0x1002;
  P2PWelcome() : P2PHandshake(TYPE) {}
};

// Stream data. F = 16: 8 conference id; 12 stream id; 16 u16 data kind;
// 18 u16 block count; 20 u32 sequence number (0: not sequenced); 24 payload.
class P2PStrmData : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1003;
  static constexpr unsigned FIXED_SIZE = 16;
  static constexpr unsigned PAYLOAD_OFFSET = 24;
  // Header fields zeroed; size payload bytes copied from data when given.
  P2PStrmData(unsigned size, const void* data);

  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t strmId() const { return readU32(12); }
  void setStrmId(uint32_t v) { writeU32(12, v); }
  uint16_t kind() const { return readU16(16); }
  void setKind(uint16_t v) { writeU16(16, v); }
  uint16_t blockCount() const { return readU16(18); }
  void setBlockCount(uint16_t v) { writeU16(18, v); }
  uint32_t index() const { return readU32(20); }
  void setIndex(uint32_t v) { writeU32(20, v); }
  unsigned payloadSize() const { return payloadSizeAfter(PAYLOAD_OFFSET); }
  const uint8_t* payload() const { return bytes() + PAYLOAD_OFFSET; }
  uint8_t* payload() { return bytes() + PAYLOAD_OFFSET; }

  // Link used by the data managers' lists.
  P2PStrmData* next = nullptr;
};

// 8 conference id; 12 stream id; 16 first sequence number wanted.
class P2PStrmSubscribe : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1004;
  static constexpr unsigned BODY_SIZE = 12;
  P2PStrmSubscribe(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t fromIdx = 0);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t fromIdx() const { return readU32(16); }
};

// 8 conference id; 12 stream id.
class P2PStrmUnSubscribe : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1005;
  static constexpr unsigned BODY_SIZE = 8;
  P2PStrmUnSubscribe(uint32_t cnfId = 0, uint32_t strmId = 0);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
};

// 8 conference id; 12 stream id; 16 first sequence number the seeder holds
// (0xFFFFFFFF none); 20 seeder's level; 24 seeder's delay.
class P2PStrmSubscribed : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1006;
  static constexpr unsigned BODY_SIZE = 20;
  static constexpr uint32_t NO_INDEX = 0xFFFFFFFF;
  P2PStrmSubscribed(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t firstIdx = NO_INDEX,
                    int32_t level = 0, uint32_t delay = 0);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t firstIdx() const { return readU32(16); }
  void setFirstIdx(uint32_t v) { writeU32(16, v); }
  int32_t level() const { return static_cast<int32_t>(readU32(20)); }
  void setLevel(int32_t v) { writeU32(20, static_cast<uint32_t>(v)); }
  uint32_t delay() const { return readU32(24); }
  void setDelay(uint32_t v) { writeU32(24, v); }
};

// 8 conference id; 12 stream id; 16 sequence number acknowledged.
class P2PStrmDataAck : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1007;
  static constexpr unsigned BODY_SIZE = 12;
  P2PStrmDataAck(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t index = 0);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t index() const { return readU32(16); }
};

// 8 conference id; 12 stream id; 16 reason.
class P2PStrmDecline : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1008;
  static constexpr unsigned BODY_SIZE = 12;
  enum Reason : uint32_t { NO_UPLOAD_SLOT = 2, STREAM_CLOSING = 3 };
  P2PStrmDecline(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t reason = 0);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t reason() const { return readU32(16); }
};

// P2PStrmPing / P2PStrmPong: 8 conference id; 12 stream id; 16 send time in
// milliseconds (echoed by the pong).
class P2PStrmPingPong : public BasePacket {
public:
  static constexpr unsigned BODY_SIZE = 12;
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t time() const { return readU32(16); }

protected:
  P2PStrmPingPong(unsigned type, uint32_t cnfId, uint32_t strmId, uint32_t timeMs);
};

class P2PStrmPing : public P2PStrmPingPong {
public:
  static constexpr unsigned TYPE = 0x1009;
  P2PStrmPing(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t timeMs = 0)
      : P2PStrmPingPong(TYPE, cnfId, strmId, timeMs) {}
};

class P2PStrmPong : public P2PStrmPingPong {
public:
  static constexpr unsigned TYPE = 0x100A;
  P2PStrmPong(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t timeMs = 0)
      : P2PStrmPingPong(TYPE, cnfId, strmId, timeMs) {}
};

// KV, F = 12: 8 conference id; 12 stream id; 16 round-trip time in
// milliseconds. Key 0x10001 UINT32: frames dropped since the last one.
class P2PStrmStat : public KVPacket {
public:
  static constexpr unsigned TYPE = 0x100B;
  static constexpr unsigned FIXED_SIZE = 12;
  P2PStrmStat(uint32_t cnfId, uint32_t strmId, uint32_t rttMs); // for sending
  explicit P2PStrmStat(unsigned bodySize);                      // received
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t rtt() const { return readU32(16); }
};

// 8 i32 upload budget of the sending peer.
class P2PLimitsInfo : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x100C;
  static constexpr unsigned BODY_SIZE = 4;
  explicit P2PLimitsInfo(int32_t limit = 0);
  int32_t limit() const { return static_cast<int32_t>(readU32(8)); }
};

// Node data. F = 16: 8 conference id; 12 sender node id; 16 destination
// node id; 20 zero; 24 payload.
class P2PNodeData : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x100D;
  static constexpr unsigned FIXED_SIZE = 16;
  static constexpr unsigned PAYLOAD_OFFSET = 24;
  P2PNodeData(unsigned size, const void* data);
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t senderId() const { return readU32(12); }
  void setSenderId(uint32_t v) { writeU32(12, v); }
  uint32_t targetId() const { return readU32(16); }
  void setTargetId(uint32_t v) { writeU32(16, v); }
  uint32_t reserved() const { return readU32(20); }
  unsigned payloadSize() const { return payloadSizeAfter(PAYLOAD_OFFSET); }
  const uint8_t* payload() const { return bytes() + PAYLOAD_OFFSET; }
};

// KV, F = 4: 8 conference id. Keys 16 sender's short node name, 17
// destination node name, 18 BIN payload.
class P2PDCNodeData : public KVPacket {
public:
  static constexpr unsigned TYPE = 0x100E;
  static constexpr unsigned FIXED_SIZE = 4;
  P2PDCNodeData();                           // for sending
  explicit P2PDCNodeData(unsigned bodySize); // received
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
};

// Reliable data. F = 24: 8 conference id; 12 stream id; 16 sender node id;
// 20 data type (user value); 24 SID in bits 0-27, bit 31 asks for an
// acknowledgement; 28 index; 32 payload.
class P2PStrmRData : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x100F;
  static constexpr unsigned FIXED_SIZE = 24;
  static constexpr unsigned PAYLOAD_OFFSET = 32;
  static constexpr uint32_t SID_MASK = 0x0FFFFFFF;
  static constexpr uint32_t ACK_REQUEST = 0x80000000;
  P2PStrmRData(unsigned size, const void* data);

  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t strmId() const { return readU32(12); }
  void setStrmId(uint32_t v) { writeU32(12, v); }
  uint32_t senderId() const { return readU32(16); }
  void setSenderId(uint32_t v) { writeU32(16, v); }
  uint32_t dataType() const { return readU32(20); }
  void setDataType(uint32_t v) { writeU32(20, v); }
  uint32_t sidWord() const { return readU32(24); }
  uint32_t sid() const { return sidWord() & SID_MASK; }
  void setSid(uint32_t sid) { writeU32(24, (sidWord() & ~SID_MASK) | (sid & SID_MASK)); }
  bool isAckRequested() const { return (sidWord() & ACK_REQUEST) != 0; }
  // Bit 31 and the no-delay flag go together.
  void setAckRequest(bool on);
  uint32_t index() const { return readU32(28); }
  void setIndex(uint32_t v) { writeU32(28, v); }
  unsigned payloadSize() const { return payloadSizeAfter(PAYLOAD_OFFSET); }
  const uint8_t* payload() const { return bytes() + PAYLOAD_OFFSET; }

  // Link used by the reliable-data lists.
  P2PStrmRData* next = nullptr;
};

// 8 conference id; 12 stream id; 16 sender node id of the data; 20 zero;
// 24 index acknowledged.
class P2PStrmRDataAck : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x1010;
  static constexpr unsigned BODY_SIZE = 20;
  P2PStrmRDataAck(uint32_t cnfId = 0, uint32_t strmId = 0, uint32_t senderId = 0,
                  uint32_t index = 0);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t strmId() const { return readU32(12); }
  uint32_t senderId() const { return readU32(16); }
  uint32_t reserved() const { return readU32(20); }
  uint32_t index() const { return readU32(24); }
};

} // namespace Packets
} // namespace DP
