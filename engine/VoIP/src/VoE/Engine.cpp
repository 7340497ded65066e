/*
 * Runs the voice engine's event loop and the work done on it: device choice, volumes, voice
 * processing settings and channel timers. Setters post a handler to m_xIoService; calls that need
 * an answer also wait on m_xSyncCond until it has run. start() makes a primary thread that
 * performs start-up and then runs the loop; if that takes too long, a backup thread serves the
 * loop until the primary takes over. stop() ends the loop and collects the threads. m_xSyncMutex
 * guards the flags, thread pointers and channel map, and m_xBackupMutex the hand-over between the
 * threads.
 */
#include "VoE/Engine.h"
#include "Utils/ThreadAnnotations.h"

#include "VoE/Channel.h"
#include "VoE/DeviceManager.h"

#include "Log/Log.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <cstdlib>

namespace kvx {
namespace VoE {
namespace {

// Guards Engine::g_pxInstance; the settings below are guarded by g_settingsMutex.
Utils::Mutex g_instanceMutex;
// How long start() waits before it brings in a backup thread.
std::chrono::milliseconds g_startupTimeout{10000};
std::function<void()> g_startupHook;
// When set, it makes the channels in place of the built-in Channel.
std::function<boost::shared_ptr<Channel>(uint32_t)> g_channelFactory;
std::function<void(uint32_t)> g_fileSourceEndHook;
Utils::Mutex g_settingsMutex;
std::chrono::milliseconds g_tickPeriod{1000};
std::chrono::milliseconds g_pumpPeriod{100};

// Takes a reference so that the setting is read after the lock is taken; passed by value, it would
// be read by the caller without the lock.
std::chrono::milliseconds period(const std::chrono::milliseconds& p) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  return p;
}

} // namespace

std::shared_ptr<Engine> Engine::g_pxInstance;
std::atomic<bool> Engine::g_bActivated{true};
Tracer Engine::m_xTracer;

// Completion of one call-and-wait: set by the handler when it is done, even
// when it throws, so each caller waits for its own handler only.
struct Engine::Slot {
  // Written and read under m_xSyncMutex, so no wake-up can slip in between the check and the wait.
  bool done = false;
};

Engine::Engine() : m_xTimer(m_xIoService), m_xProcessMsgsTimer(m_xIoService) {}

// May run on an engine thread, whose own reference can be the last one. A thread cannot join
// itself, and destroying a joinable std::thread ends the process, hence the detach.
Engine::~Engine() {
  // Threads still attached here (never stopped): let them go.
  if (m_pxPrimaryThread && m_pxPrimaryThread->joinable()) m_pxPrimaryThread->detach();
  if (m_pxBackupThread && m_pxBackupThread->joinable()) m_pxBackupThread->detach();
}

// A second call returns at once, even while the first is still starting. start() runs without the
// instance lock, so instance() does not block during a start-up that may last as long as the
// timeout.
void Engine::create() {
  std::shared_ptr<Engine> e;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
    if (g_pxInstance) return;
    g_pxInstance.reset(new Engine);
    e = g_pxInstance;
  }
  e->start();
}

void Engine::destroy() {
  std::shared_ptr<Engine> e = instance();
  if (!e) return;
  e->stop();
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  // Another thread may have replaced the instance during stop(), so only the engine stopped here
  // is dropped.
  if (g_pxInstance == e) g_pxInstance.reset();
}

std::shared_ptr<Engine> Engine::instance() {
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  return g_pxInstance;
}

bool Engine::isActivated() {
  return g_bActivated.load();
}

// onStarted() reads the flag, so a started engine is stopped and started again to gain or drop its
// devices and codecs. Otherwise the flag just waits for the next start. Call it from outside the
// engine's threads, since stop() joins them.
void Engine::setActivated(bool activated) {
  if (g_bActivated.load() == activated) return;
  VXLOGS(Log::EVT, "Engine was " << (activated ? "activated" : "deactivated"));
  g_bActivated = activated;
  auto e = instance();
  if (e && e->isStarted()) {
    e->stop();
    e->start();
  }
}

void Engine::enableWebRTCTrace(int level) {
  Tracer::setLevel(level);
}

void Engine::setStartupTimeout(std::chrono::milliseconds timeout) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_startupTimeout = timeout;
}

// A period is read when its timer is armed, so a change counts from the next round.
void Engine::setTimerPeriods(std::chrono::milliseconds tick, std::chrono::milliseconds pump) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_tickPeriod = tick;
  g_pumpPeriod = pump;
}

void Engine::setStartupHook(std::function<void()> hook) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_startupHook = std::move(hook);
}

void Engine::setChannelFactory(std::function<boost::shared_ptr<Channel>(uint32_t)> factory) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_channelFactory = std::move(factory);
}

void Engine::setFileSourceEndHook(std::function<void(uint32_t)> hook) {
  Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
  g_fileSourceEndHook = std::move(hook);
}

// ---- life cycle ------------------------------------------------------------

void Engine::start() {
  VXLOG(Log::EVT, "[VoE] Starting...");
  std::chrono::milliseconds timeout;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
    timeout = g_startupTimeout;
  }
  // The new primary thread takes this mutex early in main(), so it gets no further until the wait
  // below, or the return, releases it.
  Utils::UniqueLock<Utils::Mutex> lock(m_xSyncMutex);
  if (m_pxPrimaryThread) {
    VXLOG(Log::WRN, "[VoE] Already started");
    return;
  }
  // Without this, run() would return at once on a loop that was stopped before.
  m_xIoService.restart();
  m_bStartupDone = false;
  {
    Utils::LockGuard<Utils::Mutex> backup(m_xBackupMutex);
    m_bBackupInterrupted = false;
    m_bBackupGone = false;
  }
  // Running from here on, not from when a thread first gets to run: a
  // stop() that comes before (start-up timed out on a loaded machine) must
  // still post its stop to the loop, or it would wait for a thread that
  // goes on to run the loop for ever.
  const bool wasRunning = m_bRunning;
  m_bRunning = true;
  auto self = shared_from_this();
  m_pxPrimaryThread = std::make_shared<std::thread>([self] { self->main(true); });
  if (!wasRunning) {
    // m_bStartupDone is set after a failed start-up too, so only a slow one reaches the timeout.
    // The backup thread then runs the loop, which lets a later stop() be served while the primary
    // is stuck.
    if (!m_xSyncCond.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                                [this] { return m_bStartupDone; })) {
      VXLOG(Log::WRN, "[VoE] Starting timeout");
      m_pxBackupThread = std::make_shared<std::thread>([self] { self->main(false); });
    }
  }
  VXLOG(Log::EVT, "[VoE] Started");
}

void Engine::stop() {
  VXLOG(Log::EVT, "[VoE] Stopping...");
  // The pointers are swapped out under the lock, so each thread is collected by one caller only.
  // Joining happens after the lock is released, because handlers and leaving threads need it. The
  // caller must not be an engine thread, which would wait for itself.
  std::shared_ptr<std::thread> primary, backup;
  bool running;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    primary.swap(m_pxPrimaryThread);
    backup.swap(m_pxBackupThread);
    running = m_bRunning;
  }
  if (running && (primary || backup)) {
    auto self = shared_from_this();
    // Posted rather than done here, so the device manager is released on an engine thread.
    boost::asio::post(m_xIoService, [self] { self->onStopped(); });
    if (backup) {
      if (backup->joinable()) backup->join();
      // The primary is still stuck in start-up: it ends by itself.
      if (primary && primary->joinable()) primary->detach();
    } else if (primary && primary->joinable()) {
      primary->join();
    }
  } else {
    for (auto* t : {&primary, &backup})
      if (*t && (*t)->joinable()) (*t)->join();
  }
  VXLOG(Log::EVT, "[VoE] Stopped");
}

bool Engine::isStarted() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  return m_bStarted;
}

// Body of both threads. The primary does start-up and then runs the loop; the backup runs the loop
// meanwhile and leaves when it is interrupted, stopped or no longer needed. The last thread out
// after a stop cleans up.
void Engine::main(bool primary) {
  Log::Logger::setThreadName(primary ? "  VOE  " : " VOE#2 ");
  // Gives this std::thread an rtc::Thread, which onProcessMsgsTimeout() needs to deliver WebRTC
  // messages. Each return below unwraps it again.
  rtc::ThreadManager::Instance()->WrapCurrentThread();
  {
    Utils::UniqueLock<Utils::Mutex> lock(m_xSyncMutex);
    if (primary) {
      // Start-up runs on this thread below, not through the loop: a backup
      // thread that reached the loop first would otherwise take it and be
      // stuck in it in the primary's place.
    } else if (m_bStarted) {
      VXLOG(Log::EVT, "Primary thread is already started, quiting...");
      terminateBackupThread();
      lock.unlock();
      rtc::ThreadManager::Instance()->UnwrapCurrentThread();
      return;
    } else {
      VXLOG(Log::EVT, "Started backup thread");
    }
    // Counted under the same lock as the checks above, so the exit below can tell which thread is
    // the last.
    ++m_iLoopThreads;
  }
  if (primary) onStarted();
  bool interrupted = false;
  for (;;) {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
      // The backup thread may have served a stop() during start-up; the primary then leaves
      // without entering the loop.
      if (!m_bRunning) break;
    }
    try {
      // Keeps run() from returning on an empty queue, as it would for a backup thread while
      // start-up hangs before any timer is armed. A normal return therefore means the loop was
      // stopped.
      auto work = boost::asio::make_work_guard(m_xIoService);
      m_xIoService.run();
      break;
    } catch (const BackupThreadInterruptException&) {
      if (primary) {
        // The request can land here if the backup left the loop before taking it. The primary must
        // stay, so it goes round again.
        VXLOG(Log::FLT, "Primary thread got interrupt request");
        m_xIoService.restart();
        continue;
      }
      VXLOG(Log::EVT, "Backup thread is interrupted");
      Utils::LockGuard<Utils::Mutex> lock(m_xBackupMutex);
      // The loop is made ready before the flag is raised, because the primary may enter run() soon
      // after it sees the flag.
      m_xIoService.restart();
      m_bBackupInterrupted = interrupted = true;
      m_xBackupCond.notify_all();
      break;
    } catch (const std::exception& e) {
      // A handler's exception does not end the loop: it is logged, waiting callers are woken to
      // look at their slots, and run() is entered again if the engine is still running.
      VXLOGS(Log::FLT, e.what());
      m_xIoService.restart();
      Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
      m_xSyncCond.notify_all();
    }
  }
  if (!primary) {
    // A start-up waiting for this thread's interrupt must not wait forever.
    Utils::LockGuard<Utils::Mutex> lock(m_xBackupMutex);
    m_bBackupGone = true;
    m_xBackupCond.notify_all();
  }
  {
    Utils::UniqueLock<Utils::Mutex> lock(m_xSyncMutex);
    --m_iLoopThreads;
    // An interrupted backup thread hands the engine back to the primary
    // thread, which may be finishing start-up: it leaves the clean-up alone.
    if (!primary && (m_bStarted || interrupted)) {
      VXLOG(Log::EVT, "Backup thread is stopped");
      lock.unlock();
      rtc::ThreadManager::Instance()->UnwrapCurrentThread();
      return;
    }
    // The clean-up restarts the loop: only the last thread out may do it,
    // or a thread still inside a handler would run on forever.
    if (m_iLoopThreads > 0) {
      lock.unlock();
      rtc::ThreadManager::Instance()->UnwrapCurrentThread();
      return;
    }
  }
  boost::system::error_code ignored;
  // A pending timer handler holds a reference to the engine, which owns the loop that holds the
  // handler. Cancelling and then running the handlers breaks that circle, so the engine can be
  // freed.
  m_xTimer.cancel(ignored);
  m_xProcessMsgsTimer.cancel(ignored);
  rtc::ThreadManager::Instance()->UnwrapCurrentThread();
  m_xIoService.restart();
  // Runs what is left in the queue without waiting for more. Cancelled timers return on their
  // error code, and call-and-wait handlers complete, so their callers wake up instead of waiting
  // for ever. The device manager is gone by then, so device queries give their fallback.
  m_xIoService.poll();
}

// Runs on the primary thread before it enters the loop. m_bStarted is set near the end, so
// canPost() refuses calls until devices and codecs are ready.
void Engine::onStarted() {
  VXLOG(Log::EVT, "Starting");
  try {
    std::function<void()> hook;
    {
      Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
      hook = g_startupHook;
    }
    if (hook) hook();
    // A deactivated engine still gets its loop and timers, but no devices or codecs.
    if (g_bActivated) {
      if (std::getenv("VX_VOE_WEBRTC_TRACE")) Tracer::setLevel(0);
      m_xTracer.attach();
      m_pxCallFactory = webrtc::CreateCallFactory();
      m_pxEventLog.reset(new webrtc::RtcEventLogNull);
      m_pxEncoderFactory = webrtc::CreateBuiltinAudioEncoderFactory();
      m_pxDecoderFactory = webrtc::CreateBuiltinAudioDecoderFactory();
      loadCodecs();
      m_pxDeviceManager = std::make_shared<DeviceManager>();
    }
    engageTimer();
    engageProcessMsgsTimer();
    VXLOG(Log::EVT, "Started");
    std::shared_ptr<std::thread> backup;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
      backup = m_pxBackupThread;
    }
    if (backup) {
      VXLOG(Log::EVT, "Interrupting backup thread...");
      // The backup leaves the loop by an exception and reports under this mutex. m_xSyncMutex must
      // not be held during the wait, since the backup needs it on its way out.
      Utils::UniqueLock<Utils::Mutex> lock(m_xBackupMutex);
      auto self = shared_from_this();
      boost::asio::post(m_xIoService, [self] { self->onInterruptBackupThread(); });
      m_xBackupCond.wait(lock, [this]() VX_REQUIRES(m_xBackupMutex) {
        return m_bBackupInterrupted || m_bBackupGone;
      });
      VXLOG(Log::EVT, "Interrupted backup thread");
    }
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    // A stop() served during start-up has cleared m_bRunning, and the engine must not count as
    // started after that.
    if (m_bRunning) m_bStarted = true;
    if (backup) terminateBackupThread();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, e.what());
  }
  // Reached after a failure too: start() stops waiting, while m_bStarted stays false and calls get
  // their fallbacks.
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  m_bStartupDone = true;
  m_xSyncCond.notify_all();
}

void Engine::onStopped() {
  bool wasRunning;
  {
    // The flags are cleared before anything is released, so no new call is accepted from here on.
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    wasRunning = m_bRunning;
    m_bRunning = false;
    m_bStarted = false;
  }
  if (wasRunning) {
    // Makes run() return on whichever threads are in it. Handlers still queued are left to the
    // clean-up in main().
    m_xIoService.stop();
    m_pxDeviceManager.reset();
    m_xCodecs.clear();
    VXLOG(Log::EVT, "Engine instance has been destroyed");
  }
  m_xTracer.detach();
}

void Engine::onInterruptBackupThread() {
  // An exception leaves run() only on the thread that executes this handler, while stop() would
  // end the loop for both threads.
  throw BackupThreadInterruptException();
}

void Engine::terminateBackupThread() {
  VXLOG(Log::EVT, "Terminating backup thread...");
  // Both callers hold m_xSyncMutex, so this only posts; the handler takes the mutex itself.
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self] { self->onTerminateBackupThread(); });
}

void Engine::onTerminateBackupThread() {
  VXLOG(Log::EVT, "Backup thread terminated");
  std::shared_ptr<std::thread> backup;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    // Swapped out as in stop(), so whichever comes first collects the thread. The join waits until
    // the lock is released, as the leaving thread takes it too.
    backup.swap(m_pxBackupThread);
  }
  // The backup thread has left (or is leaving) its loop: collect it rather
  // than leave it detached.
  if (backup && backup->joinable()) {
    if (backup->get_id() == std::this_thread::get_id())
      backup->detach();
    else
      backup->join();
  }
}

// ---- codecs and calls -------------------------------------------------------

void Engine::loadCodecs() {
  // Builds the codec table from the encoder factory's list, giving each known name a fixed payload
  // type; 0, 8 and 9 are the standard RTP numbers of PCMU, PCMA and G722. ISAC gets 103 at 16000
  // Hz and 104 at 32000 Hz. Other ISAC rates and unknown names keep -1 and are left out.
  m_xCodecs.clear();
  for (const auto& spec : m_pxEncoderFactory->GetSupportedEncoders()) {
    const std::string& name = spec.format.name;
    int pt = -1;
    if (name == "opus")
      pt = 120;
    else if (name == "ISAC")
      pt = spec.info.sample_rate_hz == 16000 ? 103 : spec.info.sample_rate_hz == 32000 ? 104 : -1;
    else if (name == "G722")
      pt = 9;
    else if (name == "PCMA")
      pt = 8;
    else if (name == "PCMU")
      pt = 0;
    // Tests for below 0, as 0 itself is PCMU's payload type.
    if (pt < 0) continue;
    Codec c;
    c.payloadType = pt;
    // The format's clock rate can differ from the sample rate: G722 states 8000 although it
    // samples at 16000. findFormat() compares this same value, so the two must agree.
    c.clockRate = spec.format.clockrate_hz;
    c.name = name;
    c.channels = static_cast<int32_t>(spec.format.num_channels);
    m_xCodecs.push_back(c);
  }
}

namespace {
// The first entry with the same name and clock rate wins; channel counts are not compared. No
// match gives a format with clock rate and channels 0.
webrtc::SdpAudioFormat findFormat(const std::vector<webrtc::AudioCodecSpec>& specs,
                                  const Codec& codec) {
  for (const auto& s : specs)
    if (s.format.name == codec.name && s.format.clockrate_hz == codec.clockRate) return s.format;
  return webrtc::SdpAudioFormat("", 0, 0);
}
} // namespace

// The factory is made by an activated start-up; without one the answer is the same as for no
// match.
webrtc::SdpAudioFormat Engine::findEncFormat(const Codec& codec) const {
  if (!m_pxEncoderFactory) return webrtc::SdpAudioFormat("", 0, 0);
  return findFormat(m_pxEncoderFactory->GetSupportedEncoders(), codec);
}

webrtc::SdpAudioFormat Engine::findDecFormat(const Codec& codec) const {
  if (!m_pxDecoderFactory) return webrtc::SdpAudioFormat("", 0, 0);
  return findFormat(m_pxDecoderFactory->GetSupportedDecoders(), codec);
}

// Returns null when no activated start-up has made the factory. The rates are in bits per second:
// 300 kbit/s to start with, kept between 30 and 2000. The engine keeps no pointer to the call, so
// it is the caller's to delete, but it does own the event log the call points to.
webrtc::Call* Engine::createCall(webrtc::AudioProcessing* apm,
                                 const rtc::scoped_refptr<webrtc::AudioState>& audioState) {
  if (!m_pxCallFactory) return nullptr;
  webrtc::Call::Config config(m_pxEventLog.get());
  config.bitrate_config.min_bitrate_bps = 30000;
  config.bitrate_config.start_bitrate_bps = 300000;
  config.bitrate_config.max_bitrate_bps = 2000000;
  config.audio_state = audioState;
  config.audio_processing = apm;
  // Done before the call exists, so its first audio already meets the current settings.
  if (apm) applyVQEConfig(apm);
  return m_pxCallFactory->CreateCall(config);
}

// ---- channels ----------------------------------------------------------------

boost::shared_ptr<Channel> Engine::createChannel() {
  std::function<boost::shared_ptr<Channel>(uint32_t)> factory;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
    factory = g_channelFactory;
  }
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!g_bActivated) return nullptr;
  // The number is used up even when construction fails, so a later channel does not get the same
  // one.
  const uint32_t id = ++m_uChannelCounter;
  boost::shared_ptr<Channel> channel;
  try {
    channel = factory ? factory(id) : boost::make_shared<Channel>(id);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to create a channel: " << e.what());
    return nullptr;
  }
  // A bare pointer that does not keep the channel alive: destroyChannel() has to be called before
  // the object goes, or the timer would call into freed memory.
  if (channel) m_xChannels[channel->id()] = channel.get();
  return channel;
}

// The map is used only under m_xSyncMutex, so once this returns to another thread, no engine
// handler is still inside the channel. An unknown ID is just logged.
void Engine::destroyChannel(uint32_t id) {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!m_xChannels.erase(id)) VXLOGS(Log::FLT, "Channel with ID=" << id << " doesn't exist");
}

// Posts to the loop, so the caller does not enter the channel itself. The engine passes the source
// pointer on without using it.
void Engine::fileSourceEnded(uint32_t id, FileSource* source) {
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, id, source] { self->onFileSourceEnded(id, source); });
}

void Engine::onFileSourceEnded(uint32_t id, FileSource* source) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    auto it = m_xChannels.find(id);
    // Looked up by ID because the channel may have been destroyed since the post; the hook below
    // is called either way.
    if (it != m_xChannels.end()) it->second->fileSourceEnded(source);
  }
  std::function<void(uint32_t)> hook;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_settingsMutex);
    hook = g_fileSourceEndHook;
  }
  // Called with both locks released, so the hook may call the engine's locking methods.
  if (hook) hook(id);
}

// Fires once; onTimeout() arms it again after its round, so rounds do not overlap. With a period
// of 1000 ms and a round of 40 ms, rounds start about 1040 ms apart.
void Engine::engageTimer() {
  auto self = shared_from_this();
  m_xTimer.expires_after(period(g_tickPeriod));
  m_xTimer.async_wait([self](const boost::system::error_code& ec) { self->onTimeout(ec); });
}

void Engine::onTimeout(const boost::system::error_code& ec) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    // A cancelled timer arrives with an error code. Returning before engageTimer() ends the chain.
    if (ec || !m_bRunning) return;
    for (auto& c : m_xChannels) {
      // Caught for each channel, so one failure neither skips the others nor keeps the timer from
      // being armed again.
      try {
        c.second->onTimerEvent();
      } catch (const std::exception& e) {
        VXLOGS(Log::FLT, "Channel's(id=" << c.first << ") timer event failure: " << e.what());
      }
    }
  }
  engageTimer();
}

void Engine::engageProcessMsgsTimer() {
  auto self = shared_from_this();
  m_xProcessMsgsTimer.expires_after(period(g_pumpPeriod));
  m_xProcessMsgsTimer.async_wait(
      [self](const boost::system::error_code& ec) { self->onProcessMsgsTimeout(ec); });
}

void Engine::onProcessMsgsTimeout(const boost::system::error_code& ec) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    if (ec || !m_bRunning) return;
    // The asio loop occupies this thread, so messages WebRTC posts to it need this pump, which
    // handles them for up to 10 ms a round.
    if (rtc::Thread* t = rtc::Thread::Current()) t->ProcessMessages(10);
  }
  engageProcessMsgsTimer();
}

// Returns before the name is stored, so a getter called right after may still give the old one.
// The name is dropped when the engine takes no calls.
void Engine::setSoundSharingDeviceName(const std::string& name) {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!canPost()) return;
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, name] {
    Utils::LockGuard<Utils::Mutex> l(self->m_xSyncMutex);
    self->m_sSoundSharingDeviceName = name;
  });
}

std::string Engine::getSoundSharingDeviceName() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  return m_sSoundSharingDeviceName;
}

// ---- call and wait ------------------------------------------------------------

bool Engine::canPost() const {
  // Needs m_xSyncMutex, which callers keep until they have posted. onStopped() cannot clear
  // m_bStarted in between, so an accepted handler gets its turn in the loop or in main()'s
  // clean-up.
  return m_bStarted && g_bActivated;
}

// Runs work on the loop and returns its result, or the fallback when the engine takes no calls or
// work throws. The wait releases m_xSyncMutex and the handler takes it, so work runs with it held.
// Called on the loop's own thread, it would wait for a handler that cannot start.
template <class R, class Fn> R Engine::callAndWait(R fallback, Fn work) {
  Utils::UniqueLock<Utils::Mutex> lock(m_xSyncMutex);
  if (!canPost()) return fallback;
  auto slot = std::make_shared<Slot>();
  auto result = std::make_shared<R>(fallback);
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, slot, result, work]() mutable {
    Utils::UniqueLock<Utils::Mutex> l(self->m_xSyncMutex);
    // Declared after the lock, so it is destroyed first, with the mutex still held. As a
    // destructor it also signals when work throws; the exception then goes on to main().
    struct Done {
      Engine* e;
      Slot* s;
      ~Done() {
        s->done = true;
        e->m_xSyncCond.notify_all();
      }
    } done{self.get(), slot.get()};
    *result = work();
  });
  // The condition is shared with start() and other callers, so a wake-up counts only when this
  // slot is done.
  m_xSyncCond.wait(lock, [&slot] { return slot->done; });
  return *result;
}

// A public index, or -1 when no device was chosen. The manager is tested on the loop, since it is
// null after a stop.
int Engine::playoutDevice() {
  return callAndWait(
      -1, [this] { return m_pxDeviceManager ? m_pxDeviceManager->playoutDevice() : -1; });
}

int Engine::recordDevice() {
  return callAndWait(-1,
                     [this] { return m_pxDeviceManager ? m_pxDeviceManager->recordDevice() : -1; });
}

int Engine::defaultPlayoutDevice() {
  return callAndWait(-1, [this] {
    // Caught here so that the log names the failed query; otherwise main() would log just the
    // exception's text.
    try {
      return m_pxDeviceManager ? m_pxDeviceManager->defaultPlayoutDevice() : -1;
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get default playout device: " << e.what());
      return -1;
    }
  });
}

int Engine::defaultRecordDevice() {
  return callAndWait(-1, [this] {
    try {
      return m_pxDeviceManager ? m_pxDeviceManager->defaultRecordDevice() : -1;
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get default record device: " << e.what());
      return -1;
    }
  });
}

std::vector<std::string> Engine::playoutDevices() {
  return callAndWait(std::vector<std::string>(), [this] {
    try {
      return m_pxDeviceManager ? m_pxDeviceManager->playoutDevices() : std::vector<std::string>();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get playout devices: " << e.what());
      return std::vector<std::string>();
    }
  });
}

std::vector<std::string> Engine::recordDevices() {
  return callAndWait(std::vector<std::string>(), [this] {
    try {
      return m_pxDeviceManager ? m_pxDeviceManager->recordDevices() : std::vector<std::string>();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get record devices: " << e.what());
      return std::vector<std::string>();
    }
  });
}

unsigned Engine::micVolume() {
  // The 0u makes R unsigned, the type both returns of the handler have. A failure also gives 0 and
  // looks the same as a volume of 0.
  return callAndWait(0u, [this] {
    try {
      return m_pxDeviceManager ? m_pxDeviceManager->micVolume() : 0u;
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get mic volume: " << e.what());
      return 0u;
    }
  });
}

unsigned Engine::speakerVolume() {
  return callAndWait(0u, [this] {
    try {
      return m_pxDeviceManager ? m_pxDeviceManager->speakerVolume() : 0u;
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get speaker volume: " << e.what());
      return 0u;
    }
  });
}

// Does not wait: the device changes later on the loop, and a failure shows only in the log.
void Engine::setPlayoutDevice(int index, bool applyToChannels) {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!canPost()) return;
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, index, applyToChannels] {
    self->onSetDevice(index, applyToChannels, true);
  });
}

void Engine::setRecordDevice(int index, bool applyToChannels) {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!canPost()) return;
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, index, applyToChannels] {
    self->onSetDevice(index, applyToChannels, false);
  });
}

void Engine::onSetDevice(int index, bool applyToChannels, bool playout) {
  if (!m_pxDeviceManager) return;
  const char* what = playout ? "playout" : "record";
  try {
    // Read before the switch, to check the range of the public index and to name the device in the
    // log.
    auto list = playout ? m_pxDeviceManager->playoutDevices() : m_pxDeviceManager->recordDevices();
    // The engine's own manager opens the device without starting a stream.
    if (playout)
      m_pxDeviceManager->setPlayoutDevice(index, false);
    else
      m_pxDeviceManager->setRecordDevice(index, false);
    if (index >= 0 && static_cast<size_t>(index) < list.size()) {
      // Read back because the manager may have fallen back to another device; the channels then
      // follow the one in use.
      int selected =
          playout ? m_pxDeviceManager->playoutDevice() : m_pxDeviceManager->recordDevice();
      const std::string& name = selected >= 0 && static_cast<size_t>(selected) < list.size()
                                    ? list[static_cast<size_t>(selected)]
                                    : list[static_cast<size_t>(index)];
      VXLOGS(Log::EVT, "Set " << what << " device to [" << name << "]");
      if (applyToChannels) {
        // Taken only for the channel map. Opening the engine's own device above can be slow and
        // runs without the lock, so other callers are not held up by it.
        Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
        for (auto& c : m_xChannels) {
          if (playout)
            c.second->setPlayoutDevice(selected, true);
          else
            c.second->setRecordDevice(selected, true);
        }
      }
    } else {
      VXLOGS(Log::FLT, "Failed to set " << what << " device: out of range");
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to set " << what << " device: " << e.what());
  }
}

void Engine::setMicVolume(unsigned volume) {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!canPost()) return;
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, volume] { self->onSetVolume(volume, true); });
}

void Engine::setSpeakerVolume(unsigned volume) {
  Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
  if (!canPost()) return;
  auto self = shared_from_this();
  boost::asio::post(m_xIoService, [self, volume] { self->onSetVolume(volume, false); });
}

void Engine::onSetVolume(unsigned volume, bool mic) {
  // A handler that runs in the clean-up after a stop finds no manager.
  if (!m_pxDeviceManager) return;
  const char* what = mic ? "mic" : "speaker";
  try {
    if (mic)
      m_pxDeviceManager->setMicVolume(volume);
    else
      m_pxDeviceManager->setSpeakerVolume(volume);
    VXLOGS(Log::EVT, "Set " << what << " volume to " << volume);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to set " << what << " volume: " << e.what());
  }
}

// ---- voice processing ---------------------------------------------------------

VQEConfig Engine::getVQEConfig() {
  return callAndWait(VQEConfig(), [this] { return m_xVQEConfig; });
}

// Waits, unlike the device setters, so existing channels have been given the settings on return.
// The 0 is there because callAndWait() needs a value to return. Nothing is stored when the engine
// takes no calls.
void Engine::setVQEConfig(const VQEConfig& config) {
  callAndWait(0, [this, config] {
    onSetVQEConfig(config);
    return 0;
  });
}

// Runs under the sync mutex (inside the call-and-wait handler).
void Engine::onSetVQEConfig(const VQEConfig& asked) {
  VQEConfig effective = asked;
  // Works on a copy, so the request can be compared with what verify() made of it.
  effective.verify();
  if (effective != asked)
    VXLOGS(Log::EVT,
           "Had to change VQE config: " << asked.toString() << " -> " << effective.toString());
  // Compared after verifying, so a request that ends up equal to the current settings does not
  // reconfigure the channels.
  if (effective == m_xVQEConfig) return;
  VXLOGS(Log::EVT,
         "Updated VQE config: " << m_xVQEConfig.toString() << " -> " << effective.toString());
  m_xVQEConfig = effective;
  for (auto& c : m_xChannels) {
    try {
      // Calls applyConfigTo() directly, because applyVQEConfig() would take the mutex that is
      // already held here.
      if (webrtc::AudioProcessing* apm = c.second->apm()) applyConfigTo(apm, m_xVQEConfig);
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Channel's(id=" << c.first << ") VQE configuring error: " << e.what());
    }
  }
}

// Used for a new call: the settings are copied under the lock and applied after it is released.
void Engine::applyVQEConfig(webrtc::AudioProcessing* apm) {
  VQEConfig config;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xSyncMutex);
    config = m_xVQEConfig;
  }
  applyConfigTo(apm, config);
}

void Engine::applyConfigTo(webrtc::AudioProcessing* apm, const VQEConfig& c) {
  VXLOGS(Log::EVT, "Applying VQE config: " << c.toString());
  // ApplyConfig() takes a whole configuration, so the change starts from the current one to keep
  // the fields not named here.
  auto config = apm->GetConfig();
  config.echo_canceller.enabled = c.ecEnabled;
  config.echo_canceller.mobile_mode = c.ecMode == VQEConfig::EcMobile;
  config.echo_canceller.legacy_moderate_suppression_level = false;
  apm->ApplyConfig(config);

  // The level is set before Enable(), so suppression starts at the right strength. A refused step
  // is logged and the rest still applied.
  if (apm->noise_suppression()->set_level(
          static_cast<webrtc::NoiseSuppression::Level>(VQEConfig::nsLevelToNative(c.nsLevel))) != 0)
    VXLOG(Log::FLT, "Failed to set NS level");
  if (apm->noise_suppression()->Enable(c.nsEnabled) != 0)
    VXLOG(Log::FLT, "Failed to enable/disable NS");
  if (apm->gain_control()->set_mode(
          static_cast<webrtc::GainControl::Mode>(VQEConfig::agcModeToNative(c.agcMode))) != 0)
    VXLOG(Log::FLT, "Failed to set AGC mode");
  if (apm->gain_control()->Enable(c.agcEnabled) != 0)
    VXLOG(Log::FLT, "Failed to enable/disable AGC");

  webrtc::Config options;
  // Set() takes ownership of the object, so there is no delete here.
  options.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(c.delayAgnosticAec));
  options.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(c.extFilterAec));
  options.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(c.expNs));
  // Read afresh, so the second ApplyConfig() builds on the processor's state after the steps
  // above.
  config = apm->GetConfig();
  config.high_pass_filter.enabled = c.highPassFilter;
  config.residual_echo_detector.enabled = c.residualEchoDetector;
  apm->SetExtraOptions(options);
  apm->ApplyConfig(config);
}

} // namespace VoE
} // namespace kvx
