#pragma once

// Carries the session events of its manager to the GTK main thread.

#include "TR3/DelegateManagers/SessionNotificationsDelegateManager.h"
#include "UI/adaptors/NotificationsAdaptor.h"

class CSessionNotificationsAdaptor final : public CNotificationsAdaptor<CSessionNotifications>,
                                           private CSessionNotificationsObserver {
public:
  explicit CSessionNotificationsAdaptor(CSessionNotificationsDelegateManager* manager);
  ~CSessionNotificationsAdaptor() override;

  // One override serves both faces: the observer's calls land here.
  void OnSessionStartInitiated() override;
  void OnSessionStarting() override;
  void OnSessionStartFailed(int code) override;
  void OnSessionStarted() override;
  void OnSessionRestarted() override;
  void OnSessionJoined() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;
  void OnSessionRecordingWillStart() override;
  void OnSessionRecordingStarted(unsigned conferenceId) override;
  void OnSessionRecordingStartFailed(unsigned code, const std::string& description) override;
  void OnSessionRecordingWillStop() override;
  void OnSessionRecordingStopped(unsigned conferenceId) override;
  void OnSessionRecordingWarning(const std::string& warning) override;
  void OnSessionRecordingFailure(const std::string& failure) override;
  void OnSessionRecordingStopFailed(unsigned code, const std::string& description) override;
  void OnSessionWillLocked() override;
  void OnSessionLocked() override;
  void OnSessionLockFailed(unsigned code, const std::string& description) override;
  void OnSessionWillUnlocked() override;
  void OnSessionUnlocked() override;
  void OnSessionUnlockFailed(unsigned code, const std::string& description) override;
  void OnSessionPin(std::string pin) override;
  void OnSessionQAModeChanged(bool on) override;
  void OnSessionGroupChanged(tvrq::types::CallRole role, tvrq::types::MutePolicy policy) override;
  void OnSessionConferenceStopFailed(unsigned code) override;
  void OnSetModeratorFailed(unsigned code) override;
  void OnSessionRoleChanged(tvrq::types::CallRole role) override;
  void OnSessionAttendeeUpdated(const tvrq::types::SessionId& id) override;
  void OnSessionLastAttendeeUpdated() override;
  void OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& attribute) override;
  void OnSessionRingingTerminated(bool busy) override;
  void OnSessionSubconferenceEnter(int room) override;
  void OnSessionSubconferenceLeave() override;
  void OnSessionSubconferenceRoomsChanged(const std::vector<int>& rooms) override;
  void OnSessionSubconferenceSetTimer(uint64_t id, unsigned delay, const std::string& action,
                                      const std::vector<std::string>& rooms) override;
  void OnSessionSubconferenceExecTimer(uint64_t id) override;
  void OnSessionSubconferenceDeleteTimer(uint64_t id) override;
  void OnDialoutStarted(tvrq::types::SessionId id) override;
  void OnDialoutFailed(unsigned code) override;
  void OnDialoutDropFailed(unsigned code) override;
  void OnDialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state) override;
  void OnSpcRecordingStarted(tvrq::types::SessionId id) override;
  void OnSpcRecordingStartFailed(unsigned code, const std::string& description) override;
  void OnSpcRecordingStopped(tvrq::types::SessionId id) override;
  void OnSpcRecordingStopFailed(unsigned code, const std::string& description) override;
  void OnSpcRecordingWarning(const std::string& warning) override;
  void OnSessionPasswordRequired() override;
  void OnSessionLobbyMode(tvrq::types::LobbyMode mode) override;
  void OnSessionLobbyAdmit() override;
  void OnSessionLobbyReject() override;
  void OnSessionTimeLimit(int duration, int timeLeft) override;
  void OnSessionConnectionChanged(bool connected) override;
  void OnSessionAudioFlowChanged(bool flowing) override;
};
