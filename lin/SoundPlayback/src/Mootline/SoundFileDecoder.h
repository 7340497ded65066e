#pragma once

// Decodes a sound file frame by frame in the file's own sample layout
// (channels and rate as stored; samples as 16-bit, 32-bit or float, the
// nearest the output takes): WAV and the other formats of libsndfile, MPEG
// audio through libmpg123.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

enum class SampleFormat { S16, S32, F32 };

size_t bytesPerSample(SampleFormat format);

class SoundFileDecoder {
public:
  // Null when no decoder takes the file.
  static std::unique_ptr<SoundFileDecoder> open(const std::string& path);
  virtual ~SoundFileDecoder() = default;

  SampleFormat format() const { return m_format; }
  unsigned channels() const { return m_channels; }
  unsigned rate() const { return m_rate; }
  size_t frameBytes() const { return bytesPerSample(m_format) * m_channels; }

  // Reads up to `frames` interleaved frames into out; 0 at the end (and after
  // a decoding error).
  virtual size_t read(void* out, size_t frames) = 0;
  // Moves to a frame; a frame past the end leaves the next read empty.
  virtual void seek(uint64_t frame) = 0;

protected:
  SampleFormat m_format = SampleFormat::S16;
  unsigned m_channels = 0;
  unsigned m_rate = 0;
};

} // namespace os
