/*
 * Works on frames of interleaved 16-bit samples. The combiner adds its inputs up in floats,
 * remixing copies of those with another channel count, and scales the sum back to 16 bits. The
 * meter's peak, the combiner's gain and the resampler's converter and queue carry over from call
 * to call, so each stream or mix needs its own object, fed in order. The combiner and the frame
 * resampler put out 10 ms, which is rate / 100 samples per channel.
 */
#include "MediaLayer/AudioUtil.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vxmedia {

// Averages channels in place, walking forwards: the write index never passes the read index, so no
// sample is lost before it is used. The sums are taken as int, so two samples of 30000 give 60000
// >> 1 = 30000 instead of overflowing. An unsupported pair of counts leaves the frame untouched,
// which RemixFrame relies on.
void DownmixChannels(size_t target, AudioFrame* f) {
  const size_t n = f->samples_per_channel_;
  const size_t ch = f->num_channels_;
  if (!((ch == 2 && target == 1) || (ch == 4 && (target == 2 || target == 1)))) return;
  if (!f->muted()) {
    int16_t* d = f->mutable_data();
    for (size_t i = 0; i < n; ++i) {
      if (ch == 2) {
        d[i] = static_cast<int16_t>((d[2 * i] + d[2 * i + 1]) >> 1);
      } else if (target == 2) {
        int l = (d[4 * i] + d[4 * i + 1]) >> 1, r = (d[4 * i + 2] + d[4 * i + 3]) >> 1;
        d[2 * i] = static_cast<int16_t>(l);
        d[2 * i + 1] = static_cast<int16_t>(r);
      } else {
        d[i] = static_cast<int16_t>((d[4 * i] + d[4 * i + 1] + d[4 * i + 2] + d[4 * i + 3]) >> 2);
      }
    }
  }
  f->num_channels_ = target;
}

// Averages where DownmixChannels can, then copies or drops channels: 4 to 3 keeps the first three,
// 1 to 2 doubles the only one. A result too large for the frame leaves it with its old count, so
// callers have to check num_channels_ afterwards, as Combine does.
void RemixFrame(size_t target, AudioFrame* f) {
  if (target == 0 || f->num_channels_ == target) return;
  DownmixChannels(target, f);
  const size_t ch = f->num_channels_;
  if (ch == target) return;
  const size_t n = f->samples_per_channel_;
  if (n * target > AudioFrame::kMaxDataSizeSamples) return;
  if (!f->muted()) {
    int16_t* d = f->mutable_data();
    if (target > ch) { // backwards so the source is read before it is overwritten
      for (size_t i = n; i-- > 0;)
        for (size_t c = target; c-- > 0;)
          d[i * target + c] = d[i * ch + (c < ch ? c : 0)];
    } else {
      for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < target; ++c)
          d[i * target + c] = d[i * ch + c];
    }
  }
  f->num_channels_ = target;
}

void AudioLevel::ComputeLevel(const AudioFrame& frame, double durationSeconds) {
  const int16_t* d = frame.data();
  const size_t n = frame.samples();
  int peak = 0;
  double sq = 0;
  for (size_t i = 0; i < n; ++i) {
    int a = std::abs(static_cast<int>(d[i]));
    if (a > peak) peak = a;
    double x = d[i] / 32768.0;
    sq += x * x;
  }
  // Mean square, with full scale as 1, times the duration: a constant 16384 over 0.01 s adds 0.25
  // * 0.01 = 0.0025.
  if (n) m_energy += sq / n * durationSeconds;
  // The magnitude of -32768 is 32768, one above the range, hence the cap.
  m_absMax = std::max(m_absMax, std::min(peak, 32767));
  if (++m_count == 10) {
    m_count = 0;
    m_level = m_absMax;
    // A quarter of the old peak stays as the floor for the next ten frames, so in silence after a
    // loud sound the level steps down: 8000, 2000, 500.
    m_absMax >>= 2;
  }
}

// Resets the level only; the total energy is kept.
void AudioLevel::Clear() {
  m_absMax = 0;
  m_count = 0;
  m_level = 0;
}

void FrameCombiner::Combine(const std::vector<const AudioFrame*>& frames, size_t channels, int rate,
                            AudioFrame* out) {
  const size_t spc = static_cast<size_t>(rate / 100);
  if (channels == 0 || spc * channels > AudioFrame::kMaxDataSizeSamples) return;
  out->UpdateFrame(0, nullptr, spc, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                   channels);
  if (frames.empty()) return;
  const size_t total = spc * channels;
  m_sum.assign(total, 0.f);
  bool any = false;
  size_t scratchUsed = 0;
  for (const AudioFrame* f : frames) {
    // Frames of another length are skipped, not resampled, so sources have to deliver the output's
    // frame length.
    if (!f || f->muted() || f->samples_per_channel_ != spc) continue;
    if (f->num_channels_ != channels) {
      // Brought to the output's channel count on a copy.
      if (scratchUsed == m_scratch.size()) m_scratch.emplace_back(new AudioFrame);
      AudioFrame* c = m_scratch[scratchUsed++].get();
      c->CopyFrom(*f);
      RemixFrame(channels, c);
      if (c->num_channels_ != channels) continue;
      f = c;
    }
    const int16_t* d = f->data();
    const size_t m = std::min(total, f->samples());
    for (size_t i = 0; i < m; ++i)
      m_sum[i] += d[i];
    any = true;
  }
  if (!any) return;
  int16_t* o = out->mutable_data();
  float peak = 0;
  for (float v : m_sum)
    peak = std::max(peak, std::fabs(v));
  if (m_limiter) {
    // Attack at once to the gain this frame needs; release over ~100 ms.
    float needed = peak > 32767.f ? 32767.f / peak : 1.f;
    float start = m_gain;
    float end = needed < m_gain ? needed : std::min(1.f, m_gain + (1.f - m_gain) * 0.1f + 0.001f);
    // The release must not rise past what this frame's own peak allows.
    if (end > needed) end = needed;
    for (size_t i = 0; i < spc; ++i) {
      float g = needed < start ? needed : start + (end - start) * (i + 1) / spc;
      for (size_t c = 0; c < channels; ++c) {
        float v = m_sum[i * channels + c] * g;
        o[i * channels + c] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, v)));
      }
    }
    m_gain = end;
  } else {
    for (size_t i = 0; i < total; ++i)
      o[i] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, m_sum[i])));
  }
}

Resampler::~Resampler() {
  if (m_state) speex_resampler_destroy(m_state);
}

// Keeps the converter while rates and channels stay the same, since its filter history joins one
// call's audio to the next. After a failed init m_state is null, so the next call tries again.
bool Resampler::configure(int inRate, int outRate, size_t channels) {
  if (inRate < 8000 || inRate > 96000 || outRate < 8000 || outRate > 96000 || channels == 0 ||
      channels > 8)
    return false;
  if (m_state && m_in == inRate && m_out == outRate && m_channels == channels) return true;
  if (m_state) speex_resampler_destroy(m_state);
  int err = 0;
  m_state = speex_resampler_init(static_cast<spx_uint32_t>(channels), inRate, outRate, 3, &err);
  if (!m_state) return false;
  // Drops the filter's start-up zeros, which makes the first output shorter than later ones; the
  // queue in the frame version makes up for that.
  speex_resampler_skip_zeros(m_state);
  m_in = inRate;
  m_out = outRate;
  m_channels = channels;
  return true;
}

size_t Resampler::Resample(const int16_t* in, size_t inFrames, int inRate, int16_t* out,
                           size_t outCapacity, int outRate, size_t channels) {
  if (inRate == outRate) {
    size_t n = std::min(inFrames, outCapacity);
    std::memcpy(out, in, n * channels * sizeof(int16_t));
    return n;
  }
  if (!configure(inRate, outRate, channels)) return 0;
  // Both lengths count per channel and are updated by the library: afterwards outLen holds what
  // was written.
  spx_uint32_t inLen = static_cast<spx_uint32_t>(inFrames);
  spx_uint32_t outLen = static_cast<spx_uint32_t>(outCapacity);
  if (channels == 1)
    speex_resampler_process_int(m_state, 0, in, &inLen, out, &outLen);
  else
    speex_resampler_process_interleaved_int(m_state, in, &inLen, out, &outLen);
  return outLen;
}

bool Resampler::Resample(const AudioFrame& src, int dstRate, AudioFrame* dst) {
  const size_t ch = src.num_channels_;
  const size_t want = static_cast<size_t>(dstRate / 100);
  if (ch == 0 || want * ch > AudioFrame::kMaxDataSizeSamples || src.sample_rate_hz_ < 8000 ||
      src.sample_rate_hz_ > 96000 || dstRate < 8000 || dstRate > 96000)
    return false;
  if (src.muted()) {
    dst->UpdateFrame(src.timestamp_, nullptr, want, dstRate, src.speech_type_, src.vad_activity_,
                     ch);
    return true;
  }
  int16_t tmp[AudioFrame::kMaxDataSizeSamples];
  size_t got = Resample(src.data(), src.samples_per_channel_, src.sample_rate_hz_, tmp,
                        AudioFrame::kMaxDataSizeSamples / ch, dstRate, ch);
  // The converter's output per call varies by a sample around 10 ms: a
  // small queue hands out exactly 10 ms; it is primed with one frame of
  // silence only when it runs short.
  if (m_fifoChannels != ch) {
    m_fifo.clear();
    m_fifoChannels = ch;
  }
  m_fifo.insert(m_fifo.end(), tmp, tmp + got * ch);
  // Only the shortfall is filled, at the front: 470 mono samples where 480 are wanted get 10 zeros
  // before them.
  if (m_fifo.size() < want * ch) m_fifo.insert(m_fifo.begin(), want * ch - m_fifo.size(), 0);
  // Bounds the delay the queue can add: with 480 mono samples wanted, 1500 queued ones are cut to
  // the newest 960, and 480 remain after this call.
  if (m_fifo.size() > 3 * want * ch)
    m_fifo.erase(m_fifo.begin(), m_fifo.begin() + (m_fifo.size() - 2 * want * ch));
  bool ok = dst->UpdateFrame(src.timestamp_, m_fifo.data(), want, dstRate, src.speech_type_,
                             src.vad_activity_, ch);
  m_fifo.erase(m_fifo.begin(), m_fifo.begin() + want * ch);
  return ok;
}

} // namespace vxmedia
