#pragma once

// Carries the VoIP events to the GTK main thread; volume levels stop here.

#include "TR3/DelegateManagers/VoIPNotificationsDelegateManager.h"
#include "UI/adaptors/NotificationsAdaptor.h"

class CVoIPNotificationsAdaptor final : public CNotificationsAdaptor<CVoIPNotifications>,
                                        private CVoIPNotificationsObserver {
public:
  explicit CVoIPNotificationsAdaptor(CVoIPNotificationsDelegateManager* manager);
  ~CVoIPNotificationsAdaptor() override;

  void OnvoipStarted() override;
  void OnvoipStartFailed() override;
  void OnvoipStopped() override;
  void OnvoipStopFailed() override;
  void OnvoipMuted() override;
  void OnvoipUnmuted() override;
  void OnvoipMuteChangeFailed(int code) override;
  void OnvoipSpeechLevelsUpdated(unsigned input, unsigned output) override;
  void OnvoipDTMFSent() override;
  void OnvoipDTMFSendFailed(int code) override;
  void OnvoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void OnvoipPlayoutDeviceChecked(int device, unsigned level, bool completed) override;
  void OnvoipRecordDeviceChecked(int device, unsigned level) override;
  void OnvoipPlayoutDeviceChanged(int device) override;
  void OnvoipRecordDeviceChanged(int device) override;
  void OnvoipWelcomePlayed() override;
  void OnvoipAudioRingingTerminated(bool success) override;
};
