/*
 * Brings the VoIP engine up and down on an io_context that the host supplies, and holds the one
 * process-wide service pointer. start() and stop() look like plain blocking calls, but they run
 * the io_context's handlers themselves until m_sipState changes. The signalling thread reports by
 * posting to that same io_context, so the state moves from SIPStopped to SIPStarted to SIPDown and
 * back to SIPStopped on the host's thread. The voice and video engines exist strictly inside that
 * span: made after signalling is up, destroyed after it has gone and the workers are joined.
 * Settings are guarded by one mutex, and device queries and makers forward to whichever engine
 * exists.
 */
#include "VoIPService.h"

#include "DP/SessionImpl.h"
#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "MediaEchoEngine.h"
#include "MediaEncryption.h"
#include "MediaEngine.h"
#include "OLCManager.h"
#include "Protocols/AppDebugServer.h"
#include "SIPEngine.h"
#include "Utils/SOM.h"
#include "Utils/ThreadAnnotations.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "VoE/Channel.h"
#include "VoE/Engine.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvx {

namespace {

Utils::Mutex g_instanceMutex;
// Read without the mutex, written with it held. g_owned has no atomic of its own, so it may be
// touched only under g_instanceMutex.
std::atomic<VoIPService*> g_service{nullptr};
// Whether g_service was made by instance() (and so is deleted by cleanup()).
bool g_owned = false;

// A service the application makes; the constructor is the base's.
class OwnedService : public VoIPService {
public:
  OwnedService() = default;
};

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

} // namespace

// Made on first use: a service made before main in another source (whose
// statics may be made before this one's) reads it from its constructor.
const Utils::Version& VoIPService::m_xVersion() {
  static const Utils::Version version(0, 4, 74);
  return version;
}

// The default application version is the engine's own, formatted here: 0, 4 and 74 give "0.4.74".
// setAppVersion() replaces the text without touching m_xVersion().
VoIPService::VoIPService() : m_appName("VoIP"), m_osName("linux") {
  const Utils::Version& version = m_xVersion();
  char v[32];
  std::snprintf(v, sizeof v, "%i.%i.%i", version.majorNumber(), version.minorNumber(),
                static_cast<int>(version.buildNumber()));
  m_appVersion = v;
}

// Defined here rather than in the header because m_console is a unique_ptr to a type the header
// merely declares; deleting it needs the full AppDebugServer.
VoIPService::~VoIPService() = default;

VoIPService* VoIPService::instance() {
  // Fast path without the lock. The acquire pairs with the release store below, so a thread that
  // sees the pointer also sees the constructed object behind it.
  if (VoIPService* s = g_service.load(std::memory_order_acquire)) return s;
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  // Looked at again under the lock: two threads may both have found null above, and the second
  // must pick up the first one's service instead of making another.
  if (VoIPService* s = g_service.load(std::memory_order_acquire)) return s;
  VoIPService* s = new OwnedService();
  g_owned = true;
  g_service.store(s, std::memory_order_release);
  return s;
}

VoIPService* VoIPService::current() {
  return g_service.load(std::memory_order_acquire);
}

void VoIPService::cleanup() {
  // Runs before the pointer is cleared and outside g_instanceMutex, so code run by the registry's
  // teardown can still reach the service through current() or instance() without deadlocking.
  OLCManager::cleanup();
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  // The pointer becomes null before the object is deleted, so a later current() returns null and
  // not a dying service. Deleting null is harmless when there was none.
  VoIPService* s = g_service.exchange(nullptr, std::memory_order_acq_rel);
  if (g_owned) delete s;
  g_owned = false;
}

void VoIPService::install(VoIPService* service) {
  Utils::LockGuard<Utils::Mutex> lock(g_instanceMutex);
  VoIPService* old = g_service.exchange(service, std::memory_order_acq_rel);
  // Installing the pointer that is already current must not delete it. In that case ownership
  // still passes to the caller, since g_owned is cleared and cleanup() will then merely forget the
  // service.
  if (g_owned && old != service) delete old;
  g_owned = false;
}

bool VoIPService::isRunning() {
  VoIPService* s = current();
  return s && s->running();
}

Utils::Version VoIPService::version() {
  return m_xVersion();
}

// ---- start and stop ----------------------------------------------------------------------

void VoIPService::start(boost::asio::io_context* io, const char* resourcesPath) {
  // Keeps run_one() blocking while nothing is queued. Without outstanding work the io_context
  // would stop and run_one() would return at once, turning the wait below into a busy loop.
  WorkGuard work(io->get_executor());
  if (m_waiting) {
    // A handler run while start() or stop() waits cannot start the service
    // again under them.
    VXLOG(Log::WRN, "VoIPService::start() - ignored: start or stop in progress");
    return;
  }
  if (m_sipState.load() != SIPStopped) return;
  VXLOG(Log::EVT, "Starting VoIPService (version: %i.%i.%u) ...", m_xVersion().majorNumber(),
        m_xVersion().minorNumber(), m_xVersion().buildNumber());
  m_resources.init(resourcesPath ? resourcesPath : "");
  Utils::SOM::instance()->initAll();
  MediaEncryption::initLibrary();
  // Must be set before the signalling engine starts: onSIPEngineStarted() drops its report when
  // m_io is null, and the wait below would never end. openDebugConsole() dereferences it too.
  m_io.store(io);
  openDebugConsole();

  m_waiting = true;
  // Clears m_waiting on every way out, including the throw below; a flag left set would make later
  // start() and stop() calls return as ignored.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_waiting};
  // The report comes back through onSIPEngineStarted() or onSIPEngineStopped(), whose posted
  // handlers run inside the loop below. Either one moves the state away from SIPStopped and ends
  // the wait.
  SIPEngine::instance()->start();
  while (m_sipState.load() == SIPStopped)
    safeRunOne();

  // SIPDown here means the stopped report came instead of the started one. The voice and video
  // engines have not been made yet and m_running is still false.
  if (m_sipState.load() == SIPDown) throw VoIPException("Failed to start SIP engine");
  VoE::Engine::create();
  ViE::Engine::create(blockedVideoCaptureDevices());
  // Set last, so running() does not turn true until both engines have been made.
  m_running.store(true);
  VXLOG(Log::EVT, "VoIPService has been started");
}

void VoIPService::stop() {
  boost::asio::io_context* io = m_io.load();
  if (!io) {
    VXLOG(Log::WRN, "VoIPService::stop() - ignored: never started");
    return;
  }
  // Restarting an io_context that is running is undefined; only a stopped
  // one needs it to run the handlers below.
  if (io->stopped()) io->restart();
  WorkGuard work(io->get_executor());
  if (m_waiting) {
    VXLOG(Log::WRN, "VoIPService::stop() - ignored: start or stop in progress");
    return;
  }
  // A second stop(), or one after a failed start, finds another state and returns without touching
  // the engines.
  if (m_sipState.load() != SIPStarted) return;
  m_waiting = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{m_waiting};
  doStop();
}

namespace {

// Runs the handlers of the loop that are ready now, and those they make ready.
// Bounded: a handler that posts itself again cannot hold the caller here.
void drainReadyHandlers(boost::asio::io_context* io) {
  if (!io) return;
  for (int i = 0; i < 100000; ++i) {
    try {
      // poll_one() does not block: it runs one ready handler and returns 0 when none is ready,
      // which ends the drain.
      if (io->poll_one() == 0) return;
    } catch (const std::exception& e) {
      // A handler that throws uses up one pass and the loop goes on, so it does not keep the
      // handlers queued behind it from running.
      VXLOG(Log::FLT, "Error in VOIP IOService: %s", e.what());
    }
  }
}

} // namespace

// The order matters: signalling ends first so that no call feeds the media, then the workers are
// joined, then the leftover handlers run, and the engines they may still refer to go last.
void VoIPService::doStop() {
  VXLOG(Log::EVT, "Stopping VoIPService ...");
  SIPEngine* engine = SIPEngine::instance();
  engine->stop(false);
  DP::Session::flushSessionsCache();
  while (m_sipState.load() == SIPStarted)
    safeRunOne();
  // The stopped report is posted from the signalling thread, which may still be running when its
  // handler executes here. It has to be waited for before the engine object is released.
  engine->wait();
  SIPEngine::release();
  // Moves on from SIPDown, because start() accepts no state but SIPStopped.
  m_sipState.store(SIPStopped);
  VXLOG(Log::EVT, " Stopping all workers...");
  OLCManager::instance()->stopAllWorkers();
  VXLOG(Log::EVT, " Workers have been stopped");
  // What the calls queued here while they ended (a transport's detach from
  // the session's RT filter, the dispatchers' last steps) runs now: such a
  // handler may hold the last reference of a transport whose timers belong to
  // an engine's loop, which must still exist when it goes.
  drainReadyHandlers(m_io.load());
  VoE::Engine::destroy();
  ViE::Engine::destroy();
  // Cleared at the very end, so running() stays true during the shutdown. m_io is left as it is,
  // so ioService() keeps returning the io_context after a stop.
  m_running.store(false);
  VXLOG(Log::EVT, "VoIPService has been stopped");
}

// Blocks when no handler is ready but the loop has outstanding work, which the work guards of
// start() and stop() provide. Exceptions not derived from std::exception pass through to the
// caller.
void VoIPService::safeRunOne() {
  boost::asio::io_context* io = m_io.load();
  if (!io) return;
  try {
    io->run_one();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Error in VOIP IOService: %s", e.what());
  }
}

void VoIPService::openDebugConsole() {
  const char* develop = std::getenv("VX_IS_DEVELOP");
  // The value must be exactly "YES", in capitals. A console opened by an earlier start() is kept,
  // since stop() does not close it.
  if (!develop || std::strcmp(develop, "YES") != 0 || m_console) return;
  // One port at a time, so that each failure is this service's own line.
  for (unsigned port = Protocols::AppDebugServer::FIRST_PORT;
       port <= Protocols::AppDebugServer::LAST_PORT; ++port) {
    std::unique_ptr<Protocols::AppDebugServer> console;
    bool open = false;
    try {
      console.reset(new Protocols::AppDebugServer(*m_io.load(), port, port));
      open = console->start(true);
    } catch (const std::exception& e) {
      VXLOG(Log::DBG, "VoIPService: debug console on %u: %s", port, e.what());
    }
    // A failed attempt's console is destroyed at the end of this pass, before the next port is
    // tried. If no port opens, m_console stays empty and the service starts without one.
    if (!open) {
      VXLOG(Log::FLT, "Can't open APP Debug port on %u", port);
      continue;
    }
    m_console = std::move(console);
    VXLOG(Log::INF, "App debug connection accepted on port %u", port);
    return;
  }
}

unsigned VoIPService::debugConsolePort() const {
  return m_console ? m_console->port() : 0;
}

void VoIPService::onSIPEngineStarted() {
  boost::asio::io_context* io = m_io.load();
  if (!io) return;
  // The handler holds a plain this pointer, so the service must outlive what it has posted.
  boost::asio::post(*io, [this] { sipEngineStartedHandler(); });
}

void VoIPService::onSIPEngineStopped() {
  boost::asio::io_context* io = m_io.load();
  if (!io) return;
  boost::asio::post(*io, [this] { sipEngineStoppedHandler(); });
}

// The state is changed in a handler rather than on the signalling thread because start() sits in
// run_one(): a bare store would not wake it, while a posted handler does.
void VoIPService::sipEngineStartedHandler() {
  m_sipState.store(SIPStarted);
  VXLOG(Log::EVT, "SIPEngine has been started");
}

void VoIPService::sipEngineStoppedHandler() {
  // Still SIPStopped means the engine ended before it reported a start. SIPDown is stored in both
  // cases, and that is what releases the wait loop of start() or doStop().
  if (m_sipState.load() == SIPStopped)
    VXLOG(Log::EVT, "SIPEngine hasn't been started");
  else
    VXLOG(Log::EVT, "SIPEngine stopped");
  m_sipState.store(SIPDown);
}

// ---- settings ----------------------------------------------------------------------------

std::string VoIPService::getAppName() const {
  // Settings are returned by value: the copy is made while the lock is held, so a setter on
  // another thread cannot change the string under the reader.
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  return m_appName;
}

void VoIPService::setAppName(const std::string& name) {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  m_appName = name;
}

std::string VoIPService::getAppVersion() const {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  return m_appVersion;
}

void VoIPService::setAppVersion(const std::string& version) {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  m_appVersion = version;
}

std::string VoIPService::getOSName() const {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  return m_osName;
}

void VoIPService::setOSName(const std::string& name) {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  m_osName = name;
}

std::string VoIPService::proxyAddress() const {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  return m_proxyAddress;
}

void VoIPService::setProxyAddress(const std::string& hostPort) {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  m_proxyAddress = hostPort;
}

void VoIPService::blockVideoCaptureDevices(const std::vector<std::string>& names) {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  m_blockedDevices = names;
}

std::vector<std::string> VoIPService::blockedVideoCaptureDevices() const {
  Utils::LockGuard<Utils::Mutex> lock(m_settingsMutex);
  return m_blockedDevices;
}

// ---- voice engine pass-throughs ----------------------------------------------------------

int VoIPService::defaultPlayoutDevice() const {
  // Looked up once, so the null test and the call use the same engine. The other device and codec
  // queries follow this pattern.
  const auto e = VoE::Engine::instance();
  return e ? e->defaultPlayoutDevice() : -1;
}

int VoIPService::defaultRecordDevice() const {
  const auto e = VoE::Engine::instance();
  return e ? e->defaultRecordDevice() : -1;
}

std::vector<std::string> VoIPService::playoutDevices() const {
  const auto e = VoE::Engine::instance();
  return e ? e->playoutDevices() : std::vector<std::string>();
}

std::vector<std::string> VoIPService::recordDevices() const {
  const auto e = VoE::Engine::instance();
  return e ? e->recordDevices() : std::vector<std::string>();
}

std::vector<VoE::Codec> VoIPService::codecs() const {
  const auto e = VoE::Engine::instance();
  return e ? e->codecs() : std::vector<VoE::Codec>();
}

void VoIPService::setVoiceEngineActivated(bool activated) {
  VoE::Engine::setActivated(activated);
}

bool VoIPService::isVoiceEngineActivated() {
  return VoE::Engine::isActivated();
}

// ---- makers ------------------------------------------------------------------------------

boost::shared_ptr<VoIPSession> VoIPService::createSession() {
  // A session needs a shared_ptr owner from the beginning, because it posts its events with
  // shared_from_this().
  return boost::shared_ptr<VoIPSession>(new VoIPSession());
}

boost::shared_ptr<MediaDispatcher>
VoIPService::createMediaDispatcher(const boost::shared_ptr<VoIPSession>& session) {
  return boost::make_shared<MediaDispatcher>(session);
}

boost::shared_ptr<MediaEngine> VoIPService::createVoiceChannel() {
  const auto e = VoE::Engine::instance();
  // Without a voice engine, as before start() or after stop(), the result is an empty pointer that
  // the caller must test for. createVideoChannel() does the same for the video engine.
  return e ? boost::shared_ptr<MediaEngine>(e->createChannel()) : boost::shared_ptr<MediaEngine>();
}

boost::shared_ptr<MediaEngine> VoIPService::createEchoEngine() {
  return boost::make_shared<MediaEchoEngine>();
}

boost::shared_ptr<ViE::Channel> VoIPService::createVideoChannel() {
  const auto e = ViE::Engine::instance();
  return e ? e->createChannel() : boost::shared_ptr<ViE::Channel>();
}

boost::shared_ptr<MediaEngine> VoIPService::createMediaEngine(uint32_t type,
                                                              const std::string& localAddress) {
  return boost::make_shared<MediaEngine>(static_cast<int>(type), localAddress);
}

boost::shared_ptr<MediaEncryption> VoIPService::createMediaEncryption(const CryptoSuite& local,
                                                                      const CryptoSuite& remote) {
  return boost::make_shared<MediaEncryption>(local, remote);
}

} // namespace kvx
