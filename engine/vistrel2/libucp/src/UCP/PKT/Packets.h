/*
 * Gives names to byte ranges of a packet buffer: the classes add no data members, and their
 * accessors read or write the wire image at offsets counted from the start of the 16-byte header.
 * Classes on BasePacket have a fixed layout or a raw tail, while those on KVPacket or AMessage
 * carry entries behind the fixed part. FIXED ties this together, since it sizes a built packet,
 * sets the minimum where create checks one, and tells KVPacket where entries begin. A field's
 * offset plus its width must therefore stay within 16 + FIXED. Receive constructors take only a
 * header, so body fields are meaningful once the body has been filled in.
 */
#pragma once

// The packet catalogue: one class per packet type with its build form, its
// receive form and its factory (create), which refuses a packet shorter than
// the type's fixed part.

#include "UCP/PKT/BasePacket.h"
#include "UCP/Records.h"

#include <string>

namespace UCP {

// Code and text of an error answer.
struct KVStr {
  // Stays 0 when the answer held no KN_CODE entry, as Error::parse writes it only on a match.
  uint32_t code = 0;
  Utils::EString text;
};

// Presence name and status message of a ClientStatus.
struct KVStruct {
  Utils::EString name;
  Utils::EString message;
};

namespace PKT {

// Has no fixed part, so entries start at offset 16 and create has no minimum of its own to check.
// An answer without entries is just the header.
class Ok : public KVPacket {
public:
  Ok(uint32_t cookie, unsigned extra);
  explicit Ok(const char* h) : KVPacket(h, 0) {}
  static BasePacket* create(const char* h) { return new Ok(h); }
};

// Its content lives in entries alone, so a short or empty packet is accepted by create and shows
// up in parse as missing values.
class Error : public KVPacket {
public:
  Error(uint32_t code, const Utils::EString& text);
  explicit Error(const char* h) : KVPacket(h, 0) {}
  static BasePacket* create(const char* h) { return new Error(h); }
  void parse(KVStr& out) const;
};

class Ping : public BasePacket {
public:
  static constexpr unsigned FIXED = 32;
  enum : uint32_t { ASK = 1, ANSWER = 2 };
  Ping() : BasePacket(PT_PING, FIXED, 0) {}
  explicit Ping(const char* h) : BasePacket(h) {}
  // No size check here: the handler looks at complete() first.
  static BasePacket* create(const char* h) { return new Ping(h); }
  // Needs 48 bytes in total. For a shorter ping, such as a bare 16-byte header, it returns false,
  // and the accessors below must not be used because offsets 16 and 24 may lie outside the packet.
  bool complete() const { return size() >= HEADER_SIZE + FIXED; }
  Timestamp serverTime() const { return getU64(16); }
  uint32_t pingFlags() const { return getU32(24); }
  void setServerTime(Timestamp t) { putU64(16, t); }
  void setPingFlags(uint32_t f) { putU32(24, f); }
};

// Header only, with no receive constructor and no factory here: the type number in the header is
// the whole message.
class StartTLS : public BasePacket {
public:
  StartTLS() : BasePacket(PT_STARTTLS, 0, 0) {}
};

// Built like StartTLS: 16 bytes, nothing behind the header, and no receive form.
class Bye : public BasePacket {
public:
  Bye() : BasePacket(PT_BYE, 0, 0) {}
};

class Login : public KVPacket {
public:
  static constexpr unsigned FIXED = 8;
  static constexpr uint32_t VERSION = 0x00010007;
  explicit Login(unsigned extra);
  // Passing FIXED places the first entry at offset 24. It has to match the value the build form
  // uses, or the entry walk would start in the middle of a field.
  explicit Login(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  // On a received packet this is the number the sender wrote; only the build constructor stores
  // VERSION.
  uint32_t version() const { return getU32(16); }
  uint32_t loginFlags() const { return getU32(20); }
};

// The fixed part ends at 44, right behind confStatus, and the name and message follow as entries.
// Bytes 24 to 27 have no accessor. A field added to the fixed part would move the entries and so
// change the wire format for both sides.
class ClientStatus : public KVPacket {
public:
  static constexpr unsigned FIXED = 28;
  explicit ClientStatus(unsigned extra) : KVPacket(PT_CLIENT_STATUS, FIXED, extra) {}
  explicit ClientStatus(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  uint64_t userId() const { return getU64(16); }
  uint32_t location() const { return getU32(28); }
  uint32_t priority() const { return getU32(32); }
  uint32_t presence() const { return getU32(36); }
  uint32_t confStatus() const { return getU32(40); }
  void setUserId(uint64_t v) { putU64(16, v); }
  void setLocation(uint32_t v) { putU32(28, v); }
  void setPriority(uint32_t v) { putU32(32, v); }
  void setPresence(uint32_t v) { putU32(36, v); }
  void setConfStatus(uint32_t v) { putU32(40, v); }
  void parse(KVStruct& out) const;
};

// A fixed 32-byte packet without entries. location() takes its last four bytes, so it depends on
// the minimum that create enforces.
class ClientOff : public BasePacket {
public:
  static constexpr unsigned FIXED = 16;
  ClientOff(uint64_t userId, uint32_t value, uint32_t location);
  explicit ClientOff(const char* h) : BasePacket(h) {}
  static BasePacket* create(const char* h);
  uint64_t userId() const { return getU64(16); }
  uint32_t location() const { return getU32(28); }
};

// Offers no named fields: the 32 bytes of the fixed part are reached through the offset accessors
// of BasePacket, and entries start at 48.
class SessionAttr : public KVPacket {
public:
  static constexpr unsigned FIXED = 32;
  explicit SessionAttr(unsigned extra) : KVPacket(PT_SESSION_ATTR, FIXED, extra) {}
  explicit SessionAttr(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
};

// Everything is in the entries, which begin directly behind the header, so create accepts a packet
// with none.
class RosterItems : public KVPacket {
public:
  explicit RosterItems(unsigned extra) : KVPacket(PT_ROSTER_ITEMS, 0, extra) {}
  explicit RosterItems(const char* h) : KVPacket(h, 0) {}
  static BasePacket* create(const char* h) { return new RosterItems(h); }
};

class PChatLaunch : public KVPacket {
public:
  static constexpr unsigned FIXED = 48;
  PChatLaunch(uint64_t peerUid, uint32_t peerAid);
  explicit PChatLaunch(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  uint64_t peerUid() const { return getU64(16); }
  uint32_t peerAid() const { return getU32(24); }
  // Zero in a packet from the build constructor, which knows only the peer.
  ChatID chatId() const { return getCID(32); }
  uint32_t chatAid() const { return getU32(48); }
  // Takes the last 8 bytes of the fixed part, 56 to 63. The constructor leaves it 0, so a sender
  // that needs it calls setPeerKind.
  uint64_t peerKind() const { return getU64(56); }
  void setPeerKind(uint64_t v) { putU64(56, v); }
};

// Requests can be built from a chat id or from a name. aid() then reads 0xFFFFFFFF, while
// version() and changedBy() read 0, because neither constructor fills them.
class RoomLaunch : public KVPacket {
public:
  static constexpr unsigned FIXED = 48;
  explicit RoomLaunch(const ChatID& chatId);
  RoomLaunch(const Utils::EString& name, unsigned extra);
  explicit RoomLaunch(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint32_t aid() const { return getU32(32); }
  Timestamp version() const { return getU64(40); }
  uint64_t changedBy() const { return getU64(48); }
};

// Member added to a room. Older servers send a 64-byte fixed part: the rest
// reads as 0.
class RoomJoin : public BasePacket {
public:
  static constexpr unsigned FIXED = 80;
  static constexpr unsigned OLD_FIXED = 64;
  RoomJoin(const ChatID& chatId, uint32_t aid, uint64_t userId, uint32_t userAid);
  // The minimum makes the buffer at least 96 bytes even when the header says 80. pstnFlag() at 80
  // and replaces() at 88 then read zeroed memory instead of running past the end. The packet's
  // used length remains the 80 bytes received.
  explicit RoomJoin(const char* h) : BasePacket(h, HEADER_SIZE + FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint32_t aid() const { return getU32(32); }
  uint64_t userId() const { return getU64(40); }
  uint32_t userAid() const { return getU32(48); }
  uint64_t addedBy() const { return getU64(56); }
  Timestamp version() const { return getU64(72); }
  uint64_t pstnFlag() const { return getU64(80); }
  uint64_t replaces() const { return getU64(88); }
  void setPstnFlag(uint64_t v) { putU64(80, v); }

protected:
  // For derived packets with the same leading fields; type and fixed come from the derived class,
  // while FIXED here describes RoomJoin alone.
  RoomJoin(uint32_t type, unsigned fixed, const ChatID& chatId, uint32_t aid, uint64_t userId,
           uint32_t userAid);
};

// Shares its first fields with RoomJoin but ends at 80, right behind version(), and has no shorter
// form, so create insists on the full fixed part.
class RoomKick : public BasePacket {
public:
  static constexpr unsigned FIXED = 64;
  RoomKick(const ChatID& chatId, uint32_t aid, uint64_t userId, uint32_t userAid);
  explicit RoomKick(const char* h) : BasePacket(h) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint32_t aid() const { return getU32(32); }
  uint64_t userId() const { return getU64(40); }
  uint32_t userAid() const { return getU32(48); }
  uint64_t kickedBy() const { return getU64(56); }
  Timestamp version() const { return getU64(72); }
};

// Here userId is at 40 and version at 56, not at 72 as in RoomJoin and RoomKick, so code that
// reads versions by offset cannot treat the three alike.
class RoomLeave : public BasePacket {
public:
  static constexpr unsigned FIXED = 48;
  RoomLeave(const ChatID& chatId, uint32_t aid);
  explicit RoomLeave(const char* h) : BasePacket(h) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint32_t aid() const { return getU32(32); }
  uint64_t userId() const { return getU64(40); }
  Timestamp version() const { return getU64(56); }
};

// The room's new state is split: who changed it and when are fixed fields, while the subject is an
// entry that parse extracts. Bytes 56 to 63 have no accessor.
class RoomUpdate : public KVPacket {
public:
  static constexpr unsigned FIXED = 48;
  RoomUpdate(const ChatID& chatId, uint32_t aid, unsigned extra);
  explicit RoomUpdate(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint32_t aid() const { return getU32(32); }
  uint64_t changedBy() const { return getU64(40); }
  Timestamp version() const { return getU64(48); }
  void parse(std::string& subject) const;
};

class ChatMessage : public AMessage {
public:
  // Starts an empty message for callers that add entries themselves; the other build form takes
  // the content from an EChatMessage.
  ChatMessage(const ChatID& chatId, uint32_t aid, unsigned extra)
      : AMessage(PT_CHAT_MESSAGE, chatId, aid, extra) {}
  ChatMessage(const ChatID& chatId, uint32_t aid, const EChatMessage& m);
  explicit ChatMessage(const char* h) : AMessage(h) {}
  static BasePacket* create(const char* h);
};

// FIXED comes from AMessage, so the text entry starts at offset 96 and create refuses fewer than
// 96 bytes.
class NotifyMessage : public AMessage {
public:
  NotifyMessage(const ChatID& chatId, uint32_t aid, const Utils::EString& text);
  explicit NotifyMessage(const char* h) : AMessage(h) {}
  static BasePacket* create(const char* h);
};

class CnfInvite : public AMessage {
public:
  CnfInvite(const ChatID& chatId, uint32_t aid, unsigned extra)
      : AMessage(PT_CNF_INVITE, chatId, aid, extra) {}
  explicit CnfInvite(const char* h) : AMessage(h) {}
  static BasePacket* create(const char* h);
  // Offsets 56 and 64 are O_TS and O_EDIT_TS of AMessage. On an invite, setTs() and setEditTs()
  // therefore write the bytes that callId() and callNumber() read.
  uint64_t callId() const { return getU64(56); }
  uint64_t callNumber() const { return getU64(64); }
};

// Has no accessors of its own; a reader uses the offsets of the build constructor: chat id 16, aid
// 32, join 36, call id 40.
class CnfSubscription : public BasePacket {
public:
  static constexpr unsigned FIXED = 32;
  CnfSubscription(const ChatID& chatId, uint32_t aid, uint64_t callId, bool join);
  explicit CnfSubscription(const char* h) : BasePacket(h) {}
  static BasePacket* create(const char* h);
};

// The transaction's content goes in through EChatTransaction::save, so this class only supplies
// the type number and the common AMessage fields.
class ChatTransaction : public AMessage {
public:
  ChatTransaction(const ChatID& chatId, uint32_t aid, const EChatTransaction& t);
  explicit ChatTransaction(const char* h) : AMessage(h) {}
  static BasePacket* create(const char* h);
};

// The build form sets the type but none of the fields, so the sender writes chat id, guest id and
// time through putCID and putU64 at the offsets read below.
class GuestJoined : public KVPacket {
public:
  static constexpr unsigned FIXED = 48;
  explicit GuestJoined(unsigned extra) : KVPacket(PT_GUEST_JOINED, FIXED, extra) {}
  explicit GuestJoined(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint64_t guestId() const { return getU64(40); }
  Timestamp eventTime() const { return getU64(56); }
};

class HistoryRequest : public KVPacket {
public:
  static constexpr unsigned FIXED = 16;
  // Stored as one byte on the wire, so a new operation must fit into 8 bits.
  enum Operation : uint8_t {
    OP_HISTORY = 1,
    OP_RECENT = 2,
    OP_SYNC = 3,
    OP_FLUSH_TIME = 4,
    OP_DROP = 5,
    OP_SEARCH = 6,
  };
  HistoryRequest(uint8_t operation, unsigned extra);
  explicit HistoryRequest(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  // Returns the raw byte, which in a received packet may be a number outside Operation; a switch
  // on it needs a default.
  uint8_t operation() const { return bytes()[16]; }

  // The operations with their keys.
  static HistoryRequest* history(const ChatID& chatId, Timestamp from, uint32_t count,
                                 int direction);
  static HistoryRequest* recent(Timestamp from, uint32_t count, uint32_t chatType);
  static HistoryRequest* sync(const ChatID& chatId, Timestamp from);
  static HistoryRequest* flushTime();
  static HistoryRequest* drop(const ChatID& chatId, Timestamp till, bool option);
  static HistoryRequest* search(const ChatID& chatId, const Utils::EString& text,
                                const Utils::EString& ext, const Utils::EString& contentType,
                                Timestamp from, uint32_t count);
};

// A reader reports its position with chat, aid and readPosition. readerUid() and readTs() read 0
// in such a packet, since the constructor takes no values for them.
class MessageReadStatus : public BasePacket {
public:
  static constexpr unsigned FIXED = 56;
  MessageReadStatus(const ChatID& chatId, uint32_t aid, Timestamp readPosition);
  explicit MessageReadStatus(const char* h) : BasePacket(h) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint32_t aid() const { return getU32(32); }
  uint64_t readerUid() const { return getU64(40); }
  Timestamp readPosition() const { return getU64(56); }
  Timestamp readTs() const { return getU64(64); }
};

// A list of records behind a 32-byte fixed part, each record closed by a delimiter. Without the
// delimiters, readChatId would run through several records as if they were one and keep only the
// last chat id.
class ResolveRequest : public KVPacket {
public:
  static constexpr unsigned FIXED = 32;
  explicit ResolveRequest(unsigned extra) : KVPacket(PT_RESOLVE_REQUEST, FIXED, extra) {}
  explicit ResolveRequest(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  void addUser(uint64_t uid) {
    kvAddUID(KN_USER_ID, uid);
    kvAddDelimiter();
  }
  void addChat(const ChatID& id) {
    kvAddCID(KN_CHAT_ID, id);
    kvAddDelimiter();
  }
  // One chat record; steps over its closing marker. True when a non-zero
  // id was read.
  static bool readChatId(KVPacket::Iterator& it, ChatID& chatId);
};

// Based on BasePacket since its tail is an opaque block: the length is not stored in a field but
// follows from the packet's size.
class UserData : public BasePacket {
public:
  static constexpr unsigned FIXED = 24;
  UserData(uint32_t key, uint64_t version, unsigned length, const void* bytes);
  explicit UserData(const char* h) : BasePacket(h) {}
  static BasePacket* create(const char* h);
  uint32_t key() const { return getU32(20); }
  uint64_t version() const { return getU64(24); }
  // What remains after header and fixed part, 40 bytes together: a packet of 100 bytes has a
  // payload of 60, one of 40 an empty payload. The subtraction relies on create having refused
  // anything smaller.
  Utils::EConstData payload() const {
    return Utils::EConstData(bytes() + HEADER_SIZE + FIXED, size() - HEADER_SIZE - FIXED);
  }
};

// Addresses a message through the AMessage fields and carries the data as a single KN_USER_DATA
// entry, which is absent when there is none.
class MessageUserData : public AMessage {
public:
  MessageUserData(const ChatID& chatId, uint32_t aid, const Utils::EString& data);
  explicit MessageUserData(const char* h) : AMessage(h) {}
  static BasePacket* create(const char* h);
  void parse(Utils::EString& data) const;
};

// The type number at offset 44 says what the entries from 56 on are about. It is separate from
// type(), which stays PT_PERSONAL_NOTIFICATION.
class PersonalNotification : public KVPacket {
public:
  static constexpr unsigned FIXED = 40;
  PersonalNotification(uint64_t targetUid, uint32_t targetAid, uint32_t type, unsigned extra);
  explicit PersonalNotification(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  uint64_t targetUid() const { return getU64(16); }
  uint64_t senderUid() const { return getU64(32); }
  uint32_t notificationType() const { return getU32(44); }
};

class ChatConfig : public KVPacket {
public:
  static constexpr unsigned FIXED = 48;
  ChatConfig(const ChatID& chatId, uint32_t aid, unsigned extra);
  explicit ChatConfig(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  // Only the two low bits count, so the result is 0 to 3; a stored 6 reads as 2.
  uint32_t mode() const { return getU32(40) & 3; }
  uint32_t chatFlags() const { return getU32(44); }
  // Replaces the whole word, not just two bits: setMode(5) stores 1, and higher bits that a
  // received packet had there are lost.
  void setMode(uint32_t m) { putU32(40, m & 3); }
  void setChatFlags(uint32_t f) { putU32(44, f); }
};

// Only the operation at offset 16 is set by the constructor and no accessor reads it back; a
// receiver uses getU32(16). Entries start at 40.
class UserDevice : public KVPacket {
public:
  static constexpr unsigned FIXED = 24;
  UserDevice(uint32_t operation, unsigned extra);
  explicit UserDevice(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
};

// infoType() must stay a 16-bit read to match the constructor, which writes only bytes 32 and 33.
// Entries start at 48.
class ChatInfo : public KVPacket {
public:
  static constexpr unsigned FIXED = 32;
  ChatInfo(const ChatID& chatId, uint16_t type, unsigned extra);
  explicit ChatInfo(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  uint16_t infoType() const { return getU16(32); }
};

// messageTime identifies the message within the chat and statusTime dates the status. Both are
// fixed fields, and entries follow from offset 56.
class MessageDeliveryStatus : public KVPacket {
public:
  static constexpr unsigned FIXED = 40;
  MessageDeliveryStatus(const ChatID& chatId, Timestamp messageTime, Timestamp statusTime,
                        unsigned extra);
  explicit MessageDeliveryStatus(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  ChatID chatId() const { return getCID(16); }
  Timestamp messageTime() const { return getU64(32); }
  Timestamp statusTime() const { return getU64(40); }
};

// Works like HistoryRequest: an operation number at the start of a 16-byte fixed part, with the
// parameters as entries from offset 32.
class LookupRequest : public KVPacket {
public:
  static constexpr unsigned FIXED = 16;
  LookupRequest(uint16_t operation, unsigned extra);
  explicit LookupRequest(const char* h) : KVPacket(h, FIXED) {}
  static BasePacket* create(const char* h);
  uint16_t operation() const { return getU16(16); }
};

} // namespace PKT
} // namespace UCP
