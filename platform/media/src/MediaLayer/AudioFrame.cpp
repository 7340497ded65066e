/*
 * Keeps a frame's format, samples and mute flag in step. While the flag is set, readers get a
 * shared block of zeros, so muting does not have to clear the buffer.
 */
#include "MediaLayer/AudioFrame.h"

#include <cstring>

namespace vxmedia {
namespace {
const int16_t kZeros[AudioFrame::kMaxDataSizeSamples] = {};
}

AudioFrame::AudioFrame() {
  Reset();
}

void AudioFrame::Reset() {
  timestamp_ = 0;
  samples_per_channel_ = 0;
  sample_rate_hz_ = 0;
  num_channels_ = 0;
  speech_type_ = kUndefined;
  vad_activity_ = kVadUnknown;
  muted_ = true;
}

bool AudioFrame::UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samplesPerChannel,
                             int sampleRateHz, SpeechType speechType, VADActivity vad,
                             size_t numChannels) {
  // Dividing cannot overflow as a product could. Two channels may have up to 7680 / 2 = 3840
  // samples each.
  if (numChannels == 0 || samplesPerChannel > kMaxDataSizeSamples / numChannels) return false;
  timestamp_ = timestamp;
  samples_per_channel_ = samplesPerChannel;
  sample_rate_hz_ = sampleRateHz;
  num_channels_ = numChannels;
  speech_type_ = speechType;
  vad_activity_ = vad;
  if (data) {
    std::memcpy(data_, data, samplesPerChannel * numChannels * sizeof(int16_t));
    muted_ = false;
  } else {
    muted_ = true;
  }
  return true;
}

void AudioFrame::CopyFrom(const AudioFrame& src) {
  if (this == &src) return;
  timestamp_ = src.timestamp_;
  samples_per_channel_ = src.samples_per_channel_;
  sample_rate_hz_ = src.sample_rate_hz_;
  num_channels_ = src.num_channels_;
  speech_type_ = src.speech_type_;
  vad_activity_ = src.vad_activity_;
  muted_ = src.muted_;
  // A muted source's buffer may be stale or never written, so the flag alone is copied.
  if (!muted_) std::memcpy(data_, src.data_, src.samples() * sizeof(int16_t));
}

const int16_t* AudioFrame::data() const {
  return muted_ ? kZeros : data_;
}

int16_t* AudioFrame::mutable_data() {
  if (muted_) {
    // Clearing the whole buffer, not just samples(), also covers a larger format set afterwards.
    std::memset(data_, 0, sizeof(data_));
    muted_ = false;
  }
  return data_;
}

} // namespace vxmedia
