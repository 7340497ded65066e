#pragma once

// A video channel's renderer: the registry of its render streams (one per
// receive slot and the self view under 256) and the one place the
// application gets at pictures. It announces new pictures at most once a
// timer period (25 ms, shorter for a stream decoding faster than 40
// pictures a second), builds the frames per display position from the
// presenters chain and the streams router, and lends pictures out without
// copying them.
//
// The announcing lock stays recursive: the timer holds it while it tells
// the channel of new pictures so that stop() waits for an announcement in
// progress, and what the channel tells (the application's agent) may stop
// the renderer from inside the announcement, on the timer's thread.

#include "Utils/ThreadAnnotations.h"
#include "ViE/PresentersRelay.h"
#include "ViE/RenderStream.h"
#include "ViE/StreamsRouter.h"
#include "ViE/Types.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace kvx {
namespace ViE {

class Channel;

// `class`: the overuse sources name a value Renderer in this namespace.
class Renderer : public boost::enable_shared_from_this<class Renderer> {
public:
  struct FrameInfo {
    RenderStream* stream = nullptr;
    int32_t lockCount = 1;
  };

  // The timer runs on the video engine's event loop (none without an engine).
  explicit Renderer(Channel* channel);
  virtual ~Renderer();

  void start();
  void stop();

  void registerStream(RenderStream* stream);
  void unregisterStream(RenderStream* stream);
  void onFrameAvailable(unsigned slot);

  // The frames to draw, by display position, and the mask of positions.
  void renderFrames(const PresentersRelay::Chain& chain, StreamsRouter& router, unsigned frontMask,
                    unsigned streamsMask, std::map<unsigned, boost::shared_ptr<Frame>>& frames,
                    unsigned& mask);
  boost::shared_ptr<Frame> getFrame(unsigned slot);
  boost::shared_ptr<Frame> lockFrame(StreamsRouter& router, unsigned position);
  void unlockFrame(const boost::shared_ptr<Frame>& frame);

  void enableSelfStream(bool enable);
  void enableSelfMirroring(bool enable);
  void setSelfPeerID(int id);
  // The engine's one-second housekeeping: refreshes the placeholder self
  // view and, every kFrameDelaySeconds, logs how evenly the received videos
  // were drawn ("Rendering frame delay: ..."): the intervals between the
  // pictures taken to draw, of all of them and of the stream with the
  // longest, for telling a smooth picture from one that stalls.
  void onTimerEvent();
  static constexpr unsigned kFrameDelaySeconds = 10;

  // The period the timer was last armed with (0 before).
  std::chrono::milliseconds timerPeriod() const;

private:
  struct Timer;

  void release(RenderStream* stream) VX_REQUIRES(m_lock);
  void arm();
  void onTimer(bool cancelled);

  Channel* const m_channel;
  std::unique_ptr<Timer> m_timer;
  mutable Utils::Mutex m_lock;
  Utils::RecursiveMutex m_announcing; // held while the channel is told
  std::map<unsigned, RenderStream*> m_streams VX_GUARDED_BY(m_lock);
  std::map<const void*, FrameInfo> m_lockedFrames VX_GUARDED_BY(m_lock);
  RenderStream m_selfStream;
  int m_selfPeerID VX_GUARDED_BY(m_lock) = -1;
  bool m_selfStreamEnabled VX_GUARDED_BY(m_lock) = true;
  bool m_selfMirroring VX_GUARDED_BY(m_lock) = true;
  // Set by the decoding and capture threads without the renderer's lock:
  // a holder of that lock (the application's frame reads, the timer) that
  // waits or is put aside must not hold up the thread that decodes.
  std::atomic<bool> m_framesAvailable{false};
  unsigned m_ticks VX_GUARDED_BY(m_lock) = 0;
  bool m_started = false;
  std::chrono::milliseconds m_period{0};
};

} // namespace ViE
} // namespace kvx
