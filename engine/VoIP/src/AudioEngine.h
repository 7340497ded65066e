#pragma once

// The audio facade of a call line, as the media dispatcher, the voice
// channel and the device checks use it. The call-line layer implements it.

#include <map>

namespace kvx {

class AudioEngine {
public:
  // The receiver the meeting client implements.
  class Agent {
  public:
    virtual ~Agent() = default;
    virtual void onActiveSpeakerUpdated(unsigned sessionId, unsigned level) = 0;
    virtual void onActiveSpeakerUpdated(const std::map<unsigned, int>& speakers) = 0;
    virtual void onAudioRingingTerminated(bool byTimeout) = 0;
    virtual void onRecordDeviceInitError(int error) = 0;
    virtual void onSpeechLevelsUpdated(unsigned input, unsigned output) = 0;
    virtual void onVolumeLevelsUpdated(int mic, int speaker) = 0;
    virtual void onPlayoutDeviceChecked(int device, unsigned level, bool finished) = 0;
    virtual void onRecordDeviceChecked(int device, unsigned level) = 0;
  };

  virtual ~AudioEngine() = default;

  virtual Agent* agent() const = 0;
  virtual bool announceSpeechLevels() const = 0;
  virtual bool announceVolumeLevels() const = 0;
  virtual bool ringingToneEnabled() const = 0;
  virtual unsigned ringingToneTimeout() const = 0;
  virtual bool busyToneEnabled() const = 0;
  virtual unsigned busyToneTimeout() const = 0;
  virtual int playoutDevice() const = 0;
  virtual int recordDevice() const = 0;

  // Device checks outside a call (index 0: the system default); an index
  // out of range raises "Playout device is out of range" or "Record device
  // is out of range".
  virtual void checkPlayoutDevice(int device) = 0;
  virtual void checkRecordDevice(int device) = 0;
  virtual void stopPlayoutDeviceCheck() = 0;
  virtual void stopRecordDeviceCheck() = 0;
  virtual void setPlayoutDevice(int device) = 0;
  virtual void setRecordDevice(int device) = 0;

  // Forwarded to the voice channel's operations of the same names.
  virtual void restartAudioDevices() = 0;
  virtual void setSoundSharingEnabled(bool enabled) = 0;
  virtual void setSoundSharingPaused(bool paused) = 0;
  virtual bool isSoundSharingEnabled() const = 0;
  virtual bool isSoundSharingPaused() const = 0;
  virtual void setSoftMuteMode(int mode) = 0;
  virtual int getSoftMuteMode() const = 0;

  // Notifications from the call's session (on the VoIP service's io_context
  // thread): speech and volume levels, and a changed active-speaker map.
  virtual void onSpeechLevelsUpdated(unsigned /*input*/, unsigned /*output*/) {}
  virtual void onVolumeLevelsUpdated(unsigned /*mic*/, unsigned /*speaker*/) {}
  virtual void onActiveSpeakerUpdated(const std::map<unsigned, int>& /*levels*/) {}
};

} // namespace kvx
