/*
 * Copies an attendee's readings into plain fields and answers the read interface from those fields
 * alone. The constructor taking a source fills them; after that no getter goes back to the source.
 * Some answers are derived on each call instead of stored: the media questions from mediaFlags,
 * the speaker questions from one state value, and the broadcaster and reaction questions from a
 * non-zero value. The fields are public, so a holder can alter its own snapshot, and the derived
 * answers follow the change.
 */
#pragma once

// A detached snapshot of one attendee: every reading copied at one moment,
// answered from the copy afterwards without a lock or a session, so it can be
// kept in lists and passed between threads. It keeps answering after the
// attendee has left.

#include "proxies/MeetingAttendeeReadonly.h"

namespace tvrq {
namespace meeting {

// Code written against MeetingAttendeeReadonly accepts a snapshot in place of a live attendee, but
// it will not see later changes through it.
class MeetingAttendeeData : public MeetingAttendeeReadonly {
public:
  // Gives an unfilled snapshot from the field initialisers below: not alive, id 0, idle, unmuted,
  // empty texts.
  MeetingAttendeeData() = default;
  // Reads every property through the source's operations, one by one (the
  // reads are not atomic as a whole: a changing attendee may mix old and new).
  explicit MeetingAttendeeData(const MeetingAttendeeReadonly& source);
  // Chosen over the constructor above when the source is itself a snapshot, so the fields are
  // copied directly and not read through the virtual getters.
  MeetingAttendeeData(const MeetingAttendeeData&) = default;
  MeetingAttendeeData& operator=(const MeetingAttendeeData&) = default;
  ~MeetingAttendeeData() override = default;

  bool hasCustomizedName() const override { return customizedName; }
  // The liveness at the moment of copying; it stays true here after the attendee has left.
  bool isAlive() const override { return alive; }
  bool isLocalAttendee() const override { return localAttendee; }
  types::SessionId getId() const override { return id; }
  types::AudioKey getAudioKey() const override { return audioKey; }
  std::string getDisplayName() const override { return displayName; }
  std::string getName() const override { return name; }
  std::string getPhoneNumber() const override { return phoneNumber; }
  std::string getCalledNumber() const override { return calledNumber; }
  types::MediaFlags getMediaFlags() const override { return mediaFlags; }
  types::CallRole getRole() const override { return role; }
  types::CallRole getExtraRole() const override { return extraRole; }
  types::CallTags getTags() const override { return tags; }
  types::CallOrigin getOrigin() const override { return origin; }
  uint32_t getCreateTime() const override { return createTime; }
  bool hasVideoEnabled() const override { return videoEnabled; }
  bool isVideoAllowed() const override { return videoAllowed; }
  // Shares muteActual with hasMuteActual(), so the two cannot disagree in a snapshot. The strict
  // flag and the three policies are not consulted.
  bool isMuted() const override { return muteActual; }
  bool hasMuteActual() const override { return muteActual; }
  bool hasMuteStrict() const override { return muteStrict; }
  types::MutePolicy hasMuteSelf() const override { return muteSelf; }
  types::MutePolicy hasMuteModerator() const override { return muteModerator; }
  types::MutePolicy hasMuteQA() const override { return muteQA; }
  // Stored apart from holdSelf and holdModerator and not computed from them, so changing one of
  // the three fields leaves the others alone.
  bool hasHold() const override { return hold; }
  bool hasHoldSelf() const override { return holdSelf; }
  bool hasHoldModerator() const override { return holdModerator; }
  int conferenceRoom() const override { return room; }
  // A value below -1 matches whatever the room is: with room 0, isInRoom(-2) and isInRoom(0) are
  // true, while isInRoom(-1) and isInRoom(3) are false.
  bool isInRoom(int r) const override { return r < -1 || conferenceRoom() == r; }
  bool hasQARequest() const override { return qaRequest; }
  bool hasQATalk() const override { return qaTalk; }
  std::string getPrimaryIdentifier() const override { return primaryIdentifier; }
  std::string getSecondaryIdentifier() const override { return secondaryIdentifier; }
  uint32_t getSpeakerLevel() const override { return speakerLevel; }
  // This and the next two compare the same field, so at most one of them is true.
  bool isIdle() const override { return activeSpeakerState == ActiveSpeakerState::Idle; }
  bool isPassive() const override { return activeSpeakerState == ActiveSpeakerState::Passive; }
  bool isActive() const override { return activeSpeakerState == ActiveSpeakerState::Active; }
  ActiveSpeakerState getActiveSpeakerState() const override { return activeSpeakerState; }
  // In an unfilled snapshot this is not-a-date-time, and a duration computed from it is no usable
  // number, so test it before doing arithmetic.
  boost::posix_time::ptime getActiveSpeakerUpdateTime() const override {
    return activeSpeakerUpdateTime;
  }
  // The media questions test bits of the copied flags, so they always agree with getMediaFlags().
  // The videoEnabled and videoAllowed fields are separate readings.
  bool hasAudio() const override { return mediaFlags & types::MediaAudio; }
  bool hasScreenSharing() const override { return mediaFlags & types::MediaScreenSharing; }
  bool hasVideo() const override { return mediaFlags & types::MediaVideo; }
  bool isScreenSharingPresenter() const override {
    return mediaFlags & types::MediaScreenSharingPresenter;
  }
  bool isVideoPresenter() const override { return mediaFlags & types::MediaVideoPresenter; }
  bool hasBundling() const override { return bundling; }
  uint64_t subscriptionID() const override { return subscriptionId; }
  bool isBroadcaster() const override { return broadcasterType != 0; }
  uint32_t getBroadcasterType() const override { return broadcasterType; }
  bool isModeratorConsole() const override { return moderatorConsole; }
  types::ReactionType reactionEmoji() const override { return reaction; }
  bool hasReaction() const override { return reaction != 0; }
  bool isInLobby() const override { return inLobby; }

  bool alive = false;
  bool localAttendee = false;
  bool hold = false;
  bool holdSelf = false;
  bool holdModerator = false;
  bool videoEnabled = false;
  bool videoAllowed = false;
  bool muteActual = false;
  bool muteStrict = false;
  bool qaRequest = false;
  bool qaTalk = false;
  bool bundling = false;
  bool moderatorConsole = false;
  bool inLobby = false;
  bool customizedName = false;
  types::SessionId id = 0;
  types::AudioKey audioKey = 0;
  types::MediaFlags mediaFlags = 0;
  // Zero is none of the roles that callRoleFromText yields (1, 2, 4 and 5), so an unfilled role is
  // not taken for a Listener.
  types::CallRole role = types::CallRole(0);
  types::CallRole extraRole = types::CallRole(0);
  types::CallTags tags = 0;
  // conferenceRoom() is an operation of the interface, so the field is room.
  int room = 0;
  uint32_t speakerLevel = 0;
  types::MutePolicy muteSelf = types::MutePolicy::Off;
  types::MutePolicy muteModerator = types::MutePolicy::Off;
  types::MutePolicy muteQA = types::MutePolicy::Off;
  uint32_t createTime = 0;
  ActiveSpeakerState activeSpeakerState = ActiveSpeakerState::Idle;
  types::ReactionType reaction = 0;
  uint32_t broadcasterType = 0;
  // Starts at -1 because 0 is already a real origin, "Private"; a zero default would look like a
  // known answer.
  types::CallOrigin origin = types::CallOrigin(-1);
  uint64_t subscriptionId = 0;
  boost::posix_time::ptime activeSpeakerUpdateTime; // not-a-date-time
  std::string name;
  std::string displayName;
  std::string phoneNumber;
  std::string calledNumber;
  std::string primaryIdentifier;
  std::string secondaryIdentifier;
};

} // namespace meeting
} // namespace tvrq
