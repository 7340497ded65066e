#pragma once

// The end point of one video the application may draw (a receive stream,
// the send stream's self view, the renderer's placeholder self view). It
// keeps the latest picture in one of two back pictures, lends it to the
// application through the renderer and takes it back; a lent picture is
// never written. Arriving pictures are held by reference, unless the self
// view is mirrored, which writes into a back picture's own buffer.

#include "Utils/ThreadAnnotations.h"
#include "ViE/Types.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kvx {
namespace ViE {

class Channel;

class RenderStream {
public:
  // `clock` drives the two picture rates (tests give their own).
  RenderStream(Channel* channel, const StreamSource& source,
               ValueRate::Clock clock = &ValueRate::steadyNowUs);
  RenderStream(const RenderStream&) = delete;
  RenderStream& operator=(const RenderStream&) = delete;
  // Gives back the pictures that are not lent (an owner that forgot
  // reset() leaks nothing but a lent picture, which the renderer frees).
  virtual ~RenderStream();

  const StreamSource& source() const { return m_source; }
  // Registers with the channel's renderer (owner's start, engine thread).
  void init();
  // Unregisters and gives the back pictures back (owner's stop).
  void reset();

  // Stores an arriving picture (decoding or capture thread).
  virtual void RenderFrame(const vxmedia::VideoFrame& picture);
  // Shows the black 640x480 picture (engine thread).
  void renderEmptyFrame();
  // Reports the kept frame as new again (the channel announces it).
  void renderLastFrame();

  // With the renderer's lock held:
  // A descriptor of a picture not reported yet, or none.
  boost::shared_ptr<Frame> frame();
  // Lends the latest picture, or none before the first one; the rendered
  // rate counts each picture once, however often it is lent.
  boost::shared_ptr<Frame> lockFrame();
  // Takes the lent picture back; false when `f` is not it.
  bool unlockFrame(const boost::shared_ptr<Frame>& f);
  boost::shared_ptr<Frame> getFrame();
  bool hasLockedFrame();

  void setRenderFormat(RawFormat::Type format);
  void enableMirroring(bool enable);
  bool mirroringEnabled() const;
  void getFrameResolution(unsigned& width, unsigned& height);
  // Read without the stream's lock: the renderer's timer asks every stream
  // under the renderer's lock, and a stream busy under its own (a mirrored
  // self view's copy, a holder the scheduler put aside) must not hold up
  // the renderer and, through it, every other stream's pictures.
  // Pictures a second with their fraction: the overuse rule compares the
  // two and the renderer's period follows the first, where a rate cut to
  // whole pictures is off by up to one (a slow stream drawn in full read
  // as half drawn, a timer slower than the pictures).
  double decoderRate() const { return m_decodedRate.load(std::memory_order_relaxed); }
  double renderRate() const { return m_renderedRate.load(std::memory_order_relaxed); }
  // Brings the decoded rate to now (the statistics' once-a-second read,
  // under the own lock): a stream whose pictures stopped, as when its slot
  // now shows a session that sends none, falls to 0 within the window
  // rather than keeping its last rate, which read as pictures decoded and
  // never drawn (a render overuse that is not there). The rendered rate
  // keeps its last value: a view the application hides (a shared screen
  // over the videos) is not a renderer that falls behind.
  void refreshDecodedRate();
  // Adds the intervals between the pictures the application took to draw
  // since the last call to `into` and starts counting afresh (the
  // renderer's once-a-window summary). A view the application stops
  // drawing (hidden under a shared screen) counts one long interval when
  // it is drawn again. Neither the self view nor a black screen counts.
  void takeFrameDelays(FrameDelays& into);

  // Picture numbers, unique across the process, from 1.
  static uint32_t nextBackFrameID();

protected:
  // The owning channel's id (0 without a channel).
  uint32_t channelId() const;
  Channel* channel() const { return m_channel; }

private:
  vxmedia::VideoFrame* reallocateFrame(vxmedia::VideoFrame* picture, int width, int height);
  // The own camera's view (the self view or the own session's stream).
  bool self() const;
  bool mirrored() const VX_REQUIRES(m_lock);
  vxmedia::VideoFrame* lent() const VX_REQUIRES(m_lock) {
    return m_current == m_back1 ? m_back2 : m_back1;
  }

  Channel* const m_channel;
  const StreamSource m_source;
  const uint32_t m_selfID;
  mutable Utils::Mutex m_lock;
  bool m_mirroring VX_GUARDED_BY(m_lock);
  boost::shared_ptr<Frame> m_frame VX_GUARDED_BY(m_lock);
  boost::shared_ptr<vxmedia::VideoFrame> m_emptyPicture; // engine thread
  vxmedia::VideoFrame* m_current VX_GUARDED_BY(m_lock) = nullptr;
  vxmedia::VideoFrame* m_back1 VX_GUARDED_BY(m_lock) = nullptr;
  vxmedia::VideoFrame* m_back2 VX_GUARDED_BY(m_lock) = nullptr;
  RawFormat::Type m_renderFormat VX_GUARDED_BY(m_lock) = RawFormat::I420;
  bool m_newPicture VX_GUARDED_BY(m_lock) = false;
  unsigned m_width VX_GUARDED_BY(m_lock) = 0;
  unsigned m_height VX_GUARDED_BY(m_lock) = 0;
  uint32_t m_backFrameID VX_GUARDED_BY(m_lock) = 0;
  ValueRate m_decoded VX_GUARDED_BY(m_lock);
  ValueRate m_rendered VX_GUARDED_BY(m_lock);
  // The two rates as of their last update (a rate changes only there).
  std::atomic<double> m_decodedRate{0};
  std::atomic<double> m_renderedRate{0};
  const ValueRate::Clock m_clock;
  int64_t m_lastDrawnUs VX_GUARDED_BY(m_lock) = 0; // 0: none drawn since reset
  FrameDelays m_drawnDelays VX_GUARDED_BY(m_lock);
  bool m_locked VX_GUARDED_BY(m_lock) = false;
  bool m_newSinceLock VX_GUARDED_BY(m_lock) = false;
};

} // namespace ViE
} // namespace kvx
