/*
 * Turns VoIP calls into records and records back into interface calls. Each Notify method pairs an
 * event number with a Record and, where the event has arguments, a lambda that fills the fields;
 * notifyRecord takes it from there. On the receiving side Notification recovers the Record and
 * switches on its type, with the cases built from VX_VOIP_EVENTS. The fields filled here must
 * therefore be the ones that the event's row in VoIPEvents.h reads.
 */
#include "TR3/DelegateManagers/VoIPNotificationsDelegateManager.h"

#include "Log/Log.h"

// The same alias names the type that is created and the type that Notification casts to, which
// keeps the two ends in step.
typedef CVoIPNotificationsObserverData Record;
typedef CVoIPNotificationsDelegateManager M;

M::CVoIPNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVoIPNotificationsDelegateManager created %p", static_cast<void*>(this));
}
M::~CVoIPNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVoIPNotificationsDelegateManager destroyed %p", static_cast<void*>(this));
}

void M::NotifyVoipStarted() {
  notifyRecord<Record>(VoIPEvent::VoipStarted);
}
void M::NotifyVoipStartFailed() {
  notifyRecord<Record>(VoIPEvent::VoipStartFailed);
}
void M::NotifyVoipStopped() {
  notifyRecord<Record>(VoIPEvent::VoipStopped);
}
void M::NotifyVoipStopFailed() {
  notifyRecord<Record>(VoIPEvent::VoipStopFailed);
}
void M::NotifyVoipMuted() {
  notifyRecord<Record>(VoIPEvent::VoipMuted);
}
void M::NotifyVoipUnmuted() {
  notifyRecord<Record>(VoIPEvent::VoipUnmuted);
}
void M::NotifyVoipMuteChangeFailed(int code) {
  // The lambda captures by reference, so it must run before this method returns. With code 5 the
  // record holds failureCode 5, and row 6 of the table passes that field to
  // OnvoipMuteChangeFailed.
  notifyRecord<Record>(VoIPEvent::VoipMuteChangeFailed, [&](Record& r) { r.failureCode = code; });
}
void M::NotifyVoipSpeechLevelsUpdated(unsigned input, unsigned output) {
  notifyRecord<Record>(VoIPEvent::VoipSpeechLevelsUpdated, [&](Record& r) {
    r.inputLevel = input;
    r.outputLevel = output;
  });
}
void M::NotifyVoipDTMFSent() {
  notifyRecord<Record>(VoIPEvent::VoipDTMFSent);
}
void M::NotifyVoipDTMFSendFailed(int code) {
  notifyRecord<Record>(VoIPEvent::VoipDTMFSendFailed, [&](Record& r) { r.failureCode = code; });
}
void M::NotifyVoipVolumeLevelsUpdated(int first, int second) {
  // Both values are ints of the same type, so swapping them would compile unnoticed; the table
  // reads firstVolume as the first argument.
  notifyRecord<Record>(VoIPEvent::VoipVolumeLevelsUpdated, [&](Record& r) {
    r.firstVolume = first;
    r.secondVolume = second;
  });
}
void M::NotifyVoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  notifyRecord<Record>(VoIPEvent::VoipMediaOnHold, [&](Record& r) {
    r.onHold = onHold;
    r.holdType = type;
  });
}
void M::NotifyVoipPlayoutDeviceChecked(int device, unsigned level, bool completed) {
  notifyRecord<Record>(VoIPEvent::VoipPlayoutDeviceChecked, [&](Record& r) {
    r.device = device;
    r.level = level;
    // The general-purpose flag carries completed for this event; the table hands it on as the
    // third argument.
    r.flag = completed;
  });
}
void M::NotifyVoipRecordDeviceChecked(int device, unsigned level) {
  notifyRecord<Record>(VoIPEvent::VoipRecordDeviceChecked, [&](Record& r) {
    r.device = device;
    r.level = level;
  });
}
void M::NotifyVoipPlayoutDeviceChanged(int device) {
  notifyRecord<Record>(VoIPEvent::VoipPlayoutDeviceChanged, [&](Record& r) { r.device = device; });
}
void M::NotifyVoipRecordDeviceChanged(int device) {
  notifyRecord<Record>(VoIPEvent::VoipRecordDeviceChanged, [&](Record& r) { r.device = device; });
}
void M::NotifyVoipWelcomePlayed() {
  notifyRecord<Record>(VoIPEvent::VoipWelcomePlayed);
}
void M::NotifyVoipAudioRingingTerminated(bool success) {
  // Uses the same flag field as the playout check, here for success. Only the event type tells
  // which meaning applies.
  notifyRecord<Record>(VoIPEvent::VoipAudioRingingTerminated, [&](Record& r) { r.flag = success; });
}

void CVoIPNotificationsObserver::Notification(CBaseObserverData* data) {
  // A null pointer or a record of another family gives null here and is ignored without a log
  // line.
  auto* r = dynamic_cast<Record*>(data);
  if (!r) return;
  using EventFamily = VoIPEvent;
  switch (static_cast<EventFamily>(r->type)) {
    // The table rows spell their arguments as r->field, so the local variable must keep the name
    // r.
    VX_EVENT_CASES(VX_VOIP_EVENTS)
  default:
    // A type number without a row is dropped, so a new event reaches the interface only once it is
    // in the table.
    return;
  }
}
