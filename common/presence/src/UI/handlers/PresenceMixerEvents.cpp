// What the chat mixer, the SMS chats, the contact books and the file-storage
// client report, as the scripts' presence events. None of them is queued.

#include "UI/handlers/PresenceUI.h"

#include "ChatsMixer/AChatsMixer.h"
#include "Log/Log.h"
#include "UIValue/TextConvert.h"

namespace {

// Each callback builds a map, directly or through the handler's JSON helpers, and passes it to
// raise or raiseSync under an event name; a null chat or message raises nothing. Pulled chats and
// messages, the end of a pull and title updates go through raiseSync, the rest through raise. An
// added chat is passed on to chatStarted or onMixerChatMoved, so it appears as either started or
// placed. The SMS history callbacks share smsEventBase for the chat's id and smsEventUnread for
// its unread state, and the file-storage callbacks match a transfer by its id.
sciter::value mixerEventCount(uint32_t count, bool top) {
  sciter::value data = sciter::value::make_map();
  data.set_item("count", sciter::value(static_cast<int>(count)));
  data.set_item("top", sciter::value(top));
  return data;
}

// Reads the chat without a check; its callers return early on a null chat.
sciter::value smsEventBase(softphone::SMSChat* chat) {
  sciter::value data = sciter::value::make_map();
  data.set_item("jid", json::to_val(chat->key()));
  return data;
}

// Adds to the caller's map in place, with the unread state as it is at the moment of the call.
void smsEventUnread(sciter::value& data, softphone::SMSChat* chat) {
  data.set_item("has_unread", sciter::value(chat->isHaveUnreadMessages()));
  data.set_item("unread_count", sciter::value(static_cast<int>(chat->calcUnreadMessages())));
}

} // namespace

// ---- the chat mixer ----

void CPresenceUI::chatStarted(ChatsMixer::AChatProxy* talk, uint32_t position) {
  // The talk must not be null here, as it is read again below; both callers check it first.
  sciter::value v = talk2JSON(talk);
  if (v.is_undefined()) return;
  // The position is sent only for a talk with spChat set; for others the argument has no effect.
  if (talk->spChat) v.set_item("position", sciter::value(static_cast<int>(position)));
  raise(u"presence.chat.started", v);
}

void CPresenceUI::onTeamChatStarted(Team::TeamChat* chat) {
  if (!chat) return;
  // The mixer is searched by the chat's text id. A chat it does not hold raises nothing.
  if (ChatsMixer::AChatProxy* talk = ChatMixer::instance()->chatBy(CID_2_STR(chat->chatId())))
    chatStarted(talk, 0);
}

void CPresenceUI::onMixerChatAdded(ChatsMixer::AChatProxy* talk, uint32_t position, bool started) {
  if (!talk) return;
  // One event per added chat: started ones are announced as new, the others only as placed at
  // their position.
  if (started)
    chatStarted(talk, position);
  else
    onMixerChatMoved(talk, position);
}

void CPresenceUI::onMixerChatRemoved(ChatsMixer::AChatProxy* talk) {
  // A null talk and a talk that cannot be converted both end as undefined, so the single test
  // below covers them.
  const sciter::value v = talk ? talk2JSON(talk) : sciter::value();
  if (!v.is_undefined()) raise(u"presence.chat.removed", v);
}

void CPresenceUI::onMixerChatUpdated(ChatsMixer::AChatProxy* talk) {
  const sciter::value v = talk ? talk2JSON(talk) : sciter::value();
  // The scripts get the whole talk object under this name here, while onTeamChatTitleChanged sends
  // only "jid" and "title" under the same name.
  if (!v.is_undefined()) raiseSync(u"presence.chat.title.updated", v);
}

void CPresenceUI::onMixerChatMoved(ChatsMixer::AChatProxy* talk, uint32_t position) {
  sciter::value v = talk ? talk2JSON(talk) : sciter::value();
  if (v.is_undefined()) return;
  // Added for each kind of talk, unlike in chatStarted.
  v.set_item("position", sciter::value(static_cast<int>(position)));
  raise(u"presence.chat.placed", v);
}

void CPresenceUI::onMixerRecentLoaded(uint32_t count) {
  // This callback gets no top flag, so true is filled in; onMixerRecentPulled passes on the one it
  // is given.
  raise(u"presence.chats.load.finished", mixerEventCount(count, true));
}

void CPresenceUI::onMixerChatPulled(ChatsMixer::AChatProxy* talk) {
  const sciter::value v = talk ? talk2JSON(talk) : sciter::value();
  if (!v.is_undefined()) raiseSync(u"presence.chat.pulled", v);
}

void CPresenceUI::onMixerRecentPulled(uint32_t count, bool top) {
  raiseSync(u"presence.chats.pull.finished", mixerEventCount(count, top));
}

void CPresenceUI::onMixerStartChatByPhoneFailed(const std::string& number,
                                                const std::string& reason,
                                                const std::string& cause) {
  sciter::value data = sciter::value::make_map();
  // No chat exists for a failed start, so the event is identified by the phone number instead of a
  // "jid".
  data.set_item("number", json::to_val(number));
  data.set_item("reason", json::to_val(reason));
  data.set_item("cause", json::to_val(cause));
  raise(u"presence.chat.start.failed", data);
}

// ---- SMS chats ----

void CPresenceUI::onSMSNewMessage(softphone::SMSChat* chat, SPC::AChat::Message* message,
                                  bool loaded) {
  if (!chat || !message) return;
  // The loaded flag is passed through to the message object, so the scripts see whether the
  // message was loaded.
  const sciter::value v = sms2JSON(chat, message, loaded);
  if (!v.is_undefined()) raise(u"presence.chat.message.received", v);
}

void CPresenceUI::onSMSSent(softphone::SMSChat* chat, SPC::AChat::Message* message,
                            uint64_t pending) {
  if (!chat || !message) return;
  // sms2JSON gives undefined only for a null chat or message, and both are ruled out above, so the
  // result needs no test.
  sciter::value v = sms2JSON(chat, message, false);
  // The event carries two stamps: the message's own under "timestamp" and the pending one passed
  // in here.
  v.set_item("pending_timestamp", json::to_val(ID2STR(pending)));
  v.set_item("pending_seconds", pendingSeconds(pending));
  raise(u"presence.chat.message.sent", v);
}

void CPresenceUI::onSMSChanged(softphone::SMSChat* chat, SPC::AChat::Message* message) {
  if (chat && message) raise(u"presence.chat.message.changed", sms2JSON(chat, message, false));
}

void CPresenceUI::onSMSRemoved(softphone::SMSChat* chat, SPC::AChat::Message* message) {
  // The message is still read for its full object, so it must be alive while its removal is being
  // reported.
  if (chat && message) raise(u"presence.chat.message.removed", sms2JSON(chat, message, false));
}

void CPresenceUI::onSMSLoadHistoryFailed(softphone::SMSChat* chat, uint32_t code,
                                         const std::string& message) {
  if (!chat) return;
  // The chat's id goes with the error, so that the scripts can tell which conversation failed to
  // load.
  sciter::value data = smsEventBase(chat);
  data.set_item("code", sciter::value(static_cast<int>(code)));
  data.set_item("message", json::to_val(message));
  raise(u"presence.chat.history.load.error", data);
}

void CPresenceUI::onSMSHistoryLoaded(softphone::SMSChat* chat, uint32_t count) {
  if (!chat) return;
  sciter::value data = smsEventBase(chat);
  data.set_item("count", sciter::value(static_cast<int>(count)));
  // Fixed, as this callback has no top flag; onSMSHistoryPulled forwards its own.
  data.set_item("top", sciter::value(true));
  smsEventUnread(data, chat);
  raise(u"presence.chat.history.load.finished", data);
}

void CPresenceUI::onSMSMessagePulled(softphone::SMSChat* chat, SPC::AChat::Message* message) {
  if (!chat || !message) return;
  // Pulled messages are marked as loaded, unlike those sent, changed or removed.
  const sciter::value v = sms2JSON(chat, message, true);
  if (!v.is_undefined()) raiseSync(u"presence.chat.message.pulled", v);
}

void CPresenceUI::onSMSHistoryPulled(softphone::SMSChat* chat, uint32_t count, bool top) {
  if (!chat) return;
  sciter::value data = smsEventBase(chat);
  data.set_item("count", sciter::value(static_cast<int>(count)));
  data.set_item("top", sciter::value(top));
  // The unread state is read again here, so the end of a pull reports the current numbers.
  smsEventUnread(data, chat);
  raiseSync(u"presence.chat.history.pull.finished", data);
}

// ---- phone and blocked contacts ----

void CPresenceUI::onPhoneContactsLoaded(phone_contacts::PhoneContacts* list) {
  if (!list) return;
  const sciter::value contacts = phoneContacts2JSON(list);
  // A book without contacts also converts to undefined, not to an empty array, so it raises no
  // event.
  if (contacts.is_undefined()) return;
  // The same callback serves both kinds of book: the blocked list replaces nothing in the roster
  // and has its own event, the other becomes a group.
  if (list->isBlockedList()) {
    sciter::value data = sciter::value::make_map();
    data.set_item("contacts", contacts);
    raise(u"contacts.blocked.loaded", data);
    return;
  }
  // Id 0 and an empty name are the same as for the roster group that onTeamClientConnectionChanged
  // adds.
  sciter::value group = createGroup(0, "");
  group.set_item("phone_contacts", contacts);
  raise(u"presence.group.add", group);
}

void CPresenceUI::onPhoneContactsLoadFailed(phone_contacts::PhoneContacts* list) {
  // A failed load of a book that is not the blocked list raises nothing.
  if (list && list->isBlockedList()) raise(u"contacts.blocked.load_failed", sciter::value());
}

void CPresenceUI::onPhoneContactBlocked(phone_contacts::PhoneContacts* list, uint64_t id,
                                        bool blocked) {
  sciter::value data = sciter::value::make_map();
  // Formatted like the "jid" of phoneContact2JSON, not like its "id"; the scripts have to compare
  // it with the former.
  data.set_item("contact_id", json::to_val(UID_2_STR(id)));
  data.set_item("blocked", sciter::value(blocked));
  // The contact itself is an extra: it is added only when blocking and when the list knows the id.
  // The event goes out in either case.
  if (blocked && list) {
    if (phone_contacts::PhoneContacts::Contact c = list->findById(id))
      data.set_item("contact", phoneContact2JSON(c.get()));
  }
  raise(u"contacts.blocked", data);
}

void CPresenceUI::onBlockContactFailed(uint64_t id, bool blocked) {
  sciter::value data = sciter::value::make_map();
  data.set_item("contact_id", json::to_val(UID_2_STR(id)));
  // Tells the scripts which of the two requests failed, blocking or unblocking.
  data.set_item("blocked", sciter::value(blocked));
  raise(u"contacts.blocked.failed", data);
}

void CPresenceUI::onPhoneContactsPrimaryNumber(phone_contacts::PhoneContact* contact) {
  // The whole contact is sent again, under the event name that roster contacts use for their
  // updates.
  const sciter::value v = contact ? phoneContact2JSON(contact) : sciter::value();
  if (!v.is_undefined()) raise(u"presence.contact.update", v);
}

// ---- file storage ----

void CPresenceUI::onUploadError(const std::string& id, uint32_t code, int32_t detail,
                                const std::string& message) {
  sciter::value data = sciter::value::make_map();
  data.set_item("id", json::to_val(id));
  // The names shift by one: the code parameter goes out as "type" and detail as "code".
  // onDownloadError does the same.
  data.set_item("type", sciter::value(static_cast<int>(code)));
  data.set_item("code", sciter::value(static_cast<int>(detail)));
  data.set_item("message", json::to_val(message));
  raise(u"presence.file.upload.error", data);
}

void CPresenceUI::onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) {
  sciter::value data = sciter::value::make_map();
  data.set_item("id", json::to_val(id));
  // Sizes are 64-bit and go through getFileSize instead of the plain int cast used for counts.
  data.set_item("total_size", getFileSize(total));
  data.set_item("progress_size", getFileSize(sent));
  raise(u"presence.file.upload.progress", data);
}

void CPresenceUI::onUploadFinished(const std::string& id, const std::string& sid,
                                   const std::string& fileName, const std::string& publishUri,
                                   uint64_t size) {
  sciter::value data = sciter::value::make_map();
  data.set_item("id", json::to_val(id));
  // The sid first appears here; the upload's progress and error events carry only the id.
  data.set_item("sid", json::to_val(sid));
  data.set_item("name", json::to_val(fileName));
  data.set_item("publish_uri", json::to_val(publishUri));
  data.set_item("total_size", getFileSize(size));
  raise(u"presence.file.uploaded", data);
}

void CPresenceUI::onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                                  const std::string& message, const std::string& sid) {
  sciter::value data = sciter::value::make_map();
  data.set_item("id", json::to_val(id));
  data.set_item("type", sciter::value(static_cast<int>(code)));
  data.set_item("code", sciter::value(static_cast<int>(detail)));
  data.set_item("message", json::to_val(message));
  // Download events carry the sid next to the id from the start, unlike upload events.
  data.set_item("sid", json::to_val(sid));
  raise(u"presence.file.download.error", data);
}

void CPresenceUI::onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                                     const std::string& sid) {
  sciter::value data = sciter::value::make_map();
  data.set_item("id", json::to_val(id));
  data.set_item("sid", json::to_val(sid));
  data.set_item("total_size", getFileSize(total));
  // Same member names as for an upload: "progress_size" is the part done, whichever the direction.
  data.set_item("progress_size", getFileSize(received));
  raise(u"presence.file.download.progress", data);
}

void CPresenceUI::onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) {
  sciter::value data = sciter::value::make_map();
  data.set_item("id", json::to_val(id));
  data.set_item("sid", json::to_val(sid));
  // Only the final size is sent; there is no name or publish address as there is for an upload.
  data.set_item("total_size", getFileSize(size));
  raise(u"presence.file.downloaded", data);
}
