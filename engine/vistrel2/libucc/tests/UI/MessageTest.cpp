// Messages of the UI chat model and their metas: messages built from what
// the server sent and from what the user sends, syncs of later copies,
// reactions and call-end pairs; quote and call metas byte for byte, with the
// recording links the client builds.

#include "UIClientSupport.h"

#include "UCC/UI/Message.h"
#include "UCC/UI/Metas.h"
#include "UCC/UI/Users.h"
#include "JSON/Writer.h"

namespace {

using namespace uitest;
using UCC::UI::AMessage;
using UCC::UI::AMetaMessage;
using UCC::UI::QuoteMessage;
using UCC::UI::TCCCallMessage;
using UCP::ChatID;

// Builds a message in chat (11, 22), the two ids the later tests use for me and for the other
// side. The edit time starts equal to the send time, so a test that needs an edited message must
// set editTs itself.
RefObj::Ptr<UCC::ChatMessage> received(uint64_t from, const std::string& text, uint64_t ts) {
  RefObj::Ptr<UCC::ChatMessage> m(new UCC::ChatMessage(), RefCounting::Adopt);
  m->chatId = ChatID(11, 22);
  m->fromUid = from;
  m->text = text;
  m->ts = ts;
  m->editTs = ts;
  return m;
}

// The raw pointer comes with one reference that the caller must give back, either through Held or
// with its own release().
AMessage* make(const RefObj::Ptr<UCC::ChatMessage>& m) {
  return new AMessage(UCC::UI::TextMessageInfo(nullptr, m->ts, m));
}

// Messages own one reference each here.
struct Held {
  ~Held() {
    for (AMessage* m : list)
      m->release();
  }
  // Hands the same pointer back, so a message can be created, registered and used in one
  // expression.
  AMessage* operator()(AMessage* m) {
    list.push_back(m);
    return m;
  }
  std::vector<AMessage*> list;
};

// ---------------------------------------------------------------- messages

TEST(UIChatMessage, ReceivedMessagesTakeTheirFieldsAndSenders) {
  Held held;
  // The upper half of a timestamp counts seconds and the lower half tells messages within one
  // second apart: here second 5, number 1.
  auto g = received(7, "from a guest", 0x500000001ull);
  g->fromGuest = true;
  g->toUid = 9;
  g->toGuest = true;
  g->data = R"({"type":"quote","sentTS":1})";
  g->reactions.push_back({22, 3});
  AMessage* m = held(make(g));
  // A guest's number goes to fromGID and leaves fromUID at zero; toGuest moves the recipient's 9
  // to toGID in the same way.
  EXPECT_EQ(0u, m->fromUID);
  EXPECT_EQ(7u, m->fromGID);
  EXPECT_EQ(9u, m->toGID);
  EXPECT_EQ(unsigned(AMessage::MF_FROM_GUEST | AMessage::MF_PRIVATE | AMessage::MF_TO_GUEST),
            m->flags);
  EXPECT_EQ(unsigned(AMetaMessage::MT_QUOTE), m->metaType);
  EXPECT_EQ(1u, m->emoji.size());
  // A later copy from another sender is refused.
  auto other = received(8, "changed", 0x500000001ull);
  other->fromGuest = true;
  EXPECT_FALSE(m->sync(UCC::UI::TextMessageInfo(nullptr, other->ts, other)));
  EXPECT_EQ("from a guest", m->text);
  // From the same sender: text, edit time and user data change; an empty
  // user data keeps the stored one.
  auto edit = received(7, "edited", 0x500000001ull);
  edit->editTs = 0x600000000ull;
  edit->userData = "ud";
  // Repeats the stored meta, so the copy differs in text, edit time and user data alone.
  edit->data = g->data;
  EXPECT_TRUE(m->sync(UCC::UI::TextMessageInfo(nullptr, edit->ts, edit)));
  EXPECT_EQ("edited", m->text);
  EXPECT_EQ(0x600000000ull, m->editTS);
  // The rest of this copy now matches what is stored, so sync has nothing to change and returns
  // false. False therefore covers both a refused copy and one without news.
  edit->userData.clear();
  EXPECT_FALSE(m->sync(UCC::UI::TextMessageInfo(nullptr, edit->ts, edit)));
  EXPECT_EQ("ud", m->userData);
}

TEST(UIChatMessage, LocalMessagesArePendingInOrder) {
  Held held;
  const std::string text = "hi";
  UCC::UI::SendMessageInfo s(nullptr, text);
  s.toGuest = "g1";
  AMessage* a = held(new AMessage(s));
  AMessage* b = held(new AMessage(UCC::UI::SendMessageInfo(nullptr, text)));
  EXPECT_TRUE(a->isPending());
  // A pending message has all ones in the upper half of its timestamp, which sorts it after
  // messages with real times. The lower half is a counter, so b must be built right after a for
  // the plus one to hold.
  EXPECT_EQ(0xFFFFFFFFu, static_cast<uint32_t>(a->ts >> 32));
  EXPECT_EQ(static_cast<uint32_t>(a->ts) + 1, static_cast<uint32_t>(b->ts));
  EXPECT_EQ(a->ts, a->editTS);
  // Both messages carry 1; the guest recipient adds 2 and 8.
  EXPECT_EQ(1u | 2u | 8u, a->flags);
  EXPECT_EQ(1u, b->flags);
  EXPECT_GT(a->ts, 0xFFFFFFFE00000000ull);
}

TEST(UIChatMessage, ReactionsClonesAndCallEndPairs) {
  Held held;
  AMessage* m = held(make(received(22, "x", 0x100000000ull)));
  // One reaction is kept per user, and the result tells whether anything changed: code 1 is added,
  // the repeat does nothing, and code 2 replaces it, leaving one entry.
  EXPECT_TRUE(m->setEmoji({22, 1}));
  EXPECT_FALSE(m->setEmoji({22, 1}));
  EXPECT_TRUE(m->setEmoji({22, 2}));
  EXPECT_EQ(1u, m->emoji.size());
  EXPECT_EQ(2u, m->emoji[0].code);
  // Filled before cloning so that the empty fields below prove clone() drops them, along with the
  // reactions and the chat, while the text is copied and a new serial is given.
  m->userData = "ud";
  m->appMeta = "am";
  AMessage* c = held(m->clone());
  EXPECT_EQ("x", c->text);
  EXPECT_TRUE(c->emoji.empty());
  EXPECT_TRUE(c->userData.empty());
  EXPECT_TRUE(c->appMeta.empty());
  EXPECT_EQ(ChatID(), c->chatID);
  EXPECT_NE(m->serial, c->serial);
  // A call-end marker and its call point at each other; either going ends
  // the pair.
  AMessage* end = new AMessage(UCC::UI::CallEndInfo(nullptr, 0x200000000ull, m));
  EXPECT_EQ(m, end->linked);
  EXPECT_EQ(end, m->linked);
  EXPECT_EQ(22u, end->fromUID);
  end->release();
  EXPECT_EQ(nullptr, m->linked);
  // Joins and leaves.
  UCC::UI::MessageInfo j(nullptr, AMessage::MT_JOIN, 5);
  j.user1 = 1;
  j.user2 = 2;
  j.user3 = 3;
  AMessage* join = held(new AMessage(j));
  EXPECT_EQ(1u, join->fromUID);
  EXPECT_EQ(2u, join->toUID);
  EXPECT_EQ(3u, join->replacedUID);
  // A leave reads its users the other way round from a join: user1 becomes toUID and user2 becomes
  // fromUID.
  UCC::UI::MessageInfo l(nullptr, AMessage::MT_LEAVE, 6);
  l.user1 = 4;
  l.user2 = 5;
  AMessage* leave = held(new AMessage(l));
  EXPECT_EQ(4u, leave->toUID);
  EXPECT_EQ(5u, leave->fromUID);
}

TEST(UIChatMessage, RequestsHoldTheirQuoteAndFiles) {
  Held held;
  AMessage* q = held(make(received(22, "quoted text", 1)));
  UCC::UI::SendMessageRequest r;
  // Without a second argument the quote text is the message's own; a given text overrides it, and
  // null clears both message and text.
  r.setQuoted(q);
  EXPECT_EQ("quoted text", r.quoteText);
  r.setQuoted(q, "other");
  EXPECT_EQ("other", r.quoteText);
  r.setQuoted(nullptr);
  EXPECT_FALSE(r.quoted);
  EXPECT_EQ("", r.quoteText);
  // Without a given name, the last part of the path is used.
  r.addAttachment("/tmp/dir/photo.png", 2);
  r.addAttachment("/tmp/a.txt", "named", 1);
  ASSERT_EQ(2u, r.files.size());
  EXPECT_EQ("photo.png", r.files[0].name);
  EXPECT_EQ("named", r.files[1].name);
}

// ---------------------------------------------------------------- metas

TEST(QuoteMessage, TypesAndGoldens) {
  EXPECT_EQ(0u, AMetaMessage::decodeType(""));
  EXPECT_EQ(3u, AMetaMessage::decodeType(R"({"type":"quote"})"));
  EXPECT_EQ(1u, AMetaMessage::decodeType(R"({"type":"TCC"})"));
  EXPECT_EQ(2u, AMetaMessage::decodeType(R"({"type":"attachment"})"));
  EXPECT_EQ(0u, AMetaMessage::decodeType(R"({"type":"poll"})"));
  EXPECT_EQ(0u, AMetaMessage::decodeType(R"({"type":)"));
  std::string seven;
  {
    // The writer's scope must end before the check, since its going away is what closes the
    // object. Type 7 has no name and is written as a bare number.
    JSON::ObjectWriter w(seven);
    AMetaMessage::writeMessageType(7, w);
  }
  EXPECT_EQ(R"({"type":7})", seven);
  Held held;
  AMessage* plain = held(make(received(42, "t", 7)));
  std::string out;
  QuoteMessage::serialize(out, plain, nullptr);
  EXPECT_EQ(R"({"type":"quote","sentTS":7,"fromUID":42,"fromName":""})", out);
  auto g = received(5, "t", 8);
  g->fromGuest = true;
  // The guest's string id is written instead of the number 5, and its quote mark must come out
  // escaped.
  g->peerGuestId = "g\"5";
  g->peerGuestName = "Guest";
  out.clear();
  QuoteMessage::serialize(out, held(make(g)), nullptr);
  EXPECT_EQ(R"({"type":"quote","sentTS":8,"fromGID":"g\"5","fromName":"Guest"})", out);
  // My own message, and no users list to name me: no name.
  auto mine = received(11, "t", 9);
  mine->mine = true;
  out.clear();
  QuoteMessage::serialize(out, held(make(mine)), nullptr);
  EXPECT_EQ(R"({"type":"quote","sentTS":9,"fromUID":11})", out);
  // Read back from a quoting message.
  auto quoting = received(22, "reply", 10);
  quoting->data = R"({"type":"quote","sentTS":7,"fromUID":42,"fromName":"Al"})";
  quoting->altText = "t";
  QuoteMessage back(held(make(quoting)));
  EXPECT_EQ(7u, back.sentTS);
  EXPECT_EQ(42u, back.fromUID);
  EXPECT_EQ("Al", back.fromName);
  EXPECT_EQ("t", back.text);
  // Reading stops at the break but keeps what came before it: sentTS is still 7, while text stays
  // empty although altText is set.
  quoting->data = R"({"sentTS":7,"fromUID":)";
  QuoteMessage broken(held(make(quoting)));
  EXPECT_EQ(7u, broken.sentTS);
  EXPECT_EQ("", broken.text);
}

// A separate name is needed because googletest does not let TEST and TEST_F share one suite.
class QuoteMessageOfMine : public UIFixture {};

TEST_F(QuoteMessageOfMine, NamesMeFromTheUsersList) {
  makeUI();
  onIO([&] {
    // Has to match both the sender of the quoted message and the user entry added below, or no
    // name would be found.
    uiClient->netClient->myUID = 11;
    return 0;
  });
  const std::string out = onUI([&] {
    uint64_t uid = 11;
    UCC::UI::AUserInfo* info = new UCC::UI::AUserInfo(uid, nullptr);
    info->info.displayName = "Me Myself";
    uiClient->usersList->syncUserInfo(info);
    info->release();
    auto mine = received(11, "t", 9);
    mine->mine = true;
    AMessage* m = make(mine);
    std::string o;
    QuoteMessage::serialize(o, m, uiClient->netClient);
    // A message of mine to send quoting it carries the same meta.
    const std::string text = "reply";
    UCC::UI::SendMessageInfo s(nullptr, text);
    s.quoted = m;
    s.quoteText = "t";
    AMessage* reply = new AMessage(s);
    EXPECT_EQ("t", reply->altText);
    EXPECT_EQ(unsigned(AMetaMessage::MT_QUOTE), reply->metaType);
    reply->release();
    m->release();
    return o;
  });
  EXPECT_EQ(R"({"type":"quote","sentTS":9,"fromUID":11,"fromName":"Me Myself"})", out);
}

TEST(TCCCallMessage, StatesRecordsAndUserStates) {
  // Digits run 0-9, a-z, A-Z, so 10 is "a", 61 is "Z", and 62 is 1 * 62 + 0, "10". Zero gives an
  // empty string, not "0".
  EXPECT_EQ("", UCC::UI::code62(0));
  EXPECT_EQ("1", UCC::UI::code62(1));
  EXPECT_EQ("a", UCC::UI::code62(10));
  EXPECT_EQ("Z", UCC::UI::code62(61));
  EXPECT_EQ("10", UCC::UI::code62(62));
  EXPECT_EQ("lYGhA16ahyf", UCC::UI::code62(UINT64_MAX));
  // Declared before the call objects, so it is destroyed after them and the messages outlive their
  // readers.
  Held held;
  auto call = [&](const std::string& meta, const std::string& userData = "") {
    auto m = received(22, "", 0x6000000000000001ull);
    m->editTs = 0x6000003C00000000ull;
    m->data = meta;
    m->userData = userData;
    return held(make(m));
  };
  struct {
    const char* status;
    uint32_t state;
  } states[] = {{"failed", 1}, {"finished", 2}, {"moved", 3}, {"live", 4}, {"odd", 0}};
  for (const auto& s : states) {
    TCCCallMessage t(call(std::string(R"({"type":"TCC","status":")") + s.status + "\"}"), "", "");
    EXPECT_EQ(s.state, t.state) << s.status;
  }
  EXPECT_EQ(0u, TCCCallMessage(call(R"({"type":"TCC"})"), "", "").state);
  EXPECT_STREQ("finished", UCC::UI::tcs2str(2));
  EXPECT_STREQ("UNKNOWN", UCC::UI::tcs2str(9));
  // Recordings: true builds both links from the deployment's locations; a
  // web link is kept; false, other values and links that are no web links
  // make no record.
  const std::string meta =
      R"({"type":"TCC","status":"finished","end_reason":"UNANSWERED","conf_number":62,)"
      R"("conf_parts":[{"id":1,"rec":true},{"id":2,"rec":false},{"id":3,"rec":"https://r/3"},)"
      R"x({"id":4,"rec":"javascript:alert(1)"},{"id":5},7,{"id":6,"rec":"file:///etc/passwd"}]})x";
  // Conference 62 becomes "10" in the path, so part 1 lands at base + "/10/1". The bare 7 among
  // the parts is skipped.
  TCCCallMessage t(call(meta), "https://rec.example/base dir", "https://play.example/p");
  EXPECT_EQ(2u, t.endReason);
  ASSERT_EQ(2u, t.records.size());
  EXPECT_EQ(1u, t.records[0].id);
  EXPECT_EQ("https://rec.example/base dir/10/1", t.records[0].baseURL);
  // The base is escaped with its slashes kept, while the slashes added after it become %2F.
  EXPECT_EQ("https://play.example/p?audioRecordingUrl=https%3A//rec.example/base%20dir%2F10%2F1",
            t.records[0].playerURL);
  EXPECT_EQ(3u, t.records[1].id);
  EXPECT_EQ("https://r/3", t.records[1].playerURL);
  // The upper halves are subtracted: 0x6000003C - 0x60000000 = 60. Subtracting the whole values
  // first would give 59, because the start's lower half is 1.
  EXPECT_EQ(60u, t.durationInSec());
  // A base ending with a slash gets none added.
  TCCCallMessage slash(call(R"({"conf_number":1,"conf_parts":[{"id":2,"rec":true}]})"), "b/", "p");
  ASSERT_EQ(1u, slash.records.size());
  EXPECT_EQ("b/1/2", slash.records[0].baseURL);
  EXPECT_EQ("p?audioRecordingUrl=b/1%2F2", slash.records[0].playerURL);
  // User states: version 1 none; version 2 from the user data, missing
  // without it.
  EXPECT_EQ(0u,
            TCCCallMessage(call(R"({"version":1})", R"({"state":"JOINED"})"), "", "").userState);
  EXPECT_EQ(4u, TCCCallMessage(call(R"({"version":2})"), "", "").userState);
  EXPECT_EQ(2u,
            TCCCallMessage(call(R"({"version":2})", R"({"state":"JOINED"})"), "", "").userState);
  // User data that cannot be parsed counts as missing and gives 4 too.
  EXPECT_EQ(4u, TCCCallMessage(call(R"({"version":2})", "{bad"), "", "").userState);
}

} // namespace
