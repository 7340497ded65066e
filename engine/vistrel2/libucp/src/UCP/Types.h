#pragma once

// Chat ids, time stamps and the small records of the chat wire.

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace UCP {

// High 32 bits: server Unix seconds; low 32 bits: order inside the second.
typedef uint64_t Timestamp;

// Kind of a chat: the top four bits of the id's first half, plus 1; 0 for
// the all-zero id.
enum ChatType : unsigned {
  CT_NONE = 0,
  CT_PRIVATE = 1,
  CT_GROUP = 2,
  CT_CHANNEL = 3,
  CT_CONFERENCE = 4,
};

// Two 64-bit halves, each little-endian on the wire (bytes 0-7, 8-15).
struct ChatID {
  uint64_t first = 0;
  uint64_t second = 0;

  ChatID() = default;
  ChatID(uint64_t a, uint64_t b) : first(a), second(b) {}

  bool isZero() const { return first == 0 && second == 0; }
  unsigned type() const { return isZero() ? CT_NONE : static_cast<unsigned>(first >> 60) + 1; }
  bool isPrivate() const { return type() == CT_PRIVATE; }
  // 'P' for a private chat, 'G' otherwise.
  char letter() const { return isPrivate() ? 'P' : 'G'; }
  // The member of a private chat that is not myUid.
  uint64_t peer(uint64_t myUid) const { return first == myUid ? second : first; }

  // Wire form: 16 bytes.
  void load(const void* bytes);
  void save(void* bytes) const;
  // Byte i of the wire form.
  uint8_t byte(unsigned i) const {
    return static_cast<uint8_t>((i < 8 ? first : second) >> ((i & 7) * 8));
  }

  // "P:1F:2A"
  std::string logStr() const;

  bool operator==(const ChatID& o) const { return first == o.first && second == o.second; }
  bool operator!=(const ChatID& o) const { return !(*this == o); }
  bool operator<(const ChatID& o) const {
    return first != o.first ? first < o.first : second < o.second;
  }
};

extern const ChatID UNKNOWN_CID;

// 32 hexadecimal digits, byte 0 first; any other length gives UNKNOWN_CID
// (and a PNC line).
ChatID str2cid(const Utils::EString& text);
// A fresh group-chat id whose second half is value.
void generateChatID(ChatID& id, uint64_t value);

// A user-data key with a version (12 packed bytes on the wire).
struct UserDataInfo {
  uint32_t key = 0;
  uint64_t value = 0;
};

// "%u.%u" of a time stamp.
std::string tsLogStr(Timestamp ts);

} // namespace UCP
