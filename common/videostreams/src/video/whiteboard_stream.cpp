// The shared whiteboard's stream (source 500).

#include "video/whiteboard_stream.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "Utils/AnnotatedMutex.h"
#include "VideoLib/behavior-ucc-video.h"
#include "WhiteBoard/Painter.h"
#include "proxies/MeetingClient.h"
#include "video/screen_sharing_stream.h"

#include <cstring>
#include <mutex>

namespace video {

namespace {

// A function-local static on purpose: built on first use by whichever
// thread asks first (thread-safe since C++11), so that a caller from another
// file's static initialisation finds it built, which a lock at file level
// does not promise. What it guards is reached through a function that
// requires it.
Utils::RecursiveMutex& whiteboardClassLock() {
  static Utils::RecursiveMutex m;
  return m;
}
whiteboard_stream*& whiteboardStreamSlot() VX_REQUIRES(whiteboardClassLock()) {
  static whiteboard_stream* s = nullptr;
  return s;
}

} // namespace

whiteboard_stream* whiteboard_stream::instance(unsigned id) {
  if (id != kSource) return nullptr;
  Utils::LockGuard<Utils::RecursiveMutex> lock(whiteboardClassLock());
  if (!whiteboardStreamSlot()) whiteboardStreamSlot() = new whiteboard_stream;
  return whiteboardStreamSlot();
}

bool whiteboard_stream::release(unsigned id) {
  if (id != kSource) return false;
  Utils::LockGuard<Utils::RecursiveMutex> lock(whiteboardClassLock());
  whiteboard_stream* s = whiteboardStreamSlot();
  if (!s) return false;
  whiteboardStreamSlot() = nullptr;
  delete s;
  return true;
}

bool whiteboard_stream::whiteboardFrameUpdateCb(unsigned, int width, int height, void* pixels,
                                                void*) {
  // Runs inside a draw: nothing may leave it.
  try {
    whiteboard_stream* s = instance(kSource);
    return s && s->completeUpdate(width, height, pixels);
  } catch (...) {
    return false;
  }
}

whiteboard_stream::whiteboard_stream() {
  m_name = "WBS";
}

// Destroyed by release under the class lock, which stop takes inside the
// stream's lock: the destructor never takes the stream's lock.
whiteboard_stream::~whiteboard_stream() {
  m_painter.reset();
  m_destinations.clear();
}

bool whiteboard_stream::stop() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  const bool stopped = stream::stop();
  if (stopped) {
    {
      Utils::LockGuard<Utils::RecursiveMutex> c(whiteboardClassLock());
      m_frameDimension = tvrq::types::Rect{};
    }
    Utils::LockGuard<Utils::Mutex> f(m_fillLock);
    m_fillArea = tvrq::types::Rect{};
  }
  return stopped;
}

void whiteboard_stream::requestUpdate(RefObj::Ptr<WhiteBoard::Painter>& painter) {
  // The painter this replaces is let go after the locks.
  RefObj::Ptr<WhiteBoard::Painter> previous;
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  if (!painter) {
    Utils::LockGuard<Utils::Mutex> f(m_fillLock);
    previous = m_painter;
    m_painter.reset();
    return;
  }
  // Counters of different painters are unrelated: a painter that replaces
  // another always shows, whatever its counter.
  const bool samePainter = m_painter.get() == painter.get();
  {
    Utils::LockGuard<Utils::Mutex> f(m_fillLock);
    previous = m_painter;
    m_painter = painter;
  }
  int32_t W = 0, H = 0, C = 0;
  {
    Utils::LockGuard<Utils::Mutex> p(m_painter->mutex());
    W = m_painter->picture().pixels().width;
    H = m_painter->picture().pixels().height;
    C = static_cast<int32_t>(m_painter->changeCounter());
  }
  // An element bound since the last update (a board just shown) has no
  // picture yet: it gets the current one even when nothing changed.
  bool unfed = false;
  for (video_behavior* b : m_destinations)
    unfed = unfed || b->isRestartRenderNeeded();
  if (samePainter && C == m_lastChangeCount && !unfed) return;
  m_lastChangeCount = C;
  tvrq::types::Rect R{0, 0, W, H};
  // A viewer sees the whiteboard clipped to the area the presenter shares.
  if (boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::activeSession()) {
    tvrq::meeting::MeetingScreenSharingFeature* screen = session->screen();
    if (session->isActive() && screen && !screen->isPresenter())
      if (screen_sharing_stream* shared = screen_sharing_stream::instance(300))
        R = rectIntersect(R, shared->getFrameDimension());
  }
  const bool sizeChanged = updateFrameDimension(R, false);
  {
    Utils::LockGuard<Utils::Mutex> f(m_fillLock);
    m_fillArea = m_frameDimension;
  }
  if (sizeChanged) {
    raise([R](istream_observer* o) {
      o->streamRestarted(kSource, static_cast<uint32_t>(R.width), static_cast<uint32_t>(R.height));
    });
    sciter::shared_video_source_destroy(kSource);
    if (!sciter::shared_video_source_create(kSource, R.width, R.height))
      VXLOG(Log::WRN, "[videolib] whiteboard_stream refused size %d x %d", R.width, R.height);
  }
  for (video_behavior* b : m_destinations) {
    tool::handle<sciter::video_destination> d = b->destination();
    if (!d || !d->is_alive()) continue;
    if (sizeChanged || b->isRestartRenderNeeded()) {
      d->stop_streaming();
      d->start_streaming(kSource);
      b->setNeedRestartRender(false);
    }
  }
  sciter::shared_video_source_request_update(kSource, &whiteboardFrameUpdateCb, nullptr);
}

bool whiteboard_stream::completeUpdate(int width, int height, void* pixels) {
  // The fill runs inside the element control's lock, which requestUpdate
  // takes inside the stream's lock: the stream's lock is never taken here.
  Utils::LockGuard<Utils::Mutex> fill(m_fillLock);
  if (!m_painter) return false;
  const tvrq::types::Rect f = m_fillArea;
  Utils::LockGuard<Utils::Mutex> p(m_painter->mutex());
  const ARGB::Image& image = m_painter->picture().pixels();
  if (!pixels || width <= 0 || height <= 0 || width != f.width || height != f.height ||
      f.left < 0 || f.top < 0 || !image.data || int64_t(image.width) < int64_t(width) + f.left ||
      int64_t(image.height) < int64_t(height) + f.top)
    return false;
  const uint64_t rowBytes = uint64_t(width) * 4;
  for (int64_t i = 0; i < height; ++i)
    std::memcpy(static_cast<uint8_t*>(pixels) + uint64_t(i) * rowBytes,
                image.data + uint64_t(f.top + i) * uint64_t(image.stride) + uint64_t(f.left) * 4,
                rowBytes);
  return true;
}

} // namespace video
