#pragma once

// A video channel's renderer: the registry of its render streams (one per
// receive slot and the self view under 256) and the one place the
// application gets at pictures. It announces a picture as it arrives, on
// the engine's event loop (the channel keeps one announcement outstanding
// and sends what came meanwhile once it is answered), with a timer (25 ms,
// shorter for a stream decoding faster than 40 pictures a second) behind
// it for a picture no arrival announced. It builds the frames per display
// position from the presenters chain and the streams router, and lends
// pictures out without copying them.
//
// Announcing on arrival rather than on the next tick only: a picture that
// waited up to a period for the tick, and then for the application's own
// drawing cycle, was often overwritten by the next one before it was
// drawn, about one in five of a 30-a-second video, and the overuse rule
// read that loss as a renderer falling behind and lowered the quality.
//
// The announcing lock stays recursive: an announcement holds it while it
// tells the channel of new pictures so that stop() waits for one in
// progress, and what the channel tells (the application's agent) may stop
// the renderer from inside the announcement, on the engine's thread.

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

namespace boost {
namespace asio {
class io_context;
} // namespace asio
} // namespace boost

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
  // The longest period, 25 ms by default (tests lengthen it to tell an
  // announcement on arrival from one of the timer).
  void setLongestPeriod(std::chrono::milliseconds period);

private:
  struct Timer;

  void release(RenderStream* stream) VX_REQUIRES(m_lock);
  void arm();
  void onTimer(bool cancelled);
  // Tells the channel if a picture waits; false once stopped.
  bool announce();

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
  // The engine's event loop from start() to stop(), where a picture's
  // announcement is posted. Its own lock is held for nothing but the post
  // and its setting, never with another lock taken inside: the decoding
  // thread takes it, and a receive stream stopped under a channel lock
  // joins that thread.
  Utils::Mutex m_postLock;
  boost::asio::io_context* m_io VX_GUARDED_BY(m_postLock) = nullptr;
  unsigned m_ticks VX_GUARDED_BY(m_lock) = 0;
  bool m_started = false;
  std::chrono::milliseconds m_period{0};
  std::chrono::milliseconds m_longestPeriod VX_GUARDED_BY(m_lock){25};
};

} // namespace ViE
} // namespace kvx
