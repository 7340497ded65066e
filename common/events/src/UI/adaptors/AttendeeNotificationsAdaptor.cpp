/*
 * Brings attendee and active-speaker events from their managers to the UI's subscribers. Each
 * adaptor attaches itself as an observer at the end of its construction and detaches at the start
 * of its destruction. In between, a callback names the matching interface operation and gives it
 * to forward(), which copies the arguments and posts one call to the GTK main thread. There the
 * call is made on the handlers subscribed at that moment, not on those present when the event
 * arose.
 */
#include "UI/adaptors/AttendeeNotificationsAdaptor.h"

// Short names at global scope; the chat and headset adaptors' sources define N as other types, so
// these sources cannot be joined into one translation unit.
typedef CAttendeeNotifications N;
typedef CAttendeeNotificationsAdaptor A;
typedef tvrq::types::SessionId SessionId;

A::CAttendeeNotificationsAdaptor(CAttendeeDelegateManager* manager) : CAttendeeObserver(manager) {
  VXLOG(Log::DBG, "CAttendeeNotificationsAdaptor created %p", static_cast<void*>(this));
  // Attaching waits for the constructor's body, when both bases are complete, so an event arriving
  // at once finds the subscriber set and this class's overrides in place.
  attach();
}

A::~CAttendeeNotificationsAdaptor() {
  // Detaching comes first, while this class's overrides still apply; once the body ends, the bases
  // are torn down and virtual calls no longer reach them.
  detach();
  VXLOG(Log::DBG, "CAttendeeNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void A::onAttendeeJoined(SessionId id) {
  // The result of forward() is ignored here and below: with no subscriber the event is simply
  // lost, not kept for one that subscribes later.
  forward(&N::onAttendeeJoined, id);
}
void A::onAttendeeLeft(SessionId id) {
  forward(&N::onAttendeeLeft, id);
}
void A::onAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) {
  forward(&N::onAttendeeAssociate, id, key);
}
void A::onAttendeeMediaChanged(SessionId id, unsigned mediaFlags) {
  forward(&N::onAttendeeMediaChanged, id, mediaFlags);
}
// The posted call holds its own copy of the string, so the caller's may change or go as soon as
// this returns.
void A::onAttendeeCustomNameChanged(SessionId id, const std::string& name) {
  forward(&N::onAttendeeCustomNameChanged, id, name);
}
void A::onAttendeeCallingNumberChanged(SessionId id, const std::string& number) {
  forward(&N::onAttendeeCallingNumberChanged, id, number);
}
void A::onAttendeeDropFailed(SessionId id, unsigned code) {
  forward(&N::onAttendeeDropFailed, id, code);
}
void A::onAttendeeMuteStateChanged(SessionId id, bool muted) {
  forward(&N::onAttendeeMuteStateChanged, id, muted);
}
void A::onAttendeeHoldStateChanged(SessionId id, bool held) {
  forward(&N::onAttendeeHoldStateChanged, id, held);
}
void A::onAttendeeMuteFailed(SessionId id, unsigned code) {
  forward(&N::onAttendeeMuteFailed, id, code);
}
void A::onAttendeeHoldFailed(SessionId id, unsigned code) {
  forward(&N::onAttendeeHoldFailed, id, code);
}
void A::onAttendeeSetCustomNameFailed(SessionId id, unsigned code) {
  forward(&N::onAttendeeSetCustomNameFailed, id, code);
}
void A::onAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) {
  forward(&N::onAttendeeRoleChanged, id, role);
}
void A::onAttendeeQARequestChanged(SessionId id, bool on) {
  forward(&N::onAttendeeQARequestChanged, id, on);
}
void A::onAttendeeQATalkChanged(SessionId id, bool on) {
  forward(&N::onAttendeeQATalkChanged, id, on);
}
void A::onAttendeeActiveSpeakerUpdated(SessionId id, unsigned level) {
  forward(&N::onAttendeeActiveSpeakerUpdated, id, level);
}
// One event is one post however many listen: room 3 with two subscribers queues a single call,
// which then invokes both handlers with 3.
void A::onAttendeeSubConferenceEnter(SessionId id, int room) {
  forward(&N::onAttendeeSubConferenceEnter, id, room);
}
void A::onAttendeeSubConferenceLeave(SessionId id, int room) {
  forward(&N::onAttendeeSubConferenceLeave, id, room);
}
// Here the flag comes before the id, unlike the other attendee events, which start with the id.
void A::onBundleUpdated(bool created, SessionId id, const std::string& calledNumber) {
  forward(&N::onBundleUpdated, created, id, calledNumber);
}
void A::onAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction) {
  forward(&N::onAttendeeReactionChanged, id, reaction);
}
void A::onAttendeeLobbyAdmit(SessionId id) {
  forward(&N::onAttendeeLobbyAdmit, id);
}
void A::onAttendeeLobbyReject(SessionId id) {
  forward(&N::onAttendeeLobbyReject, id);
}

CSpeakerNotificationsAdaptor::CSpeakerNotificationsAdaptor(CSpeakerDelegateManager* manager)
    : CSpeakerNotificationsObserver(manager) {
  VXLOG(Log::DBG, "CSpeakerNotificationsAdaptor created %p", static_cast<void*>(this));
  attach();
}

CSpeakerNotificationsAdaptor::~CSpeakerNotificationsAdaptor() {
  detach();
  VXLOG(Log::DBG, "CSpeakerNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

// The whole vector is copied for the main thread, but forward() checks the subscriber count first,
// so nothing is copied while nobody listens.
void CSpeakerNotificationsAdaptor::onActiveSpeakerStatusUpdated(
    const std::vector<SessionId>& speakers) {
  forward(&CSpeakerNotifications::onActiveSpeakerStatusUpdated, speakers);
}

void CSpeakerNotificationsAdaptor::onActiveSpeakerOrderUpdated(
    const std::map<int, SessionId>& order) {
  forward(&CSpeakerNotifications::onActiveSpeakerOrderUpdated, order);
}
