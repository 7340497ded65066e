#pragma once

// The application core as the event path reaches it: the interfaces whose
// operations the screen-sharing delegate calls on the asking SDK thread, the
// core's event wiring, and the manager that creates the one core on first
// use. The core's own operations (threads, SDK start-up, services) and its
// definitions belong to the core's library; tests define a recording core.

#include "KVXApplicationEvents.h"
#include "proxies/MeetingTypes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kvx {

class IScreenCapturer {
public:
  virtual ~IScreenCapturer() = default;
  // The pointer position and whether the cursor's shape changed since the
  // last image capture.
  virtual void captureCursor(int& x, int& y, bool& shapeChanged) = 0;
  // The cursor image as PNG bytes and its hot spot.
  virtual void captureCursorImage(std::vector<unsigned char>& image, int& hotX, int& hotY) = 0;
};

class IClipboard {
public:
  virtual ~IClipboard() = default;
  virtual int getClipboard(std::vector<unsigned char>& data,
                           std::vector<unsigned char>& contentType) = 0;
  virtual void setClipboard(int type, const std::vector<unsigned char>& data,
                            const std::vector<unsigned char>& contentType) = 0;
};

class IRemoteControl : public IClipboard {
public:
  virtual void keyboardEvent(const std::string& characters, int keyCode, bool keyDown,
                             bool autorepeat, unsigned modifiers) = 0;
  virtual void mouseEvent(int type, int button, int clicks, int x, int y, unsigned modifiers) = 0;
  virtual void wheelEvent(int deltaX, int deltaY, unsigned modifiers) = 0;
  virtual void directorPromoteStatus(unsigned status, const tvrq::types::SessionId& first,
                                     const tvrq::types::SessionId& second) = 0;
};

class IScreenSharingView {
public:
  virtual ~IScreenSharingView() = default;
  virtual void updateSnapshot(const unsigned char* pixels, int width, int height,
                              const tvrq::types::Rect& area, unsigned char flags,
                              const std::vector<tvrq::types::Rect>& changed) = 0;
  virtual void updateCursorPosition(const std::vector<std::pair<int, int>>& positions) = 0;
  virtual void updateCursorImage(const std::vector<unsigned char>& image, int first,
                                 int second) = 0;
};

class ISystem {
public:
  virtual ~ISystem() = default;
  virtual unsigned long cpuUsage() = 0;
  virtual void resetCPUUsage() = 0;
};

class KVXApplication : public IScreenCapturer,
                       public IRemoteControl,
                       public IScreenSharingView,
                       public ISystem {
public:
  ~KVXApplication() override;

  // The whole event path, built with the core and destroyed with it.
  KVXApplicationEvents events;

protected:
  KVXApplication();

private:
  KVXApplication(const KVXApplication&) = delete;
  KVXApplication& operator=(const KVXApplication&) = delete;
};

class KVXApplicationManager {
public:
  // Created on the first call (on the GTK main thread, before any SDK thread
  // asks); no lock.
  static KVXApplicationManager* instance();
  // Destroys the manager, and the core with it.
  static void release();

  // The core, created on the first call.
  KVXApplication* application();

private:
  std::shared_ptr<KVXApplication> _application;
};

} // namespace kvx
