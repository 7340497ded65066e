// The presence handler's SMS objects: a message with the members of a chat
// message and its delivery status, a conversation in the shape of a chat.

#include "UI/handlers/PresenceUI.h"

#include "SMSChat.h"
#include "SPC/AChat.h"
#include "SPC/NetClient.h"

#include "UIValue/TextConvert.h"
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presencejsonsmstest {

using sciter::value;

// Walks the object in the order it yields its members, so comparing the result with a list checks
// names and order together. Returning true from the callback keeps the walk going to the last
// member.
std::vector<std::string> smsMemberNames(const value& v) {
  std::vector<std::string> names;
  v.each([&](const value& key, const value&) {
    names.push_back(aux::w2utf(key.to_string()));
    return true;
  });
  return names;
}
// Renders the member as a JSON literal, so a string comes back with its quotes and a number or
// boolean without them. The expected texts below thus check the type as well: 2 is a number, "2"
// in quotes would be a string.
std::string smsMember(const value& v, const char* name) {
  return aux::w2utf(v.get_item(value(name)).to_string(sciter::ConvertJsonLiteral));
}

// Both numbers and the start time are fixed; the caller varies what the tests depend on. The text
// holds a web address, an ampersand and a tag, so that linking and escaping both show in the HTML
// form.
SPP::SMSMessage record(const char* id, SPP::Direction dir, int32_t status, const char* reason,
                       bool isNew) {
  SPP::SMSMessage r;
  r.id = id;
  r.local = "+15550100";
  r.remote = "+15550199";
  r.text = "see www.example.com & <b>";
  r.reason = reason;
  r.dir = dir;
  r.status = status;
  r.startTime = 1700000000;
  r.isNew = isNew;
  return r;
}

class PresenceJsonSms : public ::testing::Test {
protected:
  // A network side that never connects (no client), and a number in display
  // form: the chat formats nothing and asks no service.
  PresenceJsonSms()
      : net(new SPC::NetClient(io, nullptr), RefCounting::Adopt),
        chat(net.get(), "+1 555-0199", 1700000123) {}
  // Feeds the record through the chat's own processing, then looks it up by id in the chat's list.
  // The result is a raw pointer into that list, or null when no message has the id, so callers
  // assert on it first.
  SPC::AChat::Message* add(const SPP::SMSMessage& r) {
    chat.processSMSMessage(r);
    for (SPC::AChat::Message* m = chat.messages().first(); m; m = chat.messages().next(m))
      if (m->sms.id == r.id) return m;
    return nullptr;
  }
  // The order of these three members matters: net is built on io and chat on net, and destruction
  // runs the other way round, so what is used outlives its user.
  boost::asio::io_context io;
  RefObj::Ptr<SPC::NetClient> net;
  softphone::SMSChat chat;
};

TEST_F(PresenceJsonSms, AMessageHasTheChatMessageMembersAndItsStatus) {
  SPC::AChat::Message* m = add(record("s1", SPP::DirIn, 2, "", true));
  ASSERT_NE(nullptr, m);
  const value v = CPresenceUI::sms2JSON(&chat, m, true);
  // Compares the whole ordered list, so a member added, dropped or moved in the object fails here.
  EXPECT_EQ((std::vector<std::string>{"jid",          "sms_id",         "message", "html_message",
                                      "data",         "user_data",      "from",    "to",
                                      "self",         "loaded",         "seconds", "timestamp",
                                      "edit_seconds", "edit_timestamp", "private", "guest",
                                      "group",        "has_unread",     "pending", "status",
                                      "error",        "reason",         "cause",   "sms"}),
            smsMemberNames(v));
  EXPECT_EQ("\"" + chat.key() + "\"", smsMember(v, "jid"));
  EXPECT_EQ("\"s1\"", smsMember(v, "sms_id"));
  // The plain message keeps the text as it was stored; the escaping and the link belong to
  // html_message alone.
  EXPECT_EQ("\"see www.example.com & <b>\"", smsMember(v, "message"));
  EXPECT_NE(std::string::npos, smsMember(v, "html_message").find("&amp;"));
  EXPECT_NE(std::string::npos, smsMember(v, "html_message").find("&lt;b&gt;"));
  EXPECT_NE(std::string::npos, smsMember(v, "html_message").find("<a "));
  EXPECT_EQ("\"\"", smsMember(v, "data"));
  EXPECT_EQ("\"\"", smsMember(v, "user_data"));
  // Received: the remote party (in the form the chat keeps) sent it.
  EXPECT_EQ("\"" + softphone::SMSChat::fromNumber(m) + "\"", smsMember(v, "from"));
  EXPECT_EQ(m->sms.remote, softphone::SMSChat::fromNumber(m));
  EXPECT_EQ("\"+15550100\"", smsMember(v, "to"));
  EXPECT_EQ("false", smsMember(v, "self"));
  EXPECT_EQ("true", smsMember(v, "loaded"));
  // The seconds come from the time part of the timestamp, the stamp from its whole 64-bit value.
  const std::string seconds = CPresenceUI::ID2STR(m->timestamp.time);
  const std::string stamp = CPresenceUI::ID2STR(m->timestamp.value());
  // Twenty digits are what the largest 64-bit number needs. Smaller values are padded with zeros
  // on the left, so comparing two stamps as text gives the same order as comparing the numbers.
  EXPECT_EQ(20u, stamp.size());
  EXPECT_EQ("\"" + seconds + "\"", smsMember(v, "seconds"));
  EXPECT_EQ("\"" + stamp + "\"", smsMember(v, "timestamp"));
  // This message was never edited, and its edit times then repeat the times of the message itself.
  EXPECT_EQ(smsMember(v, "seconds"), smsMember(v, "edit_seconds"));
  EXPECT_EQ(smsMember(v, "timestamp"), smsMember(v, "edit_timestamp"));
  for (const char* no : {"private", "guest", "group", "pending", "error"})
    EXPECT_EQ("false", smsMember(v, no)) << no;
  EXPECT_EQ("true", smsMember(v, "has_unread"));
  EXPECT_EQ("2", smsMember(v, "status"));
  EXPECT_EQ("true", smsMember(v, "sms"));
  // A null message, like a null chat below, gives undefined and not an object with blank members.
  EXPECT_TRUE(CPresenceUI::sms2JSON(&chat, static_cast<SPC::AChat::Message*>(nullptr), false)
                  .is_undefined());
  EXPECT_TRUE(
      CPresenceUI::sms2JSON(static_cast<softphone::SMSChat*>(nullptr), m, false).is_undefined());
}

// Status 1 is pending, 3 and 4 are errors, 2 is neither. The reason text is split at its colons:
// the first part becomes reason, the second cause, and what follows is dropped, so
// "blocked:carrier:more" gives "blocked" and "carrier". An empty part still counts: ":x" gives an
// empty reason and cause "x", "a::b" gives "a" and an empty cause.
TEST_F(PresenceJsonSms, StatusesAndErrorTextsAsTheScriptsReadThem) {
  struct Row {
    int32_t status;
    const char* reason;
    // The first two are compared as bare boolean literals; the last two are texts that get their
    // quotes in the checks.
    const char *pending, *error, *why, *cause;
  };
  int n = 0;
  for (const Row& r :
       {Row{1, "", "true", "false", "", ""},
        Row{3, "blocked:carrier:more", "false", "true", "blocked", "carrier"},
        Row{4, "no credit", "false", "true", "no credit", ""},
        Row{4, ":x", "false", "true", "", "x"}, Row{4, "a::b", "false", "true", "a", ""},
        Row{2, "", "false", "false", "", ""}}) {
    // The rows share one chat and add finds a message by its id, so the ids run from m1 to m6; a
    // repeated id could return an earlier row's message.
    const std::string id = "m" + std::to_string(++n);
    SPC::AChat::Message* m = add(record(id.c_str(), SPP::DirOut, r.status, r.reason, false));
    ASSERT_NE(nullptr, m);
    const value v = CPresenceUI::sms2JSON(&chat, m, false);
    EXPECT_EQ(r.pending, smsMember(v, "pending")) << r.status << r.reason;
    EXPECT_EQ(r.error, smsMember(v, "error")) << r.status << r.reason;
    EXPECT_EQ(std::string("\"") + r.why + "\"", smsMember(v, "reason")) << r.reason;
    EXPECT_EQ(std::string("\"") + r.cause + "\"", smsMember(v, "cause")) << r.reason;
    EXPECT_EQ("true", smsMember(v, "self"));
    EXPECT_EQ("\"+15550100\"", smsMember(v, "from")) << "sent: the own number";
    EXPECT_EQ("false", smsMember(v, "has_unread"));
  }
}

TEST_F(PresenceJsonSms, AConversationHasTheShapeOfAChat) {
  // Taken before a message is added, so the times can come from nothing but the 1700000123 given
  // to the chat's constructor.
  const value empty = CPresenceUI::conversation2JSON(&chat);
  EXPECT_EQ((std::vector<std::string>{"jid", "title", "in_chat", "has_unread", "unread_count",
                                      "timestamp", "seconds", "is_group", "is_private", "has_call",
                                      "favorite", "removed", "mute", "phone"}),
            smsMemberNames(empty));
  EXPECT_EQ("\"" + chat.key() + "\"", smsMember(empty, "jid"));
  EXPECT_EQ("\"+1 555-0199\"", smsMember(empty, "title"));
  EXPECT_EQ("true", smsMember(empty, "in_chat"));
  EXPECT_EQ("false", smsMember(empty, "has_unread"));
  EXPECT_EQ("0", smsMember(empty, "unread_count"));
  // The timestamp holds the seconds in its upper 32 bits, with a lower half of zero here. The
  // seconds member below is the same time unshifted, its ten digits padded to twenty.
  EXPECT_EQ("\"" + CPresenceUI::ID2STR(uint64_t(1700000123) << 32) + "\"",
            smsMember(empty, "timestamp"));
  EXPECT_EQ("\"00000000001700000123\"", smsMember(empty, "seconds"));
  for (const char* no : {"is_group", "is_private", "has_call", "favorite", "removed", "mute"})
    EXPECT_EQ("false", smsMember(empty, no)) << no;
  EXPECT_EQ("true", smsMember(empty, "phone"));
  // Two incoming records marked new, under different ids, bring the unread count from 0 to 2.
  add(record("u1", SPP::DirIn, 2, "", true));
  add(record("u2", SPP::DirIn, 2, "", true));
  // The conversation is converted again because the checks need an object made after the two
  // messages arrived.
  const value unread = CPresenceUI::conversation2JSON(&chat);
  EXPECT_EQ("true", smsMember(unread, "has_unread"));
  EXPECT_EQ("2", smsMember(unread, "unread_count"));
  EXPECT_TRUE(CPresenceUI::conversation2JSON(nullptr).is_undefined());
}

} // namespace presencejsonsmstest
