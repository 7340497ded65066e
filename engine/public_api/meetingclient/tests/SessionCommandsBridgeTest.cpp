// The session's commands against the scripted RT bridge: the lines the
// bridge receives, byte for byte, and the failure callbacks its answers
// raise under its per-word policy.

#include "MeetingClientSession.h"

#include "Support/SessionFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sessioncommandsbridgetest {

using Lines = std::vector<std::string>;

// Keeps a line when it is the bare word or the word followed by a blank. A longer word that merely
// begins with this one is left out, and a line without id or arguments still counts.
Lines startingWith(const Lines& all, const std::string& word) {
  Lines out;
  for (const std::string& l : all)
    if (l.rfind(word + " ", 0) == 0 || l == word) out.push_back(l);
  return out;
}

// The id the client gave a line ("WORD id ...").
std::string idOf(const std::string& line) {
  // Takes the token between the first and the second blank, or up to the end when there is no
  // second one. For "SET-TIMER 5 120 CONF-DROP", a is 10 and b is 11, which gives "5". Without any
  // blank, npos + 1 wraps to 0 and the whole line comes back.
  const size_t a = line.find(' ') + 1;
  const size_t b = line.find(' ', a);
  return line.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// One command with the line and callback expected for it. The word is used twice: it selects the
// bridge's policy and then finds the line among those received, so it must match the wire spelling
// exactly.
struct BridgeRow {
  const char* word;
  std::function<void(tvrq::MeetingClientSession&)> call;
  std::string args;     // what the bridge receives after the id ("" for none)
  std::string callback; // what the failure answer (code 3) raises, "" for nothing
};

TEST(SessionCommandsBridge, LinesAtTheBridgeAndTheFailureCallbacksOfTheirAnswers) {
  // Chat text travels as base64: the three bytes e2 82 ac of the euro sign become "4oKs".
  // CHAT-SEND leaves its callback empty because that callback carries the message id, known only
  // at run time; the end of the loop checks it.
  const std::vector<BridgeRow> rows = {
      {"APPDATA", [](tvrq::MeetingClientSession& s) { s.setAppData("k=v"); }, "k=v",
       "sessionAppDataSetFailed 3"},
      {"ATTRIBUTE-SET", [](tvrq::MeetingClientSession& s) { s.conferenceAttributeSet("N", "1"); },
       "N 1", "sessionAttributeSetFailed 3"},
      {"CHAT-SEND",
       [](tvrq::MeetingClientSession& s) { s.sendBroadcastMessage(3, "\xe2\x82\xac"); },
       "Moderator,Speaker 4oKs", ""},
      {"BUNDLE-SAVE", [](tvrq::MeetingClientSession& s) { s.saveBundle(); }, "",
       "voipBundleSaveFailed 3"},
      {"BUNDLE-RESTORE", [](tvrq::MeetingClientSession& s) { s.restoreBundle("b"); }, "b",
       "voipBundleRestoreFailed 3"},
      {"SET-TIMER", [](tvrq::MeetingClientSession& s) { s.setConferenceDropTimer(120); },
       "120 CONF-DROP", ""},
      {"SUBCONFERENCE-ROOMS",
       [](tvrq::MeetingClientSession& s) {
         // The room numbers are written as digits without separators, hence "134".
         s.updateSubConferenceRooms({1, 3, 4});
       },
       "134", ""},
      {"DIALOUT", [](tvrq::MeetingClientSession& s) { s.dialout("15550100", "15550199", "9", ""); },
       "15550100 15550199 9", ""},
  };
  for (const BridgeRow& r : rows) {
    SCOPED_TRACE(r.word);
    mctest::SessionWorld w;
    w.configure();
    mctest::SessionBridge b(w);
    ASSERT_TRUE(b.cmd(R"({"cmd":"configure","attendees":1})"));
    ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
    b.pump();
    // The refusal is set for this row's word only, and after the join, so the session is already
    // up when its command is turned down.
    ASSERT_TRUE(b.cmd(std::string(R"({"cmd":"policy","word":")") + r.word +
                      R"(","code":3,"description":"refused"})"));
    r.call(*w.session);
    // The command is handed over as a job. The drain lets it run, and only then can the pump carry
    // its line to the bridge and the answer back.
    w.io.drain();
    b.pump();
    const Lines got = startingWith(b.inLines, r.word);
    ASSERT_EQ(1u, got.size());
    const std::string id = idOf(got[0]);
    // The id is read back from the line, not fixed in the table. Everything around it is compared
    // exactly, including that no blank follows the id when there are no arguments.
    EXPECT_EQ(std::string(r.word) + " " + id + (r.args.empty() ? "" : " " + r.args), got[0]);
    if (!r.callback.empty()) EXPECT_EQ(1u, w.delegates.record.count(r.callback));
    if (std::string(r.word) == "CHAT-SEND")
      EXPECT_EQ(1u, w.delegates.record.count("onMessageSendFailed " + id + " 3"));
  }
}

} // namespace sessioncommandsbridgetest
