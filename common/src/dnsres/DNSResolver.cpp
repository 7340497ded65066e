#include "dnsres/DNSResolver.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace {

// Look-up threads outlive their look-up for a while and take the next one:
// starting a thread costs more than a loopback query, and on a busy machine a
// new thread waits for a CPU far longer than a woken one. A look-up never
// waits for another: with no idle thread a new one starts.
class LookUpThreads {
public:
  typedef RefObj::Ptr<DNSResolver::ASyncTask> Task;

  // Idle threads wait on the condition until the process ends, so the pool
  // is never destroyed.
  static LookUpThreads& instance() {
    static LookUpThreads* threads = new LookUpThreads;
    return *threads;
  }

  void run(const Task& task);

private:
  static constexpr std::chrono::seconds kIdleLife{10};

  void serve(Task task);

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Task> m_tasks;
  // Threads waiting for a task that no posted task has claimed yet.
  unsigned m_idle = 0;
};

} // namespace

class DNSResolver::ASyncTask : public RefObj {
public:
  ASyncTask(DNSResolver* owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

  void start() { LookUpThreads::instance().run(RefObj::Ptr<ASyncTask>(this)); }

  void detach() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_owner = nullptr;
  }

  void run() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_owner) return;
    }
    const bool ok = doResolve();
    std::lock_guard<std::mutex> lock(m_lock);
    if (ok && m_owner) m_owner->onFinished(true);
  }

private:
  // Reports the error while attached, then detaches: a failed query is never
  // followed by onFinished.
  void fail(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_owner) m_owner->onError(message);
    m_owner = nullptr;
  }

  bool doResolve() {
    struct __res_state state {};
    if (res_ninit(&state) != 0) {
      fail("Failed init glibc resolver");
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_owner) m_owner->prepareState(state);
    }
    std::vector<unsigned char> answer(16384);
    const int len = res_nquery(&state, m_name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                               static_cast<int>(answer.size()));
    const std::string failed = "SRV looking up for [" + m_name + "] failed";
    if (len < 0) {
      res_nclose(&state);
      fail(failed);
      return false;
    }
    ns_msg msg;
    // A reply that does not parse is a failed look-up, not an empty one.
    if (ns_initparse(answer.data(), len, &msg) != 0) {
      res_nclose(&state);
      fail(failed);
      return false;
    }
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
      ns_rr rr;
      if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) {
        res_nclose(&state);
        fail(failed);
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
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_owner) m_owner->onRecord(record);
    }
    res_nclose(&state);
    return true;
  }

  std::mutex m_lock;
  DNSResolver* m_owner;
  const std::string m_name;
};

namespace {

void LookUpThreads::run(const Task& task) {
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_idle > 0) {
      --m_idle;
      m_tasks.push_back(task);
      lock.unlock();
      // Woken after the unlock, the thread need not wait for the lock again.
      m_wake.notify_one();
      return;
    }
  }
  // std::thread reports a failed creation as std::system_error
  // (resource_unavailable_try_again), which reaches the caller of resolve.
  std::thread([this, task]() mutable { serve(std::move(task)); }).detach();
}

void LookUpThreads::serve(Task task) {
  Log::Logger::setThreadName("DNSRes");
  for (;;) {
    task->run();
    // The task's last reference may be this one: let it go before waiting.
    task.reset();
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_idle;
    // A task posted for this thread is taken even when the wait times out.
    if (!m_wake.wait_for(lock, kIdleLife, [this] { return !m_tasks.empty(); })) {
      --m_idle;
      return;
    }
    task = std::move(m_tasks.front());
    m_tasks.pop_front();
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
