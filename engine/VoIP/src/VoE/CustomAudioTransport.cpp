/*
 * Chooses what a call sends for each block of sound the hardware records. The pause switch, the
 * soft-mute bits and the list of external devices are set through small locked methods, and the
 * recording callback reads them under the same mutex. It gathers the microphone and device frames,
 * mixes them when there are two or more, and hands one result to the wrapped transport. The mutex
 * stays held until that transport returns, so a setting changes between blocks and not within one.
 */
#include "VoE/CustomAudioTransport.h"

#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <vector>

namespace kvx {
namespace VoE {

CustomAudioTransport::CustomAudioTransport(webrtc::AudioMixer* mixer, webrtc::AudioProcessing* apm,
                                           webrtc::AudioTransport* transport)
    : webrtc::AudioTransportImpl(mixer, apm), m_pxTransport(transport) {
  m_xSilentFrame.Mute();
}

CustomAudioTransport::~CustomAudioTransport() = default;

// A device already listed is left as it is, with its pending start unchanged. start() is not
// called here; the flag makes the next recorded block do it.
void CustomAudioTransport::addExternalCaptureDevice(
    const std::shared_ptr<ExternalCaptureDevice>& device, bool start) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  for (const auto& d : m_xDevices)
    if (d.device == device) return;
  m_xDevices.push_back(DeviceDesc{device, start});
}

void CustomAudioTransport::removeExternalCaptureDevice(
    const std::shared_ptr<ExternalCaptureDevice>& device) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  for (auto it = m_xDevices.begin(); it != m_xDevices.end(); ++it)
    if (it->device == device) {
      // Adding refuses duplicates, so the first match is the only one.
      m_xDevices.erase(it);
      return;
    }
}

void CustomAudioTransport::pauseExternalCaptureDevices(bool paused) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  m_bPaused = paused;
}

bool CustomAudioTransport::isExternalCaptureDevicesPaused() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  return m_bPaused;
}

void CustomAudioTransport::setSoftMuteMode(uint32_t mode) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  m_uSoftMuteMode = mode;
}

uint32_t CustomAudioTransport::getSoftMuteMode() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  return m_uSoftMuteMode;
}

int32_t CustomAudioTransport::RecordedDataIsAvailable(const void* samples, size_t nSamples,
                                                      size_t bytesPerSample, size_t channels,
                                                      uint32_t rate, uint32_t totalDelayMS,
                                                      int32_t clockDrift, uint32_t currentMicLevel,
                                                      bool keyPressed, uint32_t& newMicLevel) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  // Set before the checks, so the caller has a level even when the block is refused with -1.
  newMicLevel = currentMicLevel;
  // Sizes from the device are checked before anything is copied.
  if (!m_pxTransport || !samples || bytesPerSample != 2 || channels == 0 || nSamples == 0 ||
      nSamples > webrtc::AudioFrame::kMaxDataSizeSamples / channels)
    return -1;

  std::vector<std::shared_ptr<ExternalCaptureDevice>> held; // kept alive while used
  std::vector<const webrtc::AudioFrame*> external;
  for (auto& d : m_xDevices) {
    held.push_back(d.device);
    // Cleared before the call, so a device gets one start for each time it is added, on the thread
    // that delivers recorded blocks.
    if (d.startPending) {
      d.startPending = false;
      d.device->start();
    }
    if (!d.device->isActive()) continue;
    d.device->setFormat(static_cast<int>(rate), channels);
    // Taken even while paused or sound-muted and dropped further down, so those switches decide
    // only what is sent.
    const webrtc::AudioFrame* f = d.device->getFrame(nSamples);
    if (f && !f->muted()) external.push_back(f);
  }

  std::vector<webrtc::AudioFrame*> mix;
  if (!(m_uSoftMuteMode & Mic)) {
    m_xMicFrame.UpdateFrame(0, static_cast<const int16_t*>(samples), nSamples,
                            static_cast<int>(rate), webrtc::AudioFrame::kUndefined,
                            webrtc::AudioFrame::kVadUnknown, channels);
    mix.push_back(&m_xMicFrame);
  }
  std::vector<std::unique_ptr<webrtc::AudioFrame>> copies;
  if (!(m_uSoftMuteMode & SoundSharing) && !m_bPaused)
    for (const webrtc::AudioFrame* f : external) {
      // Copied because downmixing below changes a frame in place, and the device's own frame must
      // stay as it was.
      copies.emplace_back(new webrtc::AudioFrame);
      copies.back()->CopyFrom(*f);
      mix.push_back(copies.back().get());
    }

  const webrtc::AudioFrame* chosen;
  size_t outChannels;
  auto silence = [&] {
    // A null data pointer marks the frame muted, so data() gives zeros in this block's format.
    m_xSilentFrame.UpdateFrame(0, nullptr, nSamples, static_cast<int>(rate),
                               webrtc::AudioFrame::kUndefined, webrtc::AudioFrame::kVadUnknown,
                               channels);
    chosen = &m_xSilentFrame;
    outChannels = channels;
  };
  if (mix.empty()) {
    silence();
  } else if (mix.size() == 1) {
    chosen = mix[0];
    outChannels = mix[0]->num_channels_;
  } else {
    // A mono microphone with a stereo device gives target 1, so the device's copy is downmixed;
    // six microphone channels give target 2.
    const size_t target = std::min<size_t>(channels, 2);
    std::vector<const webrtc::AudioFrame*> frames;
    for (webrtc::AudioFrame* f : mix) {
      if (f->num_channels_ > target) webrtc::DownmixChannels(target, f);
      frames.push_back(f);
    }
    m_xCombiner.Combine(frames, target, static_cast<int>(rate), &m_xMixFrame);
    chosen = &m_xMixFrame;
    outChannels = target;
  }
  // A device frame of another length than the microphone's is not passed on.
  if (chosen->samples_per_channel_ != nSamples) silence();
  // A lone stereo device frame stays stereo beside a muted mono microphone, hence outChannels and
  // not channels.
  return m_pxTransport->RecordedDataIsAvailable(chosen->data(), nSamples, bytesPerSample,
                                                outChannels, rate, totalDelayMS, clockDrift,
                                                currentMicLevel, keyPressed, newMicLevel);
}

} // namespace VoE
} // namespace kvx
