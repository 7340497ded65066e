/*
 * Declares the receiver of the SDK's VoIP callbacks, whose overrides pass each event to the
 * application's VoIP manager; it has no fields and keeps nothing between events.
 */
#pragma once

// The application's VoIP delegate: no log; hold changes, the record-device
// error and the bundle operations keep the SDK's null bodies.

#include "proxies/NullDelegates.h"

namespace kvx {

// The override marks make the compiler reject a signature that no longer matches the base, where
// the event would otherwise end unseen in a null body.
class VoIPNotificationsDelegate : public tvrq::VoIPNotificationsNullDelegate {
public:
  VoIPNotificationsDelegate();
  ~VoIPNotificationsDelegate() override;

  void voipStarted() override;
  void voipStartFailed() override;
  void voipStopped() override;
  void voipStopFailed() override;
  void voipMuted() override;
  void voipUnmuted() override;
  void voipMuteChangeFailed(int code) override;
  void voipSpeechLevelsUpdated(unsigned input, unsigned output) override;
  void voipDTMFSent() override;
  void voipDTMFSendFailed(int code) override;
  void voipVolumeLevelsUpdated(int first, int second) override;
  void voipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void voipPlayoutDeviceChecked(int device, unsigned level, bool completed) override;
  void voipRecordDeviceChecked(int device, unsigned level) override;
  void voipPlayoutDeviceChanged(int device) override;
  void voipRecordDeviceChanged(int device) override;
  void voipWelcomePlayed() override;
  void voipAudioRingingTerminated(bool success) override;
};

} // namespace kvx
