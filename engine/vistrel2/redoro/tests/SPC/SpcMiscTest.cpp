// Phone numbers and destinations: the tables of normalization, display form,
// type words and destination parsing.

#include "SPC/Misc.h"

#include "Log/Log.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(SpcNumbers, Normalize) {
  // Only digits survive. Letters are dropped, not mapped to keypad digits, leading zeros stay, and
  // no country code is added to a ten-digit number.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"+1 (555) 123-4567", "15551234567"},
      {"555.123.4567", "5551234567"},
      {"1-800-FLOWERS", "1800"},
      {"  +44 20 7946 0958 ", "442079460958"},
      {"0012", "0012"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.out, SPC::normalizePhoneNumber(c.in)) << c.in;
}

// A number with characters that a number cannot hold is logged once, whole,
// however many of them it holds; the log line stays one line.
TEST(PhoneNumberWire, NormalizeLogsABadNumberOnce) {
  using namespace std::string_literals;
  // The input is a std::string because one case holds a NUL, where a const char* would end. Plus,
  // space, brackets and hyphen are dropped without a log line; a dot is dropped too, but logged.
  const struct {
    std::string in;
    const char* out;
    const char* firstBad; // as the log line shows it; null: no line
  } cases[] = {
      {"+1 (555) 123-4567", "15551234567", nullptr},
      {"", "", nullptr},
      {"555.123.4567", "5551234567", "'.' (0x2e)"},
      {"1-800-FLOWERS", "1800", "'F' (0x46)"},
      {"5550100\0"
       "999"s,
       "5550100999", "'\\x00' (0x00)"},
      {"555\n[2026-01-01 00:00:00.000] [    main] [INF] [x.cpp:1] forged\r\n"s,
       "555202601010000000001", "'\\x0a' (0x0a)"},
      {std::string(40, 'x') + "1", "1", "'x' (0x78)"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so entries() holds the lines of this input alone.
    LogTest::ScopedCapture capture(Log::FLT);
    EXPECT_EQ(c.out, SPC::normalizePhoneNumber(c.in)) << c.in;
    const std::vector<LogTest::Entry> lines = capture->entries();
    if (!c.firstBad) {
      EXPECT_TRUE(lines.empty()) << c.in;
      continue;
    }
    // Must be an ASSERT, as lines[0] is read below. The case with forty x characters shows that
    // the count does not grow with the bad characters.
    ASSERT_EQ(1u, lines.size()) << c.in;
    EXPECT_EQ(0u, lines[0].text.find("SPC:: Bad chat ")) << lines[0].text;
    // The whole number, NUL and all, is in the message; the formatted line
    // shows the control bytes escaped and ends once.
    EXPECT_NE(std::string::npos, lines[0].text.find("in phone number [" + c.in + "]"))
        << lines[0].text;
    EXPECT_NE(std::string::npos, lines[0].formatted.find(c.firstBad)) << lines[0].formatted;
    // The one newline is the line's own end. An unescaped newline from the input would raise the
    // count and let the input start a line of its own.
    EXPECT_EQ(1, std::count(lines[0].formatted.begin(), lines[0].formatted.end(), '\n'));
  }
}

TEST(SpcNumbers, Formatted) {
  // Formatted means a leading plus and at least one non-digit after it. A trailing space or a
  // letter is enough, while "1 555" fails for lack of the plus.
  const struct {
    const char* in;
    bool out;
  } cases[] = {
      {"", false},
      {"+", false},
      {"+1", false},
      {"+1 ", true},
      {"+15551234567", false},
      {"+1 555-123-4567", true},
      {"15551234567", false},
      {"1 555", false},
      {"+1a", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.out, SPC::isNumberFormatted(c.in)) << c.in;
}

TEST(SpcNumbers, Format) {
  std::string out = "keep";
  EXPECT_TRUE(SPC::tryFormatPhoneNumber("15551234567", out));
  EXPECT_EQ("+1 555-123-4567", out);
  // Only eleven digits starting with 1 are formatted. These inputs have a wrong first digit, ten
  // digits, twelve digits and none; on each the output string must stay untouched.
  for (const char* in : {"25551234567", "1555123456", "155512345678", ""}) {
    out = "keep";
    EXPECT_FALSE(SPC::tryFormatPhoneNumber(in, out)) << in;
    EXPECT_EQ("keep", out);
  }
}

TEST(SpcDestinations, Words) {
  const struct {
    SPC::DestinationType t;
    const char* w;
  } cases[] = {
      {SPC::DT_CCONF, "cconf"},     {SPC::DT_VMAIL, "vmail"},   {SPC::DT_MEETING, "meeting"},
      {SPC::DT_BLOCKED, "blocked"}, {SPC::DT_GCCONF, "gcconf"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SPC::dt2str(c.t) == c.w);
    EXPECT_EQ(c.t, SPC::str2dt(Utils::EString(c.w)));
  }
  // A value without a word reads as UNKNOWN. In the other direction a word must match whole and in
  // lower case, or the result is DT_NONE.
  EXPECT_TRUE(SPC::dt2str(SPC::DT_NONE) == "UNKNOWN");
  EXPECT_TRUE(SPC::dt2str(static_cast<SPC::DestinationType>(6)) == "UNKNOWN");
  EXPECT_EQ(SPC::DT_NONE, SPC::str2dt(Utils::EString("VMAIL")));
  EXPECT_EQ(SPC::DT_NONE, SPC::str2dt(Utils::EString("vmai")));
  EXPECT_EQ(SPC::DT_NONE, SPC::str2dt(Utils::EString()));
  EXPECT_TRUE(SPC::LM_CALL == "call");
  EXPECT_TRUE(SPC::LM_SMS == "sms");
}

TEST(SpcDestinations, Parse) {
  // The text splits at the first colon, so "cconf:a:b" has the value "a:b", and something must
  // stand before that colon. An unknown word such as foo still parses: its type is DT_NONE but
  // typeText is set, so the type alone does not tell whether the text was valid.
  const struct {
    const char* in;
    SPC::DestinationType type;
    bool valid;
    const char* typeText;
    const char* value;
  } cases[] = {
      {"vmail:", SPC::DT_VMAIL, true, "vmail", ""},
      {":vmail", SPC::DT_NONE, false, "", ""},
      {"vmail", SPC::DT_NONE, false, "", ""},
      {"", SPC::DT_NONE, false, "", ""},
      {"foo:bar", SPC::DT_NONE, true, "foo", "bar"},
      {"cconf:a:b", SPC::DT_CCONF, true, "cconf", "a:b"},
      {"meeting:123_4567", SPC::DT_MEETING, true, "meeting", "123_4567"},
  };
  for (const auto& c : cases) {
    SPC::Destination d;
    d.set(Utils::EString(c.in));
    EXPECT_EQ(c.in, d.text());
    EXPECT_EQ(c.type, d.type()) << c.in;
    EXPECT_EQ(c.valid, d.typeText().data() != nullptr) << c.in;
    EXPECT_TRUE(d.typeText() == c.typeText) << c.in;
    EXPECT_TRUE(d.value() == c.value) << c.in;
    // A copy points into its own text.
    SPC::Destination copy(d);
    // Changing the source after the copy shows up a copy whose views still point into the source's
    // text.
    d.set(Utils::EString("gcconf:9"));
    EXPECT_EQ(c.in, copy.text());
    EXPECT_EQ(c.type, copy.type());
    EXPECT_TRUE(copy.value() == c.value) << c.in;
    // The value is null when the text did not parse. The upper bound includes the end of the text,
    // since the empty value of "vmail:" can start there.
    if (copy.value().data()) {
      EXPECT_GE(copy.value().data(), copy.text().data());
      EXPECT_LE(copy.value().data(), copy.text().data() + copy.text().size());
    }
  }
  SPC::Destination empty;
  EXPECT_EQ(SPC::DT_NONE, empty.type());
  EXPECT_EQ(nullptr, empty.value().data());
}

// What follows the underscore of a meeting becomes three stars whatever its length: four digits
// here. Without an underscore the text stays as it is.
TEST(SpcDestinations, MaskedForLogs) {
  EXPECT_EQ("meeting:123_***", SPC::maskDestination("meeting:123_4567"));
  EXPECT_EQ("meeting:123", SPC::maskDestination("meeting:123"));
  EXPECT_EQ("gcconf:5", SPC::maskDestination("gcconf:5"));
}

} // namespace
