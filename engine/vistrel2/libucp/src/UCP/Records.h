#pragma once

// Records that read or write a group of keys of a packet. String members are
// views, valid while the packet or the source strings live.

#include "UCP/PKT/BasePacket.h"
#include "Utils/EData.h"
#include "Utils/EString.h"

#include <string>
#include <vector>

namespace UCP {

// Device description: keys 52 to 55.
struct EDeviceInfo {
  Utils::EString appId, appUID, stdToken, voipToken;

  void save(PKT::KVPacket& p) const;
  // The whole KV area of the packet.
  void load(const PKT::KVPacket& p);
  // One entry; false when the key is not a device key.
  bool readKey(const PKT::KVPacket::Iterator& it);
  unsigned length() const {
    return appId.length() + appUID.length() + stdToken.length() + voipToken.length();
  }
};

struct ELoginInfo {
  bool loginFlag = false;
  uint32_t loginParam = 0;
  Utils::EString login, password;
  EDeviceInfo device;
  std::vector<UserDataInfo> userData;

  ELoginInfo() { userData.reserve(8); }
  // Login flags at 20, then keys 77, 6, 7 (always) and the device record.
  void save(PKT::KVPacket& p) const;
  void load(const PKT::KVPacket& p);
};

// One chat item: the AMessage header fields and its keys.
struct EChatMessage {
  Timestamp ts = 0, editTs = 0;
  Utils::EString text, altText, data, userData, linkPreview;
  bool fromGuest = false;
  uint64_t fromUid = 0;
  Utils::EString fromGuestId, fromGuestName;
  bool toGuest = false;
  uint64_t toUid = 0;
  Utils::EString toGuestId, toGuestName;
  Utils::EConstData reactions; // 12-byte records: code u32, user id u64
  Utils::EString mdsStatus, mdsDetails;
  uint32_t mark = 0;

  // Header fields and flags into the packet.
  void saveHeader(PKT::AMessage& p) const;
  // Keys in wire order, each only when set.
  void saveKeys(PKT::KVPacket& p) const;
  void save(PKT::AMessage& p) const {
    saveHeader(p);
    saveKeys(p);
  }
  void loadHeader(const PKT::AMessage& p);
  // One entry; false when the key is not a chat-item key.
  bool readChatMsgKey(const PKT::KVPacket::Iterator& it);
  void load(const PKT::AMessage& p);
  // Sum of the string and data lengths.
  unsigned length() const;
};

struct EChatTransaction {
  EChatMessage item, second;

  void save(PKT::AMessage& p) const;
  void load(const PKT::AMessage& p);
};

// The call record of a conference invitation.
struct EConfInvite {
  Utils::EString name, subject, details, text;
  ChatID baseChatId;
  uint64_t callMsgTime = 0;

  void save(PKT::KVPacket& p) const;
  void load(const PKT::KVPacket& p);
  unsigned length() const {
    return name.length() + subject.length() + details.length() + text.length();
  }
};

// Guest record as views.
struct EGuestInfo {
  Utils::EString idText, name;
  uint64_t value1 = 0, value2 = 0;

  void saveInfo(PKT::KVPacket& p) const;
  void saveAsFrom(PKT::KVPacket& p) const;
  void saveAsTo(PKT::KVPacket& p) const;
  // The whole KV area of the packet.
  void loadInfo(const PKT::KVPacket& p);
};

// Guest record owning its texts.
struct GuestInfo {
  std::string idText, name;
  uint64_t value1 = 0, value2 = 0;

  EGuestInfo view() const {
    EGuestInfo e;
    e.idText = idText;
    e.name = name;
    e.value1 = value1;
    e.value2 = value2;
    return e;
  }
  void saveInfo(PKT::KVPacket& p) const { view().saveInfo(p); }
  void saveAsFrom(PKT::KVPacket& p) const { view().saveAsFrom(p); }
  void saveAsTo(PKT::KVPacket& p) const { view().saveAsTo(p); }
  void loadInfo(const PKT::KVPacket& p);
};

} // namespace UCP
