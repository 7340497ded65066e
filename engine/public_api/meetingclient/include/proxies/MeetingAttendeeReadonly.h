#pragma once

// The read-only view of one attendee session (or of one person's bundle of
// sessions). Live attendee records, the application's attendee objects and
// the detached snapshot MeetingAttendeeData answer it. The application is
// compiled against this order of operations: it never changes.

#include "proxies/MeetingTypes.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace tvrq {

class MeetingAttendeeReadonly {
public:
  virtual bool hasCustomizedName() const = 0;
  virtual bool isAlive() const = 0;
  virtual bool isLocalAttendee() const = 0;
  virtual types::SessionId getId() const = 0;
  virtual types::AudioKey getAudioKey() const = 0;
  virtual std::string getDisplayName() const = 0;
  virtual std::string getName() const = 0;
  virtual std::string getPhoneNumber() const = 0;
  virtual std::string getCalledNumber() const = 0;
  virtual types::MediaFlags getMediaFlags() const = 0;
  virtual types::CallRole getRole() const = 0;
  // The role refined by the tags (CoHost, Panelist).
  virtual types::CallRole getExtraRole() const = 0;
  virtual types::CallTags getTags() const = 0;
  virtual types::CallOrigin getOrigin() const = 0;
  virtual uint32_t getCreateTime() const = 0;
  virtual bool hasVideoEnabled() const = 0;
  virtual bool isVideoAllowed() const = 0;
  virtual bool isMuted() const = 0;
  virtual bool hasMuteActual() const = 0;
  virtual bool hasMuteStrict() const = 0;
  virtual types::MutePolicy hasMuteSelf() const = 0;
  virtual types::MutePolicy hasMuteModerator() const = 0;
  virtual types::MutePolicy hasMuteQA() const = 0;
  virtual bool hasHold() const = 0;
  virtual bool hasHoldSelf() const = 0;
  virtual bool hasHoldModerator() const = 0;
  // -1 is the main conference.
  virtual int conferenceRoom() const = 0;
  // A room below -1 matches every attendee.
  virtual bool isInRoom(int room) const = 0;
  virtual bool hasQARequest() const = 0;
  virtual bool hasQATalk() const = 0;
  virtual std::string getPrimaryIdentifier() const = 0;
  virtual std::string getSecondaryIdentifier() const = 0;
  virtual uint32_t getSpeakerLevel() const = 0;
  virtual bool isIdle() const = 0;
  virtual bool isPassive() const = 0;
  virtual bool isActive() const = 0;
  virtual ActiveSpeakerState getActiveSpeakerState() const = 0;
  // Local wall-clock time of the last speaking report; not-a-date-time when
  // there was none.
  virtual boost::posix_time::ptime getActiveSpeakerUpdateTime() const = 0;
  virtual bool hasAudio() const = 0;
  virtual bool hasScreenSharing() const = 0;
  virtual bool hasVideo() const = 0;
  virtual bool isScreenSharingPresenter() const = 0;
  virtual bool isVideoPresenter() const = 0;
  virtual bool hasBundling() const = 0;
  virtual uint64_t subscriptionID() const = 0;
  virtual bool isBroadcaster() const = 0;
  virtual uint32_t getBroadcasterType() const = 0;
  virtual bool isModeratorConsole() const = 0;
  virtual types::ReactionType reactionEmoji() const = 0;
  virtual bool hasReaction() const = 0;
  virtual bool isInLobby() const = 0;

  // Virtual so that no implementation is ever half destroyed; the public
  // attendee level's destructor takes this same place after the readings.
  virtual ~MeetingAttendeeReadonly() = default;
};

} // namespace tvrq
