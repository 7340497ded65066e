/*
 * Joins the audio device to the streams. Recorded audio passes through voice processing and
 * metering to each registered sender, while playout is pulled from the mixer, shown to voice
 * processing as the echo reference and copied to the device. Capture and render hold separate
 * mutexes, so neither direction waits for the other here.
 */
#include "MediaLayer/AudioState.h"

#include "MediaLayer/AudioDeviceModule.h"
#include "MediaLayer/Logging.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <cstring>

namespace vxmedia {

AudioTransportImpl::AudioTransportImpl(AudioMixer* mixer, AudioProcessing* apm)
    : m_mixer(mixer), m_apm(apm) {}

// A sender listed twice would get each captured frame twice, so a repeated add is ignored.
void AudioTransportImpl::AddSender(AudioSender* sender) {
  Utils::LockGuard<Utils::Mutex> lock(m_captureMutex);
  if (std::find(m_senders.begin(), m_senders.end(), sender) == m_senders.end())
    m_senders.push_back(sender);
}

// Frames are delivered under the same lock, so once this returns the sender is no longer being
// called. A sender must not remove itself from within SendAudioData.
void AudioTransportImpl::RemoveSender(AudioSender* sender) {
  Utils::LockGuard<Utils::Mutex> lock(m_captureMutex);
  m_senders.erase(std::remove(m_senders.begin(), m_senders.end(), sender), m_senders.end());
}

int32_t AudioTransportImpl::RecordedDataIsAvailable(const void* samples, size_t nSamples,
                                                    size_t bytesPerSample, size_t channels,
                                                    uint32_t rate, uint32_t totalDelayMS, int32_t,
                                                    uint32_t currentMicLevel, bool,
                                                    uint32_t& newMicLevel) {
  // Returned unchanged, even for rejected input, so no microphone volume change is asked for.
  newMicLevel = currentMicLevel;
  // Dividing the limit by the channel count avoids overflow in a product; zero channels are ruled
  // out before the division.
  if (!samples || bytesPerSample != 2 || channels == 0 || channels > 8 || rate < 8000 ||
      rate > 96000 || nSamples == 0 || nSamples > AudioFrame::kMaxDataSizeSamples / channels)
    return -1;
  Utils::LockGuard<Utils::Mutex> lock(m_captureMutex);
  m_captureFrame.UpdateFrame(0, static_cast<const int16_t*>(samples), nSamples,
                             static_cast<int>(rate), AudioFrame::kNormalSpeech,
                             AudioFrame::kVadUnknown, channels);
  if (m_apm) {
    // Set before each frame, because echo cancellation has to line up the capture with what was
    // played.
    m_apm->set_stream_delay_ms(static_cast<int>(totalDelayMS));
    // The result is not needed: a frame at an unsupported rate, such as 44100 Hz, comes back
    // untouched and is still sent.
    m_apm->ProcessStream(&m_captureFrame);
  }
  m_level.ComputeLevel(m_captureFrame, 0.01);
  m_inputLevel = m_level.LevelFullRange();
  for (AudioSender* s : m_senders)
    s->SendAudioData(m_captureFrame);
  return 0;
}

// Serves exactly 10 ms per call, for example 480 samples per channel at 48 kHz. On bad arguments
// it reports zero samples and leaves the buffer alone. Both times are set to -1 since none is
// known here.
int32_t AudioTransportImpl::NeedMorePlayData(size_t nSamples, size_t bytesPerSample,
                                             size_t channels, uint32_t rate, void* out,
                                             size_t& nSamplesOut, int64_t* elapsedTimeMs,
                                             int64_t* ntpTimeMs) {
  nSamplesOut = 0;
  if (elapsedTimeMs) *elapsedTimeMs = -1;
  if (ntpTimeMs) *ntpTimeMs = -1;
  if (!out || bytesPerSample != 2 || channels == 0 || channels > 8 || rate < 8000 || rate > 96000 ||
      nSamples != rate / 100 || nSamples * channels > AudioFrame::kMaxDataSizeSamples)
    return -1;
  Utils::LockGuard<Utils::Mutex> lock(m_renderMutex);
  if (m_mixer)
    m_mixer->Mix(channels, static_cast<int>(rate), &m_renderFrame);
  else
    m_renderFrame.UpdateFrame(0, nullptr, nSamples, static_cast<int>(rate),
                              AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, channels);
  // Runs after mixing, so the echo reference is the same audio the device gets.
  if (m_apm) m_apm->ProcessReverseStream(&m_renderFrame);
  std::memcpy(out, m_renderFrame.data(), nSamples * channels * sizeof(int16_t));
  nSamplesOut = nSamples;
  return 0;
}

// Same pull as NeedMorePlayData, but the mix is not given to voice processing. A rejected call
// leaves the output buffer unwritten.
void AudioTransportImpl::PullRenderData(int bits, int rate, size_t channels, size_t frames,
                                        void* out, int64_t* elapsedTimeMs, int64_t* ntpTimeMs) {
  if (elapsedTimeMs) *elapsedTimeMs = -1;
  if (ntpTimeMs) *ntpTimeMs = -1;
  if (!out || bits != 16 || channels == 0 || channels > 8 || rate < 8000 || rate > 96000 ||
      frames != static_cast<size_t>(rate / 100))
    return;
  Utils::LockGuard<Utils::Mutex> lock(m_renderMutex);
  if (m_mixer)
    m_mixer->Mix(channels, rate, &m_renderFrame);
  else
    m_renderFrame.UpdateFrame(0, nullptr, frames, rate, AudioFrame::kNormalSpeech,
                              AudioFrame::kVadUnknown, channels);
  std::memcpy(out, m_renderFrame.data(), frames * channels * sizeof(int16_t));
}

RefPtr<AudioState> AudioState::Create(const Config& config) {
  return makeRef<AudioState>(config);
}

AudioState::AudioState(const Config& config)
    : m_config(config), m_transport(config.audio_mixer.get(), config.audio_processing.get()) {}

AudioState::~AudioState() = default;

// Without a mixer this does nothing, and playout is then silent.
void AudioState::AddReceivingStream(AudioMixer::Source* source) {
  if (m_config.audio_mixer) m_config.audio_mixer->AddSource(source);
}

void AudioState::RemoveReceivingStream(AudioMixer::Source* source) {
  if (m_config.audio_mixer) m_config.audio_mixer->RemoveSource(source);
}

} // namespace vxmedia
