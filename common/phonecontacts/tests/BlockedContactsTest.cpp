// The blocked-contact list against the scripted web API: a block answered
// with the contact joins the list, an unblock takes it out, a bare number
// becomes a blocked contact, and every refused or unreadable answer is
// reported with the request's id (all ones for a number) and flag, the list
// unchanged.

#include "ContactsFixture.h"

namespace {

using namespace contactstest;

std::string twoContacts() {
  return R"([{"id":11,"display_name":"Eve","contact_phone_numbers":[{"id":1,"phone_number":"+1 555 000 1111",)"
         R"("e164_phone_number":"+15550001111","international_format_phone_number":"+1 555-000-1111"}]},)"
         R"({"id":12,"display_name":"Mallory","contact_phone_numbers":[]}])";
}

class BlockedContactsOnServer : public ContactsOnServer {
protected:
  void SetUp() override {
    ContactsOnServer::SetUp();
    ASSERT_TRUE(setLists(twoContacts()));
    ASSERT_TRUE(loadBoth());
    recorder.lines.clear();
    peer.records();
  }
  std::string next() {
    const size_t n = recorder.lines.size();
    if (!waitLines(n + 1)) return "(none)";
    return recorder.lines[n];
  }
};

TEST_F(BlockedContactsOnServer, BlockUnblockAndABareNumber) {
  ASSERT_TRUE(blocked.blockContact(11, true));
  EXPECT_EQ(next(), "blocked 11 1");
  ASSERT_TRUE(blocked.findById(11));
  EXPECT_EQ(blocked.findById(11)->displayName, "Eve");
  EXPECT_EQ(blocked.findByNumber("+1 (555) 000-1111")->id, 11u);

  ASSERT_TRUE(blocked.blockContact(11, false));
  EXPECT_EQ(next(), "blocked 11 0");
  EXPECT_FALSE(blocked.findById(11));
  EXPECT_FALSE(blocked.findByNumber("15550001111"));

  ASSERT_TRUE(blocked.blockNumber("+15559990000"));
  EXPECT_EQ(next(), "blocked 900000 1");
  EXPECT_EQ(blocked.findByNumber("15559990000")->id, 900000u);
  EXPECT_EQ(blocked.contacts().size(), 1u);

  std::vector<RestTest::Recorded> sent = peer.records();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent)
    EXPECT_EQ(r.header("Authorization"),
              std::vector<std::string>{"Authorization: Bearer at-contacts"});
  std::sort(sent.begin(), sent.end(), [](const RestTest::Recorded& a, const RestTest::Recorded& b) {
    return a.body < b.body;
  });
  RestTest::expectRequest(sent[0], "PATCH", "/api/v4/contacts/11?subscription_id=1001",
                          "Authorization: Bearer at-contacts", {RestTest::JSONTYPE},
                          R"({ "blocked" : false})");
  RestTest::expectRequest(sent[1], "PATCH", "/api/v4/contacts/11?subscription_id=1001",
                          "Authorization: Bearer at-contacts", {RestTest::JSONTYPE},
                          R"({ "blocked" : true})");
  RestTest::expectRequest(sent[2], "POST", "/api/v4/contacts/blocked?subscription_id=1001",
                          "Authorization: Bearer at-contacts", {RestTest::JSONTYPE},
                          R"({ "phone_number" : "+15559990000" })");

  // A reload shows what the service holds now.
  ASSERT_TRUE(blocked.sync());
  EXPECT_EQ(next(), "loaded blocked 1");
  ASSERT_TRUE(book.sync());
  EXPECT_EQ(next(), "loaded book 2");
}

TEST_F(BlockedContactsOnServer, RefusedAndUnreadableAnswersReportTheRequest) {
  struct Row {
    const char* forced; // the forced answer of the route, or "" for the peer's own
    bool number;        // blockNumber instead of blockContact
    uint64_t id;
    bool block;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"", false, 77, true, "block-failed 77 1"}, // the service knows no contact 77
      {"", false, 77, false, "block-failed 77 0"},
      {R"("value":{"retcode":0,"contact":{}})", false, 11, true, "block-failed 11 1"},
      {R"("value":{"retcode":0,"contact":[1]})", false, 11, true, "block-failed 11 1"},
      {R"("raw":"<html>")", false, 11, true, "block-failed 11 1"},
      {R"("value":{"retcode":9})", true, 0, true, "block-failed 18446744073709551615 1"},
      {R"("raw":"")", true, 0, true, "block-failed 18446744073709551615 1"},
      // The answer itself read as the contact when it has no "contact".
      {R"("value":{"retcode":0,"id":61,"display_name":"Self"})", false, 12, true, "blocked 61 1"},
  };
  for (const Row& r : rows) {
    const char* route = r.number ? "blockNumber" : "blockContact";
    const std::string forced = std::string(R"({"cmd":"contacts-answer","route":")") + route + "\"" +
                               (*r.forced ? std::string(",") + r.forced : std::string()) + "}";
    ASSERT_TRUE(peer.command(forced));
    const size_t before = blocked.contacts().size();
    ASSERT_TRUE(r.number ? blocked.blockNumber("+15550000000")
                         : blocked.blockContact(r.id, r.block));
    EXPECT_EQ(next(), r.line) << r.forced;
    if (std::string(r.line).rfind("block-failed", 0) == 0)
      EXPECT_EQ(blocked.contacts().size(), before) << r.forced;
    ASSERT_TRUE(peer.command(std::string(R"({"cmd":"contacts-answer","route":")") + route + "\"}"));
  }
  EXPECT_EQ(blocked.findById(61)->displayName, "Self");
}

} // namespace
