#pragma once

// Screen capture as the application sees it: one process-wide object over
// the desktop capture thread. Each operation runs on the calling thread and
// takes the capture's own locks.

#include <boost/shared_ptr.hpp>

class SILConfig;
class MonitorsList;
class SharedItemsList;
struct CursorInfo;
struct CursorShapeInfo;

namespace tvrq {
namespace capture {

class ScreenCaptureListener;

class ScreenCapture {
public:
  virtual ~ScreenCapture() = default;
  virtual void start() = 0;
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
  virtual void addIgnoreWindow(long window) = 0;
  virtual void removeIgnoreWindow(long window) = 0;
  virtual void addForceCaptureWindow(long window) = 0;
  virtual void removeForceCaptureWindow(long window) = 0;
  virtual bool isActiveWindowShared() = 0;
  virtual void setMainWindow(long window) = 0;
  virtual bool isDesktopPointShared(int x, int y) = 0;
  virtual void selectEngine(unsigned engine) = 0;
  virtual unsigned currentEngine() = 0;
  // Enumerates the monitors and windows again.
  virtual void refresh() = 0;
};

// The process-wide screen capture, created on the first call.
boost::shared_ptr<ScreenCapture> getScreenCapture();

} // namespace capture
} // namespace tvrq
