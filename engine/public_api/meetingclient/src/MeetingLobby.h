#pragma once

// The SDK object that exists before any meeting: it keeps what the VoIP
// engine needs before its first call, starts the engine's VoIP service (on
// the SDK's I/O thread) and the process-wide desktop-capture thread when the
// application first asks for meetings, and then makes the one meeting
// client session. The caller of start and stop waits for the I/O thread at
// most the wait time-out (180 s).

#include "IOServiceProvider.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

class KVXDesktopCaptureThread;

namespace Utils {
class AppVersion;
}

namespace tvrq {

class IDelegatesGetter;
class MeetingClientSession;

class MeetingLobby : public IOServiceProvider {
public:
  // Starts the VoIP service and makes the session; false when already
  // started, when the SDK's I/O service does not run or when the service
  // did not start in time.
  virtual bool start(IDelegatesGetter* getter) = 0;
  // Releases the session and stops the service; true when the stop
  // finished in time.
  virtual bool stop() = 0;
  virtual bool is_started() const = 0;
  virtual bool is_stopped() const = 0;
  // The VoIP service's proxy address as the I/O thread reads it.
  virtual std::string proxyAddress() = 0;
  virtual void setAppVersion(const Utils::AppVersion& version) = 0;
  virtual void setAppName(const std::string& name) = 0;
  virtual void setAppVersion(const std::string& version) = 0;
  virtual void setOSName(const std::string& name) = 0;
  virtual void setAdvancedLogging(bool advanced) = 0;
  // Read by the next start.
  virtual void setResourcesPath(const std::string& path) = 0;
  virtual void setPromptsPath(const std::string& path) = 0;
  virtual void setCustomPath(const std::string& path) = 0;
  // Empty turns the proxy off.
  virtual void setProxyAddress(const std::string& address) = 0;
  // Expired or empty while there is no session.
  virtual boost::weak_ptr<MeetingClientSession> getSession() = 0;
};

class MeetingLobbyProxy : public MeetingLobby {
public:
  MeetingLobbyProxy();
  // Stops; the VoIP service is cleaned up once the settings this lobby
  // posted have run, unless its stop ran out of time or those settings did
  // not run within the wait time-out (then it is left as it is, since the
  // I/O thread may still use it).
  ~MeetingLobbyProxy() override;
  MeetingLobbyProxy(const MeetingLobbyProxy&) = delete;
  MeetingLobbyProxy& operator=(const MeetingLobbyProxy&) = delete;

  MeetingLobbyProxy& set_wait_timeout(std::chrono::seconds timeout);

  // Runs first in the start and stop jobs on the I/O thread (true for the
  // start): a test's hook throws there as a failing service does. Null for
  // none.
  using JobHook = void (*)(bool start);
  static void setJobHook(JobHook hook);

  // The count of settings posted to the I/O thread (they reach the service
  // there) whose jobs have not run or been dropped yet; shared with them.
  struct PendingPosts {
    Utils::Mutex lock;
    Utils::ConditionVariable done;
    unsigned count VX_GUARDED_BY(lock) = 0;
  };

  boost::asio::io_context* getIOService() const override;
  bool start(IDelegatesGetter* getter) override;
  bool stop() override;
  bool is_started() const override { return m_bStarted.load(); }
  bool is_stopped() const override { return !m_bStarted.load(); }
  // Runs inline on the I/O thread; elsewhere waits at most the wait
  // time-out and answers empty when the I/O thread did not answer by then.
  std::string proxyAddress() override;
  void setAppVersion(const Utils::AppVersion& version) override;
  void setAppName(const std::string& name) override;
  void setAppVersion(const std::string& version) override;
  void setOSName(const std::string& name) override;
  void setAdvancedLogging(bool advanced) override;
  void setResourcesPath(const std::string& path) override;
  void setPromptsPath(const std::string& path) override;
  void setCustomPath(const std::string& path) override;
  void setProxyAddress(const std::string& address) override;
  boost::weak_ptr<MeetingClientSession> getSession() override;

private:
  void createSession(IDelegatesGetter* getter);
  // Stops and destroys the capture thread when this lobby made it.
  void releaseCaptureThread();
  template <class Fn> void postToIO(Fn fn);
  // Waits (at most the wait time-out) until the I/O thread has run what
  // this lobby posted and is still pending: true when it has, or when
  // nothing could run it now.
  bool settlePosted();

  std::chrono::seconds m_nWaitTimeout{180};
  std::atomic<bool> m_bStarted{false};
  boost::shared_ptr<MeetingClientSession> m_pSession;
  std::string m_sResourcesPath;
  KVXDesktopCaptureThread* m_pCaptureThread = nullptr;
  bool m_bOwnsCaptureThread = false;
  // The last stop ran out of time: the I/O thread may still be stopping the
  // service.
  bool m_bStopTimedOut = false;
  // The start that ran out of time, until a later start finishes.
  std::shared_future<bool> m_xPendingStart;
  // The settings posted to the I/O thread and not yet run or dropped.
  std::shared_ptr<PendingPosts> m_pPending = std::make_shared<PendingPosts>();
};

// A new lobby; destroyLobby ignores null.
MeetingLobby* createLobby();
void destroyLobby(MeetingLobby* lobby);

} // namespace tvrq
