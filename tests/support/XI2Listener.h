#pragma once

// A second X client that listens to the XInput 2 device events on the root
// window: what an input injector really produced, as the server saw it.
// Shared by the suites that inject input and the remote-control suites.

// GoogleTest first: X11 defines macros (None, Bool) that its headers use.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace xi2test {

struct Seen {
  int type;
  int device;
  int source;
  int detail;
  int x;
  int y;
};

// A second client that listens to XInput 2 device events on the root.
class Listener {
public:
  explicit Listener(const std::string& display) {
    x = XOpenDisplay(display.c_str());
    int event = 0, error = 0;
    XQueryExtension(x, "XInputExtension", &opcode, &event, &error);
    int major = 2, minor = 0;
    XIQueryVersion(x, &major, &minor);
    unsigned char bits[4] = {0, 0, 0, 0};
    for (int t : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion})
      XISetMask(bits, t);
    XIEventMask mask{XIAllDevices, sizeof(bits), bits};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    // A key held down would repeat for as long as it is down.
    XAutoRepeatOff(x);
    XSync(x, False);
  }
  ~Listener() { XCloseDisplay(x); }

  // Reads events until at least `atLeast` came, then until none came for
  // `ms`; 10 s at most.
  std::vector<Seen> drain(size_t atLeast = 0, int ms = 300) {
    std::vector<Seen> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      readPending(out);
      if (std::chrono::steady_clock::now() > deadline) break;
      pollfd p{ConnectionNumber(x), POLLIN, 0};
      if (poll(&p, 1, ms) <= 0 && out.size() >= atLeast) break;
    }
    return out;
  }

  // Reads events into `seen` until `holds(seen)`: each event the server
  // sends wakes the wait. False when `limit` passed first.
  bool readUntil(std::vector<Seen>& seen,
                 const std::function<bool(const std::vector<Seen>&)>& holds,
                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      readPending(seen);
      if (holds(seen)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(x), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
  }

  int deviceId(const char* name) {
    int count = 0, id = -1;
    XIDeviceInfo* info = XIQueryDevice(x, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
      if (std::strcmp(info[i].name, name) == 0) id = info[i].deviceid;
    XIFreeDeviceInfo(info);
    return id;
  }
  // Appends the master devices' events the connection holds now (the
  // slave copies repeat them).
  void readPending(std::vector<Seen>& out) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (XGetEventData(x, &e.xcookie) && e.xcookie.extension == opcode) {
        const XIDeviceEvent* d = static_cast<const XIDeviceEvent*>(e.xcookie.data);
        if (d->deviceid == masterPointer() || d->deviceid == masterKeyboard())
          out.push_back({d->evtype, d->deviceid, d->sourceid, d->detail,
                         static_cast<int>(d->root_x), static_cast<int>(d->root_y)});
      }
      XFreeEventData(x, &e.xcookie);
    }
  }
  int masterPointer() { return 2; }
  int masterKeyboard() { return 3; }

  // A window of the test's that takes the keys: with none open, the window
  // manager focuses a window of its own and typed keys reach no client. It
  // manages and focuses this one as it shows; the same input is selected on
  // it as on the root. 0 when it was not focused within 10 s. Each focus the
  // window gets wakes the wait (its focus events, taken from the queue
  // alone: the input events stay for the reads that follow).
  Window focusedWindow(int width, int height) {
    const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
    unsigned char bits[4] = {0, 0, 0, 0};
    for (int t : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion})
      XISetMask(bits, t);
    XIEventMask mask{XIAllDevices, sizeof(bits), bits};
    XISelectEvents(x, w, &mask, 1);
    XSelectInput(x, w, FocusChangeMask);
    XMapWindow(x, w);
    XSync(x, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      Window now = 0;
      int revert = 0;
      XGetInputFocus(x, &now, &revert);
      if (now == w) return w;
      XEvent focus;
      bool came = false;
      while (!(came = XCheckTypedWindowEvent(x, w, FocusIn, &focus))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{ConnectionNumber(x), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()) + 1);
        XEventsQueued(x, QueuedAfterReading);
      }
      if (!came) break;
    }
    XDestroyWindow(x, w);
    XSync(x, False);
    return 0;
  }

  KeySym keysymOf(int keycode) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(x, static_cast<KeyCode>(keycode), 1, &per);
    const KeySym s = syms[0];
    XFree(syms);
    return s;
  }

  Display* x = nullptr;
  int opcode = 0;
};

} // namespace xi2test
