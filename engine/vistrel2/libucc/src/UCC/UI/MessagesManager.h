#pragma once

// The messages of one chat: its history, the sending of my messages and my
// read mark. A member of its chat; UI thread only.

#include "UCC/Types.h"

namespace UCC {
namespace UI {

class AChat;

class ChatMessagesManager {
public:
  explicit ChatMessagesManager(AChat* chat) : chat(chat) {}
  ChatMessagesManager(const ChatMessagesManager&) = delete;
  ChatMessagesManager& operator=(const ChatMessagesManager&) = delete;

  // My read mark as another of my clients set it; true when mine moved.
  bool onMRSReceived(const MRSInfo& info);
  void onClientReady() {}
  void onClientDisconnected() {}
  // The chat became visible: the read mark follows what is shown.
  void updateMRS() {}

  AChat* const chat;
  MRSInfo myMRS;
};

} // namespace UI
} // namespace UCC
