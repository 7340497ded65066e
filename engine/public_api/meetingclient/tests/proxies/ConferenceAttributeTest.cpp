// The conference attribute catalogue: wire names both ways, each value
// kind's parse and render, attributes made from the wire and from values,
// and the lookup tables built once under concurrent first calls.

#include "proxies/ConferenceAttribute.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvrq::meeting::Attribute;
using Type = tvrq::types::ConferenceAttributeType;
namespace details = tvrq::meeting::details;

// The catalogue: every member with its wire name ("" for none) and whether it
// has converters.
struct CatalogueRow {
  uint32_t type;
  // The empty string, not null, marks a missing name, so a row can be compared directly with what
  // getName returns.
  const char* name;
  bool converters;
};

// Of the 22 rows, types 0 and 8 have no name and types 0 and 11 have no converters, which gives
// the two totals of 20 the catalogue test expects. A row added here changes those totals as well.
const CatalogueRow kCatalogue[] = {
    {0, "", false},
    {1, "conference_chat_policy", true},
    {2, "conference_ss_policy", true},
    {3, "conference_video_policy", true},
    {4, "conference_mute_policy", true},
    {5, "call_announceparticipantcount", true},
    {6, "conference_entrytones", true},
    {7, "conference_exittones", true},
    {8, "", true},
    {9, "conference_recording", true},
    {10, "conference_subconf_policy", true},
    {11, "conference_subconf_rooms", false},
    {0xF01, "conference_show_attendees", true},
    {0xF02, "conference_chat_status", true},
    {0xF03, "conference_lobby", true},
    {0xF04, "conference_start_wait", true},
    {0xF05, "conference_start_how", true},
    {0xF06, "conference_stop_wait", true},
    {0xF07, "conference_stop_how", true},
    {0xF08, "conference_chat_message_private", true},
    {0xF09, "conference_chat_message_public", true},
    {0xF0A, "conference_chat_message_host", true},
};

TEST(ConferenceAttribute, CatalogueNamesAndConverters) {
  int named = 0, converted = 0;
  for (const CatalogueRow& r : kCatalogue) {
    const Type t = static_cast<Type>(r.type);
    EXPECT_EQ(r.name, details::getName(t)) << r.type;
    // A row without a name is skipped for the reverse lookup, because the empty string maps back
    // to None and not to type 8.
    if (*r.name) {
      ++named;
      EXPECT_EQ(t, details::getId(r.name)) << r.name;
    }
    // The text "x" means nothing to these kinds, yet a type with a parser still answers with a
    // fallback value. An empty optional therefore says that the type has no parser, not that the
    // text was bad.
    EXPECT_EQ(r.converters, details::getParsedValue(t, "x").has_value()) << r.type;
    converted += r.converters;
  }
  EXPECT_EQ(20, named);
  EXPECT_EQ(20, converted);
  // The unknown numbers sit right at the edges of the two catalogue ranges: 12 follows 11, 0xF00
  // precedes 0xF01 and 0xF0B follows 0xF0A. The last one is the largest 32-bit value.
  for (uint32_t unknown : {12u, 0xF00u, 0xF0Bu, 0xFFFFFFFFu}) {
    EXPECT_EQ("", details::getName(static_cast<Type>(unknown)));
    EXPECT_EQ("", details::getValue(static_cast<Type>(unknown), 1));
    EXPECT_FALSE(details::getParsedValue(static_cast<Type>(unknown), "on"));
  }
  // Lookup by name is exact: a capital letter, a trailing space, an empty name or a name outside
  // the catalogue gives None.
  EXPECT_EQ(Type::None, details::getId("Conference_lobby"));
  EXPECT_EQ(Type::None, details::getId("conference_lobby "));
  EXPECT_EQ(Type::None, details::getId(""));
  EXPECT_EQ(Type::None, details::getId("call_jobcodeonenter"));
}

struct WireCase {
  const char* name;
  const char* text;
  uint32_t type;
  // Number the text parses to, or kText when the type has no parser.
  uint32_t parsed;
  // Text the attribute ends up with, which is rendered again from the parsed number and so may
  // differ from the input: "ph" comes back as "hp".
  const char* value;
};

class ConferenceAttributeWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(ConferenceAttributeWire, Create) {
  const WireCase& c = GetParam();
  const Attribute a = Attribute::create(c.name, c.text);
  EXPECT_EQ(c.type, static_cast<uint32_t>(a.type));
  EXPECT_EQ(c.parsed, a.parsedValue) << std::hex << a.parsedValue;
  // For a type with converters the stored text is the canonical form. Only types without them, and
  // unknown names, keep the input as it came.
  EXPECT_EQ(c.value, a.value);
  // Validity follows from the type alone, so an unknown name is invalid even though its text is
  // kept.
  EXPECT_EQ(c.type != 0, a.isValid());
  EXPECT_EQ(c.type != 0, static_cast<bool>(a));
  // The application's functions are the same.
  EXPECT_EQ(a, tvrq::meeting::attribute::create(c.name, c.text));
}

// Also the parsed number of a wait of -1, so the type has to be looked at before the number is
// read as "no parser".
constexpr uint32_t kText = 0xFFFFFFFFu;

// Role letters are the bits h=1, p=2, l=4 and t=8; order, repeats and unknown letters don't
// matter, so "thhlxp" is 0xF. The participant count drops t. Chat policy shifts the role bits up
// by one, flags the digit form with 0x20 and keeps three bits per digit from bit 6 on: "h7p3l0" is
// 2 + 4 + 0x20 + (7 << 6) + (3 << 9) = 0x7E6. A digit keeps its low three bits, so 9 becomes 1,
// and a letter without a digit counts as 7.
const WireCase kWire[] = {
    // role sets
    {"conference_video_policy", "ph", 3, 3, "hp"},
    {"conference_video_policy", "thhlxp", 3, 0xF, "hplt"},
    {"conference_video_policy", "", 3, 0, ""},
    {"conference_ss_policy", "lt", 2, 0xC, "lt"},
    {"conference_mute_policy", "HPLT", 4, 0, ""},
    {"conference_subconf_policy", "p", 10, 2, "p"},
    {"call_announceparticipantcount", "hplt", 5, 7, "hpl"},
    {"call_announceparticipantcount", "t", 5, 0, ""},
    // chat policy
    {"conference_chat_policy", "h7p3l0", 1, 0x7E6, "h7p3l0"},
    {"conference_chat_policy", "hp", 1, 0xFC6, "hp"},
    {"conference_chat_policy", "hplt", 1, 0x7FDE, "hplt"},
    {"conference_chat_policy", "h1", 1, 0x62, "h1p0l0"},
    {"conference_chat_policy", "h9", 1, 0x62, "h1p0l0"},
    {"conference_chat_policy", "p8", 1, 0x24, "h0p0l0"},
    {"conference_chat_policy", "t1", 1, 0x30, "h0p0l0"},
    {"conference_chat_policy", "x4", 1, 0x20, "h0p0l0"},
    {"conference_chat_policy", "", 1, 0, ""},
    {"conference_chat_policy", "7", 1, 0, ""},
    // switches
    {"conference_entrytones", "on", 6, 1, "on"},
    {"conference_entrytones", "ON", 6, 0, "off"},
    {"conference_exittones", "off", 7, 0, "off"},
    {"conference_chat_message_private", "on", 0xF08, 1, "on"},
    {"conference_chat_message_public", "yes", 0xF09, 0, "off"},
    {"conference_chat_message_host", "on", 0xF0A, 1, "on"},
    // recording, attendee list, chat status, lobby, start/stop rule
    {"conference_recording", "auto", 9, 2, "auto"},
    {"conference_recording", "on", 9, 1, "on"},
    {"conference_recording", "off", 9, 0, "off"},
    {"conference_recording", "maybe", 9, 0, "off"},
    {"conference_show_attendees", "all", 0xF01, 1, "all"},
    {"conference_show_attendees", "host", 0xF01, 2, "host"},
    {"conference_show_attendees", "none", 0xF01, 0, ""},
    {"conference_chat_status", "maybe", 0xF02, 1, "on"},
    {"conference_chat_status", "text", 0xF02, 2, "text"},
    {"conference_chat_status", "off", 0xF02, 0, "off"},
    {"conference_lobby", "wait", 0xF03, 2, "wait"},
    {"conference_lobby", "off", 0xF03, 1, "off"},
    {"conference_lobby", "reject", 0xF03, 3, "reject"},
    {"conference_lobby", "team", 0xF03, 4, "team"},
    {"conference_lobby", "closed", 0xF03, 0, ""},
    {"conference_start_how", "last", 0xF05, 2, "last"},
    {"conference_stop_how", "first", 0xF07, 1, "first"},
    {"conference_stop_how", "whenever", 0xF07, 0, "moderator"},
    // wait kinds: -1 and no number are 0xFFFFFFFF, 0 renders as -1, and a
    // number beyond 32 bits saturates
    {"conference_start_wait", "300", 0xF04, 300, "300"},
    {"conference_start_wait", " +12abc", 0xF04, 12, "12"},
    {"conference_start_wait", "-1", 0xF04, 0xFFFFFFFFu, "4294967295"},
    {"conference_start_wait", "4294967295", 0xF04, 0xFFFFFFFFu, "4294967295"},
    {"conference_start_wait", "never", 0xF04, 0xFFFFFFFFu, "4294967295"},
    {"conference_start_wait", "", 0xF04, 0xFFFFFFFFu, "4294967295"},
    {"conference_stop_wait", "0", 0xF06, 0, "-1"},
    {"conference_stop_wait", "99999999999999999999999", 0xF06, 0xFFFFFFFFu, "4294967295"},
    {"conference_stop_wait", "4294967296", 0xF06, 0xFFFFFFFFu, "4294967295"},
    {"conference_stop_wait", "-99999999999", 0xF06, 0x80000000u, "2147483648"},
    {"conference_stop_wait", "-2147483648", 0xF06, 0x80000000u, "2147483648"},
    {"conference_stop_wait", "2147483648", 0xF06, 0x80000000u, "2147483648"},
    // raw text and unknown names
    {"conference_subconf_rooms", "1,2", 11, kText, "1,2"},
    {"call_jobcodeonenter", "on", 0, kText, "on"},
    {"Conference_lobby", "wait", 0, kText, "wait"},
    {"", "", 0, kText, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ConferenceAttributeWire, ::testing::ValuesIn(kWire));

struct ValueCase {
  uint32_t type;
  uint32_t value;
  const char* text;
};

class ConferenceAttributeValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConferenceAttributeValue, Render) {
  // The numeric constructor stores the number unchanged, even with bits the type has no use for,
  // and derives only the text from it.
  const Attribute a(static_cast<Type>(GetParam().type), GetParam().value);
  EXPECT_EQ(GetParam().value, a.parsedValue);
  EXPECT_EQ(GetParam().text, a.getValue());
  EXPECT_EQ(GetParam().text, tvrq::meeting::attribute::getValue(a.type, GetParam().value));
}

// Most switches read any nonzero number as on, but type 8 accepts just 0 and 1, so 5 gives no
// text. Values outside an enumerated kind, and types without converters, render as empty. For chat
// policy, 0x1E has role bits but no 0x20 flag, so it renders as bare letters.
INSTANTIATE_TEST_SUITE_P(
    Table, ConferenceAttributeValue,
    ::testing::Values(ValueCase{6, 5, "on"}, ValueCase{6, 0, "off"}, ValueCase{8, 5, ""},
                      ValueCase{8, 1, "on"}, ValueCase{8, 0, "off"},
                      // 0xFFFFFFFF stands for an attribute the session has not received
                      ValueCase{1, 0xFFFFFFFFu, "h7p7l7"}, ValueCase{3, 0xFFFFFFFFu, "hplt"},
                      ValueCase{6, 0xFFFFFFFFu, "on"}, ValueCase{0xF03, 0xFFFFFFFFu, ""},
                      ValueCase{0xF04, 0xFFFFFFFFu, "4294967295"}, ValueCase{0xF06, 0, "-1"},
                      ValueCase{5, 0xFFFFFFFFu, "hpl"}, ValueCase{9, 3, ""},
                      ValueCase{0xF02, 3, ""}, ValueCase{0xF01, 0, ""}, ValueCase{0xF05, 7, ""},
                      ValueCase{1, 0x7E6, "h7p3l0"}, ValueCase{1, 0xFC6, "hp"},
                      ValueCase{1, 0x1E, "hplt"}, ValueCase{11, 1, ""}, ValueCase{0, 1, ""}));

TEST(ConferenceAttribute, TextConstructorCopyAndEquality) {
  // The text constructor stores the text as it is and leaves the number at 0xFFFFFFFF.
  const Attribute text(Type::SubConferenceRooms, std::string("1,2,3"));
  EXPECT_EQ(0xFFFFFFFFu, text.parsedValue);
  EXPECT_EQ("1,2,3", text.getValue());
  EXPECT_EQ("conference_subconf_rooms", text.getName());
  Attribute a(Type::Lobby, 2u);
  Attribute b(Type::Lobby, std::string("wait"));
  // Built from text, b does not get the 2 that create would parse from "wait". Code that needs the
  // number must go through create or the numeric constructor.
  EXPECT_NE(a.parsedValue, b.parsedValue);
  EXPECT_EQ(a, b); // type and text only
  const Attribute copy(a);
  EXPECT_EQ(a, copy);
  EXPECT_EQ(2u, copy.parsedValue);
  EXPECT_NE(a, Attribute(Type::Lobby, 3u));
  // Same text under another type, so the type has to take part in the comparison.
  EXPECT_NE(a, Attribute(Type::ChatStatus, std::string("wait")));
  const Attribute invalid(Type::None, std::string("x"));
  EXPECT_FALSE(invalid);
  EXPECT_EQ("", invalid.getName());
  EXPECT_EQ("conference_lobby", tvrq::meeting::attribute::getName(Type::Lobby));
}

// Runs first in its own process under ctest (one process per suite), so the
// eight threads really make the first calls.
TEST(ConferenceAttributeFirstUse, TablesBuiltOnceUnderConcurrentFirstCalls) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector is not reallocated under them.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &results] {
      const Attribute a = Attribute::create("conference_chat_policy", "h7p3l0");
      // One thread goes through parsing, rendering and both name lookups, so the first use of the
      // different tables can overlap between threads.
      results[i] = a.value + "/" + details::getName(Type::Lobby) + "/" +
                   std::to_string(static_cast<uint32_t>(details::getId("conference_lobby")));
    });
  // The results may be read only after the joins, which also order the threads' writes before the
  // checks below.
  for (std::thread& t : threads)
    t.join();
  // 3843 is 0xF03, the lobby type, in decimal.
  for (const std::string& r : results)
    EXPECT_EQ("h7p3l0/conference_lobby/3843", r);
  EXPECT_EQ(4u, details::tableBuildCount());
  // A later call on another attribute must reuse the tables, so the count stays at four.
  Attribute::create("conference_video_policy", "hp");
  EXPECT_EQ(4u, details::tableBuildCount());
}

} // namespace
