// Notifications about the conference as a whole and the own session, as
// transcripts and through the state they leave: the conference record
// (start, restart, the recording flag it keeps), group rights in both
// layouts, attributes and their cache, the attribute request after joining
// per bridge version, the welcome prompt's end, media holds, chat messages,
// lock, recording, Q&A, GUID, PIN, data, time limit, termination, password
// and timers.

#include "BasicHandler.h"
#include "BridgeDetails.h"
#include "ConferenceDescriptor.h"
#include "MeetingClient.h"
#include "Support/NotifTranscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcconfnotiftest {

using Lines = std::vector<std::string>;
using mctest::joinOf;
using mctest::NotifWorld;
using mctest::Transcript;
using mctest::TranscriptCase;

// Each test drives a client with raw bridge lines and judges it by what comes back: recorded
// delegate calls, log texts and getters. A Transcript takes a case name, a bridge version, lines
// sent beforehand, the lines under test and the expected output. The tests written out by hand
// leave that last part empty and check for themselves, picking calls by name with calls(), while
// the table near the end compares the whole transcript. Client calls run inside onIo, and their
// results reach the test through locals captured by reference.
const char* const kConference = "NOTIFY-CONFERENCE 987654321012 4242 False False False 1766000000";

// The conference number stays the same while the id goes from 4242 to 4243. The first record gives
// sessionStarting and sessionStarted, the second only sessionRestarted. After either one the lock
// state and the Q&A mode are reported from the record's flags, which turn from False to True.
TEST(ConferenceNotif, TheFirstRecordStartsTheSessionAndLaterOnesRestartIt) {
  Transcript t({"conference",
                "",
                {},
                {kConference, "NOTIFY-CONFERENCE 987654321012 4243 True True True 1766000009"},
                {}});
  EXPECT_EQ((Lines{"sessionStarting", "sessionStarted", "sessionUnlocked", "sessionQAModeChanged 0",
                   "sessionRestarted", "sessionLocked", "sessionQAModeChanged 1"}),
            t.w.calls({"session"}));
  // The getters must show the second record, not the first. onIo has to finish the lambda before
  // it returns, because other tests read the captured locals right after it.
  t.w.c.onIo([&] {
    const auto& m = *t.w.c.client;
    EXPECT_EQ(4243u, m.getConferenceId());
    EXPECT_EQ(987654321012u, m.getConferenceNumber());
    EXPECT_TRUE(m.isLocked());
    EXPECT_TRUE(m.isQASession());
    EXPECT_EQ(1766000009u, m.getSessionCreationDateTime());
    // Token 4 is not the recording flag.
    EXPECT_FALSE(m.isRecordingActive());
  });
}

// kConference carries only False flags, so the recording state survives only if the restart leaves
// alone what NOTIFY-RECORDING has set.
TEST(ConferenceNotif, ARestartDuringARecordingStaysRecording) {
  // The record sent beforehand starts the session, which makes the same record in the fourth part
  // a restart. Without it the session would only be starting there.
  Transcript t({"recording", "", {kConference}, {"NOTIFY-RECORDING True 4242 x", kConference}, {}});
  bool recording = false;
  t.w.c.onIo([&] { recording = t.w.c.client->isRecordingActive(); });
  EXPECT_TRUE(recording);
  EXPECT_EQ((Lines{"sessionRecordingStarted 4242", "sessionRestarted"}),
            t.w.calls({"sessionRecording", "sessionRestarted"}));
}

// Counting the tokens after NOTIFY-GROUP, the role is 1, the mute policy 3 and the hold flag 5,
// while 7, 9 and 11 carry the three media rights. These count only in the long layout: the Team
// line stops at ten tokens, so its True values at 7 and 9 leave video, sharing and chat off. The
// CoHost line shows the fallbacks, where x as policy becomes Off and x as hold becomes false.
TEST(ConferenceNotif, GroupRightsInBothLayouts) {
  struct Case {
    const char* line;
    // Role used for the lookup, which need not match the word in the line: CoHost ends up under
    // Listener.
    tvrq::types::CallRole role;
    tvrq::GroupState expected;
    // The two numbers are the role and the mute policy, so "2 1" is Speaker with Strict and "4 0"
    // is Listener with Off.
    const char* call;
  } cases[] = {
      {"NOTIFY-GROUP Speaker x Strict x True x",
       tvrq::types::CallRole::Speaker,
       {tvrq::types::CallRole::Speaker, tvrq::types::MutePolicy::Strict, true, false, false, false},
       "sessionGroupChanged 2 1"},
      {"NOTIFY-GROUP Moderator x Relaxed x False x True x True x True",
       tvrq::types::CallRole::Moderator,
       {tvrq::types::CallRole::Moderator, tvrq::types::MutePolicy::Relaxed, false, true, true,
        true},
       "sessionGroupChanged 1 2"},
      {"NOTIFY-GROUP Team x Strict x True x True x True x",
       tvrq::types::CallRole::Team,
       {tvrq::types::CallRole::Team, tvrq::types::MutePolicy::Strict, true, false, false, false},
       "sessionGroupChanged 5 1"},
      {"NOTIFY-GROUP CoHost x x x x x True x True x True",
       tvrq::types::CallRole::Listener,
       {tvrq::types::CallRole::Listener, tvrq::types::MutePolicy::Off, false, true, true, true},
       "sessionGroupChanged 4 0"},
  };
  for (const auto& c : cases) {
    // A new Transcript per case brings its own client, so rights left by an earlier line cannot
    // satisfy a later check.
    Transcript t({"group", "", {}, {c.line}, {}});
    EXPECT_EQ(Lines{c.call}, t.out) << c.line;
    tvrq::GroupState g;
    t.w.c.onIo([&] { g = t.w.c.client->getGroupState(c.role); });
    EXPECT_EQ(c.expected.role, g.role) << c.line;
    EXPECT_EQ(c.expected.mutePolicy, g.mutePolicy) << c.line;
    EXPECT_EQ(c.expected.hold, g.hold) << c.line;
    EXPECT_EQ(c.expected.videoAllowed, g.videoAllowed) << c.line;
    EXPECT_EQ(c.expected.screenSharingAllowed, g.screenSharingAllowed) << c.line;
    EXPECT_EQ(c.expected.chatAllowed, g.chatAllowed) << c.line;
  }
  // Five tokens, one fewer than the Speaker line accepted above: the line is dropped without a
  // call, although role, policy and hold are there.
  Transcript shortLine({"short group", "", {}, {"NOTIFY-GROUP Speaker x Strict x True"}, {}});
  EXPECT_TRUE(shortLine.out.empty());
}

// The attribute request after joining: one line, the names of the bridge's
// version, under a fresh command id and without a pending entry.
TEST(ConferenceNotif, EndOfJoiningAsksForTheAttributesOfTheVersion) {
  // Names common to all versions in the table. The sent line is compared as a whole, so their
  // order counts as much as their presence.
  const std::string base = "call_announceparticipantcount,conference_entrytones,"
                           "conference_exittones,call_jobcodeonenter,conference_recording,"
                           "conference_subconf_policy";
  const std::string policies =
      ",conference_chat_policy,conference_video_policy,conference_ss_policy,"
      "conference_mute_policy,conference_start_wait,conference_start_how,conference_stop_wait,"
      "conference_stop_how,conference_chat_message_private,conference_chat_message_public,"
      "conference_chat_message_host";
  // An empty version is treated like the oldest ones. From 4.0.175 on, two newer names replace
  // conference_appspecific, and from 4.0.176 on the policies follow. 4.0.19 shows that the parts
  // are compared as numbers: as text it would sort after 4.0.175 and get the wrong list.
  struct Case {
    const char* version;
    std::string names;
  } cases[] = {{"", base + ",conference_appspecific"},
               {"4.0.19", base + ",conference_appspecific"},
               {"4.0.174", base + ",conference_appspecific"},
               {"4.0.175", base + ",conference_chat_status,conference_show_attendees"},
               {"4.0.176", base + ",conference_chat_status,conference_show_attendees" + policies},
               {"4.1", base + ",conference_chat_status,conference_show_attendees" + policies}};
  for (const Case& c : cases) {
    Transcript t({"joining", c.version, {}, {"NOTIFY-ENDOFJOINING"}, {}});
    EXPECT_EQ(Lines{"sessionJoined"}, t.out) << c.version;
    const Lines sent = t.w.sentSince(t.sentBefore);
    // Joining may send exactly one line; ASSERT leaves the test before sent[0] is read from an
    // empty list.
    ASSERT_EQ(1u, sent.size()) << c.version;
    EXPECT_EQ(0u, sent[0].rfind("ATTRIBUTE-GET ", 0));
    // "ATTRIBUTE-GET " has 14 characters, so the command id starts at index 14 and ends before the
    // next blank. The client chooses the id, so the expected line is built from it.
    const std::string id = sent[0].substr(14, sent[0].find(' ', 14) - 14);
    EXPECT_EQ("ATTRIBUTE-GET " + id + " " + c.names, sent[0]) << c.version;
    // Starts with one entry, so an empty result can only come from pendingIds().
    std::vector<unsigned> pending{1};
    t.w.c.onIo([&] { pending = t.w.c.client->getRTNotificationsController()->pendingIds(); });
    EXPECT_TRUE(pending.empty());
  }
}

// Six lines give four reports. A value that repeats the cached one is not a change, and neither
// the empty list nor the unknown name nosuch adds a report.
TEST(ConferenceNotif, AnsweredAttributesAreCachedAndReportedOncePerChange) {
  Transcript t({"attributes",
                "",
                {},
                {"NOTIFY-ATTRIBUTES conference_recording=on,,x,conference_chat_status=off=1",
                 "NOTIFY-ATTRIBUTES conference_recording=on",
                 "NOTIFY-CONFERENCE-ATTRIBUTES \" conference_entrytones = off \"",
                 "NOTIFY-ATTRIBUTES conference_recording=off extra", "NOTIFY-ATTRIBUTES",
                 "NOTIFY-ATTRIBUTES nosuch=1,conference_exittones=on"},
                {}});
  const Lines calls = t.w.calls({"sessionAttributeChanged"});
  ASSERT_EQ(4u, calls.size()) << testing::PrintToString(t.out);
  uint32_t recording = 0, entry = 0, exit = 0;
  t.w.c.onIo([&] {
    recording = t.w.c.client->getCachedAttribute(tvrq::types::ConferenceAttributeType::Recording);
    entry = t.w.c.client->getCachedAttribute(tvrq::types::ConferenceAttributeType::EntryTones);
    exit = t.w.c.client->getCachedAttribute(tvrq::types::ConferenceAttributeType::ExitTones);
  });
  EXPECT_NE(0xFFFFFFFFu, recording);
  EXPECT_NE(0xFFFFFFFFu, entry);
  EXPECT_NE(0xFFFFFFFFu, exit);
}

TEST(ConferenceNotif, EndOfWelcomeRunsTheQueuedVideoStart) {
  NotifWorld w;
  w.c.onIo([&] {
    // Writes into the same record as the delegates, which makes the order of the queued command
    // and the delegate call comparable.
    w.c.client->delayVideoCommand([&] { w.c.delegates.record.add("queued video start"); });
  });
  w.rt("NOTIFY-ENDOFWELCOME");
  EXPECT_EQ((Lines{"queued video start", "voipWelcomePlayed"}), w.calls({"queued", "voip"}));
  bool played = false;
  w.c.onIo([&] { played = w.c.client->isWelcomePlayed(); });
  EXPECT_TRUE(played);
}

// The own video asked for while the welcome prompt plays (the own session
// has audio) waits for the prompt's end and starts then.
TEST(ConferenceNotif, AVideoStartAskedDuringTheWelcomeRunsAtItsEnd) {
  NotifWorld w;
  w.rt(joinOf("77"));
  // The capture begins after the join, so it holds only texts from startVideo onwards.
  LogTest::ScopedCapture log(Log::INF);
  bool accepted = false;
  w.c.onIo([&] { accepted = w.c.client->startVideo(false, false); });
  // startVideo answers true although nothing has started yet; being put off counts as accepted.
  EXPECT_TRUE(accepted);
  // Reads the capture afresh on each call, so the second check sees the first two texts again and
  // then the ones written since.
  const auto starts = [&] {
    Lines out;
    for (const std::string& l : log->texts())
      if (l.rfind("startVideo", 0) == 0 || l.rfind("Execute delayed", 0) == 0) out.push_back(l);
    return out;
  };
  EXPECT_EQ((Lines{"startVideo bPresenter = 0 bForce = 0",
                   "startVideo will be delayed till Welcome prompt played"}),
            starts());
  w.rt("NOTIFY-ENDOFWELCOME");
  // The delayed command calls startVideo again with the same two flags. No second text about a
  // delay follows, because the prompt is over by then.
  EXPECT_EQ((Lines{"startVideo bPresenter = 0 bForce = 0",
                   "startVideo will be delayed till Welcome prompt played",
                   "Execute delayed video command", "startVideo bPresenter = 0 bForce = 0"}),
            starts());
  // (The own audio joining reported voipStarted before.)
  EXPECT_EQ(Lines{"voipWelcomePlayed"}, w.calls({"voipWelcome"}));
}

// Empty fixture that only carries the parameter; each TranscriptCase becomes a test of its own.
class ConferenceNotifLines : public ::testing::TestWithParam<TranscriptCase> {};

// The transcript mixes delegate calls and log texts, and equality covers their order and number.
// An empty expected list therefore demands that nothing was recorded, as in ChatShort, where the
// text token is missing.
TEST_P(ConferenceNotifLines, Transcript) {
  const TranscriptCase& c = GetParam();
  Transcript t(c);
  EXPECT_EQ(c.expected, t.out);
}

// Several values sit on a boundary: 4294967301 is 2^32 + 5 and must not wrap to attendee 5,
// 2147483648 is one above the signed 32-bit maximum, and 18446744073709551615 is the largest timer
// id that fits 64 bits. Chat types match exactly, so Broadcast gives 1 and BroadcastSC 2, but
// lower-case broadcast gives 0 like Private. A termination is reported for session 77, not for 5,
// and session 0 is refused with a log text. Lines that are too short, such as NOTIFY-LOCK True,
// leave no output.
const TranscriptCase kCases[] = {
    {"MediaHold",
     "",
     {},
     {"NOTIFY-MEDIA-HOLD True:LICENSE False True:license:x"},
     {"voipMediaOnHold 1 2", "videoMediaOnHold 0 0", "screenSharingMediaOnHold 0 0"}},
    {"MediaHoldKinds",
     "",
     {},
     {"NOTIFY-MEDIA-HOLD True:confmax True:unavail True:Overload"},
     {"voipMediaOnHold 1 1", "videoMediaOnHold 1 3", "screenSharingMediaOnHold 1 4"}},
    {"MediaHoldShort", "", {}, {"NOTIFY-MEDIA-HOLD True:confmax True:unavail"}, {}},
    {"ChatFromAnAttendee",
     "",
     {joinOf("5")},
     {"CHAT-MSG 5 Broadcast aGk="},
     {"onMessageReceived 5 1 hi"}},
    {"ChatTypes",
     "",
     {joinOf("5")},
     {"CHAT-MSG 5 BroadcastSC aGk=", "CHAT-MSG 5 Private aGk=", "CHAT-MSG 5 broadcast aGk="},
     {"onMessageReceived 5 2 hi", "onMessageReceived 5 0 hi", "onMessageReceived 5 0 hi"}},
    {"ChatFromAnUnknownSender",
     "",
     {joinOf("5")},
     {"CHAT-MSG 6 Broadcast aGk="},
     {"WRN Attendee 6 is not found"}},
    {"ChatWithoutSender",
     "",
     {joinOf("5")},
     {"CHAT-MSG 0 Broadcast aGk="},
     {"FLT Invalid SessionId, handler is stopped!"}},
    {"ChatSenderOutOfRange",
     "",
     {joinOf("5")},
     {"CHAT-MSG 4294967301 Broadcast aGk="},
     {"FLT Can't parse 4294967301, error=out of range",
      "FLT Invalid SessionId, handler is stopped!"}},
    // Not base64: the line ends there, nothing reaches the chat.
    {"ChatTextNotBase64",
     "",
     {joinOf("5"), joinOf("6")},
     {"CHAT-MSG 5 Broadcast a*Gk=", "CHAT-MSG 6 Broadcast aGk=x", "CHAT-MSG 5 Private a"},
     {"FLT handleChatMessage - text of 5 is not base64: "
      "attempt to decode a value not in base64 char set",
      "FLT handleChatMessage - text of 6 is not base64: "
      "attempt to decode a value not in base64 char set",
      "FLT handleChatMessage - text of 5 is not base64: "
      "attempt to decode a value not in base64 char set"}},
    {"ChatShort", "", {joinOf("5")}, {"CHAT-MSG 5 Broadcast"}, {}},
    {"Lock",
     "",
     {},
     {"NOTIFY-LOCK True x", "NOTIFY-LOCK False x", "NOTIFY-LOCK True"},
     {"sessionLocked", "sessionUnlocked"}},
    {"Recording",
     "",
     {},
     {"NOTIFY-RECORDING True 7 x", "NOTIFY-RECORDING False 7 x", "NOTIFY-RECORDING True x x"},
     {"sessionRecordingStarted 7", "sessionRecordingStopped 7",
      "FLT exception: not a decimal number"}},
    {"RecordingTexts",
     "",
     {},
     {"NOTIFY-RECORDING-WARNING \"disk low\"", "NOTIFY-RECORDING-FAILURE gone",
      "NOTIFY-RECORDING-FAILURE"},
     {"sessionRecordingWarning disk low", "sessionRecordingFailure gone"}},
    {"QAMode",
     "",
     {},
     {"NOTIFY-QA_MODE True x", "NOTIFY-QA_MODE False"},
     {"sessionQAModeChanged 1"}},
    {"PinAndData",
     "",
     {},
     {"NOTIFY-PIN 4711", "NOTIFY-APPDATA \"a b\"", "NOTIFY-GUID g-1"},
     {"sessionPin 4711", "sessionAppDataChanged a b"}},
    {"TimeLimit",
     "",
     {},
     {"NOTIFY-TIMELIMIT 3600 -5", "NOTIFY-TIMELIMIT 3600 2147483648"},
     {"sessionTimeLimit 3600 -5", "FLT exception: out of range"}},
    {"Termination",
     "",
     {},
     {"NOTIFY-TERMINATION 5 bye", "NOTIFY-TERMINATION 77 \"by moderator\"",
      "NOTIFY-TERMINATION 0 x"},
     {"sessionTerminatedWithReason by moderator", "FLT Invalid SessionId, handler is stopped!"}},
    {"PasswordAndConferenceDrop",
     "",
     {},
     {"PASSWORD-REQUIRED", "NOTIFY-DROP-CONF 1 2"},
     {"sessionPasswordRequired"}},
    {"Timers",
     "",
     {},
     {"NOTIFY-SET-TIMER 42 60 DROP 1234", "NOTIFY-SET-TIMER 18446744073709551615 0 CONF-DROP",
      "NOTIFY-SET-TIMER 43 5 SUBCONF-STOP 2 x", "NOTIFY-EXEC-TIMER 42", "NOTIFY-DELETE-TIMER 43"},
     {"sessionSetTimer 42 60 DROP [1234]", "sessionSetTimer 18446744073709551615 0 CONF-DROP []",
      "sessionSetTimer 43 5 SUBCONF-STOP [2,x]", "sessionExecTimer 42", "sessionDeleteTimer 43"}},
    {"TimersOutOfRange",
     "",
     {},
     {"NOTIFY-SET-TIMER 18446744073709551616 60 DROP 1", "NOTIFY-EXEC-TIMER x",
      "NOTIFY-SET-TIMER 1 4294967296 DROP 1", "NOTIFY-DELETE-TIMER -"},
     {"FLT parse BaseIdentity out of range", "FLT parse BaseIdentity not a decimal number",
      "FLT parse BaseIdentity out of range", "FLT parse BaseIdentity no digits"}},
    {"ConferenceNotANumber",
     "",
     {},
     {"NOTIFY-CONFERENCE 98765x 4242 False False False 1"},
     {"FLT handleNotifyConference - Failed to cast not a decimal number"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ConferenceNotifLines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranscriptCase>& i) {
                           // GoogleTest makes this part of the test's name, so case names must be
                           // unique and hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

} // namespace mcconfnotiftest
