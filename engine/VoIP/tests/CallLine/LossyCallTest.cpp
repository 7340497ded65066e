// Whole calls on a bad network: the media bridge between the two lines loses,
// delays and jitters what it sends each side (seeded, so a failing case
// replays), and what is measured is what each receiving voice channel
// plays: the 1 kHz tone of the other side's microphone, frame by frame, and
// the receive stream's own statistics. Nothing is read from the sender.

#include "CallLine/WholeCallFixture.h"

#include "MediaDispatcher.h"
#include "VoE/Channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lossycall {

using namespace wholecall;

// The audio one voice channel plays, as its receive stream hands it on.
class PlayoutTap : public vxmedia::AudioSink {
public:
  void OnData(const int16_t* samples, size_t count, int rate) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rate != m_rate) m_samples.clear();
    m_rate = rate;
    m_samples.insert(m_samples.end(), samples, samples + count);
  }
  // Milliseconds of audio so far.
  double ms() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate ? static_cast<double>(m_samples.size()) * 1000 / m_rate : 0;
  }
  std::vector<int16_t> samples(int* rate) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    *rate = m_rate;
    return m_samples;
  }

private:
  mutable std::mutex m_mutex;
  int m_rate = 0;
  std::vector<int16_t> m_samples;
};

using mediatest::ToneReport;
using mediatest::toneReport;

class LossyCall : public WholeCall {
protected:
  LossyCall() { toneHz = 1000; }

  // Both calls up with audio, each side's channel playing the other's tone
  // into its tap.
  void callBoth() {
    call(a);
    if (HasFatalFailure()) return;
    call(b);
    if (HasFatalFailure()) return;
    for (Side* s : {&a, &b}) {
      ASSERT_TRUE(waitFor([&] {
        channels[s] = voiceChannel(*s);
        return channels[s] && channels[s]->decodedSamples() > 0;
      })) << s->name
          << " plays nothing\n"
          << diagnostics();
      channels[s]->setPlayoutSink(&taps[s]);
    }
  }
  void TearDown() override {
    for (auto& c : channels)
      if (c.second) c.second->setPlayoutSink(nullptr);
    channels.clear();
    WholeCall::TearDown();
  }
  // The network from the bridge to the side (its audio pair, RTP and RTCP).
  void impairToward(const Side& s, const std::string& net) {
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"impair\",\"pair\":" + std::to_string(s.audioPair) +
                                  ",\"dir\":\"out\",\"net\":" + net + "}"))
        << bridge->log();
  }
  std::string impairLog(const Side& s) {
    return bridge->command("{\"cmd\":\"impairLog\",\"pair\":" + std::to_string(s.audioPair) +
                           ",\"dir\":\"out\",\"path\":\"rtp\"}");
  }
  // Waits until the side's tap holds `ms` more audio than now.
  bool playMore(Side& s, double ms) {
    const double until = taps[&s].ms() + ms;
    return waitFor([&] { return taps[&s].ms() >= until; },
                   std::chrono::milliseconds(static_cast<int64_t>(ms * 6)));
  }

  std::map<Side*, PlayoutTap> taps;
  std::map<Side*, boost::shared_ptr<kvx::VoE::Channel>> channels;
};

// Audio through loss: the tone's share of the played frames.
struct AudioRow {
  const char* name;
  const char* codec;
  const char* net; // the seed is added per side
  double minFraction;
  int maxGapMs; // 0: not checked
  bool fec;
};

class LossyCallAudio : public LossyCall, public ::testing::WithParamInterface<AudioRow> {
protected:
  LossyCallAudio() { audioCodec = GetParam().codec; }
};

TEST_P(LossyCallAudio, TheToneSurvivesTheLossAtTheReceiver) {
  const AudioRow& row = GetParam();
  callBoth();
  if (HasFatalFailure()) return;
  int seed = 100;
  for (Side* s : {&a, &b}) {
    std::string net = row.net;
    net.insert(1, "\"seed\":" + std::to_string(seed++) + ",");
    impairToward(*s, net);
  }
  // Half a second for the loss to reach playout, then six seconds measured.
  std::map<Side*, size_t> from;
  for (Side* s : {&a, &b}) {
    ASSERT_TRUE(playMore(*s, 500)) << s->name;
    int rate = 0;
    from[s] = taps[s].samples(&rate).size();
  }
  for (Side* s : {&a, &b})
    ASSERT_TRUE(playMore(*s, 6000)) << s->name;
  for (Side* s : {&a, &b}) {
    int rate = 0;
    std::vector<int16_t> played = taps[s].samples(&rate);
    played.erase(played.begin(), played.begin() + static_cast<long>(from[s]));
    const ToneReport r = toneReport(played, rate, toneHz);
    const webrtc::AudioReceiveStream::Stats st = channels[s]->receiveStats();
    const std::string why =
        std::string(s->name) + " (" + row.codec + " at " + std::to_string(rate) +
        " Hz): " + std::to_string(r.correct) + " of " + std::to_string(r.frames) +
        " frames, longest gap " + std::to_string(r.longestGapMs) + " ms; lost " +
        std::to_string(st.packets_lost) + ", FEC " + std::to_string(st.fec_recovered) +
        ", concealed " + std::to_string(st.concealed_samples) + "; " + impairLog(*s).substr(0, 300);
    // The figures, for the record of a run.
    std::printf("%s\n", why.c_str());
    EXPECT_GE(r.fraction(), row.minFraction) << why;
    if (row.maxGapMs) EXPECT_LE(r.longestGapMs, row.maxGapMs) << why;
    EXPECT_EQ(row.codec, st.codec_name) << why;
    // The loss reached this receiver, and it made up for it.
    EXPECT_GT(st.packets_lost, 20) << why;
    EXPECT_GT(st.concealed_samples, 0u) << why;
    if (row.fec) EXPECT_GT(st.fec_recovered, 10u) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LossyCallAudio,
    ::testing::Values(AudioRow{"opusRandom15", "opus", R"({"loss":0.15})", 0.95, 100, true},
                      AudioRow{"opusBursty30", "opus", R"({"burst":{"loss":0.3,"meanBurst":3}})",
                               0.85, 0, true},
                      AudioRow{"pcmuRandom10", "PCMU", R"({"loss":0.1})", 0.9, 0, false},
                      AudioRow{"g722Random10", "G722", R"({"loss":0.1})", 0.9, 0, false}),
    [](const ::testing::TestParamInfo<AudioRow>& i) { return std::string(i.param.name); });

// The jitter buffer through a burst of jitter: it grows for it, and gives
// the latency back soon after.
class JitterRecovery : public LossyCall {
protected:
  JitterRecovery() { audioCodec = "opus"; }
  struct Sample {
    double atMs;
    uint32_t depthMs, targetMs;
  };
  // The median depth (or target) of the samples in [fromMs, toMs).
  static double median(const std::vector<Sample>& v, double fromMs, double toMs,
                       uint32_t Sample::*field = &Sample::depthMs) {
    std::vector<uint32_t> d;
    for (const Sample& s : v)
      if (s.atMs >= fromMs && s.atMs < toMs) d.push_back(s.*field);
    if (d.empty()) return -1;
    std::sort(d.begin(), d.end());
    return d[d.size() / 2];
  }
};

TEST_F(JitterRecovery, TheDepthComesBackWithinFiveSecondsOfABurstOfJitter) {
  callBoth();
  if (HasFatalFailure()) return;
  const auto t0 = std::chrono::steady_clock::now();
  auto nowMs = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  std::vector<Sample> samples;
  auto sampleUntil = [&](double ms) {
    while (nowMs() < ms) {
      const webrtc::AudioReceiveStream::Stats st = channels[&b]->receiveStats();
      samples.push_back({nowMs(), st.jitter_buffer_ms, st.jitter_buffer_target_ms});
      std::this_thread::sleep_for(40ms);
    }
  };
  // A steady depth first: a call's start may leave a backlog (a busy
  // machine's stall delivers its packets in a flock, and the buffer keeps
  // them), which the buffer works off before the burst comes: steady, and
  // at the depth it aims at.
  double before = -1;
  for (double t = 2000; t <= 15000 && before < 0; t += 500) {
    sampleUntil(t);
    const double last = median(samples, t - 1000, t), earlier = median(samples, t - 2000, t - 1000);
    if (std::fabs(last - earlier) <= 10 &&
        last <= median(samples, t - 1000, t, &Sample::targetMs) + 40)
      before = last;
  }
  ASSERT_GE(before, 0) << "the depth never settled";
  // Two seconds of up to 300 ms more delay toward B, from now on.
  impairToward(b, R"({"seed":31,"spike":{"everyMs":1000000,"lengthMs":2000,"delayMs":300,)"
                  R"("jitter":true,"count":1,"startMs":0}})");
  const double spikeEnd = nowMs() + 2000;
  sampleUntil(spikeEnd + 7000);
  double peak = 0;
  for (const Sample& s : samples)
    if (s.atMs >= spikeEnd - 2000) peak = std::max<double>(peak, s.depthMs);
  double back = -1;
  for (double t = spikeEnd; t + 500 <= spikeEnd + 7000 && back < 0; t += 100)
    if (std::fabs(median(samples, t, t + 500) - before) <= 20) back = t + 500 - spikeEnd;
  const webrtc::AudioReceiveStream::Stats st = channels[&b]->receiveStats();
  const std::string why =
      "depth " + std::to_string(before) + " ms before, peak " + std::to_string(peak) + " ms, " +
      std::to_string(st.jitter_buffer_accelerated) + " left out, " +
      std::to_string(st.jitter_buffer_stretched) + " stretched, late " + std::to_string(st.late) +
      "; last " + std::to_string(median(samples, spikeEnd + 6000, spikeEnd + 7000)) + " ms";
  std::printf("%s; back after %.0f ms\n", why.c_str(), back);
  // It grew for the burst, stayed within its bound (50 packets of 20 ms,
  // and what is decoded but not played), and came back in time.
  EXPECT_GE(peak, before + 100) << why;
  EXPECT_LE(peak, 1000 + 40) << why;
  ASSERT_GE(back, 0) << why;
  EXPECT_LE(back, 5000) << why;
  EXPECT_GT(st.jitter_buffer_accelerated, 0u) << why;
  // The tone went on through it.
  int rate = 0;
  const std::vector<int16_t> played = taps[&b].samples(&rate);
  EXPECT_GT(toneReport(played, rate, toneHz).fraction(), 0.8) << why;
}

} // namespace lossycall

namespace lossycall {

// What the receivers report of the network, against what the bridge did.
class LossyStats : public LossyCall {
protected:
  LossyStats() { audioCodec = "opus"; }
};

TEST_F(LossyStats, TheReceiversLossAndJitterMatchTheImpairment) {
  callBoth();
  if (HasFatalFailure()) return;
  // The clean way first, once its estimate has a second of packets: A's
  // against the bridge's of what left toward A from right before to right
  // after it. A stall of the receiving thread on a loaded machine comes on
  // top of A's for a while, where a wrong estimate is off at every reading:
  // the closest of ten readings over a second counts.
  ASSERT_TRUE(playMore(a, 1000));
  double cleanExcess = 1e9;
  std::string cleanWhy;
  for (int i = 0; i < 10; ++i) {
    if (i) std::this_thread::sleep_for(100ms);
    leavingJitter(a, true);
    const uint32_t atA = channels[&a]->receiveStats().jitter_ms;
    const LeavingJitter left = leavingJitter(a);
    const double excess = atA - left.smoothedMaxMs;
    if (excess < cleanExcess) {
      cleanExcess = excess;
      cleanWhy = "A's estimate " + std::to_string(atA) + " ms; " + left.json;
    }
  }
  std::map<Side*, webrtc::AudioReceiveStream::Stats> start;
  for (Side* s : {&a, &b})
    start[s] = channels[s]->receiveStats();
  // Toward A: 10 % lost; toward B: up to 120 ms of uniform jitter (about
  // 40 ms of it in a receiver's estimate (RFC 3550)).
  impairToward(a, R"({"seed":41,"loss":0.1})");
  impairToward(b, R"({"seed":42,"delayMs":20,"jitterMs":120})");
  ASSERT_TRUE(playMore(a, 3000));
  // B's estimate, sampled for three seconds and 100 packets at least (a
  // sender starved on a loaded machine sends fewer), against the bridge's
  // of what it sent B, sampled right after it each time; and B's loss,
  // where packets overtaken by later ones count until they come: the least
  // count of the readings is what stayed lost.
  double jitterSum = 0, bridgeSum = 0;
  int jitterSamples = 0;
  int64_t lostB = std::numeric_limits<int64_t>::max();
  leavingJitter(b, true);
  const auto from = std::chrono::steady_clock::now();
  for (double sent = 0; std::chrono::steady_clock::now() < from + 20s;) {
    if (sent > 100 && std::chrono::steady_clock::now() >= from + 3s) break;
    const webrtc::AudioReceiveStream::Stats atB = channels[&b]->receiveStats();
    jitterSum += atB.jitter_ms;
    lostB = std::min<int64_t>(lostB, atB.packets_lost - start[&b].packets_lost);
    const LeavingJitter nowB = leavingJitter(b);
    bridgeSum += nowB.smoothedMs;
    sent = nowB.packets;
    ++jitterSamples;
    std::this_thread::sleep_for(100ms);
  }
  const LeavingJitter towardB = leavingJitter(b);
  // The loss A's receiver counted since the impairment began, and what the
  // bridge dropped toward it (packets in flight at either end aside).
  const webrtc::AudioReceiveStream::Stats atA = channels[&a]->receiveStats();
  const std::string logA = impairLog(a);
  const double dropped = static_cast<double>(DPServer::uintField(logA, "lost"));
  const double counted = atA.packets_lost - start[&a].packets_lost;
  const double jitterB = jitterSum / jitterSamples, bridgeB = bridgeSum / jitterSamples;
  std::printf("loss toward A: the bridge dropped %.0f, A counted %.0f; jitter toward B: %.1f ms, "
              "the bridge's %.1f ms (%s); lost toward B %lld; toward A at the start: %+.1f ms "
              "beside the bridge's (%s)\n",
              dropped, counted, jitterB, bridgeB, towardB.json.c_str(),
              static_cast<long long>(lostB), cleanExcess, cleanWhy.c_str());
  ASSERT_GT(dropped, 20) << logA.substr(0, 300);
  EXPECT_NEAR(dropped, counted, dropped * 0.2) << logA.substr(0, 300);
  // The jitter reached B (its delays alone are about 40 ms of it), and B
  // reads what came.
  ASSERT_GT(towardB.packets, 100) << towardB.json;
  ASSERT_GT(towardB.smoothedMeanMs, 30) << towardB.json;
  EXPECT_NEAR(bridgeB, jitterB, bridgeB * 0.2) << towardB.json;
  // Nothing was lost toward B, and the clean way read what came.
  EXPECT_LE(lostB, 2);
  EXPECT_LE(cleanExcess, 3.0) << cleanWhy;
}

} // namespace lossycall
