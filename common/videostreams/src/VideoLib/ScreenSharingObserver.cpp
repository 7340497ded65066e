// The desktop capture's listener while presenting: the shared area and the
// one-shot frame requests.

#include "VideoLib/ScreenSharingObserver.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "Utils/HRClock.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <atomic>
#include <climits>

namespace {

// Keeps the desktop area being shared and hands single captured images to whoever asks for one.
// start only arms the object; the first getSharedArea or requestFrame joins the capture's
// listeners through attach, and stop leaves them and discards a waiting request. On the capture
// thread isReadyForDC says whether an image is wanted, and onKVXDCTImageCaptured updates the area
// and runs the request. One lock guards the area, the request and the flags, while the time of the
// last image is atomic.
uint64_t observerHrClock() {
  return Utils::HRClock::msec64();
}
std::atomic<ScreenSharingObserver::Clock> g_observerClock{&observerHrClock};

boost::shared_ptr<tvrq::capture::ScreenCapture> observerFacadeCapture() {
  return SdkAPI::instance()->screenCapture();
}
std::atomic<ScreenSharingObserver::CaptureSource> g_observerCapture{&observerFacadeCapture};

boost::shared_ptr<tvrq::capture::ScreenCapture> capture() {
  return g_observerCapture.load()();
}

} // namespace

void ScreenSharingObserver::setCaptureSource(CaptureSource source) {
  // Null puts the facade's source back, so capture() can call the stored pointer without a test.
  g_observerCapture.store(source ? source : &observerFacadeCapture);
}

void ScreenSharingObserver::setClock(Clock clock) {
  g_observerClock.store(clock ? clock : &observerHrClock);
}

uint32_t ScreenSharingObserver::now() {
  // Cut to 32 bits to match m_lastImage; the wrap after about 49.7 days is absorbed by the
  // unsigned difference in isReadyForDC.
  return static_cast<uint32_t>(g_observerClock.load()());
}

ScreenSharingObserver::ScreenSharingObserver() = default;

ScreenSharingObserver::~ScreenSharingObserver() = default;

void ScreenSharingObserver::start() {
  Utils::LockGuard<Utils::SharedMutex> lock(m_lock);
  if (m_started) return;
  m_started = true;
  m_listening = false;
}

void ScreenSharingObserver::stop() {
  Utils::LockGuard<Utils::SharedMutex> lock(m_lock);
  if (!m_started) return;
  m_started = false;
  m_listening = false;
  if (boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture()) c->removeListener(this);
  m_request.clear();
  m_requestOwner = nullptr;
}

void ScreenSharingObserver::attach() {
  Utils::LockGuard<Utils::SharedMutex> lock(m_lock);
  if (!m_started || m_listening) return;
  m_listening = true;
  if (boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture()) c->addListener(this);
}

std::array<int32_t, 4> ScreenSharingObserver::getSharedArea() {
  // attach takes m_lock exclusively itself, so it must return before the shared lock is taken. The
  // area comes from the last image handled, so a first call can still give all 0.
  attach();
  Utils::SharedLockGuard lock(m_lock);
  return {m_left, m_top, m_right, m_bottom};
}

void ScreenSharingObserver::requestFrame(const FrameRequest& request, const void* owner) {
  attach();
  Utils::LockGuard<Utils::SharedMutex> lock(m_lock);
  m_request = request;
  m_requestOwner = owner;
}

void ScreenSharingObserver::dropFrameRequest(const void* owner) {
  Utils::LockGuard<Utils::SharedMutex> lock(m_lock);
  // The owner test keeps one asker from cancelling a request that another has since put in place
  // of its own.
  if (m_request.empty() || m_requestOwner != owner) return;
  m_request.clear();
  m_requestOwner = nullptr;
}

bool ScreenSharingObserver::isReadyForDC() {
  Utils::SharedLockGuard lock(m_lock);
  if (!m_request.empty()) return true;
  // Strictly more than the interval: after an image at 5000, 6000 gives false and 6001 true. The
  // difference holds across the wrap: from 4294967000 to 500 is 796 ms.
  return static_cast<uint32_t>(now() - m_lastImage.load()) > m_interval;
}

void ScreenSharingObserver::onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t) {
  if (!image) return;
  const std::array<int32_t, 4> area = desktopArea(*image);
  FrameRequest request;
  {
    Utils::LockGuard<Utils::SharedMutex> lock(m_lock);
    if (area[0] != m_left || area[1] != m_top || area[2] != m_right || area[3] != m_bottom) {
      m_left = area[0], m_top = area[1], m_right = area[2], m_bottom = area[3];
      // The log shows left, top, width and height: an area of 100, 50, 500, 350 prints as {100,
      // 50, 400, 300}.
      VXLOG(Log::INF, "Shared area updated to {%d, %d, %d, %d}", m_left, m_top, m_right - m_left,
            m_bottom - m_top);
    }
    // Each request is served by exactly one image.
    request.swap(m_request);
    m_requestOwner = nullptr;
  }
  // Without the lock: the request takes its owner's locks and may ask again.
  if (!request.empty()) request(image);
  // Stamped after the request has run, so its running time does not count towards the interval.
  m_lastImage.store(now());
}

std::array<int32_t, 4> ScreenSharingObserver::desktopArea(const KVXScreenImage& image) {
  // The crop is in the picture's own coordinates, which start at the captured
  // monitor's corner; the scripts place things on the desktop with the area.
  // Nothing shared stays all 0.
  if (image.cropRight <= image.cropLeft || image.cropBottom <= image.cropTop) return {0, 0, 0, 0};
  // Adds in 64 bits and clamps, since a 32-bit sum could overflow. With originLeft 1920, a crop
  // from 100 to 500 becomes 2020 to 2420.
  const auto moved = [](int32_t v, int32_t by) {
    const int64_t s = int64_t(v) + by;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(s, INT32_MIN), INT32_MAX));
  };
  return {moved(image.cropLeft, image.originLeft), moved(image.cropTop, image.originTop),
          moved(image.cropRight, image.originLeft), moved(image.cropBottom, image.originTop)};
}

bool ScreenSharingObserver::isStarted() {
  Utils::SharedLockGuard lock(m_lock);
  return m_started;
}

bool ScreenSharingObserver::isListening() {
  Utils::SharedLockGuard lock(m_lock);
  return m_listening;
}

bool ScreenSharingObserver::hasPendingRequest() {
  Utils::SharedLockGuard lock(m_lock);
  return !m_request.empty();
}
