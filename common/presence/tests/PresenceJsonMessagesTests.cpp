// The presence handler's message object on model messages of a team chat
// of a chat client that never connects (signed in as 11).

#include "UI/handlers/PresenceUI.h"

#include "PresenceModelSupport.h"
#include "Team/TeamChat.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presencejsonmessagestest {

using sciter::value;

// Names of one level only, in the object's own order; a nested message has to be passed in
// separately.
std::vector<std::string> msgMemberNames(const value& v) {
  std::vector<std::string> names;
  v.each([&](const value& key, const value&) {
    names.push_back(aux::w2utf(key.to_string()));
    return true;
  });
  return names;
}
// Reads one member as a JSON literal, so the expected texts carry their own quotes and escapes: an
// empty text is two quote marks, an empty list is [].
std::string msgMember(const value& v, const char* name) {
  return aux::w2utf(v.get_item(value(name)).to_string(sciter::ConvertJsonLiteral));
}

// Seconds in the upper half and 7 in the lower. Adding a small number, as the linked call test
// does, gives a later stamp within the same second.
const uint64_t kStamp = (uint64_t(1700000000) << 32) | 7;

// The leading members in their fixed order. The attachment test uses the length of this list as
// the index of the next member, so a new leading member in the serializer has to be added here at
// the same place.
const std::vector<std::string> kAlways = {
    "jid",       "message",   "html_message", "data",           "links_preview_data",
    "user_data", "from",      "to",           "self",           "loaded",
    "seconds",   "timestamp", "edit_seconds", "edit_timestamp", "private",
    "guest",     "group",     "type",         "has_unread",     "pending"};

// One team chat without other members, made on the offline client. The base class is built first,
// so net is ready for the constructor, and the chat is released before the base is taken down.
class PresenceJsonMessages : public ::testing::Test, public presencemodel::OfflineModel {
protected:
  PresenceJsonMessages() {
    RefObj::Ptr<UCC::UI::AChatInfo> info(
        new UCC::UI::AChatInfo(UCP::ChatID(0x1000000000000001ull, 99), 2), RefCounting::Adopt);
    chat = RefObj::Ptr<Team::TeamChat>(new Team::TeamChat(nullptr, info.get(), net.get()),
                                       RefCounting::Adopt);
  }
  // A message as the model holds it (its fields set after construction).
  RefObj::Ptr<UCC::UI::AMessage> message(uint64_t ts, uint32_t type = 3) {
    const std::string none;
    RefObj::Ptr<UCC::UI::AMessage> m(
        new UCC::UI::AMessage(UCC::UI::SendMessageInfo(chat.get(), none)), RefCounting::Adopt);
    m->type = type;
    m->flags = 0;
    m->fromUID = 0;
    // Equal stamps mean that the message was never edited, so "edit_timestamp" repeats
    // "timestamp".
    m->ts = m->editTS = ts;
    return m;
  }
  RefObj::Ptr<Team::TeamChat> chat;
};

TEST_F(PresenceJsonMessages, APlainMessageInItsOrder) {
  RefObj::Ptr<UCC::UI::AMessage> m = message(kStamp);
  // One text for three conversions: the HTML form must escape the "<", turn the line break into a
  // tag and make the address a link, while "message" keeps the text as it is.
  m->text = "a < b\nsee www.example.com";
  m->fromUID = 42;
  m->toUID = 0;
  m->peerGuestID = "g1";
  m->peerName = "Guest";
  // The last argument comes back as the "loaded" member.
  const value v = CPresenceUI::serializeMessage(chat.get(), m.get(), true);
  // A message with no alternative text, reactions or linked call has exactly these members after
  // the leading ones.
  std::vector<std::string> names = kAlways;
  for (const char* n : {"read", "peer", "file", "call", "recordings", "reactions_applied"})
    names.push_back(n);
  EXPECT_EQ(names, msgMemberNames(v));
  EXPECT_EQ("\"" + CPresenceUI::CID_2_STR(chat->chatId()) + "\"", msgMember(v, "jid"));
  EXPECT_EQ("\"a < b\\nsee www.example.com\"", msgMember(v, "message"));
  const std::string html = msgMember(v, "html_message");
  EXPECT_NE(std::string::npos, html.find("&lt;"));
  EXPECT_NE(std::string::npos, html.find("<br>"));
  EXPECT_NE(std::string::npos, html.find("<a "));
  EXPECT_EQ("\"42\"", msgMember(v, "from"));
  EXPECT_EQ("\"\"", msgMember(v, "to")) << "0 gives the empty text";
  EXPECT_EQ("false", msgMember(v, "self"));
  EXPECT_EQ("true", msgMember(v, "loaded"));
  EXPECT_EQ("\"00000000001700000000\"", msgMember(v, "seconds"));
  EXPECT_EQ("\"" + CPresenceUI::ID2STR(kStamp) + "\"", msgMember(v, "timestamp"));
  EXPECT_EQ(msgMember(v, "timestamp"), msgMember(v, "edit_timestamp")) << "never edited";
  EXPECT_EQ("true", msgMember(v, "group"));
  EXPECT_EQ("3", msgMember(v, "type"));
  EXPECT_EQ("false", msgMember(v, "pending"));
  EXPECT_EQ("false", msgMember(v, "read")) << "no other member has read anything";
  // The peer is the other party. For a message from someone else its jid is the sender; for an own
  // message, as in the next test, it is the receiver.
  EXPECT_EQ("{\"id\":\"g1\",\"name\":\"Guest\",\"jid\":\"42\"}", msgMember(v, "peer"));
  EXPECT_EQ("false", msgMember(v, "file"));
  EXPECT_EQ("false", msgMember(v, "call"));
  // Without recordings the member is an empty list and not undefined, so it stays in the object.
  EXPECT_EQ("[]", msgMember(v, "recordings"));
  EXPECT_EQ("false", msgMember(v, "reactions_applied"));
  EXPECT_TRUE(CPresenceUI::serializeMessage(chat.get(), nullptr, false).is_undefined());
  EXPECT_TRUE(CPresenceUI::serializeMessage(nullptr, m.get(), false).is_undefined());
}

TEST_F(PresenceJsonMessages, PendingOwnAndAttachmentMessages) {
  // A pending message carries a marker in the upper half of its stamp in place of a time. All 32
  // bits are set there, so "seconds" reads 4294967295 and the stamp is higher than kStamp.
  RefObj::Ptr<UCC::UI::AMessage> pending = message(UCC::UI::AMessage::PENDING_HIGH | 3);
  pending->flags = UCC::UI::AMessage::MF_MINE | UCC::UI::AMessage::MF_PRIVATE;
  pending->toUID = 42;
  value v = CPresenceUI::serializeMessage(chat.get(), pending.get(), false);
  EXPECT_EQ("true", msgMember(v, "pending"));
  EXPECT_EQ("\"00000000004294967295\"", msgMember(v, "seconds"));
  EXPECT_EQ("true", msgMember(v, "self"));
  EXPECT_EQ("true", msgMember(v, "private"));
  // Skips the six characters of the quoted name and its colon, then takes the four of the quoted
  // value.
  EXPECT_EQ("\"42\"", msgMember(v, "peer").substr(msgMember(v, "peer").find("\"jid\"") + 6, 4));

  RefObj::Ptr<UCC::UI::AMessage> file = message(kStamp);
  file->meta = R"({"type":"attachment","status":"ready","files":[]})";
  file->metaType = 2;
  // The alternative text appears twice, HTML-escaped both times: as "alt_text" and as the message
  // of a "quoted_message" whose other fields are empty or zero.
  file->altText = "x & y";
  v = CPresenceUI::serializeMessage(chat.get(), file.get(), false);
  const std::vector<std::string> names = msgMemberNames(v);
  // Stops the test here if the list is too short, because the next two checks index past the
  // leading members.
  ASSERT_GE(names.size(), kAlways.size() + 2);
  EXPECT_EQ("alt_text", names[kAlways.size()]);
  EXPECT_EQ("quoted_message", names[kAlways.size() + 1]);
  EXPECT_EQ("true", msgMember(v, "file"));
  EXPECT_EQ("{\"from_guest\":\"\",\"from\":\"\",\"timestamp\":\"00000000000000000000\","
            "\"seconds\":\"00000000000000000000\",\"name\":\"\",\"message\":\"x &amp; y\"}",
            msgMember(v, "quoted_message"));
  EXPECT_EQ("\"x &amp; y\"", msgMember(v, "alt_text"));
}

TEST_F(PresenceJsonMessages, ReactionsByCodeWithTheOwnOneNamed) {
  RefObj::Ptr<UCC::UI::AMessage> m = message(kStamp);
  // Each record is a user id and a character code. Users are grouped under the code in lowercase
  // hex, in ascending order of id, and a record with code 0 gets no group.
  m->emoji = {{7, 0x1F44D}, {3, 0x1F44D}, {5, 0}};
  // The signed-in user becomes 3, so that one of the records is the own reaction.
  net->myUID = 3;
  value v = CPresenceUI::serializeMessage(chat.get(), m.get(), false);
  EXPECT_EQ("true", msgMember(v, "reactions_applied"));
  EXPECT_EQ("{\"1f44d\":[\"3\",\"7\"]}", msgMember(v, "reactions"));
  EXPECT_EQ("\"1f44d\"", msgMember(v, "my_reaction"));
  EXPECT_EQ("my_reaction", msgMemberNames(v).back());

  // With no usable code both "reactions" and "my_reaction" are left out, so "reactions_applied"
  // does not promise that a "reactions" member exists.
  m->emoji = {{5, 0}};
  v = CPresenceUI::serializeMessage(chat.get(), m.get(), false);
  EXPECT_EQ("true", msgMember(v, "reactions_applied")) << "a record with code 0 still counts";
  EXPECT_TRUE(v.get_item(value("reactions")).is_undefined());
  EXPECT_EQ("reactions_applied", msgMemberNames(v).back());

  // Groups follow the numeric code and not the hex text: 0x2764 is below 0x1F600, though "1f600"
  // would come first as text. User 3 reacted with both, and the higher code is the one named.
  m->emoji = {{9, 0x2764}, {3, 0x1F600}, {3, 0x2764}};
  v = CPresenceUI::serializeMessage(chat.get(), m.get(), false);
  EXPECT_EQ("{\"2764\":[\"3\",\"9\"],\"1f600\":[\"3\"]}", msgMember(v, "reactions"));
  EXPECT_EQ("\"1f600\"", msgMember(v, "my_reaction")) << "the last in code order";
}

TEST_F(PresenceJsonMessages, LinkedCallMessagesOneLevelDeep) {
  RefObj::Ptr<UCC::UI::AMessage> start = message(kStamp);
  start->meta = R"({"type":"TCC","status":"finished"})";
  start->metaType = 1;
  RefObj::Ptr<UCC::UI::AMessage> end = message(kStamp + 10, 4);
  // The two messages point at each other. Following links without a limit would never end, so the
  // nested message is written without its own link.
  start->linked = end.get();
  end->linked = start.get();
  const value s = CPresenceUI::serializeMessage(chat.get(), start.get(), true);
  EXPECT_EQ("end_call_message", msgMemberNames(s).back());
  const value nestedEnd = s.get_item(value("end_call_message"));
  EXPECT_EQ("4", msgMember(nestedEnd, "type"));
  // The "loaded" argument of the outer call is handed on to the nested message.
  EXPECT_EQ("true", msgMember(nestedEnd, "loaded"));
  EXPECT_TRUE(nestedEnd.get_item(value("start_call_message")).is_undefined());
  EXPECT_EQ("true", msgMember(s, "call"));

  const value e = CPresenceUI::serializeMessage(chat.get(), end.get(), false);
  EXPECT_EQ("start_call_message", msgMemberNames(e).back());
  const value nestedStart = e.get_item(value("start_call_message"));
  EXPECT_EQ("true", msgMember(nestedStart, "call"));
  EXPECT_TRUE(nestedStart.get_item(value("end_call_message")).is_undefined());
  // Cuts the ring before the two local pointers let go, so neither message is destroyed while
  // still linked to the other.
  start->linked = end->linked = nullptr;
}

TEST_F(PresenceJsonMessages, RecordingPartsWithTheirAddresses) {
  // The preferences are one object for the whole process, so whatever is set here is visible to
  // later tests as well.
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  // This program loads no preferences file: the folders of the two keys.
  if (prefs.getProperty(u"presence").is_undefined())
    prefs.setProperty(u"presence", value::make_map());
  if (prefs.getProperty(u"presence.recording").is_undefined())
    prefs.setProperty(u"presence.recording", value::make_map());
  // The two addresses the recording members are built from; the folders above must exist before
  // these keys can be set in them.
  prefs.setProperty(u"presence.recording.base_url", value(u"https://rec.example/base"));
  prefs.setProperty(u"presence.recording.player_url", value(u"https://rec.example/play"));
  RefObj::Ptr<UCC::UI::AMessage> m = message(kStamp);
  // Part 5 has a recording and part 6 has none, so one entry is expected and its conference id is
  // 5.
  m->meta =
      R"({"type":"TCC","status":"finished","conf_number":62,"conf_parts":[{"id":5,"rec":true},{"id":6}]})";
  m->metaType = 1;
  const value v = CPresenceUI::serializeMessage(chat.get(), m.get(), false);
  const value recordings = v.get_item(value("recordings"));
  ASSERT_EQ(1u, recordings.length()) << "a part without a recording is no part";
  const value r = recordings.get_item(size_t(0));
  EXPECT_EQ((std::vector<std::string>{"conference_id", "base_url", "player_url", "summary",
                                      "wave_form", "preview", "thumbs"}),
            msgMemberNames(r));
  EXPECT_EQ("\"00000000000000000005\"", msgMember(r, "conference_id"));
  // Read as plain text without JSON quotes, because the four file addresses below are this text
  // with an ending added. Only its beginning is checked against the preference.
  const std::string base = aux::w2utf(r.get_item(value("base_url")).to_string());
  EXPECT_EQ(0u, base.find("https://rec.example/base/")) << base;
  EXPECT_EQ("\"" + base + ".summary.xml\"", msgMember(r, "summary"));
  EXPECT_EQ("\"" + base + ".jpg\"", msgMember(r, "wave_form"));
  EXPECT_EQ("\"" + base + ".png\"", msgMember(r, "preview"));
  EXPECT_EQ("\"" + base + ".thumb.png\"", msgMember(r, "thumbs"));
  EXPECT_EQ(0u, aux::w2utf(r.get_item(value("player_url")).to_string())
                    .find("https://rec.example/play?audioRecordingUrl="));
  // Empties the two addresses again for the tests that follow; the folders stay.
  prefs.setProperty(u"presence.recording.base_url", value());
  prefs.setProperty(u"presence.recording.player_url", value());
}

// Ready needs meta type 2 and the status "ready". A peer upload is a meta type 2 message of
// someone else that is not ready, so a missing status or unreadable meta counts as uploading. The
// two are not opposites: an own upload and the other meta types give false for both.
TEST_F(PresenceJsonMessages, FileReadinessFromTheMetaStatus) {
  struct Row {
    uint32_t metaType;
    const char* meta;
    bool mine, ready, peerUploading;
  };
  for (const Row& r :
       {Row{2, R"({"type":"attachment","status":"ready"})", false, true, false},
        Row{2, R"({"type":"attachment","status":"uploading"})", false, false, true},
        Row{2, R"({"type":"attachment","status":"uploading"})", true, false, false},
        Row{2, R"({"type":"attachment"})", false, false, true},
        Row{2, "not json", false, false, true},
        Row{3, R"({"status":"ready"})", false, false, false}, Row{0, "", false, false, false}}) {
    RefObj::Ptr<UCC::UI::AMessage> m = message(kStamp);
    m->metaType = r.metaType;
    m->meta = r.meta;
    if (r.mine) m->flags = UCC::UI::AMessage::MF_MINE;
    EXPECT_EQ(r.ready, CPresenceUI::IsFileReady(m.get())) << r.meta;
    EXPECT_EQ(r.peerUploading, CPresenceUI::IsPeerFileUploading(m.get())) << r.meta << r.mine;
  }
  // A null message is neither ready nor uploading.
  EXPECT_FALSE(CPresenceUI::IsFileReady(nullptr));
  EXPECT_FALSE(CPresenceUI::IsPeerFileUploading(nullptr));
}

} // namespace presencejsonmessagestest
