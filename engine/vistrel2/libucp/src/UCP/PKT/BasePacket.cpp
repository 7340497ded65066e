/*
 * Builds and parses packets made of a little-endian header, a fixed part and, for KVPacket, a run
 * of typed entries. Writers extend the buffer through grow(), which also rewrites the length
 * field, so header and buffer size agree after each addition. Readers start with begin(), test
 * isValid(), use an accessor and call next(). The accessors check type and size themselves before
 * they touch the value, and malformed data is reported by an exception.
 */
#include "UCP/PKT/BasePacket.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <cstring>

namespace UCP {
namespace PKT {

// The extra bytes are only reserved for later entries. With a 16-byte header, fixedSize 8 and
// extra 100, 124 bytes are requested, but size and length field both start at 24.
BasePacket::BasePacket(uint32_t type, unsigned fixedSize, unsigned extra)
    : Protocols::LPPacket(HEADER_SIZE + fixedSize + extra) {
  resizeMutableBuffer(HEADER_SIZE + fixedSize);
  // Cookie, flags and the fixed fields thus read as 0 until they are set.
  std::memset(data(), 0, HEADER_SIZE + fixedSize);
  putLE32(data(), HEADER_SIZE + fixedSize);
  putLE32(data() + 8, type);
  VXLOG(Log::MA2, "UCP::PKT::BasePacket[%p]::BasePacket(%u:0x%x, %u, %u) >",
        static_cast<void*>(this), type, type, fixedSize, extra);
}

BasePacket::BasePacket(const char* header)
    : Protocols::LPPacket(getLE32(header), header, HEADER_SIZE) {
  VXLOG(Log::MA2, "UCP::PKT::BasePacket[%p]::BasePacket(%u:0x%x, %u) req: %u <",
        static_cast<void*>(this), type(), type(), packetSize(), cookie());
}

// The buffer is allocated for the larger of the two sizes, then cut back to what was sent. With
// minimum 40 and 32 received, bytes 32 to 39 are zeroed and size() still reports 32.
BasePacket::BasePacket(const char* header, unsigned minimum)
    : Protocols::LPPacket(getLE32(header) > minimum ? getLE32(header) : minimum, header,
                          HEADER_SIZE) {
  const unsigned received = getLE32(header);
  if (minimum > received) {
    // The fixed part grew: fields a shorter sender did not send read as 0.
    std::memset(data() + received, 0, minimum - received);
    resizeMutableBuffer(received);
  }
  VXLOG(Log::MA2, "UCP::PKT::BasePacket[%p]::BasePacket(%u:0x%x, %u/%u) req: %u <",
        static_cast<void*>(this), type(), type(), received, minimum, cookie());
}

BasePacket::~BasePacket() {
  VXLOG(Log::MA2, "UCP::PKT::BasePacket::~BasePacket(%p)", static_cast<void*>(this));
}

void BasePacket::makeResponse(uint32_t c, bool final) {
  setCookie(c);
  setFlags(PF_RESPONSE | (final ? PF_FINAL : 0));
}

uint8_t* BasePacket::grow(unsigned n) {
  const unsigned at = size();
  resizeMutableBuffer(at + n);
  // data() is fetched again after the resize, so a buffer that moved while growing does no harm.
  // For size 24 and n 12 the length field becomes 36 and the result points at offset 24.
  putLE32(data(), at + n);
  return bytes() + at;
}

// The format must take exactly one unsigned value, the received size.
void checkMinimum(const char* header, unsigned minimum, const char* format) {
  const unsigned size = getLE32(header);
  if (size < minimum) Exception::raisef(format, size);
}

void checkMinimumNamed(const char* header, unsigned minimum, const char* name) {
  const unsigned size = getLE32(header);
  if (size < minimum) Exception::raisef("Too small %s packet(%u bytes)", name, size);
}

// ---- KVPacket ----

KVPacket::KVPacket(uint32_t type, unsigned fixedSize, unsigned extra)
    : BasePacket(type, fixedSize, extra), m_uEntryOffset(HEADER_SIZE + fixedSize) {}

KVPacket::KVPacket(const char* header, unsigned fixedSize)
    : BasePacket(header), m_uEntryOffset(HEADER_SIZE + fixedSize) {}

KVPacket::KVPacket(const char* header, unsigned fixedSize, unsigned minimum)
    : BasePacket(header, minimum), m_uEntryOffset(HEADER_SIZE + fixedSize) {}

KVPacket::Iterator KVPacket::begin() const {
  // A packet that ends before its entries gives an empty range. Without this test the unsigned
  // subtraction would wrap: size 32 less offset 40 would be 4294967288.
  if (size() <= m_uEntryOffset) return Iterator(bytes() + size(), 0);
  return Iterator(bytes() + m_uEntryOffset, size() - m_uEntryOffset);
}

void KVPacket::kvStartObject(uint32_t keyWord) {
  // The word is written as given, so the caller supplies any type bits, unlike the kvAdd methods
  // that combine type and key through kvWord.
  putLE32(grow(4), keyWord);
}

void KVPacket::kvAddDelimiter() {
  putLE32(grow(4), 0);
}

void KVPacket::kvAddU32(uint32_t key, uint32_t v) {
  uint8_t* p = grow(8);
  putLE32(p, kvWord(KT_U32, key));
  putLE32(p + 4, v);
}

void KVPacket::kvAddI32(uint32_t key, int32_t v) {
  uint8_t* p = grow(8);
  putLE32(p, kvWord(KT_S32, key));
  putLE32(p + 4, static_cast<uint32_t>(v));
}

void KVPacket::kvAddU64(uint32_t key, uint64_t v) {
  uint8_t* p = grow(12);
  putLE32(p, kvWord(KT_U64, key));
  putLE64(p + 4, v);
}

void KVPacket::kvAddCID(uint32_t key, const ChatID& id) {
  uint8_t* p = grow(20);
  putLE32(p, kvWord(KT_CHATID, key));
  id.save(p + 4);
}

void KVPacket::kvAddUserDataInfo(uint32_t key, uint32_t key2, uint64_t value) {
  uint8_t* p = grow(16);
  putLE32(p, kvWord(KT_UD_INFO, key));
  putLE32(p + 4, key2);
  putLE64(p + 8, value);
}

void KVPacket::kvAllocData(uint32_t key, unsigned n, Utils::EData& out) {
  uint8_t* p;
  // Short strings carry a one-byte length and long ones a four-byte length: 254 bytes take 259 in
  // the packet, 255 take 263.
  if (n <= 254) {
    p = grow(5 + n);
    putLE32(p, kvWord(KT_STR8, key));
    p[4] = static_cast<uint8_t>(n);
    p += 5;
  } else {
    // The new total must fit the 32-bit length field. At size 100 the largest n accepted is
    // 4294967187.
    if (n > 0xFFFFFFFFu - 8 - size()) Exception::raisef("KV string of %u bytes too large", n);
    p = grow(8 + n);
    putLE32(p, kvWord(KT_STR32, key));
    putLE32(p + 4, n);
    p += 8;
  }
  // The caller gets a window into the packet itself and has to fill its n bytes before adding
  // anything else.
  out.set(p, n);
}

void KVPacket::kvAddStr(uint32_t key, const void* src, unsigned n) {
  Utils::EData d;
  kvAllocData(key, n, d);
  d.fill(src, n);
}

void KVPacket::kvReplaceU64(uint32_t key, uint64_t v) {
  const uint32_t word = kvWord(KT_U64, key);
  for (Iterator it = begin(); it.isValid(); it.next()) {
    // Comparing the whole word matches type and key together. The new value has the same width, so
    // it is overwritten in place and no length changes. Only the first match is altered; without
    // one, the entry is appended.
    if (it.keyWord() == word) {
      putLE64(const_cast<uint8_t*>(it.position()) + 4, v);
      return;
    }
  }
  kvAddU64(key, v);
}

uint64_t KVPacket::kvLastU64(uint32_t key) const {
  Iterator last;
  bool found = false;
  for (Iterator it = begin(); it.isValid(); it.next()) {
    // The scan looks at the key alone and keeps the last match. If that entry is not a U64, u64()
    // below raises; a missing key gives 0.
    if (!it.isMarker() && it.key() == key) {
      last = it;
      found = true;
    }
  }
  return found ? last.u64() : 0;
}

Utils::EString KVPacket::kvFindEStr(uint32_t key) const {
  for (Iterator it = begin(); it.isValid(); it.next()) {
    const uint32_t t = it.type();
    // Both string forms count, and the first match wins. A missing key and an empty value both
    // come back as an empty string.
    if ((t == KT_STR8 || t == KT_STR32) && it.key() == key) {
      Utils::EString s;
      it.getStr(s);
      return s;
    }
  }
  return Utils::EString();
}

uint32_t KVPacket::kvFindU32(uint32_t key, uint32_t def) const {
  const uint32_t word = kvWord(KT_U32, key);
  for (Iterator it = begin(); it.isValid(); it.next())
    if (it.keyWord() == word) return it.u32();
  return def;
}

// ---- Iterator ----

uint64_t KVPacket::Iterator::entryLength() const {
  // Callers make sure that at least 4 bytes remain. The result is 64 bits wide because a String32
  // length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits.
  const uint32_t w = keyWord();
  switch (kvType(w)) {
  case KT_BARE:
    return 4;
  case KT_STR8:
    if (m_uRemain < 5)
      Exception::raisef("Bad entry in KVPacket, too small bytes for String %u (less then 5 bytes)",
                        m_uRemain);
    return 5 + static_cast<uint64_t>(m_p[4]);
  case KT_STR32:
    if (m_uRemain < 8)
      Exception::raisef(
          "Bad entry in KVPacket, too small bytes for String32 %u (less then 8 bytes)", m_uRemain);
    return 8 + static_cast<uint64_t>(getLE32(m_p + 4));
  case KT_U32:
  case KT_S32:
    return 8;
  case KT_U64:
    return 12;
  case KT_CHATID:
    return 20;
  case KT_UD_INFO:
    return 16;
  default:
    // An unknown type has no known length, so the entries behind it cannot be reached.
    Exception::raisef("Bad entry in KVPacket unknown type for key 0x%08X", w);
  }
}

bool KVPacket::Iterator::isValid() const {
  // Only an exact end of the data returns false. A cut-off entry raises instead, for example a U64
  // that needs 12 bytes when 10 remain.
  if (m_uRemain == 0) return false;
  if (m_uRemain < 4)
    Exception::raisef("Bad entry in KVPacket, remain size is %u (less then 4 bytes)", m_uRemain);
  const uint64_t need = entryLength();
  if (need > m_uRemain) {
    // Reported need is clipped to 32 bits only for the text; the check
    // above is exact.
    Exception::raisef("Bad entry in KVPacket for key 0x%08X, remain size is %u but need %llu",
                      keyWord(), m_uRemain, static_cast<unsigned long long>(need));
  }
  return true;
}

void KVPacket::Iterator::next() {
  if (m_uRemain < 4) {
    m_uRemain = 0;
    return;
  }
  uint64_t len;
  const uint32_t t = type();
  // A string header that is itself cut off gets a length one beyond the rest, which ends the walk
  // below instead of raising in entryLength(). An unknown type still raises here.
  if ((t == KT_STR8 && m_uRemain < 5) || (t == KT_STR32 && m_uRemain < 8))
    len = static_cast<uint64_t>(m_uRemain) + 1;
  else
    len = entryLength();
  if (len > m_uRemain) {
    m_uRemain = 0;
    return;
  }
  m_p += len;
  m_uRemain -= static_cast<unsigned>(len);
}

void KVPacket::Iterator::requireType(uint32_t t, const char* name) const {
  if (m_uRemain < 4 || type() != t)
    Exception::raisef("KV Entry 0x%08X type mismatch, need %s", m_uRemain < 4 ? 0u : keyWord(),
                      name);
  // Called for its exception only: with 4 or more bytes left it cannot return false, and it proves
  // that the value lies within the packet.
  isValid();
}

void KVPacket::Iterator::requireStr() const {
  if (m_uRemain < 4 || (type() != KT_STR8 && type() != KT_STR32))
    Exception::raisef("KV Entry 0x%08X type mismatch, need String", m_uRemain < 4 ? 0u : keyWord());
  isValid();
}

uint32_t KVPacket::Iterator::u32() const {
  requireType(KT_U32, "U32");
  return getLE32(m_p + 4);
}

int32_t KVPacket::Iterator::i32() const {
  requireType(KT_S32, "S32");
  return static_cast<int32_t>(getLE32(m_p + 4));
}

uint64_t KVPacket::Iterator::u64() const {
  requireType(KT_U64, "U64");
  return getLE64(m_p + 4);
}

void KVPacket::Iterator::cid(ChatID& out) const {
  requireType(KT_CHATID, "CHATID");
  out.load(m_p + 4);
}

void KVPacket::Iterator::getData(Utils::EConstData& out) const {
  requireStr();
  // The text starts behind the header that kvAllocData wrote: 5 bytes for the short form, 8 for
  // the long one.
  if (type() == KT_STR8)
    out.set(m_p + 5, m_p[4]);
  else
    out.set(m_p + 8, getLE32(m_p + 4));
}

void KVPacket::Iterator::getStr(Utils::EString& out) const {
  Utils::EConstData d;
  getData(d);
  out.set(d.chars(), d.length());
}

void KVPacket::Iterator::getStr(std::string& out) const {
  Utils::EConstData d;
  getData(d);
  out.assign(d.chars(), d.length());
}

void KVPacket::Iterator::getUserDataInfo(UserDataInfo& out) const {
  requireType(KT_UD_INFO, "UD_INFO");
  // Mirrors kvAddUserDataInfo: the second key sits at offset 4 and the value at offset 8.
  out.key = getLE32(m_p + 4);
  out.value = getLE64(m_p + 8);
}

// ---- AMessage ----

AMessage::AMessage(uint32_t type, const ChatID& chatId, uint32_t aid, unsigned extra)
    : KVPacket(type, FIXED, extra) {
  // These fields lie in the fixed part that the base constructor has already zeroed, ahead of any
  // entries added later.
  putCID(O_CHAT_ID, chatId);
  putU32(O_AID, aid);
}

// FIXED only tells where the entries begin; the buffer size comes from the length in the header.
AMessage::AMessage(const char* header) : KVPacket(header, FIXED) {}

} // namespace PKT
} // namespace UCP
