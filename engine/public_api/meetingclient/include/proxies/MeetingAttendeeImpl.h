#pragma once

// The attendee objects the SDK hands to the application: a thin wrapper
// around one attendee of the registry and a weak link to its session.
// Readings answer on the caller's thread; commands are first tested against
// the attendee's liveness and then carried to the session's I/O thread,
// where the attendee's own command runs (setActiveSpeakerState alone runs on
// the caller's thread: it changes nothing but local state).
//
// Two kinds, told apart by a tag: Bridge objects speak for exactly one
// session, Bundle objects for the person's bundle when the session belongs
// to one. Each kind keeps its own process-wide pool by session id, so that
// repeated requests give the same object while the attendee is alive; the
// pools are emptied when the session closes.

#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingAttendeePublic.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <map>

namespace tvrq {

class MeetingClientSession;

namespace meeting {

class MeetingSessionProxy;

// The two kinds of attendee object.
struct Bridge {};
struct Bundle {};

template <class T>
class MeetingAttendeeProxy : public MeetingAttendeePublic,
                             public boost::enable_shared_from_this<MeetingAttendeeProxy<T>> {
public:
  using Ptr = boost::shared_ptr<MeetingAttendeeProxy<T>>;

  // Made by the factory only, always owned by a shared pointer: queued
  // commands keep the object alive through it.
  MeetingAttendeeProxy(boost::shared_ptr<MeetingAttendeePublic> attendee,
                       boost::weak_ptr<MeetingClientSession> session);

  // True when an attendee is wrapped.
  bool isValid() const { return static_cast<bool>(m_attendee); }

  // The pooled object of a session id (0: the local client's), made on the
  // first request and again after the attendee re-joined; empty when the
  // registry has none and the pool kept none. `session` must not be null.
  static boost::shared_ptr<MeetingAttendeePublic> create(MeetingSessionProxy* session,
                                                         types::SessionId id);
  // Empties this kind's pool (the session closed).
  static void reset_pool();

  class Factory {
  public:
    static boost::shared_ptr<MeetingAttendeePublic> get_fly(types::SessionId id,
                                                            MeetingSessionProxy* session);
    static void clean();

  private:
    friend class MeetingAttendeeProxy<T>;
    // The pooled object of `id` and whether there was one.
    static Ptr lookup(types::SessionId id, bool& found);

    static Utils::SharedMutex access;
    static std::map<types::SessionId, Ptr> s_pool VX_GUARDED_BY(access);
  };

  // Readings: the wrapped attendee's answer, or the type's default when
  // none is wrapped.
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
  // Guarded: false, with the not-alive warning, for an attendee gone.
  bool isInLobby() const override;

  ~MeetingAttendeeProxy() override;

  std::size_t bundleSize() const override;
  bool isBundledWith(types::SessionId id) const override;

  // Commands: nothing but a warning for an attendee gone; dropped silently
  // once the session is gone.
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
  // Run at once when called on the I/O thread, else queued.
  void requestRole(types::CallRole role) override;
  void enterSubconference(int room) override;
  void leaveSubconference() override;
  void lobbyAdmit() override;
  void lobbyReject() override;
  // On the caller's thread; the session is not consulted.
  void setActiveSpeakerState(ActiveSpeakerState state) override;

private:
  // False, with the operation's warning, when the attendee is gone.
  bool aliveFor(int operation) const;
  template <class Call> void posted(int operation, Call call);
  template <class Call> void dispatched(int operation, Call call);

  boost::shared_ptr<MeetingAttendeePublic> m_attendee;
  boost::weak_ptr<MeetingClientSession> m_session;
};

extern template class MeetingAttendeeProxy<Bridge>;
extern template class MeetingAttendeeProxy<Bundle>;

} // namespace meeting
} // namespace tvrq
