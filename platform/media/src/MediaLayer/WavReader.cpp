/*
 * Opens a WAV file through libsndfile, checks its header before keeping the handle, then hands out
 * 16-bit samples from the current position until the destructor closes the file.
 */
#include "MediaLayer/WavReader.h"

#include <sndfile.h>

#include <stdexcept>

namespace vxmedia {

WavReader::WavReader(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) throw std::runtime_error("Cannot open WAV file " + path + ": " + sf_strerror(nullptr));
  const int type = info.format & SF_FORMAT_TYPEMASK;
  if ((type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64) ||
      info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
    // The destructor does not run when a constructor throws, so the handle has to be closed here.
    sf_close(f);
    throw std::runtime_error("Not a usable WAV file: " + path);
  }
  m_file = f;
  m_rate = info.samplerate;
  m_channels = static_cast<size_t>(info.channels);
  m_samples = static_cast<size_t>(info.frames) * m_channels;
}

WavReader::~WavReader() {
  if (m_file) sf_close(static_cast<SNDFILE*>(m_file));
}

size_t WavReader::ReadSamples(size_t count, int16_t* samples) {
  // Whole frames only: libsndfile reads interleaved frames.
  count -= count % m_channels;
  // For a stereo file, a count of 5 has become 4 here, and a count of 1 reads nothing.
  sf_count_t got =
      sf_read_short(static_cast<SNDFILE*>(m_file), samples, static_cast<sf_count_t>(count));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

} // namespace vxmedia
