// A whole call's video under a rate cap: the sender follows the receiver's
// estimate down and back up (see LossyVideoFixture.h).

#include "CallLine/LossyVideoFixture.h"

#include <algorithm>
#include <functional>

namespace lossyvideo {

// The sender's rate against a cap toward the receiver: B sends grainy
// 640x360 pictures at 15 a second (the encoder's range 200 to 350 kbit/s), the bridge caps
// what it sends A at 300 kbit/s (a 250 ms queue ahead of the bucket). A's
// estimate (REMB, through the bridge) brings B's rate under the cap within
// 5 s, and back up within 20 s of the cap's end. B's rate is read where its
// packets reach the bridge, over the last second; the case takes 25 to 40 s
// (the whole call's set-up, the steady rate, the cap and the way back).
class RateCapFollow : public LossyVideo {
protected:
  // 15 pictures a second: the same rate range at half the encoding work.
  RateCapFollow() { feedFps = 15; }
  struct Sample {
    double atMs;
    uint64_t bytes;
  };
  // B's bytes into the bridge, now, at the bridge's time of counting them
  // (the answer's way back to the test is no part of the rate).
  void sample() {
    const std::string log = videoImpairLog(b, "in");
    samples.push_back({numberField(log, "atMs"), DPServer::uintField(log, "bytes")});
  }
  // B's rate over the last second of samples, bit/s.
  double rate() const {
    if (samples.size() < 2) return 0;
    const Sample& last = samples.back();
    for (size_t i = samples.size() - 1; i-- > 0;)
      if (last.atMs - samples[i].atMs >= 1000)
        return static_cast<double>(last.bytes - samples[i].bytes) * 8 * 1000 /
               (last.atMs - samples[i].atMs);
    return 0;
  }
  // The last estimate the bridge handed B from A; 0 before one.
  uint64_t remb(size_t mark) {
    const std::vector<std::string> e =
        eventsSince(mark, {"\"kind\":\"remb\"", "\"from\":" + std::to_string(a.videoPair) + ",",
                           "\"to\":" + std::to_string(b.videoPair) + ","});
    return e.empty() ? 0 : DPServer::uintField(e.back(), "bps");
  }
  // Samples every 200 ms until `done` holds or `limitMs` passed; the time
  // it took, -1 when it did not.
  double until(const std::function<bool()>& done, double limitMs) {
    const double start = nowMs();
    while (nowMs() - start < limitMs) {
      sample();
      if (done()) return nowMs() - start;
      std::this_thread::sleep_for(200ms);
    }
    return -1;
  }
  // What B's engine says of its capture and sent flows, and the last
  // estimate from A.
  std::string senderState() {
    return onHost([this] {
             const kvx::VideoEngine::Statistics st = b.line->videoEngine()->statistics();
             std::string t = "capture " + std::to_string(st.capture.src_frame.width) + "x" +
                             std::to_string(st.capture.src_frame.height) + " scaled " +
                             std::to_string(st.capture.scaled_frame.width) + "x" +
                             std::to_string(st.capture.scaled_frame.height) + " rates " +
                             std::to_string(st.capture.src_rate) + "/" +
                             std::to_string(st.capture.pre_rate) + "/" +
                             std::to_string(st.capture.post_rate) +
                             (st.capture.overused ? " overused" : "");
             for (const auto& f : st.sent)
               t += "; sent " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                    std::to_string(f.bitrate) + " bit/s " + std::to_string(f.deltaFrames) + "+" +
                    std::to_string(f.keyFrames) + " frames";
             return t;
           }) +
           "; REMB " + std::to_string(remb(0));
  }
  // What A's engine allows itself to receive for its own CPU (a larger
  // value is a lower quality).
  std::string receiverState() {
    return onHost([this] {
      const kvx::ViE::RenderStats r = a.line->videoEngine()->statistics().render;
      return "A's render allows quality " + std::to_string(static_cast<int>(r.allowedQuality)) +
             (r.overused ? " (overused)" : "");
    });
  }
  std::vector<Sample> samples;
};

TEST_F(RateCapFollow, TheSenderFollowsTheEstimateDownAndBackUp) {
  videoBoth(640, 360, true);
  if (HasFatalFailure()) return;
  // A shows one video (B's, in the first position): one stream toward it.
  // A asks for what it is sent by its layout alone: a receiver short of CPU
  // (a loaded machine) otherwise asks for the 180p layer for itself, which
  // B then sends alone, below the rate this case follows (that rule has
  // suites of its own).
  onHost([this] {
    a.line->videoEngine()->enableRenderOveruseHandling(false);
    a.line->videoEngine()->setConferenceMode(kvx::ViE::Sidebar, 1, false, false);
    a.line->videoEngine()->update();
  });
  // A's estimates go to B (through the bridge), B's packets are counted on
  // their way in, untouched.
  ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"set\",\"pair\":" + std::to_string(a.videoPair) +
                                ",\"remb\":true}"))
      << bridge->log();
  impairVideo(b, R"({"seed":1})", "in");
  const size_t events = bridge->eventCount();
  // Its rate without a cap: the median of three seconds, once above the cap.
  std::vector<double> freeRates;
  ASSERT_GE(until(
                [&] {
                  const double r = rate();
                  if (r > 320000) freeRates.push_back(r);
                  return freeRates.size() >= 15;
                },
                20000),
            0)
      << "B sends " << rate() << " bit/s; " << senderState() << "; " << receiverState();
  std::sort(freeRates.begin(), freeRates.end());
  const double before = freeRates[freeRates.size() / 2];
  const size_t capped = bridge->eventCount();
  impairVideo(a, R"({"seed":71,"rateKbps":300})");
  // Down: under the cap, following A's estimate, within 5 s.
  const double down = until(
      [&] {
        const uint64_t e = remb(capped);
        return e > 0 && e <= 300000 && rate() <= 300000;
      },
      5000);
  const double underCap = rate();
  const uint64_t estimate = remb(capped);
  // It stays about there (the estimate probes upward a little before the
  // queue at the cap cuts it again).
  double sum = 0, highest = 0;
  int n = 0;
  until(
      [&] {
        const double r = rate();
        sum += r;
        highest = std::max(highest, r);
        ++n;
        return false;
      },
      4000);
  const std::string capLog = videoImpairLog(a);
  impairVideo(a, "null");
  // Up again within 20 s of the cap's end.
  const double up = until([&] { return rate() >= before * 0.85; }, 20000);
  const std::string why =
      "B sent " + std::to_string(before) + " bit/s; capped: " + std::to_string(underCap) +
      " bit/s after " + std::to_string(down) + " ms (A's estimate " + std::to_string(estimate) +
      "), then " + std::to_string(sum / std::max(1, n)) + " on average, at most " +
      std::to_string(highest) + "; back to " + std::to_string(rate()) + " after " +
      std::to_string(up) + " ms; the cap dropped " +
      std::to_string(DPServer::uintField(capLog, "rateDropped")) + " of " +
      std::to_string(DPServer::uintField(capLog, "packets")) + "; REMBs to B " +
      std::to_string(
          eventsSince(events, {"\"kind\":\"remb\"", "\"to\":" + std::to_string(b.videoPair) + ","})
              .size()) +
      "; now " + senderState() + "; " + receiverState();
  std::printf("%s\n", why.c_str());
  ASSERT_GE(down, 0) << why;
  EXPECT_LE(sum / std::max(1, n), 300000 * 1.03) << why;
  EXPECT_LE(highest, 300000 * 1.15) << why;
  ASSERT_GE(up, 0) << why;
}

} // namespace lossyvideo
