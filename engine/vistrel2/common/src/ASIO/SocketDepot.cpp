#include "ASIO/SocketDepot.h"

#include "Log/Log.h"
#include "Utils/ThreadAnnotations.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace ASIO {

namespace {

constexpr int Families[2] = {AF_INET, AF_INET6};

int familyIndex(int family) {
  return family == AF_INET6 ? 1 : family == AF_INET ? 0 : -1;
}

class Depot {
public:
  // False when the thread could not be started: the caller closes.
  bool add(int fd) {
    bool wake = false;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      if (!startLocked()) return false;
      m_pending.push_back(fd);
      ++m_handedOver;
      wake = noteActivityLocked();
    }
    if (wake) m_wake.notify_one();
    return true;
  }

  int take(int family) {
    const int i = familyIndex(family);
    if (i < 0) return -1;
    int fd = -1;
    bool wake = false;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      if (!startLocked()) return -1;
      m_wanted[i] = true;
      if (!m_stock[i].empty()) {
        fd = m_stock[i].back();
        m_stock[i].pop_back();
      }
      wake = noteActivityLocked();
    }
    if (wake) m_wake.notify_one();
    return fd;
  }

  void flush() {
    Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
    const unsigned long target = m_handedOver;
    m_closedCond.wait(lock, [&]() VX_REQUIRES(m_mutex) { return m_closed >= target; });
  }

  unsigned long handedOver() {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    return m_handedOver;
  }

  unsigned stocked() {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    return static_cast<unsigned>(m_stock[0].size() + m_stock[1].size());
  }

private:
  bool startLocked() VX_REQUIRES(m_mutex) {
    if (m_started) return true;
    if (m_failed) return false;
    try {
      std::thread(&Depot::run, this).detach();
      m_started = true;
    } catch (const std::exception& e) {
      m_failed = true;
      VXLOG(Log::WRN,
            "Socket depot thread not started (%s): sockets are opened and closed in place",
            e.what());
    }
    return m_started;
  }

  // True when the thread sleeps for good and has to be woken; one that
  // polls finds the work by itself.
  bool noteActivityLocked() VX_REQUIRES(m_mutex) {
    ++m_activity;
    const bool wake = m_asleep;
    m_asleep = false;
    return wake;
  }

  void run() {
    pthread_setname_np(pthread_self(), "SockDepot");
    Log::Logger::setThreadName("SockDepot");
    std::vector<int> toClose;
    std::vector<int> fresh[2];
    unsigned idle = 0;
    unsigned long seen = 0;
    Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
    for (;;) {
      if (m_activity == seen) {
        if (idle >= SocketDepot::IdlePolls) {
          // Idle: the stock goes, and the thread sleeps until needed again.
          for (int i = 0; i < 2; ++i) {
            toClose.insert(toClose.end(), m_stock[i].begin(), m_stock[i].end());
            m_stock[i].clear();
            m_wanted[i] = false;
          }
          if (toClose.empty()) {
            m_asleep = true;
            m_wake.wait(lock, [&]() VX_REQUIRES(m_mutex) { return m_activity != seen; });
            idle = 0;
          }
        } else {
          m_wake.wait_for(lock, std::chrono::milliseconds(SocketDepot::PollIntervalMs));
          if (m_activity == seen) ++idle;
        }
      } else
        idle = 0;
      seen = m_activity;
      const size_t handed = m_pending.size();
      toClose.insert(toClose.end(), m_pending.begin(), m_pending.end());
      m_pending.clear();
      size_t missing[2];
      for (int i = 0; i < 2; ++i)
        missing[i] = m_wanted[i] ? SocketDepot::StockSize - m_stock[i].size() : 0;
      lock.unlock();

      for (int fd : toClose)
        ::close(fd);
      toClose.clear();
      for (int i = 0; i < 2; ++i)
        for (size_t n = 0; n < missing[i]; ++n) {
          // Close-on-exec: a stocked socket is opened before anyone knows
          // what it will connect to, so a child started meanwhile (an update
          // installer, a helper program) would otherwise keep a copy of every
          // connection made with it open after we close ours.
          const int fd =
              ::socket(Families[i], SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
          if (fd < 0) break;
          fresh[i].push_back(fd);
        }

      lock.lock();
      m_closed += handed;
      if (handed) m_closedCond.notify_all();
      for (int i = 0; i < 2; ++i) {
        // A family no longer wanted (the depot went idle meanwhile) gets
        // nothing: what was opened for it is closed on the next pass.
        std::vector<int>& into = m_wanted[i] ? m_stock[i] : toClose;
        into.insert(into.end(), fresh[i].begin(), fresh[i].end());
        fresh[i].clear();
      }
    }
  }

  Utils::Mutex m_mutex;
  Utils::ConditionVariable m_wake;
  Utils::ConditionVariable m_closedCond;
  std::vector<int> m_pending VX_GUARDED_BY(m_mutex);
  std::vector<int> m_stock[2] VX_GUARDED_BY(m_mutex);
  bool m_wanted[2] VX_GUARDED_BY(m_mutex) = {false, false};
  unsigned long m_handedOver VX_GUARDED_BY(m_mutex) = 0;
  unsigned long m_closed VX_GUARDED_BY(m_mutex) = 0;
  // Sockets handed over or asked for so far.
  unsigned long m_activity VX_GUARDED_BY(m_mutex) = 0;
  bool m_asleep VX_GUARDED_BY(m_mutex) = false;
  bool m_started VX_GUARDED_BY(m_mutex) = false;
  bool m_failed VX_GUARDED_BY(m_mutex) = false;
};

// Never destroyed: its thread runs until the process ends, and sockets are
// closed from static destructors too.
Depot& depot() {
  static Depot* d = new Depot();
  return *d;
}

} // namespace

void SocketDepot::close(int fd) {
  if (fd < 0) return;
  if (!depot().add(fd)) ::close(fd);
}

int SocketDepot::takeNew(int family) {
  return depot().take(family);
}

void SocketDepot::flush() {
  depot().flush();
}

unsigned long SocketDepot::handedOver() {
  return depot().handedOver();
}

unsigned SocketDepot::stocked() {
  return depot().stocked();
}

} // namespace ASIO
