/*
 * Writes small sound files with libsndfile and reads them back through WavReader, to check the
 * format it reports, how it hands out samples and what it refuses to open.
 */
#include "MediaLayer/WavReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

void writeWav(const std::string& path, int rate, int channels, const std::vector<int16_t>& data,
              int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(nullptr, f);
  sf_write_short(f, data.data(), static_cast<sf_count_t>(data.size()));
  sf_close(f);
}

TEST(WavReader, ReadsFormatAndSamples) {
  testsupport::TempDir dir;
  // Three blocks of 441 stereo frames, 10 ms each: 2646 samples, read below as three times 882 and
  // then 0. A request for 883 would split a frame, so it gives 882.
  std::vector<int16_t> d(441 * 2 * 3);
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<int16_t>(i);
  writeWav(dir.file("a.wav"), 44100, 2, d);
  vxmedia::WavReader r(dir.file("a.wav"));
  EXPECT_EQ(44100, r.sample_rate());
  EXPECT_EQ(2u, r.num_channels());
  EXPECT_EQ(d.size(), r.num_samples());
  std::vector<int16_t> buf(1000);
  EXPECT_EQ(882u, r.ReadSamples(882, buf.data()));
  EXPECT_EQ(881, buf[881]);
  EXPECT_EQ(882u, r.ReadSamples(883, buf.data())); // whole frames only
  EXPECT_EQ(882u, r.ReadSamples(1000, buf.data()));
  EXPECT_EQ(0u, r.ReadSamples(882, buf.data()));
}

TEST(WavReader, RefusesWhatIsNotWav) {
  testsupport::TempDir dir;
  EXPECT_THROW(vxmedia::WavReader(dir.file("missing.wav")), std::runtime_error);
  std::ofstream(dir.file("text.wav")) << "RIFF but not really";
  EXPECT_THROW(vxmedia::WavReader(dir.file("text.wav")), std::runtime_error);
  // A valid sound file, but in an AU container: being readable as sound is not enough.
  writeWav(dir.file("a.au"), 8000, 1, std::vector<int16_t>(80), SF_FORMAT_AU | SF_FORMAT_PCM_16);
  EXPECT_THROW(vxmedia::WavReader(dir.file("a.au")), std::runtime_error);
}

} // namespace
