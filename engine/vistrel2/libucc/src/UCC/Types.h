#pragma once

// Value types of the chat client: chat-id texts, telephone-network user ids,
// the reported error, received chat items, guests and the records handed to
// the client listener.

#include "Exception/RefObj.h"
#include "UCP/PKT/BasePacket.h"
#include "UCP/Types.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace UCC {

// 32 upper-case hexadecimal digits, byte 0 first.
std::string cid2str(const UCP::ChatID& id);
// The reverse; any length other than 32 gives UNKNOWN_CID and a PNC line.
UCP::ChatID str2cid(const std::string& text);

constexpr uint64_t PSTN_UID_FLAG = 0x0100000000000000ull;
inline bool isPstnUID(uint64_t uid) {
  return (uid >> 56) == 1;
}
// Digits of a phone number as a telephone-network user id.
uint64_t phoneNumber2PstnUID(const Utils::EString& number);
// Appends "+" and the number's digits.
void pstnUID2PhoneNumber(uint64_t uid, std::string& out);

enum ErrorLevel : uint32_t { EL_REQUEST = 2, EL_CONNECTION = 3 };
enum ErrorCategory : uint32_t {
  EC_NONE = 0,
  EC_CONNECT = 1,
  EC_AUTH = 2,
  EC_LOST = 3,
};
constexpr uint32_t ERR_NOT_SET = 0x10000;
constexpr uint32_t ERR_SERVER_BIT = 0x800000;
constexpr uint32_t ERR_ABORTED = 0x10004;
constexpr uint32_t ERR_UID_CHANGED = 0x10005;

class Error : public RefObj {
public:
  explicit Error(uint32_t level_) : level(level_) {}

  uint32_t level;
  uint32_t category = EC_NONE;
  std::string message;
  uint32_t code = ERR_NOT_SET;
  std::string details;
};

struct MsgEmoji {
  uint64_t uid = 0;
  uint32_t code = 0;
};

class BaseMessage : public RefObj {
public:
  UCP::ChatID chatId;
  uint64_t fromUid = 0;
  bool fromGuest = false;
  uint64_t toUid = 0;
  bool toGuest = false;
  bool mine = false;
  int32_t markIndex = -1;
  std::string text;
  UCP::Timestamp ts = 0;
  std::vector<MsgEmoji> reactions;
};

class ChatNotification : public BaseMessage {};

class ChatMessage : public BaseMessage {
public:
  std::string altText;
  std::string peerGuestId;
  std::string peerGuestName;
  std::string data;
  std::string userData;
  std::string linkPreview;
  std::string mdsStatus;
  std::string mdsDetails;
  UCP::Timestamp editTs = 0;
  bool fromHistory = false;
  uint32_t requestId = 0;
};

class MessageUserData : public RefObj {
public:
  UCP::ChatID chatId;
  UCP::Timestamp ts = 0;
  std::string data;
};

struct GuestInfo {
  uint64_t id = 0;
  std::string idText;
  std::string name;
  uint64_t value1 = 0, value2 = 0;

  // A guest record inside a list: stops at the first structure marker and
  // steps over it.
  void loadInfo(UCP::PKT::KVPacket::Iterator& it);
};

struct RoomJoinInfo {
  UCP::ChatID chatId;
  UCP::Timestamp version = 0;
  bool fromHistory = false;
  uint64_t uid = 0, addedBy = 0, replaces = 0;
};

struct RoomKickInfo {
  UCP::ChatID chatId;
  UCP::Timestamp version = 0;
  bool fromHistory = false;
  uint64_t uid = 0, kickedBy = 0;
};

struct RoomUpdateInfo {
  UCP::ChatID chatId;
  std::string subject;
  uint64_t changedBy = 0;
  UCP::Timestamp version = 0;
};

struct GuestJoinLeaveInfo {
  UCP::ChatID chatId;
  uint64_t guestId = 0;
  std::string idText, name;
  uint64_t value1 = 0, value2 = 0;
  uint64_t ts = 0;
  bool fromHistory = false;
};

struct MRSInfo {
  UCP::Timestamp val = 0;
  UCP::Timestamp ts = 0;
};

struct MRSNotification {
  UCP::ChatID chatId;
  uint64_t uid = 0;
  MRSInfo mrs;
};

struct MDSNotification {
  UCP::ChatID chatId;
  UCP::Timestamp messageTs = 0, statusTs = 0;
  std::string status, details;
};

struct PhoneNumberLookupResponse {
  std::string number;
  std::string text1, text2, text3;
  uint64_t uid = 0;
};

} // namespace UCC
