#include "TR3/DelegateManagers/VoIPNotificationsDelegateManager.h"

#include "Log/Log.h"

typedef CVoIPNotificationsObserverData Record;
typedef CVoIPNotificationsDelegateManager M;

M::CVoIPNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVoIPNotificationsDelegateManager created %p", static_cast<void*>(this));
}
M::~CVoIPNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVoIPNotificationsDelegateManager destroyed %p", static_cast<void*>(this));
}

void M::NotifyVoipStarted() {
  notifyRecord<Record>(0);
}
void M::NotifyVoipStartFailed() {
  notifyRecord<Record>(1);
}
void M::NotifyVoipStopped() {
  notifyRecord<Record>(2);
}
void M::NotifyVoipStopFailed() {
  notifyRecord<Record>(3);
}
void M::NotifyVoipMuted() {
  notifyRecord<Record>(4);
}
void M::NotifyVoipUnmuted() {
  notifyRecord<Record>(5);
}
void M::NotifyVoipMuteChangeFailed(int code) {
  notifyRecord<Record>(6, [&](Record& r) { r.failureCode = code; });
}
void M::NotifyVoipSpeechLevelsUpdated(unsigned input, unsigned output) {
  notifyRecord<Record>(7, [&](Record& r) {
    r.inputLevel = input;
    r.outputLevel = output;
  });
}
void M::NotifyVoipDTMFSent() {
  notifyRecord<Record>(8);
}
void M::NotifyVoipDTMFSendFailed(int code) {
  notifyRecord<Record>(9, [&](Record& r) { r.failureCode = code; });
}
void M::NotifyVoipVolumeLevelsUpdated(int first, int second) {
  notifyRecord<Record>(10, [&](Record& r) {
    r.firstVolume = first;
    r.secondVolume = second;
  });
}
void M::NotifyVoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  notifyRecord<Record>(11, [&](Record& r) {
    r.onHold = onHold;
    r.holdType = type;
  });
}
void M::NotifyVoipPlayoutDeviceChecked(int device, unsigned level, bool completed) {
  notifyRecord<Record>(12, [&](Record& r) {
    r.device = device;
    r.level = level;
    r.flag = completed;
  });
}
void M::NotifyVoipRecordDeviceChecked(int device, unsigned level) {
  notifyRecord<Record>(13, [&](Record& r) {
    r.device = device;
    r.level = level;
  });
}
void M::NotifyVoipPlayoutDeviceChanged(int device) {
  notifyRecord<Record>(14, [&](Record& r) { r.device = device; });
}
void M::NotifyVoipRecordDeviceChanged(int device) {
  notifyRecord<Record>(15, [&](Record& r) { r.device = device; });
}
void M::NotifyVoipWelcomePlayed() {
  notifyRecord<Record>(16);
}
void M::NotifyVoipAudioRingingTerminated(bool success) {
  notifyRecord<Record>(17, [&](Record& r) { r.flag = success; });
}

void CVoIPNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<Record*>(data);
  if (!r) return;
  switch (static_cast<uint32_t>(r->type)) {
  case 0:
    return OnvoipStarted();
  case 1:
    return OnvoipStartFailed();
  case 2:
    return OnvoipStopped();
  case 3:
    return OnvoipStopFailed();
  case 4:
    return OnvoipMuted();
  case 5:
    return OnvoipUnmuted();
  case 6:
    return OnvoipMuteChangeFailed(r->failureCode);
  case 7:
    return OnvoipSpeechLevelsUpdated(r->inputLevel, r->outputLevel);
  case 8:
    return OnvoipDTMFSent();
  case 9:
    return OnvoipDTMFSendFailed(r->failureCode);
  case 10:
    return OnvoipVolumeLevelsUpdated(r->firstVolume, r->secondVolume);
  case 11:
    return OnvoipMediaOnHold(r->onHold, r->holdType);
  case 12:
    return OnvoipPlayoutDeviceChecked(r->device, r->level, r->flag);
  case 13:
    return OnvoipRecordDeviceChecked(r->device, r->level);
  case 14:
    return OnvoipPlayoutDeviceChanged(r->device);
  case 15:
    return OnvoipRecordDeviceChanged(r->device);
  case 16:
    return OnvoipWelcomePlayed();
  case 17:
    return OnvoipAudioRingingTerminated(r->flag);
  default:
    return;
  }
}
