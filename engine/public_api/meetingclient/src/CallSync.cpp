/*
 * Posts counted jobs to an io_context and lets threads block on a gate until it is opened. An
 * Alarm registers a gate with a process-wide watch thread, which opens it at the deadline, and
 * unregisters it on destruction. The wait itself does not tell whether the deadline or something
 * else opened the gate.
 */
#include "CallSync.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <map>
#include <thread>

namespace tvrq {
namespace call {
namespace detail {

using Clock = std::chrono::steady_clock;

bool runningIn(boost::asio::io_context& io) {
  return io.get_executor().running_in_this_thread();
}

namespace {
std::atomic<size_t> g_callSyncJobsQueued{0};
}

void queue(boost::asio::io_context& io, boost::function<void()> job) {
  boost::asio::post(io, std::move(job));
  // Counted after the post, with release order paired with the acquire in jobsQueued: whoever sees
  // the new count knows the job was already posted.
  g_callSyncJobsQueued.fetch_add(1, std::memory_order_release);
}

size_t jobsQueued() {
  return g_callSyncJobsQueued.load(std::memory_order_acquire);
}

void Gate::open() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_open = true;
  }
  m_cv.notify_all();
}

void Gate::wait() {
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  // The flag is tested before sleeping, so a gate opened earlier lets the waiter through at once,
  // and a spurious wakeup does not.
  m_cv.wait(lock, [this]() VX_REQUIRES(m_mutex) { return m_open; });
}

namespace {

// One thread for the whole process opens the gates whose deadline passed.
// It sleeps until its wake time; a new alarm wakes it only when it is due
// before that, so waits of the usual long limits never wake it.
class DeadlineWatch {
public:
  static DeadlineWatch& instance() {
    // Never destroyed: waiters may still register while the process ends.
    static DeadlineWatch* watch = new DeadlineWatch;
    return *watch;
  }

  uint64_t add(const boost::shared_ptr<Gate>& gate, Clock::time_point deadline) {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const uint64_t ticket = ++m_next;
    m_byTicket[ticket] = m_byDeadline.emplace(deadline, Entry{ticket, gate});
    if (!m_started) {
      m_started = true;
      m_wakeAt = deadline;
      std::thread([this] { run(); }).detach();
    } else if (deadline < m_wakeAt) {
      m_wakeAt = deadline;
      m_cv.notify_one();
    }
    return ticket;
  }

  // An expired ticket is already gone, so this does nothing then. The thread is not woken: it
  // finds nothing due at the old time and sleeps again.
  void remove(uint64_t ticket) {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const auto it = m_byTicket.find(ticket);
    if (it == m_byTicket.end()) return;
    m_byDeadline.erase(it->second);
    m_byTicket.erase(it);
  }

private:
  struct Entry {
    uint64_t ticket;
    // Weak, so a registration does not keep a gate alive after its waiter has gone.
    boost::weak_ptr<Gate> gate;
  };
  using ByDeadline = std::multimap<Clock::time_point, Entry>;

  void run() {
    Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
    for (;;) {
      const Clock::time_point now = Clock::now();
      while (!m_byDeadline.empty() && m_byDeadline.begin()->first <= now) {
        // Copied because the entry is erased before its gate is opened.
        const Entry e = m_byDeadline.begin()->second;
        m_byTicket.erase(e.ticket);
        m_byDeadline.erase(m_byDeadline.begin());
        if (const boost::shared_ptr<Gate> g = e.gate.lock()) g->open();
      }
      // With nothing registered it sleeps for an hour; an earlier deadline passed to add cuts that
      // short.
      m_wakeAt = m_byDeadline.empty() ? now + std::chrono::hours(1) : m_byDeadline.begin()->first;
      m_cv.wait_until(lock, m_wakeAt);
    }
  }

  Utils::Mutex m_mutex;
  Utils::ConditionVariable m_cv;
  ByDeadline m_byDeadline VX_GUARDED_BY(m_mutex);
  std::map<uint64_t, ByDeadline::iterator> m_byTicket VX_GUARDED_BY(m_mutex);
  uint64_t m_next VX_GUARDED_BY(m_mutex) = 0;
  Clock::time_point m_wakeAt VX_GUARDED_BY(m_mutex);
  bool m_started VX_GUARDED_BY(m_mutex) = false;
};

} // namespace

Alarm::Alarm(const boost::shared_ptr<Gate>& gate, Clock::time_point deadline)
    : m_ticket(DeadlineWatch::instance().add(gate, deadline)) {}

Alarm::~Alarm() {
  DeadlineWatch::instance().remove(m_ticket);
}

} // namespace detail
} // namespace call
} // namespace tvrq
