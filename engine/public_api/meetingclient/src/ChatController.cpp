/*
 * Turns chat requests into a target word plus a base64 text and reports the outcome to the chat
 * delegate. The three public senders check their input and build the target, then meet in send(),
 * which issues the command with onChatMessageSendResult() as its callback. A message stopped
 * before that goes through refuse(), so both paths end in the same failure call. The delegate is
 * fetched from the meeting client at each use and may be null, in which case the outcome is
 * dropped.
 */
#include "ChatController.h"

#include "Log/Log.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotificationsController.h"
#include "Utils/EngineText.h"

#include <boost/bind/bind.hpp>

namespace tvrq {

ChatController::ChatController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {
  VXLOGS(Log::EVT, "ChatController::ChatController - " << static_cast<void*>(this));
}

ChatController::~ChatController() {
  VXLOGS(Log::EVT, "ChatController::~ChatController - " << static_cast<void*>(this));
}

IChatNotificationsDelegate* ChatController::delegate() const {
  return m_pMeetingClient->getChatNotificationsDelegate();
}

// Flags 5 (moderator and listener) give those two role words with one comma between them; 8
// matches no flag and gives an empty string, which sendBroadcastMessage() refuses.
std::string ChatController::getAttendeesGroupString(unsigned roleFlags) const {
  std::string out;
  const auto add = [&out](const char* word) {
    if (!out.empty()) out += ',';
    out += word;
  };
  if (roleFlags & RoleModerator) add(RT_CALL_ROLE_MODERATOR);
  if (roleFlags & RoleSpeaker) add(RT_CALL_ROLE_SPEAKER);
  if (roleFlags & RoleListener) add(RT_CALL_ROLE_LISTENER);
  return out;
}

void ChatController::sendPrivateMessage(types::SessionId to, const std::string& text, unsigned id) {
  if (to == 0) return refuse(id, "no recipient");
  if (text.empty()) return refuse(id, "empty text");
  send(std::to_string(to), text, id);
}

void ChatController::sendRoomMessage(int room, const std::string& text, unsigned id) {
  if (text.empty()) return refuse(id, "empty text");
  // The prefix keeps rooms apart from attendees: room 7 becomes "SC:7", while attendee 7 is plain
  // "7".
  send("SC:" + std::to_string(room), text, id);
}

void ChatController::sendBroadcastMessage(unsigned roleFlags, const std::string& text,
                                          unsigned id) {
  const std::string roles = getAttendeesGroupString(roleFlags);
  if (roles.empty()) return refuse(id, "no role");
  if (text.empty()) return refuse(id, "empty text");
  send(roles, text, id);
}

void ChatController::send(const std::string& target, const std::string& text, unsigned id) {
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  if (!rt) return refuse(id, "no RT protocol");
  // One blank separates target and text, so the text itself must hold none: "hi" to attendee 7
  // goes out as "7 aGk=".
  const std::string encoded = kvx::base64_encode(
      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // The bound shared_from_this() owns the controller, which therefore lives at least as long as
  // the callback is kept. It needs the controller to be held by a boost::shared_ptr already.
  rt->sendRTCommand(RT_CHAT_SEND_TOKEN, target + ' ' + encoded,
                    boost::bind(&ChatController::onChatMessageSendResult, shared_from_this(),
                                boost::placeholders::_1, boost::placeholders::_2,
                                boost::placeholders::_3),
                    id);
}

// The delegate is called before the sending method returns, so a caller must be ready for the
// failure while still inside its own call.
void ChatController::refuse(unsigned id, const char* why) {
  VXLOG(Log::WRN, "ChatController - message %u not sent: %s", id, why);
  if (IChatNotificationsDelegate* d = delegate())
    d->onMessageSendFailed(id, static_cast<unsigned>(types::RTResponseCodes::Unprocessed));
}

void ChatController::onChatMessageSendResult(unsigned id, types::RTResponseCodes code,
                                             const std::string&) {
  IChatNotificationsDelegate* d = delegate();
  if (!d) return;
  if (code == types::RTResponseCodes::Ok)
    d->onMessageSent(id);
  else
    d->onMessageSendFailed(id, static_cast<unsigned>(code));
}

void ChatController::onMessageReceived(types::SessionId from, types::ChatMessageType type,
                                       const std::string& text) {
  if (IChatNotificationsDelegate* d = delegate()) d->onMessageReceived(from, type, text);
}

} // namespace tvrq
