/*
 * Declares the VoIP counterpart of the video channel, with a single record type for the whole
 * family. The manager's Notify methods fill that record, and the observer unpacks it into calls on
 * the CVoIPNotifications interface it inherits.
 */
#pragma once

// The VoIP family: record, manager and observer.

#include "TR3/DelegateManagers/DelegateManagerBase.h"
#include "TR3/DelegateManagers/VoIPEvents.h"
#include "UI/notifications/VoIPNotifications.h"

#include <cstdint>

// Holds the arguments of any one VoIP event. Which fields count depends on the event type; the
// others stay at their defaults.
class CVoIPNotificationsObserverData : public CBaseObserverData {
public:
  int32_t failureCode = 0;
  uint32_t inputLevel = 0;
  uint32_t outputLevel = 0;
  // Used by the two device checks, apart from the input and output levels of the speech event.
  uint32_t level = 0;
  int32_t firstVolume = 0;
  int32_t secondVolume = 0;
  tvrq::types::MediaHoldType holdType{};
  bool onHold = false;
  // Shared by the playout and record events, checked and changed alike; the event type says which
  // kind of device is meant.
  int32_t device = 0;
  // Means completed after a playout check and success after the ringing has ended.
  bool flag = false;
};

class CVoIPNotificationsDelegateManager : public DelegateManagerBase {
public:
  CVoIPNotificationsDelegateManager();
  ~CVoIPNotificationsDelegateManager() override;

  virtual void NotifyVoipStarted();
  virtual void NotifyVoipStartFailed();
  virtual void NotifyVoipStopped();
  virtual void NotifyVoipStopFailed();
  virtual void NotifyVoipMuted();
  virtual void NotifyVoipUnmuted();
  virtual void NotifyVoipMuteChangeFailed(int code);
  virtual void NotifyVoipSpeechLevelsUpdated(unsigned input, unsigned output);
  virtual void NotifyVoipDTMFSent();
  virtual void NotifyVoipDTMFSendFailed(int code);
  virtual void NotifyVoipVolumeLevelsUpdated(int first, int second);
  virtual void NotifyVoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type);
  virtual void NotifyVoipPlayoutDeviceChecked(int device, unsigned level, bool completed);
  virtual void NotifyVoipRecordDeviceChecked(int device, unsigned level);
  virtual void NotifyVoipPlayoutDeviceChanged(int device);
  virtual void NotifyVoipRecordDeviceChanged(int device);
  virtual void NotifyVoipWelcomePlayed();
  virtual void NotifyVoipAudioRingingTerminated(bool success);
};

class CVoIPNotificationsObserver : public CBaseObserver, public CVoIPNotifications {
public:
  explicit CVoIPNotificationsObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  void Notification(CBaseObserverData* data) override;
};
