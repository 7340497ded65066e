#pragma once

// Watches the kernel's sound and camera devices through udev and reports,
// once a burst of arrivals and removals has been quiet for half a second,
// that the set changed. The report runs on the monitor's own thread.

#include <memory>

class AVDevMonitor {
public:
  // Starts watching at once; without udev the monitor stays idle.
  AVDevMonitor();
  virtual ~AVDevMonitor();

  // Called on the monitor thread, 500 ms after the last "add" or "remove" of
  // a burst.
  virtual void onDevicesChanged() = 0;

  // True while the monitor thread runs.
  bool monitoring() const;

protected:
  // Stops the thread and releases udev. A derived class calls it first in its
  // destructor, so no report reaches an object that is half torn down; safe
  // to call twice.
  void stopMonitor();
  // The udev socket (-1 without one); for tests that break it.
  int monitorSocket() const;

private:
  AVDevMonitor(const AVDevMonitor&) = delete;
  AVDevMonitor& operator=(const AVDevMonitor&) = delete;

  struct Impl;
  std::unique_ptr<Impl> _impl;
};
