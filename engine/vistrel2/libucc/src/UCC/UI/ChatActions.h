#pragma once

// Operations on a chat that wait in the chat's queue until the chat is open
// on the protocol side; each runs through the protocol chat and tells its
// chat when it has finished. UI thread only.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"

#include <cstdint>
#include <string>

namespace UCC {

class BaseChat;

namespace UI {

class AChat;

class ChatAction : public RefObj {
public:
  ChatAction(AChat* chat, const char* className) : className(className), chat(chat) {}

  virtual void doExec(BaseChat* chat) = 0;
  virtual void abort() { chat = nullptr; }
  // True: the action stays queued and runs again after the next attach.
  virtual bool onClientDisconnected() {
    executing = false;
    return true;
  }
  virtual void resetChat(AChat* c) { chat = c; }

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
