/*
 * Presents several sessions as one attendee by holding a shared list of member records plus a
 * pointer to the main one. Readings and setters take the bundle's lock, then forward to the main
 * session, to the audio session, or to the whole list, merging the answers where several members
 * reply. Mute, Q&A and promotion commands go out through the meeting client or its controllers and
 * do nothing when the client or controller is absent. Methods ending in Unsafe, and the getters
 * they use, expect the lock to be held already, so public methods lock once and then call them.
 */
#include "BundledAttendee.h"

#include "AttendeesController.h"
#include "ConferenceDescriptor.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "ScreenSharingController.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_algorithms.hpp>
#include <boost/thread/lock_types.hpp>

#include <algorithm>

namespace tvrq {

namespace {
using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;
using Member = boost::shared_ptr<IMeetingAttendeePrivate>;
} // namespace

// The list exists even without members, because the readings dereference it with no null test;
// init keeps this rule by replacing a null argument with an empty list.
BundledAttendee::BundledAttendee() : members(boost::make_shared<Members>()) {}

BundledAttendee::BundledAttendee(const boost::shared_ptr<Members>& m)
    : members(boost::make_shared<Members>()) {
  init(m);
}

void BundledAttendee::init(const boost::shared_ptr<Members>& m) {
  WriteLock l(lock);
  members = m ? m : boost::make_shared<Members>();
  for (const Member& p : *members)
    if (isMain(p)) {
      // The first Private member in list order wins; later ones stay ordinary members.
      mainAttendee = p;
      break;
    }
}

// Copies the pointer to the list, not the list: afterwards both bundles hold the same vector, so a
// member added through one appears in the other, while each keeps its own main pointer.
void BundledAttendee::copy(const BundledAttendee& other) {
  if (this == &other) return;
  // Read under the other bundle's lock alone, then stored under this one's:
  // never two bundles' locks at once.
  boost::shared_ptr<Members> m;
  boost::shared_ptr<IMeetingAttendeePrivate> main;
  {
    ReadLock src(other.lock);
    m = other.members;
    main = other.mainAttendee;
  }
  WriteLock dst(lock);
  members = m;
  mainAttendee = main;
}

BundledAttendee& BundledAttendee::operator=(const BundledAttendee& other) {
  copy(other);
  return *this;
}

// The other list is copied and its lock released before this bundle's is taken, so a == b and b ==
// a on two threads cannot block each other. Elements compare as pointers: [x, y] differs from [y,
// x], and two records with equal ids are still different members.
bool BundledAttendee::operator==(const BundledAttendee& other) const {
  if (this == &other) return true;
  Members theirs;
  {
    ReadLock b(other.lock);
    theirs = *other.members;
  }
  ReadLock a(lock);
  return *members == theirs;
}

// Never returns null, so callers can forward to the result directly. The placeholder is made anew
// on each call, so a value set on it is gone once the caller drops it.
boost::shared_ptr<IMeetingAttendeePrivate> BundledAttendee::getMainAttendee() const {
  if (mainAttendee) return mainAttendee;
  return boost::make_shared<MeetingAttendee>();
}

// A lone session is returned even without audio, so a mute still has a target. With a silent
// computer session and a telephone leg that has audio, the leg is returned; if no session of
// several has audio the result is empty, and callers must test for that.
boost::shared_ptr<IMeetingAttendeePrivate> BundledAttendee::getAudioCallAttendee() const {
  if (members->size() == 1) return members->front();
  for (const Member& p : *members)
    if (p->hasAudio()) return p;
  return Member();
}

boost::shared_ptr<IMeetingAttendeePrivate> BundledAttendee::lockedAudioCallAttendee() const {
  ReadLock l(lock);
  return getAudioCallAttendee();
}

// The pointer is cleared before the search, so a bundle left without a Private member has no main
// session, even if other members remain.
void BundledAttendee::resetMainAttendee() {
  mainAttendee.reset();
  for (const Member& p : *members)
    if (isMain(p)) {
      mainAttendee = p;
      break;
    }
}

bool BundledAttendee::isMain(const Member& p) {
  return p && p->getOrigin() == types::CallOrigin::Private;
}

// Also true when the stored main session is not Private, since addAttendee accepts whichever
// session comes first.
bool BundledAttendee::isValid() const {
  ReadLock l(lock);
  return static_cast<bool>(mainAttendee);
}

// Takes no lock, so that addAttendee can ask while it already holds the shared one; locking again
// there could block behind a waiting writer.
bool BundledAttendee::hasMuteActualUnsafe() const {
  const Member a = getAudioCallAttendee();
  return a && a->hasMuteActual();
}

bool BundledAttendee::hasMuteStrictUnsafe() const {
  const Member a = getAudioCallAttendee();
  return a && a->hasMuteStrict();
}

types::MutePolicy BundledAttendee::muteSelfUnsafe() const {
  const Member a = getAudioCallAttendee();
  return a ? a->hasMuteSelf() : types::MutePolicy::Off;
}

void BundledAttendee::requestMuteUnsafe(bool on, Prompt prompt, const Members& ms) const {
  const auto client = lockMeetingClient();
  const auto control = client ? client->getAttendeesController() : nullptr;
  if (!control) return;
  const Member main = getMainAttendee();
  // Decided once for the person by the main session's id, then applied to each member, so a
  // telephone leg of the local person also goes through muteSelf.
  const bool local = main->getId() == client->getClientId();
  types::MutePolicy policy = types::MutePolicy::Off;
  if (on && !local) {
    // Strict applies if the main session's role group is strictly muted, or in a Q&A session if
    // the person is unmuted and has no permission to talk. With a Relaxed group and no Q&A
    // session, a remote person's members get Relaxed; an unmute keeps Off.
    const bool strict =
        client->getGroupState(main->getRole()).mutePolicy == types::MutePolicy::Strict ||
        (client->isQASession() && !main->hasQATalk() && !main->isMuted());
    policy = strict ? types::MutePolicy::Strict : types::MutePolicy::Relaxed;
  }
  for (const Member& m : ms) {
    if (local) {
      // The prompt choice matters for the local person alone. ByOrigin passes true for a Private
      // member and false for a telephone leg; With passes false for both, Without true for both.
      const bool noVoice = prompt == Prompt::ByOrigin ? m->getOrigin() == types::CallOrigin::Private
                                                      : prompt == Prompt::Without;
      control->muteSelf(m->getId(), on ? types::MutePolicy::Strict : types::MutePolicy::Off,
                        noVoice);
    } else {
      control->muteAttendee(m->getId(), policy);
    }
  }
}

void BundledAttendee::addAttendee(boost::shared_ptr<IMeetingAttendeePrivate> p) {
  if (!p) return;
  // The mute decision reads the bundle shared, and the change takes it
  // exclusively: bundles change only under the registry's exclusive lock,
  // so no other change comes in between.
  {
    ReadLock l(lock);
    if (const auto client = lockMeetingClient()) {
      // The newcomer follows the person's mute, or the person follows a muted
      // newcomer; the bridge's notifications then change the records.
      const bool bm = hasMuteActualUnsafe();
      // Both states are read before the newcomer joins the list, since its own audio could
      // otherwise change which session answers for the bundle.
      const bool pm = p->hasMuteActual();
      if (bm && !pm) {
        // A mute the person set is repeated on the newcomer as a self-mute; for a mute from
        // another source the newcomer's own mute command is used.
        if (muteSelfUnsafe() != types::MutePolicy::Off) {
          if (const auto control = client->getAttendeesController())
            control->muteSelf(p->getId(), types::MutePolicy::Strict,
                              p->getOrigin() == types::CallOrigin::Private);
        } else {
          p->mute();
        }
      } else if (!bm && pm) {
        // The list does not hold the newcomer yet, so the request reaches just the sessions
        // already present; for an empty bundle it sends nothing.
        requestMuteUnsafe(true, Prompt::ByOrigin, *members);
      }
    }
  }
  // The shared lock must be released by this point: requesting the exclusive one while still
  // holding it would block forever.
  WriteLock l(lock);
  // The first session becomes main whatever its origin, and a Private newcomer then takes its
  // place. A telephone leg followed by a computer session ends with the computer session as main;
  // in the reverse order the main session stays.
  if (!mainAttendee || isMain(p)) mainAttendee = p;
  if (std::find(members->begin(), members->end(), p) == members->end()) members->push_back(p);
}

// The member is erased before the main session is chosen again, otherwise the search could pick
// the one just removed. Removing Private session 5 from {5, telephone 7} leaves {7} and no main
// session.
void BundledAttendee::removeAttendee(types::SessionId id) {
  WriteLock l(lock);
  members->erase(std::remove_if(members->begin(), members->end(),
                                [id](const Member& m) { return m->getId() == id; }),
                 members->end());
  if (getMainAttendee()->getId() == id) resetMainAttendee();
}

// Returns a copy of the list, so the caller can walk it without the lock; the records in it are
// still the live ones.
BundledAttendee::Members BundledAttendee::getAttendees() const {
  ReadLock l(lock);
  return *members;
}

bool BundledAttendee::isEmpty() const {
  ReadLock l(lock);
  return members->size() == 1;
}

std::size_t BundledAttendee::bundleSize() const {
  ReadLock l(lock);
  return members->size();
}

bool BundledAttendee::hasBundling() const {
  return !isEmpty();
}

// ---- readings ----

#define VX_MAIN(type, op, params, args)                                                            \
  type BundledAttendee::op params const {                                                          \
    ReadLock l(lock);                                                                              \
    return getMainAttendee()->op args;                                                             \
  }

// The bundle's lock is held until the member has answered, so the main session cannot be swapped
// during the call. Note that isMuted asks the main session while hasMuteActual asks the audio
// session, so the two can differ.
VX_MAIN(bool, hasCustomizedName, (), ())
VX_MAIN(bool, isLocalAttendee, (), ())
VX_MAIN(types::SessionId, getId, (), ())
VX_MAIN(types::AudioKey, getAudioKey, (), ())
VX_MAIN(std::string, getDisplayName, (), ())
VX_MAIN(std::string, getName, (), ())
VX_MAIN(std::string, getPhoneNumber, (), ())
VX_MAIN(std::string, getCalledNumber, (), ())
VX_MAIN(types::CallRole, getRole, (), ())
VX_MAIN(types::CallRole, getExtraRole, (), ())
VX_MAIN(types::CallTags, getTags, (), ())
VX_MAIN(types::CallOrigin, getOrigin, (), ())
VX_MAIN(uint32_t, getCreateTime, (), ())
VX_MAIN(bool, isVideoAllowed, (), ())
VX_MAIN(int, conferenceRoom, (), ())
VX_MAIN(bool, isInRoom, (int room), (room))
VX_MAIN(std::string, getPrimaryIdentifier, (), ())
VX_MAIN(std::string, getSecondaryIdentifier, (), ())
VX_MAIN(uint64_t, subscriptionID, (), ())
VX_MAIN(bool, isBroadcaster, (), ())
VX_MAIN(uint32_t, getBroadcasterType, (), ())
VX_MAIN(bool, isModeratorConsole, (), ())
VX_MAIN(types::ReactionType, reactionEmoji, (), ())
VX_MAIN(bool, hasReaction, (), ())
VX_MAIN(bool, isInLobby, (), ())
VX_MAIN(bool, isMuted, (), ())
VX_MAIN(boost::posix_time::ptime, getActiveSpeakerUpdateTime, (), ())

#undef VX_MAIN

bool BundledAttendee::hasMuteActual() const {
  ReadLock l(lock);
  return hasMuteActualUnsafe();
}

bool BundledAttendee::hasMuteStrict() const {
  ReadLock l(lock);
  return hasMuteStrictUnsafe();
}

// With several sessions and none carrying audio, these report Off, as if no mute were set.
#define VX_AUDIO_POLICY(op)                                                                        \
  types::MutePolicy BundledAttendee::op() const {                                                  \
    ReadLock l(lock);                                                                              \
    const Member a = getAudioCallAttendee();                                                       \
    return a ? a->op() : types::MutePolicy::Off;                                                   \
  }

VX_AUDIO_POLICY(hasMuteSelf)
VX_AUDIO_POLICY(hasMuteModerator)
VX_AUDIO_POLICY(hasMuteQA)

#undef VX_AUDIO_POLICY

bool BundledAttendee::anyMember(bool (IMeetingAttendeePrivate::*reading)() const) const {
  // Takes a pointer to a virtual reading, so each member answers with its own override; the loop
  // stops at the first true, and an empty list gives false.
  ReadLock l(lock);
  for (const Member& m : *members)
    if (((*m).*reading)()) return true;
  return false;
}

#define VX_ANY(op)                                                                                 \
  bool BundledAttendee::op() const {                                                               \
    return anyMember(&IMeetingAttendeePrivate::op);                                                \
  }

VX_ANY(hasQARequest)
VX_ANY(hasQATalk)
VX_ANY(hasVideoEnabled)
VX_ANY(hasHold)
VX_ANY(hasHoldSelf)
VX_ANY(hasHoldModerator)
VX_ANY(isActive)
VX_ANY(hasAudio)
VX_ANY(hasScreenSharing)
VX_ANY(hasVideo)
VX_ANY(isScreenSharingPresenter)
VX_ANY(isVideoPresenter)

#undef VX_ANY

bool BundledAttendee::isBundledWith(types::SessionId id) const {
  ReadLock l(lock);
  for (const Member& m : *members)
    if (m->getId() == id) return true;
  return false;
}

bool BundledAttendee::isAlive() const {
  ReadLock l(lock);
  // Every session has to be alive, and without this test an empty list would pass the loop and
  // count as alive.
  if (members->empty()) return false;
  for (const Member& m : *members)
    if (!m->isAlive()) return false;
  return true;
}

// Joins the flags bit by bit: members with 0x1 and 0x4 give 0x5, and no members give 0.
types::MediaFlags BundledAttendee::getMediaFlags() const {
  ReadLock l(lock);
  types::MediaFlags flags = 0;
  for (const Member& m : *members)
    flags |= m->getMediaFlags();
  return flags;
}

// The loudest session speaks for the person: levels 12 and 40 give 40. Adding them up would
// overstate a voice picked up by two sessions.
uint32_t BundledAttendee::getSpeakerLevel() const {
  ReadLock l(lock);
  uint32_t level = 0;
  for (const Member& m : *members)
    level = std::max(level, m->getSpeakerLevel());
  return level;
}

// Active outranks Passive, which outranks Idle, whatever the list order: Passive followed by
// Active gives Active. An empty list gives Idle.
ActiveSpeakerState BundledAttendee::getActiveSpeakerState() const {
  ReadLock l(lock);
  bool passive = false;
  for (const Member& m : *members) {
    const ActiveSpeakerState s = m->getActiveSpeakerState();
    if (s == ActiveSpeakerState::Active) return s;
    passive = passive || s == ActiveSpeakerState::Passive;
  }
  return passive ? ActiveSpeakerState::Passive : ActiveSpeakerState::Idle;
}

bool BundledAttendee::isPassive() const {
  return getActiveSpeakerState() == ActiveSpeakerState::Passive;
}

// Differs from comparing getActiveSpeakerState with Idle: at least one member has to report Idle,
// so an empty bundle is not idle here although that method returns Idle for it.
bool BundledAttendee::isIdle() const {
  ReadLock l(lock);
  bool idle = false;
  for (const Member& m : *members) {
    const ActiveSpeakerState s = m->getActiveSpeakerState();
    if (s == ActiveSpeakerState::Active || s == ActiveSpeakerState::Passive) return false;
    idle = idle || s == ActiveSpeakerState::Idle;
  }
  return idle;
}

// ---- setters ----

std::string BundledAttendee::setName(const std::string& name) {
  // The shared lock is enough because the list and the main pointer stay as they are; just the
  // member's record changes.
  ReadLock l(lock);
  return getMainAttendee()->setName(name);
}

std::string BundledAttendee::setPrimaryIdentifier(const std::string& id) {
  ReadLock l(lock);
  return getMainAttendee()->setPrimaryIdentifier(id);
}

std::string BundledAttendee::setSecondaryIdentifier(const std::string& id) {
  ReadLock l(lock);
  return getMainAttendee()->setSecondaryIdentifier(id);
}

void BundledAttendee::setReactionEmoji(types::ReactionType r) {
  ReadLock l(lock);
  getMainAttendee()->setReactionEmoji(r);
}

void BundledAttendee::setInLobby(bool on) {
  ReadLock l(lock);
  getMainAttendee()->setInLobby(on);
}

void BundledAttendee::setSpeakerLevel(uint32_t level) {
  ReadLock l(lock);
  getMainAttendee()->setSpeakerLevel(level);
}

// Changes the main session alone, so getMediaFlags can still report a flag cleared here if another
// member has it.
types::MediaFlags BundledAttendee::setMediaFlags(types::MediaFlags flags) {
  WriteLock l(lock);
  return getMainAttendee()->setMediaFlags(flags);
}

types::AudioKey BundledAttendee::associateWithAudioKey(const types::AudioKey& key) {
  WriteLock l(lock);
  return getMainAttendee()->associateWithAudioKey(key);
}

// The exclusive lock keeps readers of this bundle out until every member is changed, so none sees
// the hold applied to half of them.
void BundledAttendee::setHold(bool on) {
  WriteLock l(lock);
  for (const Member& m : *members)
    m->setHold(on);
}

void BundledAttendee::setQARequest(bool on) {
  WriteLock l(lock);
  for (const Member& m : *members)
    m->setQARequest(on);
}

void BundledAttendee::setQATalk(bool on) {
  WriteLock l(lock);
  for (const Member& m : *members)
    m->setQATalk(on);
}

void BundledAttendee::setActiveSpeakerState(ActiveSpeakerState state) {
  ReadLock l(lock);
  for (const Member& m : *members)
    m->setActiveSpeakerState(state);
}

// ---- commands ----

#define VX_EVERY(op, params, args)                                                                 \
  void BundledAttendee::op params {                                                                \
    ReadLock l(lock);                                                                              \
    for (const Member& m : *members)                                                               \
      m->op args;                                                                                  \
  }

// The commands run under the shared lock, so a member must not call back synchronously into
// something that locks this bundle exclusively, such as setHold or removeAttendee.
VX_EVERY(drop, (), ())
VX_EVERY(hold, (), ())
VX_EVERY(unhold, (), ())
VX_EVERY(setCustomName, (const std::string& name), (name))
VX_EVERY(setCallingNumber, (const std::string& number), (number))
VX_EVERY(requestRole, (types::CallRole role), (role))
VX_EVERY(lobbyAdmit, (), ())
VX_EVERY(lobbyReject, (), ())

#undef VX_EVERY

void BundledAttendee::reactWithEmoji(types::ReactionType r) {
  // Sent for the main session alone, so one reaction is not repeated for each of the person's
  // sessions.
  ReadLock l(lock);
  getMainAttendee()->reactWithEmoji(r);
}

void BundledAttendee::enterSubconference(int room) {
  ReadLock l(lock);
  getMainAttendee()->enterSubconference(room);
}

void BundledAttendee::leaveSubconference() {
  ReadLock l(lock);
  getMainAttendee()->leaveSubconference();
}

// Addresses the audio session alone, whereas setQARequest marks the records of all members.
void BundledAttendee::qaRequest(bool on) {
  ReadLock l(lock);
  const Member audio = getAudioCallAttendee();
  const auto client = lockMeetingClient();
  if (!audio || !client) return;
  if (const auto control = client->getAttendeesController())
    control->qaRequestAttendee(audio->getId(), on);
}

void BundledAttendee::qaAllowTalk(bool on) {
  ReadLock l(lock);
  const Member audio = getAudioCallAttendee();
  const auto client = lockMeetingClient();
  if (!audio || !client) return;
  if (const auto control = client->getAttendeesController())
    control->qaTalkAttendee(audio->getId(), on);
}

void BundledAttendee::promoteAsPresenter() {
  ReadLock l(lock);
  // The main session can be a telephone leg or missing, and isMain rejects both, so the pointer is
  // valid below.
  if (!isMain(mainAttendee)) return;
  const auto client = lockMeetingClient();
  if (!client) return;
  if (const auto ss = client->getScreenSharingController())
    ss->promoteAsPresenter(mainAttendee->getId(), true);
}

void BundledAttendee::promoteAsDirector() {
  ReadLock l(lock);
  if (!isMain(mainAttendee)) return;
  if (const auto client = lockMeetingClient()) client->directorPromote(mainAttendee->getId());
}

void BundledAttendee::mute() {
  ReadLock l(lock);
  requestMuteUnsafe(true, Prompt::ByOrigin, *members);
}

void BundledAttendee::unmute() {
  ReadLock l(lock);
  requestMuteUnsafe(false, Prompt::ByOrigin, *members);
}

// For a remote person the prompt value changes nothing, as muteAttendee takes no such flag.
void BundledAttendee::muteWithPrompt(bool prompt) {
  ReadLock l(lock);
  requestMuteUnsafe(true, prompt ? Prompt::With : Prompt::Without, *members);
}

void BundledAttendee::unmuteWithPrompt(bool prompt) {
  ReadLock l(lock);
  requestMuteUnsafe(false, prompt ? Prompt::With : Prompt::Without, *members);
}

} // namespace tvrq
