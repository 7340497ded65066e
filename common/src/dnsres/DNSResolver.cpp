#include "dnsres/DNSResolver.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/AnnotatedMutex.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Look-up threads outlive their look-up for a while and take the next one:
// starting a thread costs more than a loopback query, and on a busy machine a
// new thread waits for a CPU far longer than a woken one. A look-up never
// waits for another's query or callbacks: with no idle thread a new one
// starts.
class LookUpThreads {
public:
  typedef RefObj::Ptr<DNSResolver::ASyncTask> Task;

  // Idle threads wait until the process ends, so the pool is never
  // destroyed.
  static LookUpThreads& instance() {
    static LookUpThreads* threads = new LookUpThreads;
    return *threads;
  }

  void run(const Task& task) VX_EXCLUDES(m_lock);

private:
  static constexpr std::chrono::seconds kIdleLife{10};
  static constexpr std::chrono::microseconds kSpin{50};

  // An idle thread, on its own stack. The state is also the futex word the
  // thread sleeps on, so handing it a task costs one wake at most. Its task
  // and time pass between threads through the pool's lock and the state
  // (the idler reads its task once it sees Given, without the lock), which
  // the lock annotations cannot express: they are said here instead.
  struct Idler {
    enum : int { Waiting, Sleeping, Given };
    std::atomic<int> state{Waiting};
    Task task; // written under m_lock before the state becomes Given
    std::chrono::steady_clock::time_point since; // idle since, under m_lock
  };

  void serve(Task task);
  void becomeIdle(Idler& self) VX_EXCLUDES(m_lock);
  // False when no task came for kIdleLife: the thread is no longer idle and
  // ends.
  bool waitForTask(Idler& self, Task& task, struct __res_state& state, bool& ready)
      VX_EXCLUDES(m_lock);

  Utils::Mutex m_lock;
  std::vector<Idler*> m_idle VX_GUARDED_BY(m_lock); // the most recently idle last
  // m_idle.back(), the thread the next task goes to: the only one spinning.
  std::atomic<Idler*> m_next{nullptr};
  void idleChanged() VX_REQUIRES(m_lock) {
    m_next.store(m_idle.empty() ? nullptr : m_idle.back(), std::memory_order_release);
  }
  // How often tasks lately came within the spin window of a thread going
  // idle: raised by one for each that did, lowered by two for each that did
  // not, so spinning goes on while more than two in three do. Under m_lock.
  void noteHandOff(bool quick) VX_REQUIRES(m_lock);
  bool spinning() const { return m_quick.load(std::memory_order_relaxed) >= kSpinFrom; }
  static constexpr int kQuickMax = 8;
  static constexpr int kSpinFrom = 4;
  std::atomic<int> m_quick{0};
};

} // namespace

class DNSResolver::ASyncTask : public RefObj {
public:
  ASyncTask(DNSResolver* owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

  void start() { LookUpThreads::instance().run(RefObj::Ptr<ASyncTask>(this)); }

  void detach() {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_owner = nullptr;
  }

  // The query on the calling look-up thread's resolver state, and every
  // report. The state is initialised here unless ready (see waitForTask).
  // True when the state is open: the look-up thread closes it once it is
  // ready for the next look-up.
  bool run(struct __res_state& state, bool ready) {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_lock);
      if (!m_owner) return ready;
    }
    if (!ready) {
      state = {};
      if (res_ninit(&state) != 0) {
        fail("Failed init glibc resolver");
        return false;
      }
    }
    {
      Utils::LockGuard<Utils::Mutex> lock(m_lock);
      if (m_owner) m_owner->prepareState(state);
    }
    // The query's socket stays open until the state is closed, after the
    // answer is reported, instead of being closed before.
    state.options |= RES_STAYOPEN;
    const bool ok = doResolve(state);
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (ok && m_owner) m_owner->onFinished(true);
    return true;
  }

private:
  // Reports the error while attached, then detaches: a failed query is never
  // followed by onFinished.
  void fail(const std::string& message) {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (m_owner) m_owner->onError(message);
    m_owner = nullptr;
  }

  void failQuery() { fail("SRV looking up for [" + m_name + "] failed"); }

  bool doResolve(struct __res_state& state) {
    unsigned char answer[16384];
    const int len = res_nquery(&state, m_name.c_str(), ns_c_in, ns_t_srv, answer, sizeof(answer));
    if (len < 0) {
      failQuery();
      return false;
    }
    ns_msg msg;
    // A reply that does not parse is a failed look-up, not an empty one.
    if (ns_initparse(answer, len, &msg) != 0) {
      failQuery();
      return false;
    }
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
      ns_rr rr;
      if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) {
        failQuery();
        return false;
      }
      if (ns_rr_type(rr) != ns_t_srv) continue;
      const unsigned char* rdata = ns_rr_rdata(rr);
      // Priority, weight and port come before the target: a shorter record
      // is skipped rather than read past its end.
      if (ns_rr_rdlen(rr) < 3 * NS_INT16SZ) continue;
      Record record;
      record.priority = ns_get16(rdata);
      record.weight = ns_get16(rdata + NS_INT16SZ);
      record.port = ns_get16(rdata + 2 * NS_INT16SZ);
      char target[2048];
      if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 3 * NS_INT16SZ, target,
                    sizeof(target)) < 0)
        continue;
      record.value = target;
      Utils::LockGuard<Utils::Mutex> lock(m_lock);
      if (m_owner) m_owner->onRecord(record);
    }
    return true;
  }

  Utils::Mutex m_lock;
  DNSResolver* m_owner VX_GUARDED_BY(m_lock);
  const std::string m_name;
};

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "an atomic int is a futex word");

int* futexWord(std::atomic<int>& word) {
  return reinterpret_cast<int*>(&word);
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void LookUpThreads::run(const Task& task) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (!m_idle.empty()) {
      Idler* idler = m_idle.back();
      m_idle.pop_back();
      noteHandOff(std::chrono::steady_clock::now() - idler->since < kSpin);
      idler->task = task;
      // Given before it stops being the next one: a spinning idler that sees
      // the latter finds its task without going to sleep.
      const int was = idler->state.exchange(Idler::Given, std::memory_order_acq_rel);
      idleChanged();
      // Woken under the lock: an idler leaves the pool only under it, so its
      // word is still there. The woken thread does not take the lock.
      if (was == Idler::Sleeping)
        syscall(SYS_futex, futexWord(idler->state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
      return;
    }
  }
  // std::thread reports a failed creation as std::system_error
  // (resource_unavailable_try_again), which reaches the caller of resolve.
  std::thread([this, task]() mutable { serve(std::move(task)); }).detach();
}

void LookUpThreads::serve(Task task) {
  Log::Logger::setThreadName("DNSRes");
  Idler self;
  // On this thread's stack, so it stays in this CPU's cache; res_ninit
  // fills it afresh for every look-up.
  struct __res_state state;
  bool ready = false; // initialised for the next look-up

  for (;;) {
    const bool opened = task->run(state, ready);
    // Idle before the state is closed: a look-up started by a caller that
    // the report woke comes to this thread, which is about to be free,
    // instead of starting another one.
    becomeIdle(self);
    if (opened) res_nclose(&state);
    // The task's last reference may be this one: let it go before waiting.
    task.reset();
    if (!waitForTask(self, task, state, ready)) return;
  }
}

void LookUpThreads::noteHandOff(bool quick) {
  const int was = m_quick.load(std::memory_order_relaxed);
  m_quick.store(quick ? std::min(was + 1, kQuickMax) : std::max(was - 2, 0),
                std::memory_order_relaxed);
}

void LookUpThreads::becomeIdle(Idler& self) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  self.state.store(Idler::Waiting, std::memory_order_relaxed);
  self.since = std::chrono::steady_clock::now();
  m_idle.push_back(&self);
  idleChanged();
}

bool LookUpThreads::waitForTask(Idler& self, Task& task, struct __res_state& state, bool& ready) {
  ready = false;
  // Spinning only while tasks mostly came within the window lately:
  // look-ups started one after another (by a caller woken by a report) then
  // need no wake-up, which on a virtual machine costs about as much as a
  // loopback query; sparse look-ups or a starved caller soon stop it.
  if (spinning()) {
    const auto until = self.since + kSpin;
    // The next look-up's resolver state, initialised while waiting for it:
    // still fresh (at most the window old, never used for another look-up),
    // closed when no task comes.
    state = {};
    ready = res_ninit(&state) == 0;
    // A thread that went idle later takes the next task: this one stops
    // spinning then, which says nothing about the callers.
    bool next = true;
    do {
      for (int i = 0; i < 16; ++i) {
        if (self.state.load(std::memory_order_acquire) == Idler::Given) {
          task = std::move(self.task);
          return true;
        }
        cpuRelax();
      }
      next = m_next.load(std::memory_order_acquire) == &self;
    } while (next && std::chrono::steady_clock::now() < until);
    if (next) {
      Utils::LockGuard<Utils::Mutex> lock(m_lock);
      if (self.state.load(std::memory_order_acquire) != Idler::Given) noteHandOff(false);
    }
    if (self.state.load(std::memory_order_acquire) == Idler::Given) {
      task = std::move(self.task);
      return true;
    }
    if (ready) res_nclose(&state);
    ready = false;
  }
  const auto deadline = self.since + kIdleLife;
  for (;;) {
    int expected = Idler::Waiting;
    if (self.state.compare_exchange_strong(expected, Idler::Sleeping, std::memory_order_acquire) ||
        expected == Idler::Sleeping) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left > std::chrono::nanoseconds::zero()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        syscall(SYS_futex, futexWord(self.state), FUTEX_WAIT_PRIVATE, Idler::Sleeping, &timeout,
                nullptr, 0);
        continue;
      }
      Utils::LockGuard<Utils::Mutex> lock(m_lock);
      // A task given meanwhile is taken even when the wait timed out.
      if (self.state.load(std::memory_order_acquire) != Idler::Given) {
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
          if (*it == &self) {
            m_idle.erase(it);
            idleChanged();
            break;
          }
        return false;
      }
    }
    task = std::move(self.task);
    return true;
  }
}

} // namespace

DNSResolver::DNSResolver() = default;

DNSResolver::~DNSResolver() {
  reset();
}

void DNSResolver::resolve(const std::string& name, RecordType) {
  if (m_task)
    Exception::raisef("DNSResolver[%p] already have active task %p", static_cast<void*>(this),
                      static_cast<void*>(m_task.get()));
  RefObj::Ptr<ASyncTask> task(new ASyncTask(this, name), RefCounting::Adopt);
  m_task = task;
  try {
    task->start();
  } catch (...) {
    m_task.reset();
    throw;
  }
}

void DNSResolver::reset() {
  if (m_task) {
    m_task->detach();
    m_task.reset();
  }
  m_records.clear();
}

void DNSResolver::onError(const std::string& message) {
  VXLOG(Log::FLT, "DNS ERROR: %s", message.c_str());
}

void DNSResolver::onRecord(const Record& record) {
  VXLOG(Log::DBG, "Record found, priority: %u, value: [%s], port: %u", record.priority,
        record.value.c_str(), record.port);
  auto it = m_records.begin();
  while (it != m_records.end() &&
         (it->priority < record.priority ||
          (it->priority == record.priority && it->weight <= record.weight)))
    ++it;
  m_records.insert(it, record);
}

void DNSResolver::onFinished(bool) {}

void DNSResolver::prepareState(struct __res_state&) {}
