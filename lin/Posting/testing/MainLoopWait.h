#pragma once

// Waiting on the default GLib main context from the thread that runs it (the
// GTK main thread of a test) without a sleep: the loop blocks until one of
// its sources is ready (a function posted from another thread wakes it) and
// a timer source at the deadline ends the wait.

#include <glib.h>

#include <chrono>
#include <functional>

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

} // namespace testsupport
