// The session's commands from the test's thread: without a meeting client
// each guarded one logs its own signature and line and does nothing, the
// silent and unguarded ones log nothing; with no I/O context nothing is
// handed over; with a started client each reaches its operation and the RT
// line the client sends is checked byte for byte. Chat ids from several
// threads and the chat and bundle outcomes by id.

#include "MeetingClientSession.h"

#include "Log/LogCapture.h"
#include "MeetingClient.h"
#include "Support/IOLatch.h"
#include "Support/SessionFixture.h"
#include "proxies/ConferenceAttribute.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sessioncommandstest {

using Lines = std::vector<std::string>;
using Session = tvrq::MeetingClientSession;
using tvrq::types::CallRole;
using tvrq::types::MutePolicy;
// Follows the signature in the expected warning, so the full text is the row's signature plus this
// tail.
const std::string kNotConfigured = ": meeting client is not configured";
const std::string kSession = "tvrq::MeetingClientSession::";

// What a command does without a meeting client. Warns stands for one WRN line; Silent and
// Unguarded both stand for none, and the table test treats them alike. They differ in the result:
// a silent command returns false, while an unguarded one is handed over all the same and returns
// true.
enum Variant { Warns, Silent, Unguarded };

// One call with its expectations for both table tests: variant, signature and line serve the run
// without a client, rt the run with a started one. The line is the source line the log entry
// reports, so an edit that shifts the warning within the session's source means updating it in the
// rows of each method below that edit. An empty rt is an expectation too: the client must send
// nothing.
struct Row {
  const char* name;
  std::function<void(Session&)> call;
  Variant variant;
  const char* signature; // for Warns: the declaration the warning names
  int line;
  Lines rt; // the RT lines a started client sends (ids from 1)
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid and both tests walk the same rows. Each row is run in a world of its own, which is why the
// expected lines start again at id 1.
const std::vector<Row>& rows() {
  // Where a row has several variants, they mark the borders of what is sent. The broadcast mask
  // adds up 1 Moderator, 2 Speaker and 4 Listener, so 5 gives "Moderator,Listener", while 0 and 8
  // send nothing. A raw line break in APPDATA or DIALOUT suppresses the line, since the text would
  // otherwise split into a second command; in chat it is allowed, because "a\r\nb" travels as
  // base64 "YQ0KYg==". The own id of the started client is 2000, as the emoji and hold rows show.
  static const std::vector<Row> r = {
      // Conference control.
      {"muteSelf off novoice",
       [](Session& s) { s.muteSelf(2001, false, true); },
       Warns,
       "bool tvrq::MeetingClientSession::muteSelf(tvrq::types::SessionId, bool, bool)",
       1289,
       {"MUTE-SELF 1 False 2001 novoice"}},
      {"muteSelf strict",
       [](Session& s) { s.muteSelf(2001, true, false); },
       Warns,
       "bool tvrq::MeetingClientSession::muteSelf(tvrq::types::SessionId, bool, bool)",
       1289,
       {"MUTE-SELF 1 Strict 2001"}},
      {"muteSelf id 0",
       [](Session& s) { s.muteSelf(0, true, false); },
       Warns,
       "bool tvrq::MeetingClientSession::muteSelf(tvrq::types::SessionId, bool, bool)",
       1289,
       {}},
      {"muteGroup",
       [](Session& s) { s.muteGroup(MutePolicy::Relaxed, CallRole::Moderator); },
       Warns,
       "bool tvrq::MeetingClientSession::muteGroup(tvrq::types::MutePolicy, tvrq::types::CallRole)",
       1303,
       {"MUTE-GROUP 1 Relaxed Moderator"}},
      {"holdGroup",
       [](Session& s) { s.holdGroup(true, CallRole::Speaker); },
       Warns,
       "bool tvrq::MeetingClientSession::holdGroup(bool, tvrq::types::CallRole)",
       1317,
       {"HOLD-GROUP 1 True Speaker"}},
      {"qaMode",
       [](Session& s) { s.qaMode(false); },
       Warns,
       "bool tvrq::MeetingClientSession::qaMode(bool)",
       1342,
       {"QA-MODE 1 False"}},
      {"lobbyMode wait",
       [](Session& s) { s.lobbyMode(tvrq::types::LobbyMode::Wait); },
       Warns,
       "bool tvrq::MeetingClientSession::lobbyMode(tvrq::types::LobbyMode)",
       1356,
       {"LOBBY-MODE 1 wait"}},
      {"lobbyMode unknown",
       [](Session& s) { s.lobbyMode(tvrq::types::LobbyMode(0)); },
       Warns,
       "bool tvrq::MeetingClientSession::lobbyMode(tvrq::types::LobbyMode)",
       1356,
       {"LOBBY-MODE 1"}},
      {"setAppData",
       [](Session& s) { s.setAppData("a b=c"); },
       Warns,
       "bool tvrq::MeetingClientSession::setAppData(const String&)",
       1370,
       {"APPDATA 1 a b=c"}},
      {"setAppData empty",
       [](Session& s) { s.setAppData(""); },
       Warns,
       "bool tvrq::MeetingClientSession::setAppData(const String&)",
       1370,
       {"APPDATA 1"}},
      {"setAppData line break",
       [](Session& s) { s.setAppData("x\r\nDROP 9 1"); },
       Warns,
       "bool tvrq::MeetingClientSession::setAppData(const String&)",
       1370,
       {}},
      {"qaTalkNext",
       [](Session& s) { s.qaTalkNext(); },
       Warns,
       "bool tvrq::MeetingClientSession::qaTalkNext()",
       1396,
       {"QA-TALK-NEXT 1"}},
      {"qaClearQueue",
       [](Session& s) { s.qaClearQueue(); },
       Warns,
       "bool tvrq::MeetingClientSession::qaClearQueue()",
       1410,
       {"QA-CLEAR-QUEUE 1"}},
      {"qaRequest",
       [](Session& s) { s.qaRequest(2005, true); },
       Warns,
       "bool tvrq::MeetingClientSession::qaRequest(tvrq::types::SessionId, bool)",
       1424,
       {"QA-REQUEST 1 2005 True"}},
      {"qaAllowTalk",
       [](Session& s) { s.qaAllowTalk(2005, false); },
       Warns,
       "bool tvrq::MeetingClientSession::qaAllowTalk(tvrq::types::SessionId, bool)",
       1438,
       {"QA-TALK 1 2005 False"}},
      {"conferenceAttributeSet",
       [](Session& s) { s.conferenceAttributeSet("NAME", "v 1"); },
       Warns,
       "void tvrq::MeetingClientSession::conferenceAttributeSet(const String&, const String&)",
       2285,
       {"ATTRIBUTE-SET 1 NAME v 1"}},
      {"reactWithEmoji",
       [](Session& s) { s.reactWithEmoji(7); },
       Warns,
       "void tvrq::MeetingClientSession::reactWithEmoji(tvrq::types::ReactionType)",
       2619,
       {"SET-DIALEMOJI 1 2000 7"}},
      // Call line and attendees.
      {"toggleClientMute",
       [](Session& s) { s.toggleClientMute(); },
       Warns,
       "void tvrq::MeetingClientSession::toggleClientMute()",
       625,
       {}},
      {"toggleClientHold", [](Session& s) { s.toggleClientHold(); }, Unguarded, "", 0, {}},
      {"sendDTMFCommand",
       [](Session& s) { s.sendDTMFCommand("12#"); },
       Warns,
       "void tvrq::MeetingClientSession::sendDTMFCommand(const string&)",
       639,
       {}},
      {"toggleRecording",
       [](Session& s) { s.toggleRecording(); },
       Unguarded,
       "",
       0,
       {"RECORDING 1 True"}},
      {"toggleLock", [](Session& s) { s.toggleLock(); }, Unguarded, "", 0, {"SECURE 1 True"}},
      {"dialout three",
       [](Session& s) { s.dialout("15550100", "15550199", "123456", ""); },
       Unguarded,
       "",
       0,
       {"DIALOUT 1 15550100 15550199 123456"}},
      {"dialout four",
       [](Session& s) { s.dialout("15550100", "15550199", "123456", "77"); },
       Unguarded,
       "",
       0,
       {"DIALOUT 1 15550100 15550199 123456 77"}},
      {"dialout line break",
       [](Session& s) { s.dialout("1555\n0100", "1", "2", ""); },
       Unguarded,
       "",
       0,
       {}},
      {"dialoutDrop",
       [](Session& s) { s.dialoutDrop(2007); },
       Unguarded,
       "",
       0,
       {"DIALOUT-DROP 1 2007"}},
      {"muteAttendee true",
       [](Session& s) { s.muteAttendee(2003, true); },
       Unguarded,
       "",
       0,
       {"MUTE 1 Relaxed 2003"}},
      {"muteAttendee false",
       [](Session& s) { s.muteAttendee(2003, false); },
       Unguarded,
       "",
       0,
       {"MUTE 1 False 2003"}},
      {"holdSelfAttendee",
       [](Session& s) { s.holdSelfAttendee(true, false); },
       Silent,
       "",
       0,
       {"HOLD-SELF 1 True 2000"}},
      {"dropAttendee", [](Session& s) { s.dropAttendee(2003); }, Unguarded, "", 0, {"DROP 1 2003"}},
      // Sharing, promotion, remote control: no RT line of their own.
      {"setScreenSharingMode", [](Session& s) { s.setScreenSharingMode(); }, Unguarded, "", 0, {}},
      {"requestWhiteboardAction",
       [](Session& s) { s.requestWhiteboardAction(0, tvrq::types::WhiteboardAction(1)); },
       Unguarded,
       "",
       0,
       {}},
      {"directorRequest 0", [](Session& s) { s.directorRequest(0); }, Unguarded, "", 0, {}},
      {"stopScreenSharing",
       [](Session& s) { s.stopScreenSharing(); },
       Warns,
       "void tvrq::MeetingClientSession::stopScreenSharing()",
       782,
       {}},
      {"toggleScreenSharingPause",
       [](Session& s) { s.toggleScreenSharingPause(); },
       Warns,
       "void tvrq::MeetingClientSession::toggleScreenSharingPause()",
       796,
       {}},
      {"toggleScreenSharingSuspended",
       [](Session& s) { s.toggleScreenSharingSuspended(); },
       Warns,
       "void tvrq::MeetingClientSession::toggleScreenSharingSuspended()",
       810,
       {}},
      {"promoteAsPresenter",
       [](Session& s) { s.promoteAsPresenter(2003, true); },
       Warns,
       "void tvrq::MeetingClientSession::promoteAsPresenter(tvrq::types::SessionId, bool)",
       824,
       {"BROADCAST-PROPOSAL 1 2003 screensharing mode=director,from=2000"}},
      {"initiateTakeBackSequence",
       [](Session& s) { s.initiateTakeBackSequence(); },
       Warns,
       "void tvrq::MeetingClientSession::initiateTakeBackSequence()",
       838,
       {}},
      {"cancelBroadcastPromotion",
       [](Session& s) { s.cancelBroadcastPromotion(); },
       Warns,
       "void tvrq::MeetingClientSession::cancelBroadcastPromotion()",
       852,
       {}},
      {"stopBroadcastPromotion",
       [](Session& s) { s.stopBroadcastPromotion(); },
       Warns,
       "void tvrq::MeetingClientSession::stopBroadcastPromotion()",
       866,
       {}},
      {"stopPresenter",
       [](Session& s) { s.stopPresenter(); },
       Warns,
       "void tvrq::MeetingClientSession::stopPresenter()",
       880,
       {"BROADCAST-REJECT 1 2000 screensharing Revoke"}},
      {"directorCancelRemoteControl",
       [](Session& s) { s.directorCancelRemoteControl(2003); },
       Warns,
       "void tvrq::MeetingClientSession::directorCancelRemoteControl(tvrq::types::SessionId)",
       905,
       {}},
      // Chat.
      {"sendPrivateMessage",
       [](Session& s) { s.sendPrivateMessage(2003, "hi"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendPrivateMessage(tvrq::types::SessionId, const "
       "string&)",
       2118,
       {"CHAT-SEND 1 2003 aGk="}},
      {"sendPrivateMessage to 0",
       [](Session& s) { s.sendPrivateMessage(0, "hi"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendPrivateMessage(tvrq::types::SessionId, const "
       "string&)",
       2118,
       {}},
      {"sendRoomMessage 3 non-ASCII",
       [](Session& s) { s.sendRoomMessage(3, "\xc3\xa9t\xc3\xa9"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendRoomMessage(int, const string&)",
       2137,
       {"CHAT-SEND 1 SC:3 w6l0w6k="}},
      {"sendRoomMessage -1",
       [](Session& s) { s.sendRoomMessage(-1, "a\r\nb"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendRoomMessage(int, const string&)",
       2137,
       {"CHAT-SEND 1 SC:-1 YQ0KYg=="}},
      {"sendBroadcastMessage 5",
       [](Session& s) { s.sendBroadcastMessage(5, "x"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendBroadcastMessage(unsigned int, const string&)",
       2156,
       {"CHAT-SEND 1 Moderator,Listener eA=="}},
      {"sendBroadcastMessage 6",
       [](Session& s) { s.sendBroadcastMessage(6, "x"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendBroadcastMessage(unsigned int, const string&)",
       2156,
       {"CHAT-SEND 1 Speaker,Listener eA=="}},
      {"sendBroadcastMessage 7",
       [](Session& s) { s.sendBroadcastMessage(7, "x"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendBroadcastMessage(unsigned int, const string&)",
       2156,
       {"CHAT-SEND 1 Moderator,Speaker,Listener eA=="}},
      {"sendBroadcastMessage 0",
       [](Session& s) { s.sendBroadcastMessage(0, "x"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendBroadcastMessage(unsigned int, const string&)",
       2156,
       {}},
      {"sendBroadcastMessage 8",
       [](Session& s) { s.sendBroadcastMessage(8, "x"); },
       Warns,
       "unsigned int tvrq::MeetingClientSession::sendBroadcastMessage(unsigned int, const string&)",
       2156,
       {}},
      // Settings and bundles.
      {"setCapturingEnable",
       [](Session& s) { s.setCapturingEnable(true); },
       Warns,
       "void tvrq::MeetingClientSession::setCapturingEnable(bool)",
       2049,
       {}},
      {"updateDisplayConfiguration",
       [](Session& s) { s.updateDisplayConfiguration(); },
       Warns,
       "void tvrq::MeetingClientSession::updateDisplayConfiguration()",
       2175,
       {}},
      {"setWelcomePromtEnabled",
       [](Session& s) { s.setWelcomePromtEnabled(false); },
       Warns,
       "void tvrq::MeetingClientSession::setWelcomePromtEnabled(bool)",
       2191,
       {}},
      {"enableDesktopSharing",
       [](Session& s) { s.enableDesktopSharing(true); },
       Warns,
       "void tvrq::MeetingClientSession::enableDesktopSharing(bool)",
       2206,
       {}},
      {"enableSelfMirroring",
       [](Session& s) { s.enableSelfMirroring(true); },
       Warns,
       "void tvrq::MeetingClientSession::enableSelfMirroring(bool)",
       2321,
       {}},
      {"saveBundle",
       [](Session& s) { s.saveBundle(); },
       Warns,
       "void tvrq::MeetingClientSession::saveBundle()",
       2737,
       {"BUNDLE-SAVE 1"}},
      {"restoreBundle",
       [](Session& s) { s.restoreBundle("b1 x"); },
       Warns,
       "void tvrq::MeetingClientSession::restoreBundle(const String&)",
       2750,
       {"BUNDLE-RESTORE 1 b1 x"}},
      // Broadcasts, raw text, soft-phone recording, rooms, timers, call line.
      {"startRecordingBroadcast mp3",
       [](Session& s) { s.startRecordingBroadcast("https://h/r.mp3", true, ""); },
       Warns,
       "void tvrq::MeetingClientSession::startRecordingBroadcast(const String&, bool, const "
       "String&)",
       2385,
       {"RP_OPEN 1 https://h/r.g722 https://h/r.mp3.kvx"}},
      {"startRecordingBroadcast mp4",
       [](Session& s) { s.startRecordingBroadcast("https://h/v.mp4", false, "pw"); },
       Warns,
       "void tvrq::MeetingClientSession::startRecordingBroadcast(const String&, bool, const "
       "String&)",
       2385,
       {"RP_OPEN 1 https://h/v.mp4?pswd=cHc="}},
      {"stopRecordingBroadcast",
       [](Session& s) { s.stopRecordingBroadcast(); },
       Warns,
       "void tvrq::MeetingClientSession::stopRecordingBroadcast()",
       2398,
       {"RP_STOP 1"}},
      {"pauseRecordingBroadcast",
       [](Session& s) { s.pauseRecordingBroadcast(); },
       Warns,
       "void tvrq::MeetingClientSession::pauseRecordingBroadcast()",
       2411,
       {"RP_PAUSE 1"}},
      {"playRecordingBroadcast",
       [](Session& s) { s.playRecordingBroadcast(); },
       Warns,
       "void tvrq::MeetingClientSession::playRecordingBroadcast()",
       2424,
       {"RP_PLAY 1"}},
      {"seekRecordingBroadcast",
       [](Session& s) { s.seekRecordingBroadcast(4500); },
       Warns,
       "void tvrq::MeetingClientSession::seekRecordingBroadcast(unsigned int)",
       2437,
       {"RP_SEEK 1 4500"}},
      {"startPresentationBroadcast",
       [](Session& s) { s.startPresentationBroadcast("u/p"); },
       Warns,
       "void tvrq::MeetingClientSession::startPresentationBroadcast(const String&)",
       2499,
       {"PP_OPEN 1 u/p"}},
      {"stopPresentationBroadcast",
       [](Session& s) { s.stopPresentationBroadcast(); },
       Warns,
       "void tvrq::MeetingClientSession::stopPresentationBroadcast()",
       2512,
       {"PP_STOP 1"}},
      {"showPresentationPage",
       [](Session& s) { s.showPresentationPage("p2"); },
       Warns,
       "void tvrq::MeetingClientSession::showPresentationPage(const String&)",
       2525,
       {"PP_SHOW 1 p2"}},
      {"sendRawRTMessage",
       [](Session& s) { s.sendRawRTMessage("RAW 5 x"); },
       Warns,
       "void tvrq::MeetingClientSession::sendRawRTMessage(const String&)",
       2558,
       {"RAW 5 x"}},
      {"sendRawRTMessage empty",
       [](Session& s) { s.sendRawRTMessage(""); },
       Warns,
       "void tvrq::MeetingClientSession::sendRawRTMessage(const String&)",
       2558,
       {}},
      {"toggleSpcRecording",
       [](Session& s) { s.toggleSpcRecording(); },
       Warns,
       "void tvrq::MeetingClientSession::toggleSpcRecording()",
       2570,
       {"SPC-RECORDING 1 True"}},
      {"startSpcRecording quotes",
       [](Session& s) { s.startSpcRecording("c1", "a\"b", "c\"d"); },
       Warns,
       "void tvrq::MeetingClientSession::startSpcRecording(const String&, const String&, const "
       "String&)",
       2583,
       {"SPC-RECORDING 1 True c1 \"a\\\"b\" \"c\\\"d\""}},
      {"startSpcRecording empty first",
       [](Session& s) { s.startSpcRecording("", "a", "b"); },
       Warns,
       "void tvrq::MeetingClientSession::startSpcRecording(const String&, const String&, const "
       "String&)",
       2583,
       {"SPC-RECORDING 1 True"}},
      {"stopSpcRecording",
       [](Session& s) { s.stopSpcRecording(); },
       Warns,
       "void tvrq::MeetingClientSession::stopSpcRecording()",
       2596,
       {"SPC-RECORDING 1 False"}},
      {"createSubConferenceRooms",
       [](Session& s) { s.createSubConferenceRooms(3); },
       Warns,
       "void tvrq::MeetingClientSession::createSubConferenceRooms(size_t)",
       2632,
       {"SUBCONFERENCE-ROOMS 1 +3"}},
      {"closeSubConferenceRooms",
       [](Session& s) { s.closeSubConferenceRooms(); },
       Warns,
       "void tvrq::MeetingClientSession::closeSubConferenceRooms()",
       2645,
       {"SUBCONFERENCE-ROOMS 1 -"}},
      {"updateSubConferenceRooms 134",
       [](Session& s) {
         // Given out of order on purpose: std::set sorts the numbers, so the line reads "134"
         // whatever order the caller used.
         s.updateSubConferenceRooms({4, 1, 3});
       },
       Warns,
       "void tvrq::MeetingClientSession::updateSubConferenceRooms(const std::set<int>&)",
       2658,
       {"SUBCONFERENCE-ROOMS 1 134"}},
      {"updateSubConferenceRooms empty",
       [](Session& s) { s.updateSubConferenceRooms({}); },
       Warns,
       "void tvrq::MeetingClientSession::updateSubConferenceRooms(const std::set<int>&)",
       2658,
       {"SUBCONFERENCE-ROOMS 1"}},
      {"updateSubConferenceRooms 12",
       [](Session& s) {
         // Rooms are sent as single digits without separators, so {1, 12} would become "112" and
         // could not be told from rooms 1, 1 and 2. Such a set sends no line at all.
         s.updateSubConferenceRooms({1, 12});
       },
       Warns,
       "void tvrq::MeetingClientSession::updateSubConferenceRooms(const std::set<int>&)",
       2658,
       {}},
      {"setSubConferenceRoomTimeout stop",
       [](Session& s) { s.setSubConferenceRoomTimeout(2, 30, false); },
       Warns,
       "void tvrq::MeetingClientSession::setSubConferenceRoomTimeout(tvrq::types::RoomID, Seconds, "
       "bool)",
       2671,
       {"SET-TIMER 1 30 SUBCONF-STOP 2"}},
      {"setSubConferenceRoomTimeout close",
       [](Session& s) { s.setSubConferenceRoomTimeout(2, 30, true); },
       Warns,
       "void tvrq::MeetingClientSession::setSubConferenceRoomTimeout(tvrq::types::RoomID, Seconds, "
       "bool)",
       2671,
       {"SET-TIMER 1 30 SUBCONF-ROOM-CLOSE 2"}},
      {"setCallDropTimer",
       [](Session& s) { s.setCallDropTimer(60, 1234); },
       Warns,
       "void tvrq::MeetingClientSession::setCallDropTimer(Seconds, tvrq::types::SessionId)",
       2684,
       {"SET-TIMER 1 60 DROP 1234"}},
      {"setConferenceDropTimer",
       [](Session& s) { s.setConferenceDropTimer(90); },
       Warns,
       "void tvrq::MeetingClientSession::setConferenceDropTimer(Seconds)",
       2698,
       {"SET-TIMER 1 90 CONF-DROP"}},
      {"deleteConferenceTimer",
       [](Session& s) { s.deleteConferenceTimer(77); },
       Warns,
       "void tvrq::MeetingClientSession::deleteConferenceTimer(tvrq::types::TimerID)",
       2712,
       {"DELETE-TIMER 1 77"}},
      {"retainCall",
       [](Session& s) { s.retainCall(); },
       Warns,
       "void tvrq::MeetingClientSession::retainCall()",
       2771,
       {}},
      {"hangupCall",
       [](Session& s) { s.hangupCall(true, true); },
       Warns,
       "void tvrq::MeetingClientSession::hangupCall(bool, bool)",
       2783,
       {}},
  };
  return r;
}

// Picks the entries whose level is exactly WRN, as the capture may hold other levels as well. The
// entries are copied, so the result does not change with what is logged afterwards.
std::vector<LogTest::Entry> warnings(LogTest::ScopedCapture& cap) {
  std::vector<LogTest::Entry> out;
  for (const LogTest::Entry& e : cap->entries())
    if (e.level == Log::WRN) out.push_back(e);
  return out;
}

// Runs the table on worlds that are never configured. Guarded commands must name themselves in
// exactly one warning, the others must add none, and no command may bring up a client as a side
// effect.
TEST(SessionDispatch, EveryCommandWithoutAClientWarnsOrStaysSilentByItsVariant) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    mctest::SessionWorld w;
    // Opened after the world is built, so that only what the command itself logs is counted.
    LogTest::ScopedCapture cap(Log::WRN);
    r.call(*w.session);
    // Unguarded commands are handed over even without a client. Their jobs have to finish before
    // the capture is read, or a warning from the I/O thread would be missed.
    w.io.drain();
    const auto warned = warnings(cap);
    if (r.variant == Warns) {
      // An assertion, not an expectation, because the checks below index the first entry.
      ASSERT_EQ(1u, warned.size());
      EXPECT_EQ(r.signature + kNotConfigured, warned[0].text);
      EXPECT_EQ(r.line, warned[0].line);
      // Only the middle of the path is compared: the directory in front depends on where the
      // sources are built, and the file extension is left open.
      EXPECT_NE(std::string::npos, warned[0].file.find("meetingclient/src/MeetingClientSession"));
    } else {
      // The streamed text is evaluated only when the expectation fails, so the first entry is not
      // touched while the list is empty.
      EXPECT_TRUE(warned.empty()) << warned[0].text;
    }
    // A command must not configure the session on its own.
    EXPECT_FALSE(w.session->isInitialized());
  }
}

// The result says whether a job was handed over, not whether a line was sent. The test goes
// through three states: no client, a configured client, and a configured client whose I/O context
// has been taken away.
TEST(SessionDispatch, BoolResultsSayWhetherTheJobWasHandedOver) {
  mctest::SessionWorld w;
  // Nothing reads this capture; it is there to take up the warnings the guarded calls raise, and
  // stays open until the test ends.
  LogTest::ScopedCapture quiet(Log::WRN);
  // Unconfigured: guarded and silent false, unguarded handed over.
  EXPECT_FALSE(w.session->muteSelf(1, true, false));
  EXPECT_FALSE(w.session->qaTalkNext());
  EXPECT_FALSE(w.session->holdSelfAttendee(true, false));
  // These four have no client check in front, so they return true although there is no client for
  // the job to work on.
  EXPECT_TRUE(w.session->toggleClientHold());
  EXPECT_TRUE(w.session->toggleRecording());
  EXPECT_TRUE(w.session->toggleLock());
  EXPECT_TRUE(w.session->dropAttendee(5));
  // For chat commands 0 plays the part of false: it stands for "no message" and is not used as an
  // id.
  EXPECT_EQ(0u, w.session->sendPrivateMessage(5, "x"));
  w.configure();
  EXPECT_TRUE(w.session->muteSelf(0, true, false)) << "handed over; the controller sends nothing";
  EXPECT_TRUE(w.session->holdSelfAttendee(true, false));
  // No I/O context: nothing handed over, a chat id still taken.
  w.io.drain();
  // Taken after the drain, so the jobs handed over above have already sent their lines. Otherwise
  // a late line would look as if it came from the calls made without a context.
  const size_t before = w.sent().size();
  w.session->setIOService(nullptr);
  EXPECT_FALSE(w.session->qaMode(true));
  EXPECT_FALSE(w.session->toggleRecording());
  EXPECT_FALSE(w.session->holdSelfAttendee(true, false));
  // The id is taken before the hand-over, so it is used up even though the message goes nowhere.
  // The next one is therefore larger, not the same again.
  const unsigned id = w.session->sendRoomMessage(1, "x");
  EXPECT_NE(0u, id);
  EXPECT_LT(id, w.session->sendRoomMessage(1, "y"));
  // The context is put back and drained before the final count, so that a command which had been
  // kept for later instead of discarded would show up as an extra line.
  w.session->setIOService(&w.io.io());
  w.io.drain();
  EXPECT_EQ(before, w.sent().size());
}

// Sends a chat message and a room command from inside the callback.
class ReplyingSessionDelegate : public meetingtest::RecordingSessionDelegate {
public:
  // The world is held by reference and has to outlive the delegate.
  ReplyingSessionDelegate(meetingtest::CallRecord& r, mctest::SessionWorld& w)
      : meetingtest::RecordingSessionDelegate(r), m_w(w) {}
  // Runs inside the session's callback, so both commands are issued while the client is still
  // handling the incoming line. The sent lines are read before returning: if the commands were
  // merely queued behind the current work, the snapshot would be empty.
  void sessionPasswordRequired() override {
    m_w.session->createSubConferenceRooms(2);
    m_w.session->sendPrivateMessage(2003, "x");
    sentWhenReturned = m_w.sent();
  }
  // A copy of the sent lines as they stood at the end of the callback. Lines sent later do not
  // appear in it, which is what makes the check about timing meaningful.
  Lines sentWhenReturned;

private:
  mctest::SessionWorld& m_w;
};

// A command issued from within a callback runs at once instead of waiting for its turn. The room
// command and the chat message get ids 1 and 2, so they draw on one common counter and keep the
// order in which they were called.
TEST(SessionDispatch, CommandsFromADelegateCallbackHaveRunWhenItReturns) {
  mctest::SessionWorld w;
  ReplyingSessionDelegate d(w.delegates.record, w);
  // Set before the client is configured, so the replying delegate is the one in place when the
  // password request arrives.
  w.getter.session = &d;
  w.configure();
  w.rt("PASSWORD-REQUIRED");
  EXPECT_EQ((Lines{"SUBCONFERENCE-ROOMS 1 +2", "CHAT-SEND 2 2003 eA=="}), d.sentWhenReturned);
  // The delegate is declared after the world and so is destroyed before it. Clearing the pointer
  // keeps the world from calling a dead object while it is torn down.
  w.getter.session = nullptr;
}

// Jobs from one thread must run in the order that thread issued them, while the threads may
// interleave freely. Each line carries its thread and a running number, so the order can be
// checked from the sent lines alone.
TEST(SessionDispatch, FourThreadsKeepTheirOwnOrder) {
  mctest::SessionWorld w;
  w.configure();
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        w.session->setAppData("t" + std::to_string(t) + " n" + std::to_string(i));
    });
  // All threads must have finished handing over before the drain; a drain running alongside them
  // could return with jobs still to come.
  for (std::thread& t : threads)
    t.join();
  w.io.drain();
  // The number expected next from each thread. A lost, repeated or swapped line breaks the
  // sequence of its own thread without involving the others.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const std::string& l : w.sent()) {
    // Searched for rather than computed, since the id in front grows from one to three digits. In
    // "APPDATA 5 t2 n17" the match is at 9, the thread digit at 11 and "n17" starts at 13. This
    // relies on one-digit thread numbers, so kThreads must not exceed 10.
    const size_t t = l.find(" t");
    ASSERT_NE(std::string::npos, t) << l;
    const int thread = l[t + 2] - '0';
    EXPECT_EQ("n" + std::to_string(next[thread]), l.substr(t + 4)) << l;
    ++next[thread];
    ++total;
  }
  // The sequence check cannot notice lines missing at the end of a thread's run; the total of 400
  // does.
  EXPECT_EQ(kThreads * kEach, total);
}

// Runs the same table with a started client. The whole list of sent lines is compared, so an
// additional line fails a row just as a missing one does, and rows with an empty rt prove that
// nothing went out.
TEST(SessionCommands, EachCommandSendsItsRTLineFromAStartedClient) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    mctest::SessionWorld w;
    w.configure();
    r.call(*w.session);
    w.io.drain();
    // A job may itself post further work. The second drain gives that a chance to run before the
    // lines are read.
    w.io.drain();
    EXPECT_EQ(r.rt, w.sent());
  }
}

// The client is chosen by order in the queue: jobs already waiting ahead of the clean-up still use
// the old client, while a command issued afterwards finds none and warns.
TEST(SessionCommands, CommandsQueuedBeforeTheCleanUpReachTheOldClientLaterOnesNothing) {
  mctest::SessionWorld w;
  w.configure();
  // Fetched before the clean-up, so that the old client's log can still be read once the session
  // has let go of that client.
  const auto line = w.line();
  // Holds up the I/O thread until it is opened. Without it the first commands could run before the
  // clean-up is even queued, and the test would not cover commands waiting in front of it.
  mctest::IOLatch hold(w.io.io());
  w.session->qaMode(true);
  w.session->setAppData("before");
  // The lambda has its own copy of the session handle and is queued behind the two commands, which
  // makes it the third job to run.
  boost::asio::post(w.io.io(), [s = w.session] { s->onCleanUp(); });
  hold.open();
  w.io.drain();
  {
    LogTest::ScopedCapture cap(Log::WRN);
    w.session->setAppData("after");
    // Checked without a drain: the warning is raised on the calling thread, at the moment of the
    // call.
    EXPECT_EQ(1u, warnings(cap).size());
  }
  w.io.drain();
  Lines sent;
  // The log also records other calls. "sendMessage " is 12 characters long, so substr(12) leaves
  // the bare RT line.
  for (const std::string& s : line->log.lines())
    if (s.rfind("sendMessage ", 0) == 0) sent.push_back(s.substr(12));
  EXPECT_EQ((Lines{"QA-MODE 1 True", "APPDATA 2 before"}), sent);
}

// The commands carry no id of their own; the job takes the client's id when it runs. The reaction
// sent before any id is known therefore shows 0, and the last hold shows the 2042 set in the
// meantime.
TEST(SessionCommands, ReactionAndSelfHoldReadTheOwnIdWhenTheJobRuns) {
  mctest::SessionWorld w;
  // Only configures the client, without starting it or giving it an id, unlike the world's own
  // configure step used in the other tests.
  w.io.run([&] { w.session->configureClient(); });
  // Before the start the own id is 0.
  w.session->reactWithEmoji(3);
  w.io.drain();
  // Fixes the order of the next two jobs: the hold is queued ahead of the id change, and neither
  // runs before the latch opens.
  mctest::IOLatch hold(w.io.io());
  w.session->holdSelfAttendee(false, true);
  boost::asio::post(w.io.io(), [&w] { w.client()->setClientId(2042); });
  hold.open();
  w.io.drain();
  w.io.run([&] { w.client()->setStarted(true); });
  // Issued once the id has been set and the client started, so this is the last line sent and the
  // one the checks below look at.
  w.session->holdSelfAttendee(false, true);
  w.io.drain();
  const Lines sent = w.sent();
  // Guards the accesses to the first and last element, which are undefined on an empty list.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ("SET-DIALEMOJI 1 0 3", sent[0]);
  EXPECT_EQ("HOLD-SELF", sent.back().substr(0, 9));
  // Only the word and the id are compared here; the argument between them is left open.
  EXPECT_NE(std::string::npos, sent.back().find(" 2042")) << sent.back();
}

// Answers are matched to their requests by id. A successful save passes on the text of the answer,
// a successful restore passes on the bundle given in the request, and a failure passes on the code
// and is logged as well.
TEST(SessionCommands, BundleAnswersReachTheVoIPDelegate) {
  mctest::SessionWorld w;
  w.configure();
  w.session->saveBundle();                  // id 1
  w.session->restoreBundle("eyJjIjoxfQ=="); // id 2
  w.session->saveBundle();                  // id 3
  // The requests have to be sent and waiting under their ids before the answers come in.
  w.io.drain();
  LogTest::ScopedCapture cap(Log::FLT);
  // Three answers in one piece, with no line break after the last, so the splitting of incoming
  // text is exercised too. Answer 2 has no text: the bundle reported as restored can only come
  // from what was remembered for request 2.
  w.rt("RESPONSE 1 0 saved-text\r\nRESPONSE 2 0\r\nRESPONSE 3 3");
  w.io.drain();
  const Lines calls = w.delegates.record.lines();
  const auto has = [&](const std::string& s) {
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  };
  EXPECT_TRUE(has("voipBundleSaved saved-text"));
  EXPECT_TRUE(has("voipBundleRestored eyJjIjoxfQ=="));
  EXPECT_TRUE(has("voipBundleSaveFailed 3"));
  bool logged = false;
  // The failure must appear as an FLT entry with exactly this text; other entries are allowed
  // beside it.
  for (const LogTest::Entry& e : cap->entries())
    logged |= e.level == Log::FLT && e.text == "Invalid response 3 result=3";
  EXPECT_TRUE(logged);
}

// The id is returned on the caller's thread, so four threads compete for the counter. No id may be
// handed out twice, and each thread must see its own ids rise.
TEST(ChatCommands, IdsFromFourThreadsAreUniqueAndIncreasingPerThread) {
  mctest::SessionWorld w;
  w.configure();
  constexpr int kThreads = 4, kEach = 200;
  // Sized before the threads start. Each thread then appends only to its own inner vector, and the
  // outer one is not resized, so no lock is needed.
  std::vector<std::vector<unsigned>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ids[t].push_back(w.session->sendPrivateMessage(2003, "t" + std::to_string(t)));
    });
  for (std::thread& t : threads)
    t.join();
  w.io.drain();
  std::set<unsigned> all;
  for (const auto& v : ids) {
    // is_sorted also accepts equal neighbours; the size of the set below, 800, rules those out.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(size_t(kThreads * kEach), all.size());
  // 0 is what a chat command returns without a client, so it must not turn up as a real id.
  EXPECT_EQ(0u, all.count(0));
  // Each id also belongs to a message that was really sent.
  EXPECT_EQ(size_t(kThreads * kEach), w.sent().size());
}

// Every accepted call gets an id and later one outcome under that id. Answers from the bridge
// decide the first two messages; the other two are turned down by the client itself, which reports
// them with code 255 instead of an answer code.
TEST(ChatCommands, OutcomesByIdAndRefusedMessagesFailWith255) {
  mctest::SessionWorld w;
  w.configure();
  const unsigned ok = w.session->sendPrivateMessage(2003, "a");
  const unsigned failed = w.session->sendRoomMessage(1, "b");
  // Recipient 0 and an empty text are not refused by the return value: both calls still yield an
  // id, and the failure follows through the delegate.
  const unsigned dropped = w.session->sendPrivateMessage(0, "c");
  const unsigned empty = w.session->sendBroadcastMessage(1, "");
  // The messages must have been sent before their answers are fed in, or there would be no pending
  // id to match.
  w.io.drain();
  w.rt("RESPONSE " + std::to_string(ok) + " 0 ok\n");
  w.rt("RESPONSE " + std::to_string(failed) + " 3 no\n");
  w.io.drain();
  const Lines calls = w.delegates.record.lines();
  const auto has = [&](const std::string& s) {
    return std::find(calls.begin(), calls.end(), s) != calls.end();
  };
  EXPECT_TRUE(has("onMessageSent " + std::to_string(ok)));
  EXPECT_TRUE(has("onMessageSendFailed " + std::to_string(failed) + " 3"));
  // No answer was fed in for these two ids, so the failure can only have been raised locally.
  EXPECT_TRUE(has("onMessageSendFailed " + std::to_string(dropped) + " 255"));
  EXPECT_TRUE(has("onMessageSendFailed " + std::to_string(empty) + " 255"));
}

} // namespace sessioncommandstest
