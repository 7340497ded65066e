#pragma once

// The logger's writer thread "ALOG": writes the lines that asynchronous
// handlers collected, one handler at a time, in the order they were queued.

#include "Utils/AnnotatedMutex.h"
#include "Utils/RRArray.h"

#include <boost/thread/barrier.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <memory>

namespace Log {

class AsyncHandler;

class AsyncThread {
public:
  // loggerLock guards the queue and the handlers' collected lines.
  explicit AsyncThread(Utils::Mutex& loggerLock);
  ~AsyncThread();

  // Starts the thread unless it runs already; returns once it has logged
  // "Started".
  void start() VX_EXCLUDES(m_lock);
  // Writes everything queued, then ends the thread.
  void stop() VX_EXCLUDES(m_lock);
  // Waits until everything queued so far has been written (returns at once
  // when the thread is not running). Not from the writer thread.
  void waitIdle() VX_EXCLUDES(m_lock);

  // The logger lock.
  Utils::Mutex& lock() const VX_RETURN_CAPABILITY(m_lock) { return m_lock; }

  // Queues h and wakes the thread.
  void enqueue(AsyncHandler* h) VX_REQUIRES(m_lock);
  // From the writer thread: queues h again.
  void requeue(AsyncHandler* h) VX_REQUIRES(m_lock) { m_queue.push(h); }
  // Drops every queued entry of h.
  void unqueue(AsyncHandler* h) VX_REQUIRES(m_lock);
  // Waits until a write ends (or a spurious wake-up).
  void waitWriteDone(Utils::UniqueLock<Utils::Mutex>& lock) VX_REQUIRES(m_lock) {
    m_writeDone.wait(lock);
  }

  // Takes the logger lock from the writer thread. The loggers hold it only
  // to format a line, so spinning briefly first keeps the writer from
  // sleeping on the lock, and the loggers from paying for waking it.
  static void lockWriter(Utils::Mutex& lock) VX_ACQUIRE(lock);

  // Whether a starting writer asks for the lowest real-time priority. Auto:
  // only when the process does not run as root. A root process would get it,
  // and a real-time writer is not worth making test and CI runs fragile; an
  // unprivileged process is usually refused, which is logged and ignored.
  enum class Realtime { Auto, On, Off };
  static void setRealtimePriority(Realtime r) { s_realtime.store(static_cast<int>(r)); }
  static bool useRealtimePriority();

private:
  void run() VX_EXCLUDES(m_lock);
  void drain() VX_REQUIRES(m_lock);

  Utils::Mutex& m_lock;
  bool m_running VX_GUARDED_BY(m_lock) = true;
  bool m_started VX_GUARDED_BY(m_lock) = false;  // for waitIdle
  bool m_busy VX_GUARDED_BY(m_lock) = false;     // a doOut is in progress
  bool m_waiting VX_GUARDED_BY(m_lock) = false;  // the thread waits for work on m_cond
  bool m_finished VX_GUARDED_BY(m_lock) = false; // run() has ended
  Utils::RRArray<AsyncHandler*> m_queue VX_GUARDED_BY(m_lock){128, 64};
  Utils::ConditionVariable m_cond;
  Utils::ConditionVariable m_writeDone;
  // Serialises start() and stop(). m_thread is set by start() under it
  // before the thread passes m_barrier, and only read after that.
  Utils::Mutex m_startLock;
  std::shared_ptr<boost::thread> m_thread;
  boost::barrier m_barrier{2};

  static std::atomic<int> s_realtime; // a Realtime
};

} // namespace Log
