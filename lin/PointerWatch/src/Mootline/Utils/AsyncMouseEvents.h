#pragma once

// Pointer motion on the whole screen for listeners (the screen-sharing UI
// while it draws on the whiteboard). Listeners are called on the watch's own
// X11 thread and hand work to their thread themselves.

#include "Utils/ThreadAnnotations.h"
#include "lin/X11Client.h"

#include <mutex>
#include <set>

namespace Lin {

// The capture library's X11 client thread, with a wait for its end.
class X11Client : public ::X11Client {
public:
  explicit X11Client(const char* name = nullptr) : ::X11Client(name) {}
  void wait4Stop() { join(); }
};

} // namespace Lin

class IAsyncMouseEvents {
public:
  virtual ~IAsyncMouseEvents() = default;
  // Root-window coordinates.
  virtual void onAsyncMouseMove(int x, int y) = 0;
};

class AsyncMouseEvents {
public:
  virtual ~AsyncMouseEvents() = default;
  virtual void start() {}
  virtual void stop() {}

  // GTK main thread only: the registry, made on first use, and its end.
  static AsyncMouseEvents* instance();
  static void release();

  void addListener(IAsyncMouseEvents* listener);
  void removeListener(IAsyncMouseEvents* listener);
  // Calls every listener when the position differs from the last one.
  void notifyMove(int x, int y);

private:
  std::set<IAsyncMouseEvents*> _listeners VX_GUARDED_BY(_mutex);
  Utils::Mutex _mutex;
  // The last position told: the notifying thread's own.
  int _lastX = -1;
  int _lastY = -1;
  static AsyncMouseEvents* s_instance;
};

class AsyncMouseEventsLin : public AsyncMouseEvents, public Lin::X11Client {
public:
  AsyncMouseEventsLin() : Lin::X11Client(nullptr) {}
  ~AsyncMouseEventsLin() override;

  void start() override;
  void stop() override;

  void onX11Connected() override;
  void onX11Event(XEvent* event) override;
  void onX11Disconnecting() override {}

private:
  int _xiOpcode = -1;
  // Server time of the last raw motion whose position was asked for: that
  // answer is the position now, so a motion event stamped no later than it
  // carries an older position and must not follow it.
  unsigned long _queriedAt = 0;
  bool _queried = false;
};
