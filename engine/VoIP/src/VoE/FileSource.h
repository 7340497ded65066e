#pragma once

// A mixer source that plays a WAV file in 10 ms frames, once or in a loop,
// measures its level and tells the voice engine when a single play ends.

#include "MediaLayer/AudioFrame.h"
#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioUtil.h"
#include "MediaLayer/WavReader.h"
#include "MediaLayer/WebRTCNames.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kvx {
namespace VoE {

class FileSource : public webrtc::AudioMixer::Source,
                   public std::enable_shared_from_this<FileSource> {
public:
  // Opens the file; throws std::runtime_error when it is not a WAV file the
  // layer can play (its 10 ms frame must fit a frame buffer).
  FileSource(uint32_t id, const std::string& path, bool loop);
  ~FileSource() override;

  AudioFrameInfo GetAudioFrameWithInfo(int sampleRate, webrtc::AudioFrame* frame) override;
  int Ssrc() const override { return 0; }
  int PreferredSampleRate() const override { return m_iSampleRate; }

  void reset();
  bool hasEnded() const { return m_bEnded.load(); }
  // 0..32767.
  int audioLevel() const;
  const std::string& path() const { return m_sPath; }

private:
  const uint32_t m_uId;
  const std::string m_sPath;
  const bool m_bLoop;
  mutable Utils::Mutex m_xMutex;
  webrtc::voe::AudioLevel m_xLevel VX_GUARDED_BY(m_xMutex);
  std::unique_ptr<webrtc::WavReader> m_pxReader;
  int32_t m_iSampleRate = 0;
  uint32_t m_uSamplesPer10ms = 0;
  uint32_t m_uChannels = 0;
  std::atomic<bool> m_bEnded{false};
};

} // namespace VoE
} // namespace kvx
