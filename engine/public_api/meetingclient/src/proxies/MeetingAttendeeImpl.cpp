/*
 * Gives applications proxy objects for meeting attendees, one template serving both bridge
 * attendees and bundles. Readings go straight to the wrapped attendee on the caller's thread,
 * while nearly all commands are checked for liveness and then handed to the session's I/O thread.
 * Proxies are shared through one pool per kind, keyed by session id: create looks there first and
 * wraps the registry's object only when the pool has no live proxy. A proxy owns its attendee but
 * holds the session weakly, so a command after the session's end does nothing.
 */
#include "proxies/MeetingAttendeeImpl.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Logger.h"
#include "MeetingAttendee.h"
#include "MeetingAttendeeBase.h"
#include "MeetingClientSession.h"
#include "proxies/MeetingSessionProxy.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>

namespace tvrq {
namespace meeting {

// Kept in their own namespace: the folder's sources compile in batches.
namespace attendeeproxy {

// The source every line of the attendee objects names.
const char* const kAttendeeObjectSource =
    "engine/public_api/meetingclient/src/proxies/MeetingAttendeeImpl";
// These numbers are passed to the logger as line numbers in place of __LINE__, so moving code in
// this source doesn't change the log output.
const int kNotAliveLine = 9;
const int kAddedLine = 94;
const int kNoAttendeeLine = 100;
const int kCleanedLine = 134;

// The operations that test the attendee's liveness, in interface order.
enum AttendeeOperation {
  OpIsInLobby,
  OpDrop,
  OpMute,
  OpUnmute,
  OpMuteWithPrompt,
  OpUnmuteWithPrompt,
  OpHold,
  OpUnhold,
  OpPromoteAsPresenter,
  OpPromoteAsDirector,
  OpSetCustomName,
  OpSetCallingNumber,
  OpQaRequest,
  OpQaAllowTalk,
  OpReactWithEmoji,
  OpRequestRole,
  OpEnterSubconference,
  OpLeaveSubconference,
  OpLobbyAdmit,
  OpLobbyReject,
  OpSetActiveSpeakerState,
  // Gives the size of kAttendeeOperationTexts, which is indexed by these values. A new operation
  // goes before this entry and needs its text at the same position in the table; a text missing at
  // the end would leave null pointers for the warning to print.
  AttendeeOperationCount
};

// The signature texts the not-alive warning names, one per kind: the form
// applications and log readers already know, written out here rather than
// taken from the compiler, whose spelling differs between compilers.
struct AttendeeOperationTexts {
  const char* bridge;
  const char* bundle;
};

#define VX_AO_PROXY "tvrq::meeting::MeetingAttendeeProxy<T>::"
#define VX_AO_BRIDGE " [with T = tvrq::meeting::Bridge"
#define VX_AO_BUNDLE " [with T = tvrq::meeting::Bundle"
// Adjacent literals join into one text per kind. For drop the bridge text is "void
// tvrq::meeting::MeetingAttendeeProxy<T>::drop() [with T = tvrq::meeting::Bridge]"; extra goes
// just before the closing bracket.
#define VX_AO_SIG(result, name, params, tail, extra)                                               \
  {                                                                                                \
    result " " VX_AO_PROXY name "(" params ")" tail VX_AO_BRIDGE extra "]",                        \
        result " " VX_AO_PROXY name "(" params ")" tail VX_AO_BUNDLE extra "]"                     \
  }
#define VX_AO_STRING "; tvrq::String = std::basic_string<char>"

const AttendeeOperationTexts kAttendeeOperationTexts[AttendeeOperationCount] = {
    VX_AO_SIG("bool", "isInLobby", "", " const", ""),
    VX_AO_SIG("void", "drop", "", "", ""),
    VX_AO_SIG("void", "mute", "", "", ""),
    VX_AO_SIG("void", "unmute", "", "", ""),
    VX_AO_SIG("void", "muteWithPrompt", "bool", "", ""),
    VX_AO_SIG("void", "unmuteWithPrompt", "bool", "", ""),
    VX_AO_SIG("void", "hold", "", "", ""),
    VX_AO_SIG("void", "unhold", "", "", ""),
    VX_AO_SIG("void", "promoteAsPresenter", "", "", ""),
    VX_AO_SIG("void", "promoteAsDirector", "", "", ""),
    VX_AO_SIG("void", "setCustomName", "const String&", "", VX_AO_STRING),
    VX_AO_SIG("void", "setCallingNumber", "const String&", "", VX_AO_STRING),
    VX_AO_SIG("void", "qaRequest", "bool", "", ""),
    VX_AO_SIG("void", "qaAllowTalk", "bool", "", ""),
    VX_AO_SIG("void", "reactWithEmoji", "tvrq::types::ReactionType", "", ""),
    VX_AO_SIG("void", "requestRole", "tvrq::types::CallRole", "", ""),
    VX_AO_SIG("void", "enterSubconference", "tvrq::types::RoomID", "",
              "; tvrq::types::RoomID = int"),
    VX_AO_SIG("void", "leaveSubconference", "", "", ""),
    VX_AO_SIG("void", "lobbyAdmit", "", "", ""),
    VX_AO_SIG("void", "lobbyReject", "", "", ""),
    VX_AO_SIG("void", "setActiveSpeakerState", "tvrq::ActiveSpeakerState", "", ""),
};

#undef VX_AO_STRING
#undef VX_AO_SIG
#undef VX_AO_BUNDLE
#undef VX_AO_BRIDGE
#undef VX_AO_PROXY

// What tells the two kinds apart: their log texts and the registry object
// each wraps.
template <class T> struct AttendeeKind;

// Only the two specializations are defined, so a proxy for another kind fails to compile until it
// gets its own.
template <> struct AttendeeKind<Bridge> {
  static const char* text(const AttendeeOperationTexts& t) { return t.bridge; }
  static const char* poolName() { return "bridge"; }
  static boost::shared_ptr<MeetingAttendeePublic> wrapped(const MeetingClientSession& s,
                                                          types::SessionId id) {
    return s.getAttendee(id);
  }
};

template <> struct AttendeeKind<Bundle> {
  static const char* text(const AttendeeOperationTexts& t) { return t.bundle; }
  static const char* poolName() { return "bundle"; }
  static boost::shared_ptr<MeetingAttendeePublic> wrapped(const MeetingClientSession& s,
                                                          types::SessionId id) {
    // Bundles come from a different registry call than bridge attendees, though both arrive as
    // MeetingAttendeePublic.
    return s.getAbstractAttendee(id);
  }
};

} // namespace attendeeproxy

// Each kind has its own pool and its own lock, so a bridge and a bundle with the same session id
// don't meet. The pool holds strong pointers: a proxy stays in it until it is replaced or the pool
// is cleaned, even when no application uses it.
template <class T>
std::map<types::SessionId, typename MeetingAttendeeProxy<T>::Ptr>
    MeetingAttendeeProxy<T>::Factory::s_pool;
// Guards s_pool: shared for lookups, exclusive for changes.
template <class T> Utils::SharedMutex MeetingAttendeeProxy<T>::Factory::access;

// The session is kept as a weak pointer because pooled proxies can outlive it; a strong one would
// keep the session alive until the pool is cleaned.
template <class T>
MeetingAttendeeProxy<T>::MeetingAttendeeProxy(boost::shared_ptr<MeetingAttendeePublic> attendee,
                                              boost::weak_ptr<MeetingClientSession> session)
    : m_attendee(std::move(attendee)), m_session(std::move(session)) {}

// The link to the session goes first, then the attendee, whose last hold may be the one released
// here.
template <class T> MeetingAttendeeProxy<T>::~MeetingAttendeeProxy() {
  m_session.reset();
  m_attendee.reset();
}

// ---- readings ----

#define VX_AO_READ(type, name, fallback)                                                           \
  template <class T> type MeetingAttendeeProxy<T>::name() const {                                  \
    return m_attendee ? m_attendee->name() : fallback;                                             \
  }

// Each reading falls back to its neutral value when there is no attendee. For isAlive that value
// is false, which is what lets aliveFor double as the null test for the commands.
VX_AO_READ(bool, hasCustomizedName, false)
VX_AO_READ(bool, isAlive, false)
VX_AO_READ(bool, isLocalAttendee, false)
VX_AO_READ(types::SessionId, getId, 0)
VX_AO_READ(types::AudioKey, getAudioKey, 0)
VX_AO_READ(std::string, getDisplayName, std::string())
VX_AO_READ(std::string, getName, std::string())
VX_AO_READ(std::string, getPhoneNumber, std::string())
VX_AO_READ(std::string, getCalledNumber, std::string())
VX_AO_READ(types::MediaFlags, getMediaFlags, 0)
VX_AO_READ(types::CallRole, getRole, static_cast<types::CallRole>(0))
VX_AO_READ(types::CallRole, getExtraRole, static_cast<types::CallRole>(0))
VX_AO_READ(types::CallTags, getTags, 0)
VX_AO_READ(types::CallOrigin, getOrigin, static_cast<types::CallOrigin>(0))
VX_AO_READ(uint32_t, getCreateTime, 0)
VX_AO_READ(bool, hasVideoEnabled, false)
VX_AO_READ(bool, isVideoAllowed, false)
VX_AO_READ(bool, isMuted, false)
VX_AO_READ(bool, hasMuteActual, false)
VX_AO_READ(bool, hasMuteStrict, false)
VX_AO_READ(types::MutePolicy, hasMuteSelf, types::MutePolicy::Off)
VX_AO_READ(types::MutePolicy, hasMuteModerator, types::MutePolicy::Off)
VX_AO_READ(types::MutePolicy, hasMuteQA, types::MutePolicy::Off)
VX_AO_READ(bool, hasHold, false)
VX_AO_READ(bool, hasHoldSelf, false)
VX_AO_READ(bool, hasHoldModerator, false)
VX_AO_READ(int, conferenceRoom, 0)
VX_AO_READ(bool, hasQARequest, false)
VX_AO_READ(bool, hasQATalk, false)
VX_AO_READ(std::string, getPrimaryIdentifier, std::string())
VX_AO_READ(std::string, getSecondaryIdentifier, std::string())
VX_AO_READ(uint32_t, getSpeakerLevel, 0)
VX_AO_READ(bool, isIdle, false)
VX_AO_READ(bool, isPassive, false)
VX_AO_READ(bool, isActive, false)
VX_AO_READ(ActiveSpeakerState, getActiveSpeakerState, ActiveSpeakerState::Idle)
VX_AO_READ(boost::posix_time::ptime, getActiveSpeakerUpdateTime, boost::posix_time::ptime())
VX_AO_READ(bool, hasAudio, false)
VX_AO_READ(bool, hasScreenSharing, false)
VX_AO_READ(bool, hasVideo, false)
VX_AO_READ(bool, isScreenSharingPresenter, false)
VX_AO_READ(bool, isVideoPresenter, false)
VX_AO_READ(bool, hasBundling, false)
VX_AO_READ(uint64_t, subscriptionID, 0)
VX_AO_READ(bool, isBroadcaster, false)
VX_AO_READ(uint32_t, getBroadcasterType, 0)
VX_AO_READ(bool, isModeratorConsole, false)
VX_AO_READ(types::ReactionType, reactionEmoji, 0)
VX_AO_READ(bool, hasReaction, false)
VX_AO_READ(std::size_t, bundleSize, 0)

#undef VX_AO_READ

template <class T> bool MeetingAttendeeProxy<T>::isInRoom(int room) const {
  return m_attendee ? m_attendee->isInRoom(room) : false;
}

template <class T> bool MeetingAttendeeProxy<T>::isBundledWith(types::SessionId id) const {
  return m_attendee ? m_attendee->isBundledWith(id) : false;
}

template <class T> bool MeetingAttendeeProxy<T>::isInLobby() const {
  // Unlike the plain readings, this one asks aliveFor first, so calling it on a dead attendee also
  // writes a warning.
  if (!aliveFor(attendeeproxy::OpIsInLobby)) return false;
  return m_attendee->isInLobby();
}

// ---- how commands travel ----

template <class T> bool MeetingAttendeeProxy<T>::aliveFor(int operation) const {
  // True implies that m_attendee is not null, since isAlive gives false without one. Callers rely
  // on this and use the pointer with no test of their own.
  if (isAlive()) return true;
  // operation picks the row of the text table and T picks the column. With no attendee the id in
  // the message is 0.
  if (Log::Logger::isEnabled(Log::WRN))
    Log::Logger::_sPrintf(
        Log::WRN, attendeeproxy::kAttendeeObjectSource, attendeeproxy::kNotAliveLine,
        "function  %s cannot be handled as attendee %u is not alive",
        attendeeproxy::AttendeeKind<T>::text(attendeeproxy::kAttendeeOperationTexts[operation]),
        static_cast<unsigned>(getId()));
  return false;
}

// Always queued, also when called on the I/O thread itself.
template <class T>
template <class Call>
void MeetingAttendeeProxy<T>::posted(int operation, Call call) {
  // Liveness is tested when the command is queued, on the caller's thread, and not again when it
  // runs; the attendee may have left in between.
  if (!aliveFor(operation)) return;
  // The locked pointer keeps the session, and with it the access to its I/O context, for the
  // length of this call. A session that is gone, or has no context, drops the command without a
  // log line.
  const boost::shared_ptr<MeetingClientSession> session = m_session.lock();
  if (!session) return;
  boost::asio::io_context* io = session->ioService();
  if (!io) return;
  // Capturing self keeps the proxy and its attendee alive until the queued call has run, even if
  // the pool is cleaned meanwhile. The session is not captured, so a waiting command doesn't
  // prolong its life.
  boost::asio::post(*io, [self = this->shared_from_this(), call]() { call(*self->m_attendee); });
}

// Run at once on the I/O thread, else queued.
template <class T>
template <class Call>
void MeetingAttendeeProxy<T>::dispatched(int operation, Call call) {
  if (!aliveFor(operation)) return;
  const boost::shared_ptr<MeetingClientSession> session = m_session.lock();
  if (!session) return;
  boost::asio::io_context* io = session->ioService();
  if (!io) return;
  // Called on the I/O thread, this can overtake commands posted earlier: after mute() and then
  // requestRole() there, the role request runs at once while the mute still waits in the queue.
  // Called from another thread it is queued just as posted does.
  boost::asio::dispatch(*io,
                        [self = this->shared_from_this(), call]() { call(*self->m_attendee); });
}

// ---- commands ----

template <class T> void MeetingAttendeeProxy<T>::drop() {
  posted(attendeeproxy::OpDrop, [](MeetingAttendeePublic& a) { a.drop(); });
}
template <class T> void MeetingAttendeeProxy<T>::mute() {
  posted(attendeeproxy::OpMute, [](MeetingAttendeePublic& a) { a.mute(); });
}
template <class T> void MeetingAttendeeProxy<T>::unmute() {
  posted(attendeeproxy::OpUnmute, [](MeetingAttendeePublic& a) { a.unmute(); });
}
// Arguments are captured by value throughout the commands, as the method has usually returned
// before the call runs.
template <class T> void MeetingAttendeeProxy<T>::muteWithPrompt(bool prompt) {
  posted(attendeeproxy::OpMuteWithPrompt,
         [prompt](MeetingAttendeePublic& a) { a.muteWithPrompt(prompt); });
}
template <class T> void MeetingAttendeeProxy<T>::unmuteWithPrompt(bool prompt) {
  posted(attendeeproxy::OpUnmuteWithPrompt,
         [prompt](MeetingAttendeePublic& a) { a.unmuteWithPrompt(prompt); });
}
template <class T> void MeetingAttendeeProxy<T>::hold() {
  posted(attendeeproxy::OpHold, [](MeetingAttendeePublic& a) { a.hold(); });
}
template <class T> void MeetingAttendeeProxy<T>::unhold() {
  posted(attendeeproxy::OpUnhold, [](MeetingAttendeePublic& a) { a.unhold(); });
}
template <class T> void MeetingAttendeeProxy<T>::promoteAsPresenter() {
  posted(attendeeproxy::OpPromoteAsPresenter,
         [](MeetingAttendeePublic& a) { a.promoteAsPresenter(); });
}
template <class T> void MeetingAttendeeProxy<T>::promoteAsDirector() {
  posted(attendeeproxy::OpPromoteAsDirector,
         [](MeetingAttendeePublic& a) { a.promoteAsDirector(); });
}
template <class T> void MeetingAttendeeProxy<T>::setCustomName(const std::string& name) {
  // The queued call keeps its own copy: the caller may change its string
  // before the I/O thread runs it.
  posted(attendeeproxy::OpSetCustomName,
         [name](MeetingAttendeePublic& a) { a.setCustomName(name); });
}
template <class T> void MeetingAttendeeProxy<T>::setCallingNumber(const std::string& number) {
  posted(attendeeproxy::OpSetCallingNumber,
         [number](MeetingAttendeePublic& a) { a.setCallingNumber(number); });
}
template <class T> void MeetingAttendeeProxy<T>::qaRequest(bool on) {
  posted(attendeeproxy::OpQaRequest, [on](MeetingAttendeePublic& a) { a.qaRequest(on); });
}
template <class T> void MeetingAttendeeProxy<T>::qaAllowTalk(bool on) {
  posted(attendeeproxy::OpQaAllowTalk, [on](MeetingAttendeePublic& a) { a.qaAllowTalk(on); });
}
template <class T> void MeetingAttendeeProxy<T>::reactWithEmoji(types::ReactionType reaction) {
  // Posted like the other commands: the reaction is an RT command, and RT
  // commands are sent from the I/O thread only, where the client keeps its
  // table of pending commands.
  posted(attendeeproxy::OpReactWithEmoji,
         [reaction](MeetingAttendeePublic& a) { a.reactWithEmoji(reaction); });
}
// From here to lobbyReject the commands use dispatched, so on the I/O thread their effect on the
// attendee may be complete on return.
template <class T> void MeetingAttendeeProxy<T>::requestRole(types::CallRole role) {
  dispatched(attendeeproxy::OpRequestRole,
             [role](MeetingAttendeePublic& a) { a.requestRole(role); });
}
template <class T> void MeetingAttendeeProxy<T>::enterSubconference(int room) {
  dispatched(attendeeproxy::OpEnterSubconference,
             [room](MeetingAttendeePublic& a) { a.enterSubconference(room); });
}
template <class T> void MeetingAttendeeProxy<T>::leaveSubconference() {
  dispatched(attendeeproxy::OpLeaveSubconference,
             [](MeetingAttendeePublic& a) { a.leaveSubconference(); });
}
template <class T> void MeetingAttendeeProxy<T>::lobbyAdmit() {
  dispatched(attendeeproxy::OpLobbyAdmit, [](MeetingAttendeePublic& a) { a.lobbyAdmit(); });
}
template <class T> void MeetingAttendeeProxy<T>::lobbyReject() {
  dispatched(attendeeproxy::OpLobbyReject, [](MeetingAttendeePublic& a) { a.lobbyReject(); });
}
// Runs directly on the caller's thread and needs no session; only the liveness test stands before
// it.
template <class T> void MeetingAttendeeProxy<T>::setActiveSpeakerState(ActiveSpeakerState state) {
  if (!aliveFor(attendeeproxy::OpSetActiveSpeakerState)) return;
  m_attendee->setActiveSpeakerState(state);
}

// ---- the pools ----

template <class T>
boost::shared_ptr<MeetingAttendeePublic>
MeetingAttendeeProxy<T>::create(MeetingSessionProxy* session, types::SessionId id) {
  return Factory::get_fly(id, session);
}

// Empties the pool of this kind alone. Proxies that applications still hold keep working, but the
// next create for the same id makes a new one.
template <class T> void MeetingAttendeeProxy<T>::reset_pool() {
  Factory::clean();
  if (Log::Logger::isEnabled(Log::DBG))
    Log::Logger::_sPrintf(Log::DBG, attendeeproxy::kAttendeeObjectSource,
                          attendeeproxy::kCleanedLine, "[tvrq][attendee][cache][%s] cleaned",
                          attendeeproxy::AttendeeKind<T>::poolName());
}

template <class T> void MeetingAttendeeProxy<T>::Factory::clean() {
  // The proxies leave the pool under the lock but are destroyed after it:
  // a proxy's destruction may release the last hold on an attendee object.
  std::map<types::SessionId, Ptr> gone;
  {
    Utils::LockGuard<Utils::SharedMutex> lock(access);
    // Swapping with the empty map takes constant time, so the lock is held briefly whatever the
    // size of the pool.
    gone.swap(s_pool);
  }
}

template <class T>
typename MeetingAttendeeProxy<T>::Ptr MeetingAttendeeProxy<T>::Factory::lookup(types::SessionId id,
                                                                               bool& found) {
  // A shared lock lets lookups run side by side. The pointer is copied out under it, so the proxy
  // stays valid even if its entry is removed right afterwards.
  Utils::SharedLockGuard lock(access);
  const auto it = s_pool.find(id);
  found = it != s_pool.end();
  return found ? it->second : Ptr();
}

template <class T>
boost::shared_ptr<MeetingAttendeePublic>
MeetingAttendeeProxy<T>::Factory::get_fly(types::SessionId id, MeetingSessionProxy* sessionProxy) {
  bool found = false;
  Ptr pooled = lookup(id, found);
  // The liveness test runs after the pool's lock is released: a bundle's
  // takes the bundle's own lock.
  if (found && pooled->isAlive()) return pooled;

  const boost::shared_ptr<MeetingClientSession> session = sessionProxy->getClientSession().lock();
  // From here on, each early return hands back what the lookup found: a proxy whose attendee is no
  // longer alive, or null if there was none. Callers must be ready for both.
  if (!session) return pooled;

  types::SessionId resolved = id;
  // Id 0 stands for the client's own attendee. It is turned into the real id, and the pool is
  // searched again, because entries are stored only under the resolved id: with a client id of 7,
  // create for 0 and for 7 share the entry 7.
  if (id == 0) {
    resolved = session->getClientId();
    if (resolved != 0) {
      pooled = lookup(resolved, found);
      if (found && pooled->isAlive()) return pooled;
    }
  }
  // The client may have no id yet; stopping here keeps key 0 out of the pool.
  if (resolved == 0) return pooled;

  boost::shared_ptr<MeetingAttendeePublic> attendee =
      attendeeproxy::AttendeeKind<T>::wrapped(*session, resolved);
  // The warning names the id as the caller gave it, so a request for the own attendee is logged as
  // 0.
  if (!attendee) {
    if (Log::Logger::isEnabled(Log::WRN))
      Log::Logger::_sPrintf(
          Log::WRN, attendeeproxy::kAttendeeObjectSource, attendeeproxy::kNoAttendeeLine,
          "[tvrq][attendee][cache] No attendee found for sessionId=%d", static_cast<int>(id));
    return pooled;
  }

  // Read before the pointer is moved into the proxy, which leaves attendee empty, and before the
  // pool's lock is taken, for the same reason as the liveness test above. An attendee that isn't
  // alive is pooled as well; the next call finds it dead and asks the registry again.
  const bool alive = attendee->isAlive();
  Ptr made = boost::make_shared<MeetingAttendeeProxy<T>>(
      std::move(attendee), boost::weak_ptr<MeetingClientSession>(session));
  // Declared outside the locked block so that the old proxy, and perhaps its attendee, is
  // destroyed only after the lock is released.
  Ptr replaced;
  {
    Utils::LockGuard<Utils::SharedMutex> lock(access);
    // Creates an empty entry for a new id, in which case replaced stays null. Two threads that
    // both missed the pool each make a proxy; the later one takes the entry, and the earlier
    // caller's proxy still works on its own.
    Ptr& entry = s_pool[resolved];
    replaced.swap(entry);
    entry = made;
    if (Log::Logger::isEnabled(Log::DBG))
      Log::Logger::_sPrintf(
          Log::DBG, attendeeproxy::kAttendeeObjectSource, attendeeproxy::kAddedLine,
          "[tvrq][attendee][cache][%s] added sessionId = %d alive=%d",
          attendeeproxy::AttendeeKind<T>::poolName(), static_cast<int>(resolved), alive ? 1 : 0);
  }
  return made;
}

// The member templates are defined in this source, so the two kinds are instantiated here for the
// code that uses them elsewhere.
template class MeetingAttendeeProxy<Bridge>;
template class MeetingAttendeeProxy<Bundle>;

} // namespace meeting
} // namespace tvrq
