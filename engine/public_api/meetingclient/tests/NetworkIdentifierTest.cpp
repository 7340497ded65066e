// Names and calling numbers made presentable: the classification of one
// text, and the identifiers and display name of an attendee.

#include "NetworkIdentifier.h"
#include "MeetingAttendee.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tvrq::AttendeeDecorator;
using tvrq::NetworkIdentifier;
using tvrq::types::CallOrigin;

struct ParseCase {
  const char* text;
  int type;
  const char* identifier;
};

class NetworkIdentifierParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NetworkIdentifierParse, ClassifiesAndNormalises) {
  const ParseCase& c = GetParam();
  const NetworkIdentifier id(c.text);
  EXPECT_EQ(c.type, id.getType()) << c.text;
  EXPECT_EQ(c.identifier, id.getIdentifier()) << c.text;
  EXPECT_EQ(c.text, id.getUnparsedIdentifier());
  const NetworkIdentifier same = NetworkIdentifier::parse(c.text);
  EXPECT_EQ(id.getType(), same.getType());
  EXPECT_EQ(id.getIdentifier(), same.getIdentifier());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkIdentifierParse,
    ::testing::Values(ParseCase{"", NetworkIdentifier::Unknown, ""},
                      ParseCase{"123", NetworkIdentifier::Unknown, ""},
                      ParseCase{"abc", NetworkIdentifier::Unknown, ""},
                      ParseCase{"1234", NetworkIdentifier::Phone, "1234"},
                      ParseCase{"  555-0100  ", NetworkIdentifier::Phone, "5550100"},
                      ParseCase{"+1 (555) 010.4477", NetworkIdentifier::Phone, "+15550104477"},
                      ParseCase{"+44 (0) 20 7946 0958", NetworkIdentifier::Phone, "+442079460958"},
                      ParseCase{"5551234@sip.example.org", NetworkIdentifier::Phone, "5551234"},
                      ParseCase{"+49-30-123@whatever", NetworkIdentifier::Phone, "+4930123"},
                      ParseCase{"  Mixed.Case@Domain.ORG ", NetworkIdentifier::Email,
                                "mixed.case@domain.org"},
                      ParseCase{"user_name-1@sub-domain.example.io", NetworkIdentifier::Email,
                                "user_name-1@sub-domain.example.io"},
                      ParseCase{"a@b.c", NetworkIdentifier::Unknown, ""},
                      ParseCase{"a@b.abcde", NetworkIdentifier::Unknown, ""},
                      ParseCase{"no at sign here", NetworkIdentifier::Unknown, ""},
                      ParseCase{"a b@c.de", NetworkIdentifier::Unknown, ""},
                      ParseCase{"@@@", NetworkIdentifier::Unknown, ""}));

// The address matchers against the regular expressions that define them, as
// the regex library reads them: over crossed local parts and domains, and
// over random texts of the characters that matter.
TEST(AddressPatterns, AgreeWithTheRegularExpressions) {
  const boost::regex mail("[a-zA-Z0-9_\\-\\.]+@([a-zA-Z0-9_\\-]+\\.)+[a-zA-Z]{2,4}");
  const boost::regex client("uq_client+@([a-zA-Z0-9_\\-]+\\.)+[a-zA-Z]{2,4}");
  const std::vector<std::string> locals = {"",           "a",         "Z9",        "a.b",
                                           ".",          "-_",        "a b",       "a@b",
                                           "\xC3\xA9",   "uq_clien",  "uq_client", "uq_clienttt",
                                           "uq_cliente", "Uq_client", "uq_client "};
  const std::vector<std::string> domains = {
      "",        "x",      "x.",     ".com",        "x.c",     "x.co",   "x.com",       "x.comm",
      "x.commm", "x.c0m",  "x..com", "x_y-z.com",   "x.y.com", "x.com.", "x.com@y.com", "x.co m",
      "X.COM",   "1.2.de", "-.de",   "x.d\xC3\xA9", "@x.com"};
  std::vector<std::string> texts;
  for (const std::string& l : locals)
    for (const std::string& d : domains) {
      texts.push_back(l + "@" + d);
      texts.push_back(l + d);
    }
  std::mt19937 random(7);
  const char alphabet[] = {'a', 'Z', '0', '_', '-', '.', '@', 't', ' ', '\xC3', '\0'};
  for (int n = 0; n < 20000; ++n) {
    std::string t = random() % 2 ? "uq_clien" : "";
    for (size_t k = random() % 10; k > 0; --k)
      t += alphabet[random() % sizeof alphabet];
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    ASSERT_EQ(tvrq::isMailAddress(t), boost::regex_match(t, mail)) << t;
    ASSERT_EQ(tvrq::isClientAddress(t), boost::regex_match(t, client)) << t;
  }
}

TEST(NetworkIdentifierDefault, IsUnknownAndEmpty) {
  const NetworkIdentifier id;
  EXPECT_EQ(NetworkIdentifier::Unknown, id.getType());
  EXPECT_TRUE(id.getIdentifier().empty());
  EXPECT_TRUE(id.getUnparsedIdentifier().empty());
}

tvrq::MeetingAttendee attendee(const std::string& name, CallOrigin origin,
                               const std::string& number) {
  return tvrq::MeetingAttendee(9, name, tvrq::types::CallRole::Speaker, 0, origin, 1, number, "", 0,
                               false, tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                               tvrq::types::MutePolicy::Off, 0);
}

struct DecorateCase {
  const char* name;
  CallOrigin origin;
  const char* number;
  const char* primary;
  const char* secondary;
  const char* display;
};

class AttendeeDecoratorTable : public ::testing::TestWithParam<DecorateCase> {};

TEST_P(AttendeeDecoratorTable, IdentifiersAndDisplayName) {
  const DecorateCase& c = GetParam();
  const tvrq::MeetingAttendee a = attendee(c.name, c.origin, c.number);
  const AttendeeDecorator d(a);
  EXPECT_EQ(c.primary, d.getPrimaryIdentifier());
  EXPECT_EQ(c.secondary, d.getSecondaryIdentifier());
  EXPECT_EQ(c.display, d.getDisplayName());
  EXPECT_EQ(c.display, a.getDisplayName());
}

const std::string placeholder = AttendeeDecorator::kPlaceholderEmail;

INSTANTIATE_TEST_SUITE_P(
    Table, AttendeeDecoratorTable,
    ::testing::Values(
        // The anonymous marker in any case, with nothing else known.
        DecorateCase{"anonymous", CallOrigin::Private, "", "Anonymous", "", "Anonymous"},
        DecorateCase{"ANONYMOUS", CallOrigin::Foreign, "anonymous", "Anonymous", "", "Anonymous"},
        // A telephone leg whose name came quoted leads with its number.
        DecorateCase{"'Alice'", CallOrigin::Foreign, " 1.800.555.0100 ", "+1 (800) 555-0100",
                     "Alice", "+1 (800) 555-0100 - Alice"},
        // With a name of its own, the name leads.
        DecorateCase{"Alice", CallOrigin::Foreign, "18005550100", "Alice", "+1 (800) 555-0100",
                     "Alice - +1 (800) 555-0100"},
        DecorateCase{"Alice", CallOrigin::Private, "18005550100", "Alice", "+1 (800) 555-0100",
                     "Alice"},
        DecorateCase{"Bob", CallOrigin::Private, "bob@Example.COM", "Bob", "bob@example.com",
                     "Bob"},
        DecorateCase{"Bob", CallOrigin::Private, "  some text ", "Bob", "some text", "Bob"},
        DecorateCase{"Dave", CallOrigin::Private, "uq_client@host.example.com", "Dave", "", "Dave"},
        DecorateCase{"Dave", CallOrigin::Private, "uq_clientttt@host.example.com", "Dave", "",
                     "Dave"},
        DecorateCase{"Eve", CallOrigin::Private, "uq_clien@host.example.com", "Eve",
                     "uq_clien@host.example.com", "Eve"},
        DecorateCase{"Frank", CallOrigin::Foreign, AttendeeDecorator::kPlaceholderEmail, "Frank",
                     "", "Frank"},
        // No name: the number moves up.
        DecorateCase{"", CallOrigin::Private, "bob@example.com", "bob@example.com", "",
                     "bob@example.com"},
        DecorateCase{"''", CallOrigin::Foreign, "", "Anonymous", "", "Anonymous"}));

TEST(AttendeeDecoratorAnonymous, SetAnonymousTakesEffectAtTheNextAssign) {
  const tvrq::MeetingAttendee a = attendee("", CallOrigin::Private, "");
  AttendeeDecorator d(a);
  EXPECT_EQ("Anonymous", d.getDisplayName());
  d.setAnonymous("Guest");
  EXPECT_EQ("Anonymous", d.getDisplayName());
  d.assign(a);
  EXPECT_EQ("Guest", d.getDisplayName());
  EXPECT_EQ("Guest", d.getPrimaryIdentifier());
}

TEST(AttendeeDecoratorAnonymous, ExtractIdentificator) {
  const tvrq::MeetingAttendee a = attendee("x", CallOrigin::Private, "");
  const AttendeeDecorator d(a);
  EXPECT_EQ("some text", d.extractIdentificator("  some text "));
  EXPECT_EQ("a@b.org", d.extractIdentificator(" A@B.org"));
  EXPECT_EQ("", d.extractIdentificator(""));
}

} // namespace
