#pragma once

// Joins a device module, a mixer and the voice processing: the transport
// takes captured audio through the processing to every sending stream, and
// gives the device the mix of the receiving streams (which the processing
// also sees as the echo reference).

#include "MediaLayer/AudioDeviceModule.h"
#include "MediaLayer/AudioFrame.h"
#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/AudioTransport.h"
#include "MediaLayer/RefCount.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vxmedia {

// What a send stream offers the capture path.
class AudioSender {
public:
  // 10 ms of processed capture audio, on the capture thread.
  virtual void SendAudioData(const AudioFrame& frame) = 0;

protected:
  virtual ~AudioSender() = default;
};

class AudioTransportImpl : public AudioTransport {
public:
  AudioTransportImpl(AudioMixer* mixer, AudioProcessing* apm);
  ~AudioTransportImpl() override = default;

  int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples, size_t nBytesPerSample,
                                  size_t nChannels, uint32_t samplesPerSec, uint32_t totalDelayMS,
                                  int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                  uint32_t& newMicLevel) override;
  int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                           uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                           int64_t* elapsedTimeMs, int64_t* ntpTimeMs) override;
  void PullRenderData(int bitsPerSample, int sampleRate, size_t numberOfChannels,
                      size_t numberOfFrames, void* audioData, int64_t* elapsedTimeMs,
                      int64_t* ntpTimeMs) override;

  void AddSender(AudioSender* sender);
  void RemoveSender(AudioSender* sender);
  // Peak level of the processed capture audio, 0..32767.
  int inputLevel() const { return m_inputLevel.load(); }

private:
  AudioMixer* m_mixer;
  AudioProcessing* m_apm;
  Utils::Mutex m_captureMutex, m_renderMutex;
  std::vector<AudioSender*> m_senders VX_GUARDED_BY(m_captureMutex);
  AudioFrame m_captureFrame, m_renderFrame;
  AudioLevel m_level;
  std::atomic<int> m_inputLevel{0};
};

class AudioState : public RefCountInterface {
public:
  struct Config {
    RefPtr<AudioMixer> audio_mixer;
    RefPtr<AudioProcessing> audio_processing;
    RefPtr<AudioDeviceModule> audio_device_module;
  };
  static RefPtr<AudioState> Create(const Config& config);

  explicit AudioState(const Config& config);
  ~AudioState() override;
  AudioTransportImpl* audio_transport() { return &m_transport; }
  AudioDeviceModule* audio_device_module() const { return m_config.audio_device_module.get(); }
  AudioProcessing* audio_processing() const { return m_config.audio_processing.get(); }
  AudioMixer* mixer() const { return m_config.audio_mixer.get(); }

  void AddSendingStream(AudioSender* sender) { m_transport.AddSender(sender); }
  void RemoveSendingStream(AudioSender* sender) { m_transport.RemoveSender(sender); }
  void AddReceivingStream(AudioMixer::Source* source);
  void RemoveReceivingStream(AudioMixer::Source* source);

private:
  Config m_config;
  AudioTransportImpl m_transport;
};

} // namespace vxmedia
