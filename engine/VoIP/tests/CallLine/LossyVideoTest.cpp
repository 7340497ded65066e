// Whole calls with video on a bad network: single losses repaired by NACK,
// bursts mended by a key frame (see LossyVideoFixture.h).

#include "CallLine/LossyVideoFixture.h"

namespace lossyvideo {

class LossyCallVideo : public LossyVideo {};

// 2 % random loss toward each side: NACK repairs every single loss, so the
// picture never stands still for more than 200 ms and no key frame is
// asked for.
TEST_F(LossyCallVideo, SingleLossesAreRepairedWithoutAFreeze) {
  videoBoth();
  if (HasFatalFailure()) return;
  std::map<Side*, kvx::ViE::StreamStats> before;
  for (Side* s : {&a, &b})
    before[s] = received(*s);
  const size_t events = bridge->eventCount();
  const size_t logAt = logMark();
  impairVideo(a, R"({"seed":51,"loss":0.02})");
  impairVideo(b, R"({"seed":52,"loss":0.02})");
  const double from = nowMs();
  // Ten seconds, and on until the bridge dropped three packets toward each
  // side (at most 30 s more): a slowed sender (ThreadSanitizer on two cores)
  // sends fewer packets, which the seeded 2 % meets fewer times.
  std::this_thread::sleep_for(10s);
  waitFor(
      [&] {
        for (Side* s : {&a, &b})
          if (DPServer::uintField(videoImpairLog(*s), "lost") < 3) return false;
        return true;
      },
      30s);
  const double to = nowMs();
  // The statistics are a once-a-second snapshot: read once the last
  // repairs are in it.
  std::map<Side*, std::string> logs;
  for (Side* s : {&a, &b}) {
    logs[s] = videoImpairLog(*s);
    impairVideo(*s, "null");
  }
  std::this_thread::sleep_for(2s);
  for (Side* s : {&a, &b}) {
    const std::vector<double> shown = watchOf(*s).times();
    const kvx::ViE::StreamStats st = received(*s);
    const uint64_t lost = DPServer::uintField(logs[s], "lost");
    const std::vector<std::string> plis = plisOf(*s, events);
    const double freeze =
        longestFreeze(shown, fed(), watchOf(s == &a ? b : a).times(), from + 500, to, kPeriodMs);
    const std::string why =
        std::string(s->name) + ": longest freeze " + std::to_string(freeze) + " ms (gap " +
        std::to_string(longestGap(shown, from + 500, to)) + " ms, sender's " +
        std::to_string(longestGap(fed(), from + 500, to)) + " ms); the bridge lost " +
        std::to_string(lost) + ", the receiver sent " +
        std::to_string(st.nackPackets - before[s].nackPackets) + " NACKs for " +
        std::to_string(st.nackRequests - before[s].nackRequests) + " packets, got " +
        std::to_string(st.retransmittedPackets - before[s].retransmittedPackets) +
        " again; key frames " + std::to_string(st.keyFrames - before[s].keyFrames) + ", PLIs " +
        std::to_string(plis.size());
    std::printf("%s\n", why.c_str());
    ASSERT_GE(lost, 3u) << why << "\n" << logs[s].substr(0, 300);
    EXPECT_LE(freeze, 200) << why;
    // Every loss was asked for and came again, and no key frame was needed.
    EXPECT_GE(st.nackRequests - before[s].nackRequests, lost) << why;
    EXPECT_GE(st.retransmittedPackets - before[s].retransmittedPackets, lost) << why;
    EXPECT_TRUE(plis.empty()) << why << "\n" << joined(plis);
  }
  const std::vector<std::string> faults = faultsSince(logAt);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// Bursts of loss toward A that NACK cannot mend (most resends are lost in
// the same burst): A asks B for a key frame (through the bridge), and once
// the bursts end, the picture is back within a second.
TEST_F(LossyCallVideo, BurstLossIsMendedByAKeyFrameWithinASecond) {
  videoBoth();
  if (HasFatalFailure()) return;
  const kvx::ViE::StreamStats before = received(a);
  const size_t events = bridge->eventCount();
  const size_t logAt = logMark();
  impairVideo(a, R"({"seed":61,"burst":{"p":0.02,"r":0.025,"h":0.9}})");
  const double from = nowMs();
  // Bursts for four seconds at least and until A asked for a key frame (at
  // most 20 s); then they end while A's picture stands still (none for
  // 300 ms).
  double lifted = -1;
  waitFor(
      [&] {
        const double now = nowMs();
        const std::vector<double> t = watchA.times();
        if (now - from >= 4000 && !t.empty() && now - t.back() > 300 && !plisOf(a, events).empty())
          lifted = now;
        return lifted >= 0;
      },
      20s);
  const std::string log = videoImpairLog(a);
  impairVideo(a, "null");
  ASSERT_GE(lifted, 0) << "no key-frame request and freeze in 20 s of bursts: "
                       << plisOf(a, events).size() << " PLIs";
  std::this_thread::sleep_for(3s);
  const double to = nowMs();
  const kvx::ViE::StreamStats st = received(a);
  const std::vector<std::string> plis = plisOf(a, events);
  const std::vector<std::string> forwarded =
      eventsSince(events, {"\"kind\":\"pli\"", "\"from\":" + std::to_string(a.videoPair) + ",",
                           "\"to\":" + std::to_string(b.videoPair) + ","});
  const std::vector<double> shown = watchA.times();
  const double back = firstAfter(shown, lifted);
  const double stood = shown.empty() ? 0 : lifted - [&] {
    double last = 0;
    for (double t : shown)
      if (t < lifted) last = t;
    return last;
  }();
  const std::string why =
      "A: " + std::to_string(plis.size()) + " PLIs (" + std::to_string(forwarded.size()) +
      " reached B), key frames " + std::to_string(st.keyFrames - before.keyFrames) + ", NACKed " +
      std::to_string(st.nackRequests - before.nackRequests) + ", resent " +
      std::to_string(st.retransmittedPackets - before.retransmittedPackets) +
      "; longest gap in the bursts " + std::to_string(longestGap(shown, from, lifted)) +
      " ms; the bursts ended after " + std::to_string(lifted - from) +
      " ms with the picture still for " + std::to_string(stood) + " ms, back " +
      std::to_string(back - lifted) + " ms later, then the longest freeze " +
      std::to_string(longestFreeze(shown, fed(), watchB.times(), back, to, kPeriodMs)) + " ms; " +
      log.substr(std::min(log.size(), log.find("\"packets\"")), 120);
  std::printf("%s\n", why.c_str());
  EXPECT_FALSE(plis.empty()) << why;
  EXPECT_FALSE(forwarded.empty()) << why;
  EXPECT_GT(st.keyFrames, before.keyFrames) << why;
  ASSERT_GE(back, 0) << why;
  EXPECT_LE(back - lifted, 1000) << why;
  EXPECT_LE(longestFreeze(shown, fed(), watchB.times(), back, to, kPeriodMs), 200) << why;
  const std::vector<std::string> faults = faultsSince(logAt);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

} // namespace lossyvideo
