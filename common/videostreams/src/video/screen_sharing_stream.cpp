// The shared screen's stream (source 300) and its hand-over of the pixels.

#include "video/screen_sharing_stream.h"

#include "Utils/ThreadAnnotations.h"
#include "video/cursor_data.h"

#include "KVXApplication.h"
#include "Log/Log.h"
#include "UIEngine/Engine.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "UIValue/Value.h"
#include "VideoLib/behavior-ucc-video.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstring>

namespace video {

// Hands each decoded snapshot of a shared screen to the UI without an intermediate copy, and
// passes the presenter's cursor to the video elements. updateSnapshot clips the area, tells the
// observers, rebinds the elements under the stream's lock, and then parks the producer in
// waitForUpdate. The UI's draw calls screenSharingFrameUpdateCb, which ends in complete: it copies
// the rows and wakes the producer. A timer, the wait's own deadline, stop and release can end the
// same wait without a copy. The m_waiting flag, under the update lock, decides which of them comes
// first; the others find nothing to do.
tvrq::types::Rect rectIntersect(const tvrq::types::Rect& a, const tvrq::types::Rect& b) {
  // In 64 bits: x + width of a peer's rectangle may pass 2^31.
  const int64_t top = std::max<int64_t>(a.top, b.top);
  const int64_t bottom = std::min<int64_t>(int64_t(a.top) + a.height, int64_t(b.top) + b.height);
  const int64_t left = std::max<int64_t>(a.left, b.left);
  const int64_t right = std::min<int64_t>(int64_t(a.left) + a.width, int64_t(b.left) + b.width);
  tvrq::types::Rect r;
  // Equal edges pass, so {0, 0, 10, 10} and {10, 0, 5, 5} give left = right = 10 and the result
  // {10, 0} with width 0 and height 5. With a gap between them, r stays as constructed.
  if (bottom >= top && right >= left) {
    // Each of these is an edge taken unchanged from one of the inputs, so narrowing it back loses
    // nothing.
    r.left = static_cast<int32_t>(left);
    r.top = static_cast<int32_t>(top);
    r.width = static_cast<int32_t>(std::min<int64_t>(right - left, INT32_MAX));
    r.height = static_cast<int32_t>(std::min<int64_t>(bottom - top, INT32_MAX));
  }
  return r;
}

// The link between the stream and timer handlers still queued on the I/O context. A handler holds
// this lock for as long as it uses the stream, and the destructor clears the pointer under it, so
// the destructor waits for a running handler and later ones find null.
struct screen_sharing_stream::Life {
  Utils::Mutex lock;
  screen_sharing_stream* stream;
  explicit Life(screen_sharing_stream* s) : stream(s) {}
};

namespace {

// A function-local static on purpose: built on first use by whichever
// thread asks first (thread-safe since C++11), so that a caller from another
// file's static initialisation finds it built, which a lock at file level
// does not promise. What it guards is reached through a function that
// requires it.
Utils::RecursiveMutex& sharedScreenClassLock() {
  static Utils::RecursiveMutex m;
  return m;
}
screen_sharing_stream*& sharedScreenStream() VX_REQUIRES(sharedScreenClassLock()) {
  static screen_sharing_stream* s = nullptr;
  return s;
}

} // namespace

screen_sharing_stream* screen_sharing_stream::instance(unsigned id) {
  if (id != kSource) return nullptr;
  Utils::LockGuard<Utils::RecursiveMutex> lock(sharedScreenClassLock());
  if (!sharedScreenStream()) sharedScreenStream() = new screen_sharing_stream;
  return sharedScreenStream();
}

bool screen_sharing_stream::release(unsigned id) {
  if (id != kSource) return false;
  screen_sharing_stream* s = nullptr;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(sharedScreenClassLock());
    s = sharedScreenStream();
    if (!s) return false;
    sharedScreenStream() = nullptr;
  }
  // Ended outside the class lock: the end takes the stream's lock, which a
  // snapshot holds while it restarts the element controls, whose draw's
  // fill takes the class lock (three threads, three locks, a deadlock).
  s->completeUpdate(-1, -1, nullptr);
  delete s;
  return true;
}

// The id and user arguments are not needed, as there is one stream. The result tells the caller
// whether pixels were written; a draw that comes when no producer waits gets false and leaves the
// buffer as it was.
bool screen_sharing_stream::screenSharingFrameUpdateCb(unsigned, int width, int height,
                                                       void* pixels, void*) {
  // Runs inside a draw: nothing may leave it.
  try {
    screen_sharing_stream* s = instance(kSource);
    return s && s->completeUpdate(width, height, pixels);
  } catch (...) {
    return false;
  }
}

screen_sharing_stream::screen_sharing_stream() : m_life(std::make_shared<Life>(this)) {
  m_name = "SSS";
}

screen_sharing_stream::~screen_sharing_stream() {
  {
    // This comes before anything else is torn down: once the pointer is null, no timer handler can
    // reach the members.
    Utils::LockGuard<Utils::Mutex> lock(m_life->lock);
    m_life->stream = nullptr;
  }
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  m_destinations.clear();
}

void screen_sharing_stream::setTimerContext(
    const boost::shared_ptr<boost::asio::io_context>& context) {
  Utils::LockGuard<Utils::Mutex> lock(m_timerLock);
  m_timerContext = context;
  // Set even for a null context, so that armTimer takes null as the choice made and does not look
  // up the application's context.
  m_timerContextSet = true;
}

void screen_sharing_stream::setHold(std::chrono::milliseconds hold) {
  // Zero or a negative hold falls back to kHold. A hand-over reads the value once at its start, so
  // a change applies from the next one.
  m_holdMs.store(hold.count() > 0 ? hold.count() : kHold.count());
}

bool screen_sharing_stream::isWaiting() {
  Utils::LockGuard<Utils::Mutex> lock(m_updateLock);
  return m_waiting;
}

// Returns a copy of the positions as received, those at (0, 0) included; the filter is applied
// only when the event data is built.
std::vector<std::pair<int, int>> screen_sharing_stream::cursorPositions() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_cursorPositions;
}

std::vector<unsigned char> screen_sharing_stream::cursorImage(int& hotSpotX, int& hotSpotY) {
  // Picture and hot spot are read under one hold of the lock, so they belong to the same update.
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  hotSpotX = m_hotSpotX;
  hotSpotY = m_hotSpotY;
  return m_cursorImage;
}

bool screen_sharing_stream::stop() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  const bool stopped = stream::stop();
  if (stopped) {
    // Takes the update lock inside the stream's lock, which is the permitted order. It cannot
    // block on the producer, because the producer waits without the stream's lock.
    completeUpdate(-1, -1, nullptr);
    // A snapshot's sides are above zero, so zeros here never match: the next one announces its
    // area and creates the shared source anew.
    m_snapshotWidth = m_snapshotHeight = 0;
    m_frameDimension = tvrq::types::Rect{};
    m_cursorImage.clear();
    m_hotSpotX = m_hotSpotY = 0;
    m_cursorPositions.clear();
  }
  return stopped;
}

void screen_sharing_stream::setNeedRefresh() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  m_refresh = false;
}

// The pixels must stay valid until this returns, which is after the UI has copied them or the hold
// has run out. Flags and changed rectangles are not used; the whole shown area is copied each
// time.
void screen_sharing_stream::updateSnapshot(const unsigned char* pixels, int width, int height,
                                           const tvrq::types::Rect& area, unsigned char,
                                           const std::vector<tvrq::types::Rect>&) {
  tvrq::types::Rect shown;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
    if (!m_alive) return;
    if (!pixels || width <= 0 || height <= 0) return;
    // Clipping keeps the later copy inside the image: in a 1920 x 1080 snapshot the area {1900, 0,
    // 100, 100} becomes {1900, 0, 20, 100}.
    shown = rectIntersect(tvrq::types::Rect{0, 0, width, height}, area);
    const tvrq::types::Rect A = shown;
    const bool changed = updateFrameDimension(A, true);
    if (width != m_snapshotWidth || height != m_snapshotHeight || changed) {
      m_snapshotWidth = width;
      m_snapshotHeight = height;
      raise([width, height, A](istream_observer* o) {
        o->streamArea(kSource, static_cast<uint32_t>(width), static_cast<uint32_t>(height), A);
      });
      // The source has the size of the shown area, not of the snapshot, so the old one is dropped
      // before one of the new size is made.
      sciter::shared_video_source_destroy(kSource);
      if (!sciter::shared_video_source_create(kSource, A.width, A.height))
        VXLOG(Log::WRN, "[videolib] screen_sharing_stream refused area %d x %d", A.width, A.height);
    }
    // Observers hear either of a first frame or of a restart, never both for one snapshot; with an
    // unchanged area they hear neither.
    if (!m_firstFrame) {
      raise([A](istream_observer* o) {
        o->streamFirstFrame(kSource, static_cast<uint32_t>(A.width),
                            static_cast<uint32_t>(A.height));
      });
      m_firstFrame = true;
      m_refresh = false;
      VXLOG(Log::INF, "screen_sharing_stream::updateSnapshot streaming started");
    } else if (changed) {
      raise([A](istream_observer* o) {
        o->streamRestarted(kSource, static_cast<uint32_t>(A.width),
                           static_cast<uint32_t>(A.height));
      });
      VXLOG(Log::INF, "screen_sharing_stream::updateSnapshot streaming restarted");
    }
    for (video_behavior* b : m_destinations) {
      tool::handle<sciter::video_destination> d = b->destination();
      if (!d || !d->is_alive()) continue;
      // A changed area rebinds every live element; otherwise only those that ask for it are
      // rebound, and the rest stream on undisturbed.
      if (!changed && !b->isRestartRenderNeeded()) continue;
      d->stop_streaming();
      d->start_streaming(kSource);
      b->setNeedRestartRender(false);
      // A rebound element may have missed the earlier cursor events, so the stored cursor is sent
      // again once both its parts are known.
      if (!m_cursorImage.empty() && !m_cursorPositions.empty()) {
        postCursorPosition(b, m_cursorPositions);
        postCursorImage(b, m_cursorImage, m_hotSpotX, m_hotSpotY);
      }
      VXLOG(Log::INF, "screen_sharing_stream::updateSnapshot restart");
    }
  }
  // Never under the stream's lock: the fill must be able to run meanwhile.
  waitForUpdate(pixels, width, shown);
}

void screen_sharing_stream::waitForUpdate(const unsigned char* pixels, int width,
                                          const tvrq::types::Rect& area) {
  // Saturated at the clock's end: a deadline that wraps would never hold.
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::milliseconds hold(m_holdMs.load());
  const auto deadline = now > std::chrono::steady_clock::time_point::max() - hold
                            ? std::chrono::steady_clock::time_point::max()
                            : now + hold;
  // Held from here until the wait gives it up, so a fill that starts at once on another thread
  // blocks in complete and then sees all the pending fields set.
  Utils::UniqueLock<Utils::Mutex> lock(m_updateLock);
  m_waiting = true;
  // Incremented before use, so the first hand-over is 1; 0 stays free to mean whichever one waits.
  const uint64_t generation = ++m_generation;
  // armTimer takes the timer lock inside the update lock, so code holding the timer lock must not
  // ask for the update lock.
  std::function<void()> cancel = armTimer(generation, deadline);
  m_pendingPixels = pixels;
  m_pendingRowLength = static_cast<uint32_t>(width);
  m_pendingArea = area;
  sciter::shared_video_source_request_update(kSource, &screenSharingFrameUpdateCb, nullptr);
  // The wait's own deadline stands beside the timer: a fast context that is
  // stopped or busy never holds the decoder past it.
  if (!m_updateCondition.wait_until(lock, deadline,
                                    [this]() VX_REQUIRES(m_updateLock) { return !m_waiting; })) {
    // Reached on timeout only. Clearing the flag makes a late fill return false instead of reading
    // a buffer the producer has taken back.
    m_waiting = false;
    m_updateCondition.notify_all();
  }
  // The buffer belongs to the caller, so the pointer is not kept beyond the hand-over.
  m_pendingPixels = nullptr;
  lock.unlock();
  if (cancel) cancel();
}

std::function<void()>
screen_sharing_stream::armTimer(uint64_t generation,
                                std::chrono::steady_clock::time_point deadline) {
  boost::shared_ptr<boost::asio::io_context> context;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_timerLock);
    // The application is asked once and the answer is kept, even when it is null.
    if (!m_timerContextSet) {
      if (kvx::KVXApplicationManager* m = kvx::KVXApplicationManager::instance())
        if (kvx::KVXApplication* app = m->application()) m_timerContext = app->getFastIOContext();
      m_timerContextSet = true;
    }
    context = m_timerContext;
  }
  // An empty function tells waitForUpdate that there is nothing to cancel; its own deadline then
  // ends the wait.
  if (!context) return {};
  // The timer is made here but only touched on its context's thread: arming
  // and cancelling are posted there in this order.
  auto timer = std::make_shared<boost::asio::steady_timer>(*context);
  std::weak_ptr<Life> life = m_life;
  boost::asio::post(*context, [timer, life, generation, deadline] {
    timer->expires_at(deadline);
    // The handler holds the timer itself, which keeps it alive until it has fired or been
    // cancelled.
    timer->async_wait([timer, life, generation](const boost::system::error_code& error) {
      if (std::shared_ptr<Life> l = life.lock()) {
        Utils::LockGuard<Utils::Mutex> lock(l->lock);
        if (l->stream) l->stream->timerExpired(generation, error);
      }
    });
  });
  // Cancelling cannot call back a handler that is already queued to run with success; the
  // generation check in complete deals with that one.
  return [context, timer] { boost::asio::post(*context, [timer] { timer->cancel(); }); };
}

void screen_sharing_stream::timerExpired(uint64_t generation,
                                         const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  // A timer of an earlier hand-over releases nothing of a later one: the
  // check and the release are one hold of the update lock.
  complete(-1, -1, nullptr, generation);
}

// Unlike timerExpired, this carries no generation and releases whichever hand-over is waiting.
void screen_sharing_stream::updateTimerExpired(const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  completeUpdate(-1, -1, nullptr);
}

bool screen_sharing_stream::completeUpdate(int width, int height, void* pixels) {
  return complete(width, height, pixels, 0);
}

bool screen_sharing_stream::complete(int width, int height, void* pixels, uint64_t generation) {
  Utils::LockGuard<Utils::Mutex> lock(m_updateLock);
  if (!m_waiting) return false;
  if (generation && generation != m_generation) return false;
  bool copied = false;
  const tvrq::types::Rect a = m_pendingArea;
  // The caller's size must equal the pending area, since the target rows are packed at exactly
  // that width. The release call (-1, -1, null) fails here and goes straight to the wake-up. The
  // bottom edge relies on updateSnapshot having clipped the area to the image.
  if (m_pendingPixels && pixels && width == a.width && height == a.height && a.width > 0 &&
      a.height > 0 && a.left >= 0 && a.top >= 0 &&
      int64_t(a.left) + a.width <= int64_t(m_pendingRowLength)) {
    // Sizes and offsets in 64 bits: a 1080p area's byte offsets are fine in
    // 32 bits, an 8K one's are not.
    const uint64_t rowBytes = uint64_t(m_pendingRowLength) * 4;
    const uint64_t copyBytes = uint64_t(a.width) * 4;
    // With a row length of 1920 and the area {100, 50, 800, 600}, rowBytes is 7680, copyBytes is
    // 3200 and the first byte read is at 50 * 7680 + 400 = 384400.
    const unsigned char* from = m_pendingPixels + uint64_t(a.top) * rowBytes + uint64_t(a.left) * 4;
    unsigned char* to = static_cast<unsigned char*>(pixels);
    for (int64_t i = 0; i < a.height; ++i)
      std::memcpy(to + uint64_t(i) * copyBytes, from + uint64_t(i) * rowBytes, copyBytes);
    copied = true;
  }
  // Done whether or not anything was copied, so a draw of the wrong size also frees the producer.
  // The lock has been held through the copy, so the producer cannot return while its buffer is
  // being read.
  m_waiting = false;
  m_updateCondition.notify_all();
  return copied;
}

void screen_sharing_stream::updateCursorPosition(
    const std::vector<std::pair<int, int>>& positions) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  // Stored before the alive check, so that positions arriving early can still be sent when
  // updateSnapshot binds the elements.
  m_cursorPositions = positions;
  if (!m_alive) return;
  for (video_behavior* b : m_destinations)
    if (!postCursorPosition(b, m_cursorPositions))
      VXLOG(Log::WRN, "screen_sharing_stream::updateCursorPosition renderer is not ready");
}

void screen_sharing_stream::updateCursorImage(const std::vector<unsigned char>& image, int hotSpotX,
                                              int hotSpotY) {
  // Checked before the lock and before storing: a refused picture leaves the previous one and its
  // hot spot in place.
  if (!acceptableCursorImage(image)) {
    VXLOG(Log::WRN, "[videolib] screen_sharing_stream dropped a cursor picture of %zu bytes",
          image.size());
    return;
  }
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  m_cursorImage = image;
  m_hotSpotX = hotSpotX;
  m_hotSpotY = hotSpotY;
  if (!m_alive) return;
  for (video_behavior* b : m_destinations)
    if (!postCursorImage(b, m_cursorImage, m_hotSpotX, m_hotSpotY))
      VXLOG(Log::WRN, "screen_sharing_stream::updateCursorImage renderer is not ready");
}

sciter::value
screen_sharing_stream::cursorPositionsData(const std::vector<std::pair<int, int>>& positions) {
  sciter::value data;
  for (const std::pair<int, int>& p : cursor::shownPositions(positions)) {
    // The array is made with the first point kept: (0, 0), (5, 7) gives one object with x 5 and y
    // 7, while (0, 0) alone leaves the value undefined. A point such as (0, 5) is kept.
    if (!data.is_array()) data = sciter::value::make_array();
    sciter::value point = sciter::value::make_map();
    point.set_item("x", sciter::value(p.first));
    point.set_item("y", sciter::value(p.second));
    data.append(point);
  }
  return data;
}

// Does no checking of its own; updateCursorImage has tested the bytes before they are stored.
sciter::value screen_sharing_stream::cursorImageData(const std::vector<unsigned char>& image,
                                                     int hotSpotX, int hotSpotY) {
  sciter::value data = sciter::value::make_map();
  data.set_item("image", sciter::value::bytes(image.data(), image.size()));
  data.set_item("hotSpotX", sciter::value(hotSpotX));
  data.set_item("hotSpotY", sciter::value(hotSpotY));
  return data;
}

bool screen_sharing_stream::acceptableCursorImage(const std::vector<unsigned char>& image) {
  return cursor::acceptablePicture(image);
}

bool screen_sharing_stream::postCursorPosition(video_behavior* behavior,
                                               const std::vector<std::pair<int, int>>& positions) {
  if (!behavior) return false;
  tool::handle<sciter::video_destination> d = behavior->destination();
  if (!d || !d->is_alive()) return false;
  // Posted even when no position is left, with undefined as its data, so the element still gets an
  // event.
  return sciter::post_video_event(behavior->element(), kCursorPositionEvent,
                                  cursorPositionsData(positions));
}

bool screen_sharing_stream::postCursorImage(video_behavior* behavior,
                                            const std::vector<unsigned char>& image, int hotSpotX,
                                            int hotSpotY) {
  if (!behavior) return false;
  tool::handle<sciter::video_destination> d = behavior->destination();
  // False means that this element was not ready; the stored picture remains for a later rebind.
  if (!d || !d->is_alive()) return false;
  return sciter::post_video_event(behavior->element(), kCursorImageEvent,
                                  cursorImageData(image, hotSpotX, hotSpotY));
}

} // namespace video
