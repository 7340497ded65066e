#include "MeetingLobby.h"
#include "Utils/ThreadAnnotations.h"

#include "InitAPI.h"
#include "KVXDesktopCaptureThread.h"
#include "Log/Log.h"
#include "MeetingClientSession.h"
#include "VoE/Engine.h"
#include "VoIPService.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace tvrq {

namespace {

// The capture thread's tick, in milliseconds.
constexpr uint32_t kLobbyCapturePeriodMs = 40;

std::string lobbyVersionText(const Utils::Version& v) {
  return std::to_string(v.majorNumber()) + "." + std::to_string(v.minorNumber()) + "." +
         std::to_string(v.buildNumber());
}

long long lobbyElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

std::atomic<MeetingLobbyProxy::JobHook> s_jobHook{nullptr};

} // namespace

void MeetingLobbyProxy::setJobHook(JobHook hook) {
  s_jobHook = hook;
}

MeetingLobby* createLobby() {
  return new MeetingLobbyProxy();
}

void destroyLobby(MeetingLobby* lobby) {
  delete lobby;
}

MeetingLobbyProxy::MeetingLobbyProxy() = default;

MeetingLobbyProxy::~MeetingLobbyProxy() {
  stop();
  // A posted setting reaches the service on the I/O thread: one still
  // queued or running there would use the service while it is deleted.
  const bool settled = settlePosted();
  // A stop or start that ran out of time may still be working on the
  // service on the I/O thread (or a late start has brought it up with
  // nobody to stop it): deleting it under that job would crash the I/O
  // thread, so the service is left (the process is usually ending).
  if (m_bStopTimedOut || m_xPendingStart.valid() || !settled) {
    VXLOG(Log::FLT,
          "[tvrq] MeetingLobby: VoIPService still busy on the I/O thread, not cleaned up");
  } else {
    kvx::VoIPService::cleanup();
  }
  m_sResourcesPath.clear();
  m_pSession.reset();
}

MeetingLobbyProxy& MeetingLobbyProxy::set_wait_timeout(std::chrono::seconds timeout) {
  m_nWaitTimeout = timeout;
  return *this;
}

boost::asio::io_context* MeetingLobbyProxy::getIOService() const {
  return Singleton<SdkApp>::instance()->getIOService();
}

namespace {

// Counts a posted setting as pending until its job has run (or the loop
// dropped it): the last copy of the job's handle goes after the call.
struct PendingPost {
  explicit PendingPost(std::shared_ptr<MeetingLobbyProxy::PendingPosts> p) : posts(std::move(p)) {
    Utils::LockGuard<Utils::Mutex> l(posts->lock);
    ++posts->count;
  }
  ~PendingPost() {
    Utils::LockGuard<Utils::Mutex> l(posts->lock);
    if (--posts->count == 0) posts->done.notify_all();
  }
  PendingPost(const PendingPost&) = delete;
  PendingPost& operator=(const PendingPost&) = delete;
  std::shared_ptr<MeetingLobbyProxy::PendingPosts> posts;
};

} // namespace

template <class Fn> void MeetingLobbyProxy::postToIO(Fn fn) {
  boost::asio::io_context* io = getIOService();
  if (!io) return;
  auto pending = std::make_shared<PendingPost>(m_pPending);
  boost::asio::post(*io, [pending, fn = std::move(fn)]() mutable {
    fn();
    (void)pending; // counted until this job's handle goes
  });
}

bool MeetingLobbyProxy::settlePosted() {
  boost::asio::io_context* io = getIOService();
  // On the I/O thread nothing posted runs meanwhile; a stopped loop runs
  // nothing until it is restarted.
  if (!io || io->stopped() || io->get_executor().running_in_this_thread()) return true;
  PendingPosts& pending = *m_pPending;
  Utils::UniqueLock<Utils::Mutex> l(pending.lock);
  return pending.done.wait_for(
      l, m_nWaitTimeout, [&pending]() VX_REQUIRES(pending.lock) { return pending.count == 0; });
}

bool MeetingLobbyProxy::start(IDelegatesGetter* getter) {
  if (m_bStarted.load()) return false;
  VXLOG(Log::INF, "[tvrq] MeetingLobby::start");

  bool madeCaptureThread = false;
  m_pCaptureThread = KVXDesktopCaptureThread::s_globalCaptureThread.load();
  if (!m_pCaptureThread) {
    m_pCaptureThread = KVXDesktopCaptureThread::createInstance(nullptr, kLobbyCapturePeriodMs);
    KVXDesktopCaptureThread::setGlobalCaptureThread(m_pCaptureThread);
    m_pCaptureThread->startDCT();
    m_bOwnsCaptureThread = true;
    madeCaptureThread = true;
    VXLOG(Log::INF, "[tvrq] Global capture thread started");
  }

  const ModuleVersion sdk = Singleton<SdkApp>::instance()->version();
  kvx::VoIPService* service = kvx::VoIPService::instance();
  service->setAppName(sdk.name());
  service->setAppVersion(lobbyVersionText(sdk));

  // true: the service started; false: its start threw (logged there).
  const auto done = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> finished = done->get_future().share();

  IOServiceController* controller = Singleton<SdkApp>::instance();
  if (!controller->isStarted()) {
    m_bStarted = false;
    // A capture thread made for a start that cannot happen goes again.
    if (madeCaptureThread) releaseCaptureThread();
    return false;
  }

  VXLOG(Log::INF, "[tvrq] VoIPService::start waiting...");
  const auto began = std::chrono::steady_clock::now();
  boost::asio::io_context* io = getIOService();
  // A start that ran out of time may still be bringing the service up: the
  // service ignores another start meanwhile, and the session would be made
  // over a service that does not run yet. That start's end comes first (off
  // the I/O thread; on it, that job waits behind this call and the start
  // below brings the service up itself).
  if (m_xPendingStart.valid() && !io->get_executor().running_in_this_thread() &&
      m_xPendingStart.wait_for(m_nWaitTimeout) != std::future_status::ready) {
    VXLOG(Log::FLT, "[tvrq] MeetingLobby::start failed (VoIPService::start timeout)");
    m_bStarted = false;
    if (madeCaptureThread) releaseCaptureThread();
    return false;
  }
  const std::string resources = m_sResourcesPath;
  boost::asio::dispatch(*io, [done, io, resources] {
    try {
      if (JobHook hook = s_jobHook.load()) hook(true);
      kvx::VoIPService* s = kvx::VoIPService::instance();
      s->blockVideoCaptureDevices(std::vector<std::string>{"Blocked Virtual Camera"});
      s->start(io, resources.c_str());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "[tvrq] VoIPService::start error: %s", e.what());
      done->set_value(false);
      return;
    }
    VXLOG(Log::INF, "[tvrq] VoIPService started");
    done->set_value(true);
  });
  VXLOG(Log::INF, "[tvrq] VoIPService::start waiting...");

  const bool ready = finished.wait_for(m_nWaitTimeout) == std::future_status::ready;
  if (ready && finished.get()) {
    m_xPendingStart = std::shared_future<bool>();
    VXLOG(Log::INF, "[tvrq] MeetingLobby::start succeeded (%lld ms)", lobbyElapsedMs(began));
    createSession(getter);
    m_bStarted = static_cast<bool>(m_pSession);
    return m_bStarted.load();
  }
  if (ready) {
    VXLOG(Log::FLT, "[tvrq] MeetingLobby::start failed (VoIPService::start error)");
    m_xPendingStart = std::shared_future<bool>();
  } else {
    VXLOG(Log::FLT, "[tvrq] MeetingLobby::start failed (VoIPService::start timeout)");
    m_xPendingStart = finished;
  }
  m_bStarted = false;
  // Nothing would stop a capture thread of a lobby that is not started.
  if (madeCaptureThread) releaseCaptureThread();
  return false;
}

void MeetingLobbyProxy::createSession(IDelegatesGetter* getter) {
  // Owned by a shared pointer before init: the session's waiting calls hold
  // strong pointers to it.
  const boost::shared_ptr<MeetingClientSession> session =
      boost::make_shared<MeetingClientSession>();
  session->setIOService(getIOService());
  session->setDelegatesProvider(getter);
  session->init();
  m_pSession = session;
}

bool MeetingLobbyProxy::stop() {
  VXLOG(Log::INF, "[tvrq] MeetingLobby::stop");
  if (!m_bStarted.load()) return false;
  m_pSession.reset();

  VXLOG(Log::INF, "[tvrq] VoIPService::stop waiting...");
  const auto began = std::chrono::steady_clock::now();
  const auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> finished = done->get_future();
  boost::asio::io_context* io = getIOService();
  bool inTime = false;
  bool ranOut = false;
  if (io) {
    boost::asio::dispatch(*io, [done] {
      try {
        if (JobHook hook = s_jobHook.load()) hook(false);
        kvx::VoIPService::instance()->stop();
      } catch (const std::exception& e) {
        VXLOG(Log::FLT, "[tvrq] VoIPService::stop error: %s", e.what());
        done->set_value(false);
        return;
      }
      VXLOG(Log::INF, "[tvrq] VoIPService stopped");
      done->set_value(true);
    });
    ranOut = finished.wait_for(m_nWaitTimeout) != std::future_status::ready;
    inTime = !ranOut && finished.get();
  }
  VXLOG(Log::INF, "[tvrq] MeetingLobby::stop completed %s(%lld ms)",
        inTime ? "successfully" : "with a fail", lobbyElapsedMs(began));
  m_bStarted = !inTime;
  m_bStopTimedOut = ranOut;
  releaseCaptureThread();
  return inTime;
}

void MeetingLobbyProxy::releaseCaptureThread() {
  if (!m_bOwnsCaptureThread) return;
  m_pCaptureThread->stopDCT();
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  KVXDesktopCaptureThread::destroyInstance(m_pCaptureThread);
  m_pCaptureThread = nullptr;
  m_bOwnsCaptureThread = false;
  VXLOG(Log::INF, "[tvrq] global capture thread stopped...");
}

std::string MeetingLobbyProxy::proxyAddress() {
  boost::asio::io_context* io = getIOService();
  if (!io) return std::string();
  if (io->get_executor().running_in_this_thread())
    return kvx::VoIPService::instance()->proxyAddress();
  const auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = answer->get_future();
  boost::asio::post(*io,
                    [answer] { answer->set_value(kvx::VoIPService::instance()->proxyAddress()); });
  if (result.wait_for(m_nWaitTimeout) != std::future_status::ready) return std::string();
  return result.get();
}

void MeetingLobbyProxy::setAppVersion(const Utils::AppVersion& version) {
  const std::string name = version.name();
  const std::string text = lobbyVersionText(version);
  postToIO([name, text] {
    kvx::VoIPService* s = kvx::VoIPService::instance();
    s->setAppName(name);
    s->setAppVersion(text);
  });
}

void MeetingLobbyProxy::setAppName(const std::string& name) {
  postToIO([name] { kvx::VoIPService::instance()->setAppName(name); });
}

void MeetingLobbyProxy::setAppVersion(const std::string& version) {
  postToIO([version] { kvx::VoIPService::instance()->setAppVersion(version); });
}

void MeetingLobbyProxy::setOSName(const std::string& name) {
  postToIO([name] { kvx::VoIPService::instance()->setOSName(name); });
}

void MeetingLobbyProxy::setAdvancedLogging(bool advanced) {
  postToIO([advanced] { kvx::VoE::Engine::enableWebRTCTrace(advanced ? 0 : 4); });
}

void MeetingLobbyProxy::setResourcesPath(const std::string& path) {
  m_sResourcesPath = path;
}

void MeetingLobbyProxy::setPromptsPath(const std::string& path) {
  kvx::VoIPService::instance()->resourcesManager()->setPromptsPath(path);
}

void MeetingLobbyProxy::setCustomPath(const std::string& path) {
  kvx::VoIPService::instance()->resourcesManager()->setCustomPath(path);
}

void MeetingLobbyProxy::setProxyAddress(const std::string& address) {
  postToIO([address] {
    kvx::VoIPService* s = kvx::VoIPService::instance();
    s->enableProxyUsage(!address.empty());
    s->setProxyAddress(address);
  });
}

boost::weak_ptr<MeetingClientSession> MeetingLobbyProxy::getSession() {
  return m_pSession;
}

} // namespace tvrq
