/*
 * Pulls 10 ms from each registered source, converts it and passes the usable frames to the
 * combiner. One mutex is held for the whole of Mix, so RemoveSource waits for a running mix to
 * end. A source that fails, is muted or cannot be converted is left out of that round only.
 */
#include "MediaLayer/AudioMixer.h"

#include "Utils/ThreadAnnotations.h"

namespace vxmedia {

RefPtr<AudioMixerImpl> AudioMixerImpl::Create() {
  return makeRef<AudioMixerImpl>();
}

bool AudioMixerImpl::AddSource(Source* source) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& e : m_sources)
    if (e.source == source) return false;
  Entry e;
  e.source = source;
  // Each source owns its frames, so the pointers gathered in Mix stay valid until they are
  // combined.
  e.frame.reset(new AudioFrame);
  e.converted.reset(new AudioFrame);
  e.resampler.reset(new Resampler);
  m_sources.push_back(std::move(e));
  return true;
}

void AudioMixerImpl::RemoveSource(Source* source) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto it = m_sources.begin(); it != m_sources.end(); ++it)
    if (it->source == source) {
      m_sources.erase(it);
      return;
    }
}

size_t AudioMixerImpl::sourceCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_sources.size();
}

void AudioMixerImpl::Mix(size_t channels, int rate, AudioFrame* out) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  std::vector<const AudioFrame*> frames;
  for (auto& e : m_sources) {
    int asked = e.source->PreferredSampleRate();
    if (asked < 8000 || asked > 96000) asked = rate;
    e.frame->Reset();
    auto info = e.source->GetAudioFrameWithInfo(asked, e.frame.get());
    if (info != Source::AudioFrameInfo::kNormal || e.frame->muted()) continue;
    AudioFrame* f = e.frame.get();
    // The frame's own sample count tells its true rate.
    if (f->num_channels_ == 0 || f->samples_per_channel_ == 0 ||
        f->samples() > AudioFrame::kMaxDataSizeSamples)
      continue;
    // A frame of 480 samples per channel is 48000 Hz, whatever rate the source wrote.
    f->sample_rate_hz_ = static_cast<int>(f->samples_per_channel_ * 100);
    if (f->sample_rate_hz_ != rate) {
      if (!e.resampler->Resample(*f, rate, e.converted.get())) continue;
      f = e.converted.get();
    }
    RemixFrame(channels, f);
    if (f->num_channels_ != channels) continue;
    frames.push_back(f);
  }
  // Combine also runs with no frames.
  m_combiner.Combine(frames, channels, rate, out);
}

} // namespace vxmedia
