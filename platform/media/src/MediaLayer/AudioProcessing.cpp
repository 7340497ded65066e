// The one source file that sees the system's audio processing library: its
// header declares names in the same namespace that the layer's alias header
// uses, so it stays confined here.
#include "MediaLayer/AudioProcessing.h"

#include "MediaLayer/AudioFrame.h"
#include "MediaLayer/Logging.h"
#include "Utils/ThreadAnnotations.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vxmedia {
namespace {

namespace lib = ::webrtc;

// Forwards to the library's noise suppressor. The pointer belongs to the library's processor, so
// this object must not be used after that one is gone.
class NsImpl : public NoiseSuppression {
public:
  explicit NsImpl(lib::NoiseSuppression* ns) : m_ns(ns) {}
  int Enable(bool on) override { return m_ns->Enable(on); }
  bool is_enabled() const override { return m_ns->is_enabled(); }
  int set_level(Level l) override {
    // The range is checked before the cast, which relies on both enums numbering their levels
    // alike.
    if (l < kLow || l > kVeryHigh) return AudioProcessing::kBadParameterError;
    return m_ns->set_level(static_cast<lib::NoiseSuppression::Level>(l));
  }
  Level level() const override { return static_cast<Level>(m_ns->level()); }

private:
  lib::NoiseSuppression* m_ns;
};

// The same kind of wrapper for the gain control, again around a pointer it does not own.
class AgcImpl : public GainControl {
public:
  explicit AgcImpl(lib::GainControl* gc) : m_gc(gc) {}
  int Enable(bool on) override { return m_gc->Enable(on); }
  bool is_enabled() const override { return m_gc->is_enabled(); }
  int set_mode(Mode m) override {
    if (m < kAdaptiveAnalog || m > kFixedDigital) return AudioProcessing::kBadParameterError;
    return m_gc->set_mode(static_cast<lib::GainControl::Mode>(m));
  }
  Mode mode() const override { return static_cast<Mode>(m_gc->mode()); }

private:
  lib::GainControl* m_gc;
};

class AudioProcessingImpl : public AudioProcessing {
public:
  explicit AudioProcessingImpl(const vxmedia::Config& options) {
    lib::Config c;
    // The library's Config takes ownership of the objects passed to Set, so nothing is deleted
    // here.
    c.Set<lib::DelayAgnostic>(new lib::DelayAgnostic(options.Get<DelayAgnostic>().enabled));
    c.Set<lib::ExtendedFilter>(new lib::ExtendedFilter(options.Get<ExtendedFilter>().enabled));
    c.Set<lib::ExperimentalNs>(new lib::ExperimentalNs(options.Get<ExperimentalNs>().enabled));
    c.Set<lib::ExperimentalAgc>(new lib::ExperimentalAgc(options.Get<ExperimentalAgc>().enabled));
    m_apm.reset(lib::AudioProcessing::Create(c));
    m_ns.reset(new NsImpl(m_apm->noise_suppression()));
    m_agc.reset(new AgcImpl(m_apm->gain_control()));
    // These limits are the scale of m_analogLevel, which starts near the middle at 128.
    m_apm->gain_control()->set_analog_level_limits(0, 255);
  }

  void ApplyConfig(const Config& config) override {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_config = config;
    const auto& ec = config.echo_canceller;
    // The two cancellers exclude each other: switch one off first.
    if (ec.enabled && ec.mobile_mode) {
      m_apm->echo_cancellation()->Enable(false);
      m_apm->echo_control_mobile()->Enable(true);
    } else {
      // This branch also handles a disabled canceller: both end up off.
      m_apm->echo_control_mobile()->Enable(false);
      m_apm->echo_cancellation()->Enable(ec.enabled);
      m_apm->echo_cancellation()->set_suppression_level(
          ec.legacy_moderate_suppression_level ? lib::EchoCancellation::kModerateSuppression
                                               : lib::EchoCancellation::kHighSuppression);
    }
    m_apm->high_pass_filter()->Enable(config.high_pass_filter.enabled);
  }

  Config GetConfig() const override {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    return m_config;
  }

  void SetExtraOptions(const vxmedia::Config& options) override {
    // Unlike the constructor, this passes no ExperimentalAgc, so that option counts only at
    // creation.
    lib::Config c;
    c.Set<lib::DelayAgnostic>(new lib::DelayAgnostic(options.Get<DelayAgnostic>().enabled));
    c.Set<lib::ExtendedFilter>(new lib::ExtendedFilter(options.Get<ExtendedFilter>().enabled));
    c.Set<lib::ExperimentalNs>(new lib::ExperimentalNs(options.Get<ExperimentalNs>().enabled));
    m_apm->SetExtraOptions(c);
  }

  int ProcessStream(AudioFrame* f) override {
    if (!prepare(*f, m_capture)) return kBadSampleRateError;
    // The library expects the delay to be set again before each capture frame.
    m_apm->set_stream_delay_ms(m_delay.load());
    if (m_apm->gain_control()->is_enabled() &&
        m_apm->gain_control()->mode() == lib::GainControl::kAdaptiveAnalog)
      m_apm->gain_control()->set_stream_analog_level(m_analogLevel);
    lib::StreamConfig sc(f->sample_rate_hz_, f->num_channels_);
    // Input and output are the same planes, so the result replaces the samples in place.
    int err = m_apm->ProcessStream(m_capture.ptrs.data(), sc, sc, m_capture.ptrs.data());
    if (m_apm->gain_control()->is_enabled() &&
        m_apm->gain_control()->mode() == lib::GainControl::kAdaptiveAnalog)
      m_analogLevel = m_apm->gain_control()->stream_analog_level();
    // The samples are written back whatever err says; the caller learns of an error from the
    // return value.
    finish(m_capture, f);
    return err;
  }

  int ProcessReverseStream(AudioFrame* f) override {
    if (!prepare(*f, m_render)) return kBadSampleRateError;
    lib::StreamConfig sc(f->sample_rate_hz_, f->num_channels_);
    int err = m_apm->ProcessReverseStream(m_render.ptrs.data(), sc, sc, m_render.ptrs.data());
    finish(m_render, f);
    return err;
  }

  int set_stream_delay_ms(int delay) override {
    // Delays are held to 0 to 500 ms: 700 becomes 500 and -20 becomes 0.
    m_delay = std::max(0, std::min(500, delay));
    return kNoError;
  }
  NoiseSuppression* noise_suppression() const override { return m_ns.get(); }
  GainControl* gain_control() const override { return m_agc.get(); }

private:
  // One float array holds the channels one after another, and ptrs points into it. Resizing data
  // can move it, so prepare sets the pointers again for each frame.
  struct Planes {
    std::vector<float> data;
    std::vector<float*> ptrs;
  };

  static bool prepare(const AudioFrame& f, Planes& p) {
    const int r = f.sample_rate_hz_;
    // Accepts one or two channels at four rates, with exactly 10 ms of samples: 48000 Hz needs 480
    // per channel. Anything else, such as 44100 Hz, is turned away before the planes are touched.
    if ((r != 8000 && r != 16000 && r != 32000 && r != 48000) ||
        f.samples_per_channel_ != static_cast<size_t>(r / 100) || f.num_channels_ < 1 ||
        f.num_channels_ > 2)
      return false;
    const size_t n = f.samples_per_channel_, ch = f.num_channels_;
    p.data.resize(n * ch);
    p.ptrs.resize(ch);
    const int16_t* d = f.data();
    for (size_t c = 0; c < ch; ++c) {
      // With 480 stereo samples channel 0 starts at 0 and channel 1 at 480. Sample i of channel c
      // comes from i * 2 + c and is scaled to the range from -1 to just below 1.
      p.ptrs[c] = p.data.data() + c * n;
      for (size_t i = 0; i < n; ++i)
        p.ptrs[c][i] = d[i * ch + c] / 32768.f;
    }
    return true;
  }

  static void finish(const Planes& p, AudioFrame* f) {
    const size_t n = f->samples_per_channel_, ch = f->num_channels_;
    // This un-mutes the frame, so even one that came in muted leaves with real samples.
    int16_t* d = f->mutable_data();
    for (size_t c = 0; c < ch; ++c)
      for (size_t i = 0; i < n; ++i) {
        // A value of 1.0 scales to 32768, one more than 16 bits can hold, and becomes 32767. The
        // limit comes before the cast because converting a float outside the range is undefined.
        float v = p.ptrs[c][i] * 32768.f;
        d[i * ch + c] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, v)));
      }
  }

  // Declared before the two wrappers and so destroyed after them, which keeps their pointers
  // valid.
  std::unique_ptr<lib::AudioProcessing> m_apm;
  std::unique_ptr<NsImpl> m_ns;
  std::unique_ptr<AgcImpl> m_agc;
  mutable Utils::Mutex m_mutex;
  Config m_config VX_GUARDED_BY(m_mutex);
  // Atomic, so the delay can be set while another thread processes a frame.
  std::atomic<int> m_delay{0};
  int m_analogLevel = 128;
  // Capture and render have separate planes, so neither direction overwrites the other's samples.
  Planes m_capture, m_render;
};

} // namespace

RefPtr<AudioProcessing> AudioProcessingBuilder::Create() {
  return Create(vxmedia::Config());
}

RefPtr<AudioProcessing> AudioProcessingBuilder::Create(const vxmedia::Config& options) {
  return makeRef<AudioProcessingImpl>(options);
}

} // namespace vxmedia
