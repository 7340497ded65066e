/*
 * Passes SDK attendee and speaker callbacks on to the application's managers. An attendee callback
 * goes through toManager, which asks the concrete class for its manager inside the exception guard
 * and then runs one Notify call on it. The plain and the bundled delegate share these bodies and
 * choose different manager objects of one class. The speaker delegate stands outside that template
 * and calls the guard itself. The classes keep no event state, so repeated or out-of-order
 * callbacks are forwarded as they arrive.
 */
#include "TR3/Delegates/AttendeeNotificationsDelegate.h"

#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "TR3/Delegates/DelegateGuard.h"

namespace kvx {

typedef CAttendeeDelegateManager Manager;

// The common path of the attendee callbacks. The manager is looked up inside the guarded step, so
// an exception from the lookup is caught and logged just like one from an observer. The event text
// serves only to name the callback in that log line.
template <class Base>
template <class F>
void AttendeeForwarder<Base>::toManager(const char* event, F&& step) {
  delegates::guarded(event, [&] { step(manager()); });
}

// Capturing by reference is sound here and in the callbacks below because guarded runs the step
// before it returns, while the arguments are still alive. Handing the step to another thread or a
// queue would break that.
template <class Base> void AttendeeForwarder<Base>::onAttendeeJoined(SessionId id) {
  toManager("onAttendeeJoined", [&](Manager& m) { m.NotifyAttendeeJoined(id); });
}
template <class Base> void AttendeeForwarder<Base>::onAttendeeLeft(SessionId id) {
  toManager("onAttendeeLeft", [&](Manager& m) { m.NotifyAttendeeLeft(id); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) {
  toManager("onAttendeeAssociate", [&](Manager& m) { m.NotifyAttendeeAssociate(id, key); });
}
// The flags go on as one raw value; no bit is tested or masked here.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeMediaChanged(SessionId id, unsigned mediaFlags) {
  toManager("onAttendeeMediaChanged",
            [&](Manager& m) { m.NotifyAttendeeMediaChanged(id, mediaFlags); });
}
// The unnamed bool is dropped, so observers cannot learn its value from this event.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeCustomNameChanged(SessionId id, const std::string& name,
                                                          bool) {
  toManager("onAttendeeCustomNameChanged",
            [&](Manager& m) { m.NotifyAttendeeCustomNameChanged(id, name); });
}
// The failure code is passed on unchanged, as in the drop, mute and hold failures below; none is
// translated or filtered here.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeSetCustomNameFailed(SessionId id, unsigned code) {
  toManager("onAttendeeSetCustomNameFailed",
            [&](Manager& m) { m.NotifyAttendeeSetCustomNameFailed(id, code); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) {
  toManager("onAttendeeRoleChanged", [&](Manager& m) { m.NotifyAttendeeRoleChanged(id, role); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeCallingNumberChanged(SessionId id,
                                                             const std::string& number) {
  toManager("onAttendeeCallingNumberChanged",
            [&](Manager& m) { m.NotifyAttendeeCallingNumberChanged(id, number); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeDropFailed(SessionId id, unsigned code) {
  toManager("onAttendeeDropFailed", [&](Manager& m) { m.NotifyAttendeeDropFailed(id, code); });
}
// Only the last argument goes on. The three policies are discarded, so a callback in which just a
// policy differs reaches the manager with the same muted value as before.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeMuteStateChanged(SessionId id, tvrq::types::MutePolicy,
                                                         tvrq::types::MutePolicy,
                                                         tvrq::types::MutePolicy, bool muted) {
  toManager("onAttendeeMuteStateChanged",
            [&](Manager& m) { m.NotifyAttendeeMuteStateChanged(id, muted); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeMuteFailed(SessionId id, unsigned code) {
  toManager("onAttendeeMuteFailed", [&](Manager& m) { m.NotifyAttendeeMuteFailed(id, code); });
}
// The three bools before held are told apart by position alone. A call with (id, true, true,
// false) has its last value as held, so the manager is told false.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeHoldStateChanged(SessionId id, bool, bool, bool held) {
  toManager("onAttendeeHoldStateChanged",
            [&](Manager& m) { m.NotifyAttendeeHoldStateChanged(id, held); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeHoldFailed(SessionId id, unsigned code) {
  toManager("onAttendeeHoldFailed", [&](Manager& m) { m.NotifyAttendeeHoldFailed(id, code); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeQARequestChanged(SessionId id, bool on) {
  toManager("onAttendeeQARequestChanged",
            [&](Manager& m) { m.NotifyAttendeeQARequestChanged(id, on); });
}
template <class Base> void AttendeeForwarder<Base>::onAttendeeQATalkChanged(SessionId id, bool on) {
  toManager("onAttendeeQATalkChanged", [&](Manager& m) { m.NotifyAttendeeQATalkChanged(id, on); });
}
// Each update is forwarded, even when the level equals the previous one, because nothing here
// remembers it.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeActiveSpeakerUpdated(SessionId id, unsigned level) {
  toManager("onAttendeeActiveSpeakerUpdated",
            [&](Manager& m) { m.NotifyAttendeeActiveSpeakerUpdated(id, level); });
}
// Enter and leave are independent events: no check pairs them or compares the room numbers.
template <class Base>
void AttendeeForwarder<Base>::onAttendeeSubConferenceEnter(SessionId id, int room) {
  toManager("onAttendeeSubConferenceEnter",
            [&](Manager& m) { m.NotifyAttendeeSubConferenceEnter(id, room); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeSubConferenceLeave(SessionId id, int room) {
  toManager("onAttendeeSubConferenceLeave",
            [&](Manager& m) { m.NotifyAttendeeSubConferenceLeave(id, room); });
}
template <class Base>
void AttendeeForwarder<Base>::onAttendeeReactionChanged(SessionId id,
                                                        tvrq::types::ReactionType reaction) {
  toManager("onAttendeeReactionChanged",
            [&](Manager& m) { m.NotifyAttendeeReactionChanged(id, reaction); });
}
template <class Base> void AttendeeForwarder<Base>::onAttendeeLobbyAdmit(SessionId id) {
  toManager("onAttendeeLobbyAdmit", [&](Manager& m) { m.NotifyAttendeeLobbyAdmit(id); });
}
template <class Base> void AttendeeForwarder<Base>::onAttendeeLobbyReject(SessionId id) {
  toManager("onAttendeeLobbyReject", [&](Manager& m) { m.NotifyAttendeeLobbyReject(id); });
}

// The member bodies live in this source file, so other files can link only against the bases
// instantiated here. A further Base needs its own line, placed after the definitions above.
// toManager is itself a template and is instantiated only through the calls made in this file.
template class AttendeeForwarder<tvrq::AttendeeNotificationsNullDelegate>;
template class AttendeeForwarder<tvrq::BundledAttendeeNotificationsNullDelegate>;

AttendeeNotificationsDelegate::AttendeeNotificationsDelegate() {
  VXLOG(Log::DBG, "AttendeeNotificationsDelegate created %p", static_cast<void*>(this));
}
AttendeeNotificationsDelegate::~AttendeeNotificationsDelegate() {
  VXLOG(Log::DBG, "AttendeeNotificationsDelegate destroyed %p", static_cast<void*>(this));
}
// The reference points into the application object, which must exist before the SDK delivers an
// event because the pointer is used directly.
CAttendeeDelegateManager& AttendeeNotificationsDelegate::manager() {
  return KVXApplicationEvents::instance()->attendeeManager;
}

BundledAttendeeNotificationsDelegate::BundledAttendeeNotificationsDelegate() {
  VXLOG(Log::DBG, "BundledAttendeeNotificationsDelegate created %p", static_cast<void*>(this));
}
BundledAttendeeNotificationsDelegate::~BundledAttendeeNotificationsDelegate() {
  VXLOG(Log::DBG, "BundledAttendeeNotificationsDelegate destroyed %p", static_cast<void*>(this));
}
// Returns a second manager of the same class. This choice alone separates the shared events of
// bundled attendees from those of ordinary ones.
CAttendeeDelegateManager& BundledAttendeeNotificationsDelegate::manager() {
  return KVXApplicationEvents::instance()->bundledAttendeeManager;
}
// Defined outside the shared template because only the bundled delegate has this callback, yet it
// takes the same guarded path. The created flag is passed along instead of selecting between two
// events.
void BundledAttendeeNotificationsDelegate::onBundleUpdated(bool created, SessionId id,
                                                           const std::string& calledNumber) {
  toManager("onBundleUpdated",
            [&](Manager& m) { m.NotifyBundleUpdated(created, id, calledNumber); });
}

// There is no manager() to override here, so the lookup is written inside the step, where the
// guard covers it too. An empty list is forwarded like any other.
void SpeakerNotificationsDelegate::activeSpeakerStatusUpdated(
    const std::vector<tvrq::types::SessionId>& speakers) {
  delegates::guarded("activeSpeakerStatusUpdated", [&] {
    KVXApplicationEvents::instance()->speakerManager.NotifyActiveSpeakerStatusUpdated(speakers);
  });
}
// The map is walked in ascending key order whatever the order of insertion: entries added as 2
// then 1 are read as 1 then 2. Each key occurs once, but the same session may stand under several
// keys.
void SpeakerNotificationsDelegate::activeSpeakerOrderUpdated(
    const std::map<int, tvrq::types::SessionId>& order) {
  delegates::guarded("activeSpeakerOrderUpdated", [&] {
    KVXApplicationEvents::instance()->speakerManager.NotifyActiveSpeakerOrderUpdated(order);
  });
}

} // namespace kvx
