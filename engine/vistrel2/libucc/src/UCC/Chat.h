#pragma once

// Facades of one chat for any thread: messages, notifications, read marks,
// message user data, transactions, calls and, for rooms, membership. A
// facade holds a counted reference to the chat object, never to the table.

#include "Exception/RefObj.h"
#include "UCC/ConfInvite.h"
#include "UCC/Types.h"

#include <cstdint>
#include <string>

namespace UCC {

class BaseChatImpl;
struct ChatTransaction;

class BaseChat {
public:
  explicit BaseChat(BaseChatImpl* chat);
  virtual ~BaseChat();
  BaseChat(const BaseChat&) = delete;
  BaseChat& operator=(const BaseChat&) = delete;

  UCP::ChatID cid() const;
  uint32_t aid() const;
  uint32_t sendMessage(const ChatMessage& message);
  uint32_t sendMessage(const std::string& text, const std::string& meta);
  void sendNotification(const std::string& text, bool option);
  uint32_t setMessageUserData(uint64_t messageTimestamp, const std::string& data);
  uint32_t runTransaction(const ChatTransaction& transaction);
  uint32_t startTransaction(const std::string& text1, const std::string& meta1,
                            const std::string& text2, const std::string& meta2);
  uint32_t updateTransaction(const std::string& text1, const std::string& meta1,
                             const std::string& text2, const std::string& meta2, uint64_t id);
  uint32_t commitTransaction(const std::string& text1, const std::string& meta1, uint64_t id);
  void setMRS(uint64_t mark);
  uint32_t startCall(const ConfInvite& invite);
  void stopCall(uint64_t timestamp, const char* reason);
  void joinCall(uint64_t timestamp);
  void leaveCall(uint64_t timestamp);
  void setMyCallID(const std::string& callId);
  // A chat configuration: mode 1 sets the given flags, mode 2 clears them.
  void sendConfig(uint32_t mode, uint32_t flags);

  BaseChatImpl* impl() const { return chat.get(); }

protected:
  RefObj::Ptr<BaseChatImpl> chat;
};

class PrivateChat : public BaseChat {
public:
  using BaseChat::BaseChat;
};

class GroupChat : public BaseChat {
public:
  using BaseChat::BaseChat;
  // Each starts a request and returns its id; 0 when the chat is no room.
  uint32_t setSubject(const std::string& subject);
  uint32_t join(uint64_t uid);
  uint32_t kickMember(uint64_t uid);
  uint32_t leave();
};

} // namespace UCC
