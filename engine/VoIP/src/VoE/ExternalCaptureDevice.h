#pragma once

// A sound source mixed into what a call sends (sound sharing): the capture
// path asks it for 10 ms frames in the microphone's format.

#include "MediaLayer/AudioFrame.h"
#include "MediaLayer/WebRTCNames.h"

#include <cstddef>

namespace kvx {
namespace VoE {

class ExternalCaptureDevice {
public:
  virtual ~ExternalCaptureDevice() = default;
  // Once, on the capture thread, before the first use when added with start.
  virtual void start() = 0;
  // By the voice channel after it removed the device.
  virtual void stop() = 0;
  // False: skipped for this 10 ms.
  virtual bool isActive() = 0;
  // Before every frame request: the microphone's rate and channel count.
  virtual void setFormat(int sampleRate, size_t channels) = 0;
  // The next 10 ms (the device keeps it), or null.
  virtual webrtc::AudioFrame* getFrame(size_t samplesPerChannel) = 0;
};

} // namespace VoE
} // namespace kvx
