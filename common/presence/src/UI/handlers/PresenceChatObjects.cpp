// The presence handler's chat, call and chat-mixer entry objects.

#include "UI/handlers/PresenceUI.h"

#include "ChatsMixer/AChatsMixer.h"
#include "ChatsMixer/SPAdapters.h"
#include "ChatsMixer/TCAdapters.h"
#include "UCC/ConfInvite.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"

namespace {

// Builds the script maps for a chat, its call and a chat-mixer entry. talk2JSON picks the team
// chat or the conversation behind an entry, serializeChat adds the members and the unread state,
// and serializeCall supplies the nested call. An undefined result means there was nothing to
// describe, and the callers here test for it before they use the value. 64-bit ids and times leave
// as text, smaller counters as int.
sciter::value chatText(const std::string& text) {
  return json::to_val(text);
}

} // namespace

sciter::value CPresenceUI::serializeCall(const UCC::UI::AChat* chat, UCC::UI::ACallInfo* call) {
  sciter::value v;
  if (!chat || !call || !call->invite) return v;
  // The conference details exist on a TCCCallInfo only. Another kind of call gives undefined, so a
  // chat can have has_call true and still carry no call item.
  const auto* tcc = dynamic_cast<const UCC::UI::TCCCallInfo*>(call);
  if (!tcc || chat->chatId().isZero()) return v;
  const UCC::ConfInvite& invite = *call->invite;
  // The invite's timestamp serves as the call's id, with the seconds in its upper 32 bits:
  // 8589934597 gives the id 00000000008589934597 and the seconds 00000000000000000002.
  const uint64_t id = invite.timestamp;
  v.set_item("jid", chatText(CID_2_STR(chat->chatId())));
  v.set_item("id", chatText(ID2STR(id)));
  v.set_item("seconds", chatText(ID2STR(id >> 32)));
  v.set_item("from", chatText(UID_2_STR(invite.senderUID)));
  v.set_item("joined", sciter::value(call->userCallState == UCC::UCS_JOINED));
  v.set_item("self", sciter::value(invite.mine));
  v.set_item("ciid", chatText(tcc->tccInfo.ciid));
  v.set_item("tcc_id", chatText(tcc->tccInfo.tccId));
  v.set_item("online_id", chatText(tcc->tccInfo.onlineId));
  v.set_item("access_code", chatText(tcc->tccInfo.accessCode));
  v.set_item("pin", chatText(tcc->tccInfo.pin));
  v.set_item("token", chatText(tcc->tccInfo.token));
  v.set_item("started", sciter::value(call->isStarted()));
  // Three conditions must hold together: the user's call state is still 0, someone else sent the
  // invite, and mudValue is 0.
  v.set_item("ringing",
             sciter::value(call->userCallState == 0 && !invite.mine && call->mudValue == 0));
  return v;
}

sciter::value CPresenceUI::serializeChat(const UCC::UI::AChat* chat) {
  sciter::value v;
  if (!chat || !chat->info) return v;
  const UCC::UI::AChatInfo& info = *chat->info;
  const bool isPrivate = info.info.type == 1;
  const uint64_t peer = chat->privatePeerUID();
  v.set_item("position", sciter::value(static_cast<int>(chat->position)));
  v.set_item("runtime_id", sciter::value(static_cast<int>(info.number)));
  v.set_item("is_group", sciter::value(!isPrivate));
  v.set_item("is_private", sciter::value(isPrivate));
  v.set_item("jid", chatText(CID_2_STR(chat->chatId())));
  v.set_item("title", chatText(info.info.title));
  v.set_item("timestamp", chatText(ID2STR(info.lastActivity)));
  v.set_item("seconds", chatText(ID2STR(info.lastActivity >> 32)));
  v.set_item("in_chat", sciter::value(chat->isMeJoined()));
  v.set_item("has_call", sciter::value(chat->callInfo != nullptr));
  v.set_item("favorite", sciter::value(info.info.favorite));
  // Bit 0 alone decides: flags of 3 mean removed, flags of 2 do not.
  v.set_item("removed", sciter::value((chat->flags & 1) != 0));
  v.set_item("mute", sciter::value(chat->isMuted()));
  v.set_item("has_unread", sciter::value(chat->messages.isHaveUnreadMessages()));
  v.set_item("unread_count", sciter::value(static_cast<int>(chat->messages.calcUnreadMessages())));
  // Plain decimal digits without the "u" that JID2UID expects, and an empty text when the peer is
  // 0.
  v.set_item("peer_jid", chatText(peer ? UID_2_STR(peer) : std::string()));
  v.set_item("mrs", mrs2JSON(chat->messages.myMRS));
  // Appended one by one: a chat without members leaves it undefined.
  sciter::value items;
  for (const UCC::UI::AMember* m = chat->membersHead; m; m = m->next)
    items.append(serializeMember(m));
  v.set_item("items", items);
  const sciter::value call = serializeCall(chat, chat->callInfo);
  // The item is left out rather than set to undefined, so scripts can test for its presence.
  if (!call.is_undefined()) v.set_item("call", call);
  return v;
}

sciter::value CPresenceUI::talk2JSON(const ChatsMixer::AChatProxy* talk) {
  sciter::value v;
  if (!talk) return v;
  if (talk->tcChat)
    v = serializeChat(talk->tcChat);
  else if (talk->spChat)
    v = conversation2JSON(talk->spChat);
  // An entry whose chat gave nothing, or which has no chat at all, still becomes a map, so
  // object_id reaches the scripts for a non-null entry.
  if (v.is_undefined()) v = sciter::value::make_map();
  v.set_item("object_id", chatText(ID2STR(talk->objectId)));
  return v;
}
