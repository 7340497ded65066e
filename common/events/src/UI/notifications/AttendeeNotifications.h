#pragma once

// The UI side of the attendee events, of single sessions or of bundled
// attendees (the subscriber's flag chooses), delivered on the GTK main
// thread. Empty default bodies.

#include "proxies/MeetingTypes.h"

#include <string>

class CAttendeeNotifications {
public:
  virtual void onAttendeeJoined(tvrq::types::SessionId) {}
  virtual void onAttendeeLeft(tvrq::types::SessionId) {}
  virtual void onAttendeeAssociate(tvrq::types::SessionId, tvrq::types::AudioKey) {}
  virtual void onAttendeeMediaChanged(tvrq::types::SessionId, unsigned) {}
  virtual void onAttendeeCustomNameChanged(tvrq::types::SessionId, const std::string&) {}
  virtual void onAttendeeCallingNumberChanged(tvrq::types::SessionId, const std::string&) {}
  virtual void onAttendeeDropFailed(tvrq::types::SessionId, unsigned) {}
  virtual void onAttendeeMuteStateChanged(tvrq::types::SessionId, bool) {}
  virtual void onAttendeeHoldStateChanged(tvrq::types::SessionId, bool) {}
  virtual void onAttendeeMuteFailed(tvrq::types::SessionId, unsigned) {}
  virtual void onAttendeeHoldFailed(tvrq::types::SessionId, unsigned) {}
  virtual void onAttendeeSetCustomNameFailed(tvrq::types::SessionId, unsigned) {}
  virtual void onAttendeeRoleChanged(tvrq::types::SessionId, tvrq::types::CallRole) {}
  virtual void onAttendeeQARequestChanged(tvrq::types::SessionId, bool) {}
  virtual void onAttendeeQATalkChanged(tvrq::types::SessionId, bool) {}
  virtual void onAttendeeActiveSpeakerUpdated(tvrq::types::SessionId, unsigned) {}
  virtual void onAttendeeSubConferenceEnter(tvrq::types::SessionId, int) {}
  virtual void onAttendeeSubConferenceLeave(tvrq::types::SessionId, int) {}
  virtual void onBundleUpdated(bool, tvrq::types::SessionId, const std::string&) {}
  virtual void onAttendeeReactionChanged(tvrq::types::SessionId, tvrq::types::ReactionType) {}
  virtual void onAttendeeLobbyAdmit(tvrq::types::SessionId) {}
  virtual void onAttendeeLobbyReject(tvrq::types::SessionId) {}

protected:
  // No virtual destructor: nothing is ever deleted through this interface.
  ~CAttendeeNotifications() = default;
};
