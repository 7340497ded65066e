#pragma once

// The process-wide entry object of the VoIP engine. The application makes it
// with instance(), sets its identity, proxy and blocked cameras, starts it on
// its I/O service (the host io_context), stops it at the end and discards it
// with cleanup(). While it runs it owns the link to the host io_context (every
// engine event is delivered there), the signalling thread, the voice and video
// engines, libsrtp's one initialisation, the resources paths and, in
// development mode, the debug console.
//
// It also makes what the call-line registry and the media parameters need:
// sessions, media dispatchers, media engines and SRTP contexts, real by
// default. Tests install a subclass in its place (install()) whose makers and
// settings record instead.

#include "ResourcesManager.h"
#include "Utils/ThreadAnnotations.h"
#include "Utils/Version.h"
#include "VoE/Codec.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace Protocols {
class AppDebugServer;
}

namespace kvx {

class CryptoSuite;
class MediaDispatcher;
class MediaEncryption;
class MediaEngine;
class VoIPSession;
namespace ViE {
class Channel;
}

class VoIPService {
public:
  virtual ~VoIPService();

  // The service, made by the first call (the application's, before any other
  // thread uses the engine).
  static VoIPService* instance();
  // The service if there is one; engine code (workers, media threads, which
  // may run after cleanup()) reads it with this and never makes one.
  static VoIPService* current();
  // Drops the call-line registry and deletes the service made by instance();
  // does not stop it. A service installed by a test is only forgotten.
  static void cleanup();
  // Makes `service` the current one (null: none); not owned. For tests.
  static void install(VoIPService* service);
  // Whether a current service runs.
  static bool isRunning();
  // 0.4.74.
  static Utils::Version version();

  // On the host io_context's thread: starts the signalling thread and waits
  // for its report, running the io_context's other handlers meanwhile; then
  // makes the voice and video engines. Raises VoIPException "Failed to start
  // SIP engine" when the signalling engine went down instead.
  void start(boost::asio::io_context* io, const char* resourcesPath);
  // On the host io_context's thread, after start(): stops the signalling
  // thread and waits for it, joins the registry's media workers and lets the
  // engines go.
  void stop();
  // Runs at most one ready handler of the host io_context; a handler's
  // std::exception is logged.
  void safeRunOne();

  virtual bool running() const { return m_running.load(); }
  // The host io_context given to start(), or null.
  virtual boost::asio::io_context* ioService() { return m_io.load(); }

  // Called on the signalling thread: post the service's handler to the host
  // io_context (nothing before start() has set it).
  virtual void onSIPEngineStarted();
  virtual void onSIPEngineStopped();

  // Settings, set before start() and read by the signalling and media
  // threads.
  virtual std::string getAppName() const;
  void setAppName(const std::string& name);
  virtual std::string getAppVersion() const;
  void setAppVersion(const std::string& version);
  // "linux" unless the application said otherwise.
  virtual std::string getOSName() const;
  void setOSName(const std::string& name);
  // host:port of the user's HTTP proxy, or empty.
  virtual std::string proxyAddress() const;
  virtual void setProxyAddress(const std::string& hostPort);
  virtual bool proxyUsageEnabled() const { return m_proxyUsage.load(); }
  void enableProxyUsage(bool enabled) { m_proxyUsage.store(enabled); }
  virtual bool directTCPEnabled() const { return m_directTCP.load(); }
  void setDirectTCPEnabled(bool enabled) { m_directTCP.store(enabled); }
  bool directUDPEnabled() const { return m_directUDP.load(); }
  void setDirectUDPEnabled(bool enabled) { m_directUDP.store(enabled); }
  // Cameras not offered; takes effect when the video engine is next made
  // (the next start()).
  void blockVideoCaptureDevices(const std::vector<std::string>& names);
  std::vector<std::string> blockedVideoCaptureDevices() const;
  virtual ResourcesManager* resourcesManager() { return &m_resources; }

  // The voice engine's devices and codecs while it exists; -1 and empty
  // lists when it does not.
  int defaultPlayoutDevice() const;
  int defaultRecordDevice() const;
  std::vector<std::string> playoutDevices() const;
  std::vector<std::string> recordDevices() const;
  virtual std::vector<VoE::Codec> codecs() const;
  static void setVoiceEngineActivated(bool activated);
  static bool isVoiceEngineActivated();

  // The debug console's port while it listens, else 0.
  unsigned debugConsolePort() const;

  // A new call session and its media dispatcher (for the call-line
  // registry); the session is owned by the returned pointer.
  virtual boost::shared_ptr<VoIPSession> createSession();
  virtual boost::shared_ptr<MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<VoIPSession>& session);
  // Media engines for the media parameters: a voice channel of the voice
  // engine, an echo test engine, a video channel of the video engine (empty
  // when that engine is not there), and a plain engine of the type on the
  // local address.
  virtual boost::shared_ptr<MediaEngine> createVoiceChannel();
  virtual boost::shared_ptr<MediaEngine> createEchoEngine();
  virtual boost::shared_ptr<ViE::Channel> createVideoChannel();
  virtual boost::shared_ptr<MediaEngine> createMediaEngine(uint32_t type,
                                                           const std::string& localAddress);
  // The SRTP context protecting with the local (negotiated) suite's key and
  // unprotecting with the remote suite's key of the same type.
  virtual boost::shared_ptr<MediaEncryption> createMediaEncryption(const CryptoSuite& local,
                                                                   const CryptoSuite& remote);

protected:
  VoIPService();
  VoIPService(const VoIPService&) = delete;
  VoIPService& operator=(const VoIPService&) = delete;

private:
  enum SIPState { SIPStopped, SIPStarted, SIPDown };

  void sipEngineStartedHandler();
  void sipEngineStoppedHandler();
  void openDebugConsole();
  void doStop();

  // The engine's version, made on first use (never read before it is made).
  static const Utils::Version& m_xVersion();

  mutable Utils::Mutex m_settingsMutex;
  std::string m_appName VX_GUARDED_BY(m_settingsMutex);
  std::string m_appVersion VX_GUARDED_BY(m_settingsMutex);
  std::string m_osName VX_GUARDED_BY(m_settingsMutex);
  std::atomic<boost::asio::io_context*> m_io{nullptr};
  std::string m_proxyAddress;
  std::atomic<bool> m_proxyUsage{true};
  std::atomic<bool> m_directTCP{true};
  std::atomic<bool> m_directUDP{true};
  ResourcesManager m_resources;
  std::unique_ptr<Protocols::AppDebugServer> m_console;
  std::vector<std::string> m_blockedDevices;
  std::atomic<int> m_sipState{SIPStopped};
  std::atomic<bool> m_running{false};
  // A start() or stop() is waiting for the signalling thread.
  bool m_waiting = false;
};

} // namespace kvx
