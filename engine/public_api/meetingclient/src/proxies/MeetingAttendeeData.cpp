/*
 * Copies an attendee's stored properties, read through the read-only interface, into plain fields,
 * so that the data can be used later without asking the source again. The source is only borrowed
 * for the length of the constructor and no reference to it is kept.
 */
#include "proxies/MeetingAttendeeData.h"

namespace tvrq {
namespace meeting {

MeetingAttendeeData::MeetingAttendeeData(const MeetingAttendeeReadonly& s) {
  // The derived readings (isMuted, hasAudio ... isInRoom) are computed from
  // the copy, so only the stored properties are read.
  id = s.getId();
  localAttendee = s.isLocalAttendee();
  audioKey = s.getAudioKey();
  displayName = s.getDisplayName();
  name = s.getName();
  phoneNumber = s.getPhoneNumber();
  calledNumber = s.getCalledNumber();
  mediaFlags = s.getMediaFlags();
  role = s.getRole();
  extraRole = s.getExtraRole();
  tags = s.getTags();
  origin = s.getOrigin();
  createTime = s.getCreateTime();
  videoAllowed = s.isVideoAllowed();
  // The separate mute states are copied one by one, not as the single answer of isMuted, so the
  // copy can still tell them apart. A stored property added to the class needs its own line here,
  // or the copy won't take it from the source.
  muteActual = s.hasMuteActual();
  muteSelf = s.hasMuteSelf();
  muteModerator = s.hasMuteModerator();
  muteQA = s.hasMuteQA();
  room = s.conferenceRoom();
  hold = s.hasHold();
  holdSelf = s.hasHoldSelf();
  holdModerator = s.hasHoldModerator();
  videoEnabled = s.hasVideoEnabled();
  qaTalk = s.hasQATalk();
  qaRequest = s.hasQARequest();
  primaryIdentifier = s.getPrimaryIdentifier();
  secondaryIdentifier = s.getSecondaryIdentifier();
  speakerLevel = s.getSpeakerLevel();
  activeSpeakerState = s.getActiveSpeakerState();
  activeSpeakerUpdateTime = s.getActiveSpeakerUpdateTime();
  bundling = s.hasBundling();
  alive = s.isAlive();
  subscriptionId = s.subscriptionID();
  broadcasterType = s.getBroadcasterType();
  reaction = s.reactionEmoji();
  moderatorConsole = s.isModeratorConsole();
  inLobby = s.isInLobby();
  customizedName = s.hasCustomizedName();
  muteStrict = s.hasMuteStrict();
}

} // namespace meeting
} // namespace tvrq
