#pragma once

// Decides from once-a-second statistics whether a channel's video overloads
// the capture and encoding path, the rendering path or the network in either
// direction, and what to do about it: scale the capture down or back up,
// lower the quality and number of the streams asked of the bridge, and
// report the set of overused sources. The channel derives from it, feeds it
// from its timer and implements the notifications; engine thread only.

#include "ViE/Types.h"

#include "Exception/RefObj.h"

#include <cstdint>
#include <deque>

namespace kvx {
namespace MTE {
class RTPStats;
}

namespace ViE {

enum OveruseDetectionSource : int {
  Capturer = 1,
  Renderer = 2,
  RxNetwork = 4,
  TxNetwork = 8,
};

class OveruseObserver {
public:
  // A network sample from a transport's RTP statistics.
  struct StreamStats {
    uint32_t rtt = 0;
    uint32_t received = 0;
    uint32_t sent = 0;
    uint32_t lostRx = 0;
    uint32_t lostTx = 0;

    // Loss in percent between this sample and a newer one (0 unless both
    // the packets and the losses grew).
    uint32_t lostRxRate(const StreamStats& newer) const;
    uint32_t lostTxRate(const StreamStats& newer) const;
  };

  // A windowed threshold detector over integer samples.
  class TrackedValue {
  public:
    enum State { Normal = 0, Overused = 1, Undecided = 2 };

    TrackedValue(int low, int high, unsigned lowLength, unsigned highLength)
        : m_low(low), m_high(high), m_lowLength(lowLength), m_highLength(highLength) {}

    // True when the state changed.
    bool update(int sample);
    int value() const { return m_value; }
    int state() const { return m_state; }
    void setState(int s) { m_state = s; }
    unsigned lowLength() const { return m_lowLength; }
    void setLowLength(unsigned n) { m_lowLength = n; }
    unsigned highLength() const { return m_highLength; }
    void setHighLength(unsigned n) { m_highLength = n; }
    // The next decision needs a fresh window.
    void reset() {
      m_lowMark = m_lowCounter;
      m_highMark = m_highCounter;
    }

  private:
    bool borderValue(unsigned n, uint64_t counter, uint64_t mark, int& out) const;

    int m_value = 0;
    int m_state = Normal;
    int m_low, m_high;
    unsigned m_lowLength, m_highLength;
    std::deque<int> m_samples;
    uint64_t m_lowCounter = 0, m_lowMark = 0;
    uint64_t m_highCounter = 0, m_highMark = 0;
  };

  struct CaptureTracker {
    // True when a decision was taken.
    bool update(int src, int pre, int post);
    bool isOverused() const { return level > 0; }
    // The step just decided is taken back and becomes the limit.
    void setOverused();

    int overused = 0;
    int level = 0;
    int maxLevel = -1;
    TrackedValue pre{20, 50, 5, 10};
    TrackedValue post{20, 50, 5, 10};
  };

  struct RenderTracker {
    RenderTracker() : trackers{{20, 50, 10, 10}, {20, 50, 10, 10}, {20, 50, 10, 10}} {}
    bool update(const RenderStats& stats);
    bool isOverused() const { return overused; }
    void setOverused(bool on) { overused = on; }

    int decision = 2;
    bool overused = false;
    TrackedValue trackers[3];
  };

  static float captureMaxScaleFactor() { return 1.0f; }
  static float captureMinScaleFactor() { return 0.25f; }
  static float captureScaleFactorStep() { return 0.25f; }
  static const char* sourceToString(OveruseDetectionSource source);

  explicit OveruseObserver(unsigned channelId) : m_channelId(channelId) {}

  virtual void onOveruseStateChanged(int sources) = 0;
  virtual void onCaptureScalingChanged(float factor) = 0;
  virtual void onRenderAllowedQualityChanged() = 0;
  virtual void onRenderAllowedStreamsChanged() = 0;

  void onCaptureStats(const CaptureStats& stats);
  void onRenderStats(const RenderStats& stats);
  void onStreamStats(const RefObj::Ptr<MTE::RTPStats>& stats);

  bool isCaptureOverused() const { return m_captureTracker.level > 0; }
  bool isRenderOverused() const;
  void forceCaptureOveruse(bool on);
  void forceRenderOveruse(bool on);
  void enableRenderOveruse(bool on);
  void resetRenderTracking();

  float captureScaleFactor(bool overused) const;
  bool renderSettings(bool overused);
  void setSourceState(int sources, bool overused);

  int sources() const { return m_sources; }
  const CaptureStats& captureStats() const { return m_captureStats; }
  const RenderStats& renderStats() const { return m_renderStats; }
  const CaptureTracker& captureTracker() const { return m_captureTracker; }
  const RenderTracker& renderTracker() const { return m_renderTracker; }
  bool isCaptureOveruseForced() const { return m_forceCapture; }
  bool isRenderOveruseForced() const { return m_forceRender; }
  bool renderOveruseHandling() const { return m_renderHandling; }

protected:
  ~OveruseObserver() = default;

private:
  unsigned m_channelId;
  int m_sources = 0;
  StreamStats m_lastStreamStats;
  CaptureStats m_captureStats;
  RenderStats m_renderStats;
  TrackedValue m_ping{500, 5000, 10, 10};
  TrackedValue m_rxLoss{5, 30, 10, 10};
  TrackedValue m_txLoss{5, 30, 10, 10};
  CaptureTracker m_captureTracker;
  RenderTracker m_renderTracker;
  bool m_forceCapture = false;
  bool m_forceRender = false;
  bool m_renderHandling = true;
};

} // namespace ViE
} // namespace kvx
