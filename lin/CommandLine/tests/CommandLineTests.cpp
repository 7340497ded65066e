/*
 * Tests the command line from the raw text or argv to the stored values, and the single checks and
 * parsers on their own. The fixture tests share the process-wide CommandLine: SetUp clears it, a
 * helper parses with both output streams captured, and the test then reads the public fields.
 * Tests of parsers and predicates work on their own ParsedValues or plain strings instead. Tables
 * hold the many small variants, one row for each input with its expected result.
 */
#include "CommandLine/CommandLine.h"
#include "CommandLine/CommandLineValidation.h"

#include "Log/LogCapture.h"

#include <boost/program_options/variables_map.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

typedef std::map<std::string, std::string> Identity;

// The fixture tests work on this one object, so values left by one test would reach the next if
// SetUp did not clear them.
CommandLine& cl() {
  return *Singleton<CommandLine>::inst(false);
}

struct Outcome {
  std::string out, err;
};

// Runs a parse with standard output and standard error captured.
template <class Fn> Outcome captured(Fn fn) {
  // Google Test allows one capture per stream at a time, so fn must not call captured() itself.
  // Both captures are ended below, before the result is returned.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  Outcome o;
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// Text counts as received unless the test says otherwise, so debugging options and sbc have no
// effect by default.
Outcome parse(const std::string& text, CommandLine::Source source = CommandLine::Source::Received) {
  return captured([&] { cl().parse_cmdline(text, source); });
}

// The first element stands for the program's path and is not parsed as an option. The list needs
// no closing null, as its size is passed along.
Outcome parseArgv(std::vector<const char*> argv) {
  return captured([&] { cl().parse_cmdline(static_cast<int>(argv.size()), argv.data()); });
}

class CommandLineTest : public ::testing::Test {
protected:
  // ui and program_path outlive a parse, so they are cleared by hand; the empty parse then resets
  // the other values.
  void SetUp() override {
    cl().ui.clear();
    cl().program_path.clear();
    parse("");
  }
};

// Pins the complete style value, so adding or dropping a single flag fails here. The launch table
// shows one effect: "--jo 123" is an error and not a short form of "--join".
TEST_F(CommandLineTest, StyleIsUnixWithoutGuessingWithLongDisguise) {
  EXPECT_EQ(0x11F7, CommandLine::style());
}

// Fills the fields with non-default values first, so that the empty parse has something to clear.
// The arguments go through argv because ui, config, gfx_engine, simulate_crash and sbc would be
// ignored in received text.
TEST_F(CommandLineTest, EmptyTextResetsEverythingButUiAndProgramPath) {
  const char* argv[] = {"/opt/qzv/QZV",
                        "--ui",
                        "file:///ui",
                        "--join",
                        "1",
                        "-n",
                        "Ann",
                        "-b",
                        "-lp",
                        "-u",
                        "5",
                        "-r",
                        "1",
                        "2",
                        "--media",
                        "audio",
                        "--config",
                        "c.xml",
                        "--gfx_engine",
                        "Skia",
                        "--simulate_crash",
                        "--restart",
                        "--locale",
                        "de",
                        "--user_locale",
                        "en_US",
                        "--tel",
                        "5",
                        "--spc_call_to",
                        "6",
                        "--sbc",
                        "s",
                        "--phone",
                        "7",
                        "-e",
                        "a@b.cd",
                        "--pwd",
                        "123456",
                        "--st",
                        "x"};
  parseArgv(std::vector<const char*>(std::begin(argv), std::end(argv)));
  // These stop the test if the first parse failed; otherwise the checks below could pass on values
  // that had never been set.
  ASSERT_EQ(3, cl().action);
  ASSERT_EQ("file:///ui", cl().ui);
  ASSERT_TRUE(cl().simulate_crash);
  parse("");
  const CommandLine& c = cl();
  EXPECT_EQ("", c.command_line);
  EXPECT_EQ("", c.parse_text);
  EXPECT_EQ("/opt/qzv/QZV", c.program_path);
  EXPECT_EQ("file:///ui", c.ui);
  for (const std::string* s :
       {&c.phone, &c.meeting_id, &c.name, &c.login, &c.email, &c.password, &c.security_token,
        &c.sbc_url, &c.shared_config_token, &c.config, &c.gfx_engine, &c.locale, &c.user_locale,
        &c.spc_call_to, &c.tel, &c.join_password})
    EXPECT_EQ("", *s);
  EXPECT_TRUE(c.identity.empty());
  EXPECT_TRUE(c.media.empty());
  EXPECT_EQ(-1, c.update_code);
  EXPECT_EQ(0u, c.session_id);
  EXPECT_EQ(0u, c.session_key);
  for (bool b : {c.broadcast, c.updated, c.remember, c.leave, c.help, c.simulate_crash, c.restart})
    EXPECT_FALSE(b);
  EXPECT_EQ(9, c.action);
  EXPECT_EQ(0, c.host_kind);
}

// One received text with the launch derived from it. errorMessage tells whether anything is
// written to standard error, not what it says.
struct LaunchCase {
  const char* text;
  int action;
  int host_kind;
  bool errorMessage;
};

// Takes SetUp from CommandLineTest, so each row starts from cleared values and the order of the
// rows does not matter.
class LaunchKindTest : public CommandLineTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchKindTest, DerivesLaunchKind) {
  const LaunchCase& c = GetParam();
  const Outcome o = parse(c.text);
  EXPECT_EQ(c.action, cl().action) << c.text;
  EXPECT_EQ(c.host_kind, cl().host_kind) << c.text;
  EXPECT_EQ(c.errorMessage, !o.err.empty()) << c.text << ": " << o.err;
}

// A refused combination such as "--host --join 1" gives no launch and no message, while a repeated
// "--join" reports an error and still yields a join. "bad%user" fails is_login and leaves an empty
// login, so no host launch follows. "-t" with one word gives 18 although no identity is stored.
// Words after a bare "--" are no options, so the "--host" there does not clash with the join.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchKindTest,
    ::testing::Values(
        LaunchCase{"", 9, 0, false}, LaunchCase{"--join 123 -n Ann", 3, 3, false},
        LaunchCase{"-join 123", 3, 3, false}, LaunchCase{"-j 123", 3, 3, false},
        LaunchCase{"--jo 123", 9, 0, true}, LaunchCase{"--host -s user pass", 4, 1, false},
        LaunchCase{"--studio -s user pass", 4, 2, false},
        LaunchCase{"--host -s bad%user pass", 9, 0, false}, LaunchCase{"--host", 9, 0, false},
        LaunchCase{"--host -s user pass -t sub tok", 18, 1, false},
        LaunchCase{"--host -t sub tok", 18, 1, false}, LaunchCase{"--host -t sub", 18, 1, false},
        LaunchCase{"--host -i ref tok", 18, 1, false}, LaunchCase{"--host --join 1", 9, 0, false},
        LaunchCase{"--join 1 -s a b", 9, 0, false},
        LaunchCase{"--host --pwd 123456 -s a b", 9, 0, false},
        LaunchCase{"--media audio", 9, 0, false}, LaunchCase{"--join 1 --join 2", 3, 3, true},
        LaunchCase{"--bogus", 9, 0, true}, LaunchCase{"--join", 9, 0, true},
        LaunchCase{"-u x", 9, 0, true}, LaunchCase{"--restart=1", 9, 0, true},
        // An unknown word fails before anything is stored.
        LaunchCase{"--join 55 --bogus", 9, 0, true},
        LaunchCase{"--join 1 \"unbalanced\\", 9, 0, true}, LaunchCase{"stray words", 9, 0, false},
        LaunchCase{"--join 1 -- --host", 3, 3, false}, LaunchCase{"-lp", 9, 0, false}));

TEST_F(CommandLineTest, JoinValues) {
  parse("--join 123 -n Ann");
  EXPECT_EQ("123", cl().meeting_id);
  EXPECT_EQ("Ann", cl().name);
}

// The repeated --join makes this parse fail: the name and number are not taken over, but the
// launch kind is.
TEST_F(CommandLineTest, FailedParseLeavesValuesReset) {
  // Stored before the failure: the kind is derived, the values stay reset.
  parse("--join 55 -n Ann --join 56");
  EXPECT_EQ("", cl().meeting_id);
  EXPECT_EQ("", cl().name);
  EXPECT_EQ(3, cl().action);
}

// "-lp" is read as two flags in one word, while "-s1" is the long option s1 with a single dash and
// not "-s" with the value 1. The raw token is kept next to the login and password taken from it.
TEST_F(CommandLineTest, SingleDashLongOptionsAndStickyFlags) {
  parse("-lp");
  EXPECT_TRUE(cl().leave);
  EXPECT_TRUE(cl().remember);
  parse("--host -s1 dXNlciBwYXNz");
  EXPECT_EQ("user", cl().login);
  EXPECT_EQ("pass", cl().password);
  EXPECT_EQ("dXNlciBwYXNz", cl().security_token);
  EXPECT_EQ(4, cl().action);
}

// Both options write login and password; the pair from the token must be the one that remains.
TEST_F(CommandLineTest, SecurityTokenOverridesCredentials) {
  parse("--host -s first secret --s1 dXNlciBwYXNz");
  EXPECT_EQ("user", cl().login);
  EXPECT_EQ("pass", cl().password);
}

// Splitting at the first blank gives the login "joe" and leaves the other blanks in the password.
TEST_F(CommandLineTest, SecurityTokenPasswordKeepsBlanks) {
  // "joe my secret pw"
  parse("--host --s1 am9lIG15IHNlY3JldCBwdw==");
  EXPECT_EQ("joe", cl().login);
  EXPECT_EQ("my secret pw", cl().password);
}

// The decoding error goes to standard output, hence the check of o.out and not o.err. The pair
// from -s survives, so the host launch is still derived.
TEST_F(CommandLineTest, UndecodableSecurityTokenPrintsAndChangesNothing) {
  const Outcome o = parse("--host -s user pass --s1 @@@@");
  EXPECT_FALSE(o.out.empty());
  EXPECT_EQ("user", cl().login);
  EXPECT_EQ("pass", cl().password);
  EXPECT_EQ(4, cl().action);
}

// This token decodes well but holds no blank, so parse_security_token finds no pair and returns
// before it touches the fields.
TEST_F(CommandLineTest, SecurityTokenWithoutBlankChangesNothing) {
  parse("--host -s user pass --s1 bm9ibGFuaw=="); // "noblank"
  EXPECT_EQ("user", cl().login);
  EXPECT_EQ("pass", cl().password);
}

// Each parse begins with an empty identity, so "-t" with a single word leaves the map empty rather
// than keeping the previous one; the action is 18 all the same. With both options given, the
// identity form replaces the access token form as a whole.
TEST_F(CommandLineTest, AccessTokenAndIdentity) {
  parse("--host -t sub tok");
  EXPECT_EQ((Identity{{"version", "3"}, {"subscription_id", "sub"}, {"access_token", "tok"}}),
            cl().identity);
  parse("--host -i ref tok");
  EXPECT_EQ((Identity{{"version", "4"}, {"refresh_token", "ref"}, {"access_token", "tok"}}),
            cl().identity);
  parse("--host -t sub");
  EXPECT_TRUE(cl().identity.empty());
  EXPECT_EQ(18, cl().action);
  parse("--host -t sub tok -i ref tok2");
  EXPECT_EQ("4", cl().identity["version"]);
  EXPECT_EQ("tok2", cl().identity["access_token"]);
}

// Help together with a join is a refused combination, so the action stays 9 although help itself
// is set. The usage text must begin the output, and the example must end it.
TEST_F(CommandLineTest, HelpPrintsUsageAndDerivesNothing) {
  const Outcome o = parse("--help --join 123");
  EXPECT_TRUE(cl().help);
  EXPECT_EQ(9, cl().action);
  EXPECT_EQ(0u, o.out.find("\nUSAGE: QZV [option]\n")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("Allowed Options"));
  for (const char* caption :
       {"Host options", "Host advanced options", "Join options", "Join advanced options",
        "Generic options", "Generic advanced options", "Debug options"})
    EXPECT_NE(std::string::npos, o.out.find(caption)) << caption;
  EXPECT_NE(std::string::npos, o.out.find("--identity"));
  EXPECT_NE(std::string::npos, o.out.find("-s login password"));
  EXPECT_NE(std::string::npos, o.out.find("-n \"firstName lastName\""));
  const std::string example = "\n\nEXAMPLE:\n\tQZV --join 2-811-111 -n \"myName myLastName\"\n";
  // The subtraction below is unsigned: with a shorter output it would wrap round and substr would
  // throw.
  ASSERT_GE(o.out.size(), example.size());
  EXPECT_EQ(example, o.out.substr(o.out.size() - example.size()));
}

// "app" before "://" becomes the scheme, "%20" becomes a blank and the closing slash is dropped.
// command_line keeps the scheme, while parse_text holds only what is split into options.
TEST_F(CommandLineTest, LaunchLinkIsDecoded) {
  parse("app://--join%20123/");
  EXPECT_EQ("app://--join 123", cl().command_line);
  EXPECT_EQ("--join 123", cl().parse_text);
  EXPECT_EQ("app", cl().scheme());
  EXPECT_EQ(3, cl().action);
  EXPECT_EQ("123", cl().meeting_id);
}

// In a launch link "-t" carries the shared configuration token; in plain text it carries the
// access token pair. --identity is an error there, so a link cannot set the identity map.
TEST_F(CommandLineTest, LaunchLinkTakesSharedTokenAndRefusesIdentity) {
  parse("app://--join 1 -t shared");
  EXPECT_EQ("shared", cl().shared_config_token);
  const Outcome o = parse("app://--join 1 --identity a b");
  EXPECT_FALSE(o.err.empty());
  EXPECT_TRUE(cl().identity.empty());
}

// What stands before the first "://" is taken as the scheme if it can be one. "--ui=https" holds
// no blank and qualifies, so only "ui.example/x" is left to parse. "--ui https" holds a blank and
// does not, so the text is parsed as options, yet it is still percent-decoded and loses its last
// slash.
TEST_F(CommandLineTest, FirstPieceDecidesTheScheme) {
  parseArgv({"QZV", "--ui=https://ui.example/x"});
  EXPECT_EQ("--ui=https", cl().scheme());
  EXPECT_EQ("ui.example/x", cl().parse_text);
  EXPECT_EQ("", cl().ui);
  parseArgv({"QZV", "--ui", "https://ui.example/x%41/"});
  EXPECT_EQ("", cl().scheme());
  EXPECT_EQ("--ui https://ui.example/xA", cl().parse_text);
  EXPECT_EQ("https://ui.example/xA", cl().ui);
}

// An escaped input and the text expected after one pass of decoding.
struct DecodeCase {
  const char* in;
  const char* out;
};
class PercentDecodeTest : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(PercentDecodeTest, Decodes) {
  EXPECT_EQ(std::string(GetParam().out), percent_decode(GetParam().in));
}
// Decoding runs once from left to right. In "%%41" the first "%" has no two hexadecimal digits
// behind it and stays, then "%41" becomes "A". "%2541" gives "%41", which is not decoded again. A
// sign is no digit, so "%-1" stays.
INSTANTIATE_TEST_SUITE_P(Table, PercentDecodeTest,
                         ::testing::Values(DecodeCase{"a%20b", "a b"}, DecodeCase{"%41%42", "AB"},
                                           DecodeCase{"%4a%4A", "JJ"}, DecodeCase{"%", "%"},
                                           DecodeCase{"%4", "%4"}, DecodeCase{"x%zz1", "x%zz1"},
                                           DecodeCase{"%1g", "%1g"}, DecodeCase{"%-1", "%-1"},
                                           DecodeCase{"%%41", "%A"}, DecodeCase{"%2541", "%41"}));

TEST_F(CommandLineTest, BareSchemeHasNothingToParse) {
  const Outcome o = parse("app://");
  EXPECT_EQ("app:/", cl().command_line);
  EXPECT_EQ("", cl().parse_text);
  EXPECT_TRUE(o.err.empty());
  EXPECT_EQ(9, cl().action);
  parse("app:///");
  EXPECT_EQ("app", cl().scheme());
  EXPECT_EQ("", cl().parse_text);
}

// A text holding a call link and the number expected from it, without blanks.
struct CallCase {
  const char* text;
  const char* tel;
};
class CallLinkTest : public CommandLineTest, public ::testing::WithParamInterface<CallCase> {};
// The link is rewritten as a --tel option before the options are read, which is why parse_text
// differs from the input. A call sets no launch action.
TEST_P(CallLinkTest, BecomesTelOption) {
  parse(GetParam().text);
  EXPECT_EQ(std::string(GetParam().tel), cl().tel) << GetParam().text;
  EXPECT_EQ("--tel " + std::string(GetParam().tel), cl().parse_text);
  EXPECT_EQ(9, cl().action);
}
// "tel:" is looked for before "callto:", so "callto:1tel:2" gives 2. The number ends where a
// second "tel:" begins. A link found anywhere takes over the whole text, so the join in "--join 1
// -n tel:77" is dropped. Percent signs stay, as decoding belongs to texts with "://".
INSTANTIATE_TEST_SUITE_P(Table, CallLinkTest,
                         ::testing::Values(CallCase{"tel:+49 30 1234 567", "+49301234567"},
                                           CallCase{"callto:555 12", "55512"},
                                           CallCase{"callto:1tel:2", "2"},
                                           CallCase{"tel:12tel:34", "12"},
                                           CallCase{"--join 1 -n tel:77", "77"},
                                           CallCase{"tel:1%202", "1%202"}));

// The rewritten --tel has no value behind it, which the option parser reports as an error.
TEST_F(CommandLineTest, CallLinkWithoutNumberIsAnError) {
  const Outcome o = parse("tel:");
  EXPECT_EQ("", cl().tel);
  EXPECT_FALSE(o.err.empty());
}

// Plain text is split into words first, so "Ann%20Lee" stays one word and parse_name puts in the
// blank. A link is decoded before the split, so there a name of two words needs quotes, written as
// "%22". An unquoted second word is ignored without an error.
TEST_F(CommandLineTest, NameForms) {
  parse("--join 1 -n Ann Lee");
  EXPECT_EQ("Ann", cl().name);
  parse("--join 1 -n Ann%20Lee");
  EXPECT_EQ("Ann Lee", cl().name);
  parse("app://--join 1 -n Ann%20Lee");
  EXPECT_EQ("Ann", cl().name) << "a launch link is decoded before it is split";
  parse("app://--join 1 -n %22Ann%20Lee%22");
  EXPECT_EQ("Ann Lee", cl().name);
  parse("--join 1 -n \"Ann Lee\"");
  EXPECT_EQ("Ann Lee", cl().name);
  parse("--join 1 -n Bad*Name");
  EXPECT_EQ("", cl().name);
}

// Unknown names such as "fax" are dropped without failing the parse. The second parse must not
// show "video" from the first, since the set starts empty each time.
TEST_F(CommandLineTest, MediaKeepsKnownNames) {
  parse("--join 1 --media audio fax video");
  EXPECT_EQ((std::set<std::string>{"audio", "video"}), cl().media);
  parse("--join 1 -m screen_sharing audio");
  EXPECT_EQ((std::set<std::string>{"audio", "screen_sharing"}), cl().media);
}

// The order of precedence is --st, then --shared_token, then the "-t" of a launch link.
TEST_F(CommandLineTest, SharedTokenPrecedence) {
  parse("--st one --shared_token two");
  EXPECT_EQ("one", cl().shared_config_token);
  parse("app://--shared_token two -t three");
  EXPECT_EQ("two", cl().shared_config_token);
}

// sbc counts from the program's own arguments only (see LaunchLinkTrust).
TEST_F(CommandLineTest, OtherValues) {
  parse("--join 7 -e a.b@c.de --pwd 99 --phone 12 -b -u 42 --restart --locale de "
        "--user_locale en_GB --sbc wss://sbc.example/ --spc_call_to 555",
        CommandLine::Source::Program);
  const CommandLine& c = cl();
  EXPECT_EQ("a.b@c.de", c.email);
  EXPECT_EQ("99", c.join_password);
  EXPECT_EQ("12", c.phone);
  EXPECT_TRUE(c.broadcast);
  EXPECT_EQ(42, c.update_code);
  EXPECT_TRUE(c.updated);
  EXPECT_TRUE(c.restart);
  EXPECT_EQ("de", c.locale);
  EXPECT_EQ("en_GB", c.user_locale);
  EXPECT_EQ("wss://sbc.example/", c.sbc_url);
  EXPECT_EQ("555", c.spc_call_to);
  // The last label has one letter where is_email wants at least two, so the address is emptied
  // while the parse goes on.
  parse("--join 7 -e a@b.c");
  EXPECT_EQ("", cl().email);
}

// The border controller's address is taken only as a ws, wss, http or
// https address with a host (and a port in range); anything else is refused
// with a warning that does not repeat the value.
TEST_F(CommandLineTest, TheBorderControllerAddressMustBeAnAddressTheSignallingTakes) {
  struct Case {
    const char* value;
    bool taken;
  };
  const Case cases[] = {
      {"wss://sbc.example/", true},
      {"ws://127.0.0.1:8080/ws/", true},
      {"https://sbc.example:443/x", true},
      {"WSS://SBC.EXAMPLE", true},
      {"http://[::1]:9/", true},
      {"sbc.example", false},
      {"ftp://sbc.example/", false},
      {"wss://", false},
      {"wss:///path", false},
      {"wss://sbc.example:0/", false},
      {"wss://sbc.example:65536/", false},
      {"wss://sbc.example:8x/", false},
      {"wss://user:pw@sbc.example/", false},
      {"wss://sbc.example/\"a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new capture for each value, so that the warning counted below belongs to this value alone.
    LogTest::ScopedCapture log(Log::WRN);
    // The value is a separate argument on purpose: the blank in "--sbc wss" keeps that piece from
    // being taken for a launch scheme.
    parseArgv({"/opt/qzv/QZV", "--sbc", c.value});
    // A command line holding "://" loses one trailing slash before it is
    // read, as a launch link does: a value last on the line is taken
    // without it.
    std::string want = c.taken ? c.value : "";
    if (!want.empty() && want.back() == '/') want.pop_back();
    EXPECT_EQ(want, cl().sbc_url);
    const std::vector<std::string> texts = log->texts();
    if (c.taken) {
      // front() must not be called on an empty list; the message is evaluated only if the
      // expectation fails, and then there is a text.
      EXPECT_TRUE(texts.empty()) << texts.front();
    } else {
      // Stops here on a wrong count, so that texts[0] cannot read past an empty list.
      ASSERT_EQ(1u, texts.size());
      EXPECT_EQ("Option sbc refused: not a ws, wss, http or https address with a host", texts[0]);
    }
  }
}

// The words after the session option and the pair of numbers expected once parse_session has run.
struct SessionCase {
  std::vector<std::string> words;
  uint32_t id, key;
};
class SessionTest : public ::testing::TestWithParam<SessionCase> {};
TEST_P(SessionTest, Parses) {
  ParsedValues v;
  // Start values other than zero tell the two outcomes apart: a wrong number of words leaves 5 and
  // 6, a bad number sets both to 0.
  v.session_id = 5;
  v.session_key = 6;
  parse_session(v, GetParam().words);
  EXPECT_EQ(GetParam().id, v.session_id);
  EXPECT_EQ(GetParam().key, v.session_key);
}
// 4294967295 is the largest value of 32 bits and is taken; one more overflows and resets both
// numbers. The empty word holds no wrong character and is caught only by the conversion. "-1" and
// "+1" fail because a sign is no digit.
INSTANTIATE_TEST_SUITE_P(Table, SessionTest,
                         ::testing::Values(SessionCase{{"12", "34"}, 12, 34},
                                           SessionCase{{"12", "x"}, 0, 0},
                                           SessionCase{{"", "1"}, 0, 0},
                                           SessionCase{{"4294967295", "1"}, 4294967295u, 1},
                                           SessionCase{{"4294967296", "1"}, 0, 0},
                                           SessionCase{{"-1", "1"}, 0, 0},
                                           SessionCase{{"+1", "1"}, 0, 0}, SessionCase{{"1"}, 5, 6},
                                           SessionCase{{"1", "2", "3"}, 5, 6}));

// Covers the way from the option to parse_session, whose edge cases the table above checks
// directly.
TEST_F(CommandLineTest, SessionThroughTheCommandLine) {
  parse("--join 1 -r 10 20");
  EXPECT_EQ(10u, cl().session_id);
  EXPECT_EQ(20u, cl().session_key);
}

// With one word or three the old values must stay. With two, each word is checked by itself: the
// blank in "bad login" empties the login, while the password is still taken.
TEST(CommandLineValidation, CredentialsNeedExactlyTwoWords) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"a"}, std::vector<std::string>{"a", "b", "c"}}) {
    ParsedValues v;
    v.login = "l";
    v.password = "p";
    parse_credentials(v, words);
    EXPECT_EQ("l", v.login);
    EXPECT_EQ("p", v.password);
  }
  ParsedValues v;
  parse_credentials(v, {"bad login", "pw"});
  EXPECT_EQ("", v.login);
  EXPECT_EQ("pw", v.password);
}

// The function's name is stored as text because a failure message cannot get it from the pointer.
struct PredicateCase {
  bool (*predicate)(const std::string&);
  const char* name;
  std::string text;
  bool expected;
};
class PredicateTest : public ::testing::TestWithParam<PredicateCase> {};
TEST_P(PredicateTest, Checks) {
  const PredicateCase& c = GetParam();
  EXPECT_EQ(c.expected, c.predicate(c.text)) << c.name << "(\"" << c.text << "\")";
}
// The rows sit on both sides of each limit: 40 and 41 bytes for a name or scheme, 6 to 32 digits
// for a join password. "@bb.de" has 6 bytes, so 247 letters before it make 253, the longest
// address allowed, and 248 make one too many.
INSTANTIATE_TEST_SUITE_P(
    Table, PredicateTest,
    ::testing::Values(PredicateCase{is_password, "is_password", "", false},
                      PredicateCase{is_password, "is_password", "x", true},
                      PredicateCase{is_meeting_id, "is_meeting_id", "", false},
                      PredicateCase{is_meeting_id, "is_meeting_id", "1-2", true},
                      PredicateCase{is_phone_number, "is_phone_number", "", true},
                      PredicateCase{is_phone_number, "is_phone_number", "anything", true},
                      PredicateCase{is_name, "is_name", std::string(40, 'a'), true},
                      PredicateCase{is_name, "is_name", std::string(41, 'a'), false},
                      PredicateCase{is_name, "is_name", "a\"b", false},
                      PredicateCase{is_name, "is_name", "a%b", false},
                      PredicateCase{is_name, "is_name", "a&b", false},
                      PredicateCase{is_name, "is_name", "a*b", false},
                      PredicateCase{is_name, "is_name", "Ann Lee", true},
                      PredicateCase{is_name, "is_name", "", true},
                      PredicateCase{is_urlscheme, "is_urlscheme", "app", true},
                      PredicateCase{is_urlscheme, "is_urlscheme", "--ui https", false},
                      PredicateCase{is_urlscheme, "is_urlscheme", std::string(41, 'a'), false},
                      PredicateCase{is_urlscheme, "is_urlscheme", "a%b", false},
                      PredicateCase{is_joinPass, "is_joinPass", "12345", false},
                      PredicateCase{is_joinPass, "is_joinPass", "123456", true},
                      PredicateCase{is_joinPass, "is_joinPass", std::string(32, '7'), true},
                      PredicateCase{is_joinPass, "is_joinPass", std::string(33, '7'), false},
                      PredicateCase{is_joinPass, "is_joinPass", "12345a", false},
                      PredicateCase{is_email, "is_email", "ann.lee@mail.example.com", true},
                      PredicateCase{is_email, "is_email", "a@b.c", false},
                      PredicateCase{is_email, "is_email", "a@b.abcde", false},
                      PredicateCase{is_email, "is_email", "a@b.info", true},
                      PredicateCase{is_email, "is_email", "a b@c.de", false},
                      PredicateCase{is_email, "is_email", std::string(247, 'a') + "@bb.de", true},
                      PredicateCase{is_email, "is_email", std::string(248, 'a') + "@bb.de", false},
                      PredicateCase{is_login, "is_login", "ann.lee@mail.example.com", true},
                      PredicateCase{is_login, "is_login", "ann_lee-1", true},
                      PredicateCase{is_login, "is_login", "", false},
                      PredicateCase{is_login, "is_login", "ann lee", false}));

// "telephone" begins like a link but has no colon after "tel", so nothing is found.
TEST(CommandLineValidation, CallScheme) {
  EXPECT_EQ("tel:", get_callscheme("callto:1 tel:2"));
  EXPECT_EQ("callto:", get_callscheme("x callto:1"));
  EXPECT_EQ("", get_callscheme("telephone"));
}

TEST(CommandLineValidation, OptionCombinations) {
  namespace po = boost::program_options;
  // Builds the map by hand with empty values, which is enough because validate_options looks only
  // at which keys exist. This also allows combinations to be tested without the option parser.
  auto mapOf = [](std::initializer_list<const char*> keys) {
    po::variables_map m;
    for (const char* k : keys)
      m.insert(std::make_pair(std::string(k), po::variable_value()));
    return m;
  };
  struct Case {
    std::initializer_list<const char*> keys;
    bool ok;
  };
  // "media" is refused alone and accepted beside "join"; "pwd" goes with "join" but not with
  // "host", and "-s" the other way round. "tel" needs no kind.
  for (const Case& c :
       {Case{{}, true}, Case{{"media"}, false}, Case{{"help", "join"}, false},
        Case{{"host", "studio"}, false}, Case{{"-s", "join"}, false}, Case{{"host", "pwd"}, false},
        Case{{"join", "pwd"}, true}, Case{{"host", "-s"}, true}, Case{{"join", "media"}, true},
        Case{{"tel"}, true}}) {
    po::variables_map m = mapOf(c.keys);
    EXPECT_EQ(c.ok, validate_options(m)) << m.size();
  }
}

// The program's arguments: every argument keeps its boundaries in the text
// that a later start hands over, and parses back to the same values.
struct ArgvCase {
  // argv leaves out the program's name, which the test puts in front. joined is the expected
  // command_line, and name the value expected after both parses.
  std::vector<const char*> argv;
  const char* joined;
  const char* name;
};
class ArgvTest : public CommandLineTest, public ::testing::WithParamInterface<ArgvCase> {};
// Parses the arguments, then feeds the resulting command_line back in as a second start would hand
// it over. Name and action must be the same after both rounds, which fails if the quoting loses a
// word boundary.
TEST_P(ArgvTest, JoinsAndReparses) {
  const ArgvCase& c = GetParam();
  std::vector<const char*> argv = {"QZV"};
  argv.insert(argv.end(), c.argv.begin(), c.argv.end());
  parseArgv(argv);
  EXPECT_EQ(c.joined, cl().command_line);
  EXPECT_EQ(std::string(c.name), cl().name);
  // Both are copied now, because the next parse overwrites the fields they come from.
  const std::string handedOver = cl().command_line;
  const int action = cl().action;
  parse(handedOver);
  EXPECT_EQ(std::string(c.name), cl().name);
  EXPECT_EQ(action, cl().action);
}
// Plain arguments get a blank after them and no quotes. Inside quotes, an apostrophe and a
// backslash get a backslash in front, while a tab stays as it is. For the launch link,
// command_line holds the decoded text without its last slash and without a blank at the end. The
// call link is quoted for its blank, and its name stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgvTest,
    ::testing::Values(ArgvCase{{"--join", "2-811-111", "-n", "myName myLastName"},
                               "--join 2-811-111 -n \"myName myLastName\" ",
                               "myName myLastName"},
                      ArgvCase{{"--join", "1", "-n", "O'Brien Tab\tX"},
                               "--join 1 -n \"O\\'Brien Tab\tX\" ",
                               "O'Brien Tab\tX"},
                      ArgvCase{{"--join", "1", "-n", "back\\slash"},
                               "--join 1 -n \"back\\\\slash\" ",
                               "back\\slash"},
                      ArgvCase{{"--join", "1", "-n", "Ann"}, "--join 1 -n Ann ", "Ann"},
                      ArgvCase{{"app://--join%201%20-n%20Ann/"}, "app://--join 1 -n Ann", "Ann"},
                      ArgvCase{{"tel:+1 555"}, "\"tel:+1 555\" ", ""}, ArgvCase{{}, "", ""}));

// The count says five, but the null in fourth place ends the list. If "--host" were read as well,
// it would clash with the join and the action would be 9 instead of 3.
TEST_F(CommandLineTest, ProgramPathAndNullArgumentEndTheList) {
  const char* argv[] = {"/usr/bin/QZV", "--join", "5", nullptr, "--host"};
  cl().parse_cmdline(5, argv);
  EXPECT_EQ("/usr/bin/QZV", cl().program_path);
  EXPECT_EQ("--join 5 ", cl().command_line);
  EXPECT_EQ(3, cl().action);
}

// Here the parse gets a reference to the very field it rewrites, so it must take what it needs
// from the text before changing command_line. The scheme is found again on the second parse
// because command_line keeps it.
TEST_F(CommandLineTest, CallLinksFromArgvAndHandOver) {
  parseArgv({"QZV", "tel:+49301234"});
  EXPECT_EQ("+49301234", cl().tel);
  parse(cl().command_line);
  EXPECT_EQ("+49301234", cl().tel);
  parseArgv({"QZV", "callto:555"});
  EXPECT_EQ("555", cl().tel);
  parseArgv({"QZV", "app://--join%209/"});
  parse(cl().command_line);
  EXPECT_EQ("9", cl().meeting_id);
  EXPECT_EQ("app", cl().scheme());
}

// Debugging options count only from the program's own arguments.
struct DebugCase {
  std::vector<const char*> argv; // parsed as the program's arguments when not empty
  const char* text;              // else received text
  bool applied;
};
class DebugOptionsTest : public CommandLineTest, public ::testing::WithParamInterface<DebugCase> {};
// The debugging options are skipped, not treated as errors: the join on the same line takes effect
// in every row.
TEST_P(DebugOptionsTest, OnlyFromRealArguments) {
  const DebugCase& c = GetParam();
  if (!c.argv.empty())
    parseArgv(c.argv);
  else
    parse(c.text);
  // An empty ui proves something only because SetUp cleared it; a parse alone would keep the value
  // of an earlier row.
  EXPECT_EQ(c.applied ? "u" : "", cl().ui);
  EXPECT_EQ(c.applied ? "c.xml" : "", cl().config);
  EXPECT_EQ(c.applied ? "Skia" : "", cl().gfx_engine);
  EXPECT_EQ(c.applied, cl().simulate_crash);
  EXPECT_EQ(3, cl().action);
}
// The last row comes in through argv but is a launch link, so it counts as received and its
// debugging values are dropped. Its two adjacent literals form one string, which joins the split
// "%20" again.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugOptionsTest,
    ::testing::Values(
        DebugCase{{"QZV", "--join", "1", "--ui", "u", "--config", "c.xml", "--gfx_engine", "Skia",
                   "--simulate_crash"},
                  "",
                  true},
        DebugCase{{}, "--join 1 --ui u --config c.xml --gfx_engine Skia --simulate_crash", false},
        DebugCase{{"QZV", "app://--join%201%20--ui%20u%20--config%20c.xml%20--gfx_engine%20Skia%"
                          "20--simulate_crash"},
                  "",
                  false}));

} // namespace
