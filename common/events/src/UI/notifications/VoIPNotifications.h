#pragma once

// The UI side of the meeting's audio-call events. Empty default bodies.

#include "proxies/MeetingTypes.h"

class CVoIPNotifications {
public:
  virtual ~CVoIPNotifications() = default;

  virtual void OnvoipStarted() {}
  virtual void OnvoipStartFailed() {}
  virtual void OnvoipStopped() {}
  virtual void OnvoipStopFailed() {}
  virtual void OnvoipMuted() {}
  virtual void OnvoipUnmuted() {}
  virtual void OnvoipMuteChangeFailed(int) {}
  virtual void OnvoipSpeechLevelsUpdated(unsigned, unsigned) {}
  virtual void OnvoipDTMFSent() {}
  virtual void OnvoipDTMFSendFailed(int) {}
  virtual void OnvoipVolumeLevelsUpdated(int, int) {}
  virtual void OnvoipMediaOnHold(bool, tvrq::types::MediaHoldType) {}
  virtual void OnvoipPlayoutDeviceChecked(int, unsigned, bool) {}
  virtual void OnvoipRecordDeviceChecked(int, unsigned) {}
  virtual void OnvoipPlayoutDeviceChanged(int) {}
  virtual void OnvoipRecordDeviceChanged(int) {}
  virtual void OnvoipWelcomePlayed() {}
  virtual void OnvoipAudioRingingTerminated(bool) {}
};
