/*
 * Passes the screen capture operations on to the process's desktop capture thread. Start, stop,
 * cursor queries and listeners go to the thread object itself; window, monitor and engine
 * operations reach its front end through capture(), and the sharing switches and the monitor
 * choice go to that front end's main configuration. The constructor adopts the published global
 * thread or creates and publishes one, and m_bOwnsThread remembers which, since the destructor
 * destroys only a thread made here. m_bStarted and m_bStopped turn repeated start and stop calls
 * into no-ops.
 */
#include "proxies/ScreenCaptureProxy.h"

#include "ComponentCache.h"
#include "KVXDesktopCapture.h"
#include "SILConfig.h"

namespace tvrq {

namespace {
// The capture tick of the process-wide thread.
const unsigned kCapturePeriodMs = 40;
} // namespace

ScreenCaptureProxy::ScreenCaptureProxy()
    : m_pThread(KVXDesktopCaptureThread::s_globalCaptureThread) {
  // A thread is made only when none is published. It is published at once, so that whoever looks
  // up the global thread next adopts this one.
  if (!m_pThread) {
    m_pThread = KVXDesktopCaptureThread::createInstance(nullptr, kCapturePeriodMs);
    KVXDesktopCaptureThread::setGlobalCaptureThread(m_pThread);
    m_bOwnsThread = true;
  }
}

// Stopped in any case; destroyed (and unpublished) only by its creator: an
// adopted thread belongs to whoever made it.
ScreenCaptureProxy::~ScreenCaptureProxy() {
  // Null here means creation gave no thread, so there is nothing to stop or destroy.
  if (!m_pThread) return;
  // Skipped when stop() or onSdkTerminate() has already stopped the thread and no start()
  // followed.
  if (!m_bStopped) {
    m_pThread->stopDCT();
    m_bStopped = true;
  }
  if (m_bOwnsThread) {
    // The global pointer is cleared before the thread is destroyed, so it does not dangle, and
    // only if it still names this thread: one published by somebody else in the meantime stays.
    if (KVXDesktopCaptureThread::s_globalCaptureThread == m_pThread)
      KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
    KVXDesktopCaptureThread::destroyInstance(m_pThread);
  }
  m_pThread = nullptr;
}

// Needs a non-null thread with a front end. The reference is good only while the thread object
// lives.
KVXDesktopCapture& ScreenCaptureProxy::capture() const {
  return *m_pThread->frontEnd;
}

void ScreenCaptureProxy::start() {
  if (!m_pThread || m_bStarted) return;
  // A thread that does not start logs it itself; the proxy counts as started.
  m_pThread->startDCT();
  m_bStarted = true;
  // Cleared so that the next stop() acts again; capture can be started and stopped repeatedly.
  m_bStopped = false;
}

void ScreenCaptureProxy::stop() {
  if (!m_pThread || m_bStopped) return;
  m_pThread->stopDCT();
  m_bStopped = true;
  m_bStarted = false;
}

void ScreenCaptureProxy::getCursorInfo(CursorInfo& info) {
  m_pThread->getCursorInfo(info);
}

void ScreenCaptureProxy::getCursorShape(CursorShapeInfo& shape) {
  m_pThread->getCursorShape(shape);
}

void ScreenCaptureProxy::addListener(capture::ScreenCaptureListener* listener) {
  m_pThread->addListener(listener);
}

void ScreenCaptureProxy::removeListener(capture::ScreenCaptureListener* listener) {
  m_pThread->removeListener(listener);
}

void ScreenCaptureProxy::setShareDesktop(bool share) {
  capture().mainConfig->shareDesktop = share;
}

void ScreenCaptureProxy::setShareNewWindows(bool share) {
  capture().mainConfig->shareNew = share;
}

unsigned ScreenCaptureProxy::selectMonitor(unsigned index) {
  return static_cast<unsigned>(capture().mainConfig->selectMonitor(index));
}

unsigned ScreenCaptureProxy::selectedMonitorIdx() {
  return static_cast<unsigned>(capture().mainConfig->selectedMonitorIdx());
}

void ScreenCaptureProxy::setNormalizeDPI(bool normalize) {
  capture().setNormalizeDPI(normalize);
}

SILConfig* ScreenCaptureProxy::createNewConfig() {
  return capture().createNewConfig();
}

SILConfig* ScreenCaptureProxy::mainConfig() {
  return capture().mainConfig;
}

MonitorsList* ScreenCaptureProxy::monitors() {
  return capture().monitors;
}

SharedItemsList* ScreenCaptureProxy::sharedItems() {
  return capture().sharedItems;
}

// Ignore and force-capture windows are one set: both go through the
// force-capture operations (overridable, hence the virtual calls).
void ScreenCaptureProxy::addIgnoreWindow(long window) {
  addForceCaptureWindow(window);
}

void ScreenCaptureProxy::removeIgnoreWindow(long window) {
  removeForceCaptureWindow(window);
}

void ScreenCaptureProxy::addForceCaptureWindow(long window) {
  capture().addDrawToolWindow(window);
}

void ScreenCaptureProxy::removeForceCaptureWindow(long window) {
  capture().delDrawToolWindow(window);
}

bool ScreenCaptureProxy::isActiveWindowShared() {
  return capture().isActiveWindowShared();
}

void ScreenCaptureProxy::setMainWindow(long window) {
  capture().setSelfMainWindow(window, true, true);
}

bool ScreenCaptureProxy::isDesktopPointShared(int x, int y) {
  return capture().isDesktopPointShared(x, y);
}

void ScreenCaptureProxy::selectEngine(unsigned engine) {
  capture().selectEngine(engine);
}

unsigned ScreenCaptureProxy::currentEngine() {
  return capture().currentEngine();
}

void ScreenCaptureProxy::refresh() {
  capture().refresh();
}

const char* ScreenCaptureProxy::moduleName() const {
  return "screen_capture";
}

// Only stops the thread; the object stays until the destructor, which then skips the stop.
void ScreenCaptureProxy::onSdkTerminate() {
  stop();
}

void ScreenCaptureProxy::onDeclare(ModuleVersion*) {}

template <> boost::shared_ptr<capture::ScreenCapture> Builder<capture::ScreenCapture>::create() {
  boost::shared_ptr<ScreenCaptureProxy> proxy(new ScreenCaptureProxy);
  proxy->declare();
  return proxy;
}

namespace capture {

boost::shared_ptr<ScreenCapture> getScreenCapture() {
  return ComponentCache<ScreenCapture>::get();
}

} // namespace capture
} // namespace tvrq
