// The presence handler's script objects of phone contacts, read statuses,
// groups and meta texts: members by name and order, as the scripts read them.

#include "UI/handlers/PresenceUI.h"

#include "PhoneContacts/PhoneContact.h"
#include "PhoneContacts/PhoneContacts.h"
#include "UCC/Types.h"
#include "UIValue/TextConvert.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace presencejsontest {

using sciter::value;

// The member names of an object, in order.
std::vector<std::string> memberNames(const value& v) {
  std::vector<std::string> names;
  // The callback must return true for the walk to go on; the keys come as UTF-16 and are turned
  // into UTF-8 for the comparison.
  v.each([&](const value& key, const value&) {
    names.push_back(aux::w2utf(key.to_string()));
    return true;
  });
  return names;
}
// Gives the member as a JSON literal, quotes included for strings. That is how the checks tell the
// id text "0" from a number 0.
std::string member(const value& v, const char* name) {
  return aux::w2utf(v.get_item(value(name)).to_string(sciter::ConvertJsonLiteral));
}

// The number as entered, its E.164 form and the form shown are set separately, so a mix-up of the
// three in the output would be seen.
std::shared_ptr<phone_contacts::PhoneNumber> number(int32_t id, const char* own, const char* e164,
                                                    const char* shown) {
  auto n = std::make_shared<phone_contacts::PhoneNumber>();
  n->id = id;
  n->phoneNumber = own;
  n->e164 = e164;
  n->international = shown;
  return n;
}

// The order counts, and numbers must stay last: one test appends primary_number after it, another
// removes it with pop_back.
const std::vector<std::string> kContactMembers = {"id",       "jid",      "name",   "firstName",
                                                  "lastName", "email",    "online", "online_status",
                                                  "removed",  "favorite", "phone",  "numbers"};

TEST(PresenceJsonContacts, AContactHasTheUserShapeAndItsNumbersInIdOrder) {
  phone_contacts::PhoneContact c(nullptr);
  // The largest 64-bit value. A script number, being a double, is exact only up to 2^53, so the id
  // has to arrive as text with all its digits.
  c.id = 18446744073709551615ull;
  c.displayName = "Ann \"A\" B\xc3\xa9";
  // Number 9 goes in before number 2 on purpose: the array expected below starts with 2, so it
  // follows the ids and not the order of insertion.
  c.numbers[9] = number(9, "555 0199", "+15550199", "+1 555-0199");
  c.numbers[2] = number(2, "020 7946", "+44207946", "+44 20 7946");
  // Shares the object stored under 9, so the same number is expected twice: inside the array and
  // again as primary_number.
  c.primaryNumber = c.numbers[9];
  const value v = CPresenceUI::phoneContact2JSON(&c);
  std::vector<std::string> names = kContactMembers;
  // This member comes last, and it is present because the contact has a primary number; the next
  // test has none and expects no such member.
  names.push_back("primary_number");
  EXPECT_EQ(names, memberNames(v));
  EXPECT_EQ("\"18446744073709551615\"", member(v, "id"));
  EXPECT_TRUE(v.get_item(value("id")).is_string());
  EXPECT_EQ("\"18446744073709551615\"", member(v, "jid"));
  // Compared as UTF-16 without the JSON form, so the quotes in the name need no escaping and the
  // two UTF-8 bytes must have become one character.
  EXPECT_EQ(u"Ann \"A\" B\u00e9", v.get_item(value("name")).to_string());
  for (const char* empty : {"firstName", "lastName", "email"})
    EXPECT_EQ("\"\"", member(v, empty)) << empty;
  EXPECT_EQ("false", member(v, "online"));
  EXPECT_EQ("0", member(v, "online_status"));
  EXPECT_EQ("false", member(v, "removed"));
  EXPECT_EQ("false", member(v, "favorite"));
  EXPECT_EQ("true", member(v, "phone"));
  EXPECT_EQ("[{\"phone_number\":\"020 7946\",\"e164_number\":\"+44207946\","
            "\"formatted_number\":\"+44 20 7946\"},"
            "{\"phone_number\":\"555 0199\",\"e164_number\":\"+15550199\","
            "\"formatted_number\":\"+1 555-0199\"}]",
            member(v, "numbers"));
  EXPECT_EQ("{\"phone_number\":\"555 0199\",\"e164_number\":\"+15550199\","
            "\"formatted_number\":\"+1 555-0199\"}",
            member(v, "primary_number"));
}

TEST(PresenceJsonContacts, WithoutNumbersTheArrayIsUndefinedAndNoPrimaryMember) {
  phone_contacts::PhoneContact c(nullptr);
  c.id = 0;
  const value v = CPresenceUI::phoneContact2JSON(&c);
  // The engine keeps no member set to undefined: the scripts read it so.
  std::vector<std::string> names = kContactMembers;
  // Takes off "numbers", the last name in the list.
  names.pop_back();
  EXPECT_EQ(names, memberNames(v));
  EXPECT_TRUE(v.get_item(value("numbers")).is_undefined());
  // An id of 0 is still written as a text, not left empty.
  EXPECT_EQ("\"0\"", member(v, "jid"));
  EXPECT_TRUE(CPresenceUI::phoneContact2JSON(nullptr).is_undefined());
}

TEST(PresenceJsonContacts, ListsFollowIdOrderOrListOrderAndSkipNullEntries) {
  phone_contacts::PhoneContacts book;
  // A book without contacts, an empty list and a null book all give undefined, so a caller has to
  // test for that before it reads a length.
  EXPECT_TRUE(CPresenceUI::phoneContacts2JSON(&book).is_undefined()) << "not an empty array";
  EXPECT_TRUE(
      CPresenceUI::phoneContacts2JSON(std::list<std::shared_ptr<phone_contacts::PhoneContact>>())
          .is_undefined());
  EXPECT_TRUE(
      CPresenceUI::phoneContacts2JSON(static_cast<const phone_contacts::PhoneContacts*>(nullptr))
          .is_undefined());
  // Added as 30, 4, 12 and expected back as 4, 12, 30. The order is numeric: sorted as text, 12
  // and 30 would come before 4.
  for (const char* text : {R"({"id":30,"display_name":"C"})", R"({"id":4,"display_name":"A"})",
                           R"({"id":12,"display_name":"B"})"}) {
    rapidjson::Document d;
    d.Parse(text);
    book.addContactFromJSON(d);
  }
  const value all = CPresenceUI::phoneContacts2JSON(&book);
  // The type and length are asserted, not merely expected, since the checks after them index into
  // the array.
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(3u, all.length());
  EXPECT_EQ("\"4\"", member(all.get_item(size_t(0)), "jid"));
  EXPECT_EQ("\"12\"", member(all.get_item(size_t(1)), "jid"));
  EXPECT_EQ("\"30\"", member(all.get_item(size_t(2)), "jid"));

  // A list keeps its own order, here 30 before 4, against the id order of the book. The null in
  // the middle is skipped and leaves no gap, so the length is 2.
  std::list<std::shared_ptr<phone_contacts::PhoneContact>> some = {book.findById(30), nullptr,
                                                                   book.findById(4)};
  const value listed = CPresenceUI::phoneContacts2JSON(some);
  ASSERT_EQ(2u, listed.length());
  EXPECT_EQ("\"C\"", member(listed.get_item(size_t(0)), "name"));
  EXPECT_EQ("\"A\"", member(listed.get_item(size_t(1)), "name"));
}

TEST(PresenceJsonContacts, ReadStatusGroupsAndMetaTexts) {
  UCC::MRSInfo mrs;
  // Seconds in the upper 32 bits, a small number in the lower ones: 1700000000 * 2^32 + 3 =
  // 7301444403200000003. That has 19 digits, so the text expected below begins with one padding
  // zero.
  mrs.val = (uint64_t(1700000000) << 32) | 3;
  mrs.ts = 0;
  const value status = CPresenceUI::mrs2JSON(mrs);
  EXPECT_EQ((std::vector<std::string>{"val", "ts"}), memberNames(status));
  EXPECT_EQ("\"" + CPresenceUI::ID2STR(mrs.val) + "\"", member(status, "val"));
  EXPECT_EQ("\"07301444403200000003\"", member(status, "val"));
  // Zero is padded like other values, to twenty zeros, and is not turned into an empty text.
  EXPECT_EQ("\"00000000000000000000\"", member(status, "ts"));

  // A group of id 0 and no name is still a full object; number and online start at 0 whatever the
  // arguments.
  const value group = CPresenceUI::createGroup(0, "");
  EXPECT_EQ("{\"id\":0,\"name\":\"\",\"number\":0,\"online\":0}",
            aux::w2utf(group.to_string(sciter::ConvertJsonLiteral)));
  EXPECT_EQ("{\"id\":7,\"name\":\"Team\",\"number\":0,\"online\":0}",
            aux::w2utf(CPresenceUI::createGroup(7, "Team").to_string(sciter::ConvertJsonLiteral)));

  const value meta = CPresenceUI::serializeMetaMessage(
      R"({"type":"attachment","status":"ready","files":[{"name":"a\u00e9.txt","size":3}]})");
  ASSERT_TRUE(meta.is_map());
  EXPECT_EQ((std::vector<std::string>{"type", "status", "files"}), memberNames(meta));
  EXPECT_EQ(u"ready", meta.get_item(value("status")).to_string());
  EXPECT_EQ(u"a\u00e9.txt",
            meta.get_item(value("files")).get_item(size_t(0)).get_item(value("name")).to_string());
  // A peer's text is read, never run: script code is no JSON literal.
  for (const char* text : {"", "not json", "(function(){ return {a:1}; })()", "{\"a\":1"})
    EXPECT_FALSE(CPresenceUI::serializeMetaMessage(text).is_map()) << text;
}

} // namespace presencejsontest
