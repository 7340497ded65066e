/*
 * Connects the meeting scripts to the conference session in both directions. A script call is
 * matched by name and argument count in one static table, then runs a handler method that fetches
 * the current session anew and does nothing if there is none. In the other direction, a session
 * notification is packed into a map of named values and sent to the host as an event. The handler
 * keeps almost no state of its own: the host pointer, and a pool of attendee ids that gathers
 * single updates until the last one of a batch arrives and sends them as one list.
 */
#include "UI/handlers/SessionUI.h"

#include "Mootline/Mootline.h"
#include "SDK/SdkAPI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/IdValues.h"
#include "UI/handlers/ScriptMethods.h"
#include "UIValue/TextConvert.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

using sciter::value;
using tvrq::types::CallRole;

namespace {

// Methods hold the session in a local of this type, so it cannot be destroyed halfway through a
// call even if the SDK lets go of it meanwhile.
typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SessionPtr;

// Narrows to 32 bits, which suits enums, flags and small codes. An unsigned code of 4294967295
// reaches the scripts as -1, so a value whose full size matters belongs in wholeNumber.
value integer(long long v) {
  return value(static_cast<int>(v));
}

// A number the scripts read whole: an integer where it fits, else a double
// (exact up to 2^53; conference numbers run past 32 bits).
value wholeNumber(uint64_t v) {
  // The limit is cast to unsigned 64 bits so that the comparison has no sign trouble. 2147483647
  // still goes out as an integer, while 2147483648 becomes the double 2147483648.0.
  return v <= static_cast<uint64_t>(INT32_MAX) ? value(static_cast<int>(v))
                                               : value(static_cast<double>(v));
}

// A signed 32-bit decimal: an optional sign and digits only.
bool readRoom(const std::string& text, int& room) {
  // i is the index of the first digit, 1 after a sign and 0 otherwise.
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Rejects both an empty text and a sign with nothing behind it.
  if (i == text.size()) return false;
  // strtoll alone would accept more than wanted: it skips leading spaces and stops quietly at the
  // first other character, so " 12" and "12a" would both read as 12. This loop turns them away
  // first.
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like a failure here.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // ERANGE catches numbers beyond 64 bits, the two comparisons those beyond 32: "2147483648"
  // converts without error and is refused by the second test. On every failure room keeps the
  // caller's value.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  room = static_cast<int>(v);
  return true;
}

} // namespace

// A null host is accepted: the event paths test it before use, so script calls are still answered
// and events are simply dropped.
CSessionUI::CSessionUI(IUserInterfaceHost* host) : m_host(host) {}

CSessionUI::~CSessionUI() {}

// Every event except session.started leaves through here, which makes this the one place that has
// to guard against a null host for them.
void CSessionUI::raise(const char16_t* name, const value& data) {
  if (m_host) m_host->SendEvent(name, data);
}

// Sends an empty map instead of the undefined value that raise would use by default, so a listener
// can look up keys on the data without testing it first.
void CSessionUI::raiseEmpty(const char16_t* name) {
  raise(name, value::make_map());
}

// Common shape of the failure events: a numeric reason plus a description. Listeners depend on
// these two keys.
void CSessionUI::raiseReason(const char16_t* name, unsigned code, const std::string& text) {
  value data = value::make_map();
  data.set_item("reason", integer(code));
  data.set_item("description", json::to_val(text));
  raise(name, data);
}

// The key is chosen by the caller, so each event names its own flag, for example "busy" or
// "connected".
void CSessionUI::raiseFlag(const char16_t* name, const char* key, bool on) {
  value data = value::make_map();
  data.set_item(key, value(on));
  raise(name, data);
}

// ---- script calls ----

bool CSessionUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                value& result) {
  typedef CSessionUI S;
  // Built on the first call and shared by all instances, which is why the handler is passed in
  // separately. The expected argument count comes from the method's signature, so adding a
  // parameter to a method also changes what the scripts must pass. A known name with the wrong
  // count, such as muteGroup without arguments, returns false and leaves result alone.
  static const ScriptMethods<S> methods{
      method<&S::UIMuteGroup>("muteGroup"),
      method<&S::UIHoldGroup>("holdGroup"),
      method<&S::UIGetGroupState>("getGroupState"),
      method<&S::UIQaMode>("qaMode"),
      method<&S::UIIsQAMode>("isQAMode"),
      method<&S::UIQaTalkNext>("qaTalkNext"),
      method<&S::UIQaClearQueue>("qaClearQueue"),
      method<&S::UIToggleLock>("toggleLock"),
      method<&S::UIIsLocked>("isLocked"),
      method<&S::UISetModerator>("setModerator"),
      method<&S::UIProvidePassword>("providePassword"),
      method<&S::UIConferenceAttributeSet>("conferenceAttributeSet"),
      method<&S::UISetSsPolicyAttribute>("setSsPolicyAttribute"),
      method<&S::UIGetSsPolicyAttribute>("getSsPolicyAttribute"),
      method<&S::UIStopBroadcaster>("stopBroadcaster"),
      method<&S::UICreateRooms>("createRooms"),
      method<&S::UIUpdateRooms>("updateRooms"),
      method<&S::UICloseAllRooms>("closeAllRooms"),
      method<&S::UISetClickThru>("setClickThru"),
      method<&S::UISetClipboardSharingActive>("setClipboardSharingActive"),
  };
  return methods.call(*this, name, argc, argv, result);
}

// Applies to speakers only. The policy is cast to the enum without a range check, and an argument
// that is neither integer nor boolean counts as 0.
value CSessionUI::UIMuteGroup(const value& policy) {
  if (SessionPtr s = SdkAPI::activeSession())
    s->muteGroup(static_cast<tvrq::types::MutePolicy>(scriptarg::integer(policy)),
                 CallRole::Speaker);
  return value();
}

value CSessionUI::UIHoldGroup(const value& hold) {
  if (SessionPtr s = SdkAPI::activeSession()) {
    // Read once so that both groups get the same state. Only true or a non-zero integer means
    // hold; a string or an undefined value releases both groups.
    const bool on = scriptarg::flag(hold);
    s->holdGroup(on, CallRole::Listener);
    s->holdGroup(on, CallRole::Speaker);
  }
  return value();
}

// Returns undefined when there is no active session, so a script has to test the answer before
// reading keys from it. The role falls back to 2 when the argument is neither integer nor boolean.
value CSessionUI::UIGetGroupState(const value& role) {
  SessionPtr s = SdkAPI::activeSession();
  if (!s) return value();
  const tvrq::GroupState g = s->getGroupState(static_cast<CallRole>(scriptarg::integer(role, 2)));
  value out = value::make_map();
  out.set_item("mutePolicy", integer(static_cast<int>(g.mutePolicy)));
  out.set_item("callRole", integer(static_cast<int>(g.role)));
  out.set_item("hold", value(g.hold));
  out.set_item("sharingPolicy", value(g.screenSharingAllowed));
  return out;
}

value CSessionUI::UIQaMode(const value& on) {
  if (SessionPtr s = SdkAPI::activeSession()) s->setQAMode(scriptarg::flag(on));
  return value();
}

// Three answers are possible: true, false, or undefined when no session is active. The same holds
// for UIIsLocked.
value CSessionUI::UIIsQAMode() {
  if (SessionPtr s = SdkAPI::activeSession()) return value(s->isQAMode());
  return value();
}

value CSessionUI::UIQaTalkNext() {
  if (SessionPtr s = SdkAPI::activeSession()) s->qaTalkNext();
  return value();
}

value CSessionUI::UIQaClearQueue() {
  if (SessionPtr s = SdkAPI::activeSession()) s->qaClearQueue();
  return value();
}

value CSessionUI::UIToggleLock() {
  if (SessionPtr s = SdkAPI::activeSession()) s->toggleLock();
  return value();
}

value CSessionUI::UIIsLocked() {
  if (SessionPtr s = SdkAPI::activeSession()) return value(s->isLocked());
  return value();
}

value CSessionUI::UISetModerator(const value& pin) {
  if (SessionPtr s = SdkAPI::activeSession()) s->setModerator(json::to_string(pin));
  return value();
}

value CSessionUI::UIProvidePassword(const value& password) {
  if (SessionPtr s = SdkAPI::activeSession()) s->providePassword(json::to_string(password));
  return value();
}

// Parses the name and text into an attribute first. A pair that does not form a valid one is
// dropped without any sign to the script, since the answer is undefined either way.
value CSessionUI::UIConferenceAttributeSet(const value& name, const value& text) {
  SessionPtr s = SdkAPI::activeSession();
  if (!s) return value();
  const tvrq::meeting::Attribute a =
      tvrq::meeting::Attribute::create(json::to_string(name), json::to_string(text));
  if (!a.isValid()) return value();
  // The lobby mode has its own setter on the session; the other attribute types go through the
  // general one.
  if (a.type == tvrq::types::ConferenceAttributeType::Lobby)
    s->setLobbyMode(static_cast<tvrq::types::LobbyMode>(a.parsedValue));
  else
    s->setConferenceAttribute(a);
  return value();
}

// The mask falls back to 1, not 0, when the argument is neither integer nor boolean; an explicit 0
// or false is still passed on as 0.
value CSessionUI::UISetSsPolicyAttribute(const value& mask) {
  if (SessionPtr s = SdkAPI::activeSession())
    s->setConferenceAttribute(
        tvrq::meeting::Attribute(tvrq::types::ConferenceAttributeType::ScreenSharingPolicy,
                                 static_cast<unsigned>(scriptarg::integer(mask, 1))));
  return value();
}

value CSessionUI::UIGetSsPolicyAttribute() {
  SessionPtr s = SdkAPI::activeSession();
  if (!s) return value();
  return integer(
      s->getConferenceAttribute(tvrq::types::ConferenceAttributeType::ScreenSharingPolicy)
          .parsedValue);
}

value CSessionUI::UIStopBroadcaster() {
  // The broadcast feature can be absent even while a session is active, so both pointers are
  // tested.
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::MeetingBroadcastFeature* b = s->broadcast()) b->stop();
  return value();
}

// The room calls use session() where most other script calls use activeSession(). The answer is
// the argument itself, returned even if there was no session or no subconference feature, so it
// does not prove that rooms were made.
value CSessionUI::UICreateRooms(const value& count) {
  if (SessionPtr s = SdkAPI::session())
    if (tvrq::meeting::SubConferenceFeature* f = s->subconference())
      f->createRooms(scriptarg::integer(count));
  return count;
}

value CSessionUI::UIUpdateRooms(const value& rooms) {
  if (SessionPtr s = SdkAPI::session())
    if (tvrq::meeting::SubConferenceFeature* f = s->subconference()) {
      // The set drops duplicates and sorts: [3, 1, 3] is passed on as {1, 3}. An element that is
      // neither integer nor boolean counts as room 0, and an argument that is not an array still
      // leads to an update, with an empty set.
      std::set<int> set;
      if (rooms.is_array())
        for (size_t i = 0; i < rooms.length(); ++i)
          set.insert(scriptarg::integer(rooms.get_item(i)));
      f->updateRooms(set);
    }
  return rooms;
}

value CSessionUI::UICloseAllRooms() {
  if (SessionPtr s = SdkAPI::session())
    if (tvrq::meeting::SubConferenceFeature* f = s->subconference()) f->closeAllRooms();
  return value();
}

// Needs no session. A string tag is taken by its characters; any other kind of value is turned
// into text with to_string.
value CSessionUI::UISetClickThru(const value& on, const value& tag) {
  os::setClickThruOnOff(scriptarg::flag(on),
                        tag.is_string() ? std::u16string(tag.get_chars()) : tag.to_string());
  return value();
}

value CSessionUI::UISetClipboardSharingActive(const value& on) {
  // Reaches the core's clipboard flag, which screen sharing reads.
  os::setClipboardSharingActive(scriptarg::flag(on));
  return value();
}

// ---- notifications ----

void CSessionUI::OnSessionStartInitiated() {
  raiseEmpty(u"session.start_initiated");
}

void CSessionUI::OnSessionStarting() {
  raiseEmpty(u"session.starting");
}

// Raises the same event as OnSessionEnded and leaves out the code, so listeners cannot tell a
// failed start from a normal end by this event.
void CSessionUI::OnSessionStartFailed(int) {
  raiseEmpty(u"session.ended");
}

void CSessionUI::OnSessionStarted() {
  value data = value::make_map();
  // Without a session the event still goes out, but with an empty map, so listeners must allow for
  // missing ids.
  if (SessionPtr s = SdkAPI::session()) {
    data.set_item("sessionId", integer(s->getClientId()));
    data.set_item("conferenceId", integer(s->getConferenceId()));
    // Needs wholeNumber: a number such as 9876543210 would lose its upper bits in integer.
    data.set_item("conferenceNumber", wholeNumber(s->getConferenceNumber()));
  }
  // The scripts' listeners have run when this returns.
  if (m_host) m_host->SendEventSync(u"session.started", data);
}

void CSessionUI::OnSessionRestarted() {
  raiseEmpty(u"session.restarted");
}

void CSessionUI::OnSessionJoined() {
  value data = value::make_map();
  if (SessionPtr s = SdkAPI::activeSession()) {
    const tvrq::types::SessionId id = s->getClientId();
    data.set_item("sessionId", integer(id));
    // The key is set only when the own attendee record is found. A missing isInLobby therefore
    // means unknown, not false.
    if (tvrq::meeting::MeetingAttendeeFeature* f = s->attendees())
      if (boost::shared_ptr<tvrq::MeetingAttendeePublic> a = f->getAttendee(id))
        data.set_item("isInLobby", value(a->isInLobby()));
  }
  raise(u"session.joined", data);
}

void CSessionUI::OnSessionEnded() {
  raiseEmpty(u"session.ended");
}

void CSessionUI::OnSessionTerminated() {
  raiseEmpty(u"session.terminated");
}

void CSessionUI::OnSessionTerminateNotificationReceived(const std::string& reason) {
  value data = value::make_map();
  data.set_item("reason", json::to_val(reason));
  raise(u"session.termination_notification", data);
}

void CSessionUI::OnSessionDropped() {
  raiseEmpty(u"session.dropped");
}

void CSessionUI::OnSessionRecordingWillStart() {
  raiseEmpty(u"session.recording.will_start");
}

void CSessionUI::OnSessionRecordingStarted(unsigned conferenceId) {
  value data = value::make_map();
  data.set_item("conferenceId", integer(conferenceId));
  raise(u"session.recording.started", data);
}

void CSessionUI::OnSessionRecordingStartFailed(unsigned code, const std::string& text) {
  raiseReason(u"session.recording.start_failed", code, text);
}

void CSessionUI::OnSessionRecordingWillStop() {
  raiseEmpty(u"session.recording.will_stop");
}

void CSessionUI::OnSessionRecordingStopped(unsigned conferenceId) {
  value data = value::make_map();
  data.set_item("conferenceId", integer(conferenceId));
  raise(u"session.recording.stopped", data);
}

// Warnings and failures share the start-failure event with fixed reasons;
// the description tells them apart.
void CSessionUI::OnSessionRecordingWarning(const std::string& text) {
  // An empty text raises nothing. Warnings carry reason 0 and failures reason 3, so a listener can
  // also separate them by number.
  if (!text.empty()) raiseReason(u"session.recording.start_failed", 0, text);
}

void CSessionUI::OnSessionRecordingFailure(const std::string& text) {
  if (!text.empty()) raiseReason(u"session.recording.start_failed", 3, text);
}

void CSessionUI::OnSessionRecordingStopFailed(unsigned code, const std::string& text) {
  raiseReason(u"session.recording.stop_failed", code, text);
}

void CSessionUI::OnSessionWillLocked() {
  raiseEmpty(u"session.will_locked");
}

void CSessionUI::OnSessionLocked() {
  raiseEmpty(u"session.locked");
}

void CSessionUI::OnSessionLockFailed(unsigned code, const std::string& text) {
  raiseReason(u"session.lock_failed", code, text);
}

void CSessionUI::OnSessionWillUnlocked() {
  raiseEmpty(u"session.will_unlocked");
}

void CSessionUI::OnSessionUnlocked() {
  raiseEmpty(u"session.unlocked");
}

void CSessionUI::OnSessionUnlockFailed(unsigned code, const std::string& text) {
  raiseReason(u"session.unlock_failed", code, text);
}

void CSessionUI::OnSessionPin(std::string pin) {
  value data = value::make_map();
  data.set_item("pin", json::to_val(pin));
  raise(u"session.pin", data);
}

void CSessionUI::OnSessionQAModeChanged(bool on) {
  raiseFlag(u"session.qaMode.changed", "qaMode", on);
}

// The mute policy comes from the notification, but the sharing policy is read from the session at
// this moment and is left out when there is none.
void CSessionUI::OnSessionGroupChanged(CallRole role, tvrq::types::MutePolicy policy) {
  value data = value::make_map();
  data.set_item("groupCallRole", integer(static_cast<int>(role)));
  data.set_item("mutePolicy", integer(static_cast<int>(policy)));
  if (SessionPtr s = SdkAPI::session())
    data.set_item("sharingPolicy", value(s->getGroupState(role).screenSharingAllowed));
  raise(u"session.group.changed", data);
}

void CSessionUI::OnSessionConferenceStopFailed(unsigned code) {
  value data = value::make_map();
  data.set_item("reason", integer(code));
  raise(u"session.conference_stop_failed", data);
}

void CSessionUI::OnSetModeratorFailed(unsigned code) {
  value data = value::make_map();
  data.set_item("reason", integer(code));
  raise(u"session.set_moderator_failed", data);
}

void CSessionUI::OnSessionRoleChanged(CallRole role) {
  value data = value::make_map();
  data.set_item("role", integer(static_cast<int>(role)));
  // The extra role is looked up in the own attendee record; the key is missing if the session, the
  // attendee feature or the record is.
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::MeetingAttendeeFeature* f = s->attendees())
      if (boost::shared_ptr<tvrq::MeetingAttendeePublic> a = f->getAttendee(s->getClientId()))
        data.set_item("extraRole", integer(static_cast<int>(a->getExtraRole())));
  raise(u"session.role_changed", data);
}

// Only collects the id and raises no event. The scripts hear of it when
// OnSessionLastAttendeeUpdated closes the batch.
void CSessionUI::OnSessionAttendeeUpdated(const tvrq::types::SessionId& id) {
  m_pool.addAttendeeId(id);
}

// Turns the collected ids into one event, looking up the names at this point so that the scripts
// get each attendee's latest details.
void CSessionUI::OnSessionLastAttendeeUpdated() {
  const std::vector<tvrq::types::SessionId> ids = m_pool.getAttendeesIds();
  value list = value::make_array();
  SessionPtr s = SdkAPI::session();
  // Without a session or attendee feature, f is null and every lookup below gives null. The event
  // then goes out with an empty list and the pool is still drained.
  tvrq::meeting::MeetingAttendeeFeature* f = s ? s->attendees() : nullptr;
  for (tvrq::types::SessionId id : ids) {
    boost::shared_ptr<tvrq::MeetingAttendeePublic> a = f ? f->getAttendee(id) : nullptr;
    // An id whose attendee can no longer be found is left out of the list.
    if (!a) continue;
    value entry = value::make_map(5);
    entry.set_item("sessionId", integer(id));
    entry.set_item("primaryIdentifier", json::to_val(a->getPrimaryIdentifier()));
    entry.set_item("secondaryIdentifier", json::to_val(a->getSecondaryIdentifier()));
    entry.set_item("callingNumber", json::to_val(a->getCalledNumber()));
    entry.set_item("customName", json::to_val(a->getName()));
    list.append(entry);
  }
  value data = value::make_map();
  data.set_item("attendees", list);
  // Listeners must match this exact spelling of the event name.
  raise(u"session.attendes_update", data);
  // Closes the batch, so that the next one starts without the ids just reported.
  m_pool.drain();
}

// Translates the raw attribute value into named flags, so that the scripts need not know its
// encoding. Each handled type has its own event.
void CSessionUI::OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& attribute) {
  typedef tvrq::types::ConferenceAttributeType T;
  const uint32_t v = attribute.parsedValue;
  value data = value::make_map();
  switch (attribute.type) {
  case T::ChatPolicy:
    // The chat policy is a bit mask. A value of 0x600 sets the first two flags and leaves
    // privateMessageToHost false.
    data.set_item("publicMessageToAll", value((v & 0x200) != 0));
    data.set_item("privateMessageToAll", value((v & 0x400) != 0));
    data.set_item("privateMessageToHost", value((v & 0x800) != 0));
    raise(u"session.chatPolicyChanged", data);
    break;
  case T::VideoPolicy:
    // Only this one bit counts: 3 gives true, 1 gives false.
    data.set_item("enabled", value((v & 0x2) != 0));
    raise(u"session.video.policy", data);
    break;
  case T::Recording:
    // Here the value is a state and not a mask, so 1 and 2 mean enabled while 0 and 3 do not.
    data.set_item("enabled", value(v == 1 || v == 2));
    raise(u"session.recording", data);
    break;
  case T::SubConferencePolicy:
    // Passes the attribute's own text through, not the parsed number.
    data.set_item("policy", json::to_val(attribute.getValue()));
    raise(u"session.subconference.policy", data);
    break;
  case T::ShowAttendees:
    data.set_item("attendeeListEnabled", value(v == 1));
    raise(u"session.showAttendees", data);
    break;
  case T::ChatStatus:
    // A value of 1 gives enabled without textOnly, 2 gives both, and anything else gives neither.
    data.set_item("enabled", value(v == 1 || v == 2));
    data.set_item("textOnly", value(v == 2));
    raise(u"session.chatEnabled", data);
    break;
  // Types without a case, such as Lobby and ScreenSharingPolicy, raise no event here.
  default:
    break;
  }
}

void CSessionUI::OnSessionRingingTerminated(bool busy) {
  raiseFlag(u"session.ringing.terminated", "busy", busy);
}

void CSessionUI::OnSessionSubconferenceEnter(int room) {
  value data = value::make_map();
  data.set_item("room", integer(room));
  raise(u"session.subconference.enter", data);
}

void CSessionUI::OnSessionSubconferenceLeave() {
  raiseEmpty(u"session.subconference.leave");
}

void CSessionUI::OnSessionSubconferenceRoomsChanged(const std::vector<int>& rooms) {
  value list = value::make_array();
  // With no rooms the scripts still receive an array, only an empty one.
  for (int r : rooms)
    list.append(integer(r));
  value data = value::make_map();
  data.set_item("rooms", list);
  raise(u"session.subconference.rooms-changed", data);
}

void CSessionUI::OnSessionSubconferenceSetTimer(uint64_t timerId, unsigned delay,
                                                const std::string& action,
                                                const std::vector<std::string>& params) {
  value data = value::make_map();
  // The id is 64 bits wide: integer would cut it, and a double is exact only up to 2^53. The set,
  // exec and delete events all convert it the same way, so the scripts can match one against
  // another.
  data.set_item("timerId", json::to_str_val(timerId));
  data.set_item("delay", integer(delay));
  data.set_item("action", json::to_val(action));
  // A first parameter that is no 32-bit decimal names no room.
  int room = 0;
  // Only the first parameter is looked at. "12" sets room to 12, while "12a" or an empty list
  // leaves the key out, so a missing room differs from room 0.
  if (!params.empty() && readRoom(params[0], room)) data.set_item("room", integer(room));
  raise(u"session.subconference.set-timer", data);
}

void CSessionUI::OnSessionSubconferenceExecTimer(uint64_t timerId) {
  value data = value::make_map();
  data.set_item("timerId", json::to_str_val(timerId));
  raise(u"session.subconference.exec-timer", data);
}

void CSessionUI::OnSessionSubconferenceDeleteTimer(uint64_t timerId) {
  value data = value::make_map();
  data.set_item("timerId", json::to_str_val(timerId));
  raise(u"session.subconference.delete-timer", data);
}

void CSessionUI::OnDialoutStarted(tvrq::types::SessionId id) {
  value data = value::make_map();
  // The dial-out events send the id as a symbol made from its decimal digits, where session.joined
  // and others send an integer. A script comparing the two has to convert one of them.
  data.set_item("sessionId", value::symbol(aux::utf2w(std::to_string(id).c_str())));
  raise(u"session.dialout_started", data);
}

void CSessionUI::OnDialoutFailed(unsigned code) {
  value data = value::make_map();
  data.set_item("reason", integer(code));
  raise(u"session.dialout_failed", data);
}

void CSessionUI::OnDialoutDropFailed(unsigned code) {
  value data = value::make_map();
  data.set_item("reason", integer(code));
  raise(u"session.dialout_drop_failed", data);
}

void CSessionUI::OnDialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state) {
  value data = value::make_map();
  data.set_item("sessionId", value::symbol(aux::utf2w(std::to_string(id).c_str())));
  data.set_item("state", integer(static_cast<int>(state)));
  raise(u"session.dialout_state", data);
}

void CSessionUI::OnSpcRecordingStarted(tvrq::types::SessionId id) {
  value data = value::make_map();
  data.set_item("sessionId", integer(id));
  raise(u"session.spc.recording.started", data);
}

void CSessionUI::OnSpcRecordingStartFailed(unsigned code, const std::string& text) {
  raiseReason(u"session.spc.recording.start_failed", code, text);
}

void CSessionUI::OnSpcRecordingStopped(tvrq::types::SessionId id) {
  value data = value::make_map();
  data.set_item("sessionId", integer(id));
  raise(u"session.spc.recording.stopped", data);
}

void CSessionUI::OnSpcRecordingStopFailed(unsigned code, const std::string& text) {
  raiseReason(u"session.spc.recording.stop_failed", code, text);
}

// Has an event of its own, unlike OnSessionRecordingWarning, and goes out even when the text is
// empty. The reason is fixed at 0.
void CSessionUI::OnSpcRecordingWarning(const std::string& text) {
  raiseReason(u"session.spc.recording.warning", 0, text);
}

void CSessionUI::OnSessionPasswordRequired() {
  raiseEmpty(u"session.security_code_required");
}

void CSessionUI::OnSessionLobbyMode(tvrq::types::LobbyMode mode) {
  value data = value::make_map();
  data.set_item("mode", integer(static_cast<int>(mode)));
  raise(u"session.lobby.mode", data);
}

void CSessionUI::OnSessionLobbyAdmit() {
  raiseEmpty(u"session.lobby.admit");
}

void CSessionUI::OnSessionLobbyReject() {
  raiseEmpty(u"session.lobby.reject");
}

void CSessionUI::OnSessionTimeLimit(int duration, int timeLeft) {
  value data = value::make_map();
  data.set_item("duration", integer(duration));
  data.set_item("time_left", integer(timeLeft));
  raise(u"session.time_limit.changed", data);
}

// The meeting window says "Audio interrupted" while the voice is stopped.
void CSessionUI::OnSessionAudioFlowChanged(bool flowing) {
  // This event is named under "call." while the others raised here start with "session.".
  raiseFlag(u"call.audio_flow", "flowing", flowing);
}

// The meeting window says "Reconnecting…" while the link is down.
void CSessionUI::OnSessionConnectionChanged(bool connected) {
  raiseFlag(u"session.connection", "connected", connected);
}
