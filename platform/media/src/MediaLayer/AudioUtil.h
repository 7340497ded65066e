#pragma once

// Frame operations of the layer: channel remixing, the level meter, the
// frame combiner with its limiter and a resampler on libspeexdsp.

#include "MediaLayer/AudioFrame.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace vxmedia {

// 2 -> 1, 4 -> 2 and 4 -> 1; other counts are left as they are.
void DownmixChannels(size_t targetChannels, AudioFrame* frame);
// Any count to any count: extra channels are dropped after a downmix where
// one applies, missing ones copy the first.
void RemixFrame(size_t targetChannels, AudioFrame* frame);

// Peak level of the recent frames, full range 0..32767, refreshed every ten
// frames (100 ms) and decaying by 4 between refreshes.
class AudioLevel {
public:
  void ComputeLevel(const AudioFrame& frame, double durationSeconds);
  int LevelFullRange() const { return m_level; }
  double TotalEnergy() const { return m_energy; }
  void Clear();

private:
  int m_absMax = 0;
  int m_count = 0;
  int m_level = 0;
  double m_energy = 0;
};

// Sums frames of one rate (others are brought to the output's channel
// count); the limiter keeps the sum under
// full scale with a fast attack and a slow release instead of clipping.
class FrameCombiner {
public:
  explicit FrameCombiner(bool useLimiter) : m_limiter(useLimiter) {}
  void Combine(const std::vector<const AudioFrame*>& frames, size_t channels, int sampleRateHz,
               AudioFrame* out);

private:
  bool m_limiter;
  float m_gain = 1.f;
  std::vector<float> m_sum;
  std::vector<std::unique_ptr<AudioFrame>> m_scratch;
};

// Converts between rates for one stream (its state carries over between
// calls); the same rate copies.
class Resampler {
public:
  Resampler() = default;
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  // Resamples `src` into `dst` at `dstRate`, keeping the channel count.
  // False when a rate is out of 8000..96000 or the result does not fit.
  bool Resample(const AudioFrame& src, int dstRate, AudioFrame* dst);
  // Plain buffers: in holds inFrames per channel, out room for outCapacity
  // per channel; returns the frames written per channel.
  size_t Resample(const int16_t* in, size_t inFrames, int inRate, int16_t* out, size_t outCapacity,
                  int outRate, size_t channels);

private:
  bool configure(int inRate, int outRate, size_t channels);
  SpeexResamplerState_* m_state = nullptr;
  int m_in = 0, m_out = 0;
  size_t m_channels = 0;
  std::vector<int16_t> m_fifo;
  size_t m_fifoChannels = 0;
};

} // namespace vxmedia
