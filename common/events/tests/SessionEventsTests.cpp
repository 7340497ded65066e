// Every row of the session family: the SDK's call, the subscribers' call on
// the GTK side and the delegate's log line, byte for byte.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "Log/LogCapture.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "proxies/MeetingSessionParameters.h"

namespace {

// Raises SDK session callbacks on a separate thread and checks what comes out on the test's own
// thread. A table row holds the call, the notes expected from subscribers and the expected log
// line, and one parameterised test runs every row against two subscribers. Two further tests cover
// a PIN taken by value and delivery while event logging is off. All of them keep the same order:
// subscribers and log capture are set up, the call is raised and its thread joined, the GLib
// context is pumped, and then the deliveries are compared.
typedef tvrq::ISessionNotificationsDelegate SessionSdk;
typedef tvrq::types::CallRole Role;
typedef tvrq::types::MutePolicy SessionPolicy;

// Stays an aggregate on purpose of the table's braces: the inner pair fills the FamilyRow base
// (name, raise, ui) and the value after it is log, as in {{"sessionStarted", call,
// {"OnSessionStarted"}}, "SND: sessionStarted\n"}. A user-declared constructor would end that form
// of initialisation.
struct SessionRow : FamilyRow<SessionSdk> {
  // Compared as a whole string, so trailing newlines, spaces and spelling count. Some lines in the
  // table end in \n and others do not; changing only the delegate's text or only the row's makes
  // that row fail.
  const char* log; // the event-level line; null: none
};

// GoogleTest builds the test name from this, so names must be unique in the table and hold only
// letters, digits and underscores. One callback with two rows therefore has two names:
// sessionTerminatedWithEmptyReason expects OnSessionTerminated, while sessionTerminatedWithReason
// expects OnSessionTerminateNotificationReceived with the text.
std::string sessionRowName(const ::testing::TestParamInfo<SessionRow>& info) {
  return info.param.name;
}

class SessionEventsTest : public EventsTest, public ::testing::WithParamInterface<SessionRow> {
protected:
  // The pointer is borrowed from the wiring, which is null until SetUp has run, so call this from
  // a test body and not from a constructor.
  SessionSdk* sdk() { return wiring->sessionDelegate.get(); }
};

// Whole-vector comparisons catch a lost note, a duplicate, a wrong argument and an extra log line
// alike. sessionStartFailed(-7), for example, must leave exactly one note, "OnSessionStartFailed
// -7", in each subscriber and one line in the log.
TEST_P(SessionEventsTest, RowReachesEverySubscriberOnceWithItsLogLine) {
  const SessionRow& row = GetParam();
  RecordingSession first, second;
  LogTest::ScopedCapture log(Log::EVT);
  // onSdkThread joins its thread before it returns, so capturing by reference is fine and the SDK
  // call has finished by the next line. A subscriber invoked directly on the raising thread would
  // have left its note by then, which makes the emptiness check independent of timing.
  onSdkThread([&] { row.raise(*sdk()); });
  EXPECT_TRUE(first.notes().empty()) << "nothing runs before the GTK side is pumped";
  // Runs what is ready and returns without blocking, so it relies on the join above: calls posted
  // while raising are already queued when it starts.
  pump();
  // An empty ui list is an expectation too: for sessionCleanUpRequired a line is logged, but
  // neither subscriber may note anything.
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
  const Notes_t lines = log->texts();
  // A row with a text demands exactly that one line, a null row demands none. The failure message
  // is evaluated only when the expectation fails, and then the vector has an element, so front()
  // is not called on an empty one.
  if (row.log)
    EXPECT_EQ(Notes_t{row.log}, lines);
  else
    EXPECT_TRUE(lines.empty()) << lines.front();
}

// Lets rows pass a role by number, including the 99 in sessionGroupChangedUnknownValues. That row
// expects "OnSessionGroupChanged 99 -3", so role and policy have to arrive with their numbers
// unchanged and not mapped to a default.
Role role(int v) {
  return static_cast<Role>(v);
}

// Notes show strings in quotes, bool as 1 or 0 and enums as numbers. Some values expose narrowing:
// timer id 5000000000 cut to 32 bits would be noted as 705032704, 4294967296 as 0, and attendee
// 4294967295 read as a signed 32-bit number as -1. Rows with {} and nullptr, such as
// sessionEstablished, require that the callback leaves neither a note nor an event-level line.
// Nothing derives the table from the SDK interface, so a new callback is covered only once a row
// is added by hand.
INSTANTIATE_TEST_SUITE_P(
    Rows, SessionEventsTest,
    ::testing::Values(
        SessionRow{{"spcRecordingStarted",
                    [](SessionSdk& s) { s.spcRecordingStarted(5); },
                    {"OnSpcRecordingStarted 5"}},
                   "SND: spcRecordingStarted\n"},
        SessionRow{{"spcRecordingStartFailed",
                    [](SessionSdk& s) { s.spcRecordingStartFailed(3, "no disk"); },
                    {"OnSpcRecordingStartFailed 3 \"no disk\""}},
                   "SND: spcRecordingStartFailed\n"},
        SessionRow{{"spcRecordingStopped",
                    [](SessionSdk& s) { s.spcRecordingStopped(6); },
                    {"OnSpcRecordingStopped 6"}},
                   "SND: spcRecordingStopped\n"},
        SessionRow{{"spcRecordingStopFailed",
                    [](SessionSdk& s) { s.spcRecordingStopFailed(4, "x"); },
                    {"OnSpcRecordingStopFailed 4 \"x\""}},
                   "SND: spcRecordingStopFailed\n"},
        SessionRow{{"spcRecordingWarning",
                    [](SessionSdk& s) { s.spcRecordingWarning("low disk"); },
                    {"OnSpcRecordingWarning \"low disk\""}},
                   "SND: spcRecordingWarning\n"},
        SessionRow{
            {"sessionAuthorizationSucceeded",
             [](SessionSdk& s) { s.sessionAuthorizationSucceeded(tvrq::MeetingSessionParameters()); },
             {}},
            "SND: sessionAuthorizationSucceded"},
        SessionRow{{"sessionAuthorizationFailed",
                    [](SessionSdk& s) { s.sessionAuthorizationFailed("bad token"); },
                    {}},
                   "SND: sessionAuthorizationFailed"},
        SessionRow{{"sessionStartInitiated",
                    [](SessionSdk& s) { s.sessionStartInitiated(); },
                    {"OnSessionStartInitiated"}},
                   "SND: sessionStartInitiated\n"},
        SessionRow{{"sessionStarting", [](SessionSdk& s) { s.sessionStarting(); }, {"OnSessionStarting"}},
                   "SND: sessionStarting\n"},
        SessionRow{{"sessionStartFailed",
                    [](SessionSdk& s) { s.sessionStartFailed(-7); },
                    {"OnSessionStartFailed -7"}},
                   "SND: sessionStartFailed\n"},
        SessionRow{{"sessionEstablished", [](SessionSdk& s) { s.sessionEstablished(); }, {}}, nullptr},
        SessionRow{{"sessionCongested", [](SessionSdk& s) { s.sessionCongested(); }, {}}, nullptr},
        SessionRow{{"sessionStarted", [](SessionSdk& s) { s.sessionStarted(); }, {"OnSessionStarted"}},
                   "SND: sessionStarted\n"},
        SessionRow{
            {"sessionRestarted", [](SessionSdk& s) { s.sessionRestarted(); }, {"OnSessionRestarted"}},
            "SND: sessionRestarted\n"},
        SessionRow{{"sessionJoined", [](SessionSdk& s) { s.sessionJoined(); }, {"OnSessionJoined"}},
                   "SND: sessionJoined\n"},
        SessionRow{{"sessionEnded", [](SessionSdk& s) { s.sessionEnded(); }, {"OnSessionEnded"}},
                   "SND: sessionEnded\n"},
        SessionRow{{"sessionTerminatedWithEmptyReason",
                    [](SessionSdk& s) { s.sessionTerminatedWithReason(""); },
                    {"OnSessionTerminated"}},
                   "SND: sessionTerminatedWithReason"},
        SessionRow{{"sessionTerminatedWithReason",
                    [](SessionSdk& s) { s.sessionTerminatedWithReason("removed by host"); },
                    {"OnSessionTerminateNotificationReceived \"removed by host\""}},
                   "SND: sessionTerminatedWithReason"},
        SessionRow{{"sessionDropped", [](SessionSdk& s) { s.sessionDropped(); }, {"OnSessionDropped"}},
                   "SND: sessionDropped\n"},
        SessionRow{{"sessionRetainedTerminated", [](SessionSdk& s) { s.sessionRetainedTerminated(); }, {}},
                   nullptr},
        SessionRow{{"sessionRecordingWillStart",
                    [](SessionSdk& s) { s.sessionRecordingWillStart(); },
                    {"OnSessionRecordingWillStart"}},
                   "SND: sessionRecordingWillStart\n"},
        SessionRow{{"sessionRecordingStarted",
                    [](SessionSdk& s) { s.sessionRecordingStarted(77); },
                    {"OnSessionRecordingStarted 77"}},
                   "SND: sessionRecordingStarted\n"},
        SessionRow{{"sessionRecordingStartFailed",
                    [](SessionSdk& s) { s.sessionRecordingStartFailed(2, "quota"); },
                    {"OnSessionRecordingStartFailed 2 \"quota\""}},
                   "SND: sessionRecordingStartFailed\n"},
        SessionRow{{"sessionRecordingWillStop",
                    [](SessionSdk& s) { s.sessionRecordingWillStop(); },
                    {"OnSessionRecordingWillStop"}},
                   "SND: sessionRecordingWillStop\n"},
        SessionRow{{"sessionRecordingStopped",
                    [](SessionSdk& s) { s.sessionRecordingStopped(78); },
                    {"OnSessionRecordingStopped 78"}},
                   "SND: sessionRecordingStopped\n"},
        SessionRow{{"sessionRecordingWarning",
                    [](SessionSdk& s) { s.sessionRecordingWarning("w"); },
                    {"OnSessionRecordingWarning \"w\""}},
                   "SND: sessionRecordingWarning\n"},
        SessionRow{{"sessionRecordingFailure",
                    [](SessionSdk& s) { s.sessionRecordingFailure("f"); },
                    {"OnSessionRecordingFailure \"f\""}},
                   "SND: sessionRecordingFailure\n"},
        SessionRow{{"sessionRecordingStopFailed",
                    [](SessionSdk& s) { s.sessionRecordingStopFailed(9, "e"); },
                    {"OnSessionRecordingStopFailed 9 \"e\""}},
                   "SND: sessionRecordingStopFailed\n"},
        SessionRow{
            {"sessionWillLocked", [](SessionSdk& s) { s.sessionWillLocked(); }, {"OnSessionWillLocked"}},
            "SND: sessionWillLocked\n"},
        SessionRow{{"sessionLocked", [](SessionSdk& s) { s.sessionLocked(); }, {"OnSessionLocked"}},
                   "SND: sessionLocked\n"},
        SessionRow{{"sessionLockFailed",
                    [](SessionSdk& s) { s.sessionLockFailed(5, "busy"); },
                    {"OnSessionLockFailed 5 \"busy\""}},
                   "SND: sessionLockFailed reason = 5 rsDescription = busy"},
        SessionRow{{"sessionWillUnlocked",
                    [](SessionSdk& s) { s.sessionWillUnlocked(); },
                    {"OnSessionWillUnlocked"}},
                   "SND: sessionWillUnlocked\n"},
        SessionRow{{"sessionUnlocked", [](SessionSdk& s) { s.sessionUnlocked(); }, {"OnSessionUnlocked"}},
                   "SND: sessionUnlocked\n"},
        SessionRow{{"sessionUnlockFailed",
                    [](SessionSdk& s) { s.sessionUnlockFailed(6, "later"); },
                    {"OnSessionUnlockFailed 6 \"later\""}},
                   "SND: sessionUnlockFailed reason = 6 rsDescription = later"},
        SessionRow{{"sessionConferenceStopFailed",
                    [](SessionSdk& s) { s.sessionConferenceStopFailed(8); },
                    {"OnSessionConferenceStopFailed 8"}},
                   "SND: sessionConferenceStopFailed\n"},
        SessionRow{{"sessionCleanUpRequired", [](SessionSdk& s) { s.sessionCleanUpRequired(); }, {}},
                   "SND: sessionCleanUpRequired\n"},
        SessionRow{{"sessionPin", [](SessionSdk& s) { s.sessionPin("4711"); }, {"OnSessionPin \"4711\""}},
                   "SND: sessionPin \n"},
        SessionRow{{"sessionQAModeChanged",
                    [](SessionSdk& s) { s.sessionQAModeChanged(true); },
                    {"OnSessionQAModeChanged 1"}},
                   "SND: sessionQAModeChanged\n"},
        SessionRow{{"sessionGroupChanged",
                    [](SessionSdk& s) { s.sessionGroupChanged(role(2), static_cast<SessionPolicy>(2)); },
                    {"OnSessionGroupChanged 2 2"}},
                   "SND: sessionGroupChanged 2\n"},
        SessionRow{{"sessionGroupChangedUnknownValues",
                    [](SessionSdk& s) { s.sessionGroupChanged(role(99), static_cast<SessionPolicy>(-3)); },
                    {"OnSessionGroupChanged 99 -3"}},
                   "SND: sessionGroupChanged 99\n"},
        SessionRow{{"sessionAttributeChangedCopiedWhole",
                    [](SessionSdk& s) {
                      // Thirty characters are more than the 15 that libstdc++ keeps inside the
                      // string object, so the text sits on the heap. A copy that shared the
                      // characters instead of duplicating them would point at freed memory by the
                      // time of delivery.
                      tvrq::meeting::Attribute a(tvrq::types::ConferenceAttributeType(5),
                                                 std::string(30, 'v'));
                      // Not a constructor argument, so a delegate that rebuilt the attribute from
                      // type and value alone would lose the 12 that the expected note shows after
                      // the 5.
                      a.parsedValue = 12;
                      // The attribute is a local of this lambda and is destroyed on the raising
                      // thread before the pump starts, so the queued call has to own a copy; a
                      // kept reference would dangle.
                      s.sessionAttributeChanged(a);
                    },
                    {"OnSessionConferenceAttributeChanged attribute(5,12,\"" +
                     std::string(30, 'v') + "\")"}},
                   "SND: sessionConferenceAttributeChanged"},
        SessionRow{
            {"sessionAttributeSetFailed", [](SessionSdk& s) { s.sessionAttributeSetFailed(1); }, {}},
            nullptr},
        SessionRow{{"setModeratorFailed",
                    [](SessionSdk& s) { s.setModeratorFailed(12); },
                    {"OnSetModeratorFailed 12"}},
                   "SND: setModeratorFailed reason = 12"},
        SessionRow{{"sessionRoleChanged",
                    [](SessionSdk& s) { s.sessionRoleChanged(role(1)); },
                    {"OnSessionRoleChanged 1"}},
                   "SND: sessionRoleChanged role = 1"},
        SessionRow{{"sessionAttendeeUpdated",
                    [](SessionSdk& s) { s.sessionAttendeeUpdated(4294967295u); },
                    {"OnSessionAttendeeUpdated 4294967295"}},
                   "SND: sessionAttendeeUpdated4294967295\n"},
        SessionRow{{"sessionLastAttendeeUpdated",
                    [](SessionSdk& s) { s.sessionLastAttendeeUpdated(); },
                    {"OnSessionLastAttendeeUpdated"}},
                   "SND: sessionLastAttendeeUpdated \n"},
        SessionRow{{"sessionSubconferenceEnterRoomZero",
                    [](SessionSdk& s) { s.sessionSubconferenceEnter(0); },
                    {"OnSessionSubconferenceEnter 0"}},
                   "SND: sessionSubconferenceEnter0\n"},
        SessionRow{{"sessionSubconferenceLeave",
                    [](SessionSdk& s) { s.sessionSubconferenceLeave(); },
                    {"OnSessionSubconferenceLeave"}},
                   "SND: sessionSubconferenceLeave\n"},
        SessionRow{
            {"dialoutStarted", [](SessionSdk& s) { s.dialoutStarted(31); }, {"OnDialoutStarted 31"}},
            "SND: dialoutStarted \n"},
        SessionRow{{"dialoutFailed", [](SessionSdk& s) { s.dialoutFailed(2); }, {"OnDialoutFailed 2"}},
                   "SND: dialoutFailed \n"},
        SessionRow{{"dialoutState",
                    [](SessionSdk& s) { s.dialoutState(31, static_cast<tvrq::types::DialoutState>(3)); },
                    {"OnDialoutState 31 3"}},
                   "SND: dialoutState 31 3\n"},
        SessionRow{{"dialoutDropFailed",
                    [](SessionSdk& s) { s.dialoutDropFailed(4); },
                    {"OnDialoutDropFailed 4"}},
                   "SND: dialoutDropFailed \n"},
        SessionRow{{"sessionRingingTerminated",
                    [](SessionSdk& s) { s.sessionRingingTerminated(true); },
                    {"OnSessionRingingTerminated 1"}},
                   "SND: sessionRingingTerminated 1\n"},
        SessionRow{{"sessionPasswordRequired",
                    [](SessionSdk& s) { s.sessionPasswordRequired(); },
                    {"OnSessionPasswordRequired"}},
                   "SND: sessionPasswordRequired\n"},
        SessionRow{{"sessionSubConferenceRoomsChanged",
                    [](SessionSdk& s) { s.sessionSubConferenceRoomsChanged({1, -2, 3}); },
                    {"OnSessionSubconferenceRoomsChanged [1,-2,3]"}},
                   "SND: sessionSubConferenceRoomsChanged\n"},
        SessionRow{{"sessionSetTimerIdAbove32Bits",
                    [](SessionSdk& s) { s.sessionSetTimer(5000000000ul, 30, "close", {"r1", "r 2"}); },
                    {"OnSessionSubconferenceSetTimer 5000000000 30 \"close\" [\"r1\",\"r 2\"]"}},
                   "SND: sessionSetTimer\n"},
        SessionRow{{"sessionExecTimer",
                    [](SessionSdk& s) { s.sessionExecTimer(4294967296ul); },
                    {"OnSessionSubconferenceExecTimer 4294967296"}},
                   "SND: sessionExecTimer\n"},
        SessionRow{{"sessionDeleteTimer",
                    [](SessionSdk& s) { s.sessionDeleteTimer(1); },
                    {"OnSessionSubconferenceDeleteTimer 1"}},
                   "SND: sessionDeleteTimer\n"},
        SessionRow{{"sessionLobbyMode",
                    [](SessionSdk& s) { s.sessionLobbyMode(static_cast<tvrq::types::LobbyMode>(2)); },
                    {"OnSessionLobbyMode 2"}},
                   "SND: sessionLobbyMode\n"},
        SessionRow{
            {"sessionLobbyAdmit", [](SessionSdk& s) { s.sessionLobbyAdmit(); }, {"OnSessionLobbyAdmit"}},
            "SND: sessionLobbyAdmit\n"},
        SessionRow{{"sessionLobbyReject",
                    [](SessionSdk& s) { s.sessionLobbyReject(); },
                    {"OnSessionLobbyReject"}},
                   "SND: sessionLobbyReject\n"},
        SessionRow{{"sessionAppDataChanged", [](SessionSdk& s) { s.sessionAppDataChanged("x"); }, {}},
                   nullptr},
        SessionRow{{"sessionAppDataSetFailed", [](SessionSdk& s) { s.sessionAppDataSetFailed(3); }, {}},
                   nullptr},
        SessionRow{{"sessionTimeLimit",
                    [](SessionSdk& s) { s.sessionTimeLimit(60, 15); },
                    {"OnSessionTimeLimit 60 15"}},
                   "SND: sessionTimeLimit\n"},
        SessionRow{{"sessionConnectionChanged",
                    [](SessionSdk& s) { s.sessionConnectionChanged(false); },
                    {"OnSessionConnectionChanged 0"}},
                   "SND: sessionConnectionChanged 0\n"},
        SessionRow{{"sessionAudioFlowChanged",
                    [](SessionSdk& s) { s.sessionAudioFlowChanged(false); },
                    {"OnSessionAudioFlowChanged 0"}},
                   "SND: sessionAudioFlowChanged 0\n"}),
    sessionRowName);

// Gives the fixed tests the same fresh wiring without a row; GetParam has no value in a TEST_F, so
// they cannot reuse SessionEventsTest.
class SessionEventsCase : public EventsTest {};

// The by-value PIN: a subscriber that changes its copy changes nothing for
// the next one, and the PIN never reaches a log line.
class PinEater : public CAutoSubscriber<CSessionNotifications, false> {
public:
  void OnSessionPin(std::string pin) override {
    // Stored before the overwrite. If one string were shared between deliveries, the next
    // subscriber would store xxxx here instead of 918273; with the two statements swapped, every
    // subscriber would store xxxx and the cases could not be told apart.
    seen.push_back(pin);
    pin.assign("xxxx");
  }
  // A list, so that a second delivery shows up as a second element. It has no lock because the
  // test reads it only after pump has returned.
  std::vector<std::string> seen;
};

TEST_F(SessionEventsCase, PinIsCopiedForEachSubscriberAndNeverLogged) {
  // The result does not depend on delivery order: whichever of the three runs first, two more
  // follow and would see its change.
  PinEater a, b, c;
  // All 32 bits are set instead of Log::EVT alone, so the search below is not limited to the
  // event-level line that the table's sessionPin row checks.
  LogTest::ScopedCapture log(0xFFFFFFFFu);
  onSdkThread([&] { wiring->sessionDelegate->sessionPin("918273"); });
  pump();
  for (PinEater* e : {&a, &b, &c})
    EXPECT_EQ(Notes_t{"918273"}, e->seen);
  // A substring search, so the digits are found anywhere in a longer line, whether it was captured
  // while raising or while delivering.
  for (const std::string& line : log->texts())
    EXPECT_EQ(std::string::npos, line.find("918273")) << line;
}

// A delegate that posted its call inside the branch that writes the log line would pass the whole
// table, where the event level is captured, and fail here.
TEST_F(SessionEventsCase, DeliveredWithTheEventLevelOff) {
  RecordingSession s;
  LogTest::ScopedCapture log(Log::FLT);
  // Guards the premise: with the event level still on, the delivery below would prove nothing
  // about the disabled case, so ASSERT ends the test at this point.
  ASSERT_FALSE(Log::Logger::isEnabled(Log::EVT));
  onSdkThread([&] { wiring->sessionDelegate->sessionStarted(); });
  pump();
  EXPECT_EQ(Notes_t{"OnSessionStarted"}, s.notes());
}

} // namespace
