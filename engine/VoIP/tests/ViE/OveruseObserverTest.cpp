// Overuse detection as sample sequences: the windowed detector, capture
// scaling step by step down to the camera's limit and back, render quality
// and stream reduction, the network sources with the ping override, the
// source set and its notifications, the forcing and handling switches.

#include "ViE/OveruseObserver.h"

#include "Log/LogLines.h"
#include "MTE/RTPStats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kvx::ViE;
using Tracked = OveruseObserver::TrackedValue;

class Recorder : public OveruseObserver {
public:
  Recorder() : OveruseObserver(7) {}
  void onOveruseStateChanged(int s) override { states.push_back(s); }
  void onCaptureScalingChanged(float f) override { factors.push_back(f); }
  void onRenderAllowedQualityChanged() override { ++qualityChanges; }
  void onRenderAllowedStreamsChanged() override { ++streamsChanges; }

  std::vector<int> states;
  std::vector<float> factors;
  int qualityChanges = 0;
  int streamsChanges = 0;
};

CaptureStats capture(Size frame, Size scaled, int src, int pre, int post) {
  CaptureStats s;
  s.src_frame = frame;
  s.scaled_frame = scaled;
  s.src_rate = src;
  s.pre_rate = pre;
  s.post_rate = post;
  return s;
}

// Feeds the sample until a scaling decision comes; the number of samples it
// took (0: none within `limit`).
int feedUntilFactor(Recorder& r, const CaptureStats& s, int limit = 400) {
  const size_t before = r.factors.size() + r.states.size();
  for (int i = 1; i <= limit; ++i) {
    r.onCaptureStats(s);
    if (r.factors.size() + r.states.size() != before) return i;
  }
  return 0;
}

TEST(OveruseObserverTracked, WindowsThresholdsAndFreshWindows) {
  Tracked t(20, 50, 5, 10);
  for (int i = 0; i < 9; ++i)
    EXPECT_FALSE(t.update(60)) << i; // the high window needs ten samples
  EXPECT_TRUE(t.update(60));
  EXPECT_EQ(Tracked::Overused, t.state());
  EXPECT_EQ(60, t.value());
  // A fresh low window: five samples after the change, not before.
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(t.update(0)) << i;
  EXPECT_TRUE(t.update(0));
  EXPECT_EQ(Tracked::Normal, t.state());
  EXPECT_EQ(0, t.value());
  // Averages are truncated; exactly at a threshold is no crossing.
  Tracked u(20, 50, 2, 2);
  EXPECT_FALSE(u.update(50));
  EXPECT_FALSE(u.update(51)); // 50.5 -> 50, not above 50
  EXPECT_TRUE(u.update(52));  // 51
  u.setState(Tracked::Undecided);
  u.reset();
  EXPECT_FALSE(u.update(20));
  EXPECT_FALSE(u.update(20)); // 20 is not below 20
  EXPECT_TRUE(u.update(19));  // (20 + 19) / 2 = 19
  EXPECT_EQ(19, u.value());
}

TEST(OveruseObserverCapture, SteadyLossScalesStepByStepToTheCameraLimit) {
  vietest::LogLines log;
  Recorder r;
  const Size hd(1280, 720);
  // 60 % lost before encoding: 12 of 30 pictures reach the encoder.
  EXPECT_EQ(10, feedUntilFactor(r, capture(hd, Size(), 30, 12, 12)));
  EXPECT_EQ(std::vector<float>{0.75f}, r.factors);
  EXPECT_EQ(1, r.captureTracker().level);
  EXPECT_EQ(10u, r.captureTracker().pre.lowLength());
  EXPECT_TRUE(r.isCaptureOverused());
  EXPECT_EQ(1u, log.count("Capture pre-encoding overuse detected: 60%"));
  EXPECT_EQ(1u, log.count("Increased capturing low length to 10"));
  EXPECT_EQ(1u, log.count("Capturing stats have changed: src=frame=(1280,720), "
                          "scaled_frame=(0,0), src_rate=30, pre_rate=12, post_rate=12, force=0"));

  EXPECT_EQ(10, feedUntilFactor(r, capture(hd, Size(960, 540), 30, 12, 12)));
  EXPECT_EQ(10, feedUntilFactor(r, capture(hd, Size(640, 360), 30, 12, 12)));
  EXPECT_EQ((std::vector<float>{0.75f, 0.5f, 0.25f}), r.factors);
  EXPECT_TRUE(r.states.empty());
  // 720 lines at 0.25 are 180: one more step cannot be taken.
  EXPECT_EQ(10, feedUntilFactor(r, capture(hd, Size(320, 180), 30, 12, 12)));
  EXPECT_EQ(3u, r.factors.size());
  EXPECT_EQ(std::vector<int>{Capturer}, r.states);
  EXPECT_EQ(3, r.captureTracker().level);
  EXPECT_EQ(3, r.captureTracker().maxLevel);
  EXPECT_EQ(1u, log.count("Detected overuse for Capturer source in channel(ID=7)"));
  // The overuse goes on: nothing more is decided.
  EXPECT_EQ(0, feedUntilFactor(r, capture(hd, Size(320, 180), 30, 12, 12), 60));
}

TEST(OveruseObserverCapture, SmallCameraIsCappedAfterOneStep) {
  Recorder r;
  const Size qvga(320, 240);
  EXPECT_EQ(10, feedUntilFactor(r, capture(qvga, Size(), 30, 12, 12)));
  EXPECT_EQ(std::vector<float>{0.75f}, r.factors);
  EXPECT_EQ(10, feedUntilFactor(r, capture(qvga, Size(240, 180), 30, 12, 12)));
  EXPECT_EQ(1u, r.factors.size());
  EXPECT_EQ(std::vector<int>{Capturer}, r.states);
  EXPECT_EQ(1, r.captureTracker().maxLevel);
  EXPECT_EQ(1, r.captureTracker().level);
  // Portrait: the width is the smaller side.
  Recorder p;
  EXPECT_EQ(10, feedUntilFactor(p, capture(Size(240, 320), Size(), 30, 12, 12)));
  EXPECT_EQ(std::vector<float>{0.75f}, p.factors);
}

TEST(OveruseObserverCapture, MiddleLossAndUnknownRatesDecideNothing) {
  struct Row {
    const char* name;
    int src, pre, post;
  } rows[] = {{"35 % lost", 100, 65, 65},
              {"20 % lost", 100, 80, 80},
              {"50 % lost", 100, 50, 50},
              {"pre unknown", 30, -1, 12},
              {"src unknown, post fine", -1, 30, 30}};
  for (const Row& row : rows) {
    Recorder r;
    EXPECT_EQ(0,
              feedUntilFactor(r, capture(Size(1280, 720), Size(), row.src, row.pre, row.post), 60))
        << row.name;
    EXPECT_EQ(0, r.captureTracker().level) << row.name;
  }
  // Encoder losses alone: 60 % of what reaches it.
  Recorder e;
  EXPECT_EQ(10, feedUntilFactor(e, capture(Size(1280, 720), Size(), -1, 30, 12)));
  EXPECT_EQ(std::vector<float>{0.75f}, e.factors);
}

TEST(OveruseObserverCapture, ReturnToNormalAndDoublingLowLengths) {
  vietest::LogLines log;
  Recorder r;
  const Size hd(1280, 720);
  std::vector<unsigned> lengths;
  for (int episode = 0; episode < 7; ++episode) {
    ASSERT_EQ(10, feedUntilFactor(r, capture(hd, Size(960, 540), 30, 12, 12))) << episode;
    lengths.push_back(r.captureTracker().pre.lowLength());
    // Back needs an average under 20 % over the newest low-length samples.
    const unsigned need = r.captureTracker().pre.lowLength();
    ASSERT_EQ(static_cast<int>(need), feedUntilFactor(r, capture(hd, Size(960, 540), 30, 30, 30)))
        << episode;
    EXPECT_EQ(1.0f, r.factors.back());
    EXPECT_EQ(0, r.captureTracker().level);
  }
  EXPECT_EQ((std::vector<unsigned>{10, 20, 40, 80, 160, 320, 320}), lengths);
  EXPECT_EQ(320u, r.captureTracker().post.lowLength());
  EXPECT_EQ(7u, log.count("Capture pre-encoding returned to normal state: 0%"));
  EXPECT_TRUE(r.states.empty()); // the Capturer source was never reported
}

RenderStats render(int quality, int streams, double decode, double rendered) {
  RenderStats s;
  for (int i = 0; i < streams; ++i)
    s.addStream(decode, rendered, quality);
  return s;
}

int feedRenderUntil(Recorder& r, const RenderStats& s, const std::function<bool()>& done,
                    int limit = 60) {
  for (int i = 1; i <= limit; ++i) {
    r.onRenderStats(s);
    if (done()) return i;
  }
  return 0;
}

TEST(OveruseObserverRender, QualityThenSourceReported) {
  vietest::LogLines log;
  Recorder r;
  auto qualityChanged = [&] { return r.qualityChanges > 0; };
  EXPECT_EQ(10, feedRenderUntil(r, render(0, 4, 10, 4), qualityChanged));
  EXPECT_EQ(FlowQuality::Q360p, r.renderStats().allowedQuality);
  EXPECT_TRUE(r.isRenderOverused());
  EXPECT_EQ(1u, log.count("Rendering 720p overuse detected: 60%"));
  EXPECT_EQ(1u, log.count("Render settings are updated: 360p/720p 25/25"));
  r.qualityChanges = 0;
  EXPECT_EQ(10, feedRenderUntil(r, render(1, 4, 10, 4), qualityChanged));
  EXPECT_EQ(FlowQuality::Q180p, r.renderStats().allowedQuality);
  // Four streams cannot be fewer: the source is reported.
  EXPECT_EQ(10, feedRenderUntil(r, render(2, 4, 10, 4), [&] { return !r.states.empty(); }));
  EXPECT_EQ(std::vector<int>{Renderer}, r.states);
  EXPECT_EQ(6u, r.renderStats().allowedStreams);
  EXPECT_EQ(0, r.streamsChanges);
  EXPECT_EQ(1, r.qualityChanges);
  // A normal decision clears it.
  EXPECT_EQ(10, feedRenderUntil(r, render(2, 4, 10, 10), [&] { return r.states.size() == 2; }));
  EXPECT_EQ((std::vector<int>{Renderer, 0}), r.states);
  EXPECT_EQ(1u, log.count("Renderer source in channel(ID=7) returned to normal behavior"));
}

// The rule reads the rates with their fractions: a video drawn in full
// whose drawn rate reads a little under its decoded one (measured at other
// moments) is not a renderer that falls behind, however slow the video.
// Cut to whole pictures, one a second drawn of 1.0 decoded read as none
// drawn, and 3.9 of 4.0 as a quarter lost, which keeps an overuse that has
// ended from ever returning to normal.
TEST(OveruseObserverRender, RatesMetWithTheirFractionsAreNoOveruse) {
  struct Row {
    double decode, rendered;
  } met[] = {{1.0, 0.99}, {2.0, 1.9}, {4.0, 3.9}, {14.9, 14.1}, {30.0, 29.5}};
  for (const Row& row : met) {
    Recorder r;
    EXPECT_EQ(0, feedRenderUntil(r, render(0, 4, row.decode, row.rendered),
                                 [&] { return r.isRenderOverused(); }))
        << row.decode << "/" << row.rendered;
    EXPECT_EQ(0, r.qualityChanges) << row.decode << "/" << row.rendered;
    EXPECT_EQ(FlowQuality::Q720p, r.renderStats().allowedQuality);
  }
  // Overused at 720p (a third drawn); once every picture is drawn again the
  // rule returns to normal, and the quality comes back step by step.
  for (const Row& row : met) {
    Recorder r;
    ASSERT_EQ(10, feedRenderUntil(r, render(0, 4, row.decode, row.decode / 3),
                                  [&] { return r.qualityChanges > 0; }))
        << row.decode;
    EXPECT_EQ(FlowQuality::Q360p, r.renderStats().allowedQuality);
    EXPECT_EQ(10, feedRenderUntil(r, render(1, 4, row.decode, row.rendered),
                                  [&] { return r.renderTracker().decision == 0; }))
        << row.decode << "/" << row.rendered;
  }
}

TEST(OveruseObserverRender, BestFlowAlready180pOrNone) {
  for (int quality : {2, -1}) {
    Recorder r;
    const RenderStats s = quality < 0 ? RenderStats() : render(quality, 3, 10, 4);
    // Without a received flow every loss is 0: only a forced ratio overuses.
    RenderStats fed = s;
    if (quality < 0) {
      fed.flows[0].count = 1; // one 720p stream that decodes nothing
      fed.flows[0].ratio = 0.2f;
    }
    EXPECT_EQ(10, feedRenderUntil(r, fed, [&] { return !r.states.empty(); })) << quality;
    EXPECT_EQ(FlowQuality::Q180p, r.renderStats().allowedQuality);
    EXPECT_EQ(6u, r.renderStats().allowedStreams);
    EXPECT_EQ(0, r.qualityChanges);
    EXPECT_EQ(0, r.streamsChanges);
    EXPECT_EQ(std::vector<int>{Renderer}, r.states);
  }
}

TEST(OveruseObserverRender, StreamSteps) {
  struct Row {
    int total;
    uint32_t allowed;
  } rows[] = {{7, 6}, {10, 6}, {11, 9}, {17, 9}, {18, 16}, {26, 16}, {27, 25}};
  for (const Row& row : rows) {
    Recorder r;
    // The quality falls to 180p at the same decision.
    EXPECT_EQ(10,
              feedRenderUntil(r, render(2, row.total, 10, 4), [&] { return r.qualityChanges > 0; }))
        << row.total;
    EXPECT_EQ(row.allowed, r.renderStats().allowedStreams) << row.total;
    EXPECT_EQ(row.allowed != 25 ? 1 : 0, r.streamsChanges) << row.total;
    EXPECT_TRUE(r.states.empty());
  }
}

TEST(OveruseObserverRender, HandlingSwitchAndResets) {
  vietest::LogLines log;
  Recorder r;
  r.enableRenderOveruse(true); // unchanged
  EXPECT_TRUE(r.states.empty());
  r.enableRenderOveruse(false);
  EXPECT_EQ(std::vector<int>{Renderer}, r.states);
  EXPECT_EQ(1u, log.count("Rendering overuse handling is disabled"));
  // Disabled: samples are not looked at.
  EXPECT_EQ(0, feedRenderUntil(
                   r, render(0, 4, 10, 4), [&] { return r.qualityChanges > 0; }, 30));
  r.enableRenderOveruse(true);
  EXPECT_EQ(1u, r.states.size()); // already marked: no new notification
  // A reduction leaves the source marked, and so does the normal decision
  // after it: the fresh tracker was never overused.
  EXPECT_EQ(10, feedRenderUntil(r, render(0, 4, 10, 4), [&] { return r.qualityChanges > 0; }));
  EXPECT_EQ(10, feedRenderUntil(r, render(1, 4, 10, 10),
                                [&] { return r.renderTracker().decision == 0; }));
  EXPECT_EQ(Renderer, r.sources());
  // The layout changes: settings back, the tracker's mark kept.
  r.resetRenderTracking();
  EXPECT_EQ(FlowQuality::Q720p, r.renderStats().allowedQuality);
  EXPECT_EQ(25u, r.renderStats().allowedStreams);
  EXPECT_EQ(2, r.renderTracker().decision);

  r.forceRenderOveruse(true);
  r.forceRenderOveruse(true);
  EXPECT_EQ(1u, log.count("Force render overuse is enabled"));
  EXPECT_TRUE(r.isRenderOveruseForced());
  r.onCaptureStats(capture(Size(640, 480), Size(), 30, 30, 30));
  r.forceCaptureOveruse(true);
  EXPECT_EQ(1u, log.count("Force capture overuse is enabled"));
  EXPECT_EQ(CaptureStats(), r.captureStats());
}

TEST(OveruseObserverRender, IsRenderOverusedRules) {
  Recorder r;
  EXPECT_FALSE(r.isRenderOverused());
  RenderStats s;
  s.quality = FlowQuality::Q360p; // the layout asks for less than allowed
  r.onRenderStats(s);
  EXPECT_FALSE(r.isRenderOverused());
  s.streams = 30; // more configured than the 25 allowed
  r.onRenderStats(s);
  EXPECT_TRUE(r.isRenderOverused());
}

class OveruseObserverNetwork : public ::testing::Test {
protected:
  // One second: RTT average, packets both ways and their losses.
  void second(uint32_t rtt, uint32_t packets, uint32_t rxLost, uint32_t txLost) {
    for (unsigned i = 0; i < kvx::MTE::RTPStats::RTTWindow; ++i)
      stats->addRTT(rtt);
    stats->rtp.recv += packets;
    stats->rtp.lost += rxLost;
    stats->rtcp.sent += packets;
    stats->peerRTP.lost += txLost;
    r.onStreamStats(stats);
  }
  int secondsUntil(uint32_t rtt, uint32_t packets, uint32_t rxLost, uint32_t txLost, size_t states,
                   int limit = 40) {
    for (int i = 1; i <= limit; ++i) {
      second(rtt, packets, rxLost, txLost);
      if (r.states.size() >= states) return i;
    }
    return 0;
  }

  RefObj::Ptr<kvx::MTE::RTPStats> stats{new kvx::MTE::RTPStats(8, 1), RefCounting::Adopt};
  Recorder r;
};

TEST_F(OveruseObserverNetwork, LossPerDirection) {
  vietest::LogLines log;
  r.onStreamStats(RefObj::Ptr<kvx::MTE::RTPStats>()); // nothing without statistics
  EXPECT_EQ(10, secondsUntil(100, 100, 40, 0, 1));
  EXPECT_EQ(std::vector<int>{RxNetwork}, r.states);
  EXPECT_EQ(1u, log.count("Network RX lost rate overuse detected: 40%"));
  EXPECT_EQ(1u, log.count("Detected overuse for RxNetwork source in channel(ID=7)"));
  // Tx overused once its newest ten samples average above 30 % (the ninth
  // second), rx back after a fresh low window of ten.
  EXPECT_EQ(10, secondsUntil(100, 100, 0, 35, 3));
  EXPECT_EQ((std::vector<int>{RxNetwork, RxNetwork | TxNetwork, TxNetwork}), r.states);
  EXPECT_EQ(1u, log.count("Network RX lost rate returned to normal state with value=0%"));
  // 5 to 30 % changes nothing.
  EXPECT_EQ(0, secondsUntil(100, 100, 10, 35, 4));
}

TEST_F(OveruseObserverNetwork, PingOverridesBothDirections) {
  vietest::LogLines log;
  EXPECT_EQ(10, secondsUntil(6000, 100, 0, 0, 1));
  EXPECT_EQ(std::vector<int>{RxNetwork | TxNetwork}, r.states);
  EXPECT_EQ(1u, log.count("Network ping overuse detected: 6000ms"));
  // Loss changes while the ping is overused are not reported.
  EXPECT_EQ(0, secondsUntil(6000, 100, 50, 0, 2, 12));
  // The ping back to normal: each direction follows its loss tracker (rx
  // overused meanwhile, tx normal).
  EXPECT_EQ(10, secondsUntil(100, 100, 50, 0, 2));
  EXPECT_EQ((std::vector<int>{12, RxNetwork}), r.states);
  EXPECT_EQ(1u, log.count("Network ping returned to normal state: 100ms"));
}

TEST(OveruseObserverSources, FlipsNotifyOnceAndNames) {
  vietest::LogLines log;
  Recorder r;
  r.setSourceState(Capturer | TxNetwork, true);
  r.setSourceState(Capturer, true); // unchanged: no notification
  r.setSourceState(Renderer, false);
  r.setSourceState(Capturer | Renderer, false);
  EXPECT_EQ((std::vector<int>{9, 8}), r.states);
  EXPECT_EQ(1u, log.count("Capturer source in channel(ID=7) returned to normal behavior"));
  struct Row {
    int s;
    const char* name;
  } rows[] = {{1, "Capturer"},  {2, "Renderer"}, {4, "RxNetwork"},
              {8, "TxNetwork"}, {3, "Unknown"},  {0, "Unknown"}};
  for (const Row& row : rows)
    EXPECT_STREQ(row.name,
                 OveruseObserver::sourceToString(static_cast<OveruseDetectionSource>(row.s)));
  const OveruseObserver::StreamStats a{0, 100, 100, 10, 10};
  const OveruseObserver::StreamStats b{0, 300, 250, 39, 10};
  EXPECT_EQ(14u, a.lostRxRate(b)); // 29 / 200 -> 14.5 -> 14
  EXPECT_EQ(0u, a.lostTxRate(b));  // no new loss
  EXPECT_EQ(0u, b.lostRxRate(a));  // counters did not grow
}

} // namespace
