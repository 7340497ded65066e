// The RT protocol's framing (lines, tokens, quotes), its commands and
// responses, the bridge version, the dispatch of lines to handlers, and what
// its logs show of secrets; over a meeting client on the recording call line.

#include "BridgeDetails.h"
#include "RTConstants.h"
#include "RTParser.h"
#include "StringTokenizer.h"
#include "Support/RTClientFixture.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TokenLines = std::vector<std::vector<std::string>>;
using tvrq::types::RTResponseCodes;

// Collects the tokens line by line; getNextLine has to succeed before getTokens is asked. Lines
// without tokens are skipped, so "A b\r\n\r\nC d" gives two entries and the empty line between
// them leaves no trace.
TokenLines parse(const std::string& text) {
  tvrq::RTParser p(text);
  TokenLines out;
  while (p.getNextLine()) {
    std::vector<std::string> t = p.getTokens();
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// A pair of equal quotes around a whole token is removed, while quotes inside a token stay but
// still hold blanks together: name="x y" is one token, quotes included. Escapes are kept as
// written. An unclosed quote runs to the end of its line, not beyond, and keeps its opening mark.
TEST(RTProtocolParser, TokenTable) {
  const struct {
    const char* name;
    std::string text;
    TokenLines lines;
  } cases[] = {
      {"crlfcrlf", "A b\r\n\r\nC d", {{"A", "b"}, {"C", "d"}}},
      {"one line", "NOTIFY-X 1 2", {{"NOTIFY-X", "1", "2"}}},
      {"lone CR and LF", "x\ry\nz", {{"x"}, {"y"}, {"z"}}},
      {"blanks", "a  b   c ", {{"a", "b", "c"}}},
      {"leading blank", " lead", {{"lead"}}},
      {"only blanks", "   \r\n  ", {}},
      {"only line ends", "\r\n\r\n", {}},
      {"empty", "", {}},
      {"double quoted", "X \"a b\" y", {{"X", "a b", "y"}}},
      {"apostrophes", "X 'a b' y", {{"X", "a b", "y"}}},
      {"quotes inside", "X name=\"x y\" z", {{"X", "name=\"x y\"", "z"}}},
      {"escaped quote", "X \"a \\\" b\" c", {{"X", "a \\\" b", "c"}}},
      {"escaped backslash", "X \"a\\\\\" b", {{"X", "a\\\\", "b"}}},
      {"unclosed quote", "X \"abc def", {{"X", "\"abc def"}}},
      {"two quotes", "X \"\" y", {{"X", "", "y"}}},
      {"two apostrophes", "''", {{""}}},
      {"one quote", "\"", {{"\""}}},
      {"mixed outer quotes", "\"a' b", {{"\"a' b"}}},
      {"apostrophe in quotes", "'a\"b' c", {{"a\"b", "c"}}},
      {"quote mid token", "a\"b c\"d e", {{"a\"b c\"d", "e"}}},
      {"backslash outside quotes", "a\\ b", {{"a\\", "b"}}},
      {"quote across line end", "X \"a\r\nb\" c", {{"X", "\"a"}, {"b\" c"}}},
      {"NUL inside", std::string("A\0B c", 5), {{std::string("A\0B", 3), "c"}}},
  };
  // The NUL case is built with an explicit length of 5, as a plain literal would end at the NUL;
  // the parser must treat that character as part of the token.
  for (const auto& c : cases)
    EXPECT_EQ(c.lines, parse(c.text)) << c.name;
}

// Shows what the two options add to the plain behaviour, in which a run of blanks counts as one
// separator.
TEST(RTProtocolParser, TokenizerOptions) {
  const std::string text = "a  b";
  std::vector<std::string> empties, delimiters;
  // Two neighbouring blanks enclose one empty token, so "a  b" yields three tokens.
  tvrq::StringTokenizer e(text.begin(), text.end(), " ", "\"",
                          tvrq::StringTokenizer::ReturnEmptyTokens);
  while (e.GetNext())
    empties.push_back(e.GetToken());
  EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), empties);
  // Here each blank is returned as a token of its own, and no empty token appears between them.
  tvrq::StringTokenizer d(text.begin(), text.end(), " ", "\"",
                          tvrq::StringTokenizer::ReturnDelimiters);
  while (d.GetNext())
    delimiters.push_back(d.GetToken());
  EXPECT_EQ((std::vector<std::string>{"a", " ", " ", "b"}), delimiters);
  // A finished tokenizer stays finished.
  EXPECT_FALSE(d.GetNext());
}

// The parts are compared as numbers: 4.0.19 is below 4.0.188, although as text "19" would sort
// after "188". Missing parts count as 0, so 4.0 equals 4.0.0, and leading zeros do not matter. An
// empty version is below a real one.
TEST(RTProtocolBridgeDetails, VersionsCompareAsDottedNumbers) {
  using tvrq::BridgeDetails;
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"4.0.19", "4.0.188", -1}, {"10.0.1", "4.0.188", 1},    {"4.0.188", "4.0.188", 0},
      {"4.0", "4.0.0", 0},       {"4.0.188.1", "4.0.188", 1}, {"004.0.188", "4.0.188", 0},
      {"4.0.x", "4.0.1", 1},     {"", "4.0.188", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, BridgeDetails::compareVersions(c.a, c.b)) << c.a << " " << c.b;
    // Swapping the arguments must negate the result, so an ordering that is right in one direction
    // only is caught.
    EXPECT_EQ(-c.result, BridgeDetails::compareVersions(c.b, c.a)) << c.b << " " << c.a;
  }
  BridgeDetails d;
  // As long as no version is known, no requirement is met, not even "0".
  EXPECT_FALSE(d.isAtLeast("0"));
  d.setVersion("4.0.19");
  EXPECT_FALSE(d.isAtLeast("4.0.188"));
  d.setVersion("10.0.1");
  EXPECT_TRUE(d.isAtLeast("4.0.188"));
}

// Result calls as text: "id code description".
struct Results {
  std::vector<std::string> calls;
  // The callback holds a pointer to this object, which must therefore outlive each command still
  // pending with it. An empty description leaves a blank at the end, as in "7 0 ".
  tvrq::RTNotificationsController::ResultCallback callback() {
    return [this](unsigned id, RTResponseCodes code, const std::string& d) {
      calls.push_back(std::to_string(id) + " " + std::to_string(static_cast<unsigned>(code)) + " " +
                      d);
    };
  }
};

class RTProtocolCommands : public ::testing::Test {
protected:
  // Before the client: its teardown still reports to it.
  Results results;
  mctest::IoThread io;
  // Built on the I/O thread object above it, so it has to be declared after it and is destroyed
  // before it.
  mctest::RTClient c{io};

  // With id 0 the controller picks the next number; another value is used as given. The id is
  // returned from the I/O thread through a local variable, which works because run returns after
  // the lambda has finished.
  unsigned send(const char* word, const std::string& args, unsigned id = 0) {
    unsigned used = 0;
    io.run([&] { used = c.rt()->sendRTCommand(word, args, results.callback(), id); });
    return used;
  }
  // The ids of the commands that still wait for a response, in ascending order.
  std::vector<unsigned> pending() {
    std::vector<unsigned> ids;
    io.run([&] { ids = c.rt()->pendingIds(); });
    return ids;
  }
};

// The id is put between the word and the arguments. Without arguments the line ends after the id,
// with no blank behind it.
TEST_F(RTProtocolCommands, IdsAndText) {
  EXPECT_EQ(1u, send("QA-TALK-NEXT", ""));
  EXPECT_EQ(2u, send("MUTE", "5 Strict"));
  EXPECT_EQ(40u, send("CHAT-SEND", "x", 40));
  EXPECT_EQ((std::vector<std::string>{"QA-TALK-NEXT 1", "MUTE 2 5 Strict", "CHAT-SEND 40 x"}),
            c.sent());
  EXPECT_EQ((std::vector<unsigned>{1, 2, 40}), pending());
}

// A response ends its command, so the repeated "RESPONSE 7 0" finds no entry and the callback runs
// once.
TEST_F(RTProtocolCommands, Responses) {
  send("HOLD", "1", 7);
  c.receive("RESPONSE 7 0");
  c.receive("RESPONSE 7 0");
  EXPECT_EQ((std::vector<std::string>{"7 0 "}), results.calls);
  results.calls.clear();

  send("HOLD", "1", 8);
  send("HOLD", "1", 9);
  send("HOLD", "1", 10);
  // Three responses in one piece of input. The codes 9 and -1 are both reported as 255, while 5 is
  // kept. A quoted description is one token, and "extra" after it is ignored.
  c.receive("RESPONSE 8 9 \"not allowed\" extra\r\nRESPONSE 9 -1 why\r\nRESPONSE 10 5");
  EXPECT_EQ((std::vector<std::string>{"8 255 not allowed", "9 255 why", "10 5 "}), results.calls);
  EXPECT_TRUE(pending().empty());
}

TEST_F(RTProtocolCommands, BadResponsesLeaveEntries) {
  LogTest::ScopedCapture capture(Log::FLT | Log::WRN);
  send("HOLD", "1", 7);
  // A non-numeric id, a non-numeric code, a missing code (the double blank counts as one
  // separator), an id of 2^32, too large for 32 bits, and a code of 2^31, too large for a signed
  // 32-bit number.
  const char* bad[] = {"RESPONSE x7 0", "RESPONSE 7 zero", "RESPONSE  7", "RESPONSE 4294967296 0",
                       "RESPONSE 7 2147483648"};
  for (const char* b : bad)
    c.receive(b);
  EXPECT_TRUE(results.calls.empty());
  // The command is still pending after all five, so a proper response can complete it later.
  EXPECT_EQ((std::vector<unsigned>{7}), pending());
  // Each failed conversion is one FLT line (the logger folds repeats of the
  // same text into a count).
  size_t flt = 0;
  for (const auto& e : capture->entries()) {
    EXPECT_EQ(Log::FLT, e.level) << e.text;
    if (e.text.rfind("handleResponse - ", 0) == 0)
      ++flt;
    else
      EXPECT_EQ(0u, e.text.rfind("The previous message repeated", 0)) << e.text;
  }
  // Just a lower bound, because folded repeats make the number of lines smaller than the number of
  // failures.
  EXPECT_GE(flt, 1u);
  // An id with a sign is read modulo 2^32; an unknown id goes silently.
  capture->clear();
  // "+7" still completes command 7. The id 12345 belongs to no command and leaves neither a call
  // nor a log entry.
  c.receive("RESPONSE +7 3\r\nRESPONSE 12345 0");
  EXPECT_EQ((std::vector<std::string>{"7 3 "}), results.calls);
  EXPECT_TRUE(capture->entries().empty());
}

// Sent as 9, 3, 5 and released as 3, 5, 9. Each callback gets 255 and, as its description, the
// line that was sent.
TEST_F(RTProtocolCommands, ReleasedInIdOrderWithTheirTexts) {
  send("HOLD", "9", 9);
  send("MUTE", "3 Strict", 3);
  send("DROP", "5", 5);
  // A second command under a pending id is sent, but its callback not kept.
  Results other;
  // The entry of the first command under id 5 remains, so the release reports "DROP 5 5", not the
  // text of the second one.
  io.run([&] { c.rt()->sendRTCommand("DROP", "6", other.callback(), 5); });
  EXPECT_EQ(4u, c.sent().size());
  io.run([&] { c.rt()->cleanup(); });
  EXPECT_EQ((std::vector<std::string>{"3 255 MUTE 3 3 Strict", "5 255 DROP 5 5", "9 255 HOLD 9 9"}),
            results.calls);
  EXPECT_TRUE(other.calls.empty());
  EXPECT_TRUE(pending().empty());
}

// Destroying the meeting objects must not leave a caller waiting: both commands are completed with
// 255, and the controller is gone afterwards.
TEST_F(RTProtocolCommands, TeardownReleasesPendingCommands) {
  send("HOLD", "1");
  send("HOLD", "2");
  io.run([&] { c.client->destroyMeetingObjects(); });
  EXPECT_EQ((std::vector<std::string>{"1 255 HOLD 1 1", "2 255 HOLD 2 2"}), results.calls);
  EXPECT_FALSE(c.rt());
  io.run([&] { c.client->createMeetingObjects(); });
}

TEST_F(RTProtocolCommands, LineBreaksAndNulRefused) {
  // Such characters would break the framing: "a\nMUTE 1 x" would reach the bridge as two lines,
  // the second a command of its own. The NUL string needs its explicit length.
  const std::string args[] = {"a\rb", "a\nMUTE 1 x", std::string("pw\0x", 4)};
  for (const std::string& a : args) {
    LogTest::ScopedCapture capture(Log::WRN | Log::EVT);
    bool calledInside = false;
    unsigned id = 0;
    io.run([&] {
      id = c.rt()->sendRTCommand("PASSWORD", a, results.callback());
      // The refusal must not call back from inside sendRTCommand, since the caller does not have
      // the returned id yet. The callback comes afterwards on the I/O thread, which is why a drain
      // follows.
      calledInside = !results.calls.empty();
    });
    io.drain();
    EXPECT_FALSE(calledInside);
    ASSERT_EQ(1u, results.calls.size());
    // The description holds the word and the id but leaves out the refused arguments.
    EXPECT_EQ(std::to_string(id) + " 255 PASSWORD " + std::to_string(id), results.calls[0]);
    results.calls.clear();
    // Events are captured too, so the single warning also shows that no sent command was logged.
    ASSERT_EQ(1u, capture->entries().size());
    const auto e = capture->entries()[0];
    EXPECT_EQ(Log::WRN, e.level);
    // Not even the first two characters of the arguments may appear in the log.
    EXPECT_EQ(std::string::npos, e.text.find(a.substr(0, 2))) << e.text;
  }
  EXPECT_TRUE(c.sent().empty());
  EXPECT_TRUE(pending().empty());
}

// An exception from a callback is logged and ends the handling of its own line. The second
// response in the same input is still delivered.
TEST_F(RTProtocolCommands, ThrowingCallbackEndsItsOwnLine) {
  LogTest::ScopedCapture capture(Log::FLT);
  io.run([&] {
    c.rt()->sendRTCommand(
        "HOLD", "1",
        [](unsigned, RTResponseCodes, const std::string&) { throw std::runtime_error("x"); }, 1);
  });
  send("HOLD", "2", 2);
  c.receive("RESPONSE 1 0\r\nRESPONSE 2 0");
  EXPECT_EQ((std::vector<std::string>{"2 0 "}), results.calls);
  EXPECT_EQ(1u, capture->entries().size());
  // Released callbacks that throw do not stop the others.
  io.run([&] {
    c.rt()->sendRTCommand(
        "HOLD", "3",
        [](unsigned, RTResponseCodes, const std::string&) { throw std::runtime_error("y"); }, 3);
  });
  send("HOLD", "4", 4);
  // Release goes by id, so the throwing callback of 3 runs before that of 4, which must be reached
  // all the same.
  io.run([&] { c.rt()->cleanup(); });
  EXPECT_EQ("4 255 HOLD 4 4", results.calls.back());
}

// A handler of its own words that records what it gets (and throws on one).
class TestHandler : public tvrq::NotificationHandler {
public:
  explicit TestHandler(std::vector<std::string> words) {
    // Each word's function keeps a pointer to this handler, so the handler has to be removed from
    // the controller before it is destroyed.
    for (const std::string& w : words)
      addFunction(w, [this](const Tokens& t) {
        // Thrown before anything is recorded, so this word never appears in got.
        if (t[0] == "NOTIFY-BOOM") throw std::runtime_error("boom");
        std::string s;
        for (const auto& x : t)
          s += "[" + x + "]";
        got.push_back(s);
      });
  }
  virtual ~TestHandler() = default;
  std::vector<std::string> got;
};

TEST_F(RTProtocolCommands, Dispatch) {
  LogTest::ScopedCapture capture(Log::WRN | Log::FLT | Log::EVT);
  // RESPONSE is a word the controller handles itself. The attempt to add it again is logged and
  // ignored, and the response to command 1 still reaches its callback.
  TestHandler h({"NOTIFY-TEST", "RESPONSE", "NOTIFY-BOOM", "NOTIFY-TEST2"});
  io.run([&] { c.rt()->addHandler(&h); });
  send("HOLD", "1", 1);
  // Six lines in one input: a quoted token, a handler that throws, blanks alone, an unknown word,
  // the version and a response. Neither the exception nor the unknown word may stop the lines
  // after it.
  c.receive("NOTIFY-TEST \"a b\" c\r\nNOTIFY-BOOM\r\n   \r\nNOTIFY-UNKNOWN 1\r\nNOTIFY-VERSION "
            "4.0.188\r\nRESPONSE 1 0");
  EXPECT_EQ((std::vector<std::string>{"[NOTIFY-TEST][a b][c]"}), h.got);
  EXPECT_EQ((std::vector<std::string>{"1 0 "}), results.calls);
  std::string version;
  io.run([&] { version = c.rt()->bridgeDetails()->version(); });
  EXPECT_EQ("4.0.188", version);
  std::vector<std::string> texts;
  for (const auto& e : capture->entries())
    texts.push_back(e.text);
  // The full log in order. A line is logged before its handler runs, so NOTIFY-BOOM appears twice,
  // first as a message and then as a failure. The line of blanks leaves no entry.
  const std::vector<std::string> want = {
      "Duplicate handler for notification 'RESPONSE', ignore",
      "RT_COMMAND: HOLD 1 1",
      "RT_MESSAGE: NOTIFY-TEST, a b, c, ",
      "RT_MESSAGE: NOTIFY-BOOM, ",
      "RT line 'NOTIFY-BOOM' failed: boom",
      "RT_MESSAGE: NOTIFY-UNKNOWN, 1, ",
      "Handler for notification 'NOTIFY-UNKNOWN' isn't found, ignoring",
      "RT_MESSAGE: NOTIFY-VERSION, 4.0.188, ",
      "RT_MESSAGE: RESPONSE, 1, 0, ",
  };
  EXPECT_EQ(want, texts);
  io.run([&] { c.rt()->deleteHandler(&h); });
  // Its words leave the table, the controller's own included.
  c.receive("NOTIFY-TEST x");
  EXPECT_EQ(1u, h.got.size());
  // The return value tells whether a word has a handler. NOTIFY-VERSION was not among the removed
  // handler's words and still works.
  io.run([&] {
    EXPECT_FALSE(c.rt()->handleNotification({"RESPONSE", "1", "0"}));
    EXPECT_TRUE(c.rt()->handleNotification({"NOTIFY-VERSION", "5"}));
  });
}

// A NOTIFY-VERSION without an argument is ignored and keeps the version known so far, be it empty
// or 4.0.19. Tokens after the version are dropped, and a later version replaces the earlier one.
TEST_F(RTProtocolCommands, BridgeVersion) {
  auto version = [&] {
    std::string v;
    io.run([&] { v = c.rt()->bridgeDetails()->version(); });
    return v;
  };
  EXPECT_EQ("", version());
  c.receive("NOTIFY-VERSION");
  EXPECT_EQ("", version());
  c.receive("NOTIFY-VERSION 4.0.19 x");
  EXPECT_EQ("4.0.19", version());
  c.receive("NOTIFY-VERSION");
  EXPECT_EQ("4.0.19", version());
  c.receive("NOTIFY-VERSION 10.0.1");
  EXPECT_EQ("10.0.1", version());
}

TEST_F(RTProtocolCommands, SecretsNeverLogged) {
  // Captures every level, so a secret cannot slip by in a level that the test does not watch.
  LogTest::ScopedCapture capture(~0u);
  const struct {
    const char* word;
    std::string args;
    const char* secret;
  } commands[] = {
      {tvrq::RT_SEND_PASSWORD, "s3cretPw", "s3cretPw"},
      {tvrq::RT_SET_MODERATOR_TOKEN, "47119033", "47119033"},
      {tvrq::RT_DIALOUT_TOKEN, "+15550100 47119034 \"A B\"", "47119034"},
      {"RP_OPEN", "rtmp://h/app?pswd=hunter2 x", "hunter2"},
      {tvrq::RT_SET_APPDATA, "url=http://h/?pswd=hunter3", "hunter3"},
  };
  for (const auto& cmd : commands)
    send(cmd.word, cmd.args);
  // Secrets also arrive from the bridge: a PIN, and a password inside quoted application data.
  c.receive("NOTIFY-PIN 47119035\r\nNOTIFY-APPDATA 1 \"x?pswd=hunter4\"");
  // The five commands are still pending, so the teardown reports their texts. This happens while
  // the capture is open, which puts the release under the same check.
  io.run([&] { c.client->destroyMeetingObjects(); });
  io.run([&] { c.client->createMeetingObjects(); });
  const char* secrets[] = {"s3cretPw", "47119033", "47119034", "hunter2",
                           "hunter3",  "47119035", "hunter4"};
  size_t lines = 0;
  for (const auto& e : capture->entries()) {
    ++lines;
    for (const char* s : secrets)
      EXPECT_EQ(std::string::npos, e.text.find(s)) << e.text;
  }
  // Five commands and two notifications make seven lines at least. With an empty capture the
  // search above would pass without having looked at anything.
  EXPECT_GE(lines, 7u);
  // The teardown tells each command by its masked text.
  ASSERT_EQ(5u, results.calls.size());
  // For these words the whole argument part is masked; in the application data just the value
  // after pswd= is, and the rest of the address stays readable.
  EXPECT_EQ("1 255 PASSWORD 1 ***", results.calls[0]);
  EXPECT_EQ("2 255 SET-MODERATOR 2 ***", results.calls[1]);
  EXPECT_EQ("3 255 DIALOUT 3 ***", results.calls[2]);
  EXPECT_EQ("4 255 RP_OPEN 4 ***", results.calls[3]);
  EXPECT_EQ("5 255 APPDATA 5 url=http://h/?pswd=***", results.calls[4]);
  // What went to the bridge is the command itself.
  EXPECT_EQ("PASSWORD 1 s3cretPw", c.sent()[0]);
}

} // namespace
