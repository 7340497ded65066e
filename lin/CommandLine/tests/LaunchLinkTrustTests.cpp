// Launch links and hand-overs are outside input: what a web page can put in
// a link must not reach the debugging options or the signalling server, and
// a value with control bytes in it is no value.

#include "CommandLine/CommandLine.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine& linkCl() {
  // One parser object serves every test here, so what one test parses is still there when the next
  // begins, unless the fixture clears it.
  return *Singleton<CommandLine>::inst(false);
}

// Standard output and error are captured: the parser prints option errors.
void parseArgs(std::vector<const char*> argv) {
  // Each capture has to be closed by its matching Get call before the next one may start. The
  // captured text is dropped, since the tests judge the parser by its fields and by the log.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  linkCl().parse_cmdline(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

// Takes the string overload, the way a hand-over comes in: the text starts straight with an option
// or a link, with no program name in front as in argv.
void parseText(const std::string& text) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  linkCl().parse_cmdline(text);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

// Counts the entries of level WRN alone, so an entry of another level in the capture doesn't
// change the result.
size_t warnings(LogTest::ScopedCapture& cap) {
  size_t n = 0;
  for (const LogTest::Entry& e : cap->entries())
    n += e.level == Log::WRN ? 1 : 0;
  return n;
}

class LaunchLinkTrustTest : public ::testing::Test {
protected:
  // The fields are emptied by hand before the empty parse, so a value left by an earlier test
  // can't pass for a result of this one.
  void SetUp() override {
    linkCl().ui.clear();
    linkCl().program_path.clear();
    parseText("");
  }
  void TearDown() override {
    linkCl().ui.clear();
    parseText("");
  }
};

// One start of the program: its arguments, or (without them) a text that
// another start handed over.
struct TrustCase {
  const char* label;
  // Element 0 stands for the program name, so the options start at element 1. An empty vector
  // sends the case through text instead.
  std::vector<const char*> argv;
  const char* text;
  // True expects all five options set and no warning; false expects all five unset and exactly one
  // warning.
  bool trusted;
};

class LaunchLinkTrustTable : public LaunchLinkTrustTest,
                             public ::testing::WithParamInterface<TrustCase> {};

// The options that only the program's own arguments may set: ui, config,
// gfx_engine, simulate_crash and sbc. Each case asks for all of them and for
// a join of meeting 123.
TEST_P(LaunchLinkTrustTable, OnlyPlainArgumentsSetTrustedOptions) {
  const TrustCase& c = GetParam();
  // Opened after SetUp has done its own parse, so only what this case logs is counted.
  LogTest::ScopedCapture cap(Log::WRN);
  if (!c.argv.empty())
    parseArgs(c.argv);
  else
    parseText(c.text);
  // Checked for both kinds of case: refusing the debugging options must not cost the user the
  // join.
  EXPECT_EQ(3, linkCl().action) << c.label;
  EXPECT_EQ("123", linkCl().meeting_id) << c.label;
  if (c.trusted) {
    EXPECT_EQ("https://host/x", linkCl().ui) << c.label;
    EXPECT_EQ("c.xml", linkCl().config) << c.label;
    EXPECT_EQ("Skia", linkCl().gfx_engine) << c.label;
    EXPECT_TRUE(linkCl().simulate_crash) << c.label;
    EXPECT_EQ("wss://sbc.example/", linkCl().sbc_url) << c.label;
    EXPECT_EQ(0u, warnings(cap)) << c.label;
  } else {
    EXPECT_EQ("", linkCl().ui) << c.label;
    EXPECT_EQ("", linkCl().config) << c.label;
    EXPECT_EQ("", linkCl().gfx_engine) << c.label;
    EXPECT_FALSE(linkCl().simulate_crash) << c.label;
    EXPECT_EQ("", linkCl().sbc_url) << c.label;
    // One warning covers the whole start, although five options were refused.
    EXPECT_EQ(1u, warnings(cap)) << c.label;
  }
}

// sbc comes early: a link loses its trailing "/".
#define OPTS                                                                                       \
  "%20--join%20123%20--sbc%20wss://sbc.example/%20--ui%20https:/%22%22/host/x%20--config%20c.xml"  \
  "%20--gfx_engine%20Skia%20--simulate_crash"
// Four runs of the ten letters a to j and one k: 4 * 10 + 1 = 41.
#define LETTERS41 "abcdefghijabcdefghijabcdefghijabcdefghijk"

// The literals are joined at compile time, so "de%20" OPTS is one argument,
// "de%20%20--join%20123...". Decoded, it falls apart into a locale and a row of further options,
// which is why the plain look of an argument doesn't make its contents plain.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchLinkTrustTable,
    ::testing::Values(
        TrustCase{"plain arguments",
                  {"QZV", "--join", "123", "--sbc", "wss://sbc.example/", "--ui", "https://host/x",
                   "--config", "c.xml", "--gfx_engine", "Skia", "--simulate_crash"},
                  "",
                  true},
        TrustCase{"scheme with a bad character", {"QZV", "qzv:&://" OPTS}, "", false},
        TrustCase{"scheme of 41 letters", {"QZV", LETTERS41 "://" OPTS}, "", false},
        TrustCase{"scheme holding %25", {"QZV", "q%25v://" OPTS}, "", false},
        TrustCase{"well-formed scheme", {"QZV", "qzv://" OPTS}, "", false},
        TrustCase{"scheme without slashes", {"QZV", "qzv:" OPTS}, "", false},
        TrustCase{"a first argument that is no option word", {"QZV", "x" OPTS}, "", false},
        TrustCase{
            "a link after plain options", {"QZV", "--locale", "de", "qzv://" OPTS}, "", false},
        TrustCase{"a value that decoding splits", {"QZV", "--locale", "de%20" OPTS}, "", false},
        TrustCase{"hand-over of plain options",
                  {},
                  "--join 123 --sbc wss://sbc.example/ --ui https://host/x --config c.xml "
                  "--gfx_engine Skia --simulate_crash",
                  false},
        TrustCase{"hand-over of a link", {}, "qzv://" OPTS, false}),
    [](const ::testing::TestParamInfo<TrustCase>& info) {
      // Test names may hold only letters, digits and underscores: "scheme holding %25" becomes
      // "scheme_holding__25". Labels must still differ after this, as duplicate names are
      // rejected.
      std::string name;
      for (const char* p = info.param.label; *p; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

#undef OPTS
#undef LETTERS41

// Values that carry control bytes once percent-decoded (or as they came).
struct ControlCase {
  const char* link;
  // A pointer to member lets one test body read a different field of the parser for each case.
  std::string CommandLine::*field;
  const char* option;
};

class LaunchLinkTrustControl : public LaunchLinkTrustTest,
                               public ::testing::WithParamInterface<ControlCase> {};

TEST_P(LaunchLinkTrustControl, ValueWithControlBytesIsRefused) {
  const ControlCase& c = GetParam();
  LogTest::ScopedCapture cap(Log::WRN);
  parseText(c.link);
  // The value is dropped whole, not cut at the control byte: "Ann%00Lee" must leave an empty name,
  // not "Ann".
  EXPECT_EQ("", linkCl().*c.field) << c.link;
  const std::vector<std::string> texts = cap->texts();
  // An ASSERT, because the next line reads texts[0] and must not run on an empty vector.
  ASSERT_EQ(1u, texts.size()) << c.link;
  EXPECT_NE(std::string::npos, texts[0].find(c.option)) << texts[0];
  // The rest of the link still counts.
  EXPECT_EQ(3, linkCl().action) << c.link;
}

// "%00" is three ordinary characters until the parser decodes it, so it doesn't end the C string.
// The last case has a raw byte in plain text; its escape stops at "\x01" because L is no hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchLinkTrustControl,
    ::testing::Values(
        ControlCase{"qzv://--join%2012%003", &CommandLine::meeting_id, "join"},
        ControlCase{"qzv://--join%20123%20-n%20Ann%00Lee", &CommandLine::name, "-n"},
        ControlCase{"qzv://--join%20123%20-n%20Ann%1b[2J", &CommandLine::name, "-n"},
        ControlCase{"qzv://--join%20123%20--phone%205550100%00999", &CommandLine::phone, "phone"},
        ControlCase{"qzv://--join%20123%20--tel%205550100%0d%0a999", &CommandLine::tel, "tel"},
        ControlCase{"qzv://--join%20123%20--pwd%20123456%7f", &CommandLine::join_password, "pwd"},
        ControlCase{"qzv://--join%20123%20-e%20a@b.cd%20--locale%20de%07", &CommandLine::locale,
                    "locale"},
        ControlCase{"--join 123 -n \"Ann\x01Lee\"", &CommandLine::name, "-n"}));

TEST_F(LaunchLinkTrustTest, ValuesWithoutControlBytesStay) {
  LogTest::ScopedCapture cap(Log::WRN);
  // The bytes C3 A9 are a UTF-8 letter. Both are negative in a signed char, so a careless "below
  // 0x20" test would refuse them. The "+" must also survive decoding and not turn into a blank.
  parseText("qzv://--join%20123%20-n%20Ann%C3%A9%20--phone%20+15550100%20--tel%20555");
  EXPECT_EQ("123", linkCl().meeting_id);
  EXPECT_EQ("Ann\xc3\xa9", linkCl().name);
  EXPECT_EQ("+15550100", linkCl().phone);
  EXPECT_EQ("555", linkCl().tel);
  EXPECT_EQ(0u, warnings(cap));
}

} // namespace
