#pragma once

// The VoIP service as the engine's parts reach it: the io_context of session
// events, media steps and worker unregistrations, the voice engine's codec
// table, application texts and settings, and the making of media engines and
// SRTP contexts. The service installs its instance at start; the call-line
// registry makes sessions and dispatchers through the same object.

#include "Utils/Version.h"
#include "VoE/Codec.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace kvx {

class CryptoSuite;
class MediaDispatcher;
class MediaEncryption;
class MediaEngine;
class ResourcesManager;
class VoIPSession;
namespace ViE {
class Channel;
}

class VoIPService {
public:
  virtual ~VoIPService() = default;

  // The installed service, or null.
  static VoIPService* instance();
  // Installs (or, with null, removes) the service; not owned.
  static void install(VoIPService* service);
  // Whether an installed service runs.
  static bool isRunning();

  // Starts the service on the application's io_context (the SIP engine,
  // libsrtp's one initialisation, the voice and video engines); stop() stops
  // the SIP engine, waits for it, joins the registry's workers and then lets
  // the engines go; cleanup() also destroys the call-line registry.
  virtual void start(boost::asio::io_context* io, const char* resourcesPath) = 0;
  virtual void stop() = 0;
  virtual void cleanup() = 0;

  virtual bool running() const = 0;
  // The application's main io_context given at start, or null.
  virtual boost::asio::io_context* ioService() = 0;
  // A copy of the voice engine's codec table.
  virtual std::vector<VoE::Codec> codecs() const = 0;

  virtual std::string getAppName() const = 0;
  virtual std::string getAppVersion() const = 0;
  // "linux" unless the application said otherwise.
  virtual std::string getOSName() const = 0;
  virtual bool directTCPEnabled() const = 0;
  virtual bool proxyUsageEnabled() const = 0;
  // host:port of the user's HTTP proxy, or empty.
  virtual std::string proxyAddress() const = 0;
  virtual void setProxyAddress(const std::string& hostPort) = 0;
  virtual ResourcesManager* resourcesManager() = 0;
  virtual Utils::Version version() const = 0;

  // The SIP engine's thread started or stopped: the service's handler is
  // posted to its io_context.
  virtual void onSIPEngineStarted() = 0;
  virtual void onSIPEngineStopped() = 0;

  // A new call session and its media dispatcher (for the call-line
  // registry); the session is owned by the returned pointer.
  virtual boost::shared_ptr<VoIPSession> createSession() = 0;
  virtual boost::shared_ptr<MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<VoIPSession>& session) = 0;

  // Media engines for the media parameters: a voice channel of the voice
  // engine, an echo test engine, a video channel of the video engine, and a
  // plain engine of the type on the local address.
  virtual boost::shared_ptr<MediaEngine> createVoiceChannel() = 0;
  virtual boost::shared_ptr<MediaEngine> createEchoEngine() = 0;
  virtual boost::shared_ptr<ViE::Channel> createVideoChannel() = 0;
  virtual boost::shared_ptr<MediaEngine> createMediaEngine(uint32_t type,
                                                           const std::string& localAddress) = 0;
  // The SRTP context protecting with the local (negotiated) suite's key and
  // unprotecting with the remote suite's key of the same type.
  virtual boost::shared_ptr<MediaEncryption> createMediaEncryption(const CryptoSuite& local,
                                                                   const CryptoSuite& remote) = 0;
};

} // namespace kvx
