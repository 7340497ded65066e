// Notifications about the lobby, sub-conference rooms, presenter proposals,
// video proposals and dial-out, as transcripts: lobby words in any case,
// dial-out words in exact case, room lists, admission and room moves of the
// own session and of others, proposal parameters, video proposals and
// rejections.

#include "BasicHandler.h"
#include "Support/NotifTranscript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mclobbynotiftest {

using Lines = std::vector<std::string>;
using mctest::joinOf;
using mctest::Transcript;
using mctest::TranscriptCase;
using tvrq::BasicHandler;

// Checks how the client turns lobby, room, dial-out and proposal notifications into callbacks and
// log lines. Two tests stand alone: one calls the proposal parameter parser directly, the other
// sends video proposals through a NotifWorld and reads the captured log. The rest is table driven:
// each kCases row holds the joins, the notifications and the lines expected, and Transcript plays
// the row for the LobbyNotif test to compare.
TEST(LobbyNotifProposal, ParametersOfAPresenterProposal) {
  // Each row holds the token, the expected fields and the number of fault lines. A later key wins,
  // so mode=return,mode=director gives 2, but a number that fails to parse leaves the earlier one:
  // from=12,from=x keeps 12 and logs one fault. Parsing goes on past a bad item, as
  // from=x,mode=return still gives mode 1. An unknown mode or key, an empty item and a word
  // without = log nothing, and from=-1 wraps to 4294967295, the largest uint32_t.
  struct Case {
    const char* token;
    uint32_t mode;
    uint32_t from;
    size_t faults;
  } cases[] = {{"mode=director,from=12", 2, 12, 0},
               {"from=x,mode=return", 1, 0, 1},
               {"", 0, 0, 0},
               {"mode=return,mode=director", 2, 0, 0},
               {"mode=boss", 0, 0, 0},
               {"from=12,from=x", 0, 12, 1},
               {"from=3=4,,x,mode", 0, 0, 1},
               {"size=4,from=-1", 0, 4294967295u, 0}};
  for (const Case& c : cases) {
    // A new capture for each row starts the fault count at zero, so one row's faults can't be
    // counted in the next.
    LogTest::ScopedCapture log(Log::FLT);
    const tvrq::types::ProposalParams p = BasicHandler::parseBroadcastProposalParams(c.token);
    EXPECT_EQ(c.mode, p.mode) << c.token;
    EXPECT_EQ(c.from, p.from) << c.token;
    EXPECT_EQ(c.faults, log->texts().size()) << c.token;
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason that
    // follows the prefix is left open.
    for (const std::string& l : log->texts())
      EXPECT_EQ(
          0u,
          l.rfind("parseBroadcastProposalParams - sessionId - Failed to cast BaseIdentity ", 0));
  }
}

// A withdrawn video right restarts the own video, not as a presenter; a
// granted one starts nothing.
TEST(LobbyNotifVideo, AWithdrawnProposalRestartsTheOwnVideo) {
  mctest::NotifWorld w;
  w.rt(joinOf("5", "audio,video:p"));
  // The own video is started before the proposals arrive, and ahead of the capture, so that this
  // first start isn't among the lines read below.
  w.c.onIo([&] { w.c.client->startVideo(true, false); });
  LogTest::ScopedCapture log(Log::INF);
  w.rt("NOTIFY-VIDEO-PROPOSAL 5 True");
  Lines starts;
  for (const std::string& l : log->texts())
    if (l.rfind("startVideo ", 0) == 0) starts.push_back(l);
  // Checked between the two notifications, so that a start found after the second one can be put
  // down to the withdrawal.
  EXPECT_TRUE(starts.empty());
  w.rt("NOTIFY-VIDEO-PROPOSAL 5 False");
  for (const std::string& l : log->texts())
    if (l.rfind("startVideo ", 0) == 0) starts.push_back(l);
  // Exactly one line is expected: the first start passed true and false, while the restart logs
  // presenter 0 and force 1.
  EXPECT_EQ(Lines{"startVideo bPresenter = 0 bForce = 1"}, starts);
}

class LobbyNotif : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(LobbyNotif, Transcript) {
  const TranscriptCase& c = GetParam();
  Transcript t(c);
  // The whole list is compared, so a missing, extra or reordered line fails the row. Log lines
  // stand after the callback lines: in VideoProposals the warning about attendee 6 follows
  // handleVideoReject, though the reject was sent later.
  EXPECT_EQ(c.expected, t.out);
}

// Rows show which state carries over and which input is dropped. In RoomMoves the leave of 5
// reports room 2, kept from the enter before it, so the order of notifications matters. Session 77
// is the own one: admitting it adds sessionLobbyAdmit, admitting 5 doesn't. Room lists take one
// digit per room, so 102 gives [1,0,2], and 12a skips the a with a warning. Id 0 is refused with a
// fault. Broadcast proposals and rejections that name only audio or video give no line, nor does a
// reject reason in the wrong case, such as denied.
const TranscriptCase kCases[] = {
    {"LobbyModesInAnyCase",
     "",
     {},
     {"NOTIFY-LOBBY-MODE WAIT", "NOTIFY-LOBBY-MODE off", "NOTIFY-LOBBY-MODE Reject",
      "NOTIFY-LOBBY-MODE tEaM", "NOTIFY-LOBBY-MODE closed", "NOTIFY-LOBBY-MODE"},
     {"sessionLobbyMode 2", "sessionLobbyMode 1", "sessionLobbyMode 3", "sessionLobbyMode 4",
      "sessionLobbyMode 0", "WRN Cannot parse lobby mode: closed"}},
    {"DialoutWordsInExactCase",
     "",
     {},
     {"NOTIFY-DIALOUT 9 RINGING", "NOTIFY-DIALOUT 9 ANSWER", "NOTIFY-DIALOUT 9 CONFIRM",
      "NOTIFY-DIALOUT 9 NOCONFIRM", "NOTIFY-DIALOUT 9 NOANSWER", "NOTIFY-DIALOUT 9 CONGESTION",
      "NOTIFY-DIALOUT 9 UNAVAILABLE", "NOTIFY-DIALOUT 9 BUSY", "NOTIFY-DIALOUT 9 CANCEL",
      "NOTIFY-DIALOUT 9 ringing", "NOTIFY-DIALOUT 0 BUSY", "NOTIFY-DIALOUT 9"},
     {"dialoutState 9 1", "dialoutState 9 2", "dialoutState 9 3", "dialoutState 9 4",
      "dialoutState 9 5", "dialoutState 9 6", "dialoutState 9 7", "dialoutState 9 8",
      "dialoutState 9 9", "dialoutState 9 0", "WRN Cannot parse dialout status: ringing",
      "FLT Invalid SessionId, ignore handleNotifyDialout"}},
    {"Rooms",
     "",
     {},
     {"NOTIFY-SUBCONFERENCE-ROOMS -", "NOTIFY-SUBCONFERENCE-ROOMS 102",
      "NOTIFY-SUBCONFERENCE-ROOMS 12a", "NOTIFY-SUBCONFERENCE-ROOMS"},
     {"sessionSubConferenceRoomsChanged []", "sessionSubConferenceRoomsChanged [1,0,2]",
      "sessionSubConferenceRoomsChanged [1,2]",
      "WRN handleNotifySubConferenceRooms - skipped 'a' in 12a"}},
    {"AdmitAndReject",
     "",
     {joinOf("5"), joinOf("77")},
     {"NOTIFY-LOBBY-ADMIT 5", "NOTIFY-LOBBY-ADMIT 77", "NOTIFY-LOBBY-REJECT 5",
      "NOTIFY-LOBBY-REJECT 77", "NOTIFY-LOBBY-ADMIT 0", "NOTIFY-LOBBY-REJECT x"},
     {"onAttendeeLobbyAdmit 5", "onAttendeeLobbyAdmit 5", "onAttendeeLobbyAdmit 77",
      "onAttendeeLobbyAdmit 77", "sessionLobbyAdmit", "onAttendeeLobbyReject 5",
      "onAttendeeLobbyReject 5", "onAttendeeLobbyReject 77", "onAttendeeLobbyReject 77",
      "sessionLobbyReject", "FLT Invalid SessionId, ignore handleNotifyLobbyAdmit",
      "FLT Can't parse x, error=not a decimal number",
      "FLT Invalid SessionId, ignore handleNotifyLobbyReject"}},
    {"RoomMoves",
     "",
     {joinOf("5"), joinOf("77")},
     {"NOTIFY-SUBCONFERENCE-ENTER 5 2", "NOTIFY-SUBCONFERENCE-ENTER 77 -1",
      "NOTIFY-SUBCONFERENCE-LEAVE 5", "NOTIFY-SUBCONFERENCE-LEAVE 77",
      "NOTIFY-SUBCONFERENCE-ENTER 5 x", "NOTIFY-SUBCONFERENCE-ENTER 0 1",
      "NOTIFY-SUBCONFERENCE-LEAVE 0", "NOTIFY-SUBCONFERENCE-ENTER 5"},
     {"onAttendeeSubConferenceEnter 5 2",
      "onAttendeeSubConferenceEnter 5 2",
      "ss onAttendeeSubConferenceEnter 5 2",
      "vc handleAttendeeSubConferenceEnter 5 2",
      "onAttendeeSubConferenceEnter 77 -1",
      "onAttendeeSubConferenceEnter 77 -1",
      "ss onAttendeeSubConferenceEnter 77 -1",
      "vc handleAttendeeSubConferenceEnter 77 -1",
      "sessionSubconferenceEnter -1",
      "onAttendeeSubConferenceLeave 5 2",
      "onAttendeeSubConferenceLeave 5 2",
      "ss onAttendeeSubConferenceLeave 5",
      "vc handleAttendeeSubConferenceLeave 5",
      "onAttendeeSubConferenceLeave 77 -1",
      "onAttendeeSubConferenceLeave 77 -1",
      "ss onAttendeeSubConferenceLeave 77",
      "vc handleAttendeeSubConferenceLeave 77",
      "sessionSubconferenceLeave",
      "FLT handleNotifySubConferenceEnter - room - Failed to cast int not a decimal number",
      "FLT Invalid SessionId, ignore handleNotifySubConferenceEnter",
      "FLT Invalid SessionId, ignore handleNotifySubConferenceLeave"}},
    {"VideoProposals",
     "",
     {joinOf("5", "audio,video:p")},
     {"NOTIFY-VIDEO-PROPOSAL 5 True", "NOTIFY-VIDEO-PROPOSAL 5 False",
      "NOTIFY-VIDEO-PROPOSAL 6 False", "NOTIFY-VIDEO-PROPOSAL 0 True", "NOTIFY-VIDEO-PROPOSAL 5",
      "NOTIFY-VIDEO-REJECT"},
     {"vc handleVideoProposal 5 1", "onAttendeeMediaChanged 5 5", "onAttendeeMediaChanged 5 5",
      "vc handleAttendeeMediaChanged 5 5 21", "vc handleVideoProposal 5 0", "vc handleVideoReject",
      "WRN Attendee 6 is not found", "FLT Invalid SessionId, ignore handleNotifyVideoProposal"}},
    {"BroadcastProposals",
     "",
     {joinOf("5")},
     {"NOTIFY-BROADCAST-PROPOSAL 5 screensharing mode=director,from=12",
      "NOTIFY-BROADCAST-PROPOSAL 5 screensharing:p from=x,mode=return",
      "NOTIFY-BROADCAST-PROPOSAL 5 screensharing",
      "NOTIFY-BROADCAST-PROPOSAL 5 audio,video mode=return",
      "NOTIFY-BROADCAST-START 5 screensharing", "NOTIFY-BROADCAST-START 5"},
     {"ss onBroadcastPromoted 5 mode=2,from=12", "ss onBroadcastPromoted 5 mode=1,from=0",
      "ss onBroadcastPromoted 5 mode=0,from=0", "ss onAttendeeBroadcastStarted 5",
      "FLT parseBroadcastProposalParams - sessionId - Failed to cast BaseIdentity not a decimal "
      "number"}},
    {"BroadcastRejectReasons",
     "",
     {joinOf("5")},
     {"NOTIFY-BROADCAST-REJECT 5 screensharing Normal",
      "NOTIFY-BROADCAST-REJECT 5 screensharing Cancelled",
      "NOTIFY-BROADCAST-REJECT 5 screensharing Denied",
      "NOTIFY-BROADCAST-REJECT 5 screensharing Timeout",
      "NOTIFY-BROADCAST-REJECT 5 screensharing Hangup",
      "NOTIFY-BROADCAST-REJECT 5 screensharing Revoke",
      "NOTIFY-BROADCAST-REJECT 5 screensharing denied", "NOTIFY-BROADCAST-REJECT 5 audio Denied"},
     {"ss onAttendeeBroadcastStopped 5", "ss onAttendeeBroadcastCanceled 5",
      "ss onAttendeeBroadcastDenied 5", "ss onAttendeeBroadcastTimeout 5",
      "ss onAttendeeBroadcastHangup 5", "ss onAttendeeBroadcastRevoked 5"}},
    {"BroadcastChecks",
     "",
     {joinOf("5")},
     {"NOTIFY-BROADCAST-PROPOSAL 0 screensharing", "NOTIFY-BROADCAST-START 6 x",
      "NOTIFY-BROADCAST-UPDATE", "NOTIFY-BROADCAST-REJECT 5 audio Denied",
      "NOTIFY-BROADCAST-REJECT 0 screensharing Denied"},
     {"FLT Invalid SessionId, ignore handleNotifyBroadcastProposal", "WRN Attendee 6 is not found",
      "FLT Invalid SessionId, ignore handleNotifyBroadcastReject"}},
};

// Names each run after its row, as in Table/LobbyNotif.Transcript/Rooms, instead of by index.
// GoogleTest accepts only unique names here, made of letters, digits and underscores, so a new row
// needs such a name.
INSTANTIATE_TEST_SUITE_P(Table, LobbyNotif, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranscriptCase>& i) {
                           return std::string(i.param.name);
                         });

} // namespace mclobbynotiftest
