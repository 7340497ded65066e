/*
 * Declares the receiver of the SDK's session callbacks: recording, authorization, start and end,
 * locking, attendees, dial-out, subconferences, timers and lobby. It derives from the SDK's null
 * delegate, so a callback that is not overridden here keeps the base's body. The class declares no
 * fields and therefore carries nothing from one callback to the next; what a later callback needs
 * has to be kept elsewhere. Several operations are split into separate callbacks for the
 * announcement, the success and the failure, as with sessionWillLocked, sessionLocked and
 * sessionLockFailed.
 */
#pragma once

// The application's session delegate: one event-level "SND: " line per
// event (never the PIN), then the session manager's operation.

#include "proxies/NullDelegates.h"

namespace kvx {

// Each callback is marked override, so a signature that drifts from the SDK's interface stops the
// build instead of silently leaving the null body in charge.
class SessionNotificationsDelegate : public tvrq::SessionNotificationsNullDelegate {
public:
  SessionNotificationsDelegate();
  ~SessionNotificationsDelegate() override;

  // The spc recording callbacks identify a recording by SessionId, while the sessionRecording ones
  // below use an unsigned conference id. The two kinds of id are not interchangeable.
  void spcRecordingStarted(tvrq::types::SessionId id) override;
  void spcRecordingStartFailed(unsigned code, const std::string& description) override;
  void spcRecordingStopped(tvrq::types::SessionId id) override;
  void spcRecordingStopFailed(unsigned code, const std::string& description) override;
  void spcRecordingWarning(const std::string& warning) override;
  void sessionAuthorizationSucceeded(const tvrq::MeetingSessionParameters& parameters) override;
  void sessionAuthorizationFailed(const std::string& failure) override;
  void sessionStartInitiated() override;
  void sessionStarting() override;
  // This code is signed, unlike the unsigned codes of the other failure callbacks, so the type
  // must stay int to match the base.
  void sessionStartFailed(int code) override;
  void sessionEstablished() override;
  void sessionCongested() override;
  void sessionStarted() override;
  void sessionRestarted() override;
  void sessionJoined() override;
  void sessionEnded() override;
  void sessionTerminatedWithReason(const std::string& reason) override;
  void sessionDropped() override;
  void sessionRecordingWillStart() override;
  void sessionRecordingStarted(unsigned conferenceId) override;
  void sessionRecordingStartFailed(unsigned code, const std::string& description) override;
  void sessionRecordingWillStop() override;
  void sessionRecordingStopped(unsigned conferenceId) override;
  void sessionRecordingWarning(const std::string& warning) override;
  void sessionRecordingFailure(const std::string& failure) override;
  void sessionRecordingStopFailed(unsigned code, const std::string& description) override;
  void sessionWillLocked() override;
  void sessionLocked() override;
  void sessionLockFailed(unsigned code, const std::string& description) override;
  void sessionWillUnlocked() override;
  void sessionUnlocked() override;
  void sessionUnlockFailed(unsigned code, const std::string& description) override;
  void sessionConferenceStopFailed(unsigned code) override;
  void sessionCleanUpRequired() override;
  void sessionPin(const std::string& pin) override;
  void sessionQAModeChanged(bool on) override;
  void sessionGroupChanged(tvrq::types::CallRole role, tvrq::types::MutePolicy policy) override;
  void sessionAttributeChanged(const tvrq::meeting::Attribute& attribute) override;
  void sessionAttributeSetFailed(unsigned code) override;
  void setModeratorFailed(unsigned code) override;
  void sessionRoleChanged(tvrq::types::CallRole role) override;
  void sessionAttendeeUpdated(tvrq::types::SessionId id) override;
  void sessionLastAttendeeUpdated() override;
  void sessionSubconferenceEnter(int room) override;
  // Carries no room number: code that must know which room was left has to remember it from
  // sessionSubconferenceEnter.
  void sessionSubconferenceLeave() override;
  void dialoutStarted(tvrq::types::SessionId id) override;
  void dialoutFailed(unsigned code) override;
  void dialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state) override;
  void dialoutDropFailed(unsigned code) override;
  void sessionRingingTerminated(bool busy) override;
  void sessionPasswordRequired() override;
  void sessionSubConferenceRoomsChanged(const std::vector<int>& rooms) override;
  // Rooms come as strings here but as ints in sessionSubConferenceRoomsChanged, so matching the
  // two lists needs a conversion. The delay, action and rooms are given just this once;
  // sessionExecTimer and sessionDeleteTimer bring the id alone.
  void sessionSetTimer(unsigned long id, unsigned delay, const std::string& action,
                       const std::vector<std::string>& rooms) override;
  void sessionExecTimer(unsigned long id) override;
  void sessionDeleteTimer(unsigned long id) override;
  void sessionLobbyMode(tvrq::types::LobbyMode mode) override;
  void sessionLobbyAdmit() override;
  void sessionLobbyReject() override;
  void sessionTimeLimit(int duration, int timeLeft) override;
  void sessionConnectionChanged(bool connected) override;
  void sessionAudioFlowChanged(bool flowing) override;
};

} // namespace kvx
