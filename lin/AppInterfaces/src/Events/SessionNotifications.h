/*
 * Lets UI handlers follow a meeting session through its start and end, recording, locking, roles,
 * subconferences, dial-out and lobby. The methods hold no state and do nothing by default, so an
 * event a handler leaves out is silently ignored. CAutoSubscriber can serve as the base that ties
 * a handler's subscription to its lifetime.
 */
#pragma once

// The UI side of the meeting-session events, delivered on the GTK main
// thread to every subscriber. Every operation has an empty default body, so
// a handler overrides only the events it handles.

#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tvrq {
namespace meeting {
// Declared by name only, which is enough for a reference parameter; a handler that reads the
// attribute needs its full definition.
class Attribute;
}
} // namespace tvrq

// Mark overrides with "override": a signature that differs slightly would otherwise compile as a
// new method, and the empty default would run instead.
class CSessionNotifications {
public:
  virtual ~CSessionNotifications() = default;

  virtual void OnSessionStartInitiated() {}
  virtual void OnSessionStarting() {}
  // Takes a signed int, unlike the unsigned of the other failure events, and brings no text.
  virtual void OnSessionStartFailed(int) {}
  virtual void OnSessionStarted() {}
  virtual void OnSessionRestarted() {}
  virtual void OnSessionJoined() {}
  virtual void OnSessionEnded() {}
  virtual void OnSessionTerminated() {}
  virtual void OnSessionTerminateNotificationReceived(const std::string&) {}
  virtual void OnSessionDropped() {}
  virtual void OnSessionRecordingWillStart() {}
  virtual void OnSessionRecordingStarted(unsigned) {}
  virtual void OnSessionRecordingStartFailed(unsigned, const std::string&) {}
  virtual void OnSessionRecordingWillStop() {}
  virtual void OnSessionRecordingStopped(unsigned) {}
  virtual void OnSessionRecordingWarning(const std::string&) {}
  virtual void OnSessionRecordingFailure(const std::string&) {}
  virtual void OnSessionRecordingStopFailed(unsigned, const std::string&) {}
  virtual void OnSessionWillLocked() {}
  virtual void OnSessionLocked() {}
  virtual void OnSessionLockFailed(unsigned, const std::string&) {}
  virtual void OnSessionWillUnlocked() {}
  virtual void OnSessionUnlocked() {}
  virtual void OnSessionUnlockFailed(unsigned, const std::string&) {}
  // By value: each subscriber gets a copy of its own.
  virtual void OnSessionPin(std::string) {}
  virtual void OnSessionQAModeChanged(bool) {}
  // Role and mute policy arrive together here; OnSessionRoleChanged brings the role alone.
  virtual void OnSessionGroupChanged(tvrq::types::CallRole, tvrq::types::MutePolicy) {}
  virtual void OnSessionConferenceStopFailed(unsigned) {}
  virtual void OnSetModeratorFailed(unsigned) {}
  virtual void OnSessionRoleChanged(tvrq::types::CallRole) {}
  virtual void OnSessionAttendeeUpdated(const tvrq::types::SessionId&) {}
  virtual void OnSessionLastAttendeeUpdated() {}
  virtual void OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute&) {}
  virtual void OnSessionRingingTerminated(bool) {}
  // The leave event has no argument, so a handler that needs this value later has to keep it.
  virtual void OnSessionSubconferenceEnter(int) {}
  virtual void OnSessionSubconferenceLeave() {}
  virtual void OnSessionSubconferenceRoomsChanged(const std::vector<int>&) {}
  // The exec and delete events carry only a uint64_t, so anything else a handler needs from this
  // call must be stored when it arrives.
  virtual void OnSessionSubconferenceSetTimer(uint64_t, unsigned, const std::string&,
                                              const std::vector<std::string>&) {}
  virtual void OnSessionSubconferenceExecTimer(uint64_t) {}
  virtual void OnSessionSubconferenceDeleteTimer(uint64_t) {}
  virtual void OnDialoutStarted(tvrq::types::SessionId) {}
  virtual void OnDialoutFailed(unsigned) {}
  virtual void OnDialoutDropFailed(unsigned) {}
  virtual void OnDialoutState(tvrq::types::SessionId, tvrq::types::DialoutState) {}
  // Separate from the OnSessionRecording events: started and stopped pass a SessionId here, not an
  // unsigned.
  virtual void OnSpcRecordingStarted(tvrq::types::SessionId) {}
  virtual void OnSpcRecordingStartFailed(unsigned, const std::string&) {}
  virtual void OnSpcRecordingStopped(tvrq::types::SessionId) {}
  virtual void OnSpcRecordingStopFailed(unsigned, const std::string&) {}
  virtual void OnSpcRecordingWarning(const std::string&) {}
  virtual void OnSessionPasswordRequired() {}
  virtual void OnSessionLobbyMode(tvrq::types::LobbyMode) {}
  virtual void OnSessionLobbyAdmit() {}
  virtual void OnSessionLobbyReject() {}
  // Both arguments are plain ints, so swapping them in an override would go unnoticed by the
  // compiler.
  virtual void OnSessionTimeLimit(int, int) {}
  virtual void OnSessionConnectionChanged(bool) {}
  virtual void OnSessionAudioFlowChanged(bool) {}
};
