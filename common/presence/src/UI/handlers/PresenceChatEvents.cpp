// What the team chats report, as the scripts' presence events: members,
// messages (a peer's file kept silent until it is ready), history loads and
// pulls, calls, typing, searches, read statuses and the chat's settings.

#include "UI/handlers/PresenceUI.h"

#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "UCC/ConfInvite.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessagesManager.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"

namespace {

sciter::value chatEventJid(UCC::UI::AChat* chat) {
  // Chat ids go to the scripts as text made by CID_2_STR. The silent-file entries use the same
  // form.
  return json::to_val(CPresenceUI::CID_2_STR(chat->chatId()));
}

// The smallest chat event, just the id. Handlers add their own fields to it, and those whose
// scripts need the whole chat start from serializeChat instead.
sciter::value chatEventBase(UCC::UI::AChat* chat) {
  sciter::value data = sciter::value::make_map();
  data.set_item("jid", chatEventJid(chat));
  return data;
}

// Adds both unread fields, read from the chat's messages at the moment the event is built, so the
// two agree with each other.
void chatEventUnread(sciter::value& data, UCC::UI::AChat* chat) {
  data.set_item("has_unread", sciter::value(chat->messages.isHaveUnreadMessages()));
  data.set_item("unread_count",
                sciter::value(static_cast<int>(chat->messages.calcUnreadMessages())));
}

// The event of a message by its kind: join, leave, text, call end.
const char16_t* chatEventMessageName(uint32_t type, bool pulled) {
  // The kind picks the event and the flag picks its ending: type 3 gives message.received, or
  // message.pulled when the flag is set.
  switch (type) {
  case 1:
    return pulled ? u"presence.chat.message.join.pulled" : u"presence.chat.message.join.received";
  case 2:
    return pulled ? u"presence.chat.message.leave.pulled" : u"presence.chat.message.leave.received";
  case 3:
    return pulled ? u"presence.chat.message.pulled" : u"presence.chat.message.received";
  case 4:
    return pulled ? u"presence.chat.message.call.end.pulled"
                  : u"presence.chat.message.call.end.received";
  default:
    // Other kinds have no event. Callers must test for null and drop the message, as both of them
    // do.
    return nullptr;
  }
}

} // namespace

// Shared by the joined and leave events. It sends the whole chat with the user added as
// participant, and sends nothing if either of the two cannot be serialized.
void CPresenceUI::memberEvent(const char16_t* name, Team::TeamChat* chat,
                              UCC::UI::AMember* member) {
  if (!chat || !member) return;
  sciter::value data = serializeChat(chat);
  const sciter::value user = serializeUser(member->user);
  if (data.is_undefined() || user.is_undefined()) return;
  data.set_item("participant", user);
  raise(name, data);
}

void CPresenceUI::onTeamChatMemberRemoved(Team::TeamChat* chat, UCC::UI::AMember* member) {
  memberEvent(u"presence.chat.participant.leave", chat, member);
}

void CPresenceUI::onTeamChatMemberAdded(Team::TeamChat* chat, UCC::UI::AMember* member) {
  memberEvent(u"presence.chat.participant.joined", chat, member);
}

void CPresenceUI::keepSilent(Team::TeamChat* chat, const UCC::UI::AMessage* message) {
  // The entry is the chat's id with the message's timestamp, not the pointer, so a later event can
  // match it even through another message object.
  m_silentPeerFiles.emplace(CID_2_STR(chat->chatId()), message->ts);
}

bool CPresenceUI::wasSilent(Team::TeamChat* chat, const UCC::UI::AMessage* message) {
  // Asking also uses up the entry: the first call for a silent message gives true and the next one
  // false. Do not call this merely to look.
  return m_silentPeerFiles.erase(std::make_pair(CID_2_STR(chat->chatId()), message->ts)) > 0;
}

void CPresenceUI::onTeamChatNewMessage(Team::TeamChat* chat, UCC::UI::AMessage* message,
                                       bool loaded) {
  if (!chat || !message) return;
  // A peer's file still uploading is noted and goes no further. The note is what lets
  // onTeamChatMessageChanged announce it later as received.
  if (IsPeerFileUploading(message)) {
    keepSilent(chat, message);
    return;
  }
  const char16_t* name = chatEventMessageName(message->type, false);
  if (!name) return;
  // The loaded flag goes into the message's data but does not change the event's name, which is
  // the received form here either way.
  const sciter::value v = serializeMessage(chat, message, loaded);
  if (!v.is_undefined()) raise(name, v);
}

void CPresenceUI::onTeamChatMessageSent(Team::TeamChat* chat, UCC::UI::AMessage* message,
                                        unsigned long pending) {
  if (!chat || !message) return;
  sciter::value v = serializeMessage(chat, message, false);
  // The pending value is given in two forms, as id text and through pendingSeconds, so that
  // scripts can match the sent message to the one they showed as pending.
  v.set_item("pending_timestamp", json::to_val(ID2STR(pending)));
  v.set_item("pending_seconds", pendingSeconds(pending));
  raise(u"presence.chat.message.sent", v);
}

void CPresenceUI::onTeamChatMessageChanged(Team::TeamChat* chat, UCC::UI::AMessage* message) {
  if (!chat || !message) return;
  const sciter::value v = serializeMessage(chat, message, false);
  // A peer's file that has just become ready arrives now, once: only a
  // message kept silent until then (never the user's own, which the scripts
  // had as sent), and never again on a later change.
  const bool arrived = IsFileReady(message) && !Team::TeamChat::reactionsApplied(message) &&
                       wasSilent(chat, message);
  // wasSilent has to stay last in the test above, because it erases the entry. A change during the
  // upload stops at IsFileReady and goes out as changed, with the entry kept; the change that
  // finds the file ready goes out as received; the one after that is changed again.
  raise(arrived ? u"presence.chat.message.received" : u"presence.chat.message.changed", v);
}

void CPresenceUI::onTeamChatLoadHistoryFailed(Team::TeamChat* chat, unsigned code,
                                              const std::string& message) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  data.set_item("code", sciter::value(static_cast<int>(code)));
  data.set_item("message", json::to_val(message));
  raise(u"presence.chat.history.load.error", data);
}

void CPresenceUI::onTeamChatHistoryLoaded(Team::TeamChat* chat, unsigned count) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  data.set_item("count", sciter::value(static_cast<int>(count)));
  // Loaded history is reported as top without exception, while onTeamChatHistoryPulled passes on
  // the direction it was given.
  data.set_item("top", sciter::value(true));
  chatEventUnread(data, chat);
  raise(u"presence.chat.history.load.finished", data);
}

void CPresenceUI::onTeamChatMessagePulled(Team::TeamChat* chat, UCC::UI::AMessage* message) {
  if (!chat || !message) return;
  // Pulled files follow the same rule as new ones: held back while uploading, then announced by
  // the change handler as received, not as pulled.
  if (IsPeerFileUploading(message)) {
    keepSilent(chat, message);
    return;
  }
  const char16_t* name = chatEventMessageName(message->type, true);
  if (!name) return;
  const sciter::value v = serializeMessage(chat, message, true);
  // Pulled messages and the end of the pull both go by raiseSync, unlike the other events here.
  // Moving just one of them to raise could let the scripts see the end out of step with its
  // messages.
  if (!v.is_undefined()) raiseSync(name, v);
}

void CPresenceUI::onTeamChatHistoryPulled(Team::TeamChat* chat, unsigned count, bool top) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  // The count is passed on as reported. Messages kept silent or of a kind without an event are not
  // subtracted, so scripts should not wait for that many pulled events.
  data.set_item("count", sciter::value(static_cast<int>(count)));
  data.set_item("top", sciter::value(top));
  chatEventUnread(data, chat);
  raiseSync(u"presence.chat.history.pull.finished", data);
}

// Common path of the call events that carry nothing but the call. If serializeCall gives
// undefined, no event is raised.
void CPresenceUI::callEvent(const char16_t* name, Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  if (!chat) return;
  const sciter::value v = serializeCall(chat, call);
  if (!v.is_undefined()) raise(name, v);
}

void CPresenceUI::onTeamChatStartCallFail(Team::TeamChat* chat, UCC::UI::ACallInfo* call,
                                          unsigned code, const std::string& message) {
  if (!chat) return;
  sciter::value v = serializeCall(chat, call);
  if (v.is_undefined()) return;
  // The code is text in this event, whereas the history and search failures send it as an integer.
  // Scripts comparing codes must allow for both.
  v.set_item("code", json::to_val(ID2STR(code)));
  v.set_item("message", json::to_val(message));
  raise(u"presence.chat.call.failed", v);
}

void CPresenceUI::onTeamChatCallBusy(Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  callEvent(u"presence.chat.call.busy", chat, call);
}

void CPresenceUI::onTeamChatCallStarted(Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  if (!chat) return;
  const sciter::value v = serializeCall(chat, call);
  if (v.is_undefined()) return;
  // The pending invitation is cancelled before the scripts hear of the call, so it is already
  // dealt with when they react. A call that could not be serialized has returned above and cancels
  // nothing.
  cancelPendingInvitation();
  raise(u"presence.chat.call.started", v);
}

void CPresenceUI::onTeamChatCallRestarted(Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  callEvent(u"presence.chat.call.restarted", chat, call);
}

void CPresenceUI::onTeamChatCallUpdated(Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  callEvent(u"presence.chat.call.updated", chat, call);
}

void CPresenceUI::onTeamChatCallFinished(Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  callEvent(u"presence.chat.call.finished", chat, call);
}

void CPresenceUI::onTeamChatCallDeclined(Team::TeamChat* chat, UCC::UI::ACallInfo* call) {
  callEvent(u"presence.chat.call.declined", chat, call);
}

void CPresenceUI::onTeamChatUserCallState(Team::TeamChat* chat, unsigned long uid,
                                          UCC::UserCallState state) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  sciter::value user = sciter::value::make_map();
  // The user is given by id alone, without a lookup in the user list, so the event goes out even
  // for someone not found there. User ids have their own converter, UID_2_STR, apart from the one
  // for chats.
  user.set_item("jid", json::to_val(UID_2_STR(uid)));
  user.set_item("call_state", sciter::value(static_cast<int>(state)));
  data.set_item("user", user);
  raise(u"presence.chat.call.user.call_state", data);
}

void CPresenceUI::onTeamChatTypingChanged(Team::TeamChat* chat, UCC::UI::AMember* member) {
  if (!chat || !member) return;
  // Serialized before the event is built, so a member whose user gives undefined raises nothing.
  const sciter::value user = serializeUser(member->user);
  if (user.is_undefined()) return;
  sciter::value data = chatEventBase(chat);
  data.set_item("user", user);
  raise(u"presence.chat.typing.changed", data);
}

void CPresenceUI::onTeamChatSearchNewMessage(Team::TeamChat* chat, UCC::UI::AMessage* message,
                                             int type) {
  if (!chat || !message) return;
  sciter::value data = chatEventBase(chat);
  data.set_item("search_type", sciter::value(type));
  // Search hits are serialized with the same flag as pulled messages. They are neither sorted by
  // kind nor held back while a file uploads, so one event name serves them all.
  data.set_item("message", serializeMessage(chat, message, true));
  raise(u"presence.chat.search.message.new", data);
}

void CPresenceUI::onTeamChatSearchFinished(Team::TeamChat* chat, unsigned count, int type) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  data.set_item("count", sciter::value(static_cast<int>(count)));
  data.set_item("search_type", sciter::value(type));
  raise(u"presence.chat.search.finished", data);
}

void CPresenceUI::onTeamChatSearchFailed(Team::TeamChat* chat, unsigned code,
                                         const std::string& error, int type) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  data.set_item("code", sciter::value(static_cast<int>(code)));
  // The text is under "error" here, not under "message" as in the load and call failures; in the
  // search events "message" holds a found message.
  data.set_item("error", json::to_val(error));
  data.set_item("search_type", sciter::value(type));
  raise(u"presence.chat.search.failed", data);
}

void CPresenceUI::onTeamChatMRSChanged(Team::TeamChat* chat, UCC::UI::AMember* member) {
  if (!chat || !member) return;
  sciter::value data = chatEventBase(chat);
  // Sends the member's own data through serializeMember, where the typing event sends just the
  // user behind the member.
  data.set_item("member", serializeMember(member));
  raise(u"presence.chat.mrs.user.changed", data);
}

void CPresenceUI::onTeamChatMyMRSUpdated(Team::TeamChat* chat) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  // The unread fields are sent along so that scripts can refresh their counters from this event
  // without asking for the chat.
  chatEventUnread(data, chat);
  raise(u"presence.chat.mrs.changed", data);
}

void CPresenceUI::onTeamChatConfigChanged(Team::TeamChat* chat) {
  if (!chat) return;
  sciter::value data = chatEventBase(chat);
  // The setting is read from the chat when the event is built, so the script gets the value in
  // force then and not a difference from the old one.
  data.set_item("mute", sciter::value(chat->isMuted()));
  raise(u"presence.chat.config.changed", data);
}
