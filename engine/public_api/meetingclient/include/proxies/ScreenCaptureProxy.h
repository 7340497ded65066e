#pragma once

// Screen capture as the application sees it: one process-wide object over
// the desktop capture thread (an SDK module named "screen_capture"). Each
// operation runs on the calling thread and takes the capture's own locks;
// the two share flags of the main selection are written directly. Listener
// changes are applied by the capture thread between its ticks.

#include "InitAPI.h"
#include "KVXDesktopCaptureThread.h"

#include <boost/shared_ptr.hpp>

class SILConfig;
class MonitorsList;
class SharedItemsList;
struct CursorInfo;
struct CursorShapeInfo;

namespace tvrq {
namespace capture {

// The application's capture listeners (its screen-sharing observer, its
// snapshot stream) derive from this; the capture thread calls them.
class ScreenCaptureListener : public KVXDesktopCaptureThread::Listener {};

class ScreenCapture {
public:
  virtual ~ScreenCapture() = default;
  // Starts the capture thread; a second start without a stop does nothing.
  virtual void start() = 0;
  // Stops it; a second stop without a start does nothing.
  virtual void stop() = 0;
  virtual void getCursorInfo(CursorInfo& info) = 0;
  virtual void getCursorShape(CursorShapeInfo& shape) = 0;
  virtual void addListener(ScreenCaptureListener* listener) = 0;
  virtual void removeListener(ScreenCaptureListener* listener) = 0;
  virtual void setShareDesktop(bool share) = 0;
  virtual void setShareNewWindows(bool share) = 0;
  // Returns the index actually selected.
  virtual unsigned selectMonitor(unsigned index) = 0;
  virtual unsigned selectedMonitorIdx() = 0;
  virtual void setNormalizeDPI(bool normalize) = 0;
  // A new selection of the capture; it stays alive as long as the capture.
  virtual SILConfig* createNewConfig() = 0;
  virtual SILConfig* mainConfig() = 0;
  virtual MonitorsList* monitors() = 0;
  virtual SharedItemsList* sharedItems() = 0;
  // Windows (X11 ids) always captured, whatever the selection says. Ignore
  // and force-capture windows are one set.
  virtual void addIgnoreWindow(long window) = 0;
  virtual void removeIgnoreWindow(long window) = 0;
  virtual void addForceCaptureWindow(long window) = 0;
  virtual void removeForceCaptureWindow(long window) = 0;
  virtual bool isActiveWindowShared() = 0;
  // The application's own main window (X11 id).
  virtual void setMainWindow(long window) = 0;
  virtual bool isDesktopPointShared(int x, int y) = 0;
  virtual void selectEngine(unsigned engine) = 0;
  virtual unsigned currentEngine() = 0;
  // Enumerates the monitors and windows again.
  virtual void refresh() = 0;
};

// The process-wide screen capture, created (and declared as an SDK module)
// on the first call; later calls return the same object. The first call
// comes from the application's SDK start-up, before other threads use it.
boost::shared_ptr<ScreenCapture> getScreenCapture();

} // namespace capture

// The screen capture over the process-wide capture thread: adopted when one
// exists, else created (not started) and published as the global one. Only
// the creator destroys the thread; an adopted one is only stopped.
class ScreenCaptureProxy : public capture::ScreenCapture, public SdkModule {
public:
  ScreenCaptureProxy();
  ~ScreenCaptureProxy() override;
  ScreenCaptureProxy(const ScreenCaptureProxy&) = delete;
  ScreenCaptureProxy& operator=(const ScreenCaptureProxy&) = delete;

  void start() override;
  void stop() override;
  void getCursorInfo(CursorInfo& info) override;
  void getCursorShape(CursorShapeInfo& shape) override;
  void addListener(capture::ScreenCaptureListener* listener) override;
  void removeListener(capture::ScreenCaptureListener* listener) override;
  void setShareDesktop(bool share) override;
  void setShareNewWindows(bool share) override;
  unsigned selectMonitor(unsigned index) override;
  unsigned selectedMonitorIdx() override;
  void setNormalizeDPI(bool normalize) override;
  SILConfig* createNewConfig() override;
  SILConfig* mainConfig() override;
  MonitorsList* monitors() override;
  SharedItemsList* sharedItems() override;
  void addIgnoreWindow(long window) override;
  void removeIgnoreWindow(long window) override;
  void addForceCaptureWindow(long window) override;
  void removeForceCaptureWindow(long window) override;
  bool isActiveWindowShared() override;
  void setMainWindow(long window) override;
  bool isDesktopPointShared(int x, int y) override;
  void selectEngine(unsigned engine) override;
  unsigned currentEngine() override;
  void refresh() override;

  // "screen_capture"
  const char* moduleName() const override;
  // Stops the capture thread; the proxy and the thread remain.
  void onSdkTerminate() override;
  void onDeclare(ModuleVersion* version) override;

  KVXDesktopCaptureThread* captureThread() const { return m_pThread; }
  bool ownsThread() const { return m_bOwnsThread; }

private:
  KVXDesktopCapture& capture() const;

  KVXDesktopCaptureThread* m_pThread = nullptr;
  bool m_bOwnsThread = false;
  bool m_bStarted = false;
  bool m_bStopped = false;
};

} // namespace tvrq
