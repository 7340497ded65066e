/*
 * Turns attendee and active-speaker calls into records, and records back into calls on a UI
 * interface. A Notify method fills a record on its own stack, stamps it with the event number and
 * passes its address to NotifyObservers. An observer's Notification casts the record back to its
 * family and uses the number to pick the operation. The event table names the fields each
 * operation reads, so a Notify method must fill exactly the fields its row uses.
 */
#include "TR3/DelegateManagers/AttendeeDelegateManager.h"

#include "Log/Log.h"

typedef CAttendeeObserverData Record;
typedef CAttendeeDelegateManager M;

M::CAttendeeDelegateManager() {
  VXLOG(Log::DBG, "CAttendeeDelegateManager created %p", static_cast<void*>(this));
}

M::~CAttendeeDelegateManager() {
  VXLOG(Log::DBG, "CAttendeeDelegateManager destroyed %p", static_cast<void*>(this));
}

// Common path of the attendee events. The number and session are set first, then fill adds the
// event's own fields, and whatever it leaves alone keeps the default from the record class. The
// record dies when this returns, so an observer must copy what it wants to keep.
template <class Fill> void M::notify(AttendeeEvent event, SessionId id, Fill fill) {
  Record record;
  record.type = events::number(event);
  record.sessionId = id;
  fill(record);
  NotifyObservers(&record);
}

namespace {
// Fill for events that carry nothing but the session: NotifyAttendeeJoined(7) sends type 0 with
// sessionId 7, and the observer calls onAttendeeJoined(7).
void none(Record&) {}
} // namespace

void M::NotifyAttendeeJoined(SessionId id) {
  notify(AttendeeEvent::AttendeeJoined, id, none);
}
void M::NotifyAttendeeLeft(SessionId id) {
  notify(AttendeeEvent::AttendeeLeft, id, none);
}
// The lambdas here and below capture by reference, which works because notify runs fill before it
// returns, while the arguments still exist.
void M::NotifyAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) {
  notify(AttendeeEvent::AttendeeAssociate, id, [&](Record& r) { r.audioKey = key; });
}
void M::NotifyAttendeeMediaChanged(SessionId id, unsigned mediaFlags) {
  notify(AttendeeEvent::AttendeeMediaChanged, id, [&](Record& r) { r.mediaFlags = mediaFlags; });
}
void M::NotifyAttendeeCustomNameChanged(SessionId id, const std::string& name) {
  notify(AttendeeEvent::AttendeeCustomNameChanged, id, [&](Record& r) { r.customName = name; });
}
// Mute, hold, both QA events and the bundle update share the field flag; only the event number
// tells which state it holds.
void M::NotifyAttendeeMuteStateChanged(SessionId id, bool muted) {
  notify(AttendeeEvent::AttendeeMuteStateChanged, id, [&](Record& r) { r.flag = muted; });
}
void M::NotifyAttendeeHoldStateChanged(SessionId id, bool held) {
  notify(AttendeeEvent::AttendeeHoldStateChanged, id, [&](Record& r) { r.flag = held; });
}
// The four failure events share errorCode: NotifyAttendeeDropFailed(7, 3) sends type 4 with
// errorCode 3 and arrives as onAttendeeDropFailed(7, 3).
void M::NotifyAttendeeDropFailed(SessionId id, unsigned code) {
  notify(AttendeeEvent::AttendeeDropFailed, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeMuteFailed(SessionId id, unsigned code) {
  notify(AttendeeEvent::AttendeeMuteFailed, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeHoldFailed(SessionId id, unsigned code) {
  notify(AttendeeEvent::AttendeeHoldFailed, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeSetCustomNameFailed(SessionId id, unsigned code) {
  notify(AttendeeEvent::AttendeeSetCustomNameFailed, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) {
  notify(AttendeeEvent::AttendeeRoleChanged, id, [&](Record& r) { r.role = role; });
}
void M::NotifyAttendeeCallingNumberChanged(SessionId id, const std::string& number) {
  notify(AttendeeEvent::AttendeeCallingNumberChanged, id,
         [&](Record& r) { r.callingNumber = number; });
}
void M::NotifyAttendeeQARequestChanged(SessionId id, bool on) {
  notify(AttendeeEvent::AttendeeQARequestChanged, id, [&](Record& r) { r.flag = on; });
}
void M::NotifyAttendeeQATalkChanged(SessionId id, bool on) {
  notify(AttendeeEvent::AttendeeQATalkChanged, id, [&](Record& r) { r.flag = on; });
}
void M::NotifyAttendeeActiveSpeakerUpdated(SessionId id, unsigned level) {
  notify(AttendeeEvent::AttendeeActiveSpeakerUpdated, id,
         [&](Record& r) { r.speakerLevel = level; });
}
void M::NotifyAttendeeSubConferenceEnter(SessionId id, int room) {
  notify(AttendeeEvent::AttendeeSubConferenceEnter, id, [&](Record& r) { r.roomId = room; });
}
void M::NotifyAttendeeSubConferenceLeave(SessionId id, int room) {
  notify(AttendeeEvent::AttendeeSubConferenceLeave, id, [&](Record& r) { r.roomId = room; });
}
// Borrows two general fields: created travels in flag and the called number in callingNumber. The
// table row restores the argument order, so (true, 7, "100") arrives as onBundleUpdated(true, 7,
// "100").
void M::NotifyBundleUpdated(bool created, SessionId id, const std::string& calledNumber) {
  notify(AttendeeEvent::BundleUpdated, id, [&](Record& r) {
    r.flag = created;
    r.callingNumber = calledNumber;
  });
}
void M::NotifyAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction) {
  notify(AttendeeEvent::AttendeeReactionChanged, id, [&](Record& r) { r.reaction = reaction; });
}
void M::NotifyAttendeeLobbyAdmit(SessionId id) {
  notify(AttendeeEvent::AttendeeLobbyAdmit, id, none);
}
void M::NotifyAttendeeLobbyReject(SessionId id) {
  notify(AttendeeEvent::AttendeeLobbyReject, id, none);
}

// A null pointer or a record of another family fails the cast and is ignored. The names r and id
// are spelled out in the table rows that the case macro expands, so renaming them here breaks the
// build.
void CAttendeeObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<Record*>(data);
  if (!r) return;
  const tvrq::types::SessionId id = r->sessionId;
  using EventFamily = AttendeeEvent;
  switch (static_cast<EventFamily>(r->type)) {
    VX_EVENT_CASES(VX_ATTENDEE_EVENTS)
  default:
    // A number without a row in the table calls nothing.
    return;
  }
}

CSpeakerDelegateManager::CSpeakerDelegateManager() {
  VXLOG(Log::DBG, "CSpeakerDelegateManager created %p", static_cast<void*>(this));
}

CSpeakerDelegateManager::~CSpeakerDelegateManager() {
  VXLOG(Log::DBG, "CSpeakerDelegateManager destroyed %p", static_cast<void*>(this));
}

// Copies the whole map into the record. The session is 0 because the event concerns an ordering
// and not one attendee, and speakers stays empty.
void CSpeakerDelegateManager::NotifyActiveSpeakerOrderUpdated(
    const std::map<int, tvrq::types::SessionId>& order) {
  CSpeakerNotificationsObserverData record;
  record.type = events::number(SpeakerEvent::ActiveSpeakerOrderUpdated);
  record.sessionId = 0;
  record.order = order;
  NotifyObservers(&record);
}

void CSpeakerDelegateManager::NotifyActiveSpeakerStatusUpdated(
    const std::vector<tvrq::types::SessionId>& speakers) {
  CSpeakerNotificationsObserverData record;
  record.type = events::number(SpeakerEvent::ActiveSpeakerStatusUpdated);
  record.sessionId = 0;
  record.speakers = speakers;
  NotifyObservers(&record);
}

// Event numbers repeat between families: 1 is ActiveSpeakerOrderUpdated here but AttendeeLeft
// among the attendee events. The cast to the record class keeps them apart, so it must come before
// the switch.
void CSpeakerNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<CSpeakerNotificationsObserverData*>(data);
  if (!r) return;
  using EventFamily = SpeakerEvent;
  switch (static_cast<EventFamily>(r->type)) {
    VX_EVENT_CASES(VX_SPEAKER_EVENTS)
  default:
    return;
  }
}
