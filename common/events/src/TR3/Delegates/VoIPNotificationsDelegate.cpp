/*
 * Turns the SDK's VoIP callbacks into calls on the application's VoIP manager. Each override gives
 * its event name and a lambda to toManager, which looks up the manager in the KVXApplicationEvents
 * singleton and applies the lambda to it under delegates::guarded. No state is kept between
 * events, and arguments are neither checked nor converted here.
 */
#include "TR3/Delegates/VoIPNotificationsDelegate.h"

#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "TR3/Delegates/DelegateGuard.h"

namespace kvx {
namespace {

typedef CVoIPNotificationsDelegateManager Manager;

// The name is passed to the guard along with a lambda that does both the singleton lookup and the
// notification, so neither runs outside it. Steps capture the callback's parameters by reference
// and must therefore run before the callback returns. Internal linkage keeps this template
// separate from its namesake in the video delegate's source.
template <class F> void toManager(const char* event, F&& step) {
  delegates::guarded(event, [&] { step(KVXApplicationEvents::instance()->voipManager); });
}

} // namespace

VoIPNotificationsDelegate::VoIPNotificationsDelegate() {
  // The address printed here and in the destructor lets the two log lines of one object be
  // matched.
  VXLOG(Log::DBG, "VoIPNotificationsDelegate created %p", static_cast<void*>(this));
}
VoIPNotificationsDelegate::~VoIPNotificationsDelegate() {
  VXLOG(Log::DBG, "VoIPNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

void VoIPNotificationsDelegate::voipStarted() {
  toManager("voipStarted", [](Manager& m) { m.NotifyVoipStarted(); });
}
void VoIPNotificationsDelegate::voipStartFailed() {
  toManager("voipStartFailed", [](Manager& m) { m.NotifyVoipStartFailed(); });
}
void VoIPNotificationsDelegate::voipStopped() {
  toManager("voipStopped", [](Manager& m) { m.NotifyVoipStopped(); });
}
void VoIPNotificationsDelegate::voipStopFailed() {
  toManager("voipStopFailed", [](Manager& m) { m.NotifyVoipStopFailed(); });
}
void VoIPNotificationsDelegate::voipMuted() {
  toManager("voipMuted", [](Manager& m) { m.NotifyVoipMuted(); });
}
void VoIPNotificationsDelegate::voipUnmuted() {
  toManager("voipUnmuted", [](Manager& m) { m.NotifyVoipUnmuted(); });
}
void VoIPNotificationsDelegate::voipMuteChangeFailed(int code) {
  toManager("voipMuteChangeFailed", [&](Manager& m) { m.NotifyVoipMuteChangeFailed(code); });
}
// Both levels have the same type, so swapping them would still compile; the order is input, then
// output.
void VoIPNotificationsDelegate::voipSpeechLevelsUpdated(unsigned input, unsigned output) {
  toManager("voipSpeechLevelsUpdated",
            [&](Manager& m) { m.NotifyVoipSpeechLevelsUpdated(input, output); });
}
void VoIPNotificationsDelegate::voipDTMFSent() {
  toManager("voipDTMFSent", [](Manager& m) { m.NotifyVoipDTMFSent(); });
}
void VoIPNotificationsDelegate::voipDTMFSendFailed(int code) {
  toManager("voipDTMFSendFailed", [&](Manager& m) { m.NotifyVoipDTMFSendFailed(code); });
}
// These levels are signed ints, whereas voipSpeechLevelsUpdated carries unsigned ones. They go on
// in the order received.
void VoIPNotificationsDelegate::voipVolumeLevelsUpdated(int first, int second) {
  toManager("voipVolumeLevelsUpdated",
            [&](Manager& m) { m.NotifyVoipVolumeLevelsUpdated(first, second); });
}
void VoIPNotificationsDelegate::voipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  toManager("voipMediaOnHold", [&](Manager& m) { m.NotifyVoipMediaOnHold(onHold, type); });
}
// The playout check reports with a completed flag, which the record check below does not have, so
// the two cannot share one handler signature.
void VoIPNotificationsDelegate::voipPlayoutDeviceChecked(int device, unsigned level,
                                                         bool completed) {
  toManager("voipPlayoutDeviceChecked",
            [&](Manager& m) { m.NotifyVoipPlayoutDeviceChecked(device, level, completed); });
}
void VoIPNotificationsDelegate::voipRecordDeviceChecked(int device, unsigned level) {
  toManager("voipRecordDeviceChecked",
            [&](Manager& m) { m.NotifyVoipRecordDeviceChecked(device, level); });
}
void VoIPNotificationsDelegate::voipPlayoutDeviceChanged(int device) {
  toManager("voipPlayoutDeviceChanged",
            [&](Manager& m) { m.NotifyVoipPlayoutDeviceChanged(device); });
}
void VoIPNotificationsDelegate::voipRecordDeviceChanged(int device) {
  toManager("voipRecordDeviceChanged",
            [&](Manager& m) { m.NotifyVoipRecordDeviceChanged(device); });
}
void VoIPNotificationsDelegate::voipWelcomePlayed() {
  toManager("voipWelcomePlayed", [](Manager& m) { m.NotifyVoipWelcomePlayed(); });
}
void VoIPNotificationsDelegate::voipAudioRingingTerminated(bool success) {
  toManager("voipAudioRingingTerminated",
            [&](Manager& m) { m.NotifyVoipAudioRingingTerminated(success); });
}

} // namespace kvx
