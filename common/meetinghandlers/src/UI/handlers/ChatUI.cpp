/*
 * Carries chat between the scripts and the active session. Script calls pass through a method
 * table to the three send methods, which convert the arguments, call the chat feature and return
 * its request id, or an undefined value when there is no session or chat. In the other direction,
 * received messages and local copies share one event builder, which turns the text into display
 * form, while send results go out as events holding a request id.
 */
#include "UI/handlers/ChatUI.h"

#include "SDK/SdkAPI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/ChatText.h"
#include "UI/handlers/ScriptMethods.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingClient.h"

using sciter::value;

namespace {

typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SessionPtr;

tvrq::meeting::MeetingChatFeature* chatOf(const SessionPtr& s) {
  return s ? s->chat() : nullptr;
}

// The returned id and the ids in the events take the same conversion, so the scripts can compare
// them directly, even if an id above the signed range turns negative.
value requestId(unsigned id) {
  return value(static_cast<int>(id));
}

} // namespace

CChatUI::CChatUI(IUserInterfaceHost* host) : m_host(host) {}

CChatUI::~CChatUI() {}

bool CChatUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                             value& result) {
  typedef CChatUI C;
  // Built once on the first call and shared by all instances; the object to act on is passed with
  // each call.
  static const ScriptMethods<C> methods{
      method<&C::UISendPrivateMessage>("sendPrivateMessage"),
      method<&C::UISendBroadcastMessage>("sendBroadcastMessage"),
      method<&C::UISendRoomMessage>("sendRoomMessage"),
  };
  return methods.call(*this, name, argc, argv, result);
}

value CChatUI::UISendPrivateMessage(const value& to, const value& text, const value& returnBack) {
  // Kept in a local because the session is needed again after the send, for the client id of the
  // local copy.
  SessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingChatFeature* chat = chatOf(s);
  if (!chat) return value();
  const tvrq::types::SessionId addressee =
      static_cast<tvrq::types::SessionId>(scriptarg::integer(to));
  const std::string message = json::to_string(text);
  const unsigned id = chat->sendPrivateMessage(addressee, message);
  // Only an integer or boolean 0 declines the local copy.
  const bool copy = !(returnBack.is_int() || returnBack.is_bool()) || scriptarg::flag(returnBack);
  // For example, false or 0 suppresses the copy, while an undefined value or the text "0" still
  // gets it.
  if (copy)
    sendChatMessageEvent(s->getClientId(), addressee, tvrq::types::ChatMessageType::Private,
                         message);
  return requestId(id);
}

value CChatUI::UISendBroadcastMessage(const value& groups, const value& text) {
  tvrq::meeting::MeetingChatFeature* chat = chatOf(SdkAPI::activeSession());
  if (!chat) return value();
  return requestId(chat->sendBroadcastMessage(static_cast<unsigned>(scriptarg::integer(groups)),
                                              json::to_string(text)));
}

value CChatUI::UISendRoomMessage(const value& room, const value& text) {
  tvrq::meeting::MeetingChatFeature* chat = chatOf(SdkAPI::activeSession());
  if (!chat) return value();
  return requestId(chat->sendRoomMessage(scriptarg::integer(room), json::to_string(text)));
}

bool CChatUI::isStorageFile(const std::u16string& text) {
  return chattext::isStorageFile(text);
}

std::u16string CChatUI::displayText(const std::string& text) {
  return chattext::displayText(text);
}

void CChatUI::sendChatMessageEvent(tvrq::types::SessionId from, tvrq::types::SessionId to,
                                   tvrq::types::ChatMessageType type, const std::string& text) {
  // A private message fills four keys; the other types leave out "to" and fill three.
  value data = value::make_map(4);
  data.set_item("sessionId", value(static_cast<int>(from)));
  if (type == tvrq::types::ChatMessageType::Private)
    data.set_item("to", value(static_cast<int>(to)));
  data.set_item("type", value(static_cast<int>(type)));
  data.set_item("message", value(displayText(text)));
  if (m_host) m_host->SendEvent(u"chat.message_received_from", data);
}

void CChatUI::onMessageReceivedFrom(tvrq::types::SessionId from, tvrq::types::ChatMessageType type,
                                    const std::string& text) {
  SessionPtr s = SdkAPI::activeSession();
  if (!s) return;
  // The receiver is this client itself, but the id reaches the scripts only for a private message.
  sendChatMessageEvent(from, s->getClientId(), type, text);
}

void CChatUI::onMessageSent(unsigned id) {
  value data = value::make_map();
  data.set_item("requestId", requestId(id));
  if (m_host) m_host->SendEvent(u"chat.message_sent", data);
}

void CChatUI::onMessageSendFailed(unsigned id, unsigned reason) {
  value data = value::make_map();
  data.set_item("requestId", requestId(id));
  data.set_item("reason", value(static_cast<int>(reason)));
  if (m_host) m_host->SendEvent(u"chat.message_sent_failed", data);
}
