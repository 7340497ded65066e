#pragma once

// What the application may ask of one attendee (a session, or one person's
// bundle of sessions). Every command is handed on as a request to the bridge
// and returns at once; the outcome arrives later through the attendee
// delegates. The application is compiled against this order of operations.

#include "proxies/MeetingAttendeeReadonly.h"

#include <cstddef>
#include <string>

namespace tvrq {

class MeetingAttendeePublic : public MeetingAttendeeReadonly {
public:
  ~MeetingAttendeePublic() override = default;

  // The number of sessions: 1 for a single session.
  virtual std::size_t bundleSize() const = 0;
  virtual bool isBundledWith(types::SessionId id) const = 0;
  virtual void drop() = 0;
  virtual void mute() = 0;
  virtual void unmute() = 0;
  // prompt false asks the bridge to leave out its voice prompt for the local
  // client.
  virtual void muteWithPrompt(bool prompt) = 0;
  virtual void unmuteWithPrompt(bool prompt) = 0;
  virtual void hold() = 0;
  virtual void unhold() = 0;
  virtual void promoteAsPresenter() = 0;
  virtual void promoteAsDirector() = 0;
  virtual void setCustomName(const std::string& name) = 0;
  virtual void setCallingNumber(const std::string& number) = 0;
  virtual void qaRequest(bool on) = 0;
  virtual void qaAllowTalk(bool on) = 0;
  virtual void reactWithEmoji(types::ReactionType reaction) = 0;
  virtual void requestRole(types::CallRole role) = 0;
  virtual void enterSubconference(int room) = 0;
  virtual void leaveSubconference() = 0;
  virtual void lobbyAdmit() = 0;
  virtual void lobbyReject() = 0;
  // Local only: nothing goes to the bridge.
  virtual void setActiveSpeakerState(ActiveSpeakerState state) = 0;
};

} // namespace tvrq
