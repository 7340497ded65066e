#include "ViE/Engine.h"
#include "Utils/ThreadAnnotations.h"

#include "ViE/Channel.h"

#include "ViE/DeviceManager.h"
#include "ViE/Factory.h"
#include "ViE/Profile.h"
#include <boost/make_shared.hpp>

#include "Log/Log.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/VideoCodecs.h"
#include "MediaLayer/VideoFrame.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>

namespace kvx {
namespace ViE {
namespace {

Utils::Mutex g_instanceMutex;
Utils::Mutex g_settingsMutex;
Engine::ChannelMaker g_channelMaker;
std::chrono::milliseconds g_startupTimeout{10000};
std::chrono::milliseconds g_timerPeriod{1000};
boost::function<void()> g_startupHook;

template <class T> T setting(const T& value) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  return value;
}

} // namespace

boost::shared_ptr<Engine> Engine::g_pxInstance;

// One synchronous caller's request: done when its handler has run, so a
// signal meant for another caller does not release this one.
struct Engine::Request {
  bool done = false;
};

Engine::Engine() : m_timer(m_ioContext) {}

Engine::~Engine() {
  // A thread still attached here is the one releasing the engine (or was
  // never stopped): it may not join itself.
  if (m_thread && m_thread->joinable()) m_thread->detach();
  if (m_backupThread && m_backupThread->joinable()) m_backupThread->detach();
  Utils::LockGuard<Utils::Mutex> lock(m_framesMutex);
  for (vxmedia::VideoFrame* f : m_renderFrames)
    delete f;
}

void Engine::create(const std::vector<std::string>& blockedDeviceNames) {
  boost::shared_ptr<Engine> e;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
    if (g_pxInstance) return;
    g_pxInstance.reset(new Engine);
    g_pxInstance->m_blockedDevices = blockedDeviceNames;
    e = g_pxInstance;
  }
  e->start();
}

void Engine::destroy() {
  boost::shared_ptr<Engine> e = instance();
  if (!e) return;
  e->stop();
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  if (g_pxInstance == e) g_pxInstance.reset();
}

boost::shared_ptr<Engine> Engine::instance() {
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  return g_pxInstance;
}

void Engine::setChannelMaker(const ChannelMaker& maker) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_channelMaker = maker;
}

void Engine::setStartupTimeout(std::chrono::milliseconds timeout) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_startupTimeout = timeout;
}

void Engine::setTimerPeriod(std::chrono::milliseconds period) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_timerPeriod = period;
}

void Engine::setStartupHook(const boost::function<void()>& hook) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_startupHook = hook;
}

// ---- life cycle ----------------------------------------------------------------

void Engine::start() {
  VXLOG(Log::EVT, "[ViE] Starting...");
  const std::chrono::milliseconds timeout = setting(g_startupTimeout);
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  if (m_thread) {
    VXLOG(Log::WRN, "[ViE] Already started");
    return;
  }
  m_ioContext.restart();
  m_startupDone = false;
  {
    Utils::LockGuard<Utils::Mutex> interrupt(m_interruptMutex);
    m_backupInterrupted = false;
    m_backupGone = false;
  }
  // Running from here on, not from when a thread first gets to run: a
  // stop() that comes before (start-up timed out on a loaded machine) must
  // still post its stop to the loop, or it would join a thread that goes on
  // to run the loop for ever.
  m_running = true;
  boost::shared_ptr<Engine> self = shared_from_this();
  m_thread = std::make_shared<std::thread>([self] { self->main(true); });
  if (!m_condition.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                              [this] { return m_startupDone; })) {
    VXLOG(Log::WRN, "[ViE] Starting timeout");
    m_backupThread = std::make_shared<std::thread>([self] { self->main(false); });
  }
  VXLOG(Log::EVT, "[ViE] Started");
}

void Engine::stop() {
  VXLOG(Log::EVT, "[ViE] Stopping...");
  std::shared_ptr<std::thread> primary, backup;
  bool running;
  std::thread::id starting;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    primary.swap(m_thread);
    backup.swap(m_backupThread);
    running = m_running;
    starting = m_startingThread;
  }
  const bool self = [&] {
    for (auto* t : {&primary, &backup})
      if (*t && (*t)->get_id() == std::this_thread::get_id()) return true;
    return false;
  }();
  if (running && (primary || backup)) {
    boost::shared_ptr<Engine> keep = shared_from_this();
    boost::asio::post(m_ioContext, [keep] { keep->onStopped(); });
  }
  // No thread stays joinable: each is joined, but the one stuck in
  // start-up (the primary, or the backup when it took the start-up), which
  // is detached, its own reference keeping the engine alive until it ends.
  // A stop on an engine thread cannot join that thread: it is detached too.
  for (auto* t : {&backup, &primary}) {
    if (!*t || !(*t)->joinable()) continue;
    const bool stuck = starting != std::thread::id() && (*t)->get_id() == starting;
    if (self || stuck)
      (*t)->detach();
    else
      (*t)->join();
  }
  VXLOG(Log::EVT, "[ViE] Stopped");
}

bool Engine::isStarted() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_started;
}

void Engine::main(bool primary) {
  Log::Logger::setThreadName(primary ? "  VIE  " : " VIE#2 ");
  {
    Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
    if (primary) {
      boost::shared_ptr<Engine> self = shared_from_this();
      boost::asio::post(m_ioContext, [self] { self->onStarted(); });
    } else if (m_started) {
      VXLOG(Log::EVT, "Primary thread is already started, quiting...");
      terminateBackupThread();
      return;
    } else {
      VXLOG(Log::EVT, "Started backup thread");
    }
    ++m_loopThreads;
  }
  bool interrupted = false;
  for (;;) {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      if (!m_running) break;
    }
    try {
      auto work = boost::asio::make_work_guard(m_ioContext);
      m_ioContext.run();
      break;
    } catch (const BackupThreadInterruptException&) {
      // Whichever thread takes the interrupt ends the handshake, so a
      // start-up that ran on the backup thread does not wait forever.
      {
        Utils::LockGuard<Utils::Mutex> lock(m_interruptMutex);
        m_ioContext.restart();
        m_backupInterrupted = true;
        m_interruptCondition.notify_all();
      }
      if (primary) {
        VXLOG(Log::FLT, "Primary thread got interrupt request");
        continue;
      }
      VXLOG(Log::EVT, "Backup thread is interrupted");
      interrupted = true;
      break;
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, e.what());
      m_ioContext.restart();
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      m_condition.notify_all();
    }
  }
  if (!primary) {
    // A start-up still waiting for the interrupt's acknowledgement (the
    // engine stopped first) must not wait forever.
    Utils::LockGuard<Utils::Mutex> lock(m_interruptMutex);
    m_backupGone = true;
    m_interruptCondition.notify_all();
  }
  {
    Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
    --m_loopThreads;
    if (!primary && (m_started || interrupted || m_running))
      VXLOG(Log::EVT, "Backup thread is stopped");
    // The backup thread leaves a running engine to the primary: its exit
    // never cancels the timer the channels depend on. The clean-up restarts
    // the loop: only the last thread out of a stopped engine does it, or a
    // thread still inside a handler would run on. That may be an
    // interrupted backup thread, when a stop came during the start-up
    // hand-over and the primary left first: skipping it there left the
    // timer's handler, which holds the engine, in the engine's own loop.
    if (m_running || m_loopThreads > 0) return;
  }
  // A thread that comes to the loop only after the stop (started late) is
  // the last one out too: the drains take turns.
  Utils::LockGuard<Utils::Mutex> drain(m_drainMutex);
  boost::system::error_code ignored;
  m_timer.cancel(ignored);
  m_ioContext.restart();
  m_ioContext.poll();
}

void Engine::onStarted() {
  {
    // Stopped before this thread got to run: nothing to start.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_running) {
      m_startupDone = true;
      m_condition.notify_all();
      return;
    }
    m_startingThread = std::this_thread::get_id();
  }
  try {
    boost::function<void()> hook = setting(g_startupHook);
    if (hook) hook();
    {
      Utils::LockGuard<Utils::Mutex> life(m_lifeMutex);
      {
        // Stopped (on the backup thread) while this start-up stalled:
        // nothing to set up, and the stop's tear-down is done.
        Utils::LockGuard<Utils::Mutex> lock(m_mutex);
        if (!m_running) {
          m_startupDone = true;
          m_startingThread = std::thread::id();
          m_condition.notify_all();
          return;
        }
      }
      m_callFactory = vxmedia::CreateCallFactory();
      m_eventLog.reset(new vxmedia::RtcEventLogNull);
      m_encoderFactory = vxmedia::CreateBuiltinVideoEncoderFactory();
      m_decoderFactory = vxmedia::CreateBuiltinVideoDecoderFactory();
      m_bitrateAllocatorFactory = vxmedia::CreateBuiltinVideoBitrateAllocatorFactory();
      VXLOG(Log::EVT, "Starting");
      {
        Utils::LockGuard<Utils::Mutex> lock(m_confirmedMutex);
        m_confirmedEngine = -1;
        m_confirmedFormat = RawFormat::Unknown;
      }
      engageTimer();
      Factory::init();
      resetDeviceManager();
    }
    std::shared_ptr<std::thread> backup;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      backup = m_backupThread;
    }
    if (backup) {
      VXLOG(Log::EVT, "Interrupting backup thread...");
      Utils::UniqueLock<Utils::Mutex> lock(m_interruptMutex);
      boost::shared_ptr<Engine> self = shared_from_this();
      boost::asio::post(m_ioContext, [self] { self->onInterruptBackupThread(); });
      m_interruptCondition.wait(lock, [this]() VX_REQUIRES(m_interruptMutex) {
        return m_backupInterrupted || m_backupGone;
      });
      VXLOG(Log::EVT, "Interrupted backup thread");
    }
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_running) m_started = true;
    if (backup) terminateBackupThread();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, e.what());
  }
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_startupDone = true;
  m_startingThread = std::thread::id();
  m_condition.notify_all();
}

void Engine::onStopped() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_running) return;
    m_running = false;
    m_started = false;
    // Waiters whose handler will not run now wake with an empty answer.
    m_condition.notify_all();
  }
  m_ioContext.stop();
  // After a start-up's set-up that is under way on the other thread.
  Utils::LockGuard<Utils::Mutex> life(m_lifeMutex);
  Factory::shutdown();
  m_callFactory.reset();
}

void Engine::onInterruptBackupThread() {
  throw BackupThreadInterruptException();
}

void Engine::terminateBackupThread() {
  VXLOG(Log::EVT, "Terminating backup thread...");
  boost::shared_ptr<Engine> self = shared_from_this();
  boost::asio::post(m_ioContext, [self] { self->onTerminateBackupThread(); });
}

void Engine::onTerminateBackupThread() {
  VXLOG(Log::EVT, "Backup thread terminated");
  std::shared_ptr<std::thread> backup;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    backup.swap(m_backupThread);
  }
  // The backup thread has left its loop or is leaving it: collect it
  // rather than leave it running detached.
  if (backup && backup->joinable()) {
    if (backup->get_id() == std::this_thread::get_id())
      backup->detach();
    else
      backup->join();
  }
}

// ---- timer -------------------------------------------------------------------------

void Engine::engageTimer() {
  boost::system::error_code ignored;
  m_timer.cancel(ignored);
  m_timer.expires_after(setting(g_timerPeriod));
  boost::shared_ptr<Engine> self = shared_from_this();
  m_timer.async_wait([self](const boost::system::error_code& e) { self->onTimeout(e); });
}

void Engine::onTimeout(const boost::system::error_code& error) {
  if (error) return;
  std::vector<std::pair<uint32_t, boost::weak_ptr<Channel>>> channels;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_running) return;
    channels.assign(m_channels.begin(), m_channels.end());
  }
  // Called without the lock: a channel released during the pass (its
  // destructor erases it from the map) must not deadlock.
  for (const auto& c : channels) {
    boost::shared_ptr<Channel> channel = c.second.lock();
    if (!channel) continue;
    try {
      channel->onTimerEvent();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Channel's(id=" << c.first << ") timer event failure: " << e.what());
    }
  }
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (m_running) engageTimer();
}

// ---- channels and calls ----------------------------------------------------------------

boost::shared_ptr<Channel> Engine::createChannel() {
  try {
    const ChannelMaker maker = setting(g_channelMaker);
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const uint32_t id = ++m_lastChannelId;
    boost::shared_ptr<Channel> channel = maker ? maker(id) : boost::make_shared<Channel>(id);
    if (!channel) throw std::runtime_error("the channel maker made none");
    m_channels[id] = channel;
    return channel;
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to create a channel: " << e.what());
    return boost::shared_ptr<Channel>();
  }
}

void Engine::destroyChannel(uint32_t id) {
  try {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_channels.erase(id)) VXLOGS(Log::FLT, "Channel with ID=" << id << " doesn't exist");
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to destroy a channel: " << e.what());
  }
}

vxmedia::BitrateConstraints Engine::callBitrates() {
  double sum = 0;
  for (int q = FlowQuality::Q720p; q <= FlowQuality::Q180p; ++q)
    sum += Profile::find(1280, 720, 30, static_cast<FlowQuality::Type>(q), false).maxBitrate();
  vxmedia::BitrateConstraints b;
  b.min_bitrate_bps = static_cast<int>(1.1 * sum * 1000);
  b.start_bitrate_bps = static_cast<int>(1.2 * sum * 1000);
  b.max_bitrate_bps = static_cast<int>(1.2 * sum * 1000);
  return b;
}

vxmedia::Call* Engine::createCall() {
  if (!m_callFactory) return nullptr;
  vxmedia::Call::Config config(m_eventLog.get());
  config.bitrate_config = callBitrates();
  return m_callFactory->CreateCall(config);
}

// ---- devices -------------------------------------------------------------------------------

boost::shared_ptr<DeviceManager> Engine::deviceManager() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_deviceManager;
}

void Engine::resetDeviceManager() {
  PlatformCaptureEngine engine;
  RawFormat::Type format;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_confirmedMutex);
    engine = m_confirmedEngine;
    format = m_confirmedFormat;
  }
  if (engine >= 0 && format != RawFormat::Unknown) Factory::setPlatformCaptureEngine(engine);
  // Built without the lock: it enumerates the cameras.
  boost::shared_ptr<DeviceManager> manager(new DeviceManager(this));
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_deviceManager.swap(manager);
}

bool Engine::isDeviceBlocked(const std::string& name) const {
  for (const std::string& b : m_blockedDevices)
    if (b == name) return true;
  return false;
}

template <class Work> void Engine::postAndWait(Work work) {
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  if (!m_started) return;
  auto request = std::make_shared<Request>();
  boost::shared_ptr<Engine> self = shared_from_this();
  boost::asio::post(m_ioContext, [self, request, work] {
    Utils::LockGuard<Utils::Mutex> inner(self->m_mutex);
    work();
    request->done = true;
    self->m_condition.notify_all();
  });
  // A handler posted after the loop stopped never runs: the stop wakes the
  // waiter, which then answers with what it has (nothing).
  m_condition.wait(lock, [&] { return request->done || !m_running; });
}

std::vector<Device> Engine::devices() {
  auto list = std::make_shared<std::vector<Device>>();
  postAndWait([this, list] { onGetDevices(*list); });
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return *list;
}

std::vector<DevCapability> Engine::devCapabilities(const Device& device) {
  if (!device.valid()) return std::vector<DevCapability>();
  auto list = std::make_shared<std::vector<DevCapability>>();
  postAndWait([this, list, device] { onGetDevCapabilities(device, *list); });
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return *list;
}

void Engine::onNewDeviceFound() {
  postAndWait([this] { onDevicesStateChanged(true); });
}

void Engine::onDeviceLost() {
  postAndWait([this] { onDevicesStateChanged(false); });
}

// Handlers below run with m_mutex held by postAndWait's wrapper.

void Engine::onGetDevices(std::vector<Device>& list) {
  try {
    if (!m_deviceManager) return;
    const uint32_t n = m_deviceManager->numberOfDevices();
    for (uint32_t i = 0; i < n; ++i) {
      Device d;
      if (m_deviceManager->device(i, d)) list.push_back(d);
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to get devices: " << e.what());
  }
}

void Engine::onGetDevCapabilities(const Device& device, std::vector<DevCapability>& list) {
  try {
    if (!m_deviceManager) return;
    const uint32_t n = m_deviceManager->numberOfDevCapabilities(device);
    for (uint32_t i = 0; i < n; ++i) {
      DevCapability c;
      if (m_deviceManager->devCapability(i, device, c)) list.push_back(c);
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to get device(" << device.name() << ") capabilities: " << e.what());
  }
}

void Engine::onDevicesStateChanged(bool found) {
  if (!m_started) return;
  VXLOG(Log::EVT, found ? "New video devices has been found" : "Video device has been lost");
  // The rebuild takes the lock itself: give it up meanwhile (the waiter
  // still waits for this request's flag).
  m_mutex.unlock();
  try {
    resetDeviceManager();
  } catch (...) {
    m_mutex.lock();
    throw;
  }
  m_mutex.lock();
}

// ---- render frames --------------------------------------------------------------------------

vxmedia::VideoFrame* Engine::allocRenderFrame(int width, int height) {
  vxmedia::RefPtr<vxmedia::I420Buffer> buffer = vxmedia::I420Buffer::Create(width, height);
  if (!buffer) {
    VXLOGS(Log::FLT, "Failed to allocate render frame of " << width << "x" << height);
    return nullptr;
  }
  auto* frame = new vxmedia::VideoFrame(buffer, vxmedia::kVideoRotation_0, 0);
  Utils::LockGuard<Utils::Mutex> lock(m_framesMutex);
  m_renderFrames.insert(frame);
  VXLOGS(Log::EVT, "Allocated render frame(" << static_cast<const void*>(frame) << ")");
  return frame;
}

void Engine::releaseRenderFrame(vxmedia::VideoFrame* frame) {
  if (!frame) return;
  Utils::LockGuard<Utils::Mutex> lock(m_framesMutex);
  if (!m_renderFrames.erase(frame)) {
    VXLOGS(Log::FLT,
           "Failed to find render frame(" << static_cast<const void*>(frame) << ") to be released");
    return;
  }
  delete frame;
  VXLOGS(Log::EVT, "Released render frame(" << static_cast<const void*>(frame) << ")");
}

// ---- confirmed capture settings and failback -------------------------------------------------

void Engine::setConfirmedCaptureSettings(PlatformCaptureEngine engine, RawFormat::Type format) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (!m_started) return;
  boost::shared_ptr<Engine> self = shared_from_this();
  boost::asio::post(
      m_ioContext, [self, engine, format] { self->onSetConfirmedCaptureSettings(engine, format); });
}

void Engine::onSetConfirmedCaptureSettings(PlatformCaptureEngine engine, RawFormat::Type format) {
  Utils::LockGuard<Utils::Mutex> lock(m_confirmedMutex);
  if (engine == m_confirmedEngine && format == m_confirmedFormat) return;
  VXLOGS(Log::EVT, "Updating confimed capture settings:"
                       << " (" << m_confirmedEngine << "," << RawFormat::toString(m_confirmedFormat)
                       << ") =>"
                       << " (" << engine << "," << RawFormat::toString(format) << ")");
  m_confirmedEngine = engine;
  m_confirmedFormat = format;
}

bool Engine::hasConfirmedCaptureSettings() const {
  Utils::LockGuard<Utils::Mutex> lock(m_confirmedMutex);
  return m_confirmedEngine >= 0 && m_confirmedFormat != RawFormat::Unknown;
}

void Engine::onCaptureEngineFailback(PlatformCaptureEngine from, PlatformCaptureEngine to,
                                     bool success) {
  VXLOGS(Log::EVT, "Capture engine failback: src=" << from << ", dst=" << to
                                                   << ", success=" << (success ? 1 : 0));
  if (m_observer) m_observer->onCaptureEngineFailback(from, to, success);
}

void Engine::setObserver(Observer* observer) {
  m_observer = observer;
}

} // namespace ViE
} // namespace kvx
