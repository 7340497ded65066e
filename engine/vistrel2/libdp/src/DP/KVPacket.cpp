#include "DP/KVPacket.h"

#include "Exception/Exception.h"

#include <cstring>

namespace DP {
namespace Packets {

// ---- Iterator ----

unsigned KVPacket::Iterator::pairSize() const {
  unsigned r = m_size;
  if (r < 4)
    Exception::raisef("KVPacket::Iterator::nextPair() remain size is %u (less then 4 bytes)", r);
  const uint32_t kw = getLE32(m_p);
  r -= 4;
  const uint8_t* v = m_p + 4;
  switch (kw & TYPE_MASK) {
  case KVT_CSTRING: {
    const void* z = std::memchr(v, 0, r);
    if (!z)
      Exception::raisef("KVPacket::Iterator::testCString() can't found end of CString for 0x%08X",
                        kw);
    return 4 + static_cast<unsigned>(static_cast<const uint8_t*>(z) - v) + 1;
  }
  case KVT_UINT32:
    if (r < 4)
      Exception::raisef(
          "KVPacket::Iterator::nextPair() data for 0x%08X (UINT32) less then 4 bytes %u", kw, r);
    return 8;
  case KVT_UINT16:
    if (r < 2)
      Exception::raisef(
          "KVPacket::Iterator::nextPair() data for 0x%08X (UINT16) less then 2 bytes %u", kw, r);
    return 6;
  case KVT_SNM_ENTRY:
    if (r < SNMEntry::WIRE_SIZE)
      Exception::raisef(
          "KVPacket::Iterator::nextPair() data for 0x%08X (SNM_ENTRY) less then %i bytes %u", kw,
          static_cast<int>(SNMEntry::WIRE_SIZE), r);
    return 4 + SNMEntry::WIRE_SIZE;
  case KVT_HWADDR:
    if (r < HWADDR_SIZE)
      Exception::raisef(
          "KVPacket::Iterator::nextPair() data for 0x%08X (HWADDR) less then %u bytes %u", kw,
          HWADDR_SIZE, r);
    return 4 + HWADDR_SIZE;
  case KVT_BIN: {
    if (r < 4)
      Exception::raisef(
          "KVPacket::Iterator::nextPair() data for 0x%08X (BIN) less then size prefix "
          "length (4 bytes) - %u",
          kw, r);
    const uint32_t n = getLE32(v);
    r -= 4;
    if (n > r)
      Exception::raisef(
          "KVPacket::Iterator::nextPair() data for 0x%08X (BIN) less then %u bytes - %u", kw, n, r);
    return 8 + n;
  }
  default:
    Exception::raisef("KVPacket::Iterator::nextPair() unknown KV Type 0x%08X", kw & TYPE_MASK);
  }
}

bool KVPacket::Iterator::next() {
  if (m_first) {
    m_first = false;
    return m_size > 0;
  }
  if (m_size == 0) return false;
  const unsigned n = pairSize();
  m_p += n;
  m_size -= n;
  return m_size > 0;
}

unsigned KVPacket::Iterator::type() const {
  if (m_size < 4)
    Exception::raisef("KVPacket::Iterator::type() - try access to out of range element (m_size=%u)",
                      m_size);
  return getLE32(m_p) & TYPE_MASK;
}

unsigned KVPacket::Iterator::name() const {
  if (m_size < 4)
    Exception::raisef("KVPacket::Iterator::name() - try access to out of range element (m_size=%u)",
                      m_size);
  return getLE32(m_p) & NAME_MASK;
}

const uint8_t* KVPacket::Iterator::value(unsigned expectedType, const char* getter,
                                         const char* typeName) const {
  if (type() != expectedType)
    Exception::raisef("KVPacket::Iterator::%s() - current element (0x%08X) is not a %s", getter,
                      getLE32(m_p), typeName);
  pairSize(); // the value must lie inside the area
  return m_p + 4;
}

const char* KVPacket::Iterator::getCStr() const {
  return reinterpret_cast<const char*>(value(KVT_CSTRING, "getCStr", "CString"));
}

uint32_t KVPacket::Iterator::getUInt32() const {
  return getLE32(value(KVT_UINT32, "getUInt32", "UINT32"));
}

uint16_t KVPacket::Iterator::getUInt16() const {
  return getLE16(value(KVT_UINT16, "getUInt16", "UINT16"));
}

SNMEntry KVPacket::Iterator::getSNMEntry() const {
  const uint8_t* v = value(KVT_SNM_ENTRY, "getSNMEntry", "SNM_ENTRY");
  return SNMEntry(getLE32(v), getLE32(v + 4), static_cast<int32_t>(getLE32(v + 8)),
                  getLE32(v + 12));
}

const uint8_t* KVPacket::Iterator::getHWAddr() const {
  return value(KVT_HWADDR, "getHWAddr", "KVT_HWADDR");
}

void KVPacket::Iterator::getBinary(unsigned& size, const void*& data) const {
  const uint8_t* v = value(KVT_BIN, "getBinary", "KVT_BIN");
  size = getLE32(v);
  data = v + 4;
}

// ---- KVPacket ----

KVPacket::KVPacket(unsigned type, unsigned bodySize, unsigned fixedSize)
    : BasePacket(type, bodySize, fixedSize), m_fixedSize(fixedSize) {}

KVPacket::KVPacket(ForSending, unsigned type, unsigned bodyCapacity, unsigned fixedSize)
    : BasePacket(type, bodyCapacity < fixedSize ? fixedSize : bodyCapacity, fixedSize),
      m_fixedSize(fixedSize) {
  setPacketLength(kvOffset());
  zeroBody();
}

void KVPacket::resetKVData() {
  // The header follows at once, so the packet is never sent with a stale
  // length.
  setPacketLength(kvOffset());
}

uint8_t* KVPacket::appendPair(unsigned keyword, unsigned valueSize) {
  const unsigned used = bufferSize();
  const uint64_t total = uint64_t(used) + 4 + valueSize;
  if (total > 0xFFFFFFFFu)
    Exception::raisef("KVPacket::appendPair() - packet 0x%08X would exceed 4 GiB", type());
  // Grow by half the capacity at least, so that a packet of many pairs is
  // not reallocated at every 64 bytes.
  if (total > capacity()) {
    const uint64_t grown = uint64_t(capacity()) + capacity() / 2;
    reserve(static_cast<unsigned>(grown > total && grown <= 0xFFFFFFFFu ? grown : total));
  }
  setPacketLength(static_cast<unsigned>(total));
  uint8_t* p = bytes() + used;
  putLE32(p, keyword);
  return p + 4;
}

void KVPacket::addCString(unsigned key, const char* text) {
  if (!text) text = "";
  const size_t n = std::strlen(text) + 1;
  if (n > 0xFFFFFFF0u) Exception::raise("KVPacket::addCString() - string too long");
  std::memcpy(appendPair((key & NAME_MASK) | KVT_CSTRING, static_cast<unsigned>(n)), text, n);
}

void KVPacket::addUint32(unsigned key, uint32_t value) {
  putLE32(appendPair((key & NAME_MASK) | KVT_UINT32, 4), value);
}

void KVPacket::addUint16(unsigned key, uint16_t value) {
  putLE16(appendPair((key & NAME_MASK) | KVT_UINT16, 2), value);
}

void KVPacket::addSNMEntry(unsigned key, const SNMEntry& e) {
  uint8_t* v = appendPair((key & NAME_MASK) | KVT_SNM_ENTRY, SNMEntry::WIRE_SIZE);
  putLE32(v, e.ln);
  putLE32(v + 4, e.sn);
  putLE32(v + 8, static_cast<uint32_t>(e.level));
  putLE32(v + 12, e.delay);
}

void KVPacket::addHWAddr(unsigned key, const void* addr) {
  uint8_t* v = appendPair((key & NAME_MASK) | KVT_HWADDR, HWADDR_SIZE);
  if (addr)
    std::memcpy(v, addr, HWADDR_SIZE);
  else
    std::memset(v, 0, HWADDR_SIZE);
}

void KVPacket::addBinary(unsigned key, unsigned size, const void* data) {
  if (size > 0xFFFFFFF0u) Exception::raise("KVPacket::addBinary() - value too long");
  uint8_t* v = appendPair((key & NAME_MASK) | KVT_BIN, size + 4);
  putLE32(v, size);
  if (size) {
    if (data)
      std::memcpy(v + 4, data, size);
    else
      std::memset(v + 4, 0, size);
  }
}

KVPacket::Iterator KVPacket::iterator() const {
  const unsigned size = bufferSize();
  const unsigned off = kvOffset();
  if (size <= off) return Iterator(bytes() + size, 0);
  return Iterator(bytes() + off, size - off);
}

const char* KVPacket::getCString(unsigned key, const char* fallback) const {
  Iterator it = iterator();
  while (it.next())
    if (it.type() == KVT_CSTRING && it.name() == key) return it.getCStr();
  return fallback;
}

uint32_t KVPacket::getUint32(unsigned key, uint32_t fallback) const {
  Iterator it = iterator();
  while (it.next())
    if (it.type() == KVT_UINT32 && it.name() == key) return it.getUInt32();
  return fallback;
}

void KVPacket::verifyPacket() {
  BasePacket::verifyPacket();
  Iterator it = iterator();
  while (it.next()) {
  }
}

} // namespace Packets
} // namespace DP
