/*
 * Turns periodic capture, render and network statistics into a set of overused sources, and into
 * requests to scale the camera or lower the render limits. Each measure goes into a TrackedValue,
 * which averages recent samples against a high and a low border and reports only a change of
 * state. The capture and render trackers combine several such values into one verdict, and the
 * handlers first try to relieve the load. When nothing more can be lowered, they mark the source
 * as overused. Network sources have no such remedy and are marked directly. All marks pass through
 * setSourceState, which notifies only when a bit really flips.
 */
#include "ViE/OveruseObserver.h"

#include "Log/Log.h"
#include "MTE/RTPStats.h"

#include <cmath>

namespace kvx {
namespace ViE {

namespace {

const char* onOff(bool on) {
  return on ? "enabled" : "disabled";
}

// Percentage lost between two readings of running counters: packets going from 1000 to 1200 and
// losses from 10 to 20 give 10 * 100 / 200 = 5. Counters that stood still or went back give 0,
// which also avoids dividing by zero and unsigned wrap-around.
uint32_t lossRate(uint32_t packets, uint32_t newerPackets, uint32_t lost, uint32_t newerLost) {
  if (newerPackets <= packets || newerLost <= lost) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(newerLost - lost) * 100 /
                               (newerPackets - packets));
}

// Logs a tracker's change: "<what> overuse detected: " or "<what> <normal>".
void logChange(const OveruseObserver::TrackedValue& t, const char* what, const char* normal,
               const char* unit) {
  if (t.state() == OveruseObserver::TrackedValue::Overused)
    VXLOGS(Log::EVT, what << " overuse detected: " << t.value() << unit);
  else
    VXLOGS(Log::EVT, normal << t.value() << unit);
}

} // namespace

// Call this on the older reading and pass the newer one; the other way round the result is 0.
uint32_t OveruseObserver::StreamStats::lostRxRate(const StreamStats& n) const {
  return lossRate(received, n.received, lostRx, n.lostRx);
}

uint32_t OveruseObserver::StreamStats::lostTxRate(const StreamStats& n) const {
  return lossRate(sent, n.sent, lostTx, n.lostTx);
}

// Averages the last n samples, but only once n samples have been counted since the mark, so
// samples from before it cannot decide again. A length of 0 switches the border off. The division
// truncates: 10, 10 and 11 average to 10.
bool OveruseObserver::TrackedValue::borderValue(unsigned n, uint64_t counter, uint64_t mark,
                                                int& out) const {
  if (n == 0 || m_samples.size() < n || counter - mark < n) return false;
  int64_t sum = 0;
  for (auto it = m_samples.end() - n; it != m_samples.end(); ++it)
    sum += *it;
  out = static_cast<int>(sum / static_cast<int64_t>(n));
  return true;
}

bool OveruseObserver::TrackedValue::update(int sample) {
  m_samples.push_back(sample);
  ++m_lowCounter;
  ++m_highCounter;
  // Both borders share one queue, so it is cut to the longer of the two lengths.
  while (!m_samples.empty() && m_samples.size() > m_lowLength && m_samples.size() > m_highLength)
    m_samples.pop_front();
  const int before = m_state;
  int avg = 0;
  // Both comparisons are strict, and an average between the borders leaves the state alone. That
  // gap keeps a value near one border from switching back and forth. m_value is written only on a
  // change, so it holds the average that caused it.
  if (borderValue(m_highLength, m_highCounter, m_highMark, avg) && avg > m_high &&
      m_state != Overused) {
    m_state = Overused;
    m_value = avg;
  } else if (borderValue(m_lowLength, m_lowCounter, m_lowMark, avg) && avg < m_low &&
             m_state != Normal) {
    m_state = Normal;
    m_value = avg;
  }
  if (m_state == before) return false;
  reset();
  return true;
}

bool OveruseObserver::CaptureTracker::update(int src, int preRate, int postRate) {
  // A negative rate means that there is no measurement. A negative source or post rate likewise
  // skips only its own tracker, while a source rate of 0 counts as a full shortfall of 100.
  if (preRate < 0) return false;
  bool fKnown = true, gKnown = postRate >= 0;
  int f = 0, g = 0;
  if (src > 0)
    f = static_cast<int>(std::trunc(
        static_cast<double>(static_cast<float>(preRate) / static_cast<float>(src)) * 100.0));
  else if (src < 0)
    fKnown = false;
  if (gKnown && preRate > 0)
    g = static_cast<int>(std::trunc(
        static_cast<double>(static_cast<float>(postRate) / static_cast<float>(preRate)) * 100.0));

  bool preChanged = false, postChanged = false;
  // The trackers get the shortfall, not the ratio: 15 frames left of 30 give f = 50 and a sample
  // of 50. A rate above its source gives a negative sample.
  if (fKnown && (preChanged = pre.update(100 - f)))
    logChange(pre, "Capture pre-encoding", "Capture pre-encoding returned to normal state: ", "%");
  if (gKnown && (postChanged = post.update(100 - g)))
    logChange(post, "Capture post-encoding",
              "Capture post-encoding returned to normal state: ", "%");
  if (!preChanged && !postChanged) return false;

  // One overused stage is enough; the tracker that did not change contributes the state it already
  // had.
  const int overall =
      pre.state() == TrackedValue::Overused || post.state() == TrackedValue::Overused;
  if (overall && !overused) {
    // Each entry into overuse doubles the number of samples needed for a return to normal, so a
    // camera that keeps relapsing is scaled up again more slowly. Doubling stops once either
    // length is above 299: 100 becomes 200, then 400, and stays there.
    if (pre.lowLength() <= 299 && post.lowLength() <= 299) {
      pre.setLowLength(pre.lowLength() * 2);
      post.setLowLength(post.lowLength() * 2);
      VXLOG(Log::EVT, "Increased capturing low length to %u", pre.lowLength());
    }
    ++level;
    overused = 1;
  } else if (!overall && overused) {
    --level;
    overused = 0;
  } else {
    // The same verdict came again. It moves the level one more step only while the level is above
    // 0 and below a known maximum. Returning here also leaves the tracker states as they are, so
    // an unchanged verdict is not reported over and over.
    if (level <= 0 || (maxLevel >= 0 && level >= maxLevel)) return false;
    level += overused ? 1 : -1;
  }
  // Undecided makes the next verdict count as a change even if it is the same one, which is how
  // lasting overuse leads to step after step.
  if (preChanged) pre.setState(TrackedValue::Undecided);
  if (postChanged) post.setState(TrackedValue::Undecided);
  pre.reset();
  post.reset();
  return true;
}

void OveruseObserver::CaptureTracker::setOverused() {
  pre.setState(TrackedValue::Overused);
  post.setState(TrackedValue::Overused);
  pre.reset();
  post.reset();
  // Takes back the step that update() counted but that could not be applied, and remembers the
  // level reached as the maximum. Repeated overuse at that level then no longer gets through
  // update().
  if (level > 0) {
    --level;
    maxLevel = level;
  }
}

bool OveruseObserver::RenderTracker::update(const RenderStats& stats) {
  bool any = false;
  for (int q = 0; q < 3; ++q) {
    const RenderStats::Flow& f = stats.flows[q];
    // A ratio of 0.75 gives a loss of 25. A flow without streams is fed 0, so an unused quality
    // drifts to normal instead of keeping an old verdict.
    const int loss = f.count ? static_cast<int>(100.0f - 100.0f * f.ratio) : 0;
    TrackedValue& t = trackers[q];
    if (!t.update(loss)) continue;
    any = true;
    const char* name = FlowQuality::toString(static_cast<FlowQuality::Type>(q));
    if (t.state() == TrackedValue::Overused)
      VXLOGS(Log::EVT, "Rendering " << name << " overuse detected: " << t.value() << "%");
    else
      VXLOGS(Log::EVT, "Rendering " << name << " returned to normal state: " << t.value() << "%");
  }
  if (!any) return false;
  decision = 0;
  for (const TrackedValue& t : trackers)
    if (t.state() == TrackedValue::Overused) decision = 1;
  // Every tracker starts undecided again after a decision, so a load that goes on produces another
  // decision and can lower the limits a step further.
  for (TrackedValue& t : trackers) {
    t.setState(TrackedValue::Undecided);
    t.reset();
  }
  return true;
}

const char* OveruseObserver::sourceToString(OveruseDetectionSource s) {
  switch (s) {
  case Capturer:
    return "Capturer";
  case Renderer:
    return "Renderer";
  case RxNetwork:
    return "RxNetwork";
  case TxNetwork:
    return "TxNetwork";
  }
  return "Unknown";
}

void OveruseObserver::onCaptureStats(const CaptureStats& stats) {
  if (stats != m_captureStats) {
    VXLOGS(Log::EVT, "Capturing stats have changed: src=frame=("
                         << stats.src_frame.width << "," << stats.src_frame.height
                         << "), scaled_frame=(" << stats.scaled_frame.width << ","
                         << stats.scaled_frame.height << "), src_rate=" << stats.src_rate
                         << ", pre_rate=" << stats.pre_rate << ", post_rate=" << stats.post_rate
                         << ", force=" << (m_forceCapture ? 1 : 0));
    m_captureStats = stats;
  }
  // The new statistics are stored before this point because captureScaleFactor reads the sizes
  // from m_captureStats.
  if (!m_captureTracker.update(stats.src_rate, stats.pre_rate, stats.post_rate)) return;
  const float factor = captureScaleFactor(m_captureTracker.overused == 1);
  if (factor != 0) {
    onCaptureScalingChanged(factor);
    // Scaling down does not mark the capturer as overused, and scaling up clears the mark only
    // when the level is back at 0.
    if (m_captureTracker.level <= 0) setSourceState(Capturer, false);
  } else {
    m_captureTracker.setOverused();
    setSourceState(Capturer, true);
  }
}

// Returns the factor to apply to the camera picture, or 0 when no usable one exists. It works on
// the shorter side, so portrait and landscape pictures are treated alike.
float OveruseObserver::captureScaleFactor(bool overused) const {
  const Size& frame = m_captureStats.src_frame;
  const Size& scaled = m_captureStats.scaled_frame;
  const bool byHeight = frame.width >= frame.height;
  const float d = static_cast<float>(byHeight ? frame.height : frame.width);
  // A camera without a size cannot be scaled.
  if (d <= 0) return 0;
  float factor;
  // Without a scaled size, overuse starts one step below full size. With one, the current ratio is
  // the base: 1280x720 scaled to 640x360 is 0.5, and a step of 0.25 leads to 0.25 or 0.75, the
  // latter capped by the maximum.
  if (scaled.width == 0 && scaled.height == 0) {
    factor = overused ? 1.0f - captureScaleFactorStep() : captureMaxScaleFactor();
  } else {
    const float r = static_cast<float>(byHeight ? scaled.height : scaled.width) / d;
    factor = overused ? r - captureScaleFactorStep() : r + captureScaleFactorStep();
    if (factor > captureMaxScaleFactor()) factor = captureMaxScaleFactor();
  }
  // The shorter side may not go below 180: 720 * 0.25 is exactly 180 and still passes, while a
  // factor of 0 or less ends here too.
  if (d * factor < 180.0f) return 0;
  return factor;
}

void OveruseObserver::onRenderStats(const RenderStats& stats) {
  if (!m_renderHandling) return;
  RenderStats copy = stats;
  // The allowed limits are this object's own decisions, so they are carried over and whatever the
  // report holds in those fields is dropped.
  copy.allowedQuality = m_renderStats.allowedQuality;
  copy.allowedStreams = m_renderStats.allowedStreams;
  if (copy != m_renderStats) {
    VXLOGS(Log::EVT, "Rendering stats have changed: " << copy.toString()
                                                      << ", force=" << (m_forceRender ? 1 : 0));
  }
  m_renderStats = copy;
  if (!m_renderTracker.update(m_renderStats)) return;
  if (m_renderTracker.decision == 1) {
    // renderSettings changes m_renderStats in place; the old limits are kept so that only the
    // callback for a limit that really moved is called.
    const FlowQuality::Type quality = m_renderStats.allowedQuality;
    const uint32_t streams = m_renderStats.allowedStreams;
    if (renderSettings(true)) {
      VXLOGS(Log::EVT, "Render settings are updated: "
                           << FlowQuality::toString(m_renderStats.allowedQuality) << "/"
                           << FlowQuality::toString(m_renderStats.quality) << " "
                           << m_renderStats.allowedStreams << "/" << m_renderStats.streams);
      if (quality != m_renderStats.allowedQuality) onRenderAllowedQualityChanged();
      if (streams != m_renderStats.allowedStreams) onRenderAllowedStreamsChanged();
    } else if (!m_renderTracker.overused) {
      m_renderTracker.overused = true;
      setSourceState(Renderer, true);
    }
  } else if (m_renderTracker.overused) {
    m_renderTracker.overused = false;
    setSourceState(Renderer, false);
  }
}

bool OveruseObserver::renderSettings(bool overused) {
  RenderStats& r = m_renderStats;
  static const uint32_t steps[4] = {6, 9, 16, 25};
  if (!overused) {
    // Relaxing: no path applies it (a normal decision keeps the settings).
    if (r.allowedStreams < r.streams) {
      uint32_t next = 25;
      for (uint32_t s : steps)
        if (s > r.allowedStreams + 1) {
          next = s;
          break;
        }
      const uint32_t allowed = next < r.streams ? next : r.streams;
      const bool changed = allowed != r.allowedStreams;
      r.allowedStreams = allowed;
      return changed;
    }
    const bool changed = r.allowedStreams != 25 || r.allowedQuality > r.quality;
    r.allowedStreams = 25;
    if (r.allowedQuality > r.quality)
      r.allowedQuality = static_cast<FlowQuality::Type>(r.allowedQuality - 1);
    return changed;
  }
  // Finds the first flow that has streams and is being decoded; lower indexes are the better
  // qualities.
  int best = -1;
  for (int q = 0; q < 3 && best < 0; ++q)
    if (r.flows[q].count && r.flows[q].decodeRate) best = q;
  // Quality is lowered before the number of streams. The new limit lies one step below what is
  // actually decoded, not below the old limit: a 720p limit with only 360p decoded goes straight
  // to 180p.
  if ((r.allowedQuality == FlowQuality::Q720p || r.allowedQuality == FlowQuality::Q360p) &&
      (best == FlowQuality::Q720p || best == FlowQuality::Q360p)) {
    r.allowedQuality = static_cast<FlowQuality::Type>(best + 1);
    return true;
  }
  r.allowedQuality = FlowQuality::Q180p;
  const uint32_t total = r.flows[0].count + r.flows[1].count + r.flows[2].count;
  // At six streams or fewer there is nothing left to cut. This false is what makes onRenderStats
  // mark the renderer as overused.
  if (total <= 6) {
    r.allowedStreams = 6;
    return false;
  }
  for (int i = 3; i >= 0; --i) {
    const uint32_t s = steps[i];
    // Takes the largest step that removes at least two streams, with 6 as the floor: 12 streams go
    // to 9, but 10 go to 6 because 9 would save only one.
    if ((s < total && total - s > 1) || s == 6) {
      r.allowedStreams = s;
      break;
    }
  }
  return true;
}

// Also true while a limit holds the picture below the reported quality or stream count, even if
// the tracker itself is not overused.
bool OveruseObserver::isRenderOverused() const {
  return m_renderTracker.overused || m_renderStats.allowedQuality > m_renderStats.quality ||
         m_renderStats.allowedStreams < m_renderStats.streams;
}

void OveruseObserver::forceCaptureOveruse(bool on) {
  if (on == m_forceCapture) return;
  VXLOG(Log::EVT, "Force capture overuse is %s", onOff(on));
  m_forceCapture = on;
  // With the statistics blanked, the next report that is not blank itself counts as changed and is
  // logged with the new force value.
  m_captureStats = CaptureStats();
}

void OveruseObserver::forceRenderOveruse(bool on) {
  if (on == m_forceRender) return;
  VXLOG(Log::EVT, "Force render overuse is %s", onOff(on));
  m_forceRender = on;
}

void OveruseObserver::enableRenderOveruse(bool on) {
  if (on == m_renderHandling) return;
  VXLOG(Log::EVT, "Rendering overuse handling is %s", onOff(on));
  m_renderHandling = on;
  // Switching in either direction drops the statistics together with the limits reached so far; a
  // call with the current value has no effect.
  m_renderStats = RenderStats();
  m_renderTracker = RenderTracker();
  // The source stays marked until the fresh tracker has been overused and
  // has come back.
  setSourceState(Renderer, true);
}

void OveruseObserver::resetRenderTracking() {
  const bool overused = m_renderTracker.overused;
  m_renderStats = RenderStats();
  m_renderTracker = RenderTracker();
  // The flag has to survive the reset because the renderer's source bit does. onRenderStats clears
  // that bit only while the flag is set, so losing it would leave the source marked.
  m_renderTracker.overused = overused;
}

void OveruseObserver::onStreamStats(const RefObj::Ptr<MTE::RTPStats>& rtp) {
  if (!rtp) return;
  using MTE::RTPStats;
  StreamStats s;
  s.rtt = rtp->rttAvg();
  s.received = RTPStats::get(rtp->rtp.recv) + RTPStats::get(rtp->rtcp.recv);
  s.sent = RTPStats::get(rtp->rtp.sent) + RTPStats::get(rtp->rtcp.sent);
  s.lostRx = RTPStats::get(rtp->rtp.lost) + RTPStats::get(rtp->rtcp.lost);
  // Losses on the sending side are taken from the peer's counters, the other numbers from our own.
  s.lostTx = RTPStats::get(rtp->peerRTP.lost) + RTPStats::get(rtp->peerRTCP.lost);

  const bool pingChanged = m_ping.update(static_cast<int>(s.rtt));
  if (pingChanged)
    logChange(m_ping, "Network ping", "Network ping returned to normal state: ", "ms");
  const bool rxChanged = m_rxLoss.update(static_cast<int>(m_lastStreamStats.lostRxRate(s)));
  if (rxChanged)
    logChange(m_rxLoss, "Network RX lost rate",
              "Network RX lost rate returned to normal state with value=", "%");
  const bool txChanged = m_txLoss.update(static_cast<int>(m_lastStreamStats.lostTxRate(s)));
  if (txChanged)
    logChange(m_txLoss, "Network TX lost rate",
              "Network TX lost rate returned to normal state: ", "%");
  // Replaced only after both loss rates are computed, since each compares the new reading with the
  // previous one.
  m_lastStreamStats = s;

  // A high ping marks both directions and holds back loss verdicts as long as it lasts. When it
  // returns to normal, pingChanged sets both bits anew from the loss trackers, which kept counting
  // meanwhile.
  if (m_ping.state() != TrackedValue::Overused) {
    if (rxChanged || pingChanged)
      setSourceState(RxNetwork, m_rxLoss.state() == TrackedValue::Overused);
    if (txChanged || pingChanged)
      setSourceState(TxNetwork, m_txLoss.state() == TrackedValue::Overused);
  } else if (pingChanged) {
    setSourceState(RxNetwork | TxNetwork, true);
  }
}

// Sets or clears the sources given in bits and skips those already in the wanted state. If
// RxNetwork is already marked and both network bits are passed, only TxNetwork flips. The callback
// comes once, after all flips, with the complete set.
void OveruseObserver::setSourceState(int bits, bool overused) {
  bool flipped = false;
  for (int s : {Capturer, Renderer, RxNetwork, TxNetwork}) {
    if (!(bits & s) || ((m_sources & s) != 0) == overused) continue;
    m_sources ^= s;
    flipped = true;
    const char* name = sourceToString(static_cast<OveruseDetectionSource>(s));
    if (overused)
      VXLOG(Log::EVT, "Detected overuse for %s source in channel(ID=%u)", name, m_channelId);
    else
      VXLOG(Log::EVT, "%s source in channel(ID=%u) returned to normal behavior", name, m_channelId);
  }
  if (flipped) onOveruseStateChanged(m_sources);
}

} // namespace ViE
} // namespace kvx
