// The presence handler's message object: what the scripts draw of a chat
// message, its quote, the recordings of its call and its reactions.

#include "UI/handlers/PresenceUI.h"

#include "Team/TeamChat.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/Metas.h"
#include "UCC/UI/NetClient.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include <cstdio>

namespace {

// Builds the script value of a chat message. messageObject fills one flat map from the message's
// flags, stamps and texts, then adds its quote, peer and recordings and, for team chats, the read
// state and reactions. serializeMessage calls it for the message and again for a linked one;
// messageObject itself does not follow the link, so two messages linked to each other cannot
// recurse. A null chat or message gives an undefined value, which callers test for. The two file
// checks work from the message's meta instead.
sciter::value msgText(const std::string& text) {
  return json::to_val(text);
}

// makeLink rewrites its argument in place, so it works on a copy and the message's own text stays
// as it was.
std::string msgHtml(const std::string& text) {
  std::string html = text;
  Util::makeLink(html);
  return html;
}

// A zero uid gives an empty string, not a formatted zero.
std::string msgUid(uint64_t uid) {
  return uid ? CPresenceUI::UID_2_STR(uid) : std::string();
}

// Read from the preferences on each call; nothing is cached here.
std::string recordingPreference(const char16_t* path) {
  return json::to_string(Util::Singleton<AppPreferences>::instance().getProperty(path));
}

// Steps 1 to 8: the message itself, without linked call messages.
sciter::value messageObject(UCC::UI::AChat* c, UCC::UI::AMessage* m, bool loaded) {
  // Stays undefined until the first set_item turns it into a map, so the early return below hands
  // back undefined.
  sciter::value v;
  if (!c || !m) return v;
  // Used only to find the user's own reaction; 0 when the chat has no client.
  const uint64_t me = c->netClient ? c->netClient->myUID : 0;
  // Null for a chat that is not a team chat; such a message gets no "read" and no reaction
  // members.
  auto* team = dynamic_cast<Team::TeamChat*>(c);
  v.set_item("jid", msgText(CPresenceUI::CID_2_STR(c->chatId())));
  v.set_item("message", msgText(m->text));
  v.set_item("html_message", msgText(msgHtml(m->text)));
  v.set_item("data", msgText(m->meta));
  v.set_item("links_preview_data", msgText(m->appMeta));
  v.set_item("user_data", msgText(m->userData));
  v.set_item("from", msgText(msgUid(m->fromUID)));
  v.set_item("to", msgText(msgUid(m->toUID)));
  v.set_item("self", sciter::value((m->flags & UCC::UI::AMessage::MF_MINE) != 0));
  v.set_item("loaded", sciter::value(loaded));
  // The high 32 bits of a stamp are its seconds: 0x500000003 gives 5 here, while "timestamp" keeps
  // the whole value. Both go out as text because a script integer has 32 bits.
  v.set_item("seconds", msgText(CPresenceUI::ID2STR(m->ts >> 32)));
  v.set_item("timestamp", msgText(CPresenceUI::ID2STR(m->ts)));
  v.set_item("edit_seconds", msgText(CPresenceUI::ID2STR(m->editTS >> 32)));
  v.set_item("edit_timestamp", msgText(CPresenceUI::ID2STR(m->editTS)));
  v.set_item("private", sciter::value((m->flags & UCC::UI::AMessage::MF_PRIVATE) != 0));
  v.set_item("guest", sciter::value((m->flags & (UCC::UI::AMessage::MF_FROM_GUEST |
                                                 UCC::UI::AMessage::MF_TO_GUEST)) != 0));
  // Chat type 1 is the one type reported as no group.
  v.set_item("group", sciter::value(c->chatType() != 1));
  v.set_item("type", sciter::value(static_cast<int>(m->type)));
  v.set_item("has_unread", sciter::value(c->messages.isHaveUnreadMessages()));
  v.set_item("pending", sciter::value(m->isPending()));
  if (!m->altText.empty()) v.set_item("alt_text", msgText(msgHtml(m->altText)));
  if (!m->meta.empty()) {
    // Read as a quote whatever the meta is: what it does not carry is empty.
    const UCC::UI::QuoteMessage quote(m);
    sciter::value q = sciter::value::make_map();
    q.set_item("from_guest", msgText(quote.fromGID));
    q.set_item("from", msgText(msgUid(quote.fromUID)));
    q.set_item("timestamp", msgText(CPresenceUI::ID2STR(quote.sentTS)));
    q.set_item("seconds", msgText(CPresenceUI::ID2STR(quote.sentTS >> 32)));
    q.set_item("name", msgText(quote.fromName));
    // The quoted text comes from the message's altText, not from the parsed quote.
    q.set_item("message", msgText(msgHtml(m->altText)));
    v.set_item("quoted_message", q);
  }
  // A message counts as read up to and including the mark: with a mark of 10, stamps 9 and 10 are
  // read and 11 is not.
  if (team) v.set_item("read", sciter::value(m->ts <= team->recentMRS().first));
  sciter::value peer = sciter::value::make_map();
  peer.set_item("id", msgText(m->peerGuestID));
  peer.set_item("name", msgText(m->peerName));
  const bool mine = (m->flags & UCC::UI::AMessage::MF_MINE) != 0;
  // The peer is the other side: the recipient of an own message, the sender of a received one.
  peer.set_item("jid", msgText(msgUid(mine ? m->toUID : m->fromUID)));
  v.set_item("peer", peer);
  v.set_item("file", sciter::value(m->metaType == 2));
  v.set_item("call", sciter::value(m->metaType == 1));
  sciter::value recordings = sciter::value::make_array();
  // No meta, no parts: the reader is spared a parse failure per plain message.
  if (!m->meta.empty()) {
    const UCC::UI::TCCCallMessage callMeta(m, recordingPreference(u"presence.recording.base_url"),
                                           recordingPreference(u"presence.recording.player_url"));
    for (const UCC::UI::TCCCallMessage::RecInfo& r : callMeta.records) {
      sciter::value rec = sciter::value::make_map();
      rec.set_item("conference_id", msgText(CPresenceUI::ID2STR(r.id)));
      rec.set_item("base_url", msgText(r.baseURL));
      rec.set_item("player_url", msgText(r.playerURL));
      // The files of a recording share its base address and differ by suffix: a base of "r7" gives
      // "r7.summary.xml", "r7.jpg", "r7.png" and "r7.thumb.png".
      rec.set_item("summary", msgText(r.baseURL + ".summary.xml"));
      rec.set_item("wave_form", msgText(r.baseURL + ".jpg"));
      rec.set_item("preview", msgText(r.baseURL + ".png"));
      rec.set_item("thumbs", msgText(r.baseURL + ".thumb.png"));
      recordings.append(rec);
    }
  }
  v.set_item("recordings", recordings);
  if (team) {
    // Set for each team message, while "reactions" and "my_reaction" are left out when there are
    // none.
    v.set_item("reactions_applied", sciter::value(Team::TeamChat::reactionsApplied(m)));
    if (!m->emoji.empty()) {
      const auto byCode = Team::TeamChat::reactionsForMessage(m);
      if (!byCode.empty()) {
        sciter::value reactions = sciter::value::make_map();
        std::string mineCode;
        for (const auto& r : byCode) {
          // Room for the eight hex digits of a 32-bit code and the terminator; 0x1f44d becomes the
          // key "1f44d".
          char name[12];
          std::snprintf(name, sizeof name, "%x", r.first);
          sciter::value users = sciter::value::make_array();
          for (uint64_t uid : r.second)
            users.append(msgText(CPresenceUI::UID_2_STR(uid)));
          reactions.set_item(name, users);
          // If the user stands under several codes, the last one visited wins; under none, the
          // code stays empty.
          if (r.second.count(me)) mineCode = name;
        }
        v.set_item("reactions", reactions);
        v.set_item("my_reaction", msgText(mineCode));
      }
    }
  }
  return v;
}

} // namespace

sciter::value CPresenceUI::serializeMessage(UCC::UI::AChat* chat, UCC::UI::AMessage* message,
                                            bool loaded) {
  sciter::value v = messageObject(chat, message, loaded);
  // An undefined result also covers a null message, so this test must come before linked is read.
  if (v.is_undefined() || !message->linked) return v;
  // The two cases are tested separately: an end message carries its linked start, and a message
  // with call meta carries its linked end.
  if (message->type == UCC::UI::AMessage::MT_CALL_END)
    v.set_item("start_call_message", messageObject(chat, message->linked, loaded));
  if (message->metaType == 1)
    v.set_item("end_call_message", messageObject(chat, message->linked, loaded));
  return v;
}

bool CPresenceUI::IsFileReady(const UCC::UI::AMessage* message) {
  if (!message || message->metaType != 2) return false;
  const sciter::value meta = serializeMetaMessage(message->meta);
  // The status is parsed out of the meta text on each call, so the answer follows the message's
  // current meta.
  return json::to_string(meta.get_item(sciter::value("status"))) == "ready";
}

// True for a received file with any status but "ready".
bool CPresenceUI::IsPeerFileUploading(const UCC::UI::AMessage* message) {
  return message && message->metaType == 2 && !IsFileReady(message) &&
         (message->flags & UCC::UI::AMessage::MF_MINE) == 0;
}
