/*
 * Keeps the values of one conference session behind a single reader-writer lock and offers three
 * kinds of access to them: readings, commands that go out to the bridge, and setters that store
 * what came back from it. Identity and order are separate: equality compares session ids, while
 * the ordering operators compare display names. The link to the meeting client and the alive flag
 * sit in the base, outside this lock, and the creator sets the link in a separate step after
 * construction. Copying and assignment are written by hand, so a new field has to be added to them
 * as well.
 */
#pragma once

// One attendee session as the bridge reports it. The registry keeps one
// record per session and updates it in place from the bridge's
// notifications; readers on any thread see it through its reader-writer
// lock. Its commands change nothing here: they ask the bridge, and the record
// changes when the bridge's notifications come back.

#include "Exception/Exception.h"
#include "MeetingAttendeeBase.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tvrq {

class MeetingAttendee : public MeetingAttendeeBase, public Printable {
public:
  using Ptr = boost::shared_ptr<MeetingAttendee>;

  // Not alive, no session: the placeholder a bundle answers from while it
  // has no main session.
  MeetingAttendee() = default;
  // There is no parameter for the client link, the tags, the holds, the identifiers or the local
  // flag. They arrive later through setters, the link through the base's setMeetingClient, and
  // until that call the commands do nothing.
  MeetingAttendee(types::SessionId id, const std::string& name, types::CallRole role,
                  const types::AudioKey& audioKey, types::CallOrigin origin, uint32_t mediaFlags,
                  const std::string& phoneNumber, const std::string& calledNumber,
                  uint32_t createTime, bool muted, types::MutePolicy selfMute,
                  types::MutePolicy moderatorMute, types::MutePolicy qaMute,
                  uint64_t subscriptionId);
  // Copies carry every value and the meeting-client link; each record keeps
  // its own lock. Two records are locked together deadlock-free.
  MeetingAttendee(const MeetingAttendee& o);
  // Not declared noexcept, so a std::vector of records that has to grow copies its elements
  // instead of moving them. The base declares only a copy constructor, so its part can only be
  // copied in a move as well.
  MeetingAttendee(MeetingAttendee&& o);
  // The base holds a std::atomic, which deletes its generated assignment. The operators therefore
  // cannot delegate to it and have to set the client link and the alive flag themselves.
  MeetingAttendee& operator=(const MeetingAttendee& o);
  MeetingAttendee& operator=(MeetingAttendee&& o);
  ~MeetingAttendee() override = default;

  // Same session.
  bool operator==(const MeetingAttendee& o) const { return getId() == o.getId(); }
  bool operator!=(const MeetingAttendee& o) const { return !(*this == o); }
  // By display name.
  bool operator<(const MeetingAttendee& o) const { return getDisplayName() < o.getDisplayName(); }
  // The order does not agree with equality. Two sessions 5 and 9, both shown as "Ann", are neither
  // less nor greater than each other, so <= and >= both hold while == is false. A std::set or
  // std::map ordered by < would keep only one of them; key such a container by session id instead.
  bool operator>(const MeetingAttendee& o) const { return getDisplayName() > o.getDisplayName(); }
  bool operator<=(const MeetingAttendee& o) const { return !(*this > o); }
  bool operator>=(const MeetingAttendee& o) const { return !(*this < o); }
  // Tells whether the record names a session, not whether the registry still has it: a record with
  // id 7 stays true after its alive flag is cleared. Use isAlive() for the latter.
  explicit operator bool() const { return getId() != 0; }

  // Readings.
  bool hasCustomizedName() const override;
  bool isLocalAttendee() const override;
  types::SessionId getId() const override;
  types::AudioKey getAudioKey() const override;
  std::string getDisplayName() const override;
  std::string getName() const override;
  std::string getPhoneNumber() const override;
  std::string getCalledNumber() const override;
  types::MediaFlags getMediaFlags() const override;
  types::CallRole getRole() const override;
  types::CallRole getExtraRole() const override;
  types::CallTags getTags() const override;
  types::CallOrigin getOrigin() const override;
  uint32_t getCreateTime() const override;
  bool hasVideoEnabled() const override;
  bool isVideoAllowed() const override;
  bool isMuted() const override;
  bool hasMuteActual() const override;
  bool hasMuteStrict() const override;
  types::MutePolicy hasMuteSelf() const override;
  types::MutePolicy hasMuteModerator() const override;
  types::MutePolicy hasMuteQA() const override;
  bool hasHold() const override;
  bool hasHoldSelf() const override;
  bool hasHoldModerator() const override;
  int conferenceRoom() const override;
  bool isInRoom(int room) const override;
  bool hasQARequest() const override;
  bool hasQATalk() const override;
  std::string getPrimaryIdentifier() const override;
  std::string getSecondaryIdentifier() const override;
  uint32_t getSpeakerLevel() const override;
  bool isIdle() const override;
  bool isPassive() const override;
  bool isActive() const override;
  ActiveSpeakerState getActiveSpeakerState() const override;
  boost::posix_time::ptime getActiveSpeakerUpdateTime() const override;
  bool hasAudio() const override;
  bool hasScreenSharing() const override;
  bool hasVideo() const override;
  bool isScreenSharingPresenter() const override;
  bool isVideoPresenter() const override;
  bool hasBundling() const override;
  uint64_t subscriptionID() const override;
  bool isBroadcaster() const override;
  uint32_t getBroadcasterType() const override;
  bool isModeratorConsole() const override;
  types::ReactionType reactionEmoji() const override;
  bool hasReaction() const override;
  bool isInLobby() const override;

  // Commands: requests to the bridge, made on the calling thread.
  std::size_t bundleSize() const override { return 1; }
  // A single session counts as a bundle of one, so callers can treat records and bundles alike.
  // The placeholder, whose id is 0, answers true for id 0.
  bool isBundledWith(types::SessionId id) const override { return id == getId(); }
  void drop() override;
  // Overloaded with the setter mute(bool) further down: without an argument it asks the bridge,
  // with one it stores the state the bridge reported. Choosing the wrong one either sends a
  // request by mistake or leaves the bridge unasked.
  void mute() override;
  void unmute() override;
  void muteWithPrompt(bool prompt) override;
  void unmuteWithPrompt(bool prompt) override;
  void hold() override;
  void unhold() override;
  void promoteAsPresenter() override;
  void promoteAsDirector() override;
  void setCustomName(const std::string& name) override;
  void setCallingNumber(const std::string& number) override;
  void qaRequest(bool on) override;
  void qaAllowTalk(bool on) override;
  void reactWithEmoji(types::ReactionType reaction) override;
  void requestRole(types::CallRole role) override;
  void enterSubconference(int room) override;
  void leaveSubconference() override;
  void lobbyAdmit() override;
  void lobbyReject() override;
  void setActiveSpeakerState(ActiveSpeakerState state) override;

  // Setters of the SDK.
  std::string setName(const std::string& name) override;
  void setHold(bool on) override;
  types::MediaFlags setMediaFlags(types::MediaFlags flags) override;
  void setQARequest(bool on) override;
  void setQATalk(bool on) override;
  std::string setPrimaryIdentifier(const std::string& id) override;
  std::string setSecondaryIdentifier(const std::string& id) override;
  void setSpeakerLevel(uint32_t level) override;
  types::AudioKey associateWithAudioKey(const types::AudioKey& key) override;
  void setReactionEmoji(types::ReactionType reaction) override;
  void setInLobby(bool on) override;

  // The setters from here on are not part of IMeetingAttendeePrivate, so they can be called only
  // through a MeetingAttendee, not through the interface that records and bundles share.
  void setLocalAttendee(bool on);
  // Changes what ==, operator bool and isBundledWith answer for this record, so a container that
  // files it under its old id has to be updated along with it.
  void setId(types::SessionId id);
  void setPhoneNumber(const std::string& number);
  void allowVideo(bool on);
  void setRole(types::CallRole role);
  void setTags(types::CallTags tags);
  void setConferenceRoom(int room);
  void mute(bool on);
  void setSelfMute(types::MutePolicy policy);
  void setModerMute(types::MutePolicy policy);
  void setQAMute(types::MutePolicy policy);
  void setAudioHold(types::MediaHoldType type);
  void setVideoHold(types::MediaHoldType type);
  void setScreenSharingHold(types::MediaHoldType type);
  void setSelfHold(bool on);
  void setModeratorHold(bool on);
  types::MediaHoldType getAudioHold() const;
  types::MediaHoldType getVideoHold() const;
  types::MediaHoldType getScreenSharingHold() const;
  bool isVideoBroadcaster() const;
  bool isPresentationBroadcaster() const;
  bool isRecordingBroadcaster() const;
  void determineBroadcasterType();

  // "[tvrq] Attendee id=..; name=..; phone=..; role=..; muted=.." and a line end.
  void printOn(std::ostream& os) const override;

private:
  // Takes no lock itself: the caller holds this record's lock exclusively and the other's at least
  // shared. Self-assignment has to be ruled out before that, because one mutex cannot be held both
  // ways at once.
  void assignFrom(const MeetingAttendee& o) VX_REQUIRES(attendeeLock)
      VX_REQUIRES_SHARED(o.attendeeLock);
  // For callers that already hold the lock exclusively, so that a name can be stored together with
  // other fields in one locked step.
  void setNameLocked(const std::string& name) VX_REQUIRES(attendeeLock);

  // Mutable so that the const readings can lock it. The inherited member `lock` guards none of the
  // fields below.
  mutable Utils::SharedMutex attendeeLock;
  bool local VX_GUARDED_BY(attendeeLock) = false;
  types::SessionId id VX_GUARDED_BY(attendeeLock) = 0;
  types::AudioKey audioKey VX_GUARDED_BY(attendeeLock) = 0;
  types::MediaFlags mediaFlags VX_GUARDED_BY(attendeeLock) = 0;
  types::CallRole role VX_GUARDED_BY(attendeeLock) = types::CallRole(0);
  types::CallTags tags VX_GUARDED_BY(attendeeLock) = 0;
  types::CallOrigin origin VX_GUARDED_BY(attendeeLock) = types::CallOrigin(-1);
  // The trailing underscore here and on conferenceRoom_ and qaRequest_ keeps the fields apart from
  // the methods hold(), conferenceRoom() and qaRequest(), since a class cannot use one name for
  // both.
  bool hold_ VX_GUARDED_BY(attendeeLock) = false;
  bool selfHold VX_GUARDED_BY(attendeeLock) = false;
  bool moderatorHold VX_GUARDED_BY(attendeeLock) = false;
  bool videoEnabled VX_GUARDED_BY(attendeeLock) = false;
  bool videoAllowed VX_GUARDED_BY(attendeeLock) = false;
  // Rooms are single digits, so the initial -1 matches none of them, while 0 would look like a
  // room.
  int conferenceRoom_ VX_GUARDED_BY(attendeeLock) = -1;
  std::string name VX_GUARDED_BY(attendeeLock);
  std::string phoneNumber VX_GUARDED_BY(attendeeLock);
  std::string calledNumber VX_GUARDED_BY(attendeeLock);
  // Kept apart from the three policies that follow, so a reader can tell whether the session is
  // muted from which side has a mute policy on it.
  bool muted VX_GUARDED_BY(attendeeLock) = false;
  types::MutePolicy selfMute VX_GUARDED_BY(attendeeLock) = types::MutePolicy::Off;
  types::MutePolicy moderatorMute VX_GUARDED_BY(attendeeLock) = types::MutePolicy::Off;
  types::MutePolicy qaMute VX_GUARDED_BY(attendeeLock) = types::MutePolicy::Off;
  bool qaRequest_ VX_GUARDED_BY(attendeeLock) = false;
  bool qaTalk VX_GUARDED_BY(attendeeLock) = false;
  std::string primaryIdentifier VX_GUARDED_BY(attendeeLock);
  std::string secondaryIdentifier VX_GUARDED_BY(attendeeLock);
  uint32_t createTime VX_GUARDED_BY(attendeeLock) = 0;
  bool nameQuoted VX_GUARDED_BY(attendeeLock) = false;
  uint32_t speakerLevel VX_GUARDED_BY(attendeeLock) = 0;
  // A default ptime is not_a_date_time, which is what stands here until a time is stored. Code
  // that computes an age from it has to test for that value first.
  boost::posix_time::ptime speakerUpdateTime VX_GUARDED_BY(attendeeLock);
  ActiveSpeakerState speakerState VX_GUARDED_BY(attendeeLock) = ActiveSpeakerState::Idle;
  types::MediaHoldType audioHold VX_GUARDED_BY(attendeeLock) = types::MediaHoldType::None;
  types::MediaHoldType videoHold VX_GUARDED_BY(attendeeLock) = types::MediaHoldType::None;
  types::MediaHoldType screenSharingHold VX_GUARDED_BY(attendeeLock) = types::MediaHoldType::None;
  uint64_t subscriptionId VX_GUARDED_BY(attendeeLock) = 0;
  types::ReactionType reaction VX_GUARDED_BY(attendeeLock) = 0;
  uint32_t broadcasterType VX_GUARDED_BY(attendeeLock) = 0;
  bool inLobby VX_GUARDED_BY(attendeeLock) = false;
};

} // namespace tvrq
