/*
 * Declares one class per kind of chat request on top of a common base that carries the request id.
 * A static starting function creates the object and returns the id; the object then lives on its
 * own until its answers have been handled. Success and error both end in report, which a subclass
 * ties to its listener callback, while onOk, onOther and onError are overridden only where an
 * answer needs extra reading.
 */
#pragma once

// The request classes: each owns one outgoing packet and turns its answers
// into ProgressStatus records for one listener callback. Starting calls
// return the request id at once; the packet cookie stays with the transport.

#include "UCC/BaseRequest.h"
#include "UCC/ConfInvite.h"
#include "UCC/Types.h"

#include <cstdint>
#include <set>
#include <string>

namespace UCC {

// Forward declarations suffice because the header only uses pointers to these classes.
class ClientImpl;
class BaseChatImpl;
class GroupChatImpl;

// Input of a room creation (filled by the chat model).
struct CreateRoomReq {
  // A set, so a user appears once however often added; the packet's member block is sized from its
  // count.
  std::set<uint64_t> members;
  // Left out of the packet when empty.
  std::string uuid;
  std::string title;
  // The other user of the private chat that the room grows out of; 0 for a room made from scratch.
  uint64_t upgradeFromUID = 0;
  uint32_t chatType = 0;
  // Has an effect only when chatType is non-zero.
  uint32_t creationParam = 0;
};

// Two chat items sent as one transaction; the second completes the first.
struct ChatTransaction {
  // Sent in place of the first item's own time, so a ts set in item is lost.
  uint64_t transactionId = 0;
  // Sets the PF_COMMIT flag on the packet.
  bool commit = false;
  ChatMessage item;
  ChatMessage secondPart;
};

// A request whose answers go to one listener callback with the request id.
class ListenedRequest : public BaseRequest {
public:
  ListenedRequest(const char* name, ClientImpl* client, UCP::PKT::BasePacket* packet,
                  uint32_t requestId_)
      : BaseRequest(name, client, packet), requestId(requestId_) {}
  // By default success and error take the same way out, so an implementation of report must rely
  // on the status to tell them apart.
  void onSuccess(ProgressStatus& status) override { report(status); }
  void onError(ProgressStatus& status) override { report(status); }
  // May run more than once for a request: a recent-chats answer brings several item reports before
  // the final one.
  virtual void report(ProgressStatus& status) = 0;

  // The number the starting call returned to its caller. It is fixed for the object's life, as
  // answers are matched by it.
  const uint32_t requestId;
};

// Loads rooms and private chats alike; the packet given to the constructor decides which.
class ChatLoadRequest : public ListenedRequest {
public:
  ChatLoadRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("ChatLoadRequest", client, packet, requestId) {}
  static uint32_t s_startRequest(ClientImpl* client, const UCP::ChatID& chatId, uint64_t peerKind);
  // Needed for private chats, whose launch may be answered with a packet that is not an Ok.
  void onOther(UCP::PKT::BasePacket* packet) override;
  void report(ProgressStatus& status) override;
};

// Serves both single messages and transactions, so their progress reaches the listener through the
// same callback.
class ChatMessageRequest : public ListenedRequest {
public:
  ChatMessageRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("ChatMessageRequest", client, packet, requestId) {}
  static uint32_t s_startMessage(BaseChatImpl* chat, const ChatMessage& message);
  static uint32_t s_startTransaction(BaseChatImpl* chat, const ChatTransaction& transaction);
  void onOk(UCP::PKT::Ok* ok) override;
  void report(ProgressStatus& status) override;
};

class ConfInviteRequest : public ListenedRequest {
public:
  ConfInviteRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("ConfInviteRequest", client, packet, requestId) {}
  // Also sends cancellations, chosen by invite.cancelled.
  static uint32_t s_start(BaseChatImpl* chat, const ConfInvite& invite);
  void report(ProgressStatus& status) override;
};

// One class for all history operations. The operation is not stored as a member but read back from
// the packet with kind(), which decides how an Ok is parsed and which callback is told.
class HistoryRequest : public ListenedRequest {
public:
  HistoryRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId,
                 uint32_t chatType_)
      : ListenedRequest("HistoryRequest", client, packet, requestId), chatType(chatType_) {}
  // The only start that passes on a real chatType; the others store 0.
  static uint32_t s_runRecentChats(ClientImpl* client, uint64_t from, uint32_t count,
                                   uint32_t chatType);
  static uint32_t s_runLoad(ClientImpl* client, UCP::ChatID chatId, uint64_t from, uint32_t count,
                            int direction);
  static uint32_t s_runSync(ClientImpl* client, uint64_t from, const UCP::ChatID& chatId);
  static uint32_t s_runSearch(ClientImpl* client, UCP::ChatID chatId, const std::string& text,
                              const std::string& extension, const std::string& contentType,
                              uint64_t from, uint32_t count);
  static uint32_t s_getFlushTime(ClientImpl* client);
  static uint32_t s_drop(ClientImpl* client, UCP::ChatID chatId, uint64_t till, bool flag);

  void onOk(UCP::PKT::Ok* ok) override;
  void onOther(UCP::PKT::BasePacket* packet) override;
  void report(ProgressStatus& status) override;
  uint32_t kind() const;

  // Handed back to the listener in recent-chats reports, which otherwise would not say what filter
  // they answer.
  const uint32_t chatType;
};

class StartRoomRequest : public ListenedRequest {
public:
  StartRoomRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("StartRoomRequest", client, packet, requestId) {}
  // req is read completely before the call returns, so the caller may drop it afterwards.
  static uint32_t s_start(ClientImpl* client, const CreateRoomReq& req);
  void report(ProgressStatus& status) override;
};

class JoinRequest : public ListenedRequest {
public:
  JoinRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("JoinRequest", client, packet, requestId) {}
  // Adds userId to the chat, whereas leaving has a request of its own for the client itself.
  static uint32_t s_start(GroupChatImpl* chat, uint64_t userId);
  void report(ProgressStatus& status) override;
};

class KickRequest : public ListenedRequest {
public:
  KickRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("KickRequest", client, packet, requestId) {}
  static uint32_t s_start(GroupChatImpl* chat, uint64_t userId);
  void report(ProgressStatus& status) override;
};

class LeaveRequest : public ListenedRequest {
public:
  LeaveRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("LeaveRequest", client, packet, requestId) {}
  static uint32_t s_start(GroupChatImpl* chat);
  void report(ProgressStatus& status) override;
};

class SetRoomSubjectRequest : public ListenedRequest {
public:
  SetRoomSubjectRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("SetRoomSubjectRequest", client, packet, requestId) {}
  static uint32_t s_start(GroupChatImpl* chat, const std::string& subject);
  // Overridden to put the room id into the status before reporting a failure.
  void onError(ProgressStatus& status) override;
  void report(ProgressStatus& status) override;
};

// Carries either a user data or a message user data packet; report looks at the packet's type, so
// a third kind would need its own branch there.
class ListenerCallRequest : public ListenedRequest {
public:
  ListenerCallRequest(ClientImpl* client, UCP::PKT::BasePacket* packet, uint32_t requestId)
      : ListenedRequest("ListenerCallRequest", client, packet, requestId) {}
  static uint32_t ui_startUserDataUpdate(ClientImpl* client, uint32_t key, uint64_t value,
                                         const void* data, uint32_t length);
  static uint32_t ui_startMessageUserData(BaseChatImpl* chat, uint64_t messageTimestamp,
                                          const std::string& data);
  void report(ProgressStatus& status) override;
};

} // namespace UCC
