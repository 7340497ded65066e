#include "VoE/FileSource.h"
#include "Utils/ThreadAnnotations.h"

#include "VoE/Engine.h"

#include <stdexcept>

namespace kvx {
namespace VoE {

FileSource::FileSource(uint32_t id, const std::string& path, bool loop)
    : m_uId(id), m_sPath(path), m_bLoop(loop) {
  reset();
}

FileSource::~FileSource() = default;

void FileSource::reset() {
  std::unique_ptr<webrtc::WavReader> reader(new webrtc::WavReader(m_sPath));
  const int rate = reader->sample_rate();
  const size_t channels = reader->num_channels();
  const size_t per10ms = static_cast<size_t>(rate / 100);
  // Refused at open: a frame that could not hold 10 ms of this file.
  if (per10ms == 0 || channels == 0 || per10ms > webrtc::AudioFrame::kMaxDataSizeSamples / channels)
    throw std::runtime_error("WAV file " + m_sPath + " has an unsupported format (" +
                             std::to_string(rate) + " Hz, " + std::to_string(channels) +
                             " channels)");
  m_pxReader = std::move(reader);
  m_iSampleRate = rate;
  m_uSamplesPer10ms = static_cast<uint32_t>(per10ms);
  m_uChannels = static_cast<uint32_t>(channels);
  m_bEnded = false;
}

webrtc::AudioMixer::Source::AudioFrameInfo
FileSource::GetAudioFrameWithInfo(int sampleRate, webrtc::AudioFrame* frame) {
  frame->samples_per_channel_ = m_uSamplesPer10ms;
  frame->sample_rate_hz_ = sampleRate;
  frame->num_channels_ = m_uChannels;
  const size_t want = static_cast<size_t>(m_uSamplesPer10ms) * m_uChannels;
  const size_t got = m_pxReader->ReadSamples(want, frame->mutable_data());
  if (got == want) {
    Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
    m_xLevel.ComputeLevel(*frame, static_cast<double>(frame->samples_per_channel_) /
                                      (sampleRate > 0 ? sampleRate : m_iSampleRate));
    return AudioFrameInfo::kNormal;
  }
  frame->Mute();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
    m_xLevel.Clear();
  }
  if (!m_bEnded) {
    if (m_bLoop) {
      // A loop rewinds without ever reading as ended: the player's check on
      // the engine thread stops whatever has ended, and a rewind seen
      // half-way (the file being reopened) would stop the loop.
      try {
        reset();
      } catch (const std::exception&) {
        // The file went away under a loop: it stays ended.
        m_bEnded = true;
      }
    } else {
      m_bEnded = true;
      if (auto engine = Engine::instance()) engine->fileSourceEnded(m_uId, this);
    }
  }
  return AudioFrameInfo::kMuted;
}

int FileSource::audioLevel() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  return m_xLevel.LevelFullRange();
}

} // namespace VoE
} // namespace kvx
