#pragma once

// 10 ms of interleaved 16-bit audio with its format. A muted frame reads as
// zeros whatever its buffer holds.

#include <cstddef>
#include <cstdint>

namespace vxmedia {

class AudioFrame {
public:
  // 8 channels of 10 ms at 96 kHz.
  static constexpr size_t kMaxDataSizeSamples = 7680;

  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };

  AudioFrame();
  AudioFrame(const AudioFrame&) = delete;
  AudioFrame& operator=(const AudioFrame&) = delete;

  void Reset();
  // Sets format and copies data (null data leaves the frame muted). Returns
  // false, leaving the frame untouched, when the sizes do not fit.
  bool UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samplesPerChannel,
                   int sampleRateHz, SpeechType speechType, VADActivity vad,
                   size_t numChannels = 1);
  void CopyFrom(const AudioFrame& src);
  const int16_t* data() const;
  int16_t* mutable_data(); // un-mutes (zero-filled when it was muted)
  void Mute() { muted_ = true; }
  bool muted() const { return muted_; }
  size_t samples() const { return samples_per_channel_ * num_channels_; }

  uint32_t timestamp_ = 0;
  size_t samples_per_channel_ = 0;
  int sample_rate_hz_ = 0;
  size_t num_channels_ = 0;
  SpeechType speech_type_ = kUndefined;
  VADActivity vad_activity_ = kVadUnknown;

private:
  int16_t data_[kMaxDataSizeSamples];
  bool muted_ = true;
};

} // namespace vxmedia
