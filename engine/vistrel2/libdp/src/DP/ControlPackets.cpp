/*
 * Builds control packets for sending and prepares empty ones of a given body size for receiving.
 * The sending constructors compute the size first, then write fields at fixed packet offsets and
 * put the name last, up to the end of the buffer. The receiving constructors write no body fields,
 * since the content comes from the wire and has to pass verifyPacket() before names are read.
 * Packets with key-value data reserve room up front and leave the pairs to KVPacket.
 */
#include "DP/ControlPackets.h"

#include "Exception/Exception.h"

#include <cstring>

namespace DP {
namespace Packets {

namespace {

// Body size of a fixed part followed by a zero-terminated name.
unsigned namedBodySize(unsigned fixed, const char* name) {
  // A null name counts as empty, giving fixed + 1, the minimal body the named packets declare. For
  // CnfJoined, "abc" gives 8 + 3 + 1 = 12. The length is checked before the cast, so a huge one
  // cannot be cut down to a small size.
  const size_t n = std::strlen(name ? name : "");
  if (n > BasePacket::MAX_NAME_LENGTH)
    Exception::raisef("DP packet name of %zu bytes is too long", n);
  return fixed + static_cast<unsigned>(n) + 1;
}

// Capacity reserved by the default constructors of the declined packets.
const unsigned kDeclinedReserve = 64;

} // namespace

// ---- NamedPacket ----

void NamedPacket::verifyPacket() {
  BasePacket::verifyPacket();
  // Testing the last byte is enough to bound a string read. A 0 earlier in the body is accepted
  // too, and the name then simply ends there.
  if (bytes()[bufferSize() - 1] != 0)
    Exception::raisef("%s::verifyPacket() - last byte must be 0x00", m_className);
}

const char* NamedPacket::nameAt(unsigned offset) const {
  // Without a terminating 0 inside the packet there is no name to give.
  if (offset >= bufferSize() || bytes()[bufferSize() - 1] != 0) return "";
  return reinterpret_cast<const char*>(bytes() + offset);
}

void NamedPacket::writeName(unsigned offset, const char* name) {
  // For CnfJoin("abc") the buffer is 12 bytes and the offset 8, so n is 4: three characters are
  // copied and the 0 lands at byte 11. The name must be the one the body was sized with, or the
  // copy reads past its end.
  const unsigned n = bufferSize() - offset; // name and its 0 byte
  std::memcpy(bytes() + offset, name ? name : "", n - 1);
  bytes()[offset + n - 1] = 0;
}

// ---- Hello ----

Hello::Hello() : KVPacket(ForSending(), TYPE, 88, FIXED_SIZE) {
  setVersion(VERSION);
}
Hello::Hello(unsigned bodySize) : KVPacket(TYPE, bodySize, FIXED_SIZE) {}

// ---- CnfJoin ----

CnfJoin::CnfJoin(const char* name) : NamedPacket("CnfJoin", TYPE, namedBodySize(0, name), 1) {
  writeName(8, name);
}
CnfJoin::CnfJoin(unsigned bodySize) : NamedPacket("CnfJoin", TYPE, bodySize, 1) {}

// ---- NodeInfo ----

NodeInfo::NodeInfo() : KVPacket(ForSending(), TYPE, 64, FIXED_SIZE) {}
NodeInfo::NodeInfo(unsigned bodySize) : KVPacket(TYPE, bodySize, FIXED_SIZE) {}

// ---- Welcome ----

Welcome::Welcome() : BasePacket(TYPE, BODY_SIZE) {
  // Fields the sender does not set go out as 0 instead of leftover memory.
  zeroBody();
}

// ---- CnfJoined ----

CnfJoined::CnfJoined(uint32_t cnfId, uint32_t value, const char* name)
    : NamedPacket("CnfJoined", TYPE, namedBodySize(8, name), 9) {
  writeU32(8, cnfId);
  writeU32(12, value);
  writeName(16, name);
}
CnfJoined::CnfJoined(unsigned bodySize) : NamedPacket("CnfJoined", TYPE, bodySize, 9) {}

// ---- CnfLeave, CnfKicked ----

CnfLeave::CnfLeave(uint32_t cnfId, uint32_t did) : BasePacket(TYPE, BODY_SIZE) {
  setCnfId(cnfId);
  setDid(did);
}

CnfKicked::CnfKicked(uint32_t cnfId) : BasePacket(TYPE, BODY_SIZE) {
  setCnfId(cnfId);
}

// ---- Declined packets ----

HelloDeclined::HelloDeclined() : KVPacket(ForSending(), TYPE, kDeclinedReserve, 0) {
  resetKVData();
  // Set in both constructors, so the flag holds for sent and received objects alike. The
  // conference and stream refusals below do not set it.
  setCloseAfterSend(true);
}
HelloDeclined::HelloDeclined(unsigned bodySize) : KVPacket(TYPE, bodySize, 0) {
  setCloseAfterSend(true);
}

CnfDeclined::CnfDeclined() : KVPacket(ForSending(), TYPE, kDeclinedReserve, 0) {
  resetKVData();
}
CnfDeclined::CnfDeclined(unsigned bodySize) : KVPacket(TYPE, bodySize, 0) {}

StrmDeclined::StrmDeclined() : KVPacket(ForSending(), TYPE, kDeclinedReserve, 0) {
  resetKVData();
}
StrmDeclined::StrmDeclined(unsigned bodySize) : KVPacket(TYPE, bodySize, 0) {}

// ---- Streams ----

StrmStart::StrmStart(const char* name) : NamedPacket("StrmStart", TYPE, namedBodySize(8, name), 9) {
  // Conference id and stream type start at 0; the sender has to fill them in through the setters.
  writeU32(8, 0);
  writeU32(12, 0);
  writeName(16, name);
}
StrmStart::StrmStart(unsigned bodySize) : NamedPacket("StrmStart", TYPE, bodySize, 9) {}

StrmStarted::StrmStarted(uint32_t strmId, uint32_t cnfId, uint32_t strmType, uint32_t originId,
                         const char* name)
    : NamedPacket("StrmStarted", TYPE, namedBodySize(16, name), 17) {
  // The stream id comes before the conference id here, the reverse of StrmStoped. Both are plain
  // 32-bit values, so the compiler will not notice a swap.
  writeU32(8, strmId);
  writeU32(12, cnfId);
  writeU32(16, strmType);
  writeU32(20, originId);
  writeName(24, name);
}
StrmStarted::StrmStarted(unsigned bodySize) : NamedPacket("StrmStarted", TYPE, bodySize, 17) {}

StrmJoined::StrmJoined() : BasePacket(TYPE, BODY_SIZE) {
  zeroBody();
}

StrmStoped::StrmStoped(uint32_t cnfId, uint32_t strmId) : BasePacket(TYPE, BODY_SIZE) {
  setCnfId(cnfId);
  setStrmId(strmId);
}

StrmInfo::StrmInfo() : KVPacket(ForSending(), TYPE, 64, FIXED_SIZE) {}
StrmInfo::StrmInfo(unsigned bodySize) : KVPacket(TYPE, bodySize, FIXED_SIZE) {}

// ---- N2NInfo, ClientIP ----

N2NInfo::N2NInfo() : BasePacket(TYPE, BODY_SIZE) {
  // Zeros read as not connected, but the round-trip fields mark a missing link with -1, so a
  // sender must set those itself.
  zeroBody();
}

ClientIP::ClientIP() : BasePacket(TYPE, BODY_SIZE) {
  zeroBody();
}

} // namespace Packets
} // namespace DP
