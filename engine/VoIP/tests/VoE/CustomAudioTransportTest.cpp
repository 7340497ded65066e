/*
 * Pushes constant microphone buffers through CustomAudioTransport and checks what reaches the
 * transport behind it, with external capture devices mixed in or sources silenced. Fixture joins a
 * real AudioMixerImpl, a recording Sink and the transport under test; a test adds Device objects,
 * sets the mode or the pause flag, calls capture() and then reads Sink. As every source has a
 * constant value, a single output sample tells which sources were summed. The last test stands
 * apart and checks the static Player::speechLevel.
 */
#include "VoE/CustomAudioTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kvx::VoE::CustomAudioTransport;
using kvx::VoE::ExternalCaptureDevice;

// The audio state's transport: keeps what it was handed.
class Sink : public webrtc::AudioTransport {
public:
  int32_t RecordedDataIsAvailable(const void* s, size_t n, size_t, size_t ch, uint32_t rate,
                                  uint32_t, int32_t, uint32_t, bool, uint32_t&) override {
    const int16_t* d = static_cast<const int16_t*>(s);
    // Interleaved input, so n frames of ch channels are n * ch samples. They are copied because
    // capture() passes a local vector; assign() keeps the latest buffer only, while calls counts
    // them all.
    samples.assign(d, d + n * ch);
    perChannel = n;
    channels = ch;
    sampleRate = rate;
    ++calls;
    return 0;
  }
  int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t&, int64_t*,
                           int64_t*) override {
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
  std::vector<int16_t> samples;
  size_t perChannel = 0, channels = 0;
  uint32_t sampleRate = 0;
  int calls = 0;
};

class Device : public ExternalCaptureDevice {
public:
  Device(int16_t value, size_t channels, bool muted = false)
      : m_value(value), m_channels(channels), m_muted(muted) {}
  void start() override { ++starts; }
  void stop() override {}
  bool isActive() override { return active; }
  // Must be called before getFrame(), which stamps m_rate on the frame and would otherwise use 0.
  // The second argument is dropped: the device keeps its own channel count, so matching it to the
  // microphone is left to the code under test.
  void setFormat(int rate, size_t) override { m_rate = rate; }
  webrtc::AudioFrame* getFrame(size_t n) override {
    std::vector<int16_t> d(n * m_channels, m_value);
    // A null data pointer makes UpdateFrame mark the frame as muted, so m_value is not carried in
    // it. The frame belongs to the device and is overwritten by the next call.
    m_frame.UpdateFrame(0, m_muted ? nullptr : d.data(), n, m_rate,
                        webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown,
                        m_channels);
    return &m_frame;
  }
  int starts = 0;
  bool active = true;

private:
  int16_t m_value;
  size_t m_channels;
  bool m_muted;
  int m_rate = 0;
  webrtc::AudioFrame m_frame;
};

struct Fixture {
  Fixture() : mixer(webrtc::AudioMixerImpl::Create()), transport(mixer.get(), nullptr, &sink) {}
  // 10 ms at 48 kHz of a constant microphone value.
  void capture(size_t channels, int16_t value = 1000) {
    std::vector<int16_t> mic(480 * channels, value);
    uint32_t level = 0;
    // A fatal assertion here leaves capture() only; the calling test goes on.
    ASSERT_EQ(0, transport.RecordedDataIsAvailable(mic.data(), 480, 2, channels, 48000, 10, 0, 0,
                                                   false, level));
  }
  rtc::scoped_refptr<webrtc::AudioMixerImpl> mixer;
  Sink sink;
  // Declared after mixer and sink because it is built from raw pointers to both: they exist before
  // it and are destroyed after it.
  CustomAudioTransport transport;
};

// Each expected value is the sum of the sources left: mode 0 gives 1000 + 300, mode 1 drops the
// microphone, mode 2 the device, mode 3 both. Pausing drops the device too, so mode 1 while paused
// gives 0, not 300.
TEST(CustomAudioTransport, SoftMuteTable) {
  struct Case {
    uint32_t mode;
    bool paused;
    bool withDevice;
    int16_t expected; // mic 1000, device 300
  };
  const Case cases[] = {
      {0, false, true, 1300}, {1, false, true, 300}, {2, false, true, 1000},  {3, false, true, 0},
      {0, true, true, 1000},  {1, false, false, 0},  {0, false, false, 1000}, {1, true, true, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.withDevice) f.transport.addExternalCaptureDevice(std::make_shared<Device>(300, 1), true);
    f.transport.setSoftMuteMode(c.mode);
    f.transport.pauseExternalCaptureDevices(c.paused);
    f.capture(1);
    // Silence is still delivered: the rows expecting 0 need a full buffer of 480 frames too. This
    // check also guards the samples[200] access below against an empty vector.
    ASSERT_EQ(1, f.sink.calls);
    EXPECT_EQ(480u, f.sink.perChannel);
    EXPECT_EQ(1u, f.sink.channels) << "mode " << c.mode;
    EXPECT_EQ(c.expected, f.sink.samples[200]) << "mode " << c.mode << " paused " << c.paused;
  }
}

TEST(CustomAudioTransport, ChannelCountsWhenMixing) {
  {
    // Stereo microphone, mono device: mixed at 2 channels.
    Fixture f;
    f.transport.addExternalCaptureDevice(std::make_shared<Device>(300, 1), false);
    f.capture(2);
    EXPECT_EQ(2u, f.sink.channels);
    // Index 1 is the second channel of the first frame, so 1300 there shows the mono device
    // reaching both channels.
    EXPECT_EQ(1300, f.sink.samples[1]);
  }
  {
    // Four microphone channels: the target is 2, the microphone remixed.
    Fixture f;
    f.transport.addExternalCaptureDevice(std::make_shared<Device>(300, 1), false);
    f.capture(4);
    EXPECT_EQ(2u, f.sink.channels);
    EXPECT_EQ(960u, f.sink.samples.size());
    EXPECT_EQ(1300, f.sink.samples[3]);
  }
  {
    // Mode 1 with nothing to send: silence in the microphone's format.
    Fixture f;
    f.transport.setSoftMuteMode(CustomAudioTransport::Mic);
    f.capture(2);
    EXPECT_EQ(2u, f.sink.channels);
    EXPECT_EQ(0, f.sink.samples[5]);
  }
  {
    // Paused devices: the microphone passes alone, unchanged, with its channels.
    Fixture f;
    f.transport.addExternalCaptureDevice(std::make_shared<Device>(300, 1), false);
    f.transport.pauseExternalCaptureDevices(true);
    EXPECT_TRUE(f.transport.isExternalCaptureDevicesPaused());
    f.capture(4, 77);
    // Four channels survive here, whereas the same microphone came out as two when a device was
    // mixed in.
    EXPECT_EQ(4u, f.sink.channels);
    EXPECT_EQ(77, f.sink.samples[7]);
  }
}

// The device added twice counts once: 1000 + 300 = 1300, not 1600. The muted and inactive ones
// would show up as 5000 and 7000 more.
TEST(CustomAudioTransport, DevicesAddedOnceStartedOnceSkippedWhenMutedOrInactive) {
  Fixture f;
  auto d = std::make_shared<Device>(300, 1);
  auto muted = std::make_shared<Device>(5000, 1, true);
  auto idle = std::make_shared<Device>(7000, 1);
  idle->active = false;
  f.transport.addExternalCaptureDevice(d, true);
  f.transport.addExternalCaptureDevice(d, true);
  f.transport.addExternalCaptureDevice(muted, false);
  f.transport.addExternalCaptureDevice(idle, false);
  f.capture(1);
  f.capture(1);
  EXPECT_EQ(1, d->starts);
  EXPECT_EQ(1300, f.sink.samples[10]);
  f.transport.removeExternalCaptureDevice(d);
  f.capture(1);
  EXPECT_EQ(1000, f.sink.samples[10]);
  EXPECT_EQ(0u, f.transport.getSoftMuteMode());
}

TEST(CustomAudioTransport, RefusesCaptureThatDoesNotFit) {
  Fixture f;
  std::vector<int16_t> big(8000);
  uint32_t level = 0;
  // One sample more than webrtc::AudioFrame::kMaxDataSizeSamples; the buffer itself has 8000, so
  // the read stays within it.
  EXPECT_EQ(-1, f.transport.RecordedDataIsAvailable(big.data(), 7681, 2, 1, 48000, 0, 0, 0, false,
                                                    level));
  // 480 frames are accepted elsewhere, so the sample width of 4 bytes, not 2, is what gets this
  // one refused.
  EXPECT_EQ(
      -1, f.transport.RecordedDataIsAvailable(big.data(), 480, 4, 1, 48000, 0, 0, 0, false, level));
  EXPECT_EQ(0, f.sink.calls);
}

} // namespace

#include "VoE/Player.h"

// The step from 3 to 4 lies between 12000 and 12100, so the scale is not a plain x * 9 / 32767:
// truncated, 2000 would give 0; rounded, 12100 would give 3.
TEST(PlayerLevels, SpeechLevelTable) {
  using kvx::VoE::Player;
  EXPECT_EQ(0u, Player::speechLevel(0));
  EXPECT_EQ(9u, Player::speechLevel(32767));
  EXPECT_EQ(3u, Player::speechLevel(10923));
  EXPECT_EQ(3u, Player::speechLevel(12000));
  EXPECT_EQ(4u, Player::speechLevel(12100));
  EXPECT_EQ(1u, Player::speechLevel(2000));
}
