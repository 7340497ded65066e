#pragma once

// A message queue bound to an existing thread: the owner wraps its thread,
// others post closures to it, and the owner lets it process what is pending.

#include "Utils/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vxmedia {

class Thread {
public:
  // The queue wrapped for the calling thread, or null.
  static Thread* Current();
  // Queues a closure; callable from any thread.
  void Post(std::function<void()> task);
  // Runs the pending closures for at most `maxMs` milliseconds (closures
  // posted meanwhile included); returns false when the queue was quit.
  bool ProcessMessages(int maxMs);
  void Quit();
  size_t pending() const;

private:
  friend class ThreadManager;
  Thread() = default;
  mutable Utils::Mutex m_mutex;
  std::deque<std::function<void()>> m_queue VX_GUARDED_BY(m_mutex);
  bool m_quit VX_GUARDED_BY(m_mutex) = false;
};

class ThreadManager {
public:
  static ThreadManager* Instance();
  // Wraps the calling thread (once; again returns the same queue).
  Thread* WrapCurrentThread();
  // Releases the calling thread's queue, dropping what was pending.
  void UnwrapCurrentThread();
  Thread* CurrentThread();
};

} // namespace vxmedia
