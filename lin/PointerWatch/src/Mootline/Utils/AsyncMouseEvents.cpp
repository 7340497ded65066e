#include "Mootline/Utils/AsyncMouseEvents.h"

#include "Mootline/Utils/XInputSupport.h"
#include "Utils/ThreadAnnotations.h"

#include <cstdint>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

AsyncMouseEvents* AsyncMouseEvents::s_instance = nullptr;

AsyncMouseEvents* AsyncMouseEvents::instance() {
  if (!s_instance) s_instance = new AsyncMouseEventsLin;
  return s_instance;
}

void AsyncMouseEvents::release() {
  AsyncMouseEvents* doomed = s_instance;
  s_instance = nullptr;
  delete doomed;
}

void AsyncMouseEvents::addListener(IAsyncMouseEvents* listener) {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  _listeners.insert(listener);
}

void AsyncMouseEvents::removeListener(IAsyncMouseEvents* listener) {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  _listeners.erase(listener);
}

void AsyncMouseEvents::notifyMove(int x, int y) {
  // Motion repeats at the pointer's rate: an unchanged position costs no lock.
  if (x == _lastX && y == _lastY) return;
  _lastX = x;
  _lastY = y;
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  for (IAsyncMouseEvents* listener : _listeners)
    listener->onAsyncMouseMove(x, y);
}

AsyncMouseEventsLin::~AsyncMouseEventsLin() {
  if (running) {
    Lin::X11Client::stop();
    wait4Stop();
  }
}

void AsyncMouseEventsLin::start() {
  if (running) return;
  Lin::X11Client::start();
  wait4Start();
}

void AsyncMouseEventsLin::stop() {
  if (!running) return;
  Lin::X11Client::stop();
  wait4Stop();
}

void AsyncMouseEventsLin::onX11Connected() {
  onOwnThread(__func__);
  if (!Lin::hasXTestAndXInput2(display, &_xiOpcode)) return;
  // Motion events go to the window under the pointer (and stop at the first
  // that a client selected them on: any GTK window, ours too); raw motion
  // reaches the root's listeners wherever the pointer is, and the position
  // is then asked for.
  Lin::selectXInput2Events(display, root, {XI_Motion, XI_RawMotion});
}

void AsyncMouseEventsLin::onX11Event(XEvent* event) {
  onOwnThread(__func__);
  XGenericEventCookie* cookie = &event->xcookie;
  if (XGetEventData(display, cookie)) {
    if (cookie->type == GenericEvent && cookie->extension == _xiOpcode &&
        cookie->evtype == XI_Motion) {
      const XIDeviceEvent* motion = static_cast<const XIDeviceEvent*>(cookie->data);
      // Server times wrap after 49 days: compared as a signed difference.
      const bool stale = _queried && static_cast<int32_t>(static_cast<uint32_t>(motion->time) -
                                                          static_cast<uint32_t>(_queriedAt)) <= 0;
      if (!stale) notifyMove(static_cast<int>(motion->root_x), static_cast<int>(motion->root_y));
    } else if (cookie->type == GenericEvent && cookie->extension == _xiOpcode &&
               cookie->evtype == XI_RawMotion) {
      Window rootReturn = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      if (XQueryPointer(display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) {
        _queriedAt = static_cast<const XIRawEvent*>(cookie->data)->time;
        _queried = true;
        notifyMove(rx, ry);
      }
    }
  }
  XFreeEventData(display, cookie);
}
