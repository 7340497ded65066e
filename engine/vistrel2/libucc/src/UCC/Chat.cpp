/*
 * Turns calls on a chat facade into outgoing traffic. Messages, transactions, message user data,
 * call invites and room changes go to a request class, whose result is returned to the caller. The
 * void calls build a packet, hand it to the client's postPacket() and report nothing back. Packets
 * addressed to the chat take its id and the access id it has at that moment. The transaction
 * helpers all meet in runTransaction(), and the room calls first check the kind of the chat.
 */
#include "UCC/Chat.h"

#include "UCC/ChatImpl.h"
#include "UCC/Requests.h"
#include "UCP/PKT/Packets.h"

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

BaseChat::BaseChat(BaseChatImpl* c) : chat(c) {}
BaseChat::~BaseChat() = default;

// Needs no lock because the id is const, unlike the access id, which aid() reads under the chat's
// lock.
ChatID BaseChat::cid() const {
  return chat->chatId;
}

uint32_t BaseChat::aid() const {
  return chat->getAid();
}

uint32_t BaseChat::sendMessage(const UCC::ChatMessage& message) {
  return ChatMessageRequest::s_startMessage(chat.get(), message);
}

// Fields other than text and data keep the defaults of ChatMessage.
uint32_t BaseChat::sendMessage(const std::string& text, const std::string& meta) {
  UCC::ChatMessage m;
  m.text = text;
  m.data = meta;
  return sendMessage(m);
}

void BaseChat::sendNotification(const std::string& text, bool option) {
  NotifyMessage* p = new NotifyMessage(chat->chatId, chat->getAid(), Utils::EString(text));
  if (option) p->addFlags(PF_NOTIFY_OPTION);
  chat->client->postPacket(p);
}

uint32_t BaseChat::setMessageUserData(uint64_t messageTimestamp, const std::string& data) {
  return ListenerCallRequest::ui_startMessageUserData(chat.get(), messageTimestamp, data);
}

uint32_t BaseChat::runTransaction(const UCC::ChatTransaction& t) {
  return ChatMessageRequest::s_startTransaction(chat.get(), t);
}

namespace {
// The id and the commit flag tell the three steps apart: a start has id 0 and no commit, an update
// has the caller's id and no commit, a commit has the id and the flag.
void fill(UCC::ChatTransaction& t, const std::string& text1, const std::string& meta1,
          const std::string& text2, const std::string& meta2, uint64_t id, bool commit) {
  t.transactionId = id;
  t.commit = commit;
  t.item.text = text1;
  t.item.data = meta1;
  t.secondPart.text = text2;
  t.secondPart.data = meta2;
}
} // namespace

uint32_t BaseChat::startTransaction(const std::string& text1, const std::string& meta1,
                                    const std::string& text2, const std::string& meta2) {
  UCC::ChatTransaction t;
  fill(t, text1, meta1, text2, meta2, 0, false);
  return runTransaction(t);
}

uint32_t BaseChat::updateTransaction(const std::string& text1, const std::string& meta1,
                                     const std::string& text2, const std::string& meta2,
                                     uint64_t id) {
  UCC::ChatTransaction t;
  fill(t, text1, meta1, text2, meta2, id, false);
  return runTransaction(t);
}

// A commit carries only the first part; the second is sent empty.
uint32_t BaseChat::commitTransaction(const std::string& text1, const std::string& meta1,
                                     uint64_t id) {
  UCC::ChatTransaction t;
  fill(t, text1, meta1, std::string(), std::string(), id, true);
  return runTransaction(t);
}

// Only the packet carries the change; no field of the local chat object is set here.
void BaseChat::sendConfig(uint32_t mode, uint32_t flags) {
  ChatConfig* p = new ChatConfig(chat->chatId, chat->getAid(), 0);
  p->setMode(mode);
  p->setChatFlags(flags);
  chat->client->postPacket(p);
}

void BaseChat::setMRS(uint64_t mark) {
  chat->client->postPacket(new MessageReadStatus(chat->chatId, chat->getAid(), mark));
}

uint32_t BaseChat::startCall(const ConfInvite& invite) {
  return ConfInviteRequest::s_start(chat.get(), invite);
}

void BaseChat::stopCall(uint64_t timestamp, const char* reason) {
  // A null reason becomes an empty string, so the entry is added either way.
  const Utils::EString r(reason ? reason : "");
  // The size argument follows the text: a four-letter reason gives 12.
  CnfInvite* p = new CnfInvite(chat->chatId, chat->getAid(), r.length() + 8u);
  p->setTs(timestamp);
  // The flag is what makes an invite packet end the call instead of offering one.
  p->addFlags(PF_REMOVE);
  p->kvAddStr(KN_STOP_REASON, r);
  chat->client->postPacket(p);
}

// Joining and leaving send the same packet and differ only in its last argument.
void BaseChat::joinCall(uint64_t timestamp) {
  chat->client->postPacket(new CnfSubscription(chat->chatId, chat->getAid(), timestamp, true));
}

void BaseChat::leaveCall(uint64_t timestamp) {
  chat->client->postPacket(new CnfSubscription(chat->chatId, chat->getAid(), timestamp, false));
}

void BaseChat::setMyCallID(const std::string& callId) {
  // Stored locally before the packet is posted. The packet itself names no chat, only the call id.
  chat->setMyCallIDValue(callId);
  SessionAttr* p = new SessionAttr(static_cast<unsigned>(callId.size()) + 8u);
  p->kvAddStr(KN_CALLID, callId);
  chat->client->postPacket(p);
}

namespace {
// A GroupChat facade can be built over a chat of either kind, so the cast depends on this check.
// For a private chat the result is null, and the callers return 0 without starting a request.
GroupChatImpl* room(BaseChatImpl* c) {
  return c->isGroup() ? static_cast<GroupChatImpl*>(c) : nullptr;
}
} // namespace

uint32_t GroupChat::setSubject(const std::string& subject) {
  GroupChatImpl* r = room(chat.get());
  return r ? SetRoomSubjectRequest::s_start(r, subject) : 0;
}

uint32_t GroupChat::join(uint64_t uid) {
  GroupChatImpl* r = room(chat.get());
  return r ? JoinRequest::s_start(r, uid) : 0;
}

uint32_t GroupChat::kickMember(uint64_t uid) {
  GroupChatImpl* r = room(chat.get());
  return r ? KickRequest::s_start(r, uid) : 0;
}

uint32_t GroupChat::leave() {
  GroupChatImpl* r = room(chat.get());
  return r ? LeaveRequest::s_start(r) : 0;
}

} // namespace UCC
