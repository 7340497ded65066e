#pragma once

// Video of a whole call on a bad network: the media bridge loses what it
// sends a side, in single packets or in bursts, or caps the rate toward it
// (seeded, so a failing case replays). What counts is what the receiving
// side's application sees (each new picture its video engine announces for
// the first position) and its receive statistics; the sender's rate is
// read where its packets reach the bridge, never from its own counters.
// Suites of lossy video calls derive from the fixture. LossyCallVideo is the
// whole call that also runs under ThreadSanitizer (the heaviest: both sides
// encode and decode pictures, the pacers and NACK cross threads), with
// PulseAudio's uninstrumented client libraries suppressed (scripts/tsan).
// RateCapFollow stays out of it: its sender must first reach a free rate
// above the cap, which an encoder slowed by the sanitizer on two busy cores
// did not (2 runs in 12 sent about 10 kbit/s).

#include "CallLine/WholeCallFixture.h"

#include "Log/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace lossyvideo {

using namespace wholecall;
using Clock = std::chrono::steady_clock;

// The new pictures one application is told of for the first position,
// with the time it was told.
class PictureWatch : public kvx::VideoEngine::Agent {
public:
  explicit PictureWatch(Clock::time_point t0) : m_t0(t0) {}
  void onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames,
                              unsigned) override {
    auto it = frames.find(0);
    if (it == frames.end() || !it->second || it->second->isBSFrame()) return;
    const double at = std::chrono::duration<double, std::milli>(Clock::now() - m_t0).count();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times.push_back(at);
    m_owner = it->second->ownerID();
  }
  void onVideoStreamingStatusChanged(bool) override {}
  void onVideoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>&,
                                     unsigned long) override {}
  void onVideoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned) override {}
  void onVideoRewindingEnded() override {}
  void onVideoOveruseDetected(int) override {}
  void onStartCaptureDeviceFailure(const kvx::ViE::Device&, const kvx::ViE::DevCapability&,
                                   bool) override {}

  std::vector<double> times() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times.size();
  }
  uint32_t owner() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_owner;
  }

private:
  const Clock::time_point m_t0;
  mutable std::mutex m_mutex;
  std::vector<double> m_times;
  uint32_t m_owner = 0;
};

// The longest time without a new picture within [fromMs, toMs]: from the
// start to the first picture, between pictures, and from the last to the
// end.
inline double longestGap(const std::vector<double>& times, double fromMs, double toMs) {
  double last = fromMs, gap = 0;
  for (double t : times) {
    if (t < fromMs) continue;
    if (t > toMs) break;
    gap = std::max(gap, t - last);
    last = t;
  }
  return std::max(gap, toMs - last);
}

// The longest freeze within [fromMs, toMs] that the network made: each
// time without a new picture at the receiver, less what the machine made
// of it: the longest pause of the sender's pictures (beyond one frame
// period) that overlaps it or the 300 ms before it (what was never sent
// cannot be shown), or the time the other side's receiver stood still in
// it too (beyond one period: a stall of the whole process on a loaded
// machine, where the two directions lose independently), whichever is
// more. A pause or stand-still still going on when the lists were read
// counts up to the end of the time it overlaps: a stall of the process
// that outlasts the window has no next picture yet, and the time from the
// last picture to the window's end is the machine's then as well.
inline double longestFreeze(const std::vector<double>& shown, const std::vector<double>& sent,
                            const std::vector<double>& other, double fromMs, double toMs,
                            double periodMs) {
  double last = fromMs, worst = 0;
  auto freeze = [&](double p, double q) {
    double pause = 0;
    for (size_t k = 1; k < sent.size(); ++k)
      if (sent[k] > p - 300 && sent[k - 1] < q) pause = std::max(pause, sent[k] - sent[k - 1]);
    if (!sent.empty() && sent.back() < q) pause = std::max(pause, q - sent.back());
    double both = 0;
    for (size_t k = 1; k < other.size(); ++k)
      both = std::max(both, std::min(q, other[k]) - std::max(p, other[k - 1]));
    if (!other.empty() && other.back() < q) both = std::max(both, q - std::max(p, other.back()));
    return (q - p) - std::max(0.0, std::max(pause, both) - periodMs);
  };
  for (double t : shown) {
    if (t < fromMs) continue;
    if (t > toMs) break;
    worst = std::max(worst, freeze(last, t));
    last = t;
  }
  return std::max(worst, freeze(last, toMs));
}

// The first picture at or after `fromMs`; -1 when none.
inline double firstAfter(const std::vector<double>& times, double fromMs) {
  for (double t : times)
    if (t >= fromMs) return t;
  return -1;
}

// A moving picture with grain that changes from picture to picture, so
// that the encoder needs all the rate it is given.
inline std::vector<uint8_t> grainyPictureBytes(int w, int h, int index) {
  std::vector<uint8_t> raw = bridgepictures::movingPictureBytes(w, h, index);
  uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(index + 1);
  for (int i = 0; i < w * h; ++i) {
    x = x * 1664525u + 1013904223u;
    raw[static_cast<size_t>(i)] = static_cast<uint8_t>(
        std::min(235, raw[static_cast<size_t>(i)] + static_cast<int>(x >> 28)));
  }
  return raw;
}

class LossyVideo : public WholeCall {
protected:
  void TearDown() override {
    stopFeeding();
    if (host)
      onHost([this] {
        for (Side* s : {&a, &b})
          if (s->line) s->line->videoEngine()->setAgent(nullptr);
      });
    WholeCall::TearDown();
  }

  double nowMs() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }

  // Both calls up with video, each side's application handing in moving
  // pictures 30 times a second (B's `w` x `h`, grainy or not), and each
  // side's application seeing the other's.
  void videoBoth(int w = kW, int h = kH, bool grain = false) {
    call(a);
    if (HasFatalFailure()) return;
    call(b);
    if (HasFatalFailure()) return;
    joinBoth();
    if (HasFatalFailure()) return;
    feedW = w;
    feedH = h;
    feedGrain = grain;
    // A second of grainy pictures, made once: the feeding thread only
    // hands them in.
    if (grain)
      for (int i = 0; i < feedFps; ++i)
        grainy.push_back(grainyPictureBytes(w, h, i));
    onHost([&] {
      for (Side* s : {&a, &b}) {
        const bool isB = s == &b;
        kvx::ViE::DevCapability own(static_cast<unsigned>(isB ? w : kW),
                                    static_cast<unsigned>(isB ? h : kH));
        own.fps = static_cast<unsigned>(feedFps);
        own.rawFormat = kvx::ViE::RawFormat::I420;
        kvx::VideoEngine* v = s->line->videoEngine();
        v->setExternalDevCapability(own);
        v->enableExternalCapture(true, kvx::ViE::FrameBuffer());
        v->update();
        v->setAgent(isB ? &watchB : &watchA);
      }
    });
    addVideo(a);
    if (HasFatalFailure()) return;
    addVideo(b);
    if (HasFatalFailure()) return;
    startFeeding();
    ASSERT_TRUE(waitFor([&] { return watchA.count() > 30 && watchB.count() > 30; }, 40s))
        << "pictures at A " << watchA.count() << ", at B " << watchB.count() << "\n"
        << diagnostics();
    EXPECT_EQ(kIdB, watchA.owner());
    EXPECT_EQ(kIdA, watchB.owner());
  }

  // Both applications hand in a picture every 1/30 s, on a thread of the
  // test's own; the times they did are kept.
  void startFeeding() {
    feeding = true;
    feeder = std::thread([this] {
      const auto period = std::chrono::microseconds(1000000 / feedFps);
      auto next = Clock::now();
      int index = 0;
      while (feeding) {
        std::vector<uint8_t> ofA = bridgepictures::movingPictureBytes(kW, kH, index);
        std::vector<uint8_t> ofB = feedGrain
                                       ? grainy[static_cast<size_t>(index) % grainy.size()]
                                       : bridgepictures::movingPictureBytes(feedW, feedH, index);
        ++index;
        onHost([&] {
          a.line->videoEngine()->onExternalCaptureFrame(
              ofA.data(), static_cast<unsigned>(ofA.size()), kvx::ViE::RawFormat::I420, kW, kH);
          b.line->videoEngine()->onExternalCaptureFrame(
              ofB.data(), static_cast<unsigned>(ofB.size()), kvx::ViE::RawFormat::I420,
              static_cast<unsigned>(feedW), static_cast<unsigned>(feedH));
        });
        {
          std::lock_guard<std::mutex> lock(feedMutex);
          feedTimes.push_back(nowMs());
        }
        next += period;
        const auto now = Clock::now();
        if (next < now) next = now; // late: no catching up in a burst
        std::this_thread::sleep_until(next);
      }
    });
  }
  void stopFeeding() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
  }
  std::vector<double> fed() {
    std::lock_guard<std::mutex> lock(feedMutex);
    return feedTimes;
  }

  // A bad network on the side's video pair's RTP: from the bridge to the
  // side ("out") or from the side to the bridge ("in").
  void impairVideo(const Side& s, const std::string& net, const char* dir = "out") {
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"impair\",\"pair\":" + std::to_string(s.videoPair) +
                                  ",\"dir\":\"" + dir + "\",\"path\":\"rtp\",\"net\":" + net + "}"))
        << bridge->log();
  }
  std::string videoImpairLog(const Side& s, const char* dir = "out") {
    return bridge->command("{\"cmd\":\"impairLog\",\"pair\":" + std::to_string(s.videoPair) +
                           ",\"dir\":\"" + dir + "\",\"path\":\"rtp\"}");
  }
  // The statistics of what the side receives in the first position (the
  // channel's once-a-second snapshot).
  kvx::ViE::StreamStats received(Side& s) {
    return onHost([&s] { return s.line->videoEngine()->statistics().received[0]; });
  }
  // Bridge events since `mark` that hold every needle.
  std::vector<std::string> eventsSince(size_t mark, const std::vector<std::string>& needles) {
    const std::vector<std::string> all = bridge->events();
    std::vector<std::string> r;
    for (size_t i = mark; i < all.size(); ++i) {
      bool every = true;
      for (const std::string& n : needles)
        every = every && all[i].find(n) != std::string::npos;
      if (every) r.push_back(all[i]);
    }
    return r;
  }
  // The side's picture loss indications the bridge read since `mark`.
  std::vector<std::string> plisOf(const Side& s, size_t mark) {
    return eventsSince(mark, {"\"ev\":\"pli\"", "\"pair\":" + std::to_string(s.videoPair) + ","});
  }
  // Log lines at FLT since entry `mark`.
  std::vector<std::string> faultsSince(size_t mark) {
    std::vector<std::string> r;
    const std::vector<LogTest::Entry> e = (*capture)->entries();
    for (size_t i = mark; i < e.size(); ++i)
      if (e[i].level == Log::FLT) r.push_back(e[i].text);
    return r;
  }
  size_t logMark() { return (*capture)->entries().size(); }
  PictureWatch& watchOf(const Side& s) { return &s == &a ? watchA : watchB; }

  const Clock::time_point t0 = Clock::now();
  PictureWatch watchA{t0}, watchB{t0};
  std::mutex feedMutex;
  std::vector<double> feedTimes;
  std::atomic<bool> feeding{false};
  std::thread feeder;
  int feedW = kW, feedH = kH;
  bool feedGrain = false;
  int feedFps = kFps; // both sides' pictures a second (a suite sets it before videoBoth)
  std::vector<std::vector<uint8_t>> grainy;
};

inline std::string joined(const std::vector<std::string>& v, size_t max = 5) {
  std::string t;
  for (size_t i = 0; i < v.size() && i < max; ++i)
    t += v[i] + "\n";
  return t;
}

const double kPeriodMs = 1000.0 / kFps;

} // namespace lossyvideo
