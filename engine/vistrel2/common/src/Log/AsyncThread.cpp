/*
 * Runs the writer thread that takes handlers from a queue and lets each write its collected lines.
 * The logger's lock guards the queue and the state flags, but doOut() lets it go during the write,
 * so loggers can queue more meanwhile. stop() clears the running flag, wakes the thread and joins
 * it after the queue has been emptied.
 */
#include "Log/AsyncThread.h"

#include "Log/AsyncHandler.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <unistd.h>

namespace Log {

std::atomic<int> AsyncThread::s_realtime{static_cast<int>(AsyncThread::Realtime::Auto)};

AsyncThread::AsyncThread(Utils::Mutex& loggerLock) : m_lock(loggerLock) {}

AsyncThread::~AsyncThread() {
  stop();
}

bool AsyncThread::useRealtimePriority() {
  switch (static_cast<Realtime>(s_realtime.load())) {
  case Realtime::On:
    return true;
  case Realtime::Off:
    return false;
  case Realtime::Auto:
    break;
  }
  return geteuid() != 0;
}

void AsyncThread::start() {
  Utils::LockGuard<Utils::Mutex> guard(m_startLock);
  if (m_thread) return;
  // run() uses m_thread, so it waits at the barrier until this assignment is done and start()
  // arrives there too.
  m_thread = std::make_shared<boost::thread>([this] { run(); });
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_started = true;
  }
  m_barrier.wait();
}

void AsyncThread::stop() {
  Utils::LockGuard<Utils::Mutex> guard(m_startLock);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    // Changed under the lock so that the writer cannot test the flag, miss the notification and
    // then sleep for good.
    m_running = false;
  }
  m_cond.notify_all();
  if (m_thread && m_thread->joinable()) m_thread->join();
}

void AsyncThread::enqueue(AsyncHandler* h) {
  m_queue.push(h);
  // A busy writer finds the entry when it comes back for the next one.
  if (m_waiting) m_cond.notify_all();
}

void AsyncThread::lockWriter(Utils::Mutex& lock) VX_NO_THREAD_SAFETY_ANALYSIS {
  // (The analysis cannot follow a lock taken in one of two ways.)
  for (int i = 0; i < 200; ++i) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

void AsyncThread::unqueue(AsyncHandler* h) {
  // Entries stay in place (the ring cannot remove from its middle); the
  // writer skips null entries.
  for (unsigned i = 0, n = m_queue.count(); i < n; ++i)
    if (m_queue.at(i) == h) m_queue.at(i) = nullptr;
}

void AsyncThread::waitIdle() {
  Utils::UniqueLock<Utils::Mutex> lock(m_lock);
  // An empty queue is not enough: drain() pops the entry before writing it, and m_busy covers that
  // time.
  while (m_started && !m_finished && (m_busy || !m_queue.empty()))
    m_writeDone.wait(lock);
}

void AsyncThread::drain() {
  AsyncHandler* h = m_queue.front();
  m_queue.pop();
  if (h) {
    m_busy = true;
    h->ownedBy(*this);
    h->doOut();
    m_busy = false;
  }
  m_writeDone.notify_all();
}

void AsyncThread::run() {
  Logger::setThreadName("ALOG");
  VXLOG(Log::INF, "Started");
  m_barrier.wait();

  if (useRealtimePriority()) {
    Utils::setThreadPriotity(*m_thread, Utils::ThreadPriorityLow);
  } else {
    VXLOG(Log::INF, "Keeping normal priority (%s)",
          static_cast<Realtime>(s_realtime.load()) == Realtime::Off ? "real-time switched off"
                                                                    : "running as root");
  }

  Utils::UniqueLock<Utils::Mutex> lock(m_lock);
  for (;;) {
    // The queue is tested before m_running, so entries still waiting at stop() are written first.
    if (!m_queue.empty()) {
      drain();
    } else if (m_running) {
      m_waiting = true;
      m_cond.wait(lock);
      m_waiting = false;
    } else {
      break;
    }
  }

  // Logging pushes lines to handlers under this same lock, so it is let go around the message.
  // That line may queue handlers again, hence the second round of draining.
  lock.unlock();
  VXLOG(Log::INF, "Flush async logs ...");
  lock.lock();
  while (!m_queue.empty())
    drain();
  m_finished = true;
  m_writeDone.notify_all();
  lock.unlock();
  VXLOG(Log::INF, "Stop ..");
}

} // namespace Log
