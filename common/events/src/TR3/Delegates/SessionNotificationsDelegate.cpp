/*
 * Receives the SDK's session callbacks, logs them and passes them to the session manager. A
 * typical callback first writes an event line, then calls toManager, which looks up the manager
 * and runs the matching Notify method under delegates::guarded. The log line is written outside
 * the guard and before the lookup, so it records that the event arrived, not that it was
 * delivered. Some callbacks stop at the log line and a few do nothing at all. No session state is
 * kept here.
 */
#include "TR3/Delegates/SessionNotificationsDelegate.h"

#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "TR3/Delegates/DelegateGuard.h"

namespace kvx {
namespace {

typedef CSessionNotificationsDelegateManager Manager;

// The manager is looked up on every call: the wiring owns it.
template <class F> void toManager(const char* event, F&& step) {
  // The lookup happens inside the guarded block together with the step. Callers pass lambdas that
  // capture their arguments by reference, so the step must run before toManager returns and can't
  // be stored for later.
  delegates::guarded(event, [&] { step(KVXApplicationEvents::instance()->sessionManager); });
}

} // namespace

// The logged address pairs this line with the destructor's, so the lifetime of one instance can be
// followed in the log.
SessionNotificationsDelegate::SessionNotificationsDelegate() {
  VXLOG(Log::DBG, "SessionNotificationsDelegate created %p", static_cast<void*>(this));
}

SessionNotificationsDelegate::~SessionNotificationsDelegate() {
  VXLOG(Log::DBG, "SessionNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

// The spc recording events and the sessionRecording events further down are separate families with
// their own Notify methods, and no callback here raises both.
void SessionNotificationsDelegate::spcRecordingStarted(tvrq::types::SessionId id) {
  VXLOG(Log::EVT, "SND: spcRecordingStarted\n");
  toManager("spcRecordingStarted", [&](Manager& m) { m.NotifySpcRecordingStarted(id); });
}
// Only the event name is logged; the code and the description go to the manager alone, so the
// cause has to be looked up there.
void SessionNotificationsDelegate::spcRecordingStartFailed(unsigned code,
                                                           const std::string& description) {
  VXLOG(Log::EVT, "SND: spcRecordingStartFailed\n");
  toManager("spcRecordingStartFailed",
            [&](Manager& m) { m.NotifySpcRecordingStartFailed(code, description); });
}
void SessionNotificationsDelegate::spcRecordingStopped(tvrq::types::SessionId id) {
  VXLOG(Log::EVT, "SND: spcRecordingStopped\n");
  toManager("spcRecordingStopped", [&](Manager& m) { m.NotifySpcRecordingStopped(id); });
}
void SessionNotificationsDelegate::spcRecordingStopFailed(unsigned code,
                                                          const std::string& description) {
  VXLOG(Log::EVT, "SND: spcRecordingStopFailed\n");
  toManager("spcRecordingStopFailed",
            [&](Manager& m) { m.NotifySpcRecordingStopFailed(code, description); });
}
void SessionNotificationsDelegate::spcRecordingWarning(const std::string& warning) {
  VXLOG(Log::EVT, "SND: spcRecordingWarning\n");
  toManager("spcRecordingWarning", [&](Manager& m) { m.NotifySpcRecordingWarning(warning); });
}
// Ends at the log: the session parameters are unnamed and go no further, and the manager gets no
// notification.
void SessionNotificationsDelegate::sessionAuthorizationSucceeded(
    const tvrq::MeetingSessionParameters&) {
  // The line keeps the established spelling: log readers search for it.
  VXLOG(Log::EVT, "SND: sessionAuthorizationSucceded");
}
// Also stops at the log. The line says that authorization failed but leaves out the text that came
// with it.
void SessionNotificationsDelegate::sessionAuthorizationFailed(const std::string&) {
  VXLOG(Log::EVT, "SND: sessionAuthorizationFailed");
}
void SessionNotificationsDelegate::sessionStartInitiated() {
  VXLOG(Log::EVT, "SND: sessionStartInitiated\n");
  toManager("sessionStartInitiated", [&](Manager& m) { m.NotifySessionStartInitiated(); });
}
void SessionNotificationsDelegate::sessionStarting() {
  VXLOG(Log::EVT, "SND: sessionStarting\n");
  toManager("sessionStarting", [&](Manager& m) { m.NotifySessionStarting(); });
}
void SessionNotificationsDelegate::sessionStartFailed(int code) {
  VXLOG(Log::EVT, "SND: sessionStartFailed\n");
  toManager("sessionStartFailed", [&](Manager& m) { m.NotifySessionStartFailed(code); });
}
// Established and congested are dropped with neither a log line nor a notification, so their
// absence from a log says nothing about whether the SDK raised them.
void SessionNotificationsDelegate::sessionEstablished() {}
void SessionNotificationsDelegate::sessionCongested() {}
// Started, restarted and joined each raise their own notification. None is folded into another
// here, so code that cares about more than one must handle them separately.
void SessionNotificationsDelegate::sessionStarted() {
  VXLOG(Log::EVT, "SND: sessionStarted\n");
  toManager("sessionStarted", [&](Manager& m) { m.NotifySessionStarted(); });
}
void SessionNotificationsDelegate::sessionRestarted() {
  VXLOG(Log::EVT, "SND: sessionRestarted\n");
  toManager("sessionRestarted", [&](Manager& m) { m.NotifySessionRestarted(); });
}
void SessionNotificationsDelegate::sessionJoined() {
  VXLOG(Log::EVT, "SND: sessionJoined\n");
  toManager("sessionJoined", [&](Manager& m) { m.NotifySessionJoined(); });
}
void SessionNotificationsDelegate::sessionEnded() {
  VXLOG(Log::EVT, "SND: sessionEnded\n");
  toManager("sessionEnded", [&](Manager& m) { m.NotifySessionEnded(); });
}
void SessionNotificationsDelegate::sessionTerminatedWithReason(const std::string& reason) {
  VXLOG(Log::EVT, "SND: sessionTerminatedWithReason");
  toManager("sessionTerminatedWithReason", [&](Manager& m) {
    // The reason decides which notification is raised, and exactly one is. A reason of "moved"
    // leads to NotifySessionTerminateNotificationReceived with that text, while an empty one leads
    // to NotifySessionTerminated, which takes no argument. Code that must catch both kinds of
    // termination needs both.
    if (!reason.empty())
      m.NotifySessionTerminateNotificationReceived(reason);
    else
      m.NotifySessionTerminated();
  });
}
void SessionNotificationsDelegate::sessionDropped() {
  VXLOG(Log::EVT, "SND: sessionDropped\n");
  toManager("sessionDropped", [&](Manager& m) { m.NotifySessionDropped(); });
}
// The recording events are forwarded as they come: nothing here checks that a started or failed
// event follows this one.
void SessionNotificationsDelegate::sessionRecordingWillStart() {
  VXLOG(Log::EVT, "SND: sessionRecordingWillStart\n");
  toManager("sessionRecordingWillStart", [&](Manager& m) { m.NotifySessionRecordingWillStart(); });
}
void SessionNotificationsDelegate::sessionRecordingStarted(unsigned conferenceId) {
  VXLOG(Log::EVT, "SND: sessionRecordingStarted\n");
  toManager("sessionRecordingStarted",
            [&](Manager& m) { m.NotifySessionRecordingStarted(conferenceId); });
}
void SessionNotificationsDelegate::sessionRecordingStartFailed(unsigned code,
                                                               const std::string& description) {
  VXLOG(Log::EVT, "SND: sessionRecordingStartFailed\n");
  toManager("sessionRecordingStartFailed",
            [&](Manager& m) { m.NotifySessionRecordingStartFailed(code, description); });
}
void SessionNotificationsDelegate::sessionRecordingWillStop() {
  VXLOG(Log::EVT, "SND: sessionRecordingWillStop\n");
  toManager("sessionRecordingWillStop", [&](Manager& m) { m.NotifySessionRecordingWillStop(); });
}
void SessionNotificationsDelegate::sessionRecordingStopped(unsigned conferenceId) {
  VXLOG(Log::EVT, "SND: sessionRecordingStopped\n");
  toManager("sessionRecordingStopped",
            [&](Manager& m) { m.NotifySessionRecordingStopped(conferenceId); });
}
void SessionNotificationsDelegate::sessionRecordingWarning(const std::string& warning) {
  VXLOG(Log::EVT, "SND: sessionRecordingWarning\n");
  toManager("sessionRecordingWarning",
            [&](Manager& m) { m.NotifySessionRecordingWarning(warning); });
}
// The two names differ: the callback says failure, the manager's method says failed. Searching for
// one spelling misses the other.
void SessionNotificationsDelegate::sessionRecordingFailure(const std::string& failure) {
  VXLOG(Log::EVT, "SND: sessionRecordingFailure\n");
  toManager("sessionRecordingFailure",
            [&](Manager& m) { m.NotifySessionRecordingFailed(failure); });
}
void SessionNotificationsDelegate::sessionRecordingStopFailed(unsigned code,
                                                              const std::string& description) {
  VXLOG(Log::EVT, "SND: sessionRecordingStopFailed\n");
  toManager("sessionRecordingStopFailed",
            [&](Manager& m) { m.NotifySessionRecordingStopFailed(code, description); });
}
void SessionNotificationsDelegate::sessionWillLocked() {
  VXLOG(Log::EVT, "SND: sessionWillLocked\n");
  toManager("sessionWillLocked", [&](Manager& m) { m.NotifySessionWillLocked(); });
}
void SessionNotificationsDelegate::sessionLocked() {
  VXLOG(Log::EVT, "SND: sessionLocked\n");
  toManager("sessionLocked", [&](Manager& m) { m.NotifySessionLocked(); });
}
// Unlike the recording failures, lock and unlock failures log their details too, through the
// stream form of the log macro. Code 3 with the description "busy" gives "SND: sessionLockFailed
// reason = 3 rsDescription = busy".
void SessionNotificationsDelegate::sessionLockFailed(unsigned code,
                                                     const std::string& description) {
  VXLOGS(Log::EVT,
         "SND: sessionLockFailed reason = " << code << " rsDescription = " << description);
  toManager("sessionLockFailed", [&](Manager& m) { m.NotifySessionLockFailed(code, description); });
}
void SessionNotificationsDelegate::sessionWillUnlocked() {
  VXLOG(Log::EVT, "SND: sessionWillUnlocked\n");
  toManager("sessionWillUnlocked", [&](Manager& m) { m.NotifySessionWillUnlocked(); });
}
void SessionNotificationsDelegate::sessionUnlocked() {
  VXLOG(Log::EVT, "SND: sessionUnlocked\n");
  toManager("sessionUnlocked", [&](Manager& m) { m.NotifySessionUnlocked(); });
}
void SessionNotificationsDelegate::sessionUnlockFailed(unsigned code,
                                                       const std::string& description) {
  VXLOGS(Log::EVT,
         "SND: sessionUnlockFailed reason = " << code << " rsDescription = " << description);
  toManager("sessionUnlockFailed",
            [&](Manager& m) { m.NotifySessionUnlockFailed(code, description); });
}
void SessionNotificationsDelegate::sessionConferenceStopFailed(unsigned code) {
  VXLOG(Log::EVT, "SND: sessionConferenceStopFailed\n");
  toManager("sessionConferenceStopFailed",
            [&](Manager& m) { m.NotifySessionConferenceStopFailed(code); });
}
// Logged only: no clean-up is started here and the manager isn't told.
void SessionNotificationsDelegate::sessionCleanUpRequired() {
  VXLOG(Log::EVT, "SND: sessionCleanUpRequired\n");
}
void SessionNotificationsDelegate::sessionPin(const std::string& pin) {
  // The PIN is a credential: it never reaches the log.
  VXLOG(Log::EVT, "SND: sessionPin \n");
  // A temporary copy is passed, so whatever the manager does with its argument, it gets no
  // reference to the SDK's string.
  toManager("sessionPin", [&](Manager& m) { m.NotifySessionPin(std::string(pin)); });
}
void SessionNotificationsDelegate::sessionQAModeChanged(bool on) {
  VXLOG(Log::EVT, "SND: sessionQAModeChanged\n");
  toManager("sessionQAModeChanged", [&](Manager& m) { m.NotifySessionQAModeChanged(on); });
}
// The log line shows only the role; the mute policy reaches the manager but not the log. The cast
// gives %d the int it expects from an enum value.
void SessionNotificationsDelegate::sessionGroupChanged(tvrq::types::CallRole role,
                                                       tvrq::types::MutePolicy policy) {
  VXLOG(Log::EVT, "SND: sessionGroupChanged %d\n", static_cast<int>(role));
  toManager("sessionGroupChanged", [&](Manager& m) { m.NotifySessionGroupChanged(role, policy); });
}
void SessionNotificationsDelegate::sessionAttributeChanged(
    const tvrq::meeting::Attribute& attribute) {
  // The log line and the Notify method use a longer name than the callback and the guard, so look
  // for sessionConferenceAttributeChanged when tracing this event in the log.
  VXLOG(Log::EVT, "SND: sessionConferenceAttributeChanged");
  toManager("sessionAttributeChanged",
            [&](Manager& m) { m.NotifySessionConferenceAttributeChanged(attribute); });
}
// Ignored: the code is unnamed, and the event is neither logged nor forwarded.
void SessionNotificationsDelegate::sessionAttributeSetFailed(unsigned) {}
void SessionNotificationsDelegate::setModeratorFailed(unsigned code) {
  VXLOG(Log::EVT, "SND: setModeratorFailed reason = %u", code);
  toManager("setModeratorFailed", [&](Manager& m) { m.NotifySetModeratorFailed(code); });
}
void SessionNotificationsDelegate::sessionRoleChanged(tvrq::types::CallRole role) {
  VXLOG(Log::EVT, "SND: sessionRoleChanged role = %d", static_cast<int>(role));
  toManager("sessionRoleChanged", [&](Manager& m) { m.NotifySessionRoleChanged(role); });
}
void SessionNotificationsDelegate::sessionAttendeeUpdated(tvrq::types::SessionId id) {
  // There is no space before %u, so id 7 is logged as sessionAttendeeUpdated7.
  // sessionSubconferenceEnter joins its room number on in the same way.
  VXLOG(Log::EVT, "SND: sessionAttendeeUpdated%u\n", static_cast<unsigned>(id));
  toManager("sessionAttendeeUpdated", [&](Manager& m) { m.NotifySessionAttendeeUpdated(id); });
}
void SessionNotificationsDelegate::sessionLastAttendeeUpdated() {
  VXLOG(Log::EVT, "SND: sessionLastAttendeeUpdated \n");
  toManager("sessionLastAttendeeUpdated",
            [&](Manager& m) { m.NotifySessionLastAttendeeUpdated(); });
}
void SessionNotificationsDelegate::sessionSubconferenceEnter(int room) {
  VXLOG(Log::EVT, "SND: sessionSubconferenceEnter%d\n", room);
  toManager("sessionSubconferenceEnter",
            [&](Manager& m) { m.NotifySessionSubconferenceEnter(room); });
}
void SessionNotificationsDelegate::sessionSubconferenceLeave() {
  VXLOG(Log::EVT, "SND: sessionSubconferenceLeave\n");
  toManager("sessionSubconferenceLeave", [&](Manager& m) { m.NotifySessionSubconferenceLeave(); });
}
void SessionNotificationsDelegate::dialoutStarted(tvrq::types::SessionId id) {
  VXLOG(Log::EVT, "SND: dialoutStarted \n");
  toManager("dialoutStarted", [&](Manager& m) { m.NotifyDialoutStarted(id); });
}
void SessionNotificationsDelegate::dialoutFailed(unsigned code) {
  VXLOG(Log::EVT, "SND: dialoutFailed \n");
  toManager("dialoutFailed", [&](Manager& m) { m.NotifyDialoutFailed(code); });
}
void SessionNotificationsDelegate::dialoutState(tvrq::types::SessionId id,
                                                tvrq::types::DialoutState state) {
  // Writes the id and then the state as plain numbers: id 12 with a state whose value is 2 gives
  // "SND: dialoutState 12 2".
  VXLOG(Log::EVT, "SND: dialoutState %u %d\n", static_cast<unsigned>(id), static_cast<int>(state));
  toManager("dialoutState", [&](Manager& m) { m.NotifyDialoutState(id, state); });
}
void SessionNotificationsDelegate::dialoutDropFailed(unsigned code) {
  VXLOG(Log::EVT, "SND: dialoutDropFailed \n");
  toManager("dialoutDropFailed", [&](Manager& m) { m.NotifyDialoutDropFailed(code); });
}
void SessionNotificationsDelegate::sessionRingingTerminated(bool busy) {
  // The flag is written as 1 or 0 to suit %d; the audio-flow and connection events do the same.
  VXLOG(Log::EVT, "SND: sessionRingingTerminated %d\n", busy ? 1 : 0);
  toManager("sessionRingingTerminated",
            [&](Manager& m) { m.NotifySessionRingingTerminated(busy); });
}
void SessionNotificationsDelegate::sessionPasswordRequired() {
  VXLOG(Log::EVT, "SND: sessionPasswordRequired\n");
  toManager("sessionPasswordRequired", [&](Manager& m) { m.NotifySessionPasswordRequired(); });
}
// The manager gets the list as the SDK supplied it, including an empty one. The log line holds
// only the event's name, not the rooms.
void SessionNotificationsDelegate::sessionSubConferenceRoomsChanged(const std::vector<int>& rooms) {
  VXLOG(Log::EVT, "SND: sessionSubConferenceRoomsChanged\n");
  toManager("sessionSubConferenceRoomsChanged",
            [&](Manager& m) { m.NotifySessionSubConferenceRoomsChanged(rooms); });
}
// No timer runs here. The id is what ties the set, exec and delete callbacks together; the delay,
// action and rooms are forwarded only with this first one.
void SessionNotificationsDelegate::sessionSetTimer(unsigned long id, unsigned delay,
                                                   const std::string& action,
                                                   const std::vector<std::string>& rooms) {
  VXLOG(Log::EVT, "SND: sessionSetTimer\n");
  toManager("sessionSetTimer",
            [&](Manager& m) { m.NotifySessionSetTimer(id, delay, action, rooms); });
}
// Carries only the id, so a receiver that needs the action or the rooms must have kept them from
// sessionSetTimer.
void SessionNotificationsDelegate::sessionExecTimer(unsigned long id) {
  VXLOG(Log::EVT, "SND: sessionExecTimer\n");
  toManager("sessionExecTimer", [&](Manager& m) { m.NotifySessionExecTimer(id); });
}
void SessionNotificationsDelegate::sessionDeleteTimer(unsigned long id) {
  VXLOG(Log::EVT, "SND: sessionDeleteTimer\n");
  toManager("sessionDeleteTimer", [&](Manager& m) { m.NotifySessionDeleteTimer(id); });
}
void SessionNotificationsDelegate::sessionLobbyMode(tvrq::types::LobbyMode mode) {
  VXLOG(Log::EVT, "SND: sessionLobbyMode\n");
  toManager("sessionLobbyMode", [&](Manager& m) { m.NotifySessionLobbyMode(mode); });
}
void SessionNotificationsDelegate::sessionLobbyAdmit() {
  VXLOG(Log::EVT, "SND: sessionLobbyAdmit\n");
  toManager("sessionLobbyAdmit", [&](Manager& m) { m.NotifySessionLobbyAdmit(); });
}
void SessionNotificationsDelegate::sessionLobbyReject() {
  VXLOG(Log::EVT, "SND: sessionLobbyReject\n");
  toManager("sessionLobbyReject", [&](Manager& m) { m.NotifySessionLobbyReject(); });
}
// Both values are ints, so a swap would compile: a duration of 60 with 15 left must reach the
// manager as (60, 15). Neither value is logged.
void SessionNotificationsDelegate::sessionTimeLimit(int duration, int timeLeft) {
  VXLOG(Log::EVT, "SND: sessionTimeLimit\n");
  toManager("sessionTimeLimit", [&](Manager& m) { m.NotifySessionTimeLimit(duration, timeLeft); });
}
void SessionNotificationsDelegate::sessionAudioFlowChanged(bool flowing) {
  VXLOG(Log::EVT, "SND: sessionAudioFlowChanged %d\n", flowing ? 1 : 0);
  toManager("sessionAudioFlowChanged",
            [&](Manager& m) { m.NotifySessionAudioFlowChanged(flowing); });
}
// One callback covers both directions: true and false go to the same notification. Repeats are not
// filtered, so two calls with true raise it twice.
void SessionNotificationsDelegate::sessionConnectionChanged(bool connected) {
  VXLOG(Log::EVT, "SND: sessionConnectionChanged %d\n", connected ? 1 : 0);
  toManager("sessionConnectionChanged",
            [&](Manager& m) { m.NotifySessionConnectionChanged(connected); });
}

} // namespace kvx
