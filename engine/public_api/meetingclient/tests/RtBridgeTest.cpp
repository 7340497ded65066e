// The scripted conference bridge (tests/peers/rtbridge): its join
// transcripts per bridge version, byte for byte, a large conference, the
// password gate, the attribute answer, and each answering policy. Its lines
// are read with a splitter of this test's own, not with the product's parser.

#include "support/DPServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::DPServer;

// Blank-separated tokens; a quoted section keeps its blanks.
std::vector<std::string> splitTokens(const std::string& line) {
  // The quotes stay in the token, as does the backslash of an escape: RESPONSE 1 1 "Wrong
  // password" gives four tokens, the last being "Wrong password" with both its quotes. A quote
  // left open runs on to the end of the line.
  std::vector<std::string> out;
  std::string t;
  char quote = 0;
  bool inToken = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Only a blank outside quotes ends a token. Since inToken is false after it, leading blanks
    // and runs of blanks add no empty tokens.
    if (!quote && c == ' ') {
      if (inToken) out.push_back(t);
      t.clear();
      inToken = false;
      continue;
    }
    inToken = true;
    t += c;
    // Inside quotes a backslash takes the next character with it, so an escaped quote doesn't
    // close the section. Outside quotes a backslash is an ordinary character.
    if (quote && c == '\\' && i + 1 < line.size())
      t += line[++i];
    else if (quote && c == quote)
      quote = 0;
    else if (!quote && (c == '"' || c == '\''))
      quote = c;
  }
  // The last token has no blank after it to push it.
  if (inToken) out.push_back(t);
  return out;
}

// One line the bridge sent, with the number of the message that carried it. Neighbouring lines
// with equal msg travelled together, which is how the tests check batching.
struct Out {
  uint64_t msg;
  std::string line;
};

class RtBridge : public ::testing::Test {
protected:
  // Each test has its own fixture and so its own bridge; configuration, policies, clock and events
  // don't carry over from one test to the next.
  void SetUp() override { bridge.start(); }

  // Any answer other than the ok event is recorded as a failure with the bridge's log beside it.
  // The result lets the caller stop through ASSERT_TRUE, as the later checks mean nothing once a
  // command was refused.
  bool cmd(const std::string& json) {
    const std::string answer = bridge.command(json);
    if (answer.find("\"ev\":\"ok\"") != std::string::npos) return true;
    ADD_FAILURE() << json << " answered '" << answer << "'; the bridge wrote: " << bridge.log();
    return false;
  }
  // Hands the bridge text as if a client had sent it. One call is one message and may hold several
  // lines parted by \r\n; quoting turns those into valid JSON.
  bool rt(const std::string& text) {
    return cmd(R"({"cmd":"rt","text":)" + DPServer::quote(text) + "}");
  }
  // What the bridge sent from event index `from` on (every command's events
  // are in before its answer).
  std::vector<Out> out(size_t from = 0) const {
    // The index counts events of every kind, not only sent lines, so a caller takes it from
    // eventCount() just before the command whose output it wants. With the default of 0 the result
    // holds everything since the bridge started.
    std::vector<Out> r;
    for (const std::string& e : bridge.findEvents({"\"ev\":\"rt-out\""}, from))
      r.push_back({DPServer::uintField(e, "msg"), DPServer::field(e, "line")});
    return r;
  }
  std::vector<std::string> lines(size_t from = 0) const {
    std::vector<std::string> r;
    for (const Out& o : out(from))
      r.push_back(o.line);
    return r;
  }
  // Each message's lines, then a line holding a full stop.
  static std::string transcript(const std::vector<Out>& o) {
    // Lines A and B in one message and C in the next give "A\nB\n.\nC\n.\n", so a change in
    // batching alone already breaks the comparison with the file.
    std::string t;
    for (size_t i = 0; i < o.size(); ++i) {
      // The test of i keeps the first line from looking at an entry before it. A stop goes in
      // wherever the message number changes.
      if (i && o[i].msg != o[i - 1].msg) t += ".\n";
      t += o[i].line + "\n";
    }
    // The loop closes a message only when the next one begins, so the last is closed here. With no
    // lines the transcript stays empty.
    if (!o.empty()) t += ".\n";
    return t;
  }

  DPServer bridge{std::string(VX_SOURCE_DIR) + "/tests/peers/rtbridge/rtbridge.js"};
};

// The name picks the transcript file and labels the test. It differs from the version only where
// the version is empty, since a test label can't be empty.
struct VersionCase {
  const char* name;
  const char* version;
  size_t joinTokens;
};

class RtBridgeJoin : public RtBridge, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RtBridgeJoin, TranscriptOfThreeAttendeesMatchesItsFile) {
  const VersionCase& c = GetParam();
  ASSERT_TRUE(cmd(std::string(R"({"cmd":"configure","attendees":3,"version":)") +
                  DPServer::quote(c.version) + "}"));
  ASSERT_TRUE(cmd(R"({"cmd":"join"})"));
  const std::vector<Out> o = out();
  // Opened as binary so that no line ending is translated before the byte-for-byte comparison.
  std::ifstream in(std::string(VX_SOURCE_DIR) + "/tests/peers/rtbridge/transcripts/join-3-" +
                       c.name + ".txt",
                   std::ios::binary);
  ASSERT_TRUE(in) << c.name;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), transcript(o));

  size_t joins = 0;
  for (const Out& x : o)
    if (x.line.compare(0, 12, "NOTIFY-JOIN ") == 0) {
      // The twelve characters compared include the blank after the word, so a longer word that
      // merely starts the same isn't counted.
      ++joins;
      EXPECT_EQ(c.joinTokens, splitTokens(x.line).size()) << x.line;
    }
  EXPECT_EQ(4u, joins); // three others and the own session
  ASSERT_FALSE(o.empty());
  EXPECT_EQ("NOTIFY-ENDOFJOINING", o.back().line);
}

// Versions compare as dotted numbers: 4.0.19 is below 4.0.188, 10.0.1 above.
INSTANTIATE_TEST_SUITE_P(Table, RtBridgeJoin,
                         ::testing::Values(VersionCase{"none", "", 21},
                                           VersionCase{"4.0.187", "4.0.187", 21},
                                           VersionCase{"4.0.188", "4.0.188", 22},
                                           VersionCase{"4.0.19", "4.0.19", 21},
                                           VersionCase{"10.0.1", "10.0.1", 22}),
                         [](const ::testing::TestParamInfo<VersionCase>& i) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // labels, so 4.0.187 becomes 4_0_187. Labels must also stay distinct
                           // after the replacement.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST_F(RtBridge, AThousandAttendeesJoinInMessagesOfSevenLines) {
  ASSERT_TRUE(cmd(R"({"cmd":"configure","attendees":1000,"batch":7,"version":"4.0.188"})"));
  ASSERT_TRUE(cmd(R"({"cmd":"join"})"));
  std::set<std::string> ids;
  // Counts only the NOTIFY-JOIN lines of each message; other lines in the same message don't add
  // to its number.
  std::map<uint64_t, size_t> perMessage;
  size_t joins = 0;
  for (const Out& o : out()) {
    if (o.line.compare(0, 12, "NOTIFY-JOIN ") != 0) continue;
    const std::vector<std::string> t = splitTokens(o.line);
    ASSERT_EQ(22u, t.size()) << o.line;
    ++joins;
    // The second token is the session id. The set ends up as large as the number of joins only if
    // no id was announced twice.
    ids.insert(t[1]);
    ++perMessage[o.msg];
  }
  EXPECT_EQ(1001u, joins); // and the own session last
  EXPECT_EQ(1001u, ids.size());
  // The own session's line must not top up the last batch: 1001 is 143 x 7, so if it joined the
  // six left over there would be 143 full messages instead of 142.
  size_t full = 0;
  for (const auto& m : perMessage) {
    EXPECT_LE(m.second, 7u);
    full += m.second == 7;
  }
  EXPECT_EQ(142u, full); // 1000 = 142 x 7 + 6
}

TEST_F(RtBridge, PasswordGateHoldsTheJoinUntilTheRightPassword) {
  ASSERT_TRUE(cmd(R"({"cmd":"configure","attendees":1,"password":"s3 cret"})"));
  ASSERT_TRUE(cmd(R"({"cmd":"join"})"));
  EXPECT_EQ(std::vector<std::string>{"PASSWORD-REQUIRED"}, lines());
  // Taken before the command, so that the lines read afterwards are its answers alone and not the
  // first PASSWORD-REQUIRED.
  size_t mark = bridge.eventCount();
  ASSERT_TRUE(rt("PASSWORD 1 wrong"));
  EXPECT_EQ(std::vector<std::string>({"RESPONSE 1 1 \"Wrong password\"", "PASSWORD-REQUIRED"}),
            lines(mark));
  mark = bridge.eventCount();
  // The password holds a blank and is quoted to stay one token.
  ASSERT_TRUE(rt("PASSWORD 2 \"s3 cret\""));
  const std::vector<std::string> l = lines(mark);
  // Stops here on a short answer, because the checks below index into the list. Four lines are the
  // answer, the conference, at least one line between and the end of joining.
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ("RESPONSE 2 0", l[0]);
  EXPECT_EQ(0u, l[1].find("NOTIFY-CONFERENCE "));
  EXPECT_EQ("NOTIFY-ENDOFJOINING", l.back());
}

TEST_F(RtBridge, AttributeRequestIsAnsweredWithTheKnownNames) {
  ASSERT_TRUE(cmd(R"({"cmd":"configure","attributes":{"conference_lobby":"wait"}})"));
  // The unknown name is left out of the answer without making the request fail. The chat policy
  // wasn't configured by this test, so its value is the bridge's own default.
  ASSERT_TRUE(rt("ATTRIBUTE-GET 9 conference_lobby,conference_chat_policy,nosuch_name"));
  EXPECT_EQ(std::vector<std::string>(
                {"RESPONSE 9 0",
                 "NOTIFY-ATTRIBUTES conference_lobby=wait,conference_chat_policy=h7p3l0"}),
            lines());
  const std::vector<Out> o = out();
  EXPECT_EQ(o[0].msg, o[1].msg); // one message
}

// One policy and the answers to two MUTE requests in a row; the second shows whether the policy
// lasts beyond the first.
struct PolicyCase {
  const char* name;
  const char* policy;              // JSON members after "word"
  std::vector<std::string> first;  // lines answering "MUTE 7 ..."
  std::vector<std::string> second; // lines answering "MUTE 8 ..."
};

class RtBridgePolicy : public RtBridge, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(RtBridgePolicy, Answers) {
  // An empty policy sends no command at all, so the Default case shows how the bridge answers when
  // no policy was set.
  if (*GetParam().policy)
    ASSERT_TRUE(cmd(std::string(R"({"cmd":"policy","word":"MUTE",)") + GetParam().policy + "}"));
  ASSERT_TRUE(rt("MUTE 7 1234 Strict"));
  // Another word is answered at once whatever MUTE's policy: its line marks
  // where MUTE's answer would have been.
  ASSERT_TRUE(rt("HOLD 70 1234 True"));
  std::vector<std::string> expected = GetParam().first;
  expected.push_back("RESPONSE 70 0");
  EXPECT_EQ(expected, lines());
  // From here only the second answer counts. With SixOnce the code 6 is used up by request 7, and
  // request 8 gets 0.
  size_t mark = bridge.eventCount();
  ASSERT_TRUE(rt("MUTE 8 1234 False"));
  EXPECT_EQ(GetParam().second, lines(mark));
}

// A description with a blank goes out quoted and a single word goes out bare. Never expects no
// line for either request, which the HOLD answer makes visible without waiting.
INSTANTIATE_TEST_SUITE_P(
    Table, RtBridgePolicy,
    ::testing::Values(PolicyCase{"Default", "", {"RESPONSE 7 0"}, {"RESPONSE 8 0"}},
                      PolicyCase{"CodeAndDescription",
                                 R"("code":3,"description":"No rights here")",
                                 {"RESPONSE 7 3 \"No rights here\""},
                                 {"RESPONSE 8 3 \"No rights here\""}},
                      PolicyCase{"OneWordDescription",
                                 R"("code":5,"description":"busy")",
                                 {"RESPONSE 7 5 busy"},
                                 {"RESPONSE 8 5 busy"}},
                      PolicyCase{"Never", R"("never":true)", {}, {}},
                      PolicyCase{"SixOnce", R"("once":6)", {"RESPONSE 7 6"}, {"RESPONSE 8 0"}}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return i.param.name; });

TEST_F(RtBridge, DelayedAnswerWaitsForTheBridgesClock) {
  // The delay runs from each request's arrival. Request 3 arrives at 0 and is due at 500; request
  // 4 arrives at 499 and is due at 999, which the last advance of 499 from 500 reaches exactly.
  ASSERT_TRUE(cmd(R"({"cmd":"policy","word":"CHAT-SEND","delay":500})"));
  ASSERT_TRUE(rt("CHAT-SEND 3 1001 aGVsbG8="));
  ASSERT_TRUE(cmd(R"({"cmd":"advance","ms":499})"));
  EXPECT_TRUE(lines().empty());
  ASSERT_TRUE(rt("CHAT-SEND 4 1002 aGk="));
  ASSERT_TRUE(cmd(R"({"cmd":"advance","ms":1})"));
  EXPECT_EQ(std::vector<std::string>{"RESPONSE 3 0"}, lines());
  ASSERT_TRUE(cmd(R"({"cmd":"advance","ms":499})"));
  EXPECT_EQ(std::vector<std::string>({"RESPONSE 3 0", "RESPONSE 4 0"}), lines());
}

// CHAT-SEND reaches its addressees as CHAT-MSG from the sender, never the
// sender itself; a private message to nobody the bridge knows is refused.
TEST_F(RtBridge, ChatReachesItsAddressees) {
  ASSERT_TRUE(cmd(R"({"cmd":"configure","attendees":3,"ownId":2000})"));
  // The role list reaches 1001 and 1003 but not 1002. SC:3 reaches nobody and is still answered
  // with 0, whereas the private message to 999 is refused.
  ASSERT_TRUE(rt("CHAT-SEND 5 SC:-1 aGk=\r\nCHAT-SEND 6 Moderator,Listener aGk=\r\n"
                 "CHAT-SEND 7 1002 aGk=\r\nCHAT-SEND 8 999 aGk=\r\nCHAT-SEND 9 SC:3 aGk="));
  EXPECT_EQ(std::vector<std::string>({"RESPONSE 5 0", "RESPONSE 6 0", "RESPONSE 7 0",
                                      "RESPONSE 8 3 \"No addressee\"", "RESPONSE 9 0"}),
            lines());
  // Copies for the other attendees are reported as chat-msg events with their addressee, apart
  // from the lines sent to the client under test, so lines() doesn't show them.
  std::vector<std::string> chats;
  for (const std::string& e : bridge.findEvents({"\"ev\":\"chat-msg\""}))
    chats.push_back(std::to_string(DPServer::uintField(e, "to")) + " " +
                    DPServer::field(e, "line"));
  EXPECT_EQ(std::vector<std::string>(
                {"1001 CHAT-MSG 2000 BroadcastSC aGk=", "1002 CHAT-MSG 2000 BroadcastSC aGk=",
                 "1003 CHAT-MSG 2000 BroadcastSC aGk=", "1001 CHAT-MSG 2000 Broadcast aGk=",
                 "1003 CHAT-MSG 2000 Broadcast aGk=", "1002 CHAT-MSG 2000 Private aGk="}),
            chats);
  const size_t mark = bridge.eventCount();
  // This one is addressed to the own session and so appears among the sent lines. The command
  // takes plain text, and the bridge sends it as Base64: hi becomes aGk=.
  ASSERT_TRUE(cmd(R"({"cmd":"chat","from":1001,"type":"Private","text":"hi"})"));
  EXPECT_EQ(std::vector<std::string>{"CHAT-MSG 1001 Private aGk="}, lines(mark));
}

// Timers: the answer names the bridge's 64-bit id, everyone hears the timer
// set, and it runs when the bridge's clock reaches its delay (seconds).
TEST_F(RtBridge, TimersRunOnTheBridgesClock) {
  // The id is 2^64 - 2, given as a string because a JSON number read as a double would be rounded.
  // The second timer then takes 2^64 - 1, the largest 64-bit value.
  ASSERT_TRUE(cmd(R"({"cmd":"configure","timerId":"18446744073709551614"})"));
  ASSERT_TRUE(rt("SET-TIMER 3 60 DROP 1234\r\nSET-TIMER 4 1 CONF-DROP\r\nSET-TIMER 5 x"));
  EXPECT_EQ(std::vector<std::string>({"RESPONSE 3 0 18446744073709551614",
                                      "NOTIFY-SET-TIMER 18446744073709551614 60 DROP 1234",
                                      "RESPONSE 4 0 18446744073709551615",
                                      "NOTIFY-SET-TIMER 18446744073709551615 1 CONF-DROP",
                                      "RESPONSE 5 4 \"Bad timer\""}),
            lines());
  size_t mark = bridge.eventCount();
  // The timer of 1 s is due at 1000 ms: nothing may come at 999, and the next millisecond runs it.
  ASSERT_TRUE(cmd(R"({"cmd":"advance","ms":999})"));
  EXPECT_TRUE(lines(mark).empty());
  ASSERT_TRUE(cmd(R"({"cmd":"advance","ms":1})"));
  EXPECT_EQ(std::vector<std::string>{"NOTIFY-EXEC-TIMER 18446744073709551615"}, lines(mark));
  mark = bridge.eventCount();
  // Deleting the same timer twice: the first is answered and announced, the second finds nothing
  // and is only refused.
  ASSERT_TRUE(rt("DELETE-TIMER 6 18446744073709551614\r\nDELETE-TIMER 7 18446744073709551614"));
  EXPECT_EQ(std::vector<std::string>({"RESPONSE 6 0", "NOTIFY-DELETE-TIMER 18446744073709551614",
                                      "RESPONSE 7 1 \"No such timer\""}),
            lines(mark));
  mark = bridge.eventCount();
  // Goes past the 60 s at which the first timer was due. Silence shows that the deletion cancelled
  // it, and that the timer which already ran doesn't repeat.
  ASSERT_TRUE(cmd(R"({"cmd":"advance","ms":60000})"));
  EXPECT_TRUE(lines(mark).empty());
  // A refusal by policy sets nothing.
  ASSERT_TRUE(cmd(R"({"cmd":"policy","word":"SET-TIMER","code":2})"));
  mark = bridge.eventCount();
  ASSERT_TRUE(rt("SET-TIMER 8 1 CONF-DROP"));
  EXPECT_EQ(std::vector<std::string>{"RESPONSE 8 2"}, lines(mark));
}

TEST_F(RtBridge, VideoProposalsAreAnsweredAndAnnounced) {
  // With the own role set to Moderator, a proposal to that group reaches 2000 as well as 1001;
  // unlike chat, it doesn't leave out the sender. The Speaker group is 1002 alone.
  ASSERT_TRUE(cmd(R"({"cmd":"configure","attendees":3,"ownId":2000,"ownRole":"Moderator"})"));
  ASSERT_TRUE(rt("VIDEO-PROPOSAL 3 1002 False\r\nVIDEO-PROPOSAL 4 999 True\r\n"
                 "VIDEO-PROPOSAL-GROUP 5 True Moderator\r\nVIDEO-PROPOSAL-GROUP 6 False Speaker\r\n"
                 "VIDEO-REJECT 7"));
  EXPECT_EQ(std::vector<std::string>({"RESPONSE 3 0", "NOTIFY-VIDEO-PROPOSAL 1002 False",
                                      "RESPONSE 4 2 \"Unknown session\"", "RESPONSE 5 0",
                                      "NOTIFY-VIDEO-PROPOSAL 1001 True",
                                      "NOTIFY-VIDEO-PROPOSAL 2000 True", "RESPONSE 6 0",
                                      "NOTIFY-VIDEO-PROPOSAL 1002 False", "RESPONSE 7 0"}),
            lines());
}

TEST_F(RtBridge, DropsCarryTheirReasons) {
  ASSERT_TRUE(cmd(R"({"cmd":"configure","attendees":3})"));
  // Only 1001 and 1003 leave. The reason holds blanks, so it is quoted in each notice.
  ASSERT_TRUE(cmd(R"({"cmd":"drop","ids":[1001,1003],"reason":"Distributed conference ended"})"));
  EXPECT_EQ(
      std::vector<std::string>({"NOTIFY-DROP 1001 Moderator \"Distributed conference ended\"",
                                "NOTIFY-DROP 1003 Moderator \"Distributed conference ended\""}),
      lines());
  // Those who left no longer receive chat.
  ASSERT_TRUE(rt("CHAT-SEND 3 1001 aGk="));
  EXPECT_EQ("RESPONSE 3 3 \"No addressee\"", lines().back());
}

TEST_F(RtBridge, GroupMediaAndNotificationLayouts) {
  // With only mute and hold given the line has the short layout of 7 tokens. The next command adds
  // rights, video and chat and gets 12, with its unset mute and hold sent as False.
  ASSERT_TRUE(cmd(R"({"cmd":"group","role":"Moderator","mute":"Strict","hold":true})"));
  ASSERT_TRUE(cmd(R"({"cmd":"group","role":"Speaker","rights":true,"video":true,"chat":true})"));
  ASSERT_TRUE(cmd(R"({"cmd":"media","id":5,"media":"audio:h(license),video:p"})"));
  // Fields are written in the given order, and only the one with a blank is quoted.
  ASSERT_TRUE(cmd(R"({"cmd":"notify","word":"NOTIFY-ATTENDEE","fields":[5,"+1","Bob B"]})"));
  const std::vector<std::string> l = lines();
  EXPECT_EQ(std::vector<std::string>({"NOTIFY-GROUP Moderator - Strict - True -",
                                      "NOTIFY-GROUP Speaker - False - False - True - False - True",
                                      "NOTIFY-SET_MEDIA 5 audio:h(license),video:p",
                                      "NOTIFY-ATTENDEE 5 +1 \"Bob B\""}),
            l);
  ASSERT_EQ(4u, l.size());
  EXPECT_EQ(7u, splitTokens(l[0]).size());
  EXPECT_EQ(12u, splitTokens(l[1]).size());
}

TEST_F(RtBridge, SendsTheTestsLinesAsOneMessageAndReportsWhatItReceived) {
  ASSERT_TRUE(cmd(R"({"cmd":"send","lines":["NOTIFY-LOCK True 0","NOTIFY-QA_MODE False 0"]})"));
  const std::vector<Out> o = out();
  ASSERT_EQ(2u, o.size());
  EXPECT_EQ(o[0].msg, o[1].msg);
  EXPECT_EQ("NOTIFY-LOCK True 0", o[0].line);
  ASSERT_TRUE(rt("MUTE-SELF 11 True\r\nHOLD-SELF 12 False"));
  // Received lines are reported one event each, even though both came in a single message.
  EXPECT_EQ(2u, bridge.findEvents({"\"ev\":\"rt-in\""}).size());
  EXPECT_EQ(std::vector<std::string>(
                {"NOTIFY-LOCK True 0", "NOTIFY-QA_MODE False 0", "RESPONSE 11 0", "RESPONSE 12 0"}),
            lines());
}

} // namespace
