// The poll request and answer the meeting window's long lists share: the
// lenient reading of a request, which fields make two requests differ, the
// answer's keys, the page placement (a negative offset included) and the
// remembered request with its change flag across ordinary polls and probes.

#include "UI/handlers/AttendeeListUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace pagingtest {

using AttendeeListUtils::PollState;
using AttendeeListUtils::Request;
using AttendeeListUtils::ResponseKiosk;

// Widens each byte to one UTF-16 unit without decoding, so the JSON in these tests has to stay
// plain ASCII.
sciter::value json(const char* text) {
  const std::string s(text);
  return sciter::parse_json_literal(std::u16string(s.begin(), s.end()));
}

std::string text(const sciter::value& v) {
  const std::u16string t = v.to_string(sciter::ConvertJsonLiteral);
  return std::string(t.begin(), t.end());
}

TEST(AttendeePaging, EmptyAndUndefinedRequestsAreTheDefaults) {
  // Besides the empty map, an undefined value, a number and an array are tried: a request that is
  // no map has to give the defaults instead of failing.
  for (const sciter::value& v : {json("{}"), sciter::value(), sciter::value(7), json("[1,2]")}) {
    const Request r(v);
    EXPECT_FALSE(r.showAll);
    EXPECT_EQ(0, r.offset);
    EXPECT_EQ(12, r.limit);
    EXPECT_FALSE(r.ignoreUpdates);
    EXPECT_FALSE(r.checking);
    EXPECT_FALSE(r.rooms);
    EXPECT_FALSE(r.lobbyFilter);
    EXPECT_FALSE(r.waitingListFilter);
    EXPECT_EQ(10, r.maxList1Size);
    EXPECT_EQ(6, r.list1Size);
  }
}

// Booleans and integers stand in for each other: offset true reads as 1, limit false as 0 and
// checking 2 as true. A string or a fraction counts as missing, so limit 1.5 leaves 12, and the
// two sizes are read only inside sizeLimits.
TEST(AttendeePaging, ReadsKeysLeniently) {
  struct Case {
    const char* json;
    bool showAll, checking;
    int offset, limit, maxList1Size, list1Size;
  } const cases[] = {
      {"{\"showAll\":true,\"offset\":25,\"limit\":40}", true, false, 25, 40, 10, 6},
      {"{\"showAll\":1,\"checking\":2,\"offset\":true,\"limit\":false}", true, true, 1, 0, 10, 6},
      {"{\"showAll\":0,\"checking\":\"yes\",\"offset\":\"5\",\"limit\":1.5}", false, false, 0, 12,
       10, 6},
      {"{\"sizeLimits\":{\"maxList1Size\":9,\"list1Size\":4}}", false, false, 0, 12, 9, 4},
      {"{\"sizeLimits\":{\"maxList1Size\":\"9\"}}", false, false, 0, 12, 10, 6},
      {"{\"sizeLimits\":3,\"maxList1Size\":9}", false, false, 0, 12, 10, 6},
      {"{\"offset\":-5,\"unknown\":1}", false, false, -5, 12, 10, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Request r(json(c.json));
    EXPECT_EQ(c.showAll, r.showAll);
    EXPECT_EQ(c.checking, r.checking);
    EXPECT_EQ(c.offset, r.offset);
    EXPECT_EQ(c.limit, r.limit);
    EXPECT_EQ(c.maxList1Size, r.maxList1Size);
    EXPECT_EQ(c.list1Size, r.list1Size);
  }
  const Request flags(json("{\"ignoreUpdates\":true,\"rooms\":1,\"lobbyFilter\":true,"
                           "\"waitingListFilter\":1}"));
  EXPECT_TRUE(flags.ignoreUpdates);
  EXPECT_TRUE(flags.rooms);
  EXPECT_TRUE(flags.lobbyFilter);
  EXPECT_TRUE(flags.waitingListFilter);
}

// The limit, ignoreUpdates, checking and list1Size may change without making a different request.
// Equality is tried from both sides because it has to be symmetric.
TEST(AttendeePaging, OnlyPlacementAndListFieldsMakeRequestsDiffer) {
  struct Case {
    const char* json;
    bool equal;
  } const cases[] = {
      {"{\"limit\":40}", true},
      {"{\"ignoreUpdates\":true}", true},
      {"{\"checking\":true}", true},
      {"{\"sizeLimits\":{\"list1Size\":2}}", true},
      {"{\"sizeLimits\":{\"maxList1Size\":11}}", false},
      {"{\"waitingListFilter\":true}", false},
      {"{\"lobbyFilter\":true}", false},
      {"{\"rooms\":true}", false},
      {"{\"showAll\":true}", false},
      {"{\"offset\":1}", false},
  };
  const Request base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.equal, Request(json(c.json)).equals(base));
    EXPECT_EQ(c.equal, base.equals(Request(json(c.json))));
  }
}

// The page slides back to stay full at the end of the list: with 30 rows, offset 25 and limit 12,
// 25 + 12 passes 30, so it starts at 30 - 12 = 18. A list shorter than the limit starts at 0, as 5
// rows give 0 to 5.
TEST(AttendeePaging, PlacesThePage) {
  struct Case {
    uint32_t rows;
    int offset, limit;
    uint32_t first, end;
  } const cases[] = {
      {30, 25, 12, 18, 30}, {5, 0, 12, 0, 5},   {30, 18, 12, 18, 30}, {30, 0, 12, 0, 12},
      {0, 0, 12, 0, 0},     {12, 3, 12, 0, 12}, {40, 39, 40, 0, 40},  {2000, 1990, 40, 1960, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, offset " + std::to_string(c.offset));
    const AttendeeListUtils::Page p = AttendeeListUtils::placePage(c.rows, c.offset, c.limit);
    EXPECT_EQ(c.first, p.first);
    EXPECT_EQ(c.end, p.end);
  }
}

TEST(AttendeePaging, NegativeOffsetAddressesNoRowAndComesBack) {
  const AttendeeListUtils::Page p = AttendeeListUtils::placePage(30, -5, 12);
  EXPECT_TRUE(p.empty());
  // The cast to a signed number recovers the requested -5, which the answer below then reports as
  // its offset even though the page holds no row.
  EXPECT_EQ(-5, static_cast<int32_t>(p.first));
  // A negative limit with an offset inside the list wraps too: no row.
  EXPECT_TRUE(AttendeeListUtils::placePage(30, 5, -1).empty());
  ResponseKiosk k;
  k.updated = true;
  k.offset = static_cast<int32_t>(p.first);
  k.listTotal = 30;
  EXPECT_EQ("{\"updated\":true,\"all\":false,\"total\":0,\"list\":{\"total\":30,\"offset\":-5}}",
            text(k.result(sciter::value())));
}

TEST(AttendeePaging, AnswerCarriesTheListOnlyWhenUpdated) {
  ResponseKiosk k;
  k.all = true;
  k.total = 7;
  // While updated is false the total of 7 and the items are left out, and only the two flags are
  // written.
  EXPECT_EQ("{\"updated\":false,\"all\":true}", text(k.result(json("[1]"))));
  k.updated = true;
  k.offset = 2;
  k.listTotal = 5;
  EXPECT_EQ("{\"updated\":true,\"all\":true,\"total\":7,\"list\":{\"total\":5,\"offset\":2,"
            "\"items\":[1]}}",
            text(k.result(json("[1]"))));
}

TEST(AttendeePaging, RemembersOrdinaryPollsAndNotProbes) {
  PollState s;
  const Request first(json("{\"offset\":0}"));
  EXPECT_FALSE(s.isUpdated(first, false)) << "the all-defaults request is remembered first";
  // The second argument alone makes the poll an update, though the request is the remembered one
  // and no change is marked.
  EXPECT_TRUE(s.isUpdated(first, true));
  s.markChanged();
  EXPECT_TRUE(s.isUpdated(first, false));
  // A probe answers with the change but leaves it for the next poll.
  const Request probe(json("{\"checking\":true,\"offset\":12}"));
  EXPECT_TRUE(s.isUpdated(probe, false));
  // Answering a probe must leave both the change flag and the remembered offset of 0 alone, or the
  // next ordinary poll would miss the change.
  s.answered(probe);
  EXPECT_TRUE(s.changed());
  EXPECT_EQ(0, s.remembered().offset);
  const Request moved(json("{\"offset\":12,\"sizeLimits\":{\"list1Size\":3}}"));
  EXPECT_TRUE(s.isUpdated(moved, false));
  // Answering an ordinary poll clears the change flag and stores its request, so the same request
  // asked again brings no update.
  s.answered(moved);
  EXPECT_FALSE(s.changed());
  EXPECT_EQ(3, s.remembered().list1Size) << "the whole request is remembered";
  EXPECT_FALSE(s.isUpdated(moved, false));
  // Another limit is no difference, even 99 against the default 12. The two requests after it do
  // report an update, one through the ignoreUpdates flag itself and one through maxList1Size 4
  // against the remembered 10.
  EXPECT_FALSE(s.isUpdated(Request(json("{\"offset\":12,\"limit\":99}")), false));
  EXPECT_TRUE(s.isUpdated(Request(json("{\"offset\":12,\"ignoreUpdates\":true}")), false));
  EXPECT_TRUE(
      s.isUpdated(Request(json("{\"offset\":12,\"sizeLimits\":{\"maxList1Size\":4}}")), false));
  s.markChanged();
  s.reset();
  EXPECT_FALSE(s.changed());
  EXPECT_EQ(0, s.remembered().offset);
}

} // namespace pagingtest

#include "UI/handlers/CaseFold.h"

namespace foldtest {

// The needle goes through foldCase first, as containsFolded expects. Accents are kept, so plain
// "emilie" does not match "émilie", and broken bytes around a word do not hide it.
TEST(AttendeeListUIFold, FoldsCasePerCharacter) {
  using AttendeeListUtils::containsFolded;
  using AttendeeListUtils::foldCase;
  struct Case {
    const char* text;
    const char* needle;
    bool found;
  } const cases[] = {
      {"\xc3\x89MILIE Dupont", "\xc3\xa9milie", true}, // ÉMILIE / émilie
      {"Front Desk", "desk", true},
      {"DESKTOP-7", "desk", true},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\xbf\xd1\x80\xd0\xb8", true},
      {"abc", "", true},
      {"\xff\xfe broken \xc3", "broken", true},
      {"emilie", "\xc3\xa9milie", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.found, containsFolded(c.text, foldCase(c.needle)));
  }
  EXPECT_EQ(foldCase("\xc3\x89"), foldCase("\xc3\xa9"));
  // A lone 0xFF cannot start a UTF-8 sequence, so it comes out as the single code point U+00FF.
  EXPECT_EQ(std::u32string(U"\xff"), foldCase("\xff"));
}

} // namespace foldtest
