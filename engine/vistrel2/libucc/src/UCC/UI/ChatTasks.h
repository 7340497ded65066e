#pragma once

// The resolver tasks of chat events: each waits until its chat (and what
// else it names) is resolved, applies its network-side part to the chat's
// information, then hands its UI part to the chat on the UI thread, in
// arrival order.

#include "UCC/ConfInvite.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/ResolvTask.h"

#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace UCC {
namespace UI {

class AChat;
class AChatInfo;

class AChatTask : public ResolvTask {
public:
  explicit AChatTask(const UCP::ChatID& id) : chatId(id) {}
  ~AChatTask() override;

  void requestObjects(Resolver* resolver) override;
  bool isReady(Resolver* resolver) override;
  void ui_exec(NetClient* netClient) override;
  // Lets the chat info go before posting the UI step, which needs only the
  // chat id.
  void io_exec(NetClient* netClient) override;
  virtual void ui_exec4Chat(NetClient* netClient, AChat* chat);

  const UCP::ChatID chatId;
  AChatInfo* chatInfo = nullptr; // counted

private:
  // The chat loop: the info is only ever released there (a task's last
  // reference may fall on the UI thread).
  boost::asio::io_context* ioContext = nullptr;
};

// The recent-chats list: each item asks for its chat; the final status
// reaches the list after every chat it named.
class RecentChatsTask : public ResolvTask {
public:
  RecentChatsTask(const ProgressStatus& status, uint32_t chatType)
      : status(status), chatType(chatType) {}
  static void onStatus(const ProgressStatus& status, uint32_t chatType, NetClient* netClient);
  bool isReady(Resolver*) override { return true; }
  void ui_exec(NetClient* netClient) override;

  const ProgressStatus status;
  const uint32_t chatType;
};

class MessageTask : public AChatTask {
public:
  explicit MessageTask(RefObj::Ptr<ChatMessage>& message);
  void io_exec(NetClient* netClient) override;
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  // Local indices of messages the server sent without a time stamp.
  static std::atomic<uint32_t> s_localIndex;

  RefObj::Ptr<ChatMessage> message;
};

class JoinTask : public AChatTask {
public:
  explicit JoinTask(const RoomJoinInfo& info);
  void requestObjects(Resolver* resolver) override;
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  MessageInfo record;
  const bool load;
};

class LeaveTask : public AChatTask {
public:
  explicit LeaveTask(const RoomKickInfo& info);
  void requestObjects(Resolver* resolver) override;
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  MessageInfo record;
  const bool load;
};

class RoomUpdateTask : public AChatTask {
public:
  explicit RoomUpdateTask(const RoomUpdateInfo& info)
      : AChatTask(info.chatId), title(info.subject), ts(info.version) {}
  void requestObjects(Resolver* resolver) override;
  void ui_exec4Chat(NetClient*, AChat*) override {}

  const std::string title;
  const UCP::Timestamp ts;
};

class ConfInviteTask : public AChatTask {
public:
  explicit ConfInviteTask(RefObj::Ptr<ConfInvite>& invite)
      : AChatTask(invite->chatId), invite(invite) {}
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  RefObj::Ptr<ConfInvite> invite;
};

class MDSTask : public AChatTask {
public:
  explicit MDSTask(MDSNotification& mds);
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  const UCP::Timestamp messageTs;
  const UCP::Timestamp statusTs;
  std::string status;
  std::string details;
};

class GuestJoinTask : public AChatTask {
public:
  explicit GuestJoinTask(const GuestJoinLeaveInfo& info);
  void requestObjects(Resolver* resolver) override;
  void ui_exec4Chat(NetClient*, AChat*) override {}

  GuestInfo guest;
};

class GuestLeaveTask : public AChatTask {
public:
  explicit GuestLeaveTask(const GuestJoinLeaveInfo& info)
      : AChatTask(info.chatId), guestId(info.guestId) {}
  void requestObjects(Resolver* resolver) override;
  void ui_exec4Chat(NetClient*, AChat*) override {}

  const uint64_t guestId;
};

class NotificationTask : public AChatTask {
public:
  explicit NotificationTask(RefObj::Ptr<ChatNotification>& n)
      : AChatTask(n->chatId), notification(n) {}
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  RefObj::Ptr<ChatNotification> notification;
};

class MUDTask : public AChatTask {
public:
  explicit MUDTask(RefObj::Ptr<MessageUserData>& d) : AChatTask(d->chatId), data(d) {}
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  RefObj::Ptr<MessageUserData> data;
};

class ChatActivateTask : public AChatTask {
public:
  ChatActivateTask(const UCP::ChatID& id, bool active) : AChatTask(id), active(active) {}
  void ui_exec4Chat(NetClient* netClient, AChat* chat) override;

  const bool active;
};

} // namespace UI
} // namespace UCC
