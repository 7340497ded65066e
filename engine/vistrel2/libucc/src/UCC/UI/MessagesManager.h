#pragma once

// The messages of one chat: its history, the sending of my messages and my
// read mark. A member of its chat; UI thread only.

#include "UCC/ProgressStatus.h"
#include "UCC/Types.h"
#include "UCC/UI/Message.h"
#include "UCP/Types.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class AChat;
class AttachmentUploader;
class AMessage;
class MDSTask;
class MRSAction;
class MsgPreProcessor;
struct MessageInfo;
struct SendMessageInfo;

// A chat's messages, oldest first, doubly linked through the messages' own
// links; one reference to each. Pending messages of mine are the newest end,
// in the order they were sent. Beside the list an index by time stamp keeps
// a lookup from walking the whole history (a page of older messages would
// otherwise cost a walk per message).
class MessagesHistory {
public:
  MessagesHistory() = default;
  MessagesHistory(const MessagesHistory&) = delete;
  MessagesHistory& operator=(const MessagesHistory&) = delete;
  ~MessagesHistory();

  // The newest message whose time stamp is not greater than ts; null when
  // none, when the history is unused or ts is older than firstTS.
  AMessage* findPosition(UCP::Timestamp ts) const;
  // Takes over the caller's reference. Null position: the oldest end.
  void putMessage(AMessage* message, AMessage* position, bool counted);
  void putPendingMessage(AMessage* message);
  // The newest message with exactly this time stamp.
  AMessage* findMessage(UCP::Timestamp ts) const;
  AMessage* lastCompletedMessage() const;
  AMessage* firstPendingMessage() const;
  // Takes the message out of the list; the caller gets the list's reference.
  void unlink(AMessage* message);
  // The end marker of a finished call followed by later messages; returns
  // it (held by the history) or null.
  AMessage* fixMessage(AMessage* message, AChat* chat);
  size_t size() const { return byTs.size(); }

  AMessage* head = nullptr;
  AMessage* tail = nullptr;
  UCP::Timestamp firstTS = 0;
  uint32_t count = 0;

private:
  void link(AMessage* message, AMessage* after);
  using Index = std::multimap<UCP::Timestamp, AMessage*>;
  Index byTs;
  // One index node kept from the last unlink for the next link.
  Index::node_type m_spare;
  // The last findPosition's upper bound, until the index changes.
  mutable Index::const_iterator m_upper;
  mutable UCP::Timestamp m_upperTs = 0;
  mutable bool m_upperValid = false;
};

class ChatMessagesManager {
public:
  explicit ChatMessagesManager(AChat* chat) : chat(chat) {}
  ChatMessagesManager(const ChatMessagesManager&) = delete;
  ChatMessagesManager& operator=(const ChatMessagesManager&) = delete;
  ~ChatMessagesManager();

  void loadHistory(uint32_t count);
  void onClientReady();
  void onClientDisconnected() {}
  void onMessage(const MessageInfo& info, bool history);
  void approveMessage(AMessage* message, UCP::Timestamp ts);
  void fixUpMessage(AMessage* message, bool history);
  AMessage* sendMessage(const SendMessageInfo& info, bool startNow);
  AttachmentUploader* sendFiles(const std::vector<std::string>& paths, uint32_t kind,
                                const std::string& name);
  // The outbox row of a message of mine, written before its action is
  // queued; dropped once the server holds the message (or it is deleted).
  void outboxAdd(AMessage* message, const SendMessageInfo& info,
                 const std::vector<SendMessageRequest::FileInfo>* files);
  void outboxRemove(AMessage* message);
  void editMessage(AMessage* message, const std::string& text);
  void deleteMessage(AMessage* message);
  void onMsgPPCompleted(MsgPreProcessor* pp);
  MsgPreProcessor* mpp4Message(AMessage* message) const;
  bool isSendMsgLocked(AMessage* message) const;
  // A pending message's send ended without its approval (refused): the
  // messages behind it that waited for nothing else may go now.
  void onSendFailed(AMessage* message);
  // The user asks again for a pending message of mine: one the server
  // refused goes again now (or with the next connection); one on its way, or
  // waiting its turn, is left as it is, so that the server never gets it
  // twice. False when the message is not pending.
  bool retrySend(AMessage* message);
  void updateMRS();
  // My read mark as another of my clients set it; true when mine moved.
  bool onMRSReceived(const MRSInfo& info);
  void updateMDS(MDSTask* task);
  bool isHaveUnreadMessages() const;
  uint32_t calcUnreadMessages() const;

  AChat* const chat;
  MessagesHistory history;
  MsgPreProcessor* ppFirst = nullptr; // one reference each
  MsgPreProcessor* ppLast = nullptr;
  MRSAction* mrsAction = nullptr; // owned by the chat's action queue
  MRSInfo myMRS;
  uint32_t historyPending = 0;
  UCP::Timestamp historyFrom = 0;
  bool historyComplete = false;
  uint32_t historyRequested = 0;

private:
  void sendHistoryRequest();
  void onLoadHistoryProgress(const ProgressStatus& status);
  void appendPP(MsgPreProcessor* pp);
  void unlinkPP(MsgPreProcessor* pp);
  void queueSend(AMessage* message);
  // Starts, oldest first, the pending messages that wait for nothing; stops
  // at the first that must still wait.
  void startPendingFrom(AMessage* message);
  void updateMRSIfVisible();
};

} // namespace UI
} // namespace UCC
