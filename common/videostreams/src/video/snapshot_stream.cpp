// Snapshot streams: the own screen pushed into the video elements from the
// desktop-capture thread.

#include "video/snapshot_stream.h"

#include "KVXApplication.h"
#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "SILConfig.h"
#include "UIEngine/VideoControl.h"
#include "Utils/AnnotatedMutex.h"
#include "Utils/HRClock.h"
#include "VideoLib/behavior-ucc-video.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace video {

namespace {

// Feeds captures of the user's own screen to the video elements, with one stream per id kept in a
// registry. The capture thread asks isReadyForDC, then delivers an image to onKVXDCTImageCaptured,
// which records the area through setSnapshotSize and renders to each live destination. An image
// that is shown whole and has no row padding is rendered from the capture's own memory; otherwise
// its cropped rows are first packed into m_copy. The stream's lock covers the area, the buffer and
// the destinations, while the time of the last capture is left to the capture thread.
uint64_t snapshotHrClock() {
  return Utils::HRClock::msec64();
}
// Atomic because the clock can be replaced while the capture thread reads it.
std::atomic<snapshot_stream::Clock> g_snapshotClock{&snapshotHrClock};

// A function-local static on purpose: built on first use by whichever
// thread asks first (thread-safe since C++11), so that a caller from another
// file's static initialisation finds it built, which a lock at file level
// does not promise. What it guards is reached through a function that
// requires it.
Utils::RecursiveMutex& snapshotRegistryLock() {
  static Utils::RecursiveMutex m;
  return m;
}
// Never destroyed: the streams stay capture listeners for the process's life.
std::map<unsigned, snapshot_stream*>& snapshotRegistry() VX_REQUIRES(snapshotRegistryLock()) {
  static auto* streams = new std::map<unsigned, snapshot_stream*>;
  return *streams;
}

} // namespace

void snapshot_stream::setClock(Clock clock) {
  // Null brings back the default clock.
  g_snapshotClock.store(clock ? clock : &snapshotHrClock);
}

uint32_t snapshot_stream::now() {
  // Keeps the low 32 bits, which wrap after about 49.7 days; isReadyForDC subtracts in the same
  // width to allow for that.
  return static_cast<uint32_t>(g_snapshotClock.load()());
}

snapshot_stream* snapshot_stream::instance(unsigned id) {
  if (!isSupported(id)) return nullptr;
  Utils::LockGuard<Utils::RecursiveMutex> lock(snapshotRegistryLock());
  snapshot_stream*& s = snapshotRegistry()[id];
  if (!s) s = new snapshot_stream(id);
  return s;
}

void snapshot_stream::unsubscribe_from(istream_observer* observer) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(snapshotRegistryLock());
  for (auto& s : snapshotRegistry())
    s.second->remove(observer);
}

snapshot_stream::snapshot_stream(unsigned id) : m_source(id) {
  m_name = "SNS";
  kvx::KVXApplication* app = kvx::KVXApplicationManager::instance()->application();
  SILConfig* c = nullptr;
  // Monitor ids map to an index counted from kFirstMonitor: 353 asks for monitor 3.
  if (app)
    c = id == kPreview ? app->getCaptureConfig(true, 0)
                       : app->getCaptureConfig(false, static_cast<int>(id - kFirstMonitor));
  // The listener owns one reference; the core keeps its own.
  if (c) c->addRef();
  // Set before the stream registers as a listener, because the capture thread may call it from
  // that moment on.
  config = c;
  if (boost::shared_ptr<tvrq::capture::ScreenCapture> capture = SdkAPI::instance()->screenCapture())
    capture->addListener(this);
}

snapshot_stream::~snapshot_stream() {
  // The buffer comes from realloc, so it goes back through free, which accepts null.
  std::free(m_copy);
}

int64_t snapshot_stream::copyCapacity() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  return m_copyCapacity;
}

bool snapshot_stream::isReadyForDC() {
  if (destinationCount() == 0) return false;
  // Unsigned subtraction survives the wrap: from 4294967000 to 500 it gives 796 ms, which is not
  // yet past the interval.
  return static_cast<uint32_t>(now() - m_lastCapture) > kInterval;
}

bool snapshot_stream::setSnapshotSize(const KVXScreenImage* image) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
  const int64_t w = int64_t(image->cropRight) - image->cropLeft;
  const int64_t h = int64_t(image->cropBottom) - image->cropTop;
  // Four bytes per pixel and no padding at the row ends: a width of 1920 needs a stride of 7680.
  const bool compact = uint64_t(image->stride) == uint64_t(image->width) * 4;
  // A padded image of unchanged size goes on, since it needs the copy buffer that a compact one
  // may have done without.
  if (w == m_frameDimension.width && h == m_frameDimension.height && compact) return false;
  const bool sizeChanged = w != m_frameDimension.width || h != m_frameDimension.height;
  m_frameDimension = tvrq::types::Rect{image->cropLeft, image->cropTop, static_cast<int32_t>(w),
                                       static_cast<int32_t>(h)};
  // An empty or inverted crop needs no bytes; 800 x 600 needs 1920000.
  const int64_t needed = (w > 0 && h > 0) ? w * h * 4 : 0;
  const bool whole = w == int64_t(image->width) && h == int64_t(image->height);
  // The buffer only grows, and only for images that cannot be rendered in place.
  if (m_copyCapacity < needed && (!whole || !compact)) {
    // A buffer that cannot grow keeps what it had: the capture is then not
    // rendered from it (the delivery checks the capacity).
    if (void* grown = std::realloc(m_copy, static_cast<size_t>(needed))) {
      m_copy = static_cast<uint8_t*>(grown);
      m_copyCapacity = needed;
    } else {
      VXLOG(Log::WRN, "[videolib] snapshot_stream %u cannot hold a %lld-byte area", m_source,
            static_cast<long long>(needed));
    }
  }
  if (sizeChanged) {
    const tvrq::types::Rect r = m_frameDimension;
    const uint32_t id = m_source;
    raise([id, r](istream_observer* o) {
      o->streamArea(id, static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height), r);
    });
    return true;
  }
  return false;
}

void snapshot_stream::onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t) {
  if (!image) return;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_lock);
    // An area outside the image (a configuration that changed meanwhile)
    // is not read.
    const bool inside = image->pixels && image->cropLeft >= 0 && image->cropTop >= 0 &&
                        image->cropRight <= int64_t(image->width) &&
                        image->cropBottom <= int64_t(image->height) &&
                        uint64_t(image->stride) >= uint64_t(image->width) * 4;
    const bool changed = setSnapshotSize(image);
    const int64_t w = m_frameDimension.width, h = m_frameDimension.height;
    const uint64_t size = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) * 4 : 0;
    const bool compact = uint64_t(image->stride) == uint64_t(image->width) * 4;
    const bool exact = w == int64_t(image->width) && h == int64_t(image->height) && compact;
    const uint8_t* frame = nullptr;
    // render_frame is given the size as an unsigned, so larger areas are not rendered.
    if (inside && size && size <= UINT32_MAX) {
      if (exact) {
        frame = reinterpret_cast<const uint8_t*>(image->pixels);
      } else if (m_copy && uint64_t(m_copyCapacity) >= size) {
        const uint8_t* from = reinterpret_cast<const uint8_t*>(image->pixels);
        // Packs the crop row by row: for 400 x 300 at (10, 20) with a stride of 7680, the first
        // row starts at byte 20 * 7680 + 40 = 153640 and each row takes 1600 bytes.
        for (int64_t i = 0; i < h; ++i)
          std::memcpy(m_copy + uint64_t(i) * uint64_t(w) * 4,
                      from + uint64_t(image->cropTop + i) * image->stride +
                          uint64_t(image->cropLeft) * 4,
                      uint64_t(w) * 4);
        frame = m_copy;
      }
    }
    for (video_behavior* b : m_destinations) {
      tool::handle<sciter::video_destination> d = b->destination();
      if (!d || !d->is_alive()) continue;
      // The restart comes before the frame, so the destination already expects the new size when
      // the pixels arrive.
      if (changed || b->isRestartRenderNeeded()) {
        d->stop_streaming();
        d->start_streaming(static_cast<int>(w), static_cast<int>(h), sciter::COLOR_SPACE_RGB32,
                           nullptr);
        b->setNeedRestartRender(false);
      }
      // Without a usable frame the destination stays bound and simply gets no new picture.
      if (frame) d->render_frame(frame, static_cast<unsigned>(size));
    }
  }
  // Also set when nothing was rendered, so an unusable image is not followed by another request
  // before the interval has passed.
  m_lastCapture = now();
}

} // namespace video
