#pragma once

// The logger's writer thread "ALOG": writes the lines that asynchronous
// handlers collected, one handler at a time, in the order they were queued.

#include "Utils/RRArray.h"

#include <boost/thread/barrier.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <memory>

namespace Log {

class AsyncHandler;

class AsyncThread {
public:
  explicit AsyncThread(boost::mutex& loggerLock);
  ~AsyncThread();

  // Starts the thread unless it runs already; returns once it has logged
  // "Started". Must not be called with the logger lock held.
  void start();
  // Writes everything queued, then ends the thread. Must not be called with
  // the logger lock held.
  void stop();
  bool started() const { return m_thread != nullptr; }
  // Waits until everything queued so far has been written (returns at once
  // when the thread is not running). Must not be called with the logger
  // lock held, nor from the writer thread.
  void waitIdle();

  // Under the logger lock: queues h and wakes the thread.
  void enqueue(AsyncHandler* h);
  // From the writer thread, under the logger lock: queues h again.
  void requeue(AsyncHandler* h) { m_queue.push(h); }
  // Under the logger lock: drops every queued entry of h.
  void unqueue(AsyncHandler* h);
  // Under the logger lock: waits until no doOut of h is in progress.
  void waitWriteDone(boost::unique_lock<boost::mutex>& lock, const AsyncHandler* h);

  // Takes the logger lock from the writer thread. The loggers hold it only
  // to format a line, so spinning briefly first keeps the writer from
  // sleeping on the lock, and the loggers from paying for waking it.
  static void lockWriter(boost::mutex& lock);

  // Whether a starting writer asks for the lowest real-time priority. Auto:
  // only when the process does not run as root. A root process would get it,
  // and a real-time writer is not worth making test and CI runs fragile; an
  // unprivileged process is usually refused, which is logged and ignored.
  enum class Realtime { Auto, On, Off };
  static void setRealtimePriority(Realtime r) { s_realtime.store(static_cast<int>(r)); }
  static bool useRealtimePriority();

private:
  void run();
  void drain(boost::unique_lock<boost::mutex>& lock);

  bool m_running = true;
  bool m_started = false;  // under the logger lock, for waitIdle
  bool m_busy = false;     // a doOut is in progress
  bool m_waiting = false;  // the thread waits for work on m_cond
  bool m_finished = false; // run() has ended
  std::shared_ptr<boost::thread> m_thread;
  boost::barrier m_barrier{2};
  boost::mutex& m_lock;
  boost::condition_variable m_cond;
  boost::condition_variable m_writeDone;
  boost::mutex m_startLock;
  Utils::RRArray<AsyncHandler*> m_queue{128, 64};

  static std::atomic<int> s_realtime; // a Realtime
};

} // namespace Log
