#pragma once

// Paging of a chat's messages for the user interface: a request reports
// messages one by one (onMessagePulled) from a message the interface already
// shows, then closes with onHistoryPulled, or asks the service for older
// messages first when the known ones run out. Chat and message types are the
// template's; the identifier of a message is the chat's own.

#include <cstdint>

template <class Chat, class Message> class LoadableChat {
public:
  virtual ~LoadableChat() = default;
  // Messages newer than the one named, oldest first.
  virtual bool pullHistoryFrom(uint64_t id, uint32_t count) = 0;
  // Messages older than the one named, newest first.
  virtual bool pullHistoryTo(uint64_t id, uint32_t count) = 0;
  virtual void onMessagePulled(Message*) {}
  virtual void onHistoryPulled(uint32_t, bool) {}
};
