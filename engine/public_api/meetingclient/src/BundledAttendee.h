#pragma once

// One person present with several sessions that the bridge tied together by
// an audio key (a computer session and a telephone leg, say). The bundle
// answers for the person: its identity comes from the main session, its
// audio state from the session that carries the audio, and the rest merges
// every session's state. Locks: the bundle's own first, then a member's,
// never the reverse.

#include "MeetingAttendeeBase.h"

#include <boost/shared_ptr.hpp>

#include <vector>

namespace tvrq {

class AttendeesController;

class IAttendeeContainer {
public:
  virtual ~IAttendeeContainer() = default;
  virtual void addAttendee(boost::shared_ptr<IMeetingAttendeePrivate> attendee) = 0;
  virtual void removeAttendee(types::SessionId id) = 0;
  virtual std::vector<boost::shared_ptr<IMeetingAttendeePrivate>> getAttendees() const = 0;
  // Exactly one session.
  virtual bool isEmpty() const = 0;
};

class BundledAttendee : public MeetingAttendeeBase, public IAttendeeContainer {
public:
  using Ptr = boost::shared_ptr<BundledAttendee>;
  using Members = std::vector<boost::shared_ptr<IMeetingAttendeePrivate>>;

  BundledAttendee();
  // Shares the vector (not a copy) and picks its first Private member.
  explicit BundledAttendee(const boost::shared_ptr<Members>& members);
  ~BundledAttendee() override = default;
  BundledAttendee(const BundledAttendee&) = delete;
  BundledAttendee& operator=(const BundledAttendee& other);
  void copy(const BundledAttendee& other);
  void init(const boost::shared_ptr<Members>& members);
  // The same member objects in the same order.
  bool operator==(const BundledAttendee& other) const;
  bool operator!=(const BundledAttendee& other) const { return !(*this == other); }

  // The caller holds the bundle's lock for these.
  // The main session, or a fresh placeholder record (id 0) without one.
  boost::shared_ptr<IMeetingAttendeePrivate> getMainAttendee() const VX_REQUIRES_SHARED(lock);
  // The only member, else the first member with audio; may be empty.
  boost::shared_ptr<IMeetingAttendeePrivate> getAudioCallAttendee() const VX_REQUIRES_SHARED(lock);
  void setMainAttendee(const boost::shared_ptr<IMeetingAttendeePrivate>& p) VX_REQUIRES(lock) {
    mainAttendee = p;
  }
  void resetMainAttendee() VX_REQUIRES(lock);
  bool hasMuteActualUnsafe() const VX_REQUIRES_SHARED(lock);
  bool hasMuteStrictUnsafe() const VX_REQUIRES_SHARED(lock);

  // The audio session under the bundle's own shared lock.
  boost::shared_ptr<IMeetingAttendeePrivate> lockedAudioCallAttendee() const;
  static bool isMain(const boost::shared_ptr<IMeetingAttendeePrivate>& p);
  bool isValid() const;

  // Container.
  void addAttendee(boost::shared_ptr<IMeetingAttendeePrivate> attendee) override;
  void removeAttendee(types::SessionId id) override;
  Members getAttendees() const override;
  bool isEmpty() const override;

  // Readings.
  bool hasCustomizedName() const override;
  bool isAlive() const override;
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

  // Commands.
  std::size_t bundleSize() const override;
  bool isBundledWith(types::SessionId id) const override;
  void drop() override;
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

  // Setters.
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

private:
  // How a mute request is worded: with the prompt decided by each member's
  // origin, or as asked.
  enum class Prompt { ByOrigin, With, Without };
  // Sends the person's mute or unmute from state in hand; the bundle's lock
  // is held by the caller.
  void requestMuteUnsafe(bool on, Prompt prompt, const Members& members) const
      VX_REQUIRES_SHARED(lock);
  types::MutePolicy muteSelfUnsafe() const VX_REQUIRES_SHARED(lock);
  bool anyMember(bool (IMeetingAttendeePrivate::*reading)() const) const;

  // The member list itself is replaced or changed in place under the lock.
  mutable Utils::SharedMutex lock;
  boost::shared_ptr<Members> members VX_GUARDED_BY(lock) VX_PT_GUARDED_BY(lock);
  boost::shared_ptr<IMeetingAttendeePrivate> mainAttendee VX_GUARDED_BY(lock);
};

} // namespace tvrq
