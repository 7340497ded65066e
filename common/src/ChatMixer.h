#pragma once

// The chat mixer (team chats and soft-phone chats in one list). Declared here
// with what start-up uses; the chat mixer's part completes it.

#include <boost/thread/shared_mutex.hpp>

class IThreadDispatcher;

class ChatMixer {
public:
  ChatMixer();
  // Null until start-up makes it.
  static ChatMixer* s_Instance;

  // Readers on other threads take the shared lock; the dispatcher is
  // written under the exclusive one. The mixer owns it.
  void setDispatcher(IThreadDispatcher* dispatcher);
  IThreadDispatcher* dispatcher();

private:
  boost::shared_mutex m_mutex;
  IThreadDispatcher* m_dispatcher = nullptr;
};
