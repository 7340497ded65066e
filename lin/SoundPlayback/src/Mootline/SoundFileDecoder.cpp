/*
 * Decodes a sound file through libsndfile or, failing that, mpg123, delivering one fixed sample
 * format per file. The constructors settle format, channels and rate; read() then fills the
 * caller's buffer in whole frames, and a result of 0 means that nothing is left. In both decoders
 * m_atEnd silences reads until a successful seek clears it. Neither takes a lock, so callers must
 * not let read() and seek() overlap.
 */
#include "Mootline/SoundFileDecoder.h"

#include <mpg123.h>
#include <sndfile.h>

#include <mutex>

namespace os {

size_t bytesPerSample(SampleFormat format) {
  return format == SampleFormat::S16 ? 2 : 4;
}

namespace {

class SndFileDecoder : public SoundFileDecoder {
public:
  SndFileDecoder(SNDFILE* file, const SF_INFO& info) : m_file(file) {
    m_channels = static_cast<unsigned>(info.channels);
    m_rate = static_cast<unsigned>(info.samplerate);
    // The sample type follows the file's coding: 24-bit PCM would lose its low bits in 16, so it
    // is read as 32-bit integers.
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
      m_format = SampleFormat::S32;
      break;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
      m_format = SampleFormat::F32;
      break;
    default: // 8- and 16-bit PCM, the companded and ADPCM codes
      m_format = SampleFormat::S16;
    }
  }
  ~SndFileDecoder() override { sf_close(m_file); }

  size_t read(void* out, size_t frames) override {
    if (m_atEnd) return 0;
    sf_count_t n = 0;
    const sf_count_t want = static_cast<sf_count_t>(frames);
    switch (m_format) {
    // The sf_readf_ calls count frames, not single samples, so no channel factor is needed.
    case SampleFormat::S16:
      n = sf_readf_short(m_file, static_cast<short*>(out), want);
      break;
    case SampleFormat::S32:
      n = sf_readf_int(m_file, static_cast<int*>(out), want);
      break;
    case SampleFormat::F32:
      n = sf_readf_float(m_file, static_cast<float*>(out), want);
      break;
    }
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // The range test comes before the cast: UINT64_MAX, which MAPlayer::setCurrentTime() passes for
  // NaN, would turn into -1 as a signed count.
  void seek(uint64_t frame) override {
    // libsndfile refuses a frame past the end: then nothing is left to read.
    m_atEnd = frame > static_cast<uint64_t>(INT64_MAX) ||
              sf_seek(m_file, static_cast<sf_count_t>(frame), SEEK_SET) < 0;
  }

private:
  SNDFILE* m_file;
  bool m_atEnd = false;
};

class Mpg123Decoder : public SoundFileDecoder {
public:
  Mpg123Decoder(mpg123_handle* handle, long rate, int channels) : m_handle(handle) {
    m_rate = static_cast<unsigned>(rate);
    m_channels = static_cast<unsigned>(channels);
    m_format = SampleFormat::S16;
  }
  ~Mpg123Decoder() override {
    mpg123_close(m_handle);
    mpg123_delete(m_handle);
  }

  size_t read(void* out, size_t frames) override {
    if (m_atEnd) return 0;
    unsigned char* at = static_cast<unsigned char*>(out);
    const size_t frameSize = frameBytes();
    size_t got = 0;
    // One mpg123_read() may deliver less than asked, so reading goes on behind what has arrived.
    // With a frameSize of 4, 4096 bytes add 1024 frames and the next read starts 4096 bytes
    // further on.
    while (got < frames) {
      size_t done = 0;
      const int rc = mpg123_read(m_handle, at + got * frameSize, (frames - got) * frameSize, &done);
      got += done / frameSize;
      if (rc == MPG123_NEW_FORMAT && done == 0) continue; // the fixed format, announced once
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        // Success without data would otherwise keep the loop spinning.
        if (done == 0) break;
        continue;
      }
      // MPG123_DONE or a decoding error: what was read is all there is.
      m_atEnd = true;
      break;
    }
    // May be a short count with m_atEnd already set: these frames still get played, and the next
    // call returns 0, which MAPlayer takes as the end.
    return got;
  }

  void seek(uint64_t frame) override {
    // Negative when the length is unknown; mpg123_seek() then decides whether the frame can be
    // reached.
    const off_t length = mpg123_length(m_handle);
    if ((length >= 0 && frame > static_cast<uint64_t>(length)) ||
        frame > static_cast<uint64_t>(INT64_MAX)) {
      m_atEnd = true;
      return;
    }
    m_atEnd = mpg123_seek(m_handle, static_cast<off_t>(frame), SEEK_SET) < 0;
  }

private:
  mpg123_handle* m_handle;
  bool m_atEnd = false;
};

std::unique_ptr<SoundFileDecoder> openMpg123(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (!h) return nullptr;
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  long rate = 0;
  int channels = 0, encoding = 0;
  // Opening alone does not show that the file holds MPEG audio; mpg123_getformat() must find a
  // first frame, which also supplies the rate and channels.
  if (mpg123_open(h, path.c_str()) != MPG123_OK ||
      mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0) {
    mpg123_close(h);
    mpg123_delete(h);
    return nullptr;
  }
  // One output format for the whole file, so the stream never changes under
  // the device; 16-bit is the decoder's own.
  mpg123_format_none(h);
  // The channel count doubles as the library's flag here, since MPG123_MONO is 1 and MPG123_STEREO
  // is 2.
  if (mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
    mpg123_close(h);
    mpg123_delete(h);
    return nullptr;
  }
  // Exact length and sample-accurate seeks.
  mpg123_scan(h);
  // From here the decoder owns the handle and releases it in its destructor.
  return std::unique_ptr<SoundFileDecoder>(new Mpg123Decoder(h, rate, channels));
}

} // namespace

// Gives null when neither library accepts the file.
std::unique_ptr<SoundFileDecoder> SoundFileDecoder::open(const std::string& path) {
  SF_INFO info{};
  if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
    // MPEG audio goes to mpg123 itself.
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG && info.channels > 0 &&
        info.samplerate > 0)
      return std::unique_ptr<SoundFileDecoder>(new SndFileDecoder(f, info));
    sf_close(f);
  }
  return openMpg123(path);
}

} // namespace os
