/*
 * Builds outgoing packets by writing values at fixed byte offsets and appending key/value entries,
 * and turns a received header into an object of the matching class after a size check. On the way
 * out, the base sets up a zeroed fixed part, the constructor fills the fields the sender knows,
 * and entries go behind it. On the way in, create checks the size before it allocates, and the
 * parse methods later walk the entries. The offsets written here and the accessors in Packets.h
 * describe the same bytes, so a change on one side needs the same change on the other.
 */
#include "UCP/PKT/Packets.h"

#include "Log/Log.h"

namespace UCP {
namespace PKT {

namespace {

// The size in a header counts the header itself, so the smallest legal packet is the fixed part
// plus 16: MIN(48) is 64.
constexpr unsigned MIN(unsigned fixed) {
  return HEADER_SIZE + fixed;
}

// The check comes first because it throws: on refusal no packet exists yet and nothing has to be
// released. On success the caller gets an object with one reference.
template <class T> BasePacket* checked(const char* h, unsigned fixed, const char* format) {
  checkMinimum(h, MIN(fixed), format);
  return new T(h);
}

// Same order as checked, but hands over only the class name and leaves the wording of the refusal
// to checkMinimumNamed.
template <class T> BasePacket* named(const char* h, unsigned fixed, const char* name) {
  checkMinimumNamed(h, MIN(fixed), name);
  return new T(h);
}

// Logs the whole key word, type in the top byte and key below it, so the entry can be identified
// from the log: 0x03000001 is KN_CODE sent as KT_U32. The format must hold exactly one 32-bit
// conversion.
void ignoreLog(const char* format, const KVPacket::Iterator& it) {
  VXLOG(Log::PNC, format, it.keyWord());
}

} // namespace

// The cookie is the one of the request being answered, which is what ties the two together. extra
// only reserves room for entries the caller adds afterwards.
Ok::Ok(uint32_t cookie, unsigned extra) : KVPacket(PT_OK, 0, extra) {
  makeResponse(cookie, true);
}

// Unlike Ok, this sets no cookie and no response flags, so a caller that answers a request with it
// has to call makeResponse as well. The description entry is added even when text is empty.
Error::Error(uint32_t code, const Utils::EString& text)
    : KVPacket(PT_ERROR, 0, 16 + text.length()) {
  kvAddU32(KN_CODE, code);
  kvAddStr(KN_DESCRIPTION, text);
}

// The marker test is needed because key() drops the type byte: an object opener 0x00000001 has key
// 1, just like a KN_CODE entry 0x03000001. Other keys are logged and skipped, so a sender may add
// some without breaking this reader. If KN_CODE occurs twice the later value stays; if it is
// missing, out.code keeps what it had. A cut entry makes isValid throw, and out may then be partly
// filled.
void Error::parse(KVStr& out) const {
  for (Iterator it = begin(); it.isValid(); it.next()) {
    if (!it.isMarker() && it.key() == KN_CODE)
      out.code = it.u32();
    else if (!it.isMarker() && it.key() == KN_DESCRIPTION)
      it.getStr(out.text);
    else
      ignoreLog("Ignore KV Entry 0x%08X in error packet", it);
  }
}

// The flags word at offset 20 stays zero unless the caller writes it with putU32.
Login::Login(unsigned extra) : KVPacket(PT_LOGIN, FIXED, extra) {
  putU32(16, VERSION);
}

BasePacket* Login::create(const char* h) {
  return checked<Login>(h, FIXED, "Too small login packet (%u bytes)");
}

BasePacket* ClientStatus::create(const char* h) {
  return checked<ClientStatus>(h, FIXED, "Too small ClientStatus packet (%u bytes)");
}

// An absent entry leaves its string in out untouched, so pass a fresh KVStruct to avoid keeping
// values of an earlier packet.
void ClientStatus::parse(KVStruct& out) const {
  for (Iterator it = begin(); it.isValid(); it.next()) {
    if (!it.isMarker() && it.key() == KN_NAME)
      it.getStr(out.name);
    else if (!it.isMarker() && it.key() == KN_DESCRIPTION)
      it.getStr(out.message);
    else
      ignoreLog("Ignore KV Entry 0x%08X in ClientStatus packet", it);
  }
}

// The location sits at offset 28, as in ClientStatus. The class has no accessor for value; a
// reader needs getU32(24).
ClientOff::ClientOff(uint64_t userId, uint32_t value, uint32_t location)
    : BasePacket(PT_CLIENT_OFF, FIXED, 0) {
  putU64(16, userId);
  putU32(24, value);
  putU32(28, location);
}

BasePacket* ClientOff::create(const char* h) {
  return checked<ClientOff>(h, FIXED, "Too small ClientOff packet (%u bytes)");
}

BasePacket* SessionAttr::create(const char* h) {
  return named<SessionAttr>(h, FIXED, "SessionAttr");
}

// The chat id at 32 stays zero, while the chat aid at 48 gets 0xFFFFFFFF, so chatAid() on a new
// request does not read as 0.
PChatLaunch::PChatLaunch(uint64_t peerUid, uint32_t peerAid) : KVPacket(PT_PCHAT_LAUNCH, FIXED, 0) {
  putU64(16, peerUid);
  putU32(24, peerAid);
  putU32(48, 0xFFFFFFFFu);
}

BasePacket* PChatLaunch::create(const char* h) {
  return checked<PChatLaunch>(h, FIXED, "Too small PChatLaunch packet (%u bytes)");
}

// Fills the chat id and sends no name; the other constructor does the reverse. Both put 0xFFFFFFFF
// in the aid field, which would otherwise read as 0.
RoomLaunch::RoomLaunch(const ChatID& chatId) : KVPacket(PT_ROOM_LAUNCH, FIXED, 0) {
  putCID(16, chatId);
  putU32(32, 0xFFFFFFFFu);
}

RoomLaunch::RoomLaunch(const Utils::EString& name, unsigned extra)
    : KVPacket(PT_ROOM_LAUNCH, FIXED, name.length() + extra + 8) {
  putU32(32, 0xFFFFFFFFu);
  // An empty name adds no entry, so the receiver finds no KN_NAME at all rather than an empty one.
  if (!name.empty()) kvAddStr(KN_NAME, name);
}

BasePacket* RoomLaunch::create(const char* h) {
  return checked<RoomLaunch>(h, FIXED, "Too small RoomLaunch packet (%u bytes)");
}

// Lets a derived class keep this layout under another type number. fixed must be at least 36,
// because userAid takes bytes 48 to 51.
RoomJoin::RoomJoin(uint32_t type, unsigned fixed, const ChatID& chatId, uint32_t aid,
                   uint64_t userId, uint32_t userAid)
    : BasePacket(type, fixed, 0) {
  putCID(16, chatId);
  putU32(32, aid);
  putU64(40, userId);
  putU32(48, userAid);
}

RoomJoin::RoomJoin(const ChatID& chatId, uint32_t aid, uint64_t userId, uint32_t userAid)
    : RoomJoin(PT_ROOM_JOIN, FIXED, chatId, aid, userId, userAid) {}

// Checks against OLD_FIXED, so 80 bytes are enough. Checking against FIXED would refuse the older
// form, which the receive constructor is there to pad.
BasePacket* RoomJoin::create(const char* h) {
  return named<RoomJoin>(h, OLD_FIXED, "RoomJoin");
}

// Uses the offsets of RoomJoin up to userAid. kickedBy() and version() read 0 on a packet built
// here.
RoomKick::RoomKick(const ChatID& chatId, uint32_t aid, uint64_t userId, uint32_t userAid)
    : BasePacket(PT_ROOM_KICK, FIXED, 0) {
  putCID(16, chatId);
  putU32(32, aid);
  putU64(40, userId);
  putU32(48, userAid);
}

BasePacket* RoomKick::create(const char* h) {
  return named<RoomKick>(h, FIXED, "RoomKick");
}

RoomLeave::RoomLeave(const ChatID& chatId, uint32_t aid) : BasePacket(PT_ROOM_LEAVE, FIXED, 0) {
  putCID(16, chatId);
  putU32(32, aid);
}

BasePacket* RoomLeave::create(const char* h) {
  return checked<RoomLeave>(h, FIXED, "Too small RoomLeave packet (%u bytes)");
}

RoomUpdate::RoomUpdate(const ChatID& chatId, uint32_t aid, unsigned extra)
    : KVPacket(PT_ROOM_UPDATE, FIXED, extra) {
  putCID(16, chatId);
  putU32(32, aid);
}

BasePacket* RoomUpdate::create(const char* h) {
  return checked<RoomUpdate>(h, FIXED, "Too small RoomUpdate packet (%u bytes)");
}

// Walks to the end even after a match, so a cut entry behind the subject still throws. Without a
// KN_SUBJECT entry, subject keeps its old content.
void RoomUpdate::parse(std::string& subject) const {
  for (Iterator it = begin(); it.isValid(); it.next()) {
    if (!it.isMarker() && it.key() == KN_SUBJECT)
      it.getStr(subject);
    else
      ignoreLog("Ignore KV Entry 0x%08X in RoomUpdate packet", it);
  }
}

// save writes into this packet, so the base must be built first. The 120 added to the message
// length only reserves capacity and does not change the packet's size.
ChatMessage::ChatMessage(const ChatID& chatId, uint32_t aid, const EChatMessage& m)
    : AMessage(PT_CHAT_MESSAGE, chatId, aid, m.length() + 120) {
  m.save(*this);
}

BasePacket* ChatMessage::create(const char* h) {
  return checked<ChatMessage>(h, FIXED, "Too small ChatMessage packet (%u bytes)");
}

NotifyMessage::NotifyMessage(const ChatID& chatId, uint32_t aid, const Utils::EString& text)
    : AMessage(PT_NOTIFY_MESSAGE, chatId, aid, text.length() + 8) {
  kvAddStr(KN_TEXT, text);
}

BasePacket* NotifyMessage::create(const char* h) {
  return checked<NotifyMessage>(h, FIXED, "Too small NotifyMessage packet (%u bytes)");
}

BasePacket* CnfInvite::create(const char* h) {
  return checked<CnfInvite>(h, FIXED, "Too small PCnfInvite packet (%u bytes)");
}

// join goes out as 1 or 0 right behind the aid, and callId fills the last 8 bytes of the 48-byte
// packet.
CnfSubscription::CnfSubscription(const ChatID& chatId, uint32_t aid, uint64_t callId, bool join)
    : BasePacket(PT_CNF_SUBSCRIPTION, FIXED, 0) {
  putCID(16, chatId);
  putU32(32, aid);
  putU32(36, join ? 1 : 0);
  putU64(40, callId);
}

BasePacket* CnfSubscription::create(const char* h) {
  return checked<CnfSubscription>(h, FIXED, "Too small CnfSubscription packet (%u bytes)");
}

ChatTransaction::ChatTransaction(const ChatID& chatId, uint32_t aid, const EChatTransaction& t)
    : AMessage(PT_CHAT_TRANSACTION, chatId, aid, t.item.length() + t.second.length() + 244) {
  t.save(*this);
}

BasePacket* ChatTransaction::create(const char* h) {
  return checked<ChatTransaction>(h, FIXED, "Too small ChatTransaction packet (%u bytes)");
}

BasePacket* GuestJoined::create(const char* h) {
  return named<GuestJoined>(h, FIXED, "GuestJoined");
}

// Only the operation byte is set in the fixed part; the parameters follow as entries from offset
// 32. The static builders below return a packet whose single reference belongs to the caller.
HistoryRequest::HistoryRequest(uint8_t operation, unsigned extra)
    : KVPacket(PT_HISTORY_REQUEST, FIXED, extra) {
  putU8(16, operation);
}

BasePacket* HistoryRequest::create(const char* h) {
  return checked<HistoryRequest>(h, FIXED, "Too small HistoryRequest packet (%u bytes)");
}

HistoryRequest* HistoryRequest::history(const ChatID& chatId, Timestamp from, uint32_t count,
                                        int direction) {
  HistoryRequest* p = new HistoryRequest(OP_HISTORY, 64);
  p->kvAddCID(KN_CHAT_ID, chatId);
  p->kvAddU64(KN_FROM_TIME, from);
  p->kvAddU32(KN_COUNT, count);
  // Zero and negative directions both send no KN_FORWARD entry, so the receiver cannot tell them
  // apart.
  if (direction > 0) p->kvAddI32(KN_FORWARD, 1);
  return p;
}

HistoryRequest* HistoryRequest::recent(Timestamp from, uint32_t count, uint32_t chatType) {
  HistoryRequest* p = new HistoryRequest(OP_RECENT, 64);
  p->kvAddU64(KN_FROM_TIME, from);
  p->kvAddU32(KN_COUNT, count);
  // A chatType of 0 means no filter, expressed by leaving the key out instead of sending 0.
  if (chatType) p->kvAddU32(KN_CHAT_TYPE_FILTER, chatType);
  return p;
}

HistoryRequest* HistoryRequest::sync(const ChatID& chatId, Timestamp from) {
  HistoryRequest* p = new HistoryRequest(OP_SYNC, 64);
  // With a zero id the key is left out and the request names no chat.
  if (!chatId.isZero()) p->kvAddCID(KN_CHAT_ID, chatId);
  p->kvAddU64(KN_FROM_TIME, from);
  return p;
}

HistoryRequest* HistoryRequest::flushTime() {
  return new HistoryRequest(OP_FLUSH_TIME, 64);
}

HistoryRequest* HistoryRequest::drop(const ChatID& chatId, Timestamp till, bool option) {
  HistoryRequest* p = new HistoryRequest(OP_DROP, 64);
  p->kvAddCID(KN_CHAT_ID, chatId);
  p->kvAddU64(KN_TILL_TIME, till);
  if (option) p->kvAddU32(KN_DROP_OPTION, 1);
  return p;
}

// The three strings are sent even when empty, but from only when it is non-zero; history and
// recent write a zero time out.
HistoryRequest* HistoryRequest::search(const ChatID& chatId, const Utils::EString& text,
                                       const Utils::EString& ext, const Utils::EString& contentType,
                                       Timestamp from, uint32_t count) {
  HistoryRequest* p =
      new HistoryRequest(OP_SEARCH, 64 + text.length() + ext.length() + contentType.length());
  p->kvAddCID(KN_CHAT_ID, chatId);
  p->kvAddStr(KN_TEXT, text);
  p->kvAddStr(KN_SEARCH_EXT, ext);
  p->kvAddStr(KN_DATA, contentType);
  if (from) p->kvAddU64(KN_FROM_TIME, from);
  p->kvAddU32(KN_COUNT, count);
  return p;
}

MessageReadStatus::MessageReadStatus(const ChatID& chatId, uint32_t aid, Timestamp readPosition)
    : BasePacket(PT_MESSAGE_READ_STATUS, FIXED, 0) {
  putCID(16, chatId);
  putU32(32, aid);
  putU64(56, readPosition);
}

BasePacket* MessageReadStatus::create(const char* h) {
  return checked<MessageReadStatus>(h, FIXED, "Too small MessageReadStatus packet (%u bytes)");
}

BasePacket* ResolveRequest::create(const char* h) {
  return named<ResolveRequest>(h, FIXED, "ResolveRequest");
}

// Expects the iterator at the start of a record as addUser or addChat writes it. For a chat record
// it reads the id, meets the delimiter, steps over it and returns true. A user record only gets
// its key 65 logged and gives false, so false does not mean the end: callers must test isValid()
// for that. The last record may lack its delimiter.
bool ResolveRequest::readChatId(KVPacket::Iterator& it, ChatID& chatId) {
  bool got = false;
  for (; it.isValid(); it.next()) {
    if (it.isMarker()) {
      // Moves to the next record before leaving. Otherwise the next call would stop on this same
      // marker, and a caller's loop would never advance.
      it.next();
      break;
    }
    if (it.key() == KN_CHAT_ID) {
      it.cid(chatId);
      // If a record holds several ids the last one decides, and a zero id there turns an earlier
      // success back into false.
      got = !chatId.isZero();
    } else {
      VXLOG(Log::PNC, "Skip key %u in ResolveRequest", it.key());
    }
  }
  return got;
}

// The payload is raw bytes behind the fixed part, not entries. With a null data the length is
// ignored and the packet ends at 40 bytes, so payload() is empty.
UserData::UserData(uint32_t key, uint64_t version, unsigned length, const void* data)
    : BasePacket(PT_USER_DATA, FIXED, data ? length : 0) {
  putU32(20, key);
  putU64(24, version);
  if (data && length) std::memcpy(grow(length), data, length);
}

BasePacket* UserData::create(const char* h) {
  return named<UserData>(h, FIXED, "UserData");
}

MessageUserData::MessageUserData(const ChatID& chatId, uint32_t aid, const Utils::EString& data)
    : AMessage(PT_MESSAGE_USER_DATA, chatId, aid, data.length() + 8) {
  // No entry is written for empty data, and parse on the other side then leaves its output string
  // unchanged.
  if (!data.empty()) kvAddStr(KN_USER_DATA, data);
}

BasePacket* MessageUserData::create(const char* h) {
  return named<MessageUserData>(h, FIXED, "MessageUserData");
}

void MessageUserData::parse(Utils::EString& data) const {
  for (Iterator it = begin(); it.isValid(); it.next()) {
    if (!it.isMarker() && it.key() == KN_USER_DATA)
      it.getStr(data);
    else
      ignoreLog("UCP:: skip entry 0x%08x in MessageUserData", it);
  }
}

// senderUid() at offset 32 reads 0 on a packet built here, as no argument fills it.
PersonalNotification::PersonalNotification(uint64_t targetUid, uint32_t targetAid, uint32_t type,
                                           unsigned extra)
    : KVPacket(PT_PERSONAL_NOTIFICATION, FIXED, extra) {
  putU64(16, targetUid);
  putU32(24, targetAid);
  putU32(44, type);
}

BasePacket* PersonalNotification::create(const char* h) {
  return named<PersonalNotification>(h, FIXED, "PersonalNotification");
}

// Mode and flags start as 0; setMode and setChatFlags fill them afterwards.
ChatConfig::ChatConfig(const ChatID& chatId, uint32_t aid, unsigned extra)
    : KVPacket(PT_CHAT_CONFIG, FIXED, extra) {
  putCID(16, chatId);
  putU32(32, aid);
}

BasePacket* ChatConfig::create(const char* h) {
  return named<ChatConfig>(h, FIXED, "ChatConfig");
}

UserDevice::UserDevice(uint32_t operation, unsigned extra)
    : KVPacket(PT_USER_DEVICE, FIXED, extra) {
  putU32(16, operation);
}

BasePacket* UserDevice::create(const char* h) {
  return named<UserDevice>(h, FIXED, "UserDevice");
}

// The type takes only two bytes at offset 32; the remaining 14 bytes of the fixed part stay zero.
ChatInfo::ChatInfo(const ChatID& chatId, uint16_t type, unsigned extra)
    : KVPacket(PT_CHAT_INFO, FIXED, extra) {
  putCID(16, chatId);
  putU16(32, type);
}

BasePacket* ChatInfo::create(const char* h) {
  return named<ChatInfo>(h, FIXED, "ChatInfo");
}

MessageDeliveryStatus::MessageDeliveryStatus(const ChatID& chatId, Timestamp messageTime,
                                             Timestamp statusTime, unsigned extra)
    : KVPacket(PT_MESSAGE_DELIVERY_STATUS, FIXED, extra) {
  putCID(16, chatId);
  putU64(32, messageTime);
  putU64(40, statusTime);
}

BasePacket* MessageDeliveryStatus::create(const char* h) {
  return checked<MessageDeliveryStatus>(h, FIXED,
                                        "Too small MessageDeliveryStatus packet (%u bytes)");
}

// The operation is 16 bits wide here, against 8 in HistoryRequest and 32 in UserDevice, so the
// three cannot share one accessor.
LookupRequest::LookupRequest(uint16_t operation, unsigned extra)
    : KVPacket(PT_LOOKUP_REQUEST, FIXED, extra) {
  putU16(16, operation);
}

BasePacket* LookupRequest::create(const char* h) {
  return named<LookupRequest>(h, FIXED, "LookupRequest");
}

} // namespace PKT
} // namespace UCP
