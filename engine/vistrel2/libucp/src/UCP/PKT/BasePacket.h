#pragma once

// UCP packets: a 16-byte little-endian header (size, flags, type, cookie), a
// fixed part whose size depends on the type, then typed key/value entries.
// A packet is one buffer holding its whole wire image, sent unchanged.

#include "Protocols/LPProtocol.h"
#include "UCP/ByteOrder.h"
#include "UCP/Types.h"
#include "Utils/EData.h"
#include "Utils/EString.h"
#include "Utils/PoolAllocated.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace UCP {

constexpr unsigned HEADER_SIZE = 16;
constexpr unsigned MAX_PACKET_TYPE = 35;

enum PacketFlags : uint32_t {
  PF_RESPONSE = 0x1,
  PF_FINAL = 0x2,
  PF_REMOVE = 0x4,
  PF_HISTORY = 0x8,
  PF_FROM_GUEST = 0x10000,
  PF_TO_GUEST = 0x20000,
  PF_COMMIT = 0x40000,
  PF_NOTIFY_OPTION = 0x80000,
};

// Entry types (top byte of an entry's key word).
enum KVType : uint32_t {
  KT_BARE = 0,
  KT_STR8 = 1,
  KT_STR32 = 2,
  KT_U32 = 3,
  KT_S32 = 4,
  KT_U64 = 5,
  KT_CHATID = 6,
  KT_UD_INFO = 7,
};

enum PacketType : uint32_t {
  PT_OK = 1,
  PT_ERROR = 2,
  PT_PING = 3,
  PT_STARTTLS = 4,
  PT_LOGIN = 5,
  PT_CLIENT_STATUS = 6,
  PT_CLIENT_OFF = 7,
  PT_BYE = 8,
  PT_SESSION_ATTR = 9,
  PT_ROSTER_ITEMS = 10,
  PT_PCHAT_LAUNCH = 12,
  PT_ROOM_LAUNCH = 13,
  PT_ROOM_JOIN = 14,
  PT_ROOM_KICK = 15,
  PT_ROOM_LEAVE = 16,
  PT_ROOM_UPDATE = 17,
  PT_CHAT_MESSAGE = 18,
  PT_NOTIFY_MESSAGE = 19,
  PT_CNF_INVITE = 20,
  PT_CNF_SUBSCRIPTION = 21,
  PT_CHAT_TRANSACTION = 22,
  PT_GUEST_JOINED = 23,
  PT_HISTORY_REQUEST = 24,
  PT_MESSAGE_READ_STATUS = 25,
  PT_RESOLVE_REQUEST = 26,
  PT_USER_DATA = 27,
  PT_MESSAGE_USER_DATA = 28,
  PT_PERSONAL_NOTIFICATION = 29,
  PT_CHAT_CONFIG = 30,
  PT_USER_DEVICE = 31,
  PT_CHAT_INFO = 33,
  PT_MESSAGE_DELIVERY_STATUS = 34,
  PT_LOOKUP_REQUEST = 35,
};

// Key numbers (one space across all packets).
enum KeyName : uint32_t {
  KN_CODE = 1,
  KN_DESCRIPTION = 2,
  KN_NAME = 3,
  KN_UID = 4,
  KN_AID = 5,
  KN_LOGIN = 6,
  KN_PASSWORD = 7,
  KN_FIRST_NAME = 8,
  KN_LAST_NAME = 9,
  KN_EMAIL = 10,
  KN_TIME = 11,
  KN_MEMBERS_AID = 12,
  KN_RESULT_TIME = 13,
  KN_SUBJECT = 14,
  KN_TEXT = 15,
  KN_DATA = 16,
  KN_USER_DATA = 17,
  KN_ROSTER_TYPE = 18,
  KN_FROM_TIME = 19,
  KN_TILL_TIME = 20,
  KN_COUNT = 21,
  KN_CHAT_ID = 22,
  KN_GUEST_ID = 26,
  KN_TIMEOUT = 29,
  KN_GUESTS = 30,
  KN_FROM_GUEST_ID = 31,
  KN_FROM_GUEST_NAME = 32,
  KN_TO_GUEST_ID = 33,
  KN_TO_GUEST_NAME = 34,
  KN_TO_CALLID = 35,
  KN_CALLID = 37,
  KN_BASE_CHAT_ID = 38,
  KN_CALL_IGNORED = 39,
  KN_UUID = 40,
  KN_FORWARD = 41,
  KN_UD_INFO = 42,
  KN_DROP_OPTION = 43,
  KN_CALL_MSG_TIME = 44,
  KN_STOP_REASON = 45,
  KN_INVITE_LIFETIME = 47,
  KN_INVITE_DATA = 48,
  KN_INVITE_STATUS = 49,
  KN_MEMBER_STATES = 50,
  KN_APP_ID = 52,
  KN_APP_UID = 53,
  KN_STD_TOKEN = 54,
  KN_VOIP_TOKEN = 55,
  KN_ALT_TEXT = 57,
  KN_REACTIONS = 58,
  KN_SEARCH_EXT = 59,
  KN_CHAT_TYPE_FILTER = 60,
  KN_CREATE_PARAM = 61,
  KN_LINK_PREVIEW = 64,
  KN_USER_ID = 65,
  KN_GUEST_VALUE2 = 66,
  KN_PROFILE = 67,
  KN_MARK = 68,
  KN_MDS_STATUS = 69,
  KN_MDS_DETAILS = 70,
  KN_PHONE_QUERY = 71,
  KN_PHONE = 72,
  KN_PHONE_TEXT2 = 73,
  KN_PHONE_TEXT3 = 74,
  KN_MEMBERS = 75,
  KN_ROSTER_GROUP = 76,
  KN_LOGIN_PARAM = 77,
};

inline uint32_t kvType(uint32_t keyWord) {
  return keyWord >> 24;
}
inline uint32_t kvKey(uint32_t keyWord) {
  return keyWord & 0xFFFFFFu;
}
inline uint32_t kvWord(uint32_t type, uint32_t key) {
  return type << 24 | (key & 0xFFFFFFu);
}

// The header fields of received bytes.
struct PacketHeader {
  uint32_t size, flags, type, cookie;
  explicit PacketHeader(const void* bytes)
      : size(getLE32(bytes)), flags(getLE32(static_cast<const uint8_t*>(bytes) + 4)),
        type(getLE32(static_cast<const uint8_t*>(bytes) + 8)),
        cookie(getLE32(static_cast<const uint8_t*>(bytes) + 12)) {}
};

// Packed records inside data entries: floor(length / size) whole records;
// a shorter remainder is ignored.
class DataRecords {
public:
  DataRecords(const Utils::EConstData& d, unsigned recordSize)
      : m_data(d), m_uRecordSize(recordSize) {}
  unsigned count() const { return m_data.length() / m_uRecordSize; }
  const uint8_t* at(unsigned i) const { return m_data.data() + i * m_uRecordSize; }

private:
  Utils::EConstData m_data;
  unsigned m_uRecordSize;
};

namespace PKT {

class BasePacket : public Protocols::LPPacket, public Utils::PoolAllocated {
public:
  // Build form: 16 + fixedSize bytes used, zeroed; extra is a capacity hint.
  BasePacket(uint32_t type, unsigned fixedSize, unsigned extra);
  // Receive forms: the header's size (at least minimum) allocated, header
  // copied, used length the header's size; bytes past it zeroed.
  explicit BasePacket(const char* header);
  BasePacket(const char* header, unsigned minimum);
  ~BasePacket() override;

  // Drops one reference.
  void destroyBuffer() override { release(); }
  void addRef() { m_iRefs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (m_iRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int refCount() const { return m_iRefs.load(std::memory_order_relaxed); }

  uint32_t packetSize() const { return getLE32(data()); }
  uint32_t flags() const { return getLE32(data() + 4); }
  uint32_t type() const { return getLE32(data() + 8); }
  uint32_t cookie() const { return getLE32(data() + 12); }
  bool hasFlag(uint32_t f) const { return (flags() & f) != 0; }
  void setFlags(uint32_t f) { putLE32(data() + 4, f); }
  void addFlags(uint32_t f) { setFlags(flags() | f); }
  void setCookie(uint32_t c) { putLE32(data() + 12, c); }

  // Fixed fields by offset from the start of the packet; the caller keeps
  // inside the fixed part (the factories refuse shorter packets).
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(data()); }
  uint16_t getU16(unsigned off) const { return getLE16(bytes() + off); }
  uint32_t getU32(unsigned off) const { return getLE32(bytes() + off); }
  uint64_t getU64(unsigned off) const { return getLE64(bytes() + off); }
  ChatID getCID(unsigned off) const {
    ChatID id;
    id.load(bytes() + off);
    return id;
  }
  void putU8(unsigned off, uint8_t v) { bytes()[off] = v; }
  void putU16(unsigned off, uint16_t v) { putLE16(bytes() + off, v); }
  void putU32(unsigned off, uint32_t v) { putLE32(bytes() + off, v); }
  void putU64(unsigned off, uint64_t v) { putLE64(bytes() + off, v); }
  void putCID(unsigned off, const ChatID& id) { id.save(bytes() + off); }

  // A final answer to cookie (flags PF_RESPONSE | PF_FINAL).
  void makeResponse(uint32_t cookie, bool final);

protected:
  // Grows the used length by n (and the header's size); returns the new
  // bytes.
  uint8_t* grow(unsigned n);

private:
  std::atomic<int> m_iRefs{1};
};

// Throws the factory refusal when the received size is below 16 + fixed.
void checkMinimum(const char* header, unsigned minimum, const char* format);
void checkMinimumNamed(const char* header, unsigned minimum, const char* name);

class KVPacket : public BasePacket {
public:
  // A cursor over entries: the current entry and the bytes from it to the
  // end of the packet.
  class Iterator {
  public:
    Iterator() : m_p(nullptr), m_uRemain(0) {}
    Iterator(const uint8_t* p, unsigned remain) : m_p(p), m_uRemain(remain) {}

    // False when nothing remains; throws when the current entry is cut or of
    // an unknown type.
    bool isValid() const;
    // Past the current entry; ends the walk on an entry longer than the
    // rest; throws on an unknown type.
    void next();

    uint32_t keyWord() const { return getLE32(m_p); }
    uint32_t key() const { return kvKey(keyWord()); }
    uint32_t type() const { return kvType(keyWord()); }
    // Key word below 0x01000000: a delimiter or an object opener.
    bool isMarker() const { return keyWord() < 0x01000000u; }
    const uint8_t* position() const { return m_p; }
    unsigned remain() const { return m_uRemain; }

    uint32_t u32() const;
    int32_t i32() const;
    uint64_t u64() const;
    void cid(ChatID& out) const;
    ChatID cid() const {
      ChatID id;
      cid(id);
      return id;
    }
    void getStr(Utils::EString& out) const;
    void getStr(std::string& out) const;
    void getData(Utils::EConstData& out) const;
    void getUserDataInfo(UserDataInfo& out) const;

  private:
    // Whole length of the current entry (64-bit: a 32-bit length word must
    // not wrap); throws on an unknown type or a cut length field.
    uint64_t entryLength() const;
    void requireType(uint32_t t, const char* name) const;
    void requireStr() const;

    const uint8_t* m_p;
    unsigned m_uRemain;
  };

  KVPacket(uint32_t type, unsigned fixedSize, unsigned extra);
  KVPacket(const char* header, unsigned fixedSize);
  KVPacket(const char* header, unsigned fixedSize, unsigned minimum);

  unsigned entryOffset() const { return m_uEntryOffset; }
  // Positioned at the first entry (empty when the packet is shorter).
  Iterator begin() const;

  void kvStartObject(uint32_t keyWord);
  void kvAddDelimiter();
  void kvAddU32(uint32_t key, uint32_t v);
  void kvAddAID(uint32_t key, uint32_t v) { kvAddU32(key, v); }
  void kvAddI32(uint32_t key, int32_t v);
  void kvAddU64(uint32_t key, uint64_t v);
  void kvAddUID(uint32_t key, uint64_t v) { kvAddU64(key, v); }
  void kvAddDID(uint32_t key, uint64_t v) { kvAddU64(key, v); }
  void kvAddCID(uint32_t key, const ChatID& id);
  void kvAddUserDataInfo(uint32_t key, uint32_t key2, uint64_t value);
  void kvAddStr(uint32_t key, const void* bytes, unsigned n);
  void kvAddStr(uint32_t key, const Utils::EString& s) { kvAddStr(key, s.data(), s.length()); }
  void kvAddStr(uint32_t key, const std::string& s) {
    kvAddStr(key, s.data(), static_cast<unsigned>(s.size()));
  }
  // Room for n bytes of a string entry, filled by the caller in place.
  void kvAllocData(uint32_t key, unsigned n, Utils::EData& out);

  void kvReplaceU64(uint32_t key, uint64_t v);
  uint64_t kvLastU64(uint32_t key) const;
  Utils::EString kvFindEStr(uint32_t key) const;
  uint32_t kvFindU32(uint32_t key, uint32_t def) const;

protected:
  unsigned m_uEntryOffset;
};

// Base of the chat-item packets: chat id, aid, recipient, sender, sent and
// changed time stamps in an 80-byte fixed part.
class AMessage : public KVPacket {
public:
  static constexpr unsigned FIXED = 80;
  enum Offsets : unsigned {
    O_CHAT_ID = 16,
    O_AID = 32,
    O_TO_UID = 40,
    O_FROM_UID = 48,
    O_TS = 56,
    O_EDIT_TS = 64,
  };

  AMessage(uint32_t type, const ChatID& chatId, uint32_t aid, unsigned extra);
  explicit AMessage(const char* header);

  ChatID chatId() const { return getCID(O_CHAT_ID); }
  uint32_t aid() const { return getU32(O_AID); }
  uint64_t toUid() const { return getU64(O_TO_UID); }
  uint64_t fromUid() const { return getU64(O_FROM_UID); }
  Timestamp ts() const { return getU64(O_TS); }
  Timestamp editTs() const { return getU64(O_EDIT_TS); }
  void setToUid(uint64_t v) { putU64(O_TO_UID, v); }
  void setFromUid(uint64_t v) { putU64(O_FROM_UID, v); }
  void setTs(Timestamp v) { putU64(O_TS, v); }
  void setEditTs(Timestamp v) { putU64(O_EDIT_TS, v); }
};

} // namespace PKT
} // namespace UCP
