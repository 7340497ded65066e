// The echo canceller on a synthetic echo path: the far-end signal comes back
// into the microphone 40 ms later through three taps.

#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/AudioFrame.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace vxmedia;

// Echo return loss enhancement (dB) measured from 6 s to 7 s.
double erle(bool cancellerOn, bool mobile = false) {
  // Frames are 10 ms long: at 16000 Hz that is 160 samples, and the 7 s of signal make 700 frames.
  const int rate = 16000;
  const size_t per = rate / 100;
  vxmedia::Config options;
  options.Set<DelayAgnostic>(new DelayAgnostic(true));
  options.Set<ExtendedFilter>(new ExtendedFilter(true));
  auto apm = AudioProcessingBuilder().Create(options);
  AudioProcessing::Config c = apm->GetConfig();
  c.echo_canceller.enabled = cancellerOn;
  c.echo_canceller.mobile_mode = mobile;
  // The high-pass filter, gain control and noise suppression could change the level too, so they
  // are off and the power ratio shows the canceller alone.
  c.high_pass_filter.enabled = false;
  apm->ApplyConfig(c);
  apm->gain_control()->Enable(false);
  apm->noise_suppression()->Enable(false);

  // Far end: low-passed noise bursts, like speech on and off.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);
  const size_t total = static_cast<size_t>(rate) * 7;
  std::vector<double> far(total);
  double lp = 0;
  for (size_t i = 0; i < total; ++i) {
    lp = 0.7 * lp + 0.3 * noise(rng);
    // Half-second blocks of 8000 samples: each fourth one falls to a fifth of the level, first
    // from 1.5 s to 2 s. The measured second covers blocks 12 and 13, both at full level.
    double env = (i / (rate / 2)) % 4 == 3 ? 0.2 : 1.0;
    far[i] = lp * env;
  }
  // 640 samples; the later taps come 80 and 190 samples after that, at 45 ms and about 52 ms.
  const size_t d0 = static_cast<size_t>(rate * 40 / 1000);
  const struct {
    size_t delay;
    double gain;
  } taps[] = {{d0, 0.5}, {d0 + 80, -0.25}, {d0 + 190, 0.12}};

  double inPower = 0, outPower = 0;
  std::vector<int16_t> farFrame(per), micFrame(per);
  AudioFrame rf, cf;
  for (size_t f = 0; f * per + per <= total; ++f) {
    for (size_t i = 0; i < per; ++i) {
      size_t n = f * per + i;
      farFrame[i] = static_cast<int16_t>(far[n]);
      double m = 0;
      // Until a tap's delay has passed it adds nothing. Without the check the unsigned n - t.delay
      // would wrap and read outside far.
      for (auto& t : taps)
        if (n >= t.delay) m += t.gain * far[n - t.delay];
      micFrame[i] = static_cast<int16_t>(m);
    }
    rf.UpdateFrame(0, farFrame.data(), per, rate, AudioFrame::kNormalSpeech,
                   AudioFrame::kVadUnknown, 1);
    cf.UpdateFrame(0, micFrame.data(), per, rate, AudioFrame::kNormalSpeech,
                   AudioFrame::kVadUnknown, 1);
    // The far-end frame goes in before the microphone frame of the same 10 ms, as a device plays a
    // sound before its echo is recorded.
    EXPECT_EQ(0, apm->ProcessReverseStream(&rf));
    apm->set_stream_delay_ms(10);
    apm->ProcessStream(&cf);
    // Frame 600 starts at 6 s, so the canceller has had that long to adapt.
    if (f >= 600) {
      double a = mediatest::rms(micFrame.data(), per), b = mediatest::rms(cf.data(), per);
      inPower += a * a;
      outPower += b * b;
    }
  }
  // The floor keeps a fully silent output from dividing by zero. A residue of a hundredth of the
  // input power gives 20 dB.
  return 10 * std::log10(inPower / std::max(outPower, 1e-9));
}

// The run with the canceller off is the control: it must stay near 0 dB, so the 15 dB (about a
// 32-fold drop in power) come from the canceller.
TEST(AudioProcessing, EchoCancellerRemovesSyntheticEcho) {
  EXPECT_GE(erle(true), 15.0);
  EXPECT_NEAR(erle(false), 0.0, 1.0);
}

TEST(AudioProcessing, UnsupportedFramesPassUntouched) {
  auto apm = AudioProcessingBuilder().Create();
  AudioFrame f;
  std::vector<int16_t> d(441, 1234);
  f.UpdateFrame(0, d.data(), 441, 44100, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
  EXPECT_EQ(AudioProcessing::kBadSampleRateError, apm->ProcessStream(&f));
  EXPECT_EQ(1234, f.data()[100]);
}

TEST(AudioProcessing, SettingsReadBack) {
  auto apm = AudioProcessingBuilder().Create();
  EXPECT_EQ(0, apm->noise_suppression()->set_level(NoiseSuppression::kVeryHigh));
  EXPECT_EQ(NoiseSuppression::kVeryHigh, apm->noise_suppression()->level());
  EXPECT_EQ(0, apm->gain_control()->set_mode(GainControl::kFixedDigital));
  EXPECT_EQ(GainControl::kFixedDigital, apm->gain_control()->mode());
  EXPECT_NE(0, apm->noise_suppression()->set_level(static_cast<NoiseSuppression::Level>(-1)));
  AudioProcessing::Config c;
  c.echo_canceller.enabled = true;
  c.echo_canceller.mobile_mode = true;
  c.residual_echo_detector.enabled = false;
  apm->ApplyConfig(c);
  EXPECT_TRUE(apm->GetConfig().echo_canceller.mobile_mode);
  EXPECT_FALSE(apm->GetConfig().residual_echo_detector.enabled);
}

} // namespace
