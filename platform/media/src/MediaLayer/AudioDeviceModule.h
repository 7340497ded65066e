#pragma once

// Speakers and microphones. Entry 0 of each device list stands for the
// system's default device (its name contains the default's name); entries 1
// and up are the devices. The module's threads drive the registered
// transport every 10 ms while playing or recording.

#include "MediaLayer/RefCount.h"

#include <cstdint>

namespace vxmedia {

class AudioTransport;

class AudioDeviceModule : public RefCountInterface {
public:
  enum AudioLayer { kPlatformDefaultAudio = 0, kLinuxPulseAudio = 4, kDummyAudio = 5 };
  static constexpr int kAdmMaxDeviceNameSize = 128;
  static constexpr int kAdmMaxGuidSize = 128;

  // PulseAudio for the default layer; null when the layer is unknown.
  static RefPtr<AudioDeviceModule> Create(AudioLayer layer = kPlatformDefaultAudio);

  virtual int32_t RegisterAudioCallback(AudioTransport* transport) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;

  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
};

} // namespace vxmedia
