#include "ASIO/Processor.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/AnnotatedMutex.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/barrier.hpp>
#include <boost/thread/thread.hpp>

#include <sys/prctl.h>

namespace ASIO {

struct Processor::Sync {
  Sync() : barrier(2) {}
  Utils::Mutex mutex;
  Utils::ConditionVariable cond;
  // Set by the loop's thread once the loop runs (wait4Run).
  bool started VX_GUARDED_BY(mutex) = false;
  boost::barrier barrier;
  // Written once, by start(), before the barrier lets the loop's thread go;
  // not guarded, as it never changes after.
  std::shared_ptr<boost::thread> thread;
};

Processor::Processor(const char* name)
    : EventLoop(true), m_name(name ? name : ""), m_sync(new Sync()) {}

Processor::~Processor() {
  if (m_sync->thread && m_sync->thread->joinable()) m_sync->thread->detach();
}

void Processor::onStart() {}
void Processor::onStop() {}

void Processor::start() {
  if (m_sync->thread) Exception::raise("ASIO::Processor already started");
  VXLOG(Log::DBG, "Processor::start()");
  m_sync->thread = std::make_shared<boost::thread>([this] { run(); });
  m_sync->barrier.wait();
}

void Processor::wait4Run() {
  Sync& sync = *m_sync;
  Utils::UniqueLock<Utils::Mutex> lock(sync.mutex);
  while (!sync.started)
    sync.cond.wait(lock);
}

void Processor::stop(bool join) {
  stopLoop();
  if (join) wait();
}

void Processor::wait() {
  if (m_sync->thread && m_sync->thread->joinable()) m_sync->thread->join();
}

bool Processor::isASIOThread() const {
  return m_sync->thread && m_sync->thread->get_id() == boost::this_thread::get_id();
}

bool Processor::runsHere() const {
  return isASIOThread() || EventLoop::runsHere();
}

static void nameThread(const std::string& name) {
  // The kernel name is set here too: the logger names threads only while it
  // exists, and a worker thread must not be the one that creates it.
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
  Log::Logger::setThreadName(name.c_str());
}

void Processor::run() {
  m_sync->barrier.wait();
  nameThread(m_name);
  VXLOG(Log::INF, "Processor::run ...");
  {
    auto work = boost::asio::make_work_guard(ioService());
    try {
      onStart();
    } catch (const Exception& e) {
      VXLOG(Log::FLT, "%s in Processor::onStart() - %s", e.name(), e.what());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "Error in Processor::onStart() - %s", e.what());
    }
  }
  ioService().restart();
  {
    Sync& sync = *m_sync;
    Utils::LockGuard<Utils::Mutex> lock(sync.mutex);
    sync.started = true;
  }
  m_sync->cond.notify_all();

  doLoop();
  safePoll(true);

  try {
    onStop();
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "%s in Processor::onStop() - %s", e.name(), e.what());
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Error in Processor::onStop() - %s", e.what());
  }
  VXLOG(Log::INF, "Process remain tasks");
  while (safePoll(true)) {
  }
  VXLOG(Log::INF, "Processor::run - FINISHED.");
}

} // namespace ASIO
