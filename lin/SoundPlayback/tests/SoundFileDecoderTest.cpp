// The decoder on files libsndfile writes: the file's own layout comes out,
// frames are exact, seeks land on their frame and past the end read nothing.

#include "Mootline/SoundFileDecoder.h"

#include "SoundFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using os::SampleFormat;
using os::SoundFileDecoder;

// Every decoded sample as a float in [-1, 1].
std::vector<float> readAll(SoundFileDecoder& d, size_t chunk = 1000) {
  std::vector<float> out;
  std::vector<unsigned char> buf(chunk * d.frameBytes());
  for (;;) {
    const size_t n = d.read(buf.data(), chunk);
    if (n == 0) break;
    EXPECT_LE(n, chunk);
    for (size_t i = 0; i < n * d.channels(); ++i) {
      switch (d.format()) {
      case SampleFormat::S16:
        out.push_back(reinterpret_cast<int16_t*>(buf.data())[i] / 32768.0f);
        break;
      case SampleFormat::S32:
        out.push_back(static_cast<float>(reinterpret_cast<int32_t*>(buf.data())[i] / 2147483648.0));
        break;
      case SampleFormat::F32:
        out.push_back(reinterpret_cast<float*>(buf.data())[i]);
        break;
      }
    }
  }
  return out;
}

struct LayoutCase {
  const char* name;
  int format;
  int rate;
  int channels;
  SampleFormat expected;
  float tolerance;
};

TEST(SoundFileDecoderTest, KeepsTheFilesOwnLayout) {
  const LayoutCase cases[] = {
      {"pcm16 mono 8k", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, SampleFormat::S16, 1e-4f},
      {"pcm16 stereo 44.1k", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, SampleFormat::S16, 1e-4f},
      {"pcm u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, SampleFormat::S16, 1e-2f},
      {"pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, SampleFormat::S32, 1e-6f},
      {"pcm32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 16000, 1, SampleFormat::S32, 1e-6f},
      {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 6, SampleFormat::F32, 1e-7f},
      {"mu-law", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, SampleFormat::S16, 2e-2f},
  };
  testsupport::TempDir dir;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("x.wav");
    const std::vector<float> in = soundtest::chirp(0.25, c.rate, c.channels);
    ASSERT_TRUE(soundtest::writeSound(path, c.format, c.rate, c.channels, in));
    auto d = SoundFileDecoder::open(path);
    ASSERT_TRUE(d);
    EXPECT_EQ(c.expected, d->format());
    EXPECT_EQ(static_cast<unsigned>(c.channels), d->channels());
    EXPECT_EQ(static_cast<unsigned>(c.rate), d->rate());
    const std::vector<float> out = readAll(*d, 333);
    ASSERT_EQ(in.size(), out.size());
    float worst = 0;
    for (size_t i = 0; i < in.size(); ++i)
      worst = std::max(worst, std::fabs(in[i] - out[i]));
    EXPECT_LE(worst, c.tolerance);
    EXPECT_EQ(0u, d->read(std::vector<unsigned char>(64 * d->frameBytes()).data(), 64));
  }
}

TEST(SoundFileDecoderTest, SeeksToTheFrameAndPastTheEndReadsNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("ramp.wav");
  // Each frame holds its own index (mod 2^15) on both channels.
  std::vector<float> ramp(2 * 4000);
  for (size_t i = 0; i < 4000; ++i)
    ramp[2 * i] = ramp[2 * i + 1] = i / 32768.0f;
  ASSERT_TRUE(soundtest::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, ramp));
  auto d = SoundFileDecoder::open(path);
  ASSERT_TRUE(d);
  int16_t frame[2];
  struct {
    uint64_t target;
    size_t expectRead;
    int16_t value;
  } steps[] = {{1234, 1, 1234}, {0, 1, 0}, {3999, 1, 3999},    {4000, 0, 0},
               {4001, 0, 0},    {2, 1, 2}, {UINT64_MAX, 0, 0}, {7, 1, 7}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.target);
    d->seek(s.target);
    ASSERT_EQ(s.expectRead, d->read(frame, 1));
    if (s.expectRead) {
      EXPECT_EQ(s.value, frame[0]);
      EXPECT_EQ(s.value, frame[1]);
    }
  }
}

TEST(SoundFileDecoderTest, Mp3GoesThroughTheMpegDecoder) {
  if (!soundtest::canWriteMp3()) GTEST_SKIP() << "needs libsndfile with MP3 (LAME) writing";
  testsupport::TempDir dir;
  const std::string path = dir.file("tone.mp3");
  const std::vector<float> in = soundtest::chirp(1.0, 48000, 2);
  ASSERT_TRUE(soundtest::writeSound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, in));
  auto d = SoundFileDecoder::open(path);
  ASSERT_TRUE(d);
  EXPECT_EQ(SampleFormat::S16, d->format());
  EXPECT_EQ(2u, d->channels());
  EXPECT_EQ(48000u, d->rate());
  const std::vector<float> out = readAll(*d);
  // Gapless decoding: the encoder's delay and padding are cut off.
  EXPECT_NEAR(static_cast<double>(in.size()), static_cast<double>(out.size()), 2 * 1152.0);
  const auto ref = soundtest::downmix(in, 2), got = soundtest::downmix(out, 2);
  const soundtest::Match m = soundtest::locate(ref, got, 1200);
  EXPECT_GT(m.correlation, 0.99);

  // Sample-accurate seeking: the frame at 0.5 s matches a straight read.
  d->seek(24000);
  std::vector<int16_t> at(2 * 10);
  ASSERT_EQ(10u, d->read(at.data(), 10));
  for (size_t i = 0; i < 10; ++i)
    EXPECT_NEAR(out[2 * (24000 + i)], at[2 * i] / 32768.0f, 1e-4) << i;
  d->seek(10 * 48000);
  EXPECT_EQ(0u, d->read(at.data(), 10));
}

TEST(SoundFileDecoderTest, RefusesWhatIsNoSoundFile) {
  testsupport::TempDir dir;
  const std::string text = dir.file("notes.txt"), empty = dir.file("empty.wav");
  std::ofstream(text) << "These are not the samples you are looking for.\n";
  std::ofstream(empty).close();
  std::string cutWav = dir.file("cut.wav");
  ASSERT_TRUE(soundtest::writeSound(cutWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                    soundtest::chirp(0.1, 8000, 1)));
  {
    std::ifstream f(cutWav, std::ios::binary);
    std::string head(20, '\0');
    f.read(&head[0], 20);
    std::ofstream(cutWav, std::ios::binary | std::ios::trunc) << head;
  }
  for (const std::string& p : {dir.file("missing.wav"), text, empty, cutWav, dir.path()}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(SoundFileDecoder::open(p));
  }
}

} // namespace
