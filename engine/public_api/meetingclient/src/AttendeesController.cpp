/*
 * Sends attendee commands to the bridge as text and turns its answers and notifications into
 * record changes and calls to the application's delegate. Commands pass through send(), which can
 * note the target session under the command id so that a refusal is reported for that session. A
 * change notification generally looks up the record, updates it, then tells the delegate and the
 * registry, and the meeting client if its own session is concerned. Leaving with a separate audio
 * leg joins both paths: the drop's answer, the leg's departure and a timer compete to end the
 * call, and m_droppedAudioCallSession lets the first one win.
 */
#include "AttendeesController.h"

#include "AttendeesManager.h"
#include "BridgeDetails.h"
#include "BundledAttendee.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "NetworkIdentifier.h"
#include "RTNotificationsController.h"
#include "proxies/AttendeeTypes.h"
#include "proxies/NotificationDelegates.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <chrono>
#include <sstream>

namespace tvrq {

namespace {
// The bridge release from which SIP addresses go unquoted and calling
// numbers may be changed.
const char* const kSipBridgeVersion = "4.0.189";

const char* trueFalse(bool on) {
  return on ? "True" : "False";
}
} // namespace

// The class only declares this type; the definition here binds the timer to the io_context whose
// loop runs its handler.
struct AttendeesController::DropTimer {
  explicit DropTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

AttendeesController::AttendeesController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {}

AttendeesController::~AttendeesController() {
  VXLOGS(Log::EVT, "AttendeesController::~AttendeesController - " << static_cast<void*>(this));
}

// Asked of the client anew on each use and possibly null, so callers test the result before
// calling through it.
IAttendeeNotificationsDelegate* AttendeesController::delegate() const {
  return m_pMeetingClient->getAttendeeNotificationsDelegate();
}

// The returned pointer shares ownership, so a registry fetched here stays alive while the caller
// works with it, even if the client lets go of it meanwhile.
boost::shared_ptr<AttendeesManager> AttendeesController::manager() const {
  return m_pMeetingClient->getAttendeesManager();
}

// Returns the command id, or 0 when there is no notifications controller; nothing is sent then and
// the handler is not called. The callback holds a shared pointer to this controller, which keeps
// it alive while the answer is awaited. Set pending only for a handler that ends in
// targetedResult: that is where the entry is erased, and plainResult never looks at the map.
unsigned AttendeesController::send(const char* command, const std::string& arguments,
                                   Handler handler, types::SessionId pendingFor, bool pending) {
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  if (!rt) return 0;
  const boost::shared_ptr<AttendeesController> self = shared_from_this();
  const unsigned id = rt->sendRTCommand(
      command, arguments,
      [self, handler](unsigned cid, types::RTResponseCodes code, const std::string& d) {
        ((*self).*handler)(cid, code, d);
      },
      0);
  // A refused line answers from the I/O loop, after this entry exists.
  if (pending) m_pendingCommands[id] = pendingFor;
  return id;
}

// ---- commands ----

void AttendeesController::muteAttendee(types::SessionId id, types::MutePolicy policy) {
  // Session 0 stands for no session, so there is nothing to address and no command goes out.
  if (!id) return;
  std::ostringstream a;
  // The policy word comes first: Strict for session 17 gives "Strict 17", and Off gives "False
  // 17".
  a << types::mutePolicyWord(policy) << ' ' << id;
  send("MUTE", a.str(), &AttendeesController::onMuteAttendeeResult, id, true);
}

// Besides serving the application, this is called by onAttendeeMuteStateChanged to bring a
// person's main session in line with another leg. With noVoice the arguments read, for example,
// "Strict 17 novoice".
void AttendeesController::muteSelf(types::SessionId id, types::MutePolicy policy, bool noVoice) {
  if (!id) return;
  std::ostringstream a;
  a << types::mutePolicyWord(policy) << ' ' << id;
  if (noVoice) a << " novoice";
  send("MUTE-SELF", a.str(), &AttendeesController::onMuteSelfResult, id, true);
}

// Two groups are told apart here: Moderator, and "Speaker" for every other role. The command has
// no single target session, so it is not tracked and a failure is only logged.
void AttendeesController::muteGroup(types::MutePolicy policy, types::CallRole role) {
  std::ostringstream a;
  a << types::mutePolicyWord(policy) << ' '
    << (role == types::CallRole::Moderator ? "Moderator" : "Speaker");
  send("MUTE-GROUP", a.str(), &AttendeesController::onMuteGroupResult, 0, false);
}

void AttendeesController::holdAttendee(types::SessionId id, bool on) {
  if (!id) return;
  std::ostringstream a;
  a << trueFalse(on) << ' ' << id;
  send("HOLD", a.str(), &AttendeesController::onHoldAttendeeResult, id, true);
}

// Shares its answer handler with holdAttendee, so a refusal of either command reaches the delegate
// as the same hold failure.
void AttendeesController::holdSelfAttendee(types::SessionId id, bool on, bool noVoice) {
  if (!id) return;
  std::ostringstream a;
  a << trueFalse(on) << ' ' << id;
  if (noVoice) a << " novoice";
  send("HOLD-SELF", a.str(), &AttendeesController::onHoldAttendeeResult, id, true);
}

// Unlike muteGroup, this has a word of its own for Listener; the remaining roles go out as
// "Speaker".
void AttendeesController::holdGroup(bool on, types::CallRole role) {
  std::ostringstream a;
  a << trueFalse(on) << ' '
    << (role == types::CallRole::Moderator  ? "Moderator"
        : role == types::CallRole::Listener ? "Listener"
                                            : "Speaker");
  send("HOLD-GROUP", a.str(), &AttendeesController::onHoldGroupResult, 0, false);
}

// Tracked because onDropAttendeeResult needs the session behind the command id to recognise the
// user's own audio leg.
void AttendeesController::dropAttendee(types::SessionId id) {
  if (!id) return;
  send("DROP", std::to_string(id), &AttendeesController::onDropAttendeeResult, id, true);
}

void AttendeesController::setAttendeeRole(types::SessionId id, types::CallRole role) {
  switch (role) {
  case types::CallRole::Moderator:
  case types::CallRole::Speaker:
  case types::CallRole::CoHost:
  case types::CallRole::Panelist:
    break;
  // Listener and Team end up here: they are valid enum values, but this command does not assign
  // them. The caller learns of it only through the log.
  default:
    VXLOG(Log::WRN, "Invalid CallRole specified, setAttendeeRole request ignored");
    return;
  }
  std::ostringstream a;
  a << id << ' ' << types::callRoleText(role);
  send("SET-ROLE", a.str(), &AttendeesController::onSetAttendeeRoleResult, 0, false);
}

// The whole name is wrapped in single quotes. For session 17 and the name Ann the arguments are 17
// '"Ann"' without a SIP part, and 17 '"Ann" <sip: uri>' with one on a current bridge; an older
// bridge gets the uri in double quotes.
void AttendeesController::setAttendeeCustomName(types::SessionId id, const std::string& name,
                                                const std::string& sipUri, bool withSip) {
  if (!id) return;
  std::ostringstream a;
  a << id << " '\"" << name << '"';
  if (withSip) {
    const auto rt = m_pMeetingClient->getRTNotificationsController();
    // A bridge whose details are not known yet counts as an older one, so the quoted form is used.
    const bool current =
        rt && rt->bridgeDetails() && rt->bridgeDetails()->isAtLeast(kSipBridgeVersion);
    if (current)
      a << " <sip: " << sipUri << '>';
    else
      a << " <sip: \"" << sipUri << "\">";
  }
  a << '\'';
  send("SET-CUSTOMNAME", a.str(), &AttendeesController::onSetAttendeeCustomNameResult, id, true);
}

// With withSip false the empty uri is never written; the arguments end after the quoted name.
void AttendeesController::setAttendeeCustomName(types::SessionId id, const std::string& name) {
  setAttendeeCustomName(id, name, std::string(), false);
}

void AttendeesController::setAttendeeCallingNumber(types::SessionId id, const std::string& number) {
  if (!id) return;
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  // An older or still unknown bridge gets no command at all, and neither the log nor the delegate
  // hears of it. The custom name differs here: it is sent to an older bridge in another notation.
  if (!rt || !rt->bridgeDetails() || !rt->bridgeDetails()->isAtLeast(kSipBridgeVersion)) return;
  std::ostringstream a;
  a << id << " \"" << number << '"';
  send("SET-CALLINGNUMBER", a.str(), &AttendeesController::onSetAttendeeCallingNumber, id, true);
}

void AttendeesController::setQAMode(bool on) {
  send("QA-MODE", trueFalse(on), &AttendeesController::onSetQAModeResult, 0, false);
}

void AttendeesController::qaRequestAttendee(types::SessionId id, bool on) {
  std::ostringstream a;
  a << id << ' ' << trueFalse(on);
  send("QA-REQUEST", a.str(), &AttendeesController::onQARequestAttendeeResult, 0, false);
}

void AttendeesController::qaTalkAttendee(types::SessionId id, bool on) {
  std::ostringstream a;
  a << id << ' ' << trueFalse(on);
  send("QA-TALK", a.str(), &AttendeesController::onQATalkAttendeeResult, 0, false);
}

void AttendeesController::qaTalkNext() {
  send("QA-TALK-NEXT", std::string(), &AttendeesController::onQATalkNextResult, 0, false);
}

void AttendeesController::qaClearQueue() {
  send("QA-CLEAR-QUEUE", std::string(), &AttendeesController::onQAClearQueueResult, 0, false);
}

void AttendeesController::setLobbyMode(types::LobbyMode mode) {
  send("LOBBY-MODE", types::lobbyModeWord(mode), &AttendeesController::onSetLobbyModeResult, 0,
       false);
}

// Admitting and rejecting share one answer handler, which only logs a failure; the record's lobby
// flag changes later, in onAttendeeLobbyAdmit or onAttendeeLobbyReject.
void AttendeesController::lobbyAdmitAttendee(types::SessionId id) {
  send("LOBBY-ADMIT", std::to_string(id), &AttendeesController::onLobbyAttendeeResult, 0, false);
}

void AttendeesController::lobbyRejectAttendee(types::SessionId id) {
  send("LOBBY-REJECT", std::to_string(id), &AttendeesController::onLobbyAttendeeResult, 0, false);
}

void AttendeesController::setAttendeeEmoji(types::SessionId id, unsigned int code) {
  std::ostringstream a;
  a << id << ' ' << code;
  send("SET-DIALEMOJI", a.str(), &AttendeesController::onAttendeeSetEmojiResult, 0, false);
}

// Entering names the room, as in "17 Attach 3", while leaving sends just "17 Detach".
void AttendeesController::enterSubconferenceAttendee(types::SessionId id, int room) {
  std::ostringstream a;
  a << id << " Attach " << room;
  send("SUBCONFERENCE", a.str(), &AttendeesController::onSubconferenceResult, 0, false);
}

void AttendeesController::leaveSubconferenceAttendee(types::SessionId id) {
  std::ostringstream a;
  a << id << " Detach";
  send("SUBCONFERENCE", a.str(), &AttendeesController::onSubconferenceResult, 0, false);
}

// ---- leaving ----

void AttendeesController::stopMeetingSession() {
  const auto registry = manager();
  const auto bundle =
      registry ? registry->getBundledAttendee(m_pMeetingClient->getClientId()) : nullptr;
  // With no bundle, or a bundle of one session, there is no separate leg to drop first, so the
  // call ends at once.
  if (!bundle || bundle->bundleSize() <= 1) {
    m_pMeetingClient->stopActiveCall();
    return;
  }
  const auto audio = bundle->lockedAudioCallAttendee();
  const types::SessionId leg = audio ? audio->getId() : 0;
  // A larger bundle may still have no audio leg; waiting for a drop would then be pointless.
  if (!leg) {
    m_pMeetingClient->stopActiveCall();
    return;
  }
  // Recorded before the drop is sent, because the answer, the left notification and the timeout
  // all act only if their session equals this value.
  m_droppedAudioCallSession = leg;
  dropAttendee(leg);
  // The call ends with the leg's drop; a bridge that never answers must not
  // leave the microphone live.
  if (boost::asio::io_context* io = m_pMeetingClient->ioService()) {
    // The timer is created once and reused. Setting a new expiry cancels a wait still pending, so
    // leaving again restarts the full timeout.
    if (!m_pDropTimer) m_pDropTimer = boost::make_shared<DropTimer>(*io);
    m_pDropTimer->timer.expires_after(std::chrono::milliseconds(m_nDropTimeoutMs));
    // A weak pointer, so that a running timer does not keep the controller alive.
    const boost::weak_ptr<AttendeesController> weak = shared_from_this();
    m_pDropTimer->timer.async_wait([weak, leg](const boost::system::error_code& e) {
      // A cancelled wait arrives here with an error; the path that cancelled it deals with the
      // call itself.
      if (e) return;
      if (const auto self = weak.lock()) self->onDropTimeout(leg);
    });
  }
}

// An expiry already queued when cancel() is called still arrives without an error, so the id is
// compared again to see whether the leg is still awaited. Clearing the field before stopping the
// call keeps a late answer or left notification from ending it a second time.
void AttendeesController::onDropTimeout(types::SessionId id) {
  if (!id || id != m_droppedAudioCallSession) return;
  VXLOG(Log::WRN, "stopMeetingSession - drop of session %u not confirmed, ending the call", id);
  m_droppedAudioCallSession = 0;
  m_pMeetingClient->stopActiveCall();
}

// ---- answers ----

void AttendeesController::plainResult(types::RTResponseCodes code, const std::string& d,
                                      const char* text) {
  // Success needs no work here: records change when the bridge's notifications arrive, not when a
  // command is accepted.
  if (code == types::RTResponseCodes::Ok) return;
  VXLOG(Log::WRN, "%s%s", text, d.c_str());
}

// Generates an answer handler that does nothing but log a failure. The text must be a string
// literal, since it is joined with its neighbours at compile time.
#define VX_PLAIN(handler, text)                                                                    \
  void AttendeesController::handler(unsigned, types::RTResponseCodes code, const std::string& d) { \
    plainResult(code, d, "AttendeesController::" text " - request failed with description: ");     \
  }

VX_PLAIN(onHoldGroupResult, "onHoldGroupResult")
VX_PLAIN(onMuteGroupResult, "onMuteGroupResult")
VX_PLAIN(onSetQAModeResult, "onSetQAModeResult")
VX_PLAIN(onQATalkNextResult, "onQATalkNextResult")
VX_PLAIN(onQAClearQueueResult, "onQAClearQueueResult")
VX_PLAIN(onQARequestAttendeeResult, "onQARequestAttendeeResult")
VX_PLAIN(onQATalkAttendeeResult, "onQATalkAttendeeResult")
VX_PLAIN(onSetLobbyModeResult, "onSetLobbyModeResult")
VX_PLAIN(onAttendeeSetEmojiResult, "onAttendeeSetEmojiResult")
VX_PLAIN(onSetAttendeeRoleResult, "onSetAttendeeRoleResult")
VX_PLAIN(onLobbyAttendeeResult, "onLobbyAttendeeResult")
VX_PLAIN(onSubconferenceResult, "onSubconfrerenceResult")

#undef VX_PLAIN

void AttendeesController::targetedResult(
    unsigned id, types::RTResponseCodes code, const std::string& d, const char* text, bool quiet,
    void (AttendeeNotifications::*failed)(types::SessionId, unsigned),
    void (AttendeesManager::*forward)(types::SessionId, unsigned)) {
  // Common end of the tracked commands. Take a refused MUTE for session 17: the entry under its
  // command id is erased, then failed(17, code) is called on the delegate and forward(17, code) on
  // the registry. On success the entry is just dropped.
  const auto it = m_pendingCommands.find(id);
  if (code == types::RTResponseCodes::Ok) {
    if (it != m_pendingCommands.end()) m_pendingCommands.erase(it);
    return;
  }
  const auto c = static_cast<uint32_t>(code);
  if (!quiet) VXLOG(Log::WRN, "%s%d and description: %s", text, static_cast<int32_t>(c), d.c_str());
  // Without an entry the session is unknown, so the failure stays in the log and nobody is
  // notified.
  if (it == m_pendingCommands.end()) return;
  // Copied out because erase invalidates the iterator. The entry goes before the callbacks run, as
  // these may send further commands and so change the map.
  const types::SessionId session = it->second;
  m_pendingCommands.erase(it);
  if (IAttendeeNotificationsDelegate* dlg = delegate()) (dlg->*failed)(session, c);
  // The per-person view hears of failures too.
  if (const auto registry = manager()) ((*registry).*forward)(session, c);
}

void AttendeesController::onMuteAttendeeResult(unsigned id, types::RTResponseCodes code,
                                               const std::string& d) {
  targetedResult(
      id, code, d, "AttendeesController::onMuteAttendeeResult - request failed with result=", false,
      &AttendeeNotifications::onAttendeeMuteFailed, &AttendeesManager::onAttendeeMuteFailed);
}

// Reported through the same mute failure callbacks as muteAttendee; only the log text tells the
// two apart.
void AttendeesController::onMuteSelfResult(unsigned id, types::RTResponseCodes code,
                                           const std::string& d) {
  targetedResult(
      id, code, d, "AttendeesController::onMuteSelfResult - request failed with result=", false,
      &AttendeeNotifications::onAttendeeMuteFailed, &AttendeesManager::onAttendeeMuteFailed);
}

// Answers both HOLD and HOLD-SELF, so the log text does not show which of them was refused.
void AttendeesController::onHoldAttendeeResult(unsigned id, types::RTResponseCodes code,
                                               const std::string& d) {
  targetedResult(
      id, code, d, "AttendeesController::onHoldAttendeeResult - request failed with result=", false,
      &AttendeeNotifications::onAttendeeHoldFailed, &AttendeesManager::onAttendeeHoldFailed);
}

void AttendeesController::onSetAttendeeCustomNameResult(unsigned id, types::RTResponseCodes code,
                                                        const std::string& d) {
  targetedResult(id, code, d,
                 "AttendeesController::onSetAttendeeCustomNameResult - request failed with result=",
                 false, &AttendeeNotifications::onAttendeeSetCustomNameFailed,
                 &AttendeesManager::onAttendeeSetCustomNameFailed);
}

void AttendeesController::onSetAttendeeCallingNumber(unsigned id, types::RTResponseCodes code,
                                                     const std::string& d) {
  targetedResult(id, code, d,
                 "AttendeesController::onSetCallingNumber - request failed with result=", false,
                 &AttendeeNotifications::onAttendeeSetCallingNumberFailed,
                 &AttendeesManager::onAttendeeSetCallingNumberFailed);
}

void AttendeesController::onDropAttendeeResult(unsigned id, types::RTResponseCodes code,
                                               const std::string& d) {
  // Must be read before targetedResult, which erases the entry. A session of 0 means the command
  // was not tracked and rules out the match below.
  const auto it = m_pendingCommands.find(id);
  const types::SessionId session = it != m_pendingCommands.end() ? it->second : 0;
  // Passed as quiet, so a refused drop is not logged here, though the delegate and the registry
  // still hear of it.
  targetedResult(id, code, d, "", true, &AttendeeNotifications::onAttendeeDropFailed,
                 &AttendeesManager::onAttendeeDropFailed);
  // A refused drop of the own phone leg ends the call all the same: the
  // user asked to leave.
  if (code != types::RTResponseCodes::Ok && session && session == m_droppedAudioCallSession) {
    // Cleared before the call is stopped, so that neither the timer nor a later left notification
    // for this leg ends it again.
    m_droppedAudioCallSession = 0;
    if (m_pDropTimer) m_pDropTimer->timer.cancel();
    m_pMeetingClient->stopActiveCall();
  }
}

// ---- notifications ----

void AttendeesController::decorate(MeetingAttendee& record) {
  // The handlers below run this whenever they set a name or phone number, so that the stored
  // identifiers do not lag behind the record.
  const AttendeeDecorator d(record);
  record.setPrimaryIdentifier(d.getPrimaryIdentifier());
  record.setSecondaryIdentifier(d.getSecondaryIdentifier());
}

// The order matters: the identifiers are set before the registry receives the record, and the
// registry has it before the delegate is told, so a delegate can look the new id up from within
// its callback.
void AttendeesController::onAttendeeJoined(MeetingAttendee& record) {
  decorate(record);
  const types::SessionId id = record.getId();
  if (const auto registry = manager()) registry->addAttendee(record);
  if (IAttendeeNotificationsDelegate* d = delegate()) d->onAttendeeJoined(id);
  // The client's own session may join with media already on. That is reported as a change from 0,
  // since no media notification need follow for flags that are already set.
  if (id == m_pMeetingClient->getClientId() && record.getMediaFlags() != 0)
    m_pMeetingClient->onClientMediaFlagsChanged(0);
  m_pMeetingClient->onAttendeeJoined(id);
}

void AttendeesController::onAttendeeLeft(types::SessionId id, bool conferenceEnded) {
  const auto registry = manager();
  // The delegate hears only of sessions the registry really removed, so a repeated or unknown id
  // is not announced. The meeting client is told in either case.
  const bool removed = registry && registry->removeAttendee(id, conferenceEnded);
  if (removed)
    if (IAttendeeNotificationsDelegate* d = delegate()) d->onAttendeeLeft(id);
  m_pMeetingClient->onAttendeeLeft(id);
  // The own phone leg is gone, whatever the reason: the call ends too.
  if (id && id == m_droppedAudioCallSession) {
    m_droppedAudioCallSession = 0;
    if (m_pDropTimer) m_pDropTimer->timer.cancel();
    m_pMeetingClient->stopActiveCall();
  }
}

void AttendeesController::onAttendeeAssociate(types::SessionId id, types::AudioKey key) {
  // Passed on without a record lookup, so a key for an id that is not registered still reaches the
  // registry and the delegate.
  if (const auto registry = manager()) registry->onAttendeeAssociate(id, key);
  if (IAttendeeNotificationsDelegate* d = delegate()) d->onAttendeeAssociate(id, key);
}

// Opens a notification handler. It expects a parameter named id, declares registry, record and dlg
// in the handler's own scope, and returns from the handler if the id is unknown. After it,
// registry and record are not null, but dlg may be. It expands to several statements and therefore
// cannot be the body of an unbraced if.
#define VX_RECORD_OR_RETURN                                                                        \
  const auto registry = manager();                                                                 \
  const auto record = registry ? registry->getAttendee(id) : MeetingAttendee::Ptr();               \
  if (!record) return;                                                                             \
  IAttendeeNotificationsDelegate* const dlg = delegate()

void AttendeesController::onAttendeeMediaChanged(types::SessionId id, unsigned int flags) {
  VX_RECORD_OR_RETURN;
  // The setter hands back the old flags. A notification that repeats the current flags stops here,
  // and the meeting client needs the old value to see what changed.
  const types::MediaFlags previous = record->setMediaFlags(flags);
  if (previous == flags) return;
  if (dlg) dlg->onAttendeeMediaChanged(id, flags);
  registry->onAttendeeMediaChanged(id, flags);
  if (id == m_pMeetingClient->getClientId()) m_pMeetingClient->onClientMediaFlagsChanged(previous);
}

void AttendeesController::onAttendeeCustomNameChanged(types::SessionId id,
                                                      const std::string& name) {
  VX_RECORD_OR_RETURN;
  // Both the flag and the name are taken before and after the change: a name can keep its text and
  // still switch between customised and not. The callbacks run if either differs, and their last
  // argument is true when the name is not customised.
  const bool wasCustom = record->hasCustomizedName();
  const std::string previousName = record->setName(name);
  decorate(*record);
  const bool isCustom = record->hasCustomizedName();
  const std::string current = record->getName();
  if (isCustom == wasCustom && current == previousName) return;
  if (dlg) dlg->onAttendeeCustomNameChanged(id, current, !isCustom);
  registry->onAttendeeCustomNameChanged(id, current, !isCustom);
  // The meeting client gets the state before the change, with the flag inverted in the same way as
  // above.
  if (id == m_pMeetingClient->getClientId())
    m_pMeetingClient->onClientCustomNameChanged(previousName, !wasCustom);
}

// Does not compare with the old number, so a repeated notification is passed on again.
void AttendeesController::onAttendeeCallingNumberChanged(types::SessionId id,
                                                         const std::string& number) {
  VX_RECORD_OR_RETURN;
  record->setPhoneNumber(number);
  decorate(*record);
  if (dlg) dlg->onAttendeeCallingNumberChanged(id, number);
  registry->onAttendeeCallingNumberChanged(id, number);
}

// Changes the record silently: neither the delegate nor the registry is told, so callers that need
// a notification must raise it themselves.
void AttendeesController::updateAttendee(const types::SessionId& id, const std::string& name,
                                         const std::string& number) {
  VX_RECORD_OR_RETURN;
  (void)dlg;
  // The local attendee's name and number are left as they are.
  if (record->isLocalAttendee()) return;
  record->setName(name);
  record->setPhoneNumber(number);
  decorate(*record);
}

void AttendeesController::onAttendeeRoleChanged(types::SessionId id, types::CallRole role) {
  VX_RECORD_OR_RETURN;
  const types::CallRole previous = record->getRole();
  // Only the write is skipped for an unchanged role; the callbacks run regardless, and the meeting
  // client then receives a previous role equal to the current one.
  if (previous != role) record->setRole(role);
  if (dlg) dlg->onAttendeeRoleChanged(id, role);
  registry->onAttendeeRoleChanged(id, role);
  if (id == m_pMeetingClient->getClientId()) m_pMeetingClient->onClientRoleChanged(previous);
}

void AttendeesController::onAttendeeHoldStateChanged(types::SessionId id, bool self, bool moderator,
                                                     bool actual) {
  // The self and moderator holds are stored next to the actual state as the bridge reports them;
  // nothing is derived from one another here.
  VX_RECORD_OR_RETURN;
  record->setHold(actual);
  record->setSelfHold(self);
  record->setModeratorHold(moderator);
  if (dlg) dlg->onAttendeeHoldStateChanged(id, self, moderator, actual);
  registry->onAttendeeHoldStateChanged(id, self, moderator, actual);
}

void AttendeesController::onAttendeeMuteStateChanged(types::SessionId id, bool actual,
                                                     types::MutePolicy self,
                                                     types::MutePolicy moderator,
                                                     types::MutePolicy qa) {
  // The record is brought fully up to date first, because the comparison with the bundle below
  // reads its new mute state.
  VX_RECORD_OR_RETURN;
  record->mute(actual);
  record->setSelfMute(self);
  record->setModerMute(moderator);
  record->setQAMute(qa);
  // A secondary leg of a person whose mute differs takes the main session
  // along with its own self-mute policy.
  if (record->getOrigin() == types::CallOrigin::Foreign) {
    const auto bundle = registry->getBundledAttendee(id);
    if (bundle) {
      const types::SessionId main = bundle->getId();
      // Example: leg 21 reports unmuted with self policy Off while its bundle, main session 17, is
      // still muted; MUTE-SELF goes out with "False 17". Equal states send nothing, which stops
      // the exchange once both agree, and main != id keeps a session from commanding itself. The
      // main session's record changes only with its own notification.
      if (main != id && bundle->isMuted() != record->isMuted()) muteSelf(main, self, false);
    }
  }
  if (dlg) dlg->onAttendeeMuteStateChanged(id, self, moderator, qa, actual);
  registry->onAttendeeMuteStateChanged(id, self, moderator, qa, actual);
}

void AttendeesController::onAttendeeQAStatusChanged(types::SessionId id, bool request, bool talk) {
  VX_RECORD_OR_RETURN;
  // One notification carries both flags, but each is compared and reported separately, so a change
  // of one does not announce the other.
  if (record->hasQARequest() != request) {
    record->setQARequest(request);
    if (dlg) dlg->onAttendeeQARequestChanged(id, request);
    registry->onAttendeeQARequestChanged(id, request);
  }
  if (record->hasQATalk() != talk) {
    record->setQATalk(talk);
    if (dlg) dlg->onAttendeeQATalkChanged(id, talk);
    registry->onAttendeeQATalkChanged(id, talk);
  }
}

void AttendeesController::onAttendeeSubConferenceEnter(types::SessionId id, int room) {
  VX_RECORD_OR_RETURN;
  record->setConferenceRoom(room);
  if (dlg) dlg->onAttendeeSubConferenceEnter(id, room);
  registry->onAttendeeSubConferenceEnter(id, room);
}

void AttendeesController::onAttendeeSubConferenceLeave(types::SessionId id) {
  VX_RECORD_OR_RETURN;
  // Read before it is overwritten, since the callbacks report the room that was left. A stored -1
  // means no room.
  const int previousRoom = record->conferenceRoom();
  record->setConferenceRoom(-1);
  if (dlg) dlg->onAttendeeSubConferenceLeave(id, previousRoom);
  registry->onAttendeeSubConferenceLeave(id, previousRoom);
}

void AttendeesController::onAttendeeLobbyAdmit(types::SessionId id) {
  VX_RECORD_OR_RETURN;
  // Admitted or rejected, the attendee no longer waits, so both handlers clear the flag; which of
  // the two happened shows only in the callback.
  record->setInLobby(false);
  if (dlg) dlg->onAttendeeLobbyAdmit(id);
  registry->onAttendeeLobbyAdmit(id);
}

void AttendeesController::onAttendeeLobbyReject(types::SessionId id) {
  VX_RECORD_OR_RETURN;
  record->setInLobby(false);
  if (dlg) dlg->onAttendeeLobbyReject(id);
  registry->onAttendeeLobbyReject(id);
}

void AttendeesController::onAttendeeEmojiChanged(types::SessionId id, unsigned int code) {
  VX_RECORD_OR_RETURN;
  record->setReactionEmoji(code);
  if (dlg) dlg->onAttendeeReactionChanged(id, code);
  // The per-person delegate is called directly here, where the other handlers go through the
  // registry, so it needs its own null check.
  if (IBundledAttendeeNotificationsDelegate* b =
          m_pMeetingClient->getBundledAttendeeNotificationsDelegate())
    b->onAttendeeReactionChanged(id, code);
}

#undef VX_RECORD_OR_RETURN

} // namespace tvrq
