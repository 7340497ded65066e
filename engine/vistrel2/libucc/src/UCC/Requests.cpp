/*
 * Turns chat operations into outgoing packets and their answers into calls on the client's
 * listener. Each starting function takes a request id, returns it at once and leaves the work to a
 * new request object. Most build the packet on the calling thread and hand it over with postExec;
 * chat load, history and room subject post the whole creation to the event loop and call exec
 * there. Answers come back through onOk, onOther or onError, are gathered in a ProgressStatus, and
 * leave through report with the same id, which is how the caller matches them. The request objects
 * are not deleted here.
 */
#include "UCC/Requests.h"

#include "Log/Log.h"
#include "UCC/ChatImpl.h"
#include "UCC/ClientImpl.h"
#include "UCC/Protocol.h"
#include "UCC/Roster.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

namespace {

// Stands for "access id unknown". RosterImpl::any_aid4uid writes the same value on a miss, so the
// two must stay equal.
constexpr uint32_t NO_AID = 0xFFFFFFFFu;

// Runs fn on the client's event loop, holding the client.
template <class Fn> void postCreation(ClientImpl* client, Fn fn) {
  // The posted handler captures this pointer by value, so the client outlives the wait in the
  // queue even if the caller lets go of it. fn is copied too and must own whatever it uses later.
  ClientImpl::Ptr hold(client);
  boost::asio::post(client->getIOContext(), [hold, fn]() { fn(hold.get()); });
}

// The message fields that travel (text, alternative text, data, preview,
// recipient, guest recipient, sent time, mark); views into `m`.
EChatMessage toRecord(const ChatMessage& m) {
  EChatMessage e;
  e.text = m.text;
  e.altText = m.altText;
  e.data = m.data;
  e.linkPreview = m.linkPreview;
  e.toUid = m.toUid;
  e.toGuest = m.toGuest;
  // The guest id is copied only for a message to a guest; otherwise the record keeps its default.
  // The flag and the guest name are copied either way.
  if (m.toGuest) e.toGuestId = m.peerGuestId;
  e.toGuestName = m.peerGuestName;
  e.ts = m.ts;
  // An index becomes a single bit: markIndex 3 gives 1u << 3 = 8. Values below 0 or from 32 up
  // leave the record's default mark, which also avoids an undefined shift of a 32-bit value.
  if (m.markIndex >= 0 && m.markIndex < 32) e.mark = 1u << m.markIndex;
  return e;
}

// False both without a roster and for an unknown user. aid is set first because the short-circuit
// skips the lookup when there is no roster, and callers send the value whatever the result.
bool rosterAid(ClientImpl* client, uint64_t uid, uint32_t& aid) {
  aid = NO_AID;
  return client->roster && client->roster->any_aid4uid(uid, aid);
}

} // namespace

// ---- chat load ----

uint32_t ChatLoadRequest::s_startRequest(ClientImpl* client, const ChatID& chatId,
                                         uint64_t peerKind) {
  // Taken before posting, so the caller has the id in hand while the packet is still to be built.
  const uint32_t id = client->nextRequestId();
  postCreation(client, [id, chatId, peerKind](ClientImpl* c) {
    BasePacket* p;
    if (!chatId.isPrivate()) {
      p = new RoomLaunch(chatId);
    } else {
      // A private chat id names both users, so the other one is found relative to the client's own
      // user id. This runs on the event loop, as does the roster lookup below.
      const uint64_t peer = chatId.peer(c->cli_myUID());
      uint32_t aid;
      // The result is ignored on purpose: on a miss aid is NO_AID and the launch is sent with the
      // user id alone. peerKind is used only in this branch; a room launch drops it.
      rosterAid(c, peer, aid);
      PChatLaunch* l = new PChatLaunch(peer, aid);
      l->setPeerKind(peerKind);
      p = l;
    }
    (new ChatLoadRequest(c, p, id))->exec();
  });
  return id;
}

// Handles a private chat launch that is answered with a packet of its own instead of a plain Ok:
// reports the chat it names and refreshes the local chat object from the trailing key-value data.
void ChatLoadRequest::onOther(BasePacket* answer) {
  // Tests the type of the request's own packet, not of the answer. A room launch that gets here is
  // logged and reports nothing.
  if (packet->type() != PT_PCHAT_LAUNCH) {
    VXLOG(Log::PNC, "UCC:: ignore packet %u for PCL", answer->type());
    return;
  }
  // Read as launch data whatever its type: its fixed part must be there.
  if (answer->size() < HEADER_SIZE + PChatLaunch::FIXED)
    Exception::raisef("Too small chat launch answer (%u bytes)", answer->size());
  ProgressStatus status(PS_DONE);
  status.objectId = answer->getCID(32);
  status.objectKind = status.objectId.type();
  status.timestamp = answer->getU64(56);
  status.value = answer->getU32(48);
  // needPrivateChat may give no chat. The info is then skipped, but the listener still gets its
  // PS_DONE report below.
  if (PrivateChatImpl* chat =
          client->chatManager->needPrivateChat(status.objectId, answer->getU32(48))) {
    // The key-value entries start right behind the fixed part. The size check above keeps this
    // subtraction from wrapping: an answer of exactly the minimum size gives a length of 0.
    KVPacket::Iterator it(answer->bytes() + HEADER_SIZE + PChatLaunch::FIXED,
                          answer->size() - HEADER_SIZE - PChatLaunch::FIXED);
    chat->syncInfo(it);
  }
  report(status);
}

void ChatLoadRequest::report(ProgressStatus& status) {
  client->listener->loadChatProgress(requestId, status);
}

// ---- messages and transactions ----

uint32_t ChatMessageRequest::s_startMessage(BaseChatImpl* chat, const ChatMessage& message) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  // The record only holds views into message, so the packet has to be built from it before this
  // function returns; the record must not be kept for later.
  EChatMessage e = toRecord(message);
  // Kept in a named local so that it is still alive when the packet is built from the record
  // below.
  const std::string callId = chat->getMyCallID();
  e.fromGuestId = callId;
  BasePacket* p = new PKT::ChatMessage(chat->chatId, chat->getAid(), e);
  (new ChatMessageRequest(client, p, id))->postExec();
  return id;
}

// Packs both items into one packet and reports through the same callback as a plain message.
uint32_t ChatMessageRequest::s_startTransaction(BaseChatImpl* chat, const ChatTransaction& t) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  EChatTransaction e;
  e.item = toRecord(t.item);
  e.second = toRecord(t.secondPart);
  // Must follow toRecord, which has just copied the item's own time: the first item travels with
  // the transaction id in that field, while the second keeps its own ts.
  e.item.ts = t.transactionId;
  PKT::ChatTransaction* p = new PKT::ChatTransaction(chat->chatId, chat->getAid(), e);
  if (t.commit) p->addFlags(PF_COMMIT);
  (new ChatMessageRequest(client, p, id))->postExec();
  return id;
}

// Collects the entries of the Ok into one status. Entries may come in any order, a repeated key
// overwrites the earlier value, and an unknown one is logged and skipped without failing the
// request.
void ChatMessageRequest::onOk(Ok* ok) {
  ProgressStatus status(PS_DONE);
  for (KVPacket::Iterator it = ok->begin(); it.isValid(); it.next()) {
    // A marker is switched on as 0 rather than being asked for a key.
    switch (it.isMarker() ? 0u : it.key()) {
    case KN_UID:
      // Fills only the first half of objectId; the second keeps the value ProgressStatus gave it.
      status.objectId.first = it.u64();
      break;
    case KN_TIME:
      status.timestamp = it.u64();
      break;
    case KN_CHAT_ID:
      status.setExtraChatId(it.cid());
      break;
    default:
      VXLOG(Log::PNC, "UCC:: unsuported key entry 0x%08x in message OK response", it.keyWord());
      break;
    }
  }
  onSuccess(status);
}

void ChatMessageRequest::report(ProgressStatus& status) {
  client->listener->uccChatMessageProgress(requestId, status);
}

// ---- call invitation ----

uint32_t ConfInviteRequest::s_start(BaseChatImpl* chat, const ConfInvite& invite) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  EConfInvite e;
  e.name = invite.callUUID;
  e.subject = invite.subject;
  e.details = invite.callInfo;
  e.text = invite.text;
  // The last argument counts the record's length plus 72 bytes, and is passed for a cancelled
  // invitation too, although that one does not save the record.
  CnfInvite* p = new CnfInvite(chat->chatId, chat->getAid(), e.length() + 72u);
  p->setTs(invite.timestamp);
  // A cancellation carries the flag, the chat and the timestamp but none of the record's fields;
  // only a live invitation saves its name, subject, details and text.
  if (invite.cancelled)
    p->addFlags(PF_REMOVE);
  else
    e.save(*p);
  (new ConfInviteRequest(client, p, id))->postExec();
  return id;
}

// Takes the chat id from the request's own packet, so success and error both tell the listener
// which chat was meant. The two halves replace whatever value and value2 held before.
void ConfInviteRequest::report(ProgressStatus& status) {
  const ChatID chatId = packet->getCID(16);
  status.value = chatId.first;
  status.value2 = chatId.second;
  client->listener->uccConfInviteProgress(requestId, status);
}

// ---- history ----

namespace {
// Shared start of the history operations. build runs later on the event loop, after the caller has
// returned, so it must capture by value; the [=] lambdas below copy even the strings and chat ids
// that were passed by reference.
template <class Build> uint32_t startHistory(ClientImpl* client, uint32_t chatType, Build build) {
  const uint32_t id = client->nextRequestId();
  postCreation(client, [id, chatType, build](ClientImpl* c) {
    (new HistoryRequest(c, build(), id, chatType))->exec();
  });
  return id;
}
} // namespace

uint32_t HistoryRequest::s_runRecentChats(ClientImpl* client, uint64_t from, uint32_t count,
                                          uint32_t chatType) {
  // chatType is used twice: inside the packet as a filter argument, and in the request object,
  // which hands it back to the listener with each report.
  return startHistory(client, chatType,
                      [=] { return PKT::HistoryRequest::recent(from, count, chatType); });
}

uint32_t HistoryRequest::s_runLoad(ClientImpl* client, ChatID chatId, uint64_t from, uint32_t count,
                                   int direction) {
  // The operations other than recent chats pass 0 as chatType, because their reports go to
  // uccHistoryProgress, which does not take it.
  return startHistory(client, 0,
                      [=] { return PKT::HistoryRequest::history(chatId, from, count, direction); });
}

uint32_t HistoryRequest::s_runSync(ClientImpl* client, uint64_t from, const ChatID& chatId) {
  return startHistory(client, 0, [=] { return PKT::HistoryRequest::sync(chatId, from); });
}

uint32_t HistoryRequest::s_runSearch(ClientImpl* client, ChatID chatId, const std::string& text,
                                     const std::string& extension, const std::string& contentType,
                                     uint64_t from, uint32_t count) {
  return startHistory(client, 0, [=] {
    return PKT::HistoryRequest::search(chatId, text, extension, contentType, from, count);
  });
}

uint32_t HistoryRequest::s_getFlushTime(ClientImpl* client) {
  return startHistory(client, 0, [] { return PKT::HistoryRequest::flushTime(); });
}

uint32_t HistoryRequest::s_drop(ClientImpl* client, ChatID chatId, uint64_t till, bool flag) {
  return startHistory(client, 0, [=] { return PKT::HistoryRequest::drop(chatId, till, flag); });
}

// Reads the operation from the first byte behind the header of the request's own packet, so no
// separate copy can disagree with what was sent.
uint32_t HistoryRequest::kind() const {
  return packet->bytes()[HEADER_SIZE];
}

// History content arrives as ordinary chat packets before the closing answer and goes through the
// Protocol handlers. Only chat messages are passed on with the request id; joins, kicks and leaves
// are handled without it.
void HistoryRequest::onOther(BasePacket* p) {
  switch (p->type()) {
  case PT_ROOM_JOIN:
    Protocol::s_onRoomJoin(client, p);
    break;
  case PT_ROOM_KICK:
    Protocol::s_onRoomKick(client, p);
    break;
  case PT_ROOM_LEAVE:
    Protocol::s_onRoomLeave(client, p);
    break;
  case PT_CHAT_MESSAGE:
    Protocol::s_onChatMessage(client, p, requestId);
    break;
  default:
    VXLOG(Log::PNC, "UCC:: Unsuported packet %u as history response", p->type());
    break;
  }
}

// A recent-chats answer lists its chats as groups of entries, each closed by a bare entry; one
// more bare entry ends the list. For example "time, chat, bare, time, chat, bare, bare, rest"
// gives two PS_ITEM reports, then loadOK gets the iterator at "rest" and PS_DONE follows. Other
// operations use the base handling.
void HistoryRequest::onOk(Ok* ok) {
  if (kind() != PKT::HistoryRequest::OP_RECENT) {
    BaseRequest::onOk(ok);
    return;
  }
  KVPacket::Iterator it = ok->begin();
  while (it.isValid() && it.type() != KT_BARE) {
    // A fresh status for each group, so a chat that lacks a key does not inherit the value of the
    // chat before it.
    ProgressStatus item(PS_ITEM);
    for (; it.isValid() && it.type() != KT_BARE; it.next()) {
      switch (it.key()) {
      case KN_TIME:
        item.timestamp = it.u64();
        break;
      case KN_CHAT_ID:
        it.cid(item.objectId);
        item.objectKind = item.objectId.type();
        break;
      case 25:
        item.setExtraU32(it.u32());
        break;
      case 51:
        item.value = it.u64();
        break;
      default:
        VXLOG(Log::PNC, "UCC:: Unexpected key 0x%08X in recent chats response", it.keyWord());
        break;
      }
    }
    // Steps over the bare entry that closed the group. If another one follows at once, the outer
    // loop ends; the check covers data that stops without a closing entry.
    if (it.isValid()) it.next();
    // A group whose id is UNKNOWN_CID is logged and dropped, since the listener could not tell
    // which chat it describes. The remaining groups are still read.
    if (item.objectId == UNKNOWN_CID)
      VXLOG(Log::PNC, "Skip ZERO chat ID in recent response");
    else
      client->listener->uccRecentChatsProgress(requestId, item, chatType);
  }
  // Steps over the bare entry that ended the list, so that loadOK starts at the first entry behind
  // it.
  if (it.isValid()) it.next();
  ProgressStatus done(PS_DONE);
  loadOK(done, it);
  report(done);
}

// Items and the final status of a recent-chats request share one callback, so the listener tells
// them apart by the status; the other operations also pass their kind.
void HistoryRequest::report(ProgressStatus& status) {
  if (kind() == PKT::HistoryRequest::OP_RECENT)
    client->listener->uccRecentChatsProgress(requestId, status, chatType);
  else
    client->listener->uccHistoryProgress(requestId, kind(), status);
}

// ---- rooms ----

uint32_t StartRoomRequest::s_start(ClientImpl* client, const CreateRoomReq& req) {
  const uint32_t id = client->nextRequestId();
  const unsigned n = static_cast<unsigned>(req.members.size());
  // The size argument allows 24 bytes per member, the larger of the two layouts below, so it
  // covers both. Three members and an empty uuid give 24 * 3 + 72 = 144.
  RoomLaunch* p = new RoomLaunch(Utils::EString(req.title),
                                 static_cast<unsigned>(req.uuid.size()) + 24 * n + 72);
  Utils::EData block;
  // With roster type 1 a member takes 12 bytes, the user id at 0 and the access id at 8; otherwise
  // 24 bytes. The allocated length and the step of out must match: three members fill 36 or 72
  // bytes.
  if (client->roster && client->rosterType == 1) {
    p->kvAllocData(KN_MEMBERS_AID, 12 * n, block);
    uint8_t* out = block.data();
    for (uint64_t uid : req.members) {
      uint32_t aid = NO_AID;
      // A member whose access id is unknown keeps its user id (with no
      // access id); writing uid 0 would drop the member.
      if (!client->roster->any_aid4uid(uid, aid))
        VXLOG(Log::PNC, "UCC:: AID for UID %lu not found", static_cast<unsigned long>(uid));
      putLE64(out, uid);
      putLE32(out + 8, aid);
      out += 12;
    }
  } else {
    p->kvAllocData(KN_MEMBERS, 24 * n, block);
    uint8_t* out = block.data();
    for (uint64_t uid : req.members) {
      putLE64(out, uid);
      // The second 8 bytes are a flag, 1 for a PSTN user, and the last 8 are written as zero so
      // that no part of the block is left unset.
      putLE64(out + 8, isPstnUID(uid) ? 1 : 0);
      putLE64(out + 16, 0);
      out += 24;
    }
  }
  // Zero means the room does not grow out of a private chat. Otherwise the smaller user id goes
  // first, so the pair is the same whichever user starts it: 700 upgrading a chat with 500 gives
  // (500, 700).
  if (req.upgradeFromUID) {
    const uint64_t me = client->cli_myUID();
    ChatID base(std::min(me, req.upgradeFromUID), std::max(me, req.upgradeFromUID));
    // Clears the top four bits of the first half and leaves the other 60 as they are.
    base.first &= 0x0FFFFFFFFFFFFFFFull;
    p->kvAddCID(KN_BASE_CHAT_ID, base);
  }
  // creationParam travels only together with a chat type; set alone, it is silently left out.
  if (req.chatType) {
    p->kvAddU32(KN_CHAT_TYPE_FILTER, req.chatType);
    if (req.creationParam) p->kvAddU32(KN_CREATE_PARAM, req.creationParam);
  }
  if (!req.uuid.empty()) p->kvAddStr(KN_UUID, req.uuid);
  (new StartRoomRequest(client, p, id))->postExec();
  return id;
}

void StartRoomRequest::report(ProgressStatus& status) {
  client->listener->uccStartRoomProgress(requestId, status);
}

uint32_t JoinRequest::s_start(GroupChatImpl* chat, uint64_t userId) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  // Stays NO_AID without a roster. An unknown user is only logged and the join is still sent, with
  // the user id to go by.
  uint32_t aid = NO_AID;
  if (client->roster && !client->roster->any_aid4uid(userId, aid))
    VXLOG(Log::PNC, "UCC:: access ID for user %lu not found for join request",
          static_cast<unsigned long>(userId));
  RoomJoin* p = new RoomJoin(chat->chatId, chat->getAid(), userId, aid);
  if (isPstnUID(userId)) p->setPstnFlag(1);
  (new JoinRequest(client, p, id))->postExec();
  return id;
}

void JoinRequest::report(ProgressStatus& status) {
  client->listener->uccRoomJoinProgress(requestId, status);
}

uint32_t KickRequest::s_start(GroupChatImpl* chat, uint64_t userId) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  // Same fallback as in JoinRequest: a missing access id does not stop the kick.
  uint32_t aid = NO_AID;
  if (client->roster && !client->roster->any_aid4uid(userId, aid))
    VXLOG(Log::PNC, "UCC:: access ID for user %lu not found for kick request",
          static_cast<unsigned long>(userId));
  (new KickRequest(client, new RoomKick(chat->chatId, chat->getAid(), userId, aid), id))
      ->postExec();
  return id;
}

void KickRequest::report(ProgressStatus& status) {
  client->listener->uccRoomKickProgress(requestId, status);
}

uint32_t LeaveRequest::s_start(GroupChatImpl* chat) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  (new LeaveRequest(client, new RoomLeave(chat->chatId, chat->getAid()), id))->postExec();
  return id;
}

void LeaveRequest::report(ProgressStatus& status) {
  client->listener->uccRoomLeaveProgress(requestId, status);
}

uint32_t SetRoomSubjectRequest::s_start(GroupChatImpl* chat, const std::string& subject) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  // The chat id and access id are copied here because the lambda runs later and does not hold the
  // chat; it must not touch the chat object.
  const ChatID chatId = chat->chatId;
  const uint32_t aid = chat->getAid();
  postCreation(client, [id, chatId, aid, subject](ClientImpl* c) {
    RoomUpdate* p = new RoomUpdate(chatId, aid, static_cast<unsigned>(subject.size()) + 8u);
    p->kvAddStr(KN_SUBJECT, subject);
    (new SetRoomSubjectRequest(c, p, id))->exec();
  });
  return id;
}

// Adds the room from the request's own packet, so the listener learns whose subject change failed.
// A success is reported with the status as it came.
void SetRoomSubjectRequest::onError(ProgressStatus& status) {
  status.objectId = packet->getCID(16);
  report(status);
}

void SetRoomSubjectRequest::report(ProgressStatus& status) {
  client->listener->uccRoomSubjectProgress(requestId, status);
}

// ---- user data ----

uint32_t ListenerCallRequest::ui_startUserDataUpdate(ClientImpl* client, uint32_t key,
                                                     uint64_t value, const void* data,
                                                     uint32_t length) {
  // UserData takes the length before the data pointer, the reverse of this function's own
  // parameter order.
  const uint32_t id = client->nextRequestId();
  (new ListenerCallRequest(client, new UserData(key, value, length, data), id))->postExec();
  return id;
}

uint32_t ListenerCallRequest::ui_startMessageUserData(BaseChatImpl* chat, uint64_t messageTimestamp,
                                                      const std::string& data) {
  ClientImpl* client = chat->client.get();
  const uint32_t id = client->nextRequestId();
  PKT::MessageUserData* p = new PKT::MessageUserData(chat->chatId, chat->getAid(), data);
  // The timestamp tells which message of the chat the data belongs to.
  p->setTs(messageTimestamp);
  (new ListenerCallRequest(client, p, id))->postExec();
  return id;
}

// Two kinds of packet share this class, so the type of the packet that was sent picks the
// callback.
void ListenerCallRequest::report(ProgressStatus& status) {
  if (packet->type() == PT_USER_DATA) {
    // Replaces the low 32 bits with the number from the sent packet and keeps the high ones: value
    // 0x500000001 and packet number 7 give 0x500000007.
    status.value = (status.value & 0xFFFFFFFF00000000ull) | packet->getU32(20);
    client->listener->uccUserDataProgress(requestId, status);
  } else {
    client->listener->uccMessageUserDataProgress(requestId, status);
  }
}

} // namespace UCC
