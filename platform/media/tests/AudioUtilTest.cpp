/*
 * Checks the audio helpers on short 10 ms frames whose right results can be worked out by hand:
 * channel remixing, level metering, combining, mixing and resampling. Constant frames serve where
 * exact sample values matter, and sine tones where the shape of the signal must survive. The
 * metering and resampling tests keep one object over many frames, because its state between calls
 * is part of what they check.
 */
#include "MediaLayer/AudioUtil.h"
#include "MediaLayer/AudioMixer.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vxmedia;

// Builds an interleaved frame in which each channel holds one constant, so {100, 300} becomes 100,
// 300, 100, 300 and so on. perChannel needs a value for each channel. The default 4 samples are 10
// ms at the 400 Hz given below.
void fill(AudioFrame& f, size_t channels, std::vector<int16_t> perChannel, size_t spc = 4) {
  std::vector<int16_t> d(spc * channels);
  for (size_t i = 0; i < spc; ++i)
    for (size_t c = 0; c < channels; ++c)
      d[i * channels + c] = perChannel[c];
  f.UpdateFrame(0, d.data(), spc, 400, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                channels);
}

TEST(AudioUtil, DownmixTable) {
  struct Case {
    size_t from, to;
    std::vector<int16_t> in;
    size_t channels;
    std::vector<int16_t> first;
  };
  // Four channels go to two by averaging neighbours: (100 + 300) / 2 = 200 and (1000 + 2000) / 2 =
  // 1500. Going to one averages all four: 3400 / 4 = 850. The last row shows that a downmix call
  // never adds channels.
  const std::vector<Case> cases = {
      {2, 1, {100, 300}, 1, {200}},
      {4, 2, {100, 300, 1000, 2000}, 2, {200, 1500}},
      {4, 1, {100, 300, 1000, 2000}, 1, {850}},
      {2, 2, {1, 2}, 2, {1, 2}},
      {3, 1, {1, 2, 3}, 3, {1, 2, 3}}, // not handled: unchanged
      {1, 2, {7}, 1, {7}},
  };
  for (const auto& c : cases) {
    AudioFrame f;
    fill(f, c.from, c.in);
    DownmixChannels(c.to, &f);
    ASSERT_EQ(c.channels, f.num_channels_) << c.from << "->" << c.to;
    for (size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(c.first[i], f.data()[i]) << c.from << "->" << c.to;
  }
  AudioFrame up;
  fill(up, 1, {9});
  RemixFrame(2, &up);
  EXPECT_EQ(2u, up.num_channels_);
  // Index 7 is the second channel of the last of the 4 sample pairs, so the copy reached the end
  // of the frame.
  EXPECT_EQ(9, up.data()[7]);
}

// The reading stays at 0 for nine frames and takes the peak magnitude on the tenth. Ten more
// frames are needed before the next value shows.
TEST(AudioUtil, LevelMeterRefreshesEveryTenFrames) {
  AudioLevel l;
  AudioFrame f;
  fill(f, 1, {-12000});
  for (int i = 0; i < 9; ++i)
    l.ComputeLevel(f, 0.01);
  EXPECT_EQ(0, l.LevelFullRange());
  l.ComputeLevel(f, 0.01);
  EXPECT_EQ(12000, l.LevelFullRange());
  // The magnitude of -32768 is 32768, one more than int16_t can hold, so the meter must read
  // 32767.
  fill(f, 1, {-32768});
  for (int i = 0; i < 10; ++i)
    l.ComputeLevel(f, 0.01);
  EXPECT_EQ(32767, l.LevelFullRange());
  l.Clear();
  EXPECT_EQ(0, l.LevelFullRange());
}

TEST(AudioUtil, CombinerLimitsInsteadOfClipping) {
  FrameCombiner comb(true);
  auto t = mediatest::tone(440, 48000, 480, 30000);
  AudioFrame a, b, out;
  a.UpdateFrame(0, t.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  b.CopyFrom(a);
  // Two equal tones of peak 30000 add up to 60000, far over the 16-bit range. The result must
  // still be louder than one source alone.
  comb.Combine({&a, &b}, 1, 48000, &out);
  int peak = 0;
  for (size_t i = 0; i < 480; ++i)
    peak = std::max(peak, std::abs(static_cast<int>(out.data()[i])));
  EXPECT_LE(peak, 32767);
  EXPECT_GT(peak, 30000);
  // The shape is kept: still a clean tone (clipping would square it off).
  EXPECT_GT(mediatest::toneCorrelation(out.data(), 480, 440, 48000), 0.99);
  FrameCombiner plain(false);
  plain.Combine({&a}, 1, 48000, &out);
  EXPECT_EQ(a.data()[100], out.data()[100]);
}

// A mixer source with a constant value. It makes 10 ms at its own rate but labels the frame with
// the rate asked for, so the two agree only when the mixer asks for the preferred rate; asked
// records that for the test.
class ConstSource : public AudioMixer::Source {
public:
  ConstSource(int rate, int16_t value) : m_rate(rate), m_value(value) {}
  AudioFrameInfo GetAudioFrameWithInfo(int rate, AudioFrame* f) override {
    asked = rate;
    std::vector<int16_t> d(static_cast<size_t>(m_rate / 100), m_value);
    f->UpdateFrame(0, d.data(), d.size(), rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                   1);
    return AudioFrameInfo::kNormal;
  }
  int Ssrc() const override { return 0; }
  int PreferredSampleRate() const override { return m_rate; }
  int asked = 0;

private:
  int m_rate;
  int16_t m_value;
};

TEST(AudioMixer, MixesSourcesAtTheirRatesIntoTheOutputFormat) {
  auto mixer = AudioMixerImpl::Create();
  ConstSource s1(44100, 1000), s2(16000, 2000);
  EXPECT_TRUE(mixer->AddSource(&s1));
  EXPECT_FALSE(mixer->AddSource(&s1));
  EXPECT_TRUE(mixer->AddSource(&s2));
  AudioFrame out;
  for (int i = 0; i < 5; ++i)
    mixer->Mix(2, 48000, &out);
  EXPECT_EQ(44100, s1.asked);
  EXPECT_EQ(16000, s2.asked);
  EXPECT_EQ(480u, out.samples_per_channel_);
  EXPECT_EQ(2u, out.num_channels_);
  // The constants add up: 1000 + 2000, within 1 % to allow for resampling. Index 500 is the left
  // channel about half way into the 960 interleaved samples.
  EXPECT_NEAR(3000, out.data()[500], 30);
  mixer->RemoveSource(&s1);
  mixer->RemoveSource(&s2);
  mixer->Mix(1, 48000, &out);
  EXPECT_TRUE(out.muted());
}

TEST(Resampler, KeepsToneAndFrameSize) {
  Resampler r;
  auto t = mediatest::tone(1000, 8000, 8000, 8000);
  std::vector<int16_t> out;
  AudioFrame in, o;
  // One resampler takes the whole second in 100 blocks, so a break at the block edges would lower
  // the correlation below. Each 80 samples must give exactly 480, six times as many.
  for (size_t i = 0; i < t.size(); i += 80) {
    in.UpdateFrame(0, t.data() + i, 80, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                   1);
    ASSERT_TRUE(r.Resample(in, 48000, &o));
    ASSERT_EQ(480u, o.samples_per_channel_);
    out.insert(out.end(), o.data(), o.data() + 480);
  }
  EXPECT_GT(mediatest::toneCorrelation(out.data() + 4800, out.size() - 4800, 1000, 48000), 0.99);
  in.UpdateFrame(0, t.data(), 80, 7000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  EXPECT_FALSE(r.Resample(in, 48000, &o));
}

} // namespace
