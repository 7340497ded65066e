// The core's services for the UI and the SDK's delegates: zip jobs on
// KVXAPP, the screen selection and capture configurations over the SDK's
// screen capture, the screen-sharing view, and the proxy.

#include "KVXApplication.h"

#include "ASIO/BaseHTTPLoader.h"
#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "Log/Log.h"
#include "MonitorsList.h"
#include "SILConfig.h"
#include "ServicesAPI.h"
#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"
#include "ZipLib.h"
#include "proxies/ScreenCaptureProxy.h"
#include "video/screen_sharing_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kvx {
namespace {

// Callers below keep the returned pointer in a local and test it before use, which holds the
// capture object for the length of the call and turns a missing one into a no-op or a default
// result.
boost::shared_ptr<tvrq::capture::ScreenCapture> capture() {
  return SdkAPI::instance()->screenCapture();
}

// The three view updates below get their stream here, so they all ask for it with the same
// argument, and each drops its update when the result is null.
video::screen_sharing_stream* sharedScreen() {
  return video::screen_sharing_stream::instance(300);
}

} // namespace

// ---- zip and unzip jobs ----

void KVXApplication::setArchiveObserver(IArchiveObserver* observer) {
  // The jobs call the observer while they hold this same mutex. Once this returns, KVXAPP is no
  // longer inside a call to the previous observer, which can then be destroyed. The mutex is
  // recursive, so an observer may also call this from its own callback.
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  archiveObserver = observer;
}

void KVXApplication::zipFile(const ArchiveItem& item, const std::string& jobId) {
  // The item and the id are captured by value because the job runs later on KVXAPP, when the
  // caller's references may be gone. The bare this relies on the destructor, which joins KVXAPP
  // before the members go.
  boost::asio::post(*ioContext, [this, item, jobId] { onZipFile(item, jobId); });
}

void KVXApplication::zipFiles(const ArchiveItems& items, const std::string& jobId) {
  boost::asio::post(*ioContext, [this, items, jobId] { onZipFiles(items, jobId); });
}

void KVXApplication::unzipFiles(const ArchiveItems& items, const std::string& jobId) {
  boost::asio::post(*ioContext, [this, items, jobId] { onUnzipFiles(items, jobId); });
}

void KVXApplication::onZipFile(const ArchiveItem& item, const std::string& jobId) {
  // The compression runs before the lock is taken, so a long job does not hold up the other
  // methods that need the mutex. Keep it outside.
  const bool ok = ZipLib::zipFile(item.first, item.second);
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  // With no observer set, the outcome is dropped and not kept for a later one.
  if (!archiveObserver) return;
  // A single job reports success by its pair of paths and failure by its id. It does not send
  // archivingSucceeded, which comes from the list jobs.
  if (ok)
    archiveObserver->fileZipped(item.first, item.second);
  else
    archiveObserver->archivingFailed(jobId);
}

void KVXApplication::onZipFiles(const ArchiveItems& items, const std::string& jobId) {
  bool failed = false;
  for (const ArchiveItem& item : items) {
    // One failed item does not end the job. With three items of which the second fails, the
    // observer gets fileZipped for the first and the third, then archivingFailed for the whole
    // job.
    if (!ZipLib::zipFile(item.first, item.second)) {
      failed = true;
      continue;
    }
    // The lock is taken for each item and not for the whole list, so the observer can be changed
    // between two items; the new one then gets the remaining calls.
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    if (archiveObserver) archiveObserver->fileZipped(item.first, item.second);
  }
  // The closing call comes after all the items. An empty list has no failure and so reports
  // archivingSucceeded at once.
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  if (!archiveObserver) return;
  if (failed)
    archiveObserver->archivingFailed(jobId);
  else
    archiveObserver->archivingSucceeded(jobId);
}

void KVXApplication::onUnzipFiles(const ArchiveItems& items, const std::string& jobId) {
  bool failed = false;
  for (const ArchiveItem& item : items) {
    // As with zipping, a failed archive is passed over and the remaining ones are still unpacked.
    if (!ZipLib::unzipFile(item.first, item.second)) {
      failed = true;
      continue;
    }
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    if (archiveObserver) archiveObserver->fileUnzipped(item.first, item.second);
  }
  // Both closing calls are made under this one lock, so another thread cannot swap the observer
  // between them. The unzip-specific call comes first, then the general one.
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  if (!archiveObserver) return;
  if (failed) {
    archiveObserver->allFilesUnzipError(jobId);
    archiveObserver->archivingFailed(jobId);
  } else {
    archiveObserver->allFilesUnzipped(jobId);
    archiveObserver->archivingSucceeded(jobId);
  }
}

// ---- capture ----

void KVXApplication::selectScreen(int index) {
  // The index is passed on without a range check; selectScreenIfValid is the entry for values that
  // come from outside.
  if (boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture())
    c->selectMonitor(static_cast<unsigned>(index));
}

bool KVXApplication::selectScreenIfValid(int index) {
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  MonitorsList* list = c ? c->monitors() : nullptr;
  // The sign is tested before the cast, which would turn a negative index into a huge one. With
  // two monitors 0 and 1 pass, while 2 is refused and the selection stays.
  if (!list || index < 0 || static_cast<size_t>(index) >= list->monitors.size()) return false;
  selectScreen(index);
  return true;
}

int KVXApplication::getSelectedScreen() {
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  // Without a capture the answer is 0, the same as for the first monitor.
  return c ? static_cast<int>(c->selectedMonitorIdx()) : 0;
}

void KVXApplication::getDisplayConfiguration(int& screen, tvrq::types::Rect& rect) {
  screen = getSelectedScreen();
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  // The rectangle is written only when the monitor is found, so callers should fill it beforehand;
  // screen is set in either case.
  if (!c || screen < 0) return;
  MonitorsList* list = c->monitors();
  if (!list || static_cast<size_t>(screen) >= list->monitors.size()) return;
  const MonitorInfo& m = list->monitors[static_cast<size_t>(screen)];
  rect.left = m.left;
  rect.top = m.top;
  // The monitor stores edges and the rectangle wants a size: left 1920 and right 3840 give a width
  // of 1920.
  rect.width = m.right - m.left;
  rect.height = m.bottom - m.top;
}

SILConfig* KVXApplication::getCaptureConfig(bool main, int monitor) {
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  if (!c) return nullptr;
  // The entry under -1 is made before any monitor's own and gets no monitor here.
  // sapi_setWindowsToShare uses it as the template from which it resets the other monitors.
  if (captureConfigs.empty()) captureConfigs[-1] = c->createNewConfig();
  if (main) return c->mainConfig();
  std::map<int, SILConfig*>::const_iterator found = captureConfigs.find(monitor);
  // A null left by a failed creation is also found here, so it is returned again and creation is
  // not retried.
  if (found != captureConfigs.end()) return found->second;
  SILConfig* config = c->createNewConfig();
  // A monitor's configuration is bound to it once, when first asked for; later calls return the
  // same object with whatever was changed in it since.
  if (config) config->selectMonitor(static_cast<uint32_t>(monitor));
  captureConfigs[monitor] = config;
  return config;
}

void KVXApplication::addForceCaptureWindow(long window) {
  if (boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture())
    c->addForceCaptureWindow(window);
}

void KVXApplication::removeForceCaptureWindow(long window) {
  if (boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture())
    c->removeForceCaptureWindow(window);
}

bool KVXApplication::captureCursor(int& x, int& y, bool& shapeChanged) {
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  if (!c) return false;
  CursorInfo info;
  c->getCursorInfo(info);
  x = info.x;
  y = info.y;
  shapeChanged = info.shapeChanged;
  // The result tells whether the shape changed, not whether the position was read: x and y are
  // filled on false too, unless there is no capture. A true result is the cue to fetch the image.
  return shapeChanged;
}

void KVXApplication::captureCursorImage(std::vector<unsigned char>& image, int& hotX, int& hotY) {
  boost::shared_ptr<tvrq::capture::ScreenCapture> c = capture();
  if (!c) return;
  CursorShapeInfo shape;
  c->getCursorShape(shape);
  // The old contents are replaced, not extended. Without a capture the image and the hot spot keep
  // their values.
  image.assign(shape.png.begin(), shape.png.end());
  hotX = shape.hotX;
  hotY = shape.hotY;
}

// ---- the screen-sharing view ----

void KVXApplication::updateSnapshot(const unsigned char* pixels, int width, int height,
                                    const tvrq::types::Rect& area, unsigned char flags,
                                    const std::vector<tvrq::types::Rect>& changed) {
  if (video::screen_sharing_stream* s = sharedScreen())
    s->updateSnapshot(pixels, width, height, area, flags, changed);
}

void KVXApplication::updateCursorPosition(const std::vector<std::pair<int, int>>& positions) {
  if (video::screen_sharing_stream* s = sharedScreen()) s->updateCursorPosition(positions);
}

void KVXApplication::updateCursorImage(const std::vector<unsigned char>& image, int first,
                                       int second) {
  if (video::screen_sharing_stream* s = sharedScreen()) s->updateCursorImage(image, first, second);
}

void KVXApplication::setClipboardSharingActive(bool active) {
  clipboardSharing = active;
}

bool KVXApplication::isClipboardSharingActive() const {
  return clipboardSharing;
}

// ---- the proxy ----

void KVXApplication::handProxyToSdk(const std::string& address) {
  SdkAPI* sdk = SdkAPI::instance();
  // The meeting client and the services are reached independently, so the lack of one does not
  // keep the address from the other. Nothing is queued for an absent one, which is why start()
  // calls setProxy after initTvrqAPI.
  if (boost::shared_ptr<tvrq::meeting::MeetingClient> client = sdk->meetingClient())
    if (boost::shared_ptr<tvrq::meeting::MeetingConfiguration> c = client->configuration())
      c->setProxyAddress(address);
  if (boost::shared_ptr<tvrq::web::ServicesAPI> services = sdk->services())
    services->setProxyAddress(address);
}

void KVXApplication::setProxy(const std::string& address) {
  {
    // start() calls this with the mutex already held, which works because the mutex is recursive.
    // For other callers the inner block frees it before the address is handed out.
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    proxy = address;
  }
  handProxyToSdk(address);
  // An empty address goes to these two unchanged; only the loaders below get a default ProxyInfo
  // in its place.
  common::HTTPRequest::setProxy(address);
  SciterHTTPRequest::setGlobalProxy(address);
  // Chat and the soft phone load over the SDK's HTTP loaders: they follow
  // at once through the loaders' default proxy.
  if (address.empty())
    ASIO::BaseHTTPLoader::SetDefaultProxy(ASIO::BaseHTTPLoader::ProxyInfo());
  else
    ASIO::BaseHTTPLoader::SetDefaultProxyAddr(address);
}

std::string KVXApplication::getProxy() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  // The copy is made before the lock is released, so a concurrent setProxy cannot change the
  // string while it is read.
  return proxy;
}

} // namespace kvx
