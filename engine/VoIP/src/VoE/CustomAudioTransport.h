#pragma once

// Sits between a voice channel's device module and its audio state: decides
// what the call sends every 10 ms (the microphone, external sound, both
// mixed, or silence, by the soft-mute bits and the pause switch) and passes
// it on in the microphone's format. Playout is the base's, unchanged.

#include "Utils/ThreadAnnotations.h"
#include "VoE/ExternalCaptureDevice.h"

#include "MediaLayer/AudioFrame.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioUtil.h"
#include "MediaLayer/WebRTCNames.h"

#include <list>
#include <memory>
#include <mutex>

namespace kvx {
namespace VoE {

class CustomAudioTransport : public webrtc::AudioTransportImpl {
public:
  // Soft-mute bits (the scripts' SoftMuteType).
  enum SoftMuteType : uint32_t { Off = 0, Mic = 1, SoundSharing = 2, All = 3 };

  struct DeviceDesc {
    std::shared_ptr<ExternalCaptureDevice> device;
    bool startPending = false;
  };

  CustomAudioTransport(webrtc::AudioMixer* mixer, webrtc::AudioProcessing* apm,
                       webrtc::AudioTransport* transport);
  ~CustomAudioTransport() override;

  int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                  size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                  int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                  uint32_t& newMicLevel) override;

  void addExternalCaptureDevice(const std::shared_ptr<ExternalCaptureDevice>& device, bool start);
  void removeExternalCaptureDevice(const std::shared_ptr<ExternalCaptureDevice>& device);
  void pauseExternalCaptureDevices(bool paused);
  bool isExternalCaptureDevicesPaused() const;
  void setSoftMuteMode(uint32_t mode);
  uint32_t getSoftMuteMode() const;

private:
  mutable Utils::Mutex m_xMutex;
  webrtc::AudioTransport* m_pxTransport;
  std::list<DeviceDesc> m_xDevices VX_GUARDED_BY(m_xMutex);
  webrtc::FrameCombiner m_xCombiner{true};
  webrtc::AudioFrame m_xMicFrame;
  webrtc::AudioFrame m_xMixFrame;
  webrtc::AudioFrame m_xSilentFrame;
  bool m_bPaused = false;
  uint32_t m_uSoftMuteMode = 0;
};

} // namespace VoE
} // namespace kvx
