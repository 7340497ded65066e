#pragma once

// Packets of the link to the data-distribution server (client-server control
// protocol). Offsets are packet offsets (0: total length, 4: type).

#include "DP/BasePacket.h"
#include "DP/KVPacket.h"

namespace DP {
namespace Packets {

// Shared check of the packets whose body ends with a zero-terminated name.
class NamedPacket : public BasePacket {
public:
  // Base check, then the last byte must be 0 (message names the class).
  void verifyPacket() override;
  // The name at its packet offset; only valid after verifyPacket().
  const char* nameAt(unsigned offset) const;

protected:
  NamedPacket(const char* className, unsigned type, unsigned bodySize, unsigned minBodySize)
      : BasePacket(type, bodySize, minBodySize), m_className(className) {}
  // Writes name and its 0 byte at offset (the body was sized for it).
  void writeName(unsigned offset, const char* name);

private:
  const char* m_className;
};

// Out. KV, F = 24: 8 protocol version; 12 session value; 16 local IP of the
// server connection; 20 u16 P2P listener port; 22 u32, 26 u32, 30 u16
// further hello values. Keys: 1 node name, 8 optional session string.
class Hello : public KVPacket {
public:
  static constexpr unsigned TYPE = 0x2;
  static constexpr unsigned FIXED_SIZE = 24;
  static constexpr unsigned VERSION = 0x00010002;
  Hello();                           // for sending: version set, rest 0
  explicit Hello(unsigned bodySize); // received

  uint32_t version() const { return readU32(8); }
  void setVersion(uint32_t v) { writeU32(8, v); }
  uint32_t sessionValue() const { return readU32(12); }
  void setSessionValue(uint32_t v) { writeU32(12, v); }
  uint32_t localIP() const { return readU32(16); }
  void setLocalIP(uint32_t ip) { writeU32(16, ip); }
  uint16_t p2pPort() const { return readU16(20); }
  void setP2PPort(uint16_t port) { writeU16(20, port); }
  uint32_t helloValue1() const { return readU32(22); }
  void setHelloValue1(uint32_t v) { writeU32(22, v); }
  uint32_t helloValue2() const { return readU32(26); }
  void setHelloValue2(uint32_t v) { writeU32(26, v); }
  uint16_t helloValue3() const { return readU16(30); }
  void setHelloValue3(uint16_t v) { writeU16(30, v); }
};

// Out. Body: conference name and its 0 byte (minimal body 1).
class CnfJoin : public NamedPacket {
public:
  static constexpr unsigned TYPE = 0x3;
  explicit CnfJoin(const char* name);
  explicit CnfJoin(unsigned bodySize); // received
  const char* conferenceName() const { return nameAt(8); }
};

// In. KV, F = 8: 8 node id (DID); 12 conference id. Keys 1-7, 10, 11, 12
// (seed priority), 15, 19.
class NodeInfo : public KVPacket {
public:
  static constexpr unsigned TYPE = 0x4;
  static constexpr unsigned FIXED_SIZE = 8;
  NodeInfo();
  explicit NodeInfo(unsigned bodySize);
  uint32_t did() const { return readU32(8); }
  void setDid(uint32_t v) { writeU32(8, v); }
  uint32_t cnfId() const { return readU32(12); }
  void setCnfId(uint32_t v) { writeU32(12, v); }
};

// In. 8 my node id; 12 my key; 16 my net.
class Welcome : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x5;
  static constexpr unsigned BODY_SIZE = 12;
  Welcome();
  uint32_t did() const { return readU32(8); }
  void setDid(uint32_t v) { writeU32(8, v); }
  uint32_t key() const { return readU32(12); }
  void setKey(uint32_t v) { writeU32(12, v); }
  uint32_t net() const { return readU32(16); }
  void setNet(uint32_t v) { writeU32(16, v); }
};

// In. 8 conference id; 12 value for the new conference; 16 name (min body 9).
class CnfJoined : public NamedPacket {
public:
  static constexpr unsigned TYPE = 0x6;
  CnfJoined(uint32_t cnfId, uint32_t value, const char* name);
  explicit CnfJoined(unsigned bodySize);
  uint32_t cnfId() const { return readU32(8); }
  uint32_t value() const { return readU32(12); }
  const char* conferenceName() const { return nameAt(16); }
};

// In and out. 8 conference id; 12 id of the node that leaves.
class CnfLeave : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x7;
  static constexpr unsigned BODY_SIZE = 8;
  CnfLeave(uint32_t cnfId = 0, uint32_t did = 0);
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t did() const { return readU32(12); }
  void setDid(uint32_t v) { writeU32(12, v); }
};

// In. 8 conference id.
class CnfKicked : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x8;
  static constexpr unsigned BODY_SIZE = 4;
  explicit CnfKicked(uint32_t cnfId = 0);
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
};

// In. KV, F = 0. Key 13 reason. Carries close-after-send.
class HelloDeclined : public KVPacket {
public:
  static constexpr unsigned TYPE = 0xD;
  HelloDeclined();
  explicit HelloDeclined(unsigned bodySize);
};

// In. KV, F = 0. Keys 1 conference name, 13 reason.
class CnfDeclined : public KVPacket {
public:
  static constexpr unsigned TYPE = 0xE;
  CnfDeclined();
  explicit CnfDeclined(unsigned bodySize);
};

// Out. 8 conference id; 12 stream type; 16 stream name (min body 9).
class StrmStart : public NamedPacket {
public:
  static constexpr unsigned TYPE = 0x101;
  explicit StrmStart(const char* name);
  explicit StrmStart(unsigned bodySize);
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t strmType() const { return readU32(12); }
  void setStrmType(uint32_t v) { writeU32(12, v); }
  const char* streamName() const { return nameAt(16); }
};

// In. 8 stream id; 12 conference id; 16 stream type; 20 origin node id;
// 24 stream name (min body 17).
class StrmStarted : public NamedPacket {
public:
  static constexpr unsigned TYPE = 0x102;
  StrmStarted(uint32_t strmId, uint32_t cnfId, uint32_t strmType, uint32_t originId,
              const char* name);
  explicit StrmStarted(unsigned bodySize);
  uint32_t strmId() const { return readU32(8); }
  uint32_t cnfId() const { return readU32(12); }
  uint32_t strmType() const { return readU32(16); }
  uint32_t originId() const { return readU32(20); }
  const char* streamName() const { return nameAt(24); }
};

// In and out. 8 stream id; 12 conference id; 16 sn; 20 ln; 24 level;
// 28 delay. The client sends ln = 0.
class StrmJoined : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x103;
  static constexpr unsigned BODY_SIZE = 24;
  StrmJoined(); // all fields 0
  uint32_t strmId() const { return readU32(8); }
  void setStrmId(uint32_t v) { writeU32(8, v); }
  uint32_t cnfId() const { return readU32(12); }
  void setCnfId(uint32_t v) { writeU32(12, v); }
  uint32_t sn() const { return readU32(16); }
  void setSn(uint32_t v) { writeU32(16, v); }
  uint32_t ln() const { return readU32(20); }
  void setLn(uint32_t v) { writeU32(20, v); }
  int32_t level() const { return static_cast<int32_t>(readU32(24)); }
  void setLevel(int32_t v) { writeU32(24, static_cast<uint32_t>(v)); }
  uint32_t delay() const { return readU32(28); }
  void setDelay(uint32_t v) { writeU32(28, v); }
};

// In and out. 8 conference id; 12 stream id.
class StrmStoped : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x104;
  static constexpr unsigned BODY_SIZE = 8;
  StrmStoped(uint32_t cnfId = 0, uint32_t strmId = 0);
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t strmId() const { return readU32(12); }
  void setStrmId(uint32_t v) { writeU32(12, v); }
};

// In. KV, F = 16: 8 conference id; 12 stream id; 16 stream type; 20 origin
// node id. Keys: 1 stream name; 9 one SNM entry per node.
class StrmInfo : public KVPacket {
public:
  static constexpr unsigned TYPE = 0x105;
  static constexpr unsigned FIXED_SIZE = 16;
  StrmInfo();
  explicit StrmInfo(unsigned bodySize);
  uint32_t cnfId() const { return readU32(8); }
  void setCnfId(uint32_t v) { writeU32(8, v); }
  uint32_t strmId() const { return readU32(12); }
  void setStrmId(uint32_t v) { writeU32(12, v); }
  uint32_t strmType() const { return readU32(16); }
  void setStrmType(uint32_t v) { writeU32(16, v); }
  uint32_t originId() const { return readU32(20); }
  void setOriginId(uint32_t v) { writeU32(20, v); }
};

// In. KV, F = 0. Keys: 14 conference id; 1 stream name; 13 reason.
class StrmDeclined : public KVPacket {
public:
  static constexpr unsigned TYPE = 0x106;
  StrmDeclined();
  explicit StrmDeclined(unsigned bodySize);
};

// In and out. 8 reporting node; 12 peer node; 16 i32 balance; 20 u16 direct
// link; 22, 26, 30 i32 minimum, average, maximum round trip (-1 no link).
class N2NInfo : public BasePacket {
public:
  static constexpr unsigned TYPE = 0x801;
  static constexpr unsigned BODY_SIZE = 26;
  N2NInfo();
  uint32_t reporterId() const { return readU32(8); }
  void setReporterId(uint32_t v) { writeU32(8, v); }
  uint32_t peerId() const { return readU32(12); }
  void setPeerId(uint32_t v) { writeU32(12, v); }
  int32_t balance() const { return static_cast<int32_t>(readU32(16)); }
  void setBalance(int32_t v) { writeU32(16, static_cast<uint32_t>(v)); }
  bool connected() const { return readU16(20) != 0; }
  void setConnected(bool on) { writeU16(20, on ? 1 : 0); }
  int32_t pingMin() const { return static_cast<int32_t>(readU32(22)); }
  void setPingMin(int32_t v) { writeU32(22, static_cast<uint32_t>(v)); }
  int32_t pingAvg() const { return static_cast<int32_t>(readU32(26)); }
  void setPingAvg(int32_t v) { writeU32(26, static_cast<uint32_t>(v)); }
  int32_t pingMax() const { return static_cast<int32_t>(readU32(30)); }
  void setPingMax(int32_t v) { writeU32(30, static_cast<uint32_t>(v)); }
};

// In (recognised, never applied). 8 client IP address.
class ClientIP : public BasePacket {
public:
  static constexpr unsigned TYPE = 0xA01;
  static constexpr unsigned BODY_SIZE = 4;
  ClientIP();
  uint32_t ip() const { return readU32(8); }
  void setIp(uint32_t v) { writeU32(8, v); }
};

} // namespace Packets
} // namespace DP
