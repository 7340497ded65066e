#include "UI/adaptors/SessionNotificationsAdaptor.h"

typedef CSessionNotifications N;
typedef CSessionNotificationsAdaptor A;

A::CSessionNotificationsAdaptor(CSessionNotificationsDelegateManager* manager)
    : CSessionNotificationsObserver(manager) {
  VXLOG(Log::DBG, "CSessionNotificationsAdaptor created %p", static_cast<void*>(this));
  attach();
}

A::~CSessionNotificationsAdaptor() {
  detach();
  VXLOG(Log::DBG, "CSessionNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void A::OnSessionStartInitiated() {
  forward(&N::OnSessionStartInitiated);
}
void A::OnSessionStarting() {
  forward(&N::OnSessionStarting);
}
void A::OnSessionStartFailed(int code) {
  forward(&N::OnSessionStartFailed, code);
}
void A::OnSessionStarted() {
  forward(&N::OnSessionStarted);
}
void A::OnSessionRestarted() {
  forward(&N::OnSessionRestarted);
}
void A::OnSessionJoined() {
  forward(&N::OnSessionJoined);
}
void A::OnSessionEnded() {
  forward(&N::OnSessionEnded);
}
void A::OnSessionTerminated() {
  forward(&N::OnSessionTerminated);
}
void A::OnSessionTerminateNotificationReceived(const std::string& reason) {
  forward(&N::OnSessionTerminateNotificationReceived, reason);
}
void A::OnSessionDropped() {
  forward(&N::OnSessionDropped);
}
void A::OnSessionRecordingWillStart() {
  forward(&N::OnSessionRecordingWillStart);
}
void A::OnSessionRecordingStarted(unsigned conferenceId) {
  forward(&N::OnSessionRecordingStarted, conferenceId);
}
void A::OnSessionRecordingStartFailed(unsigned code, const std::string& description) {
  forward(&N::OnSessionRecordingStartFailed, code, description);
}
void A::OnSessionRecordingWillStop() {
  forward(&N::OnSessionRecordingWillStop);
}
void A::OnSessionRecordingStopped(unsigned conferenceId) {
  forward(&N::OnSessionRecordingStopped, conferenceId);
}
void A::OnSessionRecordingWarning(const std::string& warning) {
  forward(&N::OnSessionRecordingWarning, warning);
}
void A::OnSessionRecordingFailure(const std::string& failure) {
  forward(&N::OnSessionRecordingFailure, failure);
}
void A::OnSessionRecordingStopFailed(unsigned code, const std::string& description) {
  forward(&N::OnSessionRecordingStopFailed, code, description);
}
void A::OnSessionWillLocked() {
  forward(&N::OnSessionWillLocked);
}
void A::OnSessionLocked() {
  forward(&N::OnSessionLocked);
}
void A::OnSessionLockFailed(unsigned code, const std::string& description) {
  forward(&N::OnSessionLockFailed, code, description);
}
void A::OnSessionWillUnlocked() {
  forward(&N::OnSessionWillUnlocked);
}
void A::OnSessionUnlocked() {
  forward(&N::OnSessionUnlocked);
}
void A::OnSessionUnlockFailed(unsigned code, const std::string& description) {
  forward(&N::OnSessionUnlockFailed, code, description);
}
void A::OnSessionPin(std::string pin) {
  // The stored PIN is copied anew for each subscriber (by-value argument).
  forward(&N::OnSessionPin, pin);
}
void A::OnSessionQAModeChanged(bool on) {
  forward(&N::OnSessionQAModeChanged, on);
}
void A::OnSessionGroupChanged(tvrq::types::CallRole role, tvrq::types::MutePolicy policy) {
  forward(&N::OnSessionGroupChanged, role, policy);
}
void A::OnSessionConferenceStopFailed(unsigned code) {
  forward(&N::OnSessionConferenceStopFailed, code);
}
void A::OnSetModeratorFailed(unsigned code) {
  forward(&N::OnSetModeratorFailed, code);
}
void A::OnSessionRoleChanged(tvrq::types::CallRole role) {
  forward(&N::OnSessionRoleChanged, role);
}
void A::OnSessionAttendeeUpdated(const tvrq::types::SessionId& id) {
  forward(&N::OnSessionAttendeeUpdated, id);
}
void A::OnSessionLastAttendeeUpdated() {
  forward(&N::OnSessionLastAttendeeUpdated);
}
void A::OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& attribute) {
  // Copied whole: type, number and value text.
  forward(&N::OnSessionConferenceAttributeChanged, attribute);
}
void A::OnSessionRingingTerminated(bool busy) {
  forward(&N::OnSessionRingingTerminated, busy);
}
void A::OnSessionSubconferenceEnter(int room) {
  forward(&N::OnSessionSubconferenceEnter, room);
}
void A::OnSessionSubconferenceLeave() {
  forward(&N::OnSessionSubconferenceLeave);
}
void A::OnSessionSubconferenceRoomsChanged(const std::vector<int>& rooms) {
  forward(&N::OnSessionSubconferenceRoomsChanged, rooms);
}
void A::OnSessionSubconferenceSetTimer(uint64_t id, unsigned delay, const std::string& action,
                                       const std::vector<std::string>& rooms) {
  forward(&N::OnSessionSubconferenceSetTimer, id, delay, action, rooms);
}
void A::OnSessionSubconferenceExecTimer(uint64_t id) {
  forward(&N::OnSessionSubconferenceExecTimer, id);
}
void A::OnSessionSubconferenceDeleteTimer(uint64_t id) {
  forward(&N::OnSessionSubconferenceDeleteTimer, id);
}
void A::OnDialoutStarted(tvrq::types::SessionId id) {
  forward(&N::OnDialoutStarted, id);
}
void A::OnDialoutFailed(unsigned code) {
  forward(&N::OnDialoutFailed, code);
}
void A::OnDialoutDropFailed(unsigned code) {
  forward(&N::OnDialoutDropFailed, code);
}
void A::OnDialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state) {
  forward(&N::OnDialoutState, id, state);
}
void A::OnSpcRecordingStarted(tvrq::types::SessionId id) {
  forward(&N::OnSpcRecordingStarted, id);
}
void A::OnSpcRecordingStartFailed(unsigned code, const std::string& description) {
  forward(&N::OnSpcRecordingStartFailed, code, description);
}
void A::OnSpcRecordingStopped(tvrq::types::SessionId id) {
  forward(&N::OnSpcRecordingStopped, id);
}
void A::OnSpcRecordingStopFailed(unsigned code, const std::string& description) {
  forward(&N::OnSpcRecordingStopFailed, code, description);
}
void A::OnSpcRecordingWarning(const std::string& warning) {
  forward(&N::OnSpcRecordingWarning, warning);
}
void A::OnSessionPasswordRequired() {
  forward(&N::OnSessionPasswordRequired);
}
void A::OnSessionLobbyMode(tvrq::types::LobbyMode mode) {
  forward(&N::OnSessionLobbyMode, mode);
}
void A::OnSessionLobbyAdmit() {
  forward(&N::OnSessionLobbyAdmit);
}
void A::OnSessionLobbyReject() {
  forward(&N::OnSessionLobbyReject);
}
void A::OnSessionTimeLimit(int duration, int timeLeft) {
  forward(&N::OnSessionTimeLimit, duration, timeLeft);
}
void A::OnSessionConnectionChanged(bool connected) {
  forward(&N::OnSessionConnectionChanged, connected);
}
void A::OnSessionAudioFlowChanged(bool flowing) {
  forward(&N::OnSessionAudioFlowChanged, flowing);
}
