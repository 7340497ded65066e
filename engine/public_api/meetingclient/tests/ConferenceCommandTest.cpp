// The meeting client's conference-wide commands: the lines they send, when
// they are refused, and what the bridge's answers (the scripted bridge's,
// and none at all until the tear-down) report to the delegates.

#include "AttendeesManager.h"
#include "ConferenceDescriptor.h"
#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "Support/NotifFixture.h"
#include "Support/RtBridgeRun.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace mcconfcmdtest {

using Client = mctest::CoreTestClient;
using Lines = std::vector<std::string>;
using Command = std::function<void(Client&)>;

// "WORD id rest" with the id replaced by '#', and the id itself.
std::string withoutId(const std::string& line, unsigned* id = nullptr) {
  // Cuts at the first two spaces: "RECORDING 17 True" becomes "RECORDING # True" with id 17.
  // Without a second space the number runs to the end of the line, so "CONF-DROP 5" becomes
  // "CONF-DROP #". A line with no space comes back whole and leaves *id as it was. The number is
  // parsed when id is given, and std::stoul then throws if the second word does not start as a
  // number.
  const size_t a = line.find(' ');
  if (a == std::string::npos) return line;
  const size_t b = line.find(' ', a + 1);
  const std::string number = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  if (id) *id = static_cast<unsigned>(std::stoul(number));
  return line.substr(0, a) + " #" + (b == std::string::npos ? "" : line.substr(b));
}

// Session and VoIP delegate calls, and the dial-out and moderator ones.
Lines reported(const mctest::NotifWorld& w) {
  // Attendee calls such as onAttendeeJoined are not selected here, so a test that cares about them
  // has to count them separately.
  return w.calls({"session", "voip", "dialout", "setModerator"});
}

// One client runs the rows in order, so the ids can be compared across commands. A row passes when
// exactly one line goes out, the line matches once its id is masked, and the delegates heard just
// the warning that row lists. Nothing answers the commands here, so recording and lock stay off
// until the notices further down.
TEST(ConferenceCommand, EveryCommandSendsItsLineByteExact) {
  struct Case {
    const char* name;
    // The commands that answer bool check that answer inside their own lambda; the others return
    // nothing and are judged by their line alone.
    Command run;
    const char* line;
    Lines before; // delegate calls made before the line goes
  } cases[] = {
      {"recording start",
       [](Client& c) { EXPECT_TRUE(c.toggleRecording()); },
       "RECORDING # True",
       {"sessionRecordingWillStart"}},
      {"lock",
       [](Client& c) { EXPECT_TRUE(c.toggleLock()); },
       "SECURE # True",
       {"sessionWillLocked"}},
      {"conference end", [](Client& c) { EXPECT_TRUE(c.stopConference()); }, "CONF-DROP #", {}},
      {"moderator",
       [](Client& c) { EXPECT_TRUE(c.setModerator("4711")); },
       "SET-MODERATOR # 4711",
       {}},
      {"dial-out, invited only",
       [](Client& c) { EXPECT_TRUE(c.dialout("+15551234", "18005550100", "123456", "")); },
       "DIALOUT # +15551234 18005550100 123456",
       {}},
      {"dial-out with a PIN",
       [](Client& c) { EXPECT_TRUE(c.dialout("+15551234", "18005550100", "123456", "9876")); },
       "DIALOUT # +15551234 18005550100 123456 9876",
       {}},
      {"dial-out drop",
       [](Client& c) { EXPECT_TRUE(c.dialoutDrop(30000)); },
       "DIALOUT-DROP # 30000",
       {}},
      {"attribute",
       [](Client& c) { c.conferenceAttributeSet("conference_lobby", "on"); },
       "ATTRIBUTE-SET # conference_lobby on",
       {}},
      {"application data", [](Client& c) { c.setAppData("a b  c"); }, "APPDATA # a b  c", {}},
      {"bundle save", [](Client& c) { c.saveBundle(); }, "BUNDLE-SAVE #", {}},
      {"bundle restore",
       [](Client& c) { c.restoreBundle("eyJhIjoxfQ=="); },
       "BUNDLE-RESTORE # eyJhIjoxfQ==",
       {}},
      {"rooms made",
       [](Client& c) { c.createSubConferenceRooms(4); },
       "SUBCONFERENCE-ROOMS # +4",
       {}},
      {"rooms closed",
       [](Client& c) { c.closeSubConferenceRooms(); },
       "SUBCONFERENCE-ROOMS # -",
       {}},
      {"rooms listed",
       [](Client& c) {
         // Given out of order on purpose: the line must carry the rooms ascending and with nothing
         // between them, 123.
         c.updateSubConferenceRooms({3, 1, 2});
       },
       "SUBCONFERENCE-ROOMS # 123",
       {}},
      {"no rooms", [](Client& c) { c.updateSubConferenceRooms({}); }, "SUBCONFERENCE-ROOMS #", {}},
  };
  mctest::NotifWorld w;
  // Lives outside the loop so that an id handed out for one row is still known in the later ones.
  std::set<unsigned> ids;
  for (const Case& c : cases) {
    w.clear();
    // Counted after clear() and before the command, so that the slice below holds this row's lines
    // and no earlier ones.
    const size_t before = w.sent().size();
    w.c.onIo([&] { c.run(*w.c.client); });
    const Lines sent = w.sentSince(before);
    // An assertion rather than an expectation, because sent[0] is read next; a row that sends
    // nothing ends the test here.
    ASSERT_EQ(1u, sent.size()) << c.name;
    unsigned id = 0;
    EXPECT_EQ(c.line, withoutId(sent[0], &id)) << c.name;
    // insert() gives second == false when the id is already in the set, which is how a reused id
    // shows up.
    EXPECT_TRUE(ids.insert(id).second) << c.name << ": id " << id << " used twice";
    EXPECT_EQ(c.before, reported(w)) << c.name;
  }

  // Recording and locked: the toggles say False, after the other warning.
  w.rt("NOTIFY-RECORDING True 4242 x\r\nNOTIFY-LOCK True x");
  // The two notices may reach the delegates themselves; clearing after them leaves just the
  // warnings made by the toggles.
  w.clear();
  const size_t before = w.sent().size();
  // The same two calls that sent True above must now send False: the client derives the value from
  // the state the notices gave it, not from what it asked for last.
  w.c.onIo([&] {
    EXPECT_TRUE(w.c.client->toggleRecording());
    EXPECT_TRUE(w.c.client->toggleLock());
  });
  const Lines sent = w.sentSince(before);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("RECORDING # False", withoutId(sent[0]));
  EXPECT_EQ("SECURE # False", withoutId(sent[1]));
  EXPECT_EQ((Lines{"sessionRecordingWillStop", "sessionWillUnlocked"}), reported(w));
}

// The commands answering bool need the established call; the others go
// whatever the state. A moderator asks for the role in vain.
TEST(ConferenceCommand, RefusedWithoutTheCallOrAsModerator) {
  mctest::NotifWorld w;
  // Takes away the established call and leaves the rest of the client in place, so the refusals
  // below can be put down to that state.
  w.c.onIo([&] { w.c.client->setStarted(false); });
  const size_t before = w.sent().size();
  w.c.onIo([&] {
    Client& c = *w.c.client;
    EXPECT_FALSE(c.toggleRecording());
    EXPECT_FALSE(c.toggleLock());
    EXPECT_FALSE(c.stopConference());
    EXPECT_FALSE(c.setModerator("1"));
    EXPECT_FALSE(c.dialout("1", "2", "3", ""));
    EXPECT_FALSE(c.dialoutDrop(5));
  });
  EXPECT_TRUE(w.sentSince(before).empty());
  EXPECT_TRUE(reported(w).empty());
  // Two commands without a bool answer, sent in the same state. The count below still starts at
  // the first mark, which works because the six refused commands added no line: 0 + 2 = 2.
  w.c.onIo([&] {
    w.c.client->saveBundle();
    w.c.client->closeSubConferenceRooms();
  });
  EXPECT_EQ(2u, w.sentSince(before).size());

  // The call is put back first; otherwise setModerator would be refused for the missing call and
  // the moderator check would prove nothing.
  w.c.onIo([&] { w.c.client->setStarted(true); });
  w.join(w.ownId, 1, tvrq::types::CallRole::Moderator);
  // A new mark after the join, so that whatever was sent up to then does not count against the
  // refused request.
  const size_t moderator = w.sent().size();
  w.c.onIo([&] { EXPECT_FALSE(w.c.client->setModerator("1")); });
  EXPECT_TRUE(w.sentSince(moderator).empty());
}

// Values that go out as one token may not hold what would split or quote
// them: the command is refused, and the attribute's failure is reported.
TEST(ConferenceCommand, ArgumentsThatAreNotOneTokenAreRefused) {
  // A space, both kinds of quote, the control character 0x01, a tab and DEL (0x7f). The length 2
  // given with the 0x01 entry counts the digit and the control character.
  const std::string bad[] = {"12 34", "12\"3", "12'3", std::string("1\x01", 2), "1\t2", "1\x7f"};
  mctest::NotifWorld w;
  const size_t before = w.sent().size();
  // Each dialout call has the bad value in one position and valid tokens elsewhere, with the PIN
  // left empty in three of them. A refusal therefore points at that one argument, and all four
  // positions get checked.
  for (const std::string& b : bad) {
    w.c.onIo([&] {
      Client& c = *w.c.client;
      EXPECT_FALSE(c.setModerator(b)) << b;
      EXPECT_FALSE(c.dialout(b, "2", "3", "")) << b;
      EXPECT_FALSE(c.dialout("1", b, "3", "")) << b;
      EXPECT_FALSE(c.dialout("1", "2", b, "")) << b;
      EXPECT_FALSE(c.dialout("1", "2", "3", b)) << b;
      // Has no return value to test, so its refusal shows up as a delegate call, counted after the
      // loop.
      c.conferenceAttributeSet(b, "on");
    });
  }
  // Empty is refused for the first three dial-out arguments and for the attribute name. An empty
  // fourth argument is fine, as it merely leaves the PIN off the line.
  w.c.onIo([&] {
    EXPECT_FALSE(w.c.client->dialout("", "2", "3", ""));
    EXPECT_FALSE(w.c.client->dialout("1", "", "3", ""));
    EXPECT_FALSE(w.c.client->dialout("1", "2", "", ""));
    w.c.client->conferenceAttributeSet("", "on");
  });
  // The attribute failures are posted to the I/O thread instead of being reported inside the call.
  // This empty task queues behind them, so they have been delivered by the time the calls are
  // read.
  w.c.onIo([] {}); // the posted failures
  EXPECT_TRUE(w.sentSince(before).empty());
  // One failure for each of the six bad names plus one for the empty name makes seven. The refused
  // bool commands add nothing, as their caller already has the false.
  EXPECT_EQ(Lines(std::size(bad) + 1, "sessionAttributeSetFailed 255"), reported(w));
}

// Commands the bridge never answered report their failure (255) at the
// tear-down, the lock and recording toggles with their line, the dial-out's
// PIN masked; nothing reports a success it never had.
TEST(ConferenceCommand, UnansweredCommandsFailAtTearDown) {
  mctest::NotifWorld w;
  // Every bit of the level mask is set and the capture starts before the first command, so the
  // search at the end covers what is logged while sending as well as at the tear-down.
  LogTest::ScopedCapture cap(0xFFFFFFFFu);
  unsigned lockId = 0, recordingId = 0;
  // Eleven commands that send one line each. Both their number and their order matter: the ids are
  // picked by position below, and the failures are expected in the order sent.
  w.c.onIo([&] {
    Client& c = *w.c.client;
    c.toggleLock();
    c.toggleRecording();
    c.stopConference();
    c.setModerator("4711");
    c.dialout("+15551234", "18005550100", "123456", "9876");
    c.dialoutDrop(30000);
    c.conferenceAttributeSet("conference_lobby", "on");
    c.setAppData("x");
    c.saveBundle();
    c.restoreBundle("b");
    c.createSubConferenceRooms(2);
  });
  const Lines sent = w.sent();
  ASSERT_GE(sent.size(), 2u);
  // Counted from the end, since other lines may have gone out before the commands. With eleven
  // lines, the lock is the eleventh from last and the recording the tenth from last. A command
  // added above moves both positions.
  withoutId(sent[sent.size() - 11], &lockId);
  withoutId(sent[sent.size() - 10], &recordingId);
  // Drops sessionWillLocked and sessionRecordingWillStart, which were made while sending, so that
  // what remains comes from the tear-down.
  w.clear();
  // Stands in for the tear-down: the commands still waiting for an answer are failed here, on the
  // I/O thread.
  w.c.onIo([&] { w.c.client->getRTNotificationsController()->cleanup(); });
  // Ten reports for eleven commands, because the rooms command has no delegate call for its
  // failure. The two toggles carry their whole line with its id, for example "SECURE 12 True",
  // which is why the ids were picked out above.
  EXPECT_EQ(
      (Lines{"sessionLockFailed 255 SECURE " + std::to_string(lockId) + " True",
             "sessionRecordingStartFailed 255 RECORDING " + std::to_string(recordingId) + " True",
             "sessionConferenceStopFailed 255", "setModeratorFailed 255", "dialoutFailed 255",
             "dialoutDropFailed 255", "sessionAttributeSetFailed 255",
             "sessionAppDataSetFailed 255", "voipBundleSaveFailed 255",
             "voipBundleRestoreFailed 255"}),
      reported(w));
  // Looks through the captured texts for the setModerator argument and the dial-out PIN. Both are
  // searched as plain digits, so they must not turn up in any form, not even inside a quoted
  // command line.
  for (const std::string& t : cap->texts()) {
    EXPECT_EQ(std::string::npos, t.find("4711")) << t;
    EXPECT_EQ(std::string::npos, t.find("9876")) << t;
  }
}

// Every row of the answers' table, the bridge answering under its policy.
TEST(ConferenceCommandBridge, EveryAnswerReportsAsItsRowSays) {
  // A row makes the bridge answer one word in a chosen way, runs one command and lists the
  // delegate calls that follow. The policy and configure fields are bare JSON members without
  // braces or a leading comma; the loop adds both.
  struct Case {
    const char* name;
    const char* word;      // policy of this word
    const char* policy;    // its JSON fields, "" for the default
    const char* configure; // bridge configuration first, "" for none
    // Decides which way the toggle goes: with true, toggleRecording() asks for a stop, and a
    // refusal comes back as sessionRecordingStopFailed instead of sessionRecordingStartFailed. The
    // lock flag works the same way.
    bool recordingFirst;   // the conference recording when the row runs
    bool lockedFirst;      // and locked
    Command run;
    // Codes 1 to 5 reach the delegate unchanged, while 9, 77 and 200 are no valid result and
    // become 255. A dial-out text that is no usable number, "soon" or "-5", gives dialoutStarted 0
    // although the states carry 30000. A lock answered with code 0 and a text reports a failure
    // with 0, and sessionLocked still follows. An empty list means that no call may come, as with
    // the exhausted quota.
    Lines expected; // reported after the answer
  } cases[] = {
      {"recording starts",
       "RECORDING",
       "",
       "",
       false,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStarted 4242"}},
      {"low storage is only a warning",
       "RECORDING",
       "",
       R"("recordingStorage":"low")",
       false,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStarted 4242"}},
      {"the low-storage text with a failure",
       "RECORDING",
       R"("code":1,"description":"Warning, available storage space size is too low")",
       "",
       false,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStartFailed 1 Warning, available storage space size is too low"}},
      {"quota exhausted",
       "RECORDING",
       "",
       R"("recordingStorage":"quota")",
       false,
       false,
       [](Client& c) { c.toggleRecording(); },
       {}},
      {"recording refused",
       "RECORDING",
       R"("code":2,"description":"No recorder")",
       "",
       false,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStartFailed 2 No recorder"}},
      {"no valid result is a failure",
       "RECORDING",
       R"("code":9)",
       "",
       false,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStartFailed 255 "}},
      {"recording stops",
       "RECORDING",
       "",
       "",
       true,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStopped 4242"}},
      {"stop refused",
       "RECORDING",
       R"("code":1,"description":"Busy")",
       "",
       true,
       false,
       [](Client& c) { c.toggleRecording(); },
       {"sessionRecordingStopFailed 1 Busy"}},
      {"locks",
       "SECURE",
       "",
       "",
       false,
       false,
       [](Client& c) { c.toggleLock(); },
       {"sessionLocked"}},
      {"lock with a text fails",
       "SECURE",
       R"("description":"Later")",
       "",
       false,
       false,
       [](Client& c) { c.toggleLock(); },
       {"sessionLockFailed 0 Later", "sessionLocked"}},
      {"lock refused",
       "SECURE",
       R"("code":2)",
       "",
       false,
       false,
       [](Client& c) { c.toggleLock(); },
       {"sessionLockFailed 2 "}},
      {"unlock refused",
       "SECURE",
       R"("code":3,"description":"No")",
       "",
       false,
       true,
       [](Client& c) { c.toggleLock(); },
       {"sessionUnlockFailed 3 No"}},
      {"conference ends",
       "CONF-DROP",
       "",
       "",
       false,
       false,
       [](Client& c) { c.stopConference(); },
       {}},
      {"conference end refused",
       "CONF-DROP",
       R"("code":4)",
       "",
       false,
       false,
       [](Client& c) { c.stopConference(); },
       {"sessionConferenceStopFailed 4"}},
      {"moderator refused",
       "SET-MODERATOR",
       R"("code":1,"description":"Wrong PIN")",
       "",
       false,
       false,
       [](Client& c) { c.setModerator("1234"); },
       {"setModeratorFailed 1"}},
      {"moderator granted",
       "SET-MODERATOR",
       "",
       "",
       false,
       false,
       [](Client& c) { c.setModerator("1234"); },
       {}},
      {"dial-out refused",
       "DIALOUT",
       R"("code":2)",
       "",
       false,
       false,
       [](Client& c) { c.dialout("+15551234", "18005550100", "123456", ""); },
       {"dialoutFailed 2"}},
      {"dial-out without a number",
       "DIALOUT",
       R"("description":"soon")",
       "",
       false,
       false,
       [](Client& c) { c.dialout("+15551234", "18005550100", "123456", ""); },
       {"dialoutStarted 0", "dialoutState 30000 1", "dialoutState 30000 2"}},
      {"dial-out with a negative number",
       "DIALOUT",
       R"("description":"-5")",
       "",
       false,
       false,
       [](Client& c) { c.dialout("+15551234", "18005550100", "123456", ""); },
       {"dialoutStarted 0", "dialoutState 30000 1", "dialoutState 30000 2"}},
      {"dial-out no valid result",
       "DIALOUT",
       R"("code":200)",
       "",
       false,
       false,
       [](Client& c) { c.dialout("+15551234", "18005550100", "123456", ""); },
       {"dialoutFailed 255"}},
      {"dial-out drop unknown",
       "DIALOUT-DROP",
       "",
       "",
       false,
       false,
       [](Client& c) { c.dialoutDrop(31234); },
       {"dialoutDropFailed 2"}},
      {"attribute refused",
       "ATTRIBUTE-SET",
       R"("code":5)",
       "",
       false,
       false,
       [](Client& c) { c.conferenceAttributeSet("conference_lobby", "on"); },
       {"sessionAttributeSetFailed 5"}},
      {"application data refused",
       "APPDATA",
       R"("code":1)",
       "",
       false,
       false,
       [](Client& c) { c.setAppData("hello there"); },
       {"sessionAppDataSetFailed 1"}},
      {"application data kept",
       "APPDATA",
       "",
       "",
       false,
       false,
       [](Client& c) { c.setAppData("hello there"); },
       {}},
      {"bundle saved",
       "BUNDLE-SAVE",
       R"("description":"eyJjYWxsIjoxfQ==")",
       "",
       false,
       false,
       [](Client& c) { c.saveBundle(); },
       {"voipBundleSaved eyJjYWxsIjoxfQ=="}},
      {"bundle save refused",
       "BUNDLE-SAVE",
       R"("code":2)",
       "",
       false,
       false,
       [](Client& c) { c.saveBundle(); },
       {"voipBundleSaveFailed 2"}},
      {"bundle save no valid result",
       "BUNDLE-SAVE",
       R"("code":77)",
       "",
       false,
       false,
       [](Client& c) { c.saveBundle(); },
       {"voipBundleSaveFailed 255"}},
      {"bundle restored",
       "BUNDLE-RESTORE",
       "",
       "",
       false,
       false,
       [](Client& c) { c.restoreBundle("eyJjYWxsIjoxfQ=="); },
       {"voipBundleRestored eyJjYWxsIjoxfQ=="}},
      {"bundle restore refused",
       "BUNDLE-RESTORE",
       R"("code":3)",
       "",
       false,
       false,
       [](Client& c) { c.restoreBundle("eyJjYWxsIjoxfQ=="); },
       {"voipBundleRestoreFailed 3"}},
      {"rooms refused: the log only",
       "SUBCONFERENCE-ROOMS",
       R"("code":1)",
       "",
       false,
       false,
       [](Client& c) { c.createSubConferenceRooms(3); },
       {}},
  };
  // One bridge for every row: its storage mode, dial-out ids and the
  // word's policy are set for the row, the client's recording and lock
  // state told to it by the bridge's notices.
  mctest::BridgeRun b;
  // The bridge is configured before the join, so that the client enters as attendee 2000 with the
  // Speaker role, which is not refused when it asks for the moderator role.
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","ownId":2000,"ownRole":"Speaker"})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  for (const Case& c : cases) {
    // Storage mode and dial-out id are reset first and the row's own fields come after them. For
    // the low-storage row the text holds recordingStorage twice, "" and then "low"; the row
    // depends on the later one counting. Starting again at 30000 lets several dial-out rows expect
    // the same id.
    ASSERT_TRUE(b.cmd(std::string(R"({"cmd":"configure","recordingStorage":"","dialoutId":30000)") +
                      (*c.configure ? "," : "") + c.configure + "}"))
        << c.name;
    // Both notices go out for each row, with False too, because an earlier row may have left the
    // client recording or locked and the next toggle would then go the other way.
    b.w.rt(std::string("NOTIFY-RECORDING ") + (c.recordingFirst ? "True" : "False") +
           " 4242 x\r\nNOTIFY-LOCK " + (c.lockedFirst ? "True" : "False") + " x");
    // A row with R"("code":2)" sends {"cmd":"policy","word":"SECURE","code":2}; one with an empty
    // policy sends just the word, which stands for the default answer.
    ASSERT_TRUE(b.cmd(std::string(R"({"cmd":"policy","word":")") + c.word + "\"" +
                      (*c.policy ? "," : "") + c.policy + "}"))
        << c.name;
    // Opened after the row's setup and closed at the end of the iteration, so the texts counted
    // below belong to this row's command and its answer.
    LogTest::ScopedCapture cap(Log::FLT);
    // Must follow the notices above, since delegate calls they cause would otherwise be taken for
    // the row's result.
    b.w.clear();
    b.w.c.onIo([&] { c.run(*b.w.c.client); });
    b.pump();
    Lines got;
    // Leaves out the warnings made before sending, which the byte-exact test already checks.
    // rfind(prefix, 0) looks at position 0 alone, so sessionRecordingWillStart is dropped while
    // sessionRecordingStarted stays.
    for (const std::string& l : reported(b.w))
      if (l.rfind("sessionRecordingWill", 0) != 0 && l.rfind("sessionWill", 0) != 0)
        got.push_back(l);
    EXPECT_EQ(c.expected, got) << c.name;
    // A refused rooms command reaches no delegate, so the log is the one place to see that the
    // answer was handled: exactly one text, naming result 1.
    if (std::string(c.word) == "SUBCONFERENCE-ROOMS") {
      const Lines t = cap->texts();
      ASSERT_EQ(1u, t.size()) << c.name;
      EXPECT_EQ(0u, t[0].find("Invalid response ")) << t[0];
      EXPECT_NE(std::string::npos, t[0].find(" result=1")) << t[0];
    }
    // The word without fields is the same text that a row with an empty policy sends, so the word
    // is back at its default before the next row.
    ASSERT_TRUE(b.cmd(std::string(R"({"cmd":"policy","word":")") + c.word + "\"}"));
  }
}

// The bridge's own notices after its answers: recording and lock follow,
// the dial-out's telephone attendee rings, answers, joins and is dropped,
// and an attribute set comes back as the conference's attribute.
TEST(ConferenceCommandBridge, NoticesFollowTheAnswers) {
  mctest::BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","ownId":2000,"ownRole":"Speaker","dialoutId":30500})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  Client& c = *b.w.c.client;
  b.w.clear();
  // Both toggles run in one task, before the bridge's answers are pumped. That is why the two
  // warnings come first in the expected list and the two results after them.
  b.w.c.onIo([&] {
    c.toggleRecording();
    c.toggleLock();
  });
  b.pump();
  // Read after the pump: the state follows what the bridge reported, and the second pair of
  // toggles relies on it to ask for the opposite.
  EXPECT_TRUE(c.isRecordingActive());
  EXPECT_TRUE(c.isLocked());
  b.w.c.onIo([&] {
    c.toggleRecording();
    c.toggleLock();
  });
  b.pump();
  EXPECT_FALSE(c.isRecordingActive());
  EXPECT_FALSE(c.isLocked());
  EXPECT_EQ((Lines{"sessionRecordingWillStart", "sessionWillLocked", "sessionRecordingStarted 4242",
                   "sessionLocked", "sessionRecordingWillStop", "sessionWillUnlocked",
                   "sessionRecordingStopped 4242", "sessionUnlocked"}),
            reported(b.w));

  b.w.clear();
  b.w.c.onIo([&] { EXPECT_TRUE(c.dialout("+15551234", "18005550100", "123456", "9876")); });
  b.pump();
  // The id configured on the bridge, 30500, comes back in the answer and again in both states, so
  // the caller can match the states to its dial-out.
  EXPECT_EQ((Lines{"dialoutStarted 30500", "dialoutState 30500 1", "dialoutState 30500 2"}),
            reported(b.w));
  // Counted by name because reported() leaves the attendee calls out.
  EXPECT_EQ(1u, b.count("onAttendeeJoined 30500"));
  const auto phone = c.getAttendeesManager()->getAttendee(30500);
  ASSERT_TRUE(phone);
  EXPECT_EQ("+15551234", phone->getPhoneNumber());
  // Dropped by the id that dialoutStarted gave. An id the bridge does not know is answered with
  // code 2, as the row with 31234 shows.
  b.w.c.onIo([&] { EXPECT_TRUE(c.dialoutDrop(30500)); });
  b.pump();
  EXPECT_EQ(1u, b.count("onAttendeeLeft 30500"));
  // Looked up again by id, since phone is a local copy of the pointer taken before the drop and
  // says nothing about the manager's list.
  EXPECT_FALSE(c.getAttendeesManager()->getAttendee(30500));

  b.w.clear();
  b.w.c.onIo([&] { c.conferenceAttributeSet("conference_lobby", "on"); });
  b.pump();
  const Lines r = reported(b.w);
  // The answer to a successful set makes no call of its own, so the single report is the changed
  // attribute.
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(0u, r[0].find("sessionAttributeChanged ")) << r[0];
  // Sent by name and read back by type: the value for "conference_lobby" must be found under
  // Lobby.
  EXPECT_NE(0xFFFFFFFFu, c.getCachedAttribute(tvrq::types::ConferenceAttributeType::Lobby));
}

} // namespace mcconfcmdtest
