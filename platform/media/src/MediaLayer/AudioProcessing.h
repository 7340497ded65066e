#pragma once

// Voice processing of the capture path: echo cancellation against the
// playout signal, noise suppression, gain control and the high-pass filter.
// Backed by the system's audio processing library (see AudioProcessing.cpp).

#include "MediaLayer/RefCount.h"

#include <map>
#include <memory>
#include <typeindex>

namespace vxmedia {

class AudioFrame;

// Options bag: one value per option type.
class Config {
public:
  template <class T> void Set(T* value) {
    m_options[typeid(T)] = std::shared_ptr<void>(value, [](void* p) { delete static_cast<T*>(p); });
  }
  template <class T> const T& Get() const {
    static const T kDefault{};
    auto it = m_options.find(typeid(T));
    return it == m_options.end() ? kDefault : *static_cast<const T*>(it->second.get());
  }

private:
  std::map<std::type_index, std::shared_ptr<void>> m_options;
};

struct DelayAgnostic {
  DelayAgnostic() = default;
  explicit DelayAgnostic(bool on) : enabled(on) {}
  bool enabled = false;
};
struct ExtendedFilter {
  ExtendedFilter() = default;
  explicit ExtendedFilter(bool on) : enabled(on) {}
  bool enabled = false;
};
struct ExperimentalNs {
  ExperimentalNs() = default;
  explicit ExperimentalNs(bool on) : enabled(on) {}
  bool enabled = false;
};
struct ExperimentalAgc {
  ExperimentalAgc() = default;
  explicit ExperimentalAgc(bool on) : enabled(on) {}
  bool enabled = false;
};

class NoiseSuppression {
public:
  enum Level : int { kLow, kModerate, kHigh, kVeryHigh };
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_level(Level level) = 0;
  virtual Level level() const = 0;

protected:
  virtual ~NoiseSuppression() = default;
};

class GainControl {
public:
  enum Mode : int { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_mode(Mode mode) = 0;
  virtual Mode mode() const = 0;

protected:
  virtual ~GainControl() = default;
};

class AudioProcessing : public RefCountInterface {
public:
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kBadParameterError = -6,
    kBadSampleRateError = -7
  };

  struct Config {
    struct EchoCanceller {
      bool enabled = false;
      bool mobile_mode = false;
      bool legacy_moderate_suppression_level = false;
    } echo_canceller;
    struct HighPassFilter {
      bool enabled = false;
    } high_pass_filter;
    // Carried: the processing library has no residual echo detector.
    struct ResidualEchoDetector {
      bool enabled = true;
    } residual_echo_detector;
  };

  virtual void ApplyConfig(const Config& config) = 0;
  virtual Config GetConfig() const = 0;
  virtual void SetExtraOptions(const vxmedia::Config& options) = 0;
  // 10 ms frames at 8, 16, 32 or 48 kHz, mono or stereo; other frames are
  // passed on untouched with kBadSampleRateError.
  virtual int ProcessStream(AudioFrame* frame) = 0;
  virtual int ProcessReverseStream(AudioFrame* frame) = 0;
  virtual int set_stream_delay_ms(int delay) = 0;
  virtual NoiseSuppression* noise_suppression() const = 0;
  virtual GainControl* gain_control() const = 0;
};

class AudioProcessingBuilder {
public:
  RefPtr<AudioProcessing> Create();
  RefPtr<AudioProcessing> Create(const vxmedia::Config& options);
};

} // namespace vxmedia
