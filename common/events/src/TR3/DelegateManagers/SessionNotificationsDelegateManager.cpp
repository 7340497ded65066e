/*
 * Carries session events across in two halves: the Notify methods pack an event and its values
 * into a flat record, and the observer unpacks a record into one operation call. Each Notify
 * method hands its SessionEvent value to notifyRecord, with a lambda that fills fields when the
 * event has values to carry. Notification checks the record's class, reads its type and dispatches
 * through the cases made from VX_SESSION_EVENTS. The halves agree through the record's fields
 * alone: a lambda must write the fields that the event's table row reads, since a mismatch still
 * compiles and hands the observer default values.
 */
#include "TR3/DelegateManagers/SessionNotificationsDelegateManager.h"

#include "Log/Log.h"

// The starting values come from the member initialisers in the class, so a field that no lambda
// touches reaches the observer with its default.
CSessionNotificationsObserverData::CSessionNotificationsObserverData() = default;

CSessionNotificationsDelegateManager::CSessionNotificationsDelegateManager() {
  // A variadic %p argument must be a void pointer, hence the cast. The address lets this line be
  // paired with the one the destructor logs.
  VXLOG(Log::DBG, "CSessionNotificationsDelegateManager created %p", static_cast<void*>(this));
}

CSessionNotificationsDelegateManager::~CSessionNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CSessionNotificationsDelegateManager destroyed %p", static_cast<void*>(this));
}

// Every lambda below takes this type, and it is the same class that Notification casts to; a
// record of an unrelated class would fail that cast and be dropped.
typedef CSessionNotificationsObserverData Record;

// An event without values passes its number alone. Its table row has empty argument lists, so the
// observer reads no field besides the type.
void CSessionNotificationsDelegateManager::NotifySessionStartInitiated() {
  notifyRecord<Record>(SessionEvent::SessionStartInitiated);
}
void CSessionNotificationsDelegateManager::NotifySessionStarting() {
  notifyRecord<Record>(SessionEvent::SessionStarting);
}
// The code goes into the signed startFailureCode, while the other failure codes travel in the
// unsigned number. A code of -1 thus arrives as -1 and not as 4294967295.
void CSessionNotificationsDelegateManager::NotifySessionStartFailed(int code) {
  notifyRecord<Record>(SessionEvent::SessionStartFailed,
                       [&](Record& r) { r.startFailureCode = code; });
}
void CSessionNotificationsDelegateManager::NotifySessionStarted() {
  notifyRecord<Record>(SessionEvent::SessionStarted);
}
void CSessionNotificationsDelegateManager::NotifySessionRestarted() {
  notifyRecord<Record>(SessionEvent::SessionRestarted);
}
void CSessionNotificationsDelegateManager::NotifySessionJoined() {
  notifyRecord<Record>(SessionEvent::SessionJoined);
}
void CSessionNotificationsDelegateManager::NotifySessionEnded() {
  notifyRecord<Record>(SessionEvent::SessionEnded);
}
void CSessionNotificationsDelegateManager::NotifySessionTerminated() {
  notifyRecord<Record>(SessionEvent::SessionTerminated);
}
// The lambda captures the parameter by reference, so it must run before this method returns; the
// assignment then gives the record its own copy of the string. The same holds for the other
// lambdas in this file.
void CSessionNotificationsDelegateManager::NotifySessionTerminateNotificationReceived(
    const std::string& reason) {
  notifyRecord<Record>(SessionEvent::SessionTerminateNotificationReceived,
                       [&](Record& r) { r.text = reason; });
}
void CSessionNotificationsDelegateManager::NotifySessionDropped() {
  notifyRecord<Record>(SessionEvent::SessionDropped);
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingWillStart() {
  notifyRecord<Record>(SessionEvent::SessionRecordingWillStart);
}
// The id has its own field, shared with NotifySessionRecordingStopped; the table rows of both
// events read recordingConferenceId, so storing it in number would deliver 0.
void CSessionNotificationsDelegateManager::NotifySessionRecordingStarted(unsigned conferenceId) {
  notifyRecord<Record>(SessionEvent::SessionRecordingStarted,
                       [&](Record& r) { r.recordingConferenceId = conferenceId; });
}
// Code and description use the shared pair number and text, as do the stop, lock, unlock and Spc
// recording failures. The fields don't say which failure it was; the record's type does.
void CSessionNotificationsDelegateManager::NotifySessionRecordingStartFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(SessionEvent::SessionRecordingStartFailed, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingWillStop() {
  notifyRecord<Record>(SessionEvent::SessionRecordingWillStop);
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingStopped(unsigned conferenceId) {
  notifyRecord<Record>(SessionEvent::SessionRecordingStopped,
                       [&](Record& r) { r.recordingConferenceId = conferenceId; });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingWarning(
    const std::string& warning) {
  notifyRecord<Record>(SessionEvent::SessionRecordingWarning, [&](Record& r) { r.text = warning; });
}
// The table routes this event to OnSessionRecordingFailure, so a search for an operation named
// after the event finds nothing.
void CSessionNotificationsDelegateManager::NotifySessionRecordingFailed(
    const std::string& failure) {
  notifyRecord<Record>(SessionEvent::SessionRecordingFailed, [&](Record& r) { r.text = failure; });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingStopFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(SessionEvent::SessionRecordingStopFailed, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionWillLocked() {
  notifyRecord<Record>(SessionEvent::SessionWillLocked);
}
void CSessionNotificationsDelegateManager::NotifySessionLocked() {
  notifyRecord<Record>(SessionEvent::SessionLocked);
}
void CSessionNotificationsDelegateManager::NotifySessionLockFailed(unsigned code,
                                                                   const std::string& description) {
  notifyRecord<Record>(SessionEvent::SessionLockFailed, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionWillUnlocked() {
  notifyRecord<Record>(SessionEvent::SessionWillUnlocked);
}
void CSessionNotificationsDelegateManager::NotifySessionUnlocked() {
  notifyRecord<Record>(SessionEvent::SessionUnlocked);
}
void CSessionNotificationsDelegateManager::NotifySessionUnlockFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(SessionEvent::SessionUnlockFailed, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
// The pin is taken by value and moved into the record, which saves a second copy. The move leaves
// the parameter unspecified, so the lambda can supply the pin once; a repeated run could store
// something else.
void CSessionNotificationsDelegateManager::NotifySessionPin(std::string pin) {
  notifyRecord<Record>(SessionEvent::SessionPin, [&](Record& r) { r.pin = std::move(pin); });
}
void CSessionNotificationsDelegateManager::NotifySessionQAModeChanged(bool on) {
  notifyRecord<Record>(SessionEvent::SessionQAModeChanged, [&](Record& r) { r.qaMode = on; });
}
// Role and policy are delivered in one call. NotifySessionRoleChanged shares callRole but leaves
// mutePolicy at its default, which is harmless because its row doesn't read the policy.
void CSessionNotificationsDelegateManager::NotifySessionGroupChanged(
    tvrq::types::CallRole role, tvrq::types::MutePolicy policy) {
  notifyRecord<Record>(SessionEvent::SessionGroupChanged, [&](Record& r) {
    r.callRole = role;
    r.mutePolicy = policy;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionConferenceStopFailed(unsigned code) {
  notifyRecord<Record>(SessionEvent::SessionConferenceStopFailed,
                       [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifySetModeratorFailed(unsigned code) {
  notifyRecord<Record>(SessionEvent::SetModeratorFailed, [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifySessionRoleChanged(tvrq::types::CallRole role) {
  notifyRecord<Record>(SessionEvent::SessionRoleChanged, [&](Record& r) { r.callRole = role; });
}
// sessionId is not declared in the session record but inherited from its base. The table row
// passes it on as a const reference into the record, so a receiver that needs the id later has to
// copy it.
void CSessionNotificationsDelegateManager::NotifySessionAttendeeUpdated(tvrq::types::SessionId id) {
  notifyRecord<Record>(SessionEvent::SessionAttendeeUpdated, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifySessionLastAttendeeUpdated() {
  notifyRecord<Record>(SessionEvent::SessionLastAttendeeUpdated);
}
void CSessionNotificationsDelegateManager::NotifySessionConferenceAttributeChanged(
    const tvrq::meeting::Attribute& attribute) {
  notifyRecord<Record>(SessionEvent::SessionConferenceAttributeChanged,
                       [&](Record& r) { r.attribute = attribute; });
}
// Room 0 can be told from no room, because the field starts at -1. The leave event sets nothing
// and its operation takes no argument, so a receiver must remember which room it was in.
void CSessionNotificationsDelegateManager::NotifySessionSubconferenceEnter(int room) {
  notifyRecord<Record>(SessionEvent::SessionSubconferenceEnter, [&](Record& r) { r.room = room; });
}
void CSessionNotificationsDelegateManager::NotifySessionSubconferenceLeave() {
  notifyRecord<Record>(SessionEvent::SessionSubconferenceLeave);
}
// The whole list is copied, so later changes to the caller's vector don't reach the observer. The
// event is spelled SubConference while its operation is spelled Subconference.
void CSessionNotificationsDelegateManager::NotifySessionSubConferenceRoomsChanged(
    const std::vector<int>& rooms) {
  notifyRecord<Record>(SessionEvent::SessionSubConferenceRoomsChanged,
                       [&](Record& r) { r.rooms = rooms; });
}
// The delay travels in number, the action in text and the rooms in texts. For example, id 7, delay
// 30, action "a" and rooms {"x", "y"} arrive as OnSessionSubconferenceSetTimer(7, 30, "a", {"x",
// "y"}).
void CSessionNotificationsDelegateManager::NotifySessionSetTimer(
    uint64_t id, unsigned delay, const std::string& action, const std::vector<std::string>& rooms) {
  notifyRecord<Record>(SessionEvent::SessionSetTimer, [&](Record& r) {
    r.timerId = id;
    r.number = delay;
    r.text = action;
    r.texts = rooms;
  });
}
// The id is all that is sent, here and on deletion. A receiver that needs the action or the rooms
// must have kept them from the set event under the same id.
void CSessionNotificationsDelegateManager::NotifySessionExecTimer(uint64_t id) {
  notifyRecord<Record>(SessionEvent::SessionExecTimer, [&](Record& r) { r.timerId = id; });
}
void CSessionNotificationsDelegateManager::NotifySessionDeleteTimer(uint64_t id) {
  notifyRecord<Record>(SessionEvent::SessionDeleteTimer, [&](Record& r) { r.timerId = id; });
}
void CSessionNotificationsDelegateManager::NotifySessionRingingTerminated(bool busy) {
  notifyRecord<Record>(SessionEvent::SessionRingingTerminated, [&](Record& r) { r.busy = busy; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutStarted(tvrq::types::SessionId id) {
  notifyRecord<Record>(SessionEvent::DialoutStarted, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutFailed(unsigned code) {
  notifyRecord<Record>(SessionEvent::DialoutFailed, [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutDropFailed(unsigned code) {
  notifyRecord<Record>(SessionEvent::DialoutDropFailed, [&](Record& r) { r.number = code; });
}
// The state is meaningful together with the id, which tells the receiver which dialout it belongs
// to, so both go into one record.
void CSessionNotificationsDelegateManager::NotifyDialoutState(tvrq::types::SessionId id,
                                                              tvrq::types::DialoutState state) {
  notifyRecord<Record>(SessionEvent::DialoutState, [&](Record& r) {
    r.sessionId = id;
    r.dialoutState = state;
  });
}
// Spc recordings are identified by a session id, unlike the session recordings above, which use a
// conference id in a different field.
void CSessionNotificationsDelegateManager::NotifySpcRecordingStarted(tvrq::types::SessionId id) {
  notifyRecord<Record>(SessionEvent::SpcRecordingStarted, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStartFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(SessionEvent::SpcRecordingStartFailed, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStopped(tvrq::types::SessionId id) {
  notifyRecord<Record>(SessionEvent::SpcRecordingStopped, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStopFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(SessionEvent::SpcRecordingStopFailed, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingWarning(const std::string& warning) {
  notifyRecord<Record>(SessionEvent::SpcRecordingWarning, [&](Record& r) { r.text = warning; });
}
void CSessionNotificationsDelegateManager::NotifySessionPasswordRequired() {
  notifyRecord<Record>(SessionEvent::SessionPasswordRequired);
}
void CSessionNotificationsDelegateManager::NotifySessionLobbyMode(tvrq::types::LobbyMode mode) {
  notifyRecord<Record>(SessionEvent::SessionLobbyMode, [&](Record& r) { r.lobbyMode = mode; });
}
void CSessionNotificationsDelegateManager::NotifySessionLobbyAdmit() {
  notifyRecord<Record>(SessionEvent::SessionLobbyAdmit);
}
void CSessionNotificationsDelegateManager::NotifySessionLobbyReject() {
  notifyRecord<Record>(SessionEvent::SessionLobbyReject);
}
// Both values are int, so swapping them would compile unnoticed; the order is duration, then
// timeLeft, here and in the table row.
void CSessionNotificationsDelegateManager::NotifySessionTimeLimit(int duration, int timeLeft) {
  notifyRecord<Record>(SessionEvent::SessionTimeLimit, [&](Record& r) {
    r.duration = duration;
    r.timeLeft = timeLeft;
  });
}

// The field defaults to true, so without this assignment a lost connection would be reported as
// up.
void CSessionNotificationsDelegateManager::NotifySessionConnectionChanged(bool connected) {
  notifyRecord<Record>(SessionEvent::SessionConnectionChanged,
                       [&](Record& r) { r.connected = connected; });
}

// As with the connection flag, the default is true, and the assignment is what lets a stopped flow
// be seen.
void CSessionNotificationsDelegateManager::NotifySessionAudioFlowChanged(bool flowing) {
  notifyRecord<Record>(SessionEvent::SessionAudioFlowChanged,
                       [&](Record& r) { r.flowing = flowing; });
}

void CSessionNotificationsObserver::Notification(CBaseObserverData* data) {
  // The table's rows are expressions on r, so this local must keep its name. The cast yields null
  // for a null pointer as well as for a record of another family, and both end here without a
  // call.
  auto* r = dynamic_cast<CSessionNotificationsObserverData*>(data);
  if (!r) return;
  using EventFamily = SessionEvent;
  // The record holds a number, which the cast turns back into an event. Type 19, for instance, is
  // SessionGroupChanged and leads to OnSessionGroupChanged(r->callRole, r->mutePolicy).
  switch (static_cast<EventFamily>(r->type)) {
    // The cases come from the same table as the enum, so a new row is dispatched without an edit
    // here, though it still needs a Notify method to send it.
    VX_EVENT_CASES(VX_SESSION_EVENTS)
  default:
    // The table's numbers run from 0 to 55; a record with type 60, say, is ignored silently.
    return;
  }
}
