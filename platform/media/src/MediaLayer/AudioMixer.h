#pragma once

// Mixes the playout sources (receive streams, file sources) into one frame:
// each source is asked at its own preferred rate, converted to the mix rate
// and channel count, and summed under a limiter.

#include "MediaLayer/AudioUtil.h"
#include "MediaLayer/RefCount.h"
#include "Utils/ThreadAnnotations.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vxmedia {

class AudioMixer : public RefCountInterface {
public:
  class Source {
  public:
    enum class AudioFrameInfo { kNormal, kMuted, kError };
    // Fills 10 ms of audio; called on the playout thread.
    virtual AudioFrameInfo GetAudioFrameWithInfo(int sampleRateHz, AudioFrame* frame) = 0;
    virtual int Ssrc() const = 0;
    virtual int PreferredSampleRate() const = 0;
    virtual ~Source() = default;
  };

  // False when the source is already there. Once RemoveSource has returned,
  // the source is not called again.
  virtual bool AddSource(Source* source) = 0;
  virtual void RemoveSource(Source* source) = 0;
  virtual void Mix(size_t channels, int sampleRateHz, AudioFrame* out) = 0;
};

class AudioMixerImpl : public AudioMixer {
public:
  static RefPtr<AudioMixerImpl> Create();

  AudioMixerImpl() : m_combiner(true) {}
  bool AddSource(Source* source) override;
  void RemoveSource(Source* source) override;
  void Mix(size_t channels, int sampleRateHz, AudioFrame* out) override;
  size_t sourceCount() const;

private:
  struct Entry {
    Source* source;
    std::unique_ptr<AudioFrame> frame, converted;
    std::unique_ptr<Resampler> resampler;
  };
  mutable Utils::Mutex m_mutex;
  std::vector<Entry> m_sources VX_GUARDED_BY(m_mutex);
  FrameCombiner m_combiner VX_GUARDED_BY(m_mutex);
};

} // namespace vxmedia
