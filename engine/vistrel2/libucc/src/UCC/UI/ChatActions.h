#pragma once

// Operations on a chat that wait in the chat's queue until the chat is open
// on the protocol side; each runs through the protocol chat and tells its
// chat when it has finished. UI thread only.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "Utils/PoolAllocated.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace UCC {

class BaseChat;
class ChatMessage;

namespace UI {

class ACallInfo;
class AChat;
class AMessage;
struct TextMessageInfo;

class ChatAction : public RefObj, public Utils::PoolAllocated {
public:
  ChatAction(AChat* chat, const char* className);
  ~ChatAction() override;

  virtual void doExec(BaseChat* chat) = 0;
  virtual void abort() { chat = nullptr; }
  // True: the action stays queued and runs again after the next attach.
  virtual bool onClientDisconnected() {
    executing = false;
    return true;
  }
  virtual void resetChat(AChat* c) { chat = c; }
  // A history copy of my own message may be the one this action sends.
  virtual bool tryUproveByHistory(const TextMessageInfo&) { return false; }

  ChatAction* prev = nullptr;
  ChatAction* next = nullptr;
  const char* const className;
  AChat* chat; // not counted; cleared by abort
  bool callRelated = false;
  bool executing = false;

  // Reports the end to the chat (when it still has one).
  void done();
  // Tracks a request of the protocol client; fn runs on the UI thread with
  // the final status, the action alive until then.
  void track(uint32_t requestId, void (*fn)(ChatAction*, const ProgressStatus&));
  // Reports the end on a later turn of the UI queue.
  void postDone();

  static std::atomic<int32_t> s_objectsCount;
};

// An action that carries one message of mine; the manager changes the
// message through it while it is queued or on its way.
class ChatMessageAction : public ChatAction {
public:
  ChatMessageAction(AChat* chat, AMessage* message, const char* className);
  ~ChatMessageAction() override;
  virtual void setNewText(const std::string& text);
  virtual void setNewMeta(const std::string& meta);
  virtual void setNewAppMeta(const std::string& appMeta);

  // What a run's tracker calls with the request's answer.
  typedef void (*RunStatusFn)(ChatMessageAction* action, uint32_t run,
                              const ProgressStatus& status);

  AMessage* const message; // counted
  // The server refused the content it still has: kept for the next
  // connection, it holds back no message behind it.
  bool failed = false;
  // The user asked for the message again while a run was on its way: a
  // refusal of that run sends it again at once instead of keeping it.
  bool retryAsked = false;
  // Numbers the runs: an answer to an earlier run (cut by a reconnection,
  // say) finds a newer one under way and is ignored.
  uint32_t run = 0;

protected:
  // A refused run: sent again now when the user asked for it meanwhile,
  // else kept for the next connection.
  void refused();
};

// Sends a new message of mine, an edit or a deletion; runs again while the
// message changed under it, and stays queued (for the next connection) when
// the server refuses the content it still has.
class SendMessageAction : public ChatMessageAction {
public:
  static const char* const s_className;
  SendMessageAction(AChat* chat, AMessage* message)
      : ChatMessageAction(chat, message, s_className) {}
  void doExec(BaseChat* chat) override;
  bool tryUproveByHistory(const TextMessageInfo& info) override;

  static void fillUCCMessage(const AMessage* message, ChatMessage& out);

  std::string sentText;
  std::string sentMeta;
  std::string sentAppMeta;

private:
  void onStatus(uint32_t run, const ProgressStatus& status);
  static void s_runStatus(ChatMessageAction* action, uint32_t run, const ProgressStatus& status);
};

// A message whose content is completed later (attachments): sent first
// with a provisional meta and the failed one as the server's fallback, then
// committed with the final meta.
class TransactionAction : public ChatMessageAction {
public:
  static const char* const s_className;
  TransactionAction(AChat* chat, AMessage* message)
      : ChatMessageAction(chat, message, s_className) {}
  void init(const std::string& altText, const std::string& meta, const std::string& pendingMeta);
  void commit(const std::string& meta);
  void doExec(BaseChat* chat) override;
  bool tryUproveByHistory(const TextMessageInfo& info) override;

  std::string pendingMeta;
  std::string sentMeta;
  std::string sentPendingMeta;
  bool committed = false;
  // A request is on its way (its answer restarts the action when due).
  bool inFlight = false;

private:
  void onStatus(uint32_t run, const ProgressStatus& status);
  static void s_runStatus(ChatMessageAction* action, uint32_t run, const ProgressStatus& status);
};

// My read mark of a chat; one per chat, kept by the messages manager, done
// when the server reports the mark.
class MRSAction : public ChatAction {
public:
  static const char* const s_className;
  MRSAction(AChat* chat, uint64_t mark) : ChatAction(chat, s_className), mark(mark) {}
  void doExec(BaseChat* chat) override;
  // A newer mark: sent at once when the action has run on an open chat
  // (else the next run sends it).
  void setNewVal(uint64_t mark);
  void tryReRun();

  uint64_t mark;
};

class StartCallAction : public ChatAction {
public:
  static const char* const s_className;
  StartCallAction(AChat* chat, ACallInfo* callInfo);
  ~StartCallAction() override;
  void doExec(BaseChat* chat) override;

  ACallInfo* const callInfo; // counted
};

// Makes the server's view of my part in the call match mine: joins or
// leaves, or starts the call again on a new connection.
class SyncCallAction : public ChatAction {
public:
  static const char* const s_className;
  SyncCallAction(AChat* chat, ACallInfo* callInfo);
  ~SyncCallAction() override;
  void doExec(BaseChat* chat) override;
  bool onClientDisconnected() override;
  void setUserCallState(int state);
  void doFlush();

  ACallInfo* const callInfo; // counted
  uint32_t knownState;
  // The server accepted our start on this connection: its view is known
  // although no invitation came yet.
  bool restarted = false;

private:
  void onStartStatus(const ProgressStatus& status);
};

class SendNotificationAction : public ChatAction {
public:
  static const char* const s_className;
  SendNotificationAction(AChat* chat, const std::string& json, bool flag)
      : ChatAction(chat, s_className), json(json), flag(flag) {}
  void doExec(BaseChat* chat) override;
  bool onClientDisconnected() override { return false; }

  const std::string json;
  const bool flag;
};

class ConfigChatAction : public ChatAction {
public:
  static const char* const s_className;
  explicit ConfigChatAction(AChat* chat) : ChatAction(chat, s_className) {}
  void setMuted(bool m) { muted = m; }
  void doExec(BaseChat* chat) override;

  bool muted = false;
};

class RenameChatAction : public ChatAction {
public:
  static const char* const s_className;
  RenameChatAction(AChat* chat, const std::string& title)
      : ChatAction(chat, s_className), title(title) {}
  void doExec(BaseChat* chat) override;

  const std::string title;
};

class JoinChatAction : public ChatAction {
public:
  static const char* const s_className;
  JoinChatAction(AChat* chat, uint64_t uid) : ChatAction(chat, s_className), uid(uid) {}
  void doExec(BaseChat* chat) override;

  const uint64_t uid;
};

class KickChatMemberAction : public ChatAction {
public:
  static const char* const s_className;
  KickChatMemberAction(AChat* chat, uint64_t uid) : ChatAction(chat, s_className), uid(uid) {}
  void doExec(BaseChat* chat) override;

  const uint64_t uid;
};

// Stores a user-data text on one message (my state in its call); kept
// queued when the server refuses, so it goes out again after a reconnection.
class MUDAction : public ChatAction {
public:
  static const char* const s_className;
  MUDAction(AChat* chat, uint64_t messageTs, const std::string& data)
      : ChatAction(chat, s_className), messageTs(messageTs), data(data) {}
  void doExec(BaseChat* chat) override;

  const uint64_t messageTs;
  const std::string data;
};

class LeaveChatAction : public ChatAction {
public:
  static const char* const s_className;
  explicit LeaveChatAction(AChat* chat) : ChatAction(chat, s_className) {}
  void doExec(BaseChat* chat) override;
};

} // namespace UI
} // namespace UCC
