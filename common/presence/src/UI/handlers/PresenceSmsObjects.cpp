// The presence handler's script objects of SMS conversations and their
// messages, shaped like team chats and chat messages so that the scripts
// list and draw both alike ("sms" and "phone" tell them apart).

#include "UI/handlers/PresenceUI.h"

#include "SMSChat.h"
#include "SPC/AChat.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"

namespace {

// sms2JSON turns a chat and one of its messages into a message object, and conversation2JSON turns
// a chat alone into a list entry. Members that an SMS has no source for get fixed values. Stamps
// follow the layout of chat messages, with the seconds in the high 32 bits, and both functions
// give undefined for a null argument.
sciter::value smsText(const std::string& text) {
  return json::to_val(text);
}

// The parts of an error text split at every colon (empty parts kept).
void smsErrorParts(const std::string& text, std::string& reason, std::string& cause) {
  // Cleared first, so an empty text leaves no old values in the caller's strings.
  reason.clear();
  cause.clear();
  if (text.empty()) return;
  const size_t first = text.find(':');
  // Without a colon the length is npos, which takes the whole text as the reason.
  reason = text.substr(0, first);
  if (first == std::string::npos) return;
  const size_t second = text.find(':', first + 1);
  // Takes what lies between the first two colons: in "ab:cd:e" they are at 2 and 5, so two
  // characters from 3 give "cd", and "e" is dropped. With one colon the cause runs to the end.
  cause =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

} // namespace

template <class SMSMessage>
sciter::value CPresenceUI::sms2JSON(softphone::SMSChat* chat, SMSMessage* m, bool loaded) {
  sciter::value v;
  if (!chat || !m) return v;
  // A copy, because makeLink changes the string it is given.
  std::string html = m->sms.text;
  Util::makeLink(html);
  const std::string seconds = ID2STR(m->timestamp.time);
  const std::string stamp = ID2STR(m->timestamp.value());
  const int32_t status = m->sms.status;
  std::string reason, cause;
  smsErrorParts(m->sms.reason, reason, cause);
  v.set_item("jid", smsText(chat->key()));
  v.set_item("sms_id", smsText(m->sms.id));
  v.set_item("message", smsText(m->sms.text));
  v.set_item("html_message", smsText(html));
  v.set_item("data", smsText(std::string()));
  v.set_item("user_data", smsText(std::string()));
  v.set_item("from", smsText(softphone::SMSChat::fromNumber(m)));
  v.set_item("to", smsText(softphone::SMSChat::toNumber(m)));
  v.set_item("self", sciter::value(m->sms.dir == SPP::DirOut));
  v.set_item("loaded", sciter::value(loaded));
  v.set_item("seconds", smsText(seconds));
  v.set_item("timestamp", smsText(stamp));
  // The edit stamps repeat the message's own stamp.
  v.set_item("edit_seconds", smsText(seconds));
  v.set_item("edit_timestamp", smsText(stamp));
  v.set_item("private", sciter::value(false));
  v.set_item("guest", sciter::value(false));
  v.set_item("group", sciter::value(false));
  v.set_item("has_unread", sciter::value(chat->isHaveUnreadMessages()));
  // Status 1 is pending, 3 and 4 are errors; any other leaves both members false. The raw number
  // goes out as "status" too.
  v.set_item("pending", sciter::value(status == 1));
  v.set_item("status", sciter::value(static_cast<int>(status)));
  v.set_item("error", sciter::value(status == 3 || status == 4));
  v.set_item("reason", smsText(reason));
  v.set_item("cause", smsText(cause));
  v.set_item("sms", sciter::value(true));
  return v;
}

// The template's body is visible only here, so this instantiation is what lets other source files,
// such as the mixer events, link against it.
template sciter::value CPresenceUI::sms2JSON<SPC::AChat::Message>(softphone::SMSChat*,
                                                                  SPC::AChat::Message*, bool);

sciter::value CPresenceUI::conversation2JSON(const SPC::AChat* chat) {
  sciter::value v;
  if (!chat) return v;
  const uint64_t seconds = chat->lastTime();
  v.set_item("jid", smsText(chat->key()));
  v.set_item("title", smsText(chat->number()));
  v.set_item("in_chat", sciter::value(true));
  v.set_item("has_unread", sciter::value(chat->isHaveUnreadMessages()));
  v.set_item("unread_count", sciter::value(static_cast<int>(chat->calcUnreadMessages())));
  // lastTime gives seconds, so they are shifted into the high half: 5 becomes 21474836480, a stamp
  // with an empty low half.
  v.set_item("timestamp", smsText(ID2STR(seconds << 32)));
  v.set_item("seconds", smsText(ID2STR(seconds)));
  // Sent as false rather than left out, so that these members are defined.
  for (const char* no : {"is_group", "is_private", "has_call", "favorite", "removed", "mute"})
    v.set_item(no, sciter::value(false));
  v.set_item("phone", sciter::value(true));
  return v;
}
