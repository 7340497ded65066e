#include "UI/adaptors/VoIPNotificationsAdaptor.h"

typedef CVoIPNotifications N;
typedef CVoIPNotificationsAdaptor A;

A::CVoIPNotificationsAdaptor(CVoIPNotificationsDelegateManager* manager)
    : CVoIPNotificationsObserver(manager) {
  VXLOG(Log::DBG, "CVoIPNotificationsAdaptor created %p", static_cast<void*>(this));
  attach();
}
A::~CVoIPNotificationsAdaptor() {
  detach();
  VXLOG(Log::DBG, "CVoIPNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void A::OnvoipStarted() {
  forward(&N::OnvoipStarted);
}
void A::OnvoipStartFailed() {
  forward(&N::OnvoipStartFailed);
}
void A::OnvoipStopped() {
  forward(&N::OnvoipStopped);
}
void A::OnvoipStopFailed() {
  forward(&N::OnvoipStopFailed);
}
void A::OnvoipMuted() {
  forward(&N::OnvoipMuted);
}
void A::OnvoipUnmuted() {
  forward(&N::OnvoipUnmuted);
}
void A::OnvoipMuteChangeFailed(int code) {
  forward(&N::OnvoipMuteChangeFailed, code);
}
void A::OnvoipSpeechLevelsUpdated(unsigned input, unsigned output) {
  forward(&N::OnvoipSpeechLevelsUpdated, input, output);
}
void A::OnvoipDTMFSent() {
  forward(&N::OnvoipDTMFSent);
}
void A::OnvoipDTMFSendFailed(int code) {
  forward(&N::OnvoipDTMFSendFailed, code);
}
void A::OnvoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  forward(&N::OnvoipMediaOnHold, onHold, type);
}
void A::OnvoipPlayoutDeviceChecked(int device, unsigned level, bool completed) {
  forward(&N::OnvoipPlayoutDeviceChecked, device, level, completed);
}
void A::OnvoipRecordDeviceChecked(int device, unsigned level) {
  forward(&N::OnvoipRecordDeviceChecked, device, level);
}
void A::OnvoipPlayoutDeviceChanged(int device) {
  forward(&N::OnvoipPlayoutDeviceChanged, device);
}
void A::OnvoipRecordDeviceChanged(int device) {
  forward(&N::OnvoipRecordDeviceChanged, device);
}
void A::OnvoipWelcomePlayed() {
  forward(&N::OnvoipWelcomePlayed);
}
void A::OnvoipAudioRingingTerminated(bool success) {
  forward(&N::OnvoipAudioRingingTerminated, success);
}
