#pragma once

// Reads 16-bit interleaved samples from a WAV file (libsndfile converts any
// WAV sample format).

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxmedia {

class WavReader {
public:
  // Throws std::runtime_error when the file cannot be opened, is not WAV or
  // has no channel or no rate.
  explicit WavReader(const std::string& path);
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  int sample_rate() const { return m_rate; }
  size_t num_channels() const { return m_channels; }
  // Interleaved samples in the file.
  size_t num_samples() const { return m_samples; }
  // Reads up to `count` interleaved samples; returns how many were read
  // (fewer at the end of the file).
  size_t ReadSamples(size_t count, int16_t* samples);

private:
  void* m_file = nullptr;
  int m_rate = 0;
  size_t m_channels = 0;
  size_t m_samples = 0;
};

} // namespace vxmedia
