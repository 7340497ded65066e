#include "KVXApplication.h"

#include "ModuleVersionText.h"

#include "InitAPI.h"
#include "Log/Log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/chrono.hpp>
#include <boost/thread/barrier.hpp>
#include <boost/thread/thread.hpp>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace kvx {
namespace {

std::unique_ptr<KVXApplicationManager>& managerSlot() {
  static std::unique_ptr<KVXApplicationManager> slot;
  return slot;
}

} // namespace

KVXApplication::KVXApplication()
    : ioContext(new boost::asio::io_context), fastIOContext(new boost::asio::io_context) {
  VXLOG(Log::INF, "KVXApplication has been created");
}

KVXApplication::~KVXApplication() {
  VXLOG(Log::INF, "KVXApplication is being destroyed...");
  Deinitialize();
  stop();
  wait(boost::function<void()>(), 50);
  // KVXAPPF reads this object's members until its loop ends: its io_context
  // was stopped above, so the join is short. A thread left running past
  // the core would touch freed memory.
  boost::shared_ptr<boost::thread> fast;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    fast.swap(fastWorkerThread);
  }
  if (fast && fast->joinable() && fast->get_id() != boost::this_thread::get_id()) fast->join();
  VXLOG(Log::INF, "KVXApplication has been destroyed");
}

void KVXApplication::Initialize(void*) {
  VXLOG(Log::INF, "KVXApplication Initialize");
}

void KVXApplication::Deinitialize() {
  VXLOG(Log::INF, "KVXApplication Deinitialize");
}

void KVXApplication::start(const ApplicationConfigParams& params) {
  VXLOG(Log::EVT, "KVXApplication start");
  if (Log::Logger::isEnabled(Log::INF))
    VXLOG(Log::INF, "UTC time zone: %s", get_utc_offset_string().c_str());
  bool restart, unjoined;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    restart = started;
    unjoined = workerThread != nullptr;
  }
  // KVXAPP is joined without the lock: its zip jobs take it to notify.
  if (restart) stop();
  if (restart || unjoined) wait(boost::function<void()>(), 50);

  Utils::UniqueLock<Utils::RecursiveMutex> lock(mutex);
  // A core started before: the old KVXAPPF ends as soon as it sees its
  // stopped io_context, and both io_contexts run again from here.
  if (fastWorkerThread) {
    boost::shared_ptr<boost::thread> old;
    old.swap(fastWorkerThread);
    if (old->joinable()) old->join();
  }
  ioContext->restart();
  fastIOContext->restart();

  boost::shared_ptr<boost::barrier> barrier(new boost::barrier(2));
  startBarrier = barrier;
  // Set before the threads exist: a stop that comes before a loop first
  // runs must find its flag cleared, not set again by the thread.
  running = true;
  fastRunning = true;
  workerThread.reset(new boost::thread([this] { doRun(); }));
  fastWorkerThread.reset(new boost::thread([this] { doFastRun(); }));
  barrier->wait();
  started = true;

  setAdvancedLogging(params.advancedLogging);
  const bool initialized = initTvrqAPI();
  setProxy(params.proxy);
  if (Log::Logger::isEnabled(Log::INF))
    VXLOG(Log::INF, "Process details: %s", versionText().c_str());
  if (!initialized) throw std::runtime_error("TVRQ API was not initialized properly");
}

void KVXApplication::doRun() {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work(
      ioContext->get_executor());
  boost::asio::post(*ioContext, [this] { onStart(); });
  while (running) {
    try {
      ioContext->run();
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "%s", e.what());
    }
  }
  work.reset();
  VXLOG(Log::INF, "KVXApplication worker thread stopped");
}

void KVXApplication::onStart() {
  Log::Logger::setThreadName("KVXAPP");
  VXLOG(Log::EVT, "KVXApplication worker thread starting...");
  // start() holds the lock while it waits at the barrier; the handle was
  // set before this thread was made and stays until the next start, which
  // first joins this thread.
  if (startBarrier) startBarrier->wait();
  VXLOG(Log::EVT, "KVXApplication worker thread started");
}

void KVXApplication::doFastRun() {
  Log::Logger::setThreadName("KVXAPPF");
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work(
      fastIOContext->get_executor());
  while (fastRunning) {
    try {
      fastIOContext->run();
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "%s", e.what());
    }
  }
  work.reset();
}

void KVXApplication::stop() {
  VXLOG(Log::EVT, "KVXApplication is being stopping...");
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  if (!started) return;
  SdkAPI::instance()->shutdown();
  boost::asio::post(*ioContext, [this] { onStop(); });
  running = false;
  fastIOContext->stop();
  fastRunning = false;
  // KVXAPPF ends by itself; its handle stays so that a restart or the
  // destructor can join it.
  started = false;
}

void KVXApplication::onStop() {
  VXLOG(Log::EVT, "KVXApplication worker thread stopping...");
  ioContext->stop();
  running = false;
}

void KVXApplication::wait(boost::function<void()> pump, int sliceMs) {
  VXLOG(Log::DBG, "KVXApplication waiting for thread join...");
  boost::shared_ptr<boost::thread> thread;
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    thread = workerThread;
  }
  if (thread) {
    for (;;) {
      const boost::chrono::steady_clock::time_point deadline =
          boost::chrono::steady_clock::now() + boost::chrono::milliseconds(sliceMs);
      if (thread->try_join_until(deadline)) break;
      if (pump) pump();
    }
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
    if (workerThread == thread) workerThread.reset();
  }
  VXLOG(Log::DBG, "KVXApplication waiting completed");
}

bool KVXApplication::isStarted() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  return started;
}

void KVXApplication::setAdvancedLogging(bool advanced) {
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  advancedLogging = advanced;
}

void KVXApplication::setNotifyWindow(void* window) {
  VXLOG(Log::DBG, "setNotifyWindow %p", window);
  Utils::LockGuard<Utils::RecursiveMutex> lock(mutex);
  notifyWindow = window;
}

boost::shared_ptr<boost::asio::io_context> KVXApplication::getIOContext() const {
  return ioContext;
}

boost::shared_ptr<boost::asio::io_context> KVXApplication::getFastIOContext() const {
  return fastIOContext;
}

boost::posix_time::time_duration KVXApplication::get_utc_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  std::tm local{};
  if (!gmtime_r(&now, &utc))
    throw std::runtime_error("could not convert calendar time to UTC time");
  if (!localtime_r(&now, &local))
    throw std::runtime_error("could not convert calendar time to local time");
  return boost::posix_time::ptime_from_tm(local) - boost::posix_time::ptime_from_tm(utc);
}

std::string KVXApplication::get_utc_offset_string() {
  return format_utc_offset(get_utc_offset());
}

std::string KVXApplication::format_utc_offset(const boost::posix_time::time_duration& offset) {
  const bool negative = offset.is_negative();
  const boost::posix_time::time_duration a = negative ? offset.invert_sign() : offset;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", negative ? '-' : '+',
                static_cast<long>(a.hours()), static_cast<long>(a.minutes()));
  return text;
}

KVXApplicationManager* KVXApplicationManager::instance() {
  std::unique_ptr<KVXApplicationManager>& slot = managerSlot();
  if (!slot) slot.reset(new KVXApplicationManager);
  return slot.get();
}

void KVXApplicationManager::release() {
  managerSlot().reset();
}

KVXApplication* KVXApplicationManager::application() {
  if (!_application) _application = createApplication();
  return _application.get();
}

} // namespace kvx
