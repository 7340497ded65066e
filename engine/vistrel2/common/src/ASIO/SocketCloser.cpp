#include "ASIO/SocketCloser.h"

#include "Log/Log.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace ASIO {

namespace {

class Closer {
public:
  // False when the thread could not be started: the caller closes.
  bool add(int fd) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!startLocked()) return false;
      m_pending.push_back(fd);
      ++m_handedOver;
      // Only a closer asleep for good needs the wake-up; one that polls
      // finds the descriptor by itself.
      wake = m_asleep;
      m_asleep = false;
    }
    if (wake) m_wake.notify_one();
    return true;
  }

  void flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long target = m_handedOver;
    m_closedCond.wait(lock, [&] { return m_closed >= target; });
  }

  unsigned long handedOver() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handedOver;
  }

private:
  bool startLocked() {
    if (m_started) return true;
    if (m_failed) return false;
    try {
      std::thread(&Closer::run, this).detach();
      m_started = true;
    } catch (const std::exception& e) {
      m_failed = true;
      VXLOG(Log::WRN, "Socket closer thread not started (%s): sockets are closed in place",
            e.what());
    }
    return m_started;
  }

  void run() {
    pthread_setname_np(pthread_self(), "SockClose");
    Log::Logger::setThreadName("SockClose");
    std::vector<int> batch;
    unsigned idle = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_pending.empty()) {
        if (idle >= SocketCloser::IdlePolls) {
          m_asleep = true;
          m_wake.wait(lock, [this] { return !m_pending.empty(); });
          idle = 0;
        } else {
          m_wake.wait_for(lock, std::chrono::milliseconds(SocketCloser::PollIntervalMs));
          if (m_pending.empty()) {
            ++idle;
            continue;
          }
        }
      }
      idle = 0;
      batch.swap(m_pending);
      lock.unlock();
      for (int fd : batch)
        ::close(fd);
      lock.lock();
      m_closed += batch.size();
      batch.clear();
      m_closedCond.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_closedCond;
  std::vector<int> m_pending;
  unsigned long m_handedOver = 0;
  unsigned long m_closed = 0;
  bool m_asleep = false;
  bool m_started = false;
  bool m_failed = false;
};

// Never destroyed: its thread runs until the process ends, and sockets are
// closed from static destructors too.
Closer& closer() {
  static Closer* c = new Closer();
  return *c;
}

} // namespace

void SocketCloser::close(int fd) {
  if (fd < 0) return;
  if (!closer().add(fd)) ::close(fd);
}

void SocketCloser::flush() {
  closer().flush();
}

unsigned long SocketCloser::handedOver() {
  return closer().handedOver();
}

} // namespace ASIO
