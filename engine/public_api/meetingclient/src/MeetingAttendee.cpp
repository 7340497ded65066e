#include "MeetingAttendee.h"

#include "AttendeesController.h"
#include "ConferenceDescriptor.h"
#include "MeetingClient.h"
#include "NetworkIdentifier.h"
#include "ScreenSharingController.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/lock_algorithms.hpp>
#include <boost/thread/lock_types.hpp>

#include <ostream>

namespace tvrq {

namespace {
using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;

// True if at least one bit of the mask is set, so a mask of several bits would match on any of
// them.
bool hasBit(types::MediaFlags flags, types::MediaFlags bit) {
  return (flags & bit) != 0;
}
} // namespace

MeetingAttendee::MeetingAttendee(types::SessionId id_, const std::string& name_,
                                 types::CallRole role_, const types::AudioKey& audioKey_,
                                 types::CallOrigin origin_, uint32_t mediaFlags_,
                                 const std::string& phoneNumber_, const std::string& calledNumber_,
                                 uint32_t createTime_, bool muted_, types::MutePolicy selfMute_,
                                 types::MutePolicy moderatorMute_, types::MutePolicy qaMute_,
                                 uint64_t subscriptionId_) {
  alive.store(true);
  id = id_;
  role = role_;
  origin = origin_;
  audioKey = audioKey_;
  videoEnabled = false;
  videoAllowed = false;
  mediaFlags = mediaFlags_;
  // Needs no lock, since no other thread can know the record yet.
  setNameLocked(name_);
  phoneNumber = phoneNumber_;
  calledNumber = calledNumber_;
  muted = muted_;
  qaRequest_ = false;
  qaTalk = false;
  createTime = createTime_;
  selfMute = selfMute_;
  moderatorMute = moderatorMute_;
  qaMute = qaMute_;
  subscriptionId = subscriptionId_;
  // Must come last: it reads origin and the name with its quotes already removed, so both have to
  // be stored before.
  determineBroadcasterType();
}

// The lock is not copied: assignFrom leaves it out, and the new record has its own.
MeetingAttendee::MeetingAttendee(const MeetingAttendee& o) : MeetingAttendeeBase(), Printable() {
  // The new record is not shared yet; only the source needs its lock.
  ReadLock src(o.attendeeLock);
  assignFrom(o);
}

// Moving copies. The source keeps its values and is read under its shared lock, so other threads
// may go on using it.
MeetingAttendee::MeetingAttendee(MeetingAttendee&& o)
    : MeetingAttendee(static_cast<const MeetingAttendee&>(o)) {}

MeetingAttendee& MeetingAttendee::operator=(const MeetingAttendee& o) {
  // Saves a needless copy; the steps below would also work for self-assignment, because the
  // source's lock is released before this record's is taken.
  if (this == &o) return *this;
  // The source is copied under its lock alone, then stored under this
  // record's: never two records' locks in one thread's hands, so two
  // records assigned to each other from two threads cannot deadlock.
  const MeetingAttendee values(o);
  // The values record is known to this thread alone, so its lock is not contended; it is held to
  // meet assignFrom's precondition.
  ReadLock src(values.attendeeLock);
  WriteLock dst(attendeeLock);
  assignFrom(values);
  return *this;
}

MeetingAttendee& MeetingAttendee::operator=(MeetingAttendee&& o) {
  return *this = static_cast<const MeetingAttendee&>(o);
}

void MeetingAttendee::assignFrom(const MeetingAttendee& o) {
  setMeetingClient(o.meetingClientLink());
  alive.store(o.alive.load());
  local = o.local;
  id = o.id;
  audioKey = o.audioKey;
  mediaFlags = o.mediaFlags;
  role = o.role;
  tags = o.tags;
  origin = o.origin;
  hold_ = o.hold_;
  selfHold = o.selfHold;
  moderatorHold = o.moderatorHold;
  videoEnabled = o.videoEnabled;
  videoAllowed = o.videoAllowed;
  conferenceRoom_ = o.conferenceRoom_;
  name = o.name;
  phoneNumber = o.phoneNumber;
  calledNumber = o.calledNumber;
  muted = o.muted;
  selfMute = o.selfMute;
  moderatorMute = o.moderatorMute;
  qaMute = o.qaMute;
  qaRequest_ = o.qaRequest_;
  qaTalk = o.qaTalk;
  primaryIdentifier = o.primaryIdentifier;
  secondaryIdentifier = o.secondaryIdentifier;
  createTime = o.createTime;
  nameQuoted = o.nameQuoted;
  speakerLevel = o.speakerLevel;
  speakerUpdateTime = o.speakerUpdateTime;
  speakerState = o.speakerState;
  audioHold = o.audioHold;
  videoHold = o.videoHold;
  screenSharingHold = o.screenSharingHold;
  subscriptionId = o.subscriptionId;
  reaction = o.reaction;
  broadcasterType = o.broadcasterType;
  inLobby = o.inLobby;
}

// ---- readings ----

#define VX_READ(expr)                                                                              \
  ReadLock l(attendeeLock);                                                                        \
  return (expr)

// A name given without surrounding quotes counts as customized, and so does an empty one. A name
// given as 'Ann' with the quotes does not.
bool MeetingAttendee::hasCustomizedName() const {
  VX_READ(!nameQuoted);
}
bool MeetingAttendee::isLocalAttendee() const {
  VX_READ(local);
}
types::SessionId MeetingAttendee::getId() const {
  VX_READ(id);
}
types::AudioKey MeetingAttendee::getAudioKey() const {
  VX_READ(audioKey);
}
// The string is copied before the guard is released, so the caller's copy is unaffected by a later
// setName.
std::string MeetingAttendee::getName() const {
  VX_READ(name);
}
std::string MeetingAttendee::getPhoneNumber() const {
  VX_READ(phoneNumber);
}
std::string MeetingAttendee::getCalledNumber() const {
  VX_READ(calledNumber);
}
types::MediaFlags MeetingAttendee::getMediaFlags() const {
  VX_READ(mediaFlags);
}
types::CallRole MeetingAttendee::getRole() const {
  VX_READ(role);
}
types::CallTags MeetingAttendee::getTags() const {
  VX_READ(tags);
}
types::CallOrigin MeetingAttendee::getOrigin() const {
  VX_READ(origin);
}
uint32_t MeetingAttendee::getCreateTime() const {
  VX_READ(createTime);
}
bool MeetingAttendee::hasVideoEnabled() const {
  VX_READ(videoEnabled);
}
bool MeetingAttendee::isVideoAllowed() const {
  VX_READ(videoAllowed);
}
bool MeetingAttendee::isMuted() const {
  VX_READ(muted);
}
// Reports the muted flag, not the policies: self, moderator and Q&A policy are stored separately,
// and setting one of them does not change the flag.
bool MeetingAttendee::hasMuteActual() const {
  return isMuted();
}
types::MutePolicy MeetingAttendee::hasMuteSelf() const {
  VX_READ(selfMute);
}
types::MutePolicy MeetingAttendee::hasMuteModerator() const {
  VX_READ(moderatorMute);
}
types::MutePolicy MeetingAttendee::hasMuteQA() const {
  VX_READ(qaMute);
}
bool MeetingAttendee::hasHold() const {
  VX_READ(hold_);
}
bool MeetingAttendee::hasHoldSelf() const {
  VX_READ(selfHold);
}
bool MeetingAttendee::hasHoldModerator() const {
  VX_READ(moderatorHold);
}
int MeetingAttendee::conferenceRoom() const {
  VX_READ(conferenceRoom_);
}
bool MeetingAttendee::hasQARequest() const {
  VX_READ(qaRequest_);
}
bool MeetingAttendee::hasQATalk() const {
  VX_READ(qaTalk);
}
std::string MeetingAttendee::getPrimaryIdentifier() const {
  VX_READ(primaryIdentifier);
}
std::string MeetingAttendee::getSecondaryIdentifier() const {
  VX_READ(secondaryIdentifier);
}
uint32_t MeetingAttendee::getSpeakerLevel() const {
  VX_READ(speakerLevel);
}
ActiveSpeakerState MeetingAttendee::getActiveSpeakerState() const {
  VX_READ(speakerState);
}
boost::posix_time::ptime MeetingAttendee::getActiveSpeakerUpdateTime() const {
  VX_READ(speakerUpdateTime);
}
bool MeetingAttendee::isIdle() const {
  VX_READ(speakerState == ActiveSpeakerState::Idle);
}
bool MeetingAttendee::isPassive() const {
  VX_READ(speakerState == ActiveSpeakerState::Passive);
}
bool MeetingAttendee::isActive() const {
  VX_READ(speakerState == ActiveSpeakerState::Active);
}
bool MeetingAttendee::hasAudio() const {
  VX_READ(hasBit(mediaFlags, types::MediaAudio));
}
bool MeetingAttendee::hasScreenSharing() const {
  VX_READ(hasBit(mediaFlags, types::MediaScreenSharing));
}
bool MeetingAttendee::hasVideo() const {
  VX_READ(hasBit(mediaFlags, types::MediaVideo));
}
// Tests a different bit from hasScreenSharing, so neither answer implies the other here.
bool MeetingAttendee::isScreenSharingPresenter() const {
  VX_READ(hasBit(mediaFlags, types::MediaScreenSharingPresenter));
}
bool MeetingAttendee::isVideoPresenter() const {
  VX_READ(hasBit(mediaFlags, types::MediaVideoPresenter));
}
uint64_t MeetingAttendee::subscriptionID() const {
  VX_READ(subscriptionId);
}
uint32_t MeetingAttendee::getBroadcasterType() const {
  VX_READ(broadcasterType);
}
types::ReactionType MeetingAttendee::reactionEmoji() const {
  VX_READ(reaction);
}
bool MeetingAttendee::isInLobby() const {
  VX_READ(inLobby);
}
types::MediaHoldType MeetingAttendee::getAudioHold() const {
  VX_READ(audioHold);
}
types::MediaHoldType MeetingAttendee::getVideoHold() const {
  VX_READ(videoHold);
}
types::MediaHoldType MeetingAttendee::getScreenSharingHold() const {
  VX_READ(screenSharingHold);
}

#undef VX_READ

// Only a Moderator is refined by the tags, and the co-host tag wins over the panelist tag: a
// Moderator with both is reported as CoHost. With another role the tags are ignored. Role and tags
// are read under one lock, so they belong together.
types::CallRole MeetingAttendee::getExtraRole() const {
  ReadLock l(attendeeLock);
  if (role != types::CallRole::Moderator) return role;
  if (tags & types::CallTagCoHost) return types::CallRole::CoHost;
  if (tags & types::CallTagPanelist) return types::CallRole::Panelist;
  return types::CallRole::Moderator;
}

// Which policy counts depends on the session: the Q&A policy in a Q&A session, the moderator's
// otherwise, and either one when no client can be reached. With a strict moderator policy and a
// relaxed Q&A policy the answer is false in a Q&A session and true in the other two cases.
bool MeetingAttendee::hasMuteStrict() const {
  bool m, q;
  {
    ReadLock l(attendeeLock);
    // Inside a sub-conference room nobody is strictly muted.
    if (conferenceRoom_ != -1) return false;
    m = moderatorMute == types::MutePolicy::Strict;
    q = qaMute == types::MutePolicy::Strict;
  }
  // Runs after the lock is released, so the client is not called while this record is locked.
  if (const auto client = lockMeetingClient()) return client->isQASession() ? q : m;
  return m || q;
}

// A room below -1 matches whatever room the attendee is in. isInRoom(-1) is true for attendees
// outside sub-conference rooms, isInRoom(3) for those in room 3, and isInRoom(-2) for everyone.
bool MeetingAttendee::isInRoom(int room) const {
  return room < -1 || conferenceRoom() == room;
}

// Both fields are read under one lock, so a key is not paired with an origin from another moment.
bool MeetingAttendee::hasBundling() const {
  ReadLock l(attendeeLock);
  return origin == types::CallOrigin::Foreign && audioKey > 0;
}

// Uses the type stored by determineBroadcasterType in the constructor or copied from another
// record. A later setName does not work it out again.
bool MeetingAttendee::isBroadcaster() const {
  return getBroadcasterType() != 0;
}

// The two getters lock one after the other, so the values may come from different moments. The
// number is compared only if the origin matches.
bool MeetingAttendee::isModeratorConsole() const {
  return getOrigin() == types::CallOrigin::PrivateASD && getPhoneNumber() == "Moderator-Console";
}

bool MeetingAttendee::hasReaction() const {
  return reactionEmoji() != 0;
}

std::string MeetingAttendee::getDisplayName() const {
  return AttendeeDecorator(*this).getDisplayName();
}

// The name alone is not enough: an attendee called PrPlayer with another origin is not a
// broadcaster. The comparison is exact, including case.
bool MeetingAttendee::isPresentationBroadcaster() const {
  return getOrigin() == types::CallOrigin::PrivateASD && getName() == "PrPlayer";
}

bool MeetingAttendee::isRecordingBroadcaster() const {
  return getOrigin() == types::CallOrigin::PrivateASD && getName() == "RecPlayer";
}

bool MeetingAttendee::isVideoBroadcaster() const {
  return getOrigin() == types::CallOrigin::PrivateASD && getName() == "Movie Broadcaster";
}

// The tests take the read lock through the getters, so the type is worked out first and the write
// lock taken only to store it. Calling them under the write lock would make the thread wait for
// itself on a non-recursive mutex. The names tested differ, so at most one test matches.
void MeetingAttendee::determineBroadcasterType() {
  uint32_t type = types::BroadcasterNone;
  if (isPresentationBroadcaster())
    type = types::BroadcasterPresentation;
  else if (isRecordingBroadcaster())
    type = types::BroadcasterRecording;
  else if (isVideoBroadcaster())
    type = types::BroadcasterVideo;
  WriteLock l(attendeeLock);
  broadcasterType = type;
}

void MeetingAttendee::printOn(std::ostream& os) const {
  {
    ReadLock l(attendeeLock);
    os << "[tvrq] Attendee id=" << id << "; name=" << name << "; phone=" << phoneNumber
       << "; role=" << static_cast<int32_t>(role) << "; muted=" << (muted ? 1 : 0) << '\n';
  }
  // Flushing can wait on the output device, so it happens after the lock is released.
  os.flush();
}

// ---- setters ----

#define VX_WRITE(stmt)                                                                             \
  WriteLock l(attendeeLock);                                                                       \
  stmt

// The caller holds the write lock or is the sole owner. Removes one matching pair of outer quotes:
// "Ann" with double quotes has 5 characters, so substr(1, 3) leaves Ann and sets nameQuoted. A
// lone quote or a mismatched pair is kept as it is, and a bare pair gives an empty name that still
// counts as quoted.
void MeetingAttendee::setNameLocked(const std::string& text) {
  const size_t n = text.size();
  if (n >= 2 && (text[0] == '\'' || text[0] == '"') && text[n - 1] == text[0]) {
    name = text.substr(1, n - 2);
    nameQuoted = true;
  } else {
    name = text;
    nameQuoted = false;
  }
}

// The old name is taken and replaced under one lock, so concurrent callers do not get the same
// replacement twice. It comes back without its quotes and may differ from the text once passed in.
std::string MeetingAttendee::setName(const std::string& text) {
  WriteLock l(attendeeLock);
  std::string previous = name;
  setNameLocked(text);
  return previous;
}

// Records the state without asking for it; hold() and unhold() send the request. The self and
// moderator hold flags are separate and stay unchanged.
void MeetingAttendee::setHold(bool on) {
  VX_WRITE(hold_ = on);
}

// Replaces the whole mask rather than adding bits. The returned mask lets the caller find what
// changed, as previous ^ flags.
types::MediaFlags MeetingAttendee::setMediaFlags(types::MediaFlags flags) {
  WriteLock l(attendeeLock);
  const types::MediaFlags previous = mediaFlags;
  mediaFlags = flags;
  return previous;
}

// Stores the flag; qaRequest() is the command that goes to the controller.
void MeetingAttendee::setQARequest(bool on) {
  VX_WRITE(qaRequest_ = on);
}
void MeetingAttendee::setQATalk(bool on) {
  VX_WRITE(qaTalk = on);
}

std::string MeetingAttendee::setPrimaryIdentifier(const std::string& v) {
  WriteLock l(attendeeLock);
  std::string previous = primaryIdentifier;
  primaryIdentifier = v;
  return previous;
}

std::string MeetingAttendee::setSecondaryIdentifier(const std::string& v) {
  WriteLock l(attendeeLock);
  std::string previous = secondaryIdentifier;
  secondaryIdentifier = v;
  return previous;
}

void MeetingAttendee::setSpeakerLevel(uint32_t level) {
  // Taken before the lock: a failing conversion leaves the record unchanged.
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  WriteLock l(attendeeLock);
  // Any reported level marks the attendee Active, even a level of 0. State, level and time change
  // under one lock, so a reader does not meet one of them half updated.
  speakerState = ActiveSpeakerState::Active;
  speakerLevel = level;
  speakerUpdateTime = now;
}

// Leaves the update time alone, so it still tells when the last level arrived. Going from Active
// at level 40 to Passive sets the level to 0; going back to Active keeps that 0 until
// setSpeakerLevel is called.
void MeetingAttendee::setActiveSpeakerState(ActiveSpeakerState state) {
  WriteLock l(attendeeLock);
  speakerState = state;
  if (state == ActiveSpeakerState::Idle || state == ActiveSpeakerState::Passive) speakerLevel = 0;
}

// Returns the key replaced, which a caller needs to undo whatever it keeps under the old key.
types::AudioKey MeetingAttendee::associateWithAudioKey(const types::AudioKey& key) {
  WriteLock l(attendeeLock);
  const types::AudioKey previous = audioKey;
  audioKey = key;
  return previous;
}

void MeetingAttendee::setReactionEmoji(types::ReactionType r) {
  VX_WRITE(reaction = r);
}
void MeetingAttendee::setInLobby(bool on) {
  VX_WRITE(inLobby = on);
}
void MeetingAttendee::setLocalAttendee(bool on) {
  VX_WRITE(local = on);
}
// Commands read the id when they are called, so those issued after this address the new session.
void MeetingAttendee::setId(types::SessionId v) {
  VX_WRITE(id = v);
}
void MeetingAttendee::setPhoneNumber(const std::string& v) {
  VX_WRITE(phoneNumber = v);
}
void MeetingAttendee::allowVideo(bool on) {
  VX_WRITE(videoAllowed = on);
}
void MeetingAttendee::setRole(types::CallRole v) {
  VX_WRITE(role = v);
}
void MeetingAttendee::setTags(types::CallTags v) {
  VX_WRITE(tags = v);
}
// Use -1 for no room: hasMuteStrict and isInRoom rely on that value.
void MeetingAttendee::setConferenceRoom(int v) {
  VX_WRITE(conferenceRoom_ = v);
}
// Only stores the flag. The overload without an argument is the command, so mute(false) does not
// ask for an unmute; unmute() does.
void MeetingAttendee::mute(bool on) {
  VX_WRITE(muted = on);
}
void MeetingAttendee::setSelfMute(types::MutePolicy v) {
  VX_WRITE(selfMute = v);
}
void MeetingAttendee::setModerMute(types::MutePolicy v) {
  VX_WRITE(moderatorMute = v);
}
void MeetingAttendee::setQAMute(types::MutePolicy v) {
  VX_WRITE(qaMute = v);
}
// Audio, video and screen-sharing holds are independent of each other and of the flag set by
// setHold.
void MeetingAttendee::setAudioHold(types::MediaHoldType v) {
  VX_WRITE(audioHold = v);
}
void MeetingAttendee::setVideoHold(types::MediaHoldType v) {
  VX_WRITE(videoHold = v);
}
void MeetingAttendee::setScreenSharingHold(types::MediaHoldType v) {
  VX_WRITE(screenSharingHold = v);
}
void MeetingAttendee::setSelfHold(bool on) {
  VX_WRITE(selfHold = on);
}
void MeetingAttendee::setModeratorHold(bool on) {
  VX_WRITE(moderatorHold = on);
}

#undef VX_WRITE

// ---- commands ----

namespace {
// The controller of a reachable meeting client, or null.
boost::shared_ptr<AttendeesController> control(const boost::shared_ptr<MeetingClient>& client) {
  // A missing client and a missing controller both end as null, so callers need a single test.
  return client ? client->getAttendeesController() : boost::shared_ptr<AttendeesController>();
}
} // namespace

// Does nothing, without an error, if there is no controller. The pointer c keeps the controller
// alive during the call, while the client is let go once c is set. The call's arguments, getId()
// among them, are evaluated only when the controller exists, and with no lock held.
#define VX_CONTROL(call)                                                                           \
  if (const auto c = control(lockMeetingClient())) c->call

void MeetingAttendee::drop() {
  VX_CONTROL(dropAttendee(getId()));
}
void MeetingAttendee::hold() {
  VX_CONTROL(holdAttendee(getId(), true));
}
void MeetingAttendee::unhold() {
  VX_CONTROL(holdAttendee(getId(), false));
}
// Asks the controller for the change; the name stored here stays until setName is called.
void MeetingAttendee::setCustomName(const std::string& n) {
  VX_CONTROL(setAttendeeCustomName(getId(), n));
}
void MeetingAttendee::setCallingNumber(const std::string& n) {
  VX_CONTROL(setAttendeeCallingNumber(getId(), n));
}
void MeetingAttendee::qaRequest(bool on) {
  VX_CONTROL(qaRequestAttendee(getId(), on));
}
void MeetingAttendee::qaAllowTalk(bool on) {
  VX_CONTROL(qaTalkAttendee(getId(), on));
}
void MeetingAttendee::reactWithEmoji(types::ReactionType r) {
  VX_CONTROL(setAttendeeEmoji(getId(), r));
}
// Leaves the stored role as it is, so getRole() may still give the old one right after this call;
// setRole stores the new one.
void MeetingAttendee::requestRole(types::CallRole r) {
  VX_CONTROL(setAttendeeRole(getId(), r));
}
void MeetingAttendee::enterSubconference(int room) {
  VX_CONTROL(enterSubconferenceAttendee(getId(), room));
}
void MeetingAttendee::leaveSubconference() {
  VX_CONTROL(leaveSubconferenceAttendee(getId()));
}
void MeetingAttendee::lobbyAdmit() {
  VX_CONTROL(lobbyAdmitAttendee(getId()));
}
void MeetingAttendee::lobbyReject() {
  VX_CONTROL(lobbyRejectAttendee(getId()));
}

#undef VX_CONTROL

// Goes through the screen-sharing controller instead of the attendees' one; a missing client or
// controller ends it quietly.
void MeetingAttendee::promoteAsPresenter() {
  if (const auto client = lockMeetingClient())
    if (const auto ss = client->getScreenSharingController()) ss->promoteAsPresenter(getId(), true);
}

void MeetingAttendee::promoteAsDirector() {
  if (const auto client = lockMeetingClient()) client->directorPromote(getId());
}

void MeetingAttendee::muteWithPrompt(bool prompt) {
  // Kept in a variable of its own because the client is needed again below, for its id, group
  // state and session kind.
  const auto client = lockMeetingClient();
  const auto c = control(client);
  if (!c) return;
  // Read once, so the comparison and the command use the same id even if setId runs in between.
  const types::SessionId sid = getId();
  // The client's own session goes through muteSelf with a strict policy and the prompt choice
  // inverted. For other attendees the prompt argument has no effect.
  if (client->getClientId() == sid) {
    c->muteSelf(sid, types::MutePolicy::Strict, !prompt);
    return;
  }
  // Strict if the group policy for the attendee's role is strict, or if a Q&A session is on and
  // the attendee is unmuted without having been given the right to talk. With a non-strict group
  // policy in a Q&A session, such an attendee gets Strict while unmuted but Relaxed if already
  // muted.
  const bool strict = client->getGroupState(getRole()).mutePolicy == types::MutePolicy::Strict ||
                      (client->isQASession() && !hasQATalk() && !isMuted());
  c->muteAttendee(sid, strict ? types::MutePolicy::Strict : types::MutePolicy::Relaxed);
}

// Passes false for the prompt, so muteSelf gets true as its last argument when the attendee is
// this client.
void MeetingAttendee::mute() {
  muteWithPrompt(false);
}

// Needs no choice of policy: Off is sent for the own session and for others alike, and only the
// own session passes on the prompt choice, inverted as in muteWithPrompt.
void MeetingAttendee::unmuteWithPrompt(bool prompt) {
  const auto client = lockMeetingClient();
  const auto c = control(client);
  if (!c) return;
  const types::SessionId sid = getId();
  if (client->getClientId() == sid)
    c->muteSelf(sid, types::MutePolicy::Off, !prompt);
  else
    c->muteAttendee(sid, types::MutePolicy::Off);
}

void MeetingAttendee::unmute() {
  unmuteWithPrompt(false);
}

} // namespace tvrq
