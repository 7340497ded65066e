#pragma once

// In-meeting chat over the RT protocol: a message to one attendee, to a
// sub-conference room or to the attendees of chosen roles goes out as
// "CHAT-SEND" under the message id the caller chose, its text in base64 so
// that it forms one token; the bridge's answer reaches the chat delegate as
// sent or failed under that id, and incoming messages (read from "CHAT-MSG"
// by the conference handler) are passed on to it. I/O thread only.

#include "MeetingControllerBase.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

#include <string>

namespace tvrq {

class IChatNotificationsDelegate;

class ChatController : public MeetingControllerBase,
                       public boost::enable_shared_from_this<ChatController> {
public:
  // Role flags of a broadcast; other bits are ignored.
  enum RoleFlag : unsigned { RoleModerator = 1, RoleSpeaker = 2, RoleListener = 4 };

  explicit ChatController(const boost::shared_ptr<MeetingClient>& client);
  ~ChatController() override;
  ChatController(const ChatController&) = delete;
  ChatController& operator=(const ChatController&) = delete;

  // A message that cannot be sent (recipient 0, empty text, no role) is
  // reported failed with Unprocessed under its id: the caller holds the id
  // and waits for an answer.
  void sendPrivateMessage(types::SessionId to, const std::string& text, unsigned id);
  void sendRoomMessage(int room, const std::string& text, unsigned id);
  void sendBroadcastMessage(unsigned roleFlags, const std::string& text, unsigned id);

  // "Moderator", "Speaker", "Listener" for the flags set, in that order,
  // joined by commas; empty when no known flag is set.
  std::string getAttendeesGroupString(unsigned roleFlags) const;

  void onChatMessageSendResult(unsigned id, types::RTResponseCodes code,
                               const std::string& description);
  void onMessageReceived(types::SessionId from, types::ChatMessageType type,
                         const std::string& text);

  IChatNotificationsDelegate* delegate() const;

private:
  void send(const std::string& target, const std::string& text, unsigned id);
  void refuse(unsigned id, const char* why);
};

} // namespace tvrq
