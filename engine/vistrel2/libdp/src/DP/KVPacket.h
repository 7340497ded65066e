#pragma once

// A packet with a fixed part of F bytes followed by a key/value area that
// runs from packet offset F + 8 to the end of the packet. Pairs follow each
// other without padding: a u32 key word (value type in bits 24-31, key number
// in bits 0-23) and the value the type calls for. A key number may repeat.

#include "DP/BasePacket.h"
#include "DP/SNMEntry.h"

#include <string>

namespace DP {
namespace Packets {

class KVPacket : public BasePacket {
public:
  // Value types (the top byte of a key word).
  enum ValueType : unsigned {
    KVT_CSTRING = 0x01000000,   // characters and their terminating zero
    KVT_UINT32 = 0x02000000,    // 4 bytes
    KVT_UINT16 = 0x03000000,    // 2 bytes
    KVT_SNM_ENTRY = 0x04000000, // 16 bytes
    KVT_HWADDR = 0x05000000,    // 6 bytes
    KVT_BIN = 0x06000000,       // u32 length n, then n bytes
  };
  static constexpr unsigned TYPE_MASK = 0xFF000000;
  static constexpr unsigned NAME_MASK = 0x00FFFFFF;
  static constexpr unsigned HWADDR_SIZE = 6;

  // Key numbers used by the DP packets.
  enum Key : unsigned {
    KEY_NAME = 1,       // node, conference or stream name
    KEY_NODE_FLAGS = 2, // bit value 2: system proxy
    KEY_NODE_KEY = 3,   // the node's key (a secret: never logged)
    KEY_NET_ID = 4,
    KEY_INET_IP = 5,
    KEY_LOCAL_IP = 6,
    KEY_LOCAL_PORT = 7,
    KEY_SESSION_STRING = 8,
    KEY_SNM_ENTRY = 9,
    KEY_NODE_VALUE = 10,
    KEY_HWADDR = 11,
    KEY_SEED_PRIORITY = 12,
    KEY_REASON = 13,
    KEY_CNF_ID = 14,
    KEY_SSL_FINGERPRINT = 15,
    KEY_SRC_NODE_NAME = 16,
    KEY_DST_NODE_NAME = 17,
    KEY_PAYLOAD = 18,
    KEY_NODE_STRING = 19,
    KEY_FRAMES_DROPPED = 0x10001,
  };

  // A cursor over a key/value area. Reading loop: while (it.next()) look at
  // name() and read the value with the getter of its type(). Every read is
  // checked against the area's end; a malformed pair raises Exception.
  class Iterator {
  public:
    Iterator(const uint8_t* data, unsigned size) : m_p(data), m_size(size), m_first(true) {}

    // The first call only reports whether any byte remains; later calls skip
    // (and check) the current pair, then report whether any byte remains.
    bool next();
    // The current key word's type (masked) and key number.
    unsigned type() const;
    unsigned name() const;

    // Values of the current pair; each checks the type and that the value
    // lies inside the area.
    const char* getCStr() const;
    uint32_t getUInt32() const;
    uint16_t getUInt16() const;
    SNMEntry getSNMEntry() const;
    const uint8_t* getHWAddr() const;
    void getBinary(unsigned& size, const void*& data) const;

    // Bytes from the cursor to the end of the area.
    unsigned remaining() const { return m_size; }

  private:
    // Size of the current pair, key word included; raises for a malformed
    // pair.
    unsigned pairSize() const;
    const uint8_t* value(unsigned expectedType, const char* getter, const char* typeName) const;

    const uint8_t* m_p;
    unsigned m_size;
    bool m_first;
  };

  // For a received packet: bodySize is the received body size; F is the
  // fixed part (also the minimal body size).
  KVPacket(unsigned type, unsigned bodySize, unsigned fixedSize);

  unsigned fixedSize() const { return m_fixedSize; }
  // Packet offset of the key/value area.
  unsigned kvOffset() const { return m_fixedSize + HEADER_SIZE; }

  // Drops every pair (used length and header length back to F + 8).
  void resetKVData();

  // Append one pair; the packet is complete (header length = used length)
  // after every append. Key numbers are cut to 24 bits.
  void addCString(unsigned key, const char* text);
  void addCString(unsigned key, const std::string& text) { addCString(key, text.c_str()); }
  void addUint32(unsigned key, uint32_t value);
  void addUint16(unsigned key, uint16_t value);
  void addSNMEntry(unsigned key, const SNMEntry& entry);
  void addHWAddr(unsigned key, const void* addr);
  void addBinary(unsigned key, unsigned size, const void* data);

  Iterator iterator() const;
  // The first CString (or UINT32) pair with that key number; pairs with the
  // same key number but another type are skipped.
  const char* getCString(unsigned key, const char* fallback) const;
  uint32_t getUint32(unsigned key, uint32_t fallback) const;

  // The minimal-size check, then one walk over every pair.
  void verifyPacket() override;

protected:
  // For packets built to be sent: reserves bodyCapacity bytes of body, zeroes
  // the fixed part and leaves the area empty.
  struct ForSending {};
  KVPacket(ForSending, unsigned type, unsigned bodyCapacity, unsigned fixedSize);

private:
  uint8_t* appendPair(unsigned keyword, unsigned valueSize);

  unsigned m_fixedSize;
};

} // namespace Packets
} // namespace DP
