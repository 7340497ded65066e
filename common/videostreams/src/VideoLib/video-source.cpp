// The stream base and the camera and peer video streams.

#include "VideoLib/video-source.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "Utils/AnnotatedMutex.h"
#include "ViE/Types.h"
#include "VideoLib/behavior-ucc-video.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace video {

namespace {

int64_t wallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Atomic because setClock may swap it while another thread stamps a frame.
std::atomic<video_stream::Clock> g_clock{&wallClockNs};

} // namespace

// ---- stream base -----------------------------------------------------------

stream::stream() : m_lastFrameTime(video_stream::now()) {}

stream::~stream() = default;

bool stream::is_alive() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_alive;
}

bool stream::start() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  const uint32_t id = getSource();
  VXLOG(Log::EVT, "[videolib] stream::start %u", id);
  // Observers run under the lock and before m_alive is set, so is_alive() asked from streamStarted
  // still answers false on a first start.
  raise([id](istream_observer* o) { o->streamStarted(id); });
  m_alive = true;
  return true;
}

bool stream::stop() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  const uint32_t id = getSource();
  VXLOG(Log::EVT, "[videolib] stream::stop %u", id);
  // The flag makes each element bind its control again at the first frame after a restart.
  for (video_behavior* b : m_destinations)
    b->setNeedRestartRender(true);
  raise([id](istream_observer* o) { o->streamStopped(id); });
  m_alive = false;
  // Cleared so that the next run reports streamFirstFrame instead of streamRestarted.
  m_firstFrame = false;
  return true;
}

// A position change is stored even when it does not count: moving left from 0 to 10 with
// positionCounts false updates the field and answers false.
bool stream::updateFrameDimension(const tvrq::types::Rect& rect, bool positionCounts) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  bool changed = false;
  if (m_frameDimension.left != rect.left)
    m_frameDimension.left = rect.left, changed |= positionCounts;
  if (m_frameDimension.top != rect.top) m_frameDimension.top = rect.top, changed |= positionCounts;
  if (m_frameDimension.width != rect.width) m_frameDimension.width = rect.width, changed = true;
  if (m_frameDimension.height != rect.height) m_frameDimension.height = rect.height, changed = true;
  return changed;
}

tvrq::types::Rect stream::getFrameDimension() const {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_frameDimension;
}

// The list holds raw pointers it does not own, so a behaviour must be removed before it dies. A
// duplicate is refused, which leaves its restart flag as it was.
bool stream::addDestination(video_behavior* behavior, bool startIfFirst) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  if (std::find(m_destinations.begin(), m_destinations.end(), behavior) != m_destinations.end())
    return false;
  m_destinations.push_back(behavior);
  // Makes the next frame bind this element's control even when the frame size has not changed.
  behavior->setNeedRestartRender(true);
  if (startIfFirst && !m_destinations.empty()) start();
  return true;
}

// A behaviour that is not listed answers false and its control is left alone, so stopping an
// element that never started has no effect here.
bool stream::removeDestination(video_behavior* behavior, bool stopIfLast) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  auto it = std::find(m_destinations.begin(), m_destinations.end(), behavior);
  if (it == m_destinations.end()) return false;
  // The stream's lock before the element control's.
  if (sciter::video_destination* d = behavior->destination().ptr()) d->stop_streaming();
  behavior->setNeedRestartRender(true);
  m_destinations.erase(it);
  if (stopIfLast && m_destinations.empty()) stop();
  return true;
}

int64_t stream::lastFrameTimeNs() const {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_lastFrameTime;
}

bool stream::blackScreen() const {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_blackScreen;
}

size_t stream::destinationCount() const {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_destinations.size();
}

// ---- camera and peer streams ---------------------------------------------------

namespace {

// A function-local static on purpose: built on first use by whichever
// thread asks first (thread-safe since C++11), so that a caller from another
// file's static initialisation finds it built, which a lock at file level
// does not promise. What it guards is reached through a function that
// requires it.
Utils::RecursiveMutex& streamLock() {
  static Utils::RecursiveMutex m;
  return m;
}
std::map<unsigned, std::unique_ptr<video_stream>>& streams() VX_REQUIRES(streamLock()) {
  static std::map<unsigned, std::unique_ptr<video_stream>> s;
  return s;
}

} // namespace

// Null restores the wall clock.
void video_stream::setClock(Clock clock) {
  g_clock.store(clock ? clock : &wallClockNs);
}

int64_t video_stream::now() {
  return g_clock.load()();
}

video_stream* video_stream::instance(unsigned id, bool create) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(streamLock());
  auto it = streams().find(id);
  if (it != streams().end()) return it->second.get();
  if (!create) return nullptr;
  video_stream* s = nullptr;
  if (id == kSelf)
    s = new local_video_stream(id);
  else if (id < kMaxPeerStreams)
    s = new peer_video_stream(id);
  else
    return nullptr;
  streams()[id].reset(s);
  return s;
}

bool video_stream::release(unsigned id) {
  std::unique_ptr<video_stream> gone;
  Utils::LockGuard<Utils::RecursiveMutex> lock(streamLock());
  auto it = streams().find(id);
  if (it == streams().end()) return false;
  gone = std::move(it->second);
  streams().erase(it);
  return true;
}

void video_stream::unsubscribe_from(istream_observer* observer) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(streamLock());
  for (auto& s : streams())
    s.second->remove(observer);
}

bool video_stream::videoFrameUpdateCb(unsigned id, int width, int height, void* pixels, void*) {
  // Runs inside a draw: nothing may leave it.
  try {
    // Looked up by id rather than through a kept pointer, so a draw that comes after release()
    // meets a fresh stream. That one has no session yet, and completeUpdate answers false.
    video_stream* s = instance(id, true);
    return s && s->completeUpdate(width, height, pixels);
  } catch (...) {
    return false;
  }
}

video_stream::video_stream(unsigned id, const char* name) : tvrq::VideoRenderer(id), m_source(id) {
  m_name = name;
}

video_stream::~video_stream() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  m_converter.reset();
  m_destinations.clear();
}

bool video_stream::startStream() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  // A second start answers false without raising events or replacing the converter.
  if (m_alive) return false;
  // The qualified call avoids virtual dispatch, which would come back through the subclass's
  // start().
  stream::start();
  const uint32_t id = m_source;
  raise([id](istream_observer* o) { o->streamStarted(id); });
  m_converter.reset(new video_converter);
  return true;
}

bool video_stream::stopStream() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  if (!m_alive) return false;
  stream::stop();
  const uint32_t id = m_source;
  raise([id](istream_observer* o) { o->streamStopped(id); });
  // With the size at zero, the first frame of the next run counts as a size change and recreates
  // the shared source, even if it is again 640x480.
  m_frameDimension = tvrq::types::Rect{};
  m_converter.reset();
  return true;
}

bool video_stream::start() {
  return startStream();
}
bool video_stream::stop() {
  return stopStream();
}

uint32_t video_stream::ownerId() const {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_ownerId;
}

video_dimension video_stream::dim() const {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_dim;
}

// The session has its own lock so that the fill can fetch it during a draw without waiting for
// m_lock.
void video_stream::bindSession(const boost::shared_ptr<tvrq::meeting::MeetingSession>& session) {
  Utils::LockGuard<Utils::Mutex> lock(m_sessionLock);
  m_session = session;
}

boost::shared_ptr<tvrq::meeting::MeetingSession> video_stream::sessionForRenderer() {
  return SdkAPI::session();
}

void video_stream::onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> frame) {
  if (!frame) return;
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  if (!m_alive) return;
  const uint32_t id = m_source;
  const uint32_t w = frame->width(), h = frame->height();
  bool recreate = false;
  if (w && h &&
      (static_cast<int64_t>(w) != m_frameDimension.width ||
       static_cast<int64_t>(h) != m_frameDimension.height)) {
    m_frameDimension.width = static_cast<int32_t>(w);
    m_frameDimension.height = static_cast<int32_t>(h);
    if (!m_converter) m_converter.reset(new video_converter);
    m_dim = m_converter->updateOutputDimension(w, h);
    VXLOG(Log::INF,
          "video_stream::onFrameAvailable source=%u dim.width = %u dim.height = %u dim.ratio = %u "
          "width = %u height = %u",
          id, m_dim.width, m_dim.height, m_dim.ratio, w, h);
    const video_dimension d = m_dim;
    if (m_firstFrame) {
      raise([id, d](istream_observer* o) { o->streamRestarted(id, d.width, d.height); });
      VXLOG(Log::INF, "video_stream::onFrameAvailable streaming restarted %u", id);
    } else {
      raise([id, d](istream_observer* o) { o->streamFirstFrame(id, d.width, d.height); });
      m_firstFrame = true;
      VXLOG(Log::INF, "video_stream::onFrameAvailable streaming started %u", id);
    }
    recreate = true;
  } else if (!m_firstFrame && m_frameDimension.width && m_frameDimension.height) {
    const video_dimension d = m_dim;
    raise([id, d](istream_observer* o) { o->streamFirstFrame(id, d.width, d.height); });
    m_firstFrame = true;
    VXLOG(Log::INF, "video_stream::onFrameAvailable streaming started %u", id);
  }
  m_ownerId = frame->ownerID();
  m_lastFrameTime = now();
  m_blackScreen = frame->isBSFrame();
  if (recreate) {
    sciter::shared_video_source_destroy(id);
    // A peer picks the size: the registry refuses what it cannot hold.
    if (!sciter::shared_video_source_create(id, m_frameDimension.width, m_frameDimension.height)) {
      VXLOG(Log::WRN, "[videolib] video_stream source=%u refused frame size %u x %u", id, w, h);
    } else {
      sciter::shared_video_source_set_opaque(id, true); // converted I420: alpha 255
      // A small tile asks for its own size: the frame is scaled down first.
      sciter::shared_video_source_set_scalable(id, true);
    }
  }
  for (video_behavior* b : m_destinations) {
    tool::handle<sciter::video_destination> d = b->destination();
    if (!d || !d->is_alive() || !m_firstFrame) continue;
    if (recreate || b->isRestartRenderNeeded()) {
      d->stop_streaming();
      d->start_streaming(static_cast<unsigned>(id));
      b->setNeedRestartRender(false);
    }
  }
  sciter::shared_video_source_request_update(id, &video_stream::videoFrameUpdateCb, nullptr);
}

bool video_stream::completeUpdate(int width, int height, void* pixels) {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_sessionLock);
    session = m_session.lock();
  }
  if (!session) return false;
  tvrq::meeting::MeetingVideoFeature* video = session->video();
  if (!video) return false;
  boost::shared_ptr<kvx::ViE::Frame> frame = video->lockRenderFrame(m_source);
  if (!frame) return false;
  bool done = false;
  const uint8_t* y = frame->strideBuffer(kvx::ViE::Frame::PlaneY);
  const uint8_t* u = frame->strideBuffer(kvx::ViE::Frame::PlaneU);
  const uint8_t* v = frame->strideBuffer(kvx::ViE::Frame::PlaneV);
  const int32_t sy = frame->strideSize(kvx::ViE::Frame::PlaneY);
  const int32_t su = frame->strideSize(kvx::ViE::Frame::PlaneU);
  const int32_t sv = frame->strideSize(kvx::ViE::Frame::PlaneV);
  const int64_t fw = frame->width(), fh = frame->height();
  // The planes and strides are checked before anything is read.
  if (fw > 0 && fh > 0 && fw <= sciter::kMaxSharedVideoSide && fh <= sciter::kMaxSharedVideoSide)
    done = sciter::shared_video_fill_i420(y, sy, u, su, v, sv, static_cast<int>(fw),
                                          static_cast<int>(fh), width, height, pixels, m_scaled);
  video->unlockRenderFrame(frame);
  return done;
}

// The session is checked first, so the stream does not go live without one to register with. A
// stream already live answers false and is not registered again.
bool local_video_stream::start() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = sessionForRenderer();
  if (!session) return false;
  if (!startStream()) return false;
  // Bound before the renderer is registered, because a frame, and with it a draw, may follow at
  // once.
  bindSession(session);
  if (tvrq::meeting::MeetingVideoFeature* v = session->video()) v->startVideoRenderer(this);
  return true;
}

// The stream is marked stopped before the renderer is withdrawn, so a frame arriving in between is
// dropped. stopStream has released m_lock by then, so such a frame can finish. Without a session
// nothing changes.
bool local_video_stream::stop() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = sessionForRenderer();
  if (!session) return false;
  if (!stopStream()) return false;
  if (tvrq::meeting::MeetingVideoFeature* v = session->video()) v->stopVideoRenderer(this);
  return true;
}

// Unlike the camera, a peer stream that is already live still binds the current session and
// registers again, though the answer is false. Calling start() again thus moves it to a new
// session.
bool peer_video_stream::start() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = sessionForRenderer();
  if (!session) return false;
  const bool started = startStream();
  bindSession(session);
  if (tvrq::meeting::MeetingVideoFeature* v = session->video()) v->startVideoRenderer(this);
  return started;
}

// Unlike start(), a repeated stop does not reach the engine: stopStream answers false first.
bool peer_video_stream::stop() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = sessionForRenderer();
  if (!session) return false;
  if (!stopStream()) return false;
  if (tvrq::meeting::MeetingVideoFeature* v = session->video()) v->stopVideoRenderer(this);
  return true;
}

} // namespace video
