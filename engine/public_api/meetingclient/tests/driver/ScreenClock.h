#pragma once

// The time of day drawn large on an X screen, redrawn as it changes: what a
// presenting client's shared screen shows, so that a viewer sees its
// picture move. One window over the whole screen (no window manager
// needed), its own connection and thread. X11's headers stay in the source
// (their macros clash with the SDK's).

#include <atomic>
#include <string>
#include <thread>

namespace meetingdriver {

class ScreenClock {
public:
  ScreenClock() = default;
  ~ScreenClock() { stop(); }
  ScreenClock(const ScreenClock&) = delete;
  ScreenClock& operator=(const ScreenClock&) = delete;

  // Opens the display (":N") and starts drawing; false (why in *why) when
  // the display cannot be opened. A second start while running is a no-op.
  bool start(const std::string& display, std::string* why);
  void stop();
  bool running() const { return m_thread.joinable(); }

private:
  void run(void* display);

  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

} // namespace meetingdriver
