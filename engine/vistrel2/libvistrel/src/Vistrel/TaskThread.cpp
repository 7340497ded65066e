#include "Vistrel/TaskThread.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Log/Logger.h"

#include <boost/thread/thread.hpp>

#include <chrono>
#include <exception>

namespace Vistrel {

// SyncTask

SyncTask::SyncTask() = default;
SyncTask::~SyncTask() = default;

bool SyncTask::wait(const boost::function<bool()>& alive, unsigned pollMs) {
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  const unsigned generation = m_generation;
  if (m_abandoned) return false;
  if (--m_count == 0) {
    m_count = 2;
    ++m_generation;
    m_cond.notify_all();
    return true;
  }
  while (generation == m_generation) {
    if (m_abandoned) return false;
    if (!alive) {
      m_cond.wait(lock);
      continue;
    }
    if (m_cond.wait_for(lock, std::chrono::milliseconds(pollMs)) != std::cv_status::timeout)
      continue;
    if (generation != m_generation || m_abandoned) continue;
    lock.unlock();
    const bool stillAlive = alive();
    lock.lock();
    if (!stillAlive && generation == m_generation) {
      // The other party will not come: leave, and let it pass if it does.
      m_abandoned = true;
      m_cond.notify_all();
      return false;
    }
  }
  return true;
}

void SyncTask::arrive() {
  wait();
}

void SyncTask::abandon() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_abandoned = true;
  m_cond.notify_all();
}

// ATaskThread

ATaskThread::ATaskThread() = default;
ATaskThread::~ATaskThread() = default;

void ATaskThread::postTask(const Task& task) {
  Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
  if (!enabled) {
    // Stopped: it would never run, and what it holds (often the stream that
    // holds this thread) would never be let go.
    VXLOG(Log::WRN, "ATaskThread[%p] is stopped: task dropped", static_cast<void*>(this));
    return;
  }
  tasks.push_back(task);
  if (tasks.size() != 1) return;
  try {
    locked_onFirstTaskAdded();
  } catch (...) {
    // Nobody will process it: a task left behind would keep the queue
    // non-empty, so no later post would wake the thread again.
    tasks.pop_back();
    throw;
  }
}

void ATaskThread::locked_processAllTasks() {
  while (!tasks.empty() && enabled) {
    // The task stays at the front while it runs, so a post made meanwhile
    // sees a non-empty queue and does not wake the thread again. References
    // into a deque survive appends.
    Task& task = tasks.front();
    tasksMutex.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      VXLOG(Log::PNC, "Exception in DEC task: %s", e.what());
    } catch (...) {
      tasksMutex.lock();
      tasks.pop_front();
      throw;
    }
    tasksMutex.lock();
    tasks.pop_front();
  }
}

void ATaskThread::unlocked_processAllTasks() {
  Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
  locked_processAllTasks();
}

namespace {

// The queued half of doSync: opens the barrier when it runs, and abandons
// it when the queue drops it unrun.
struct SyncParty {
  explicit SyncParty(SyncTask* t) : task(t) {}
  ~SyncParty() {
    if (!ran) task->abandon();
  }
  RefObj::Ptr<SyncTask> task;
  bool ran = false;
};

} // namespace

void ATaskThread::doSync() {
  if (!willProcess()) Exception::raise("ATaskThread::doSync() - the task thread is not running");
  RefObj::Ptr<SyncTask> sync(new SyncTask(), RefCounting::Adopt);
  {
    std::shared_ptr<SyncParty> party = std::make_shared<SyncParty>(sync.get());
    postTask([party] {
      party->ran = true;
      party->task->arrive();
    });
  }
  RefObj::Ptr<ATaskThread> self(this);
  if (!sync->wait([self] { return self->willProcess(); }))
    Exception::raise("ATaskThread::doSync() - the task thread stopped before the sync task ran");
}

bool ATaskThread::isEnabled() {
  Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
  return enabled;
}

size_t ATaskThread::queuedCount() {
  Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
  return tasks.size();
}

// StdTaskThread

StdTaskThread::StdTaskThread(const char* name) : m_threadName(name ? name : "") {}

StdTaskThread::~StdTaskThread() {
  // The running thread holds its own reference: it has ended or is ending.
  if (m_thread && m_thread->joinable()) m_thread->detach();
}

void StdTaskThread::start() {
  addRef(); // the thread's, released when run() returns
  try {
    Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
    m_thread = std::make_shared<boost::thread>([this] { run(); });
    m_started = true;
  } catch (...) {
    release();
    throw;
  }
}

void StdTaskThread::stop(bool join) {
  {
    Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
    enabled = false;
  }
  m_wakeUp.notify_all();
  if (join) joinThread();
}

void StdTaskThread::wait() {
  joinThread();
}

void StdTaskThread::joinThread() {
  std::shared_ptr<boost::thread> thread;
  {
    Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
    thread = m_thread;
  }
  // boost raises its deadlock error when the thread joins itself.
  if (thread && thread->joinable()) thread->join();
}

void StdTaskThread::locked_onFirstTaskAdded() {
  m_wakeUp.notify_all();
}

bool StdTaskThread::willProcess() {
  Utils::LockGuard<Utils::Mutex> lock(tasksMutex);
  return m_started && enabled && !m_finished;
}

void StdTaskThread::run() {
  Log::Logger::setThreadName(m_threadName.c_str());
  VXLOG(Log::INF, "Started");
  std::deque<Task> dropped;
  {
    Utils::UniqueLock<Utils::Mutex> lock(tasksMutex);
    while (enabled) {
      if (tasks.empty())
        m_wakeUp.wait(lock);
      else
        locked_processAllTasks();
    }
    dropped.swap(tasks);
    m_finished = true;
  }
  for (size_t i = 0; i < dropped.size(); ++i)
    VXLOG(Log::PNC, "Tasks queue is not empty");
  dropped.clear();
  VXLOG(Log::INF, "Finished");
  release();
}

} // namespace Vistrel
