#pragma once

// The callbacks an audio device module drives: 10 ms of captured audio in,
// 10 ms of playout audio out.

#include <cstddef>
#include <cstdint>

namespace vxmedia {

class AudioTransport {
public:
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples, size_t nSamples,
                                          size_t nBytesPerSample, size_t nChannels,
                                          uint32_t samplesPerSec, uint32_t totalDelayMS,
                                          int32_t clockDrift, uint32_t currentMicLevel,
                                          bool keyPressed, uint32_t& newMicLevel) = 0;
  // nSamples is per channel; nSamplesOut is set to what was written.
  virtual int32_t NeedMorePlayData(size_t nSamples, size_t nBytesPerSample, size_t nChannels,
                                   uint32_t samplesPerSec, void* audioSamples, size_t& nSamplesOut,
                                   int64_t* elapsedTimeMs, int64_t* ntpTimeMs) = 0;
  virtual void PullRenderData(int bitsPerSample, int sampleRate, size_t numberOfChannels,
                              size_t numberOfFrames, void* audioData, int64_t* elapsedTimeMs,
                              int64_t* ntpTimeMs) = 0;

protected:
  virtual ~AudioTransport() = default;
};

} // namespace vxmedia
