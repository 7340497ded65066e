#pragma once

// Waiting on the default GLib main context from the thread that runs it (the
// GTK main thread of a test) without a sleep: the loop blocks until one of
// its sources is ready (a function posted from another thread wakes it) and
// a timer source at the deadline ends the wait.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Runs the default main context until `holds` is true, asking after each
// dispatch; false when the time ran out first (the last look decides). What
// `holds` reads must change in the loop's own work (a posted function, a
// source's callback): a change made on another thread wakes nothing.
inline bool runMainLoopUntil(const std::function<bool()>& holds,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  if (holds()) return true;
  bool late = false;
  const guint deadline = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!holds() && !late)
    g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(deadline);
  return holds();
}

// Runs the default main context while `wait` blocks on a thread of its own
// and returns its answer: for what changes on another thread (a scripted
// peer's event lines, a recorder's samples), which wakes nothing the loop
// waits on. `wait` ends by its own time limit (a transcript's or a
// condition's wait); its end wakes the loop. Meanwhile the loop runs the
// work that leads there (a posted reply that sends the next request).
inline bool runMainLoopWhile(const std::function<bool()>& wait) {
  std::atomic<bool> done{false};
  bool answer = false;
  std::thread waiter([&] {
    answer = wait();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done)
    g_main_context_iteration(nullptr, TRUE);
  waiter.join();
  return answer;
}

} // namespace testsupport
