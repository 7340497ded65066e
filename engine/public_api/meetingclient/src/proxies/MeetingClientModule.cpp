// The meeting client module: getMeetingClient, its lobby and configuration,
// and the session proxy it hands out. Compiled on its own: programs and
// suites that bring their own getMeetingClient link the library without it.

#include "ComponentCache.h"
#include "Log/Log.h"
#include "MeetingClientSession.h"
#include "MeetingLobby.h"
#include "VoIPService.h"
#include "VoiceEngineProxy.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClientProxy.h"
#include "proxies/MeetingSessionProxy.h"

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <vector>

namespace tvrq {

// Runs the life of the one meeting client: init makes the lobby, start and stop pass through to
// it, and release destroys it. What the application is handed does not own what it wraps: the
// session proxy is built on a weak pointer, and a configuration reaches the lobby through a small
// shared link that release clears. Both may stay in the application's hands after the lobby is
// gone. The device lists come from the session's voice engine, so the configuration has none to
// offer until start has made a session.
template <> boost::shared_ptr<meeting::MeetingClient> Builder<meeting::MeetingClient>::create() {
  const boost::shared_ptr<meeting::MeetingClientProxy> made(new meeting::MeetingClientProxy());
  made->declare();
  return made;
}

namespace meeting {

namespace {

const char kNotInitialized[] =
    "[tvrq] MeetingClient is not initialized properly, use 'init' method first";

// A device list's entry; FLT with the error text when out of range.
std::string deviceAt(const std::vector<std::string>& names, size_t index, const char* what) {
  // The range check is at()'s own: with two names, index 2 throws, the error text is logged behind
  // the caller's prefix, and the caller gets an empty name instead of an exception.
  try {
    return names.at(index);
  } catch (const std::out_of_range& e) {
    VXLOG(Log::FLT, "%s%s", what, e.what());
    return std::string();
  }
}

} // namespace

// The static pointer keeps its own reference, so the client stays alive when callers drop theirs,
// and later calls return the same object.
boost::shared_ptr<MeetingClient> getMeetingClient() {
  static boost::shared_ptr<MeetingClient> client;
  if (!client) client = Builder<MeetingClient>::create();
  return client;
}

// ---- configuration ----

void MeetingConfigurationImpl::setAppVersion(const Utils::AppVersion& version) {
  // Without a lobby the value is dropped and not kept for a later init; the other setters below
  // behave the same way.
  if (MeetingLobby* l = lobby()) l->setAppVersion(version);
}
void MeetingConfigurationImpl::setAppName(const std::string& name) {
  if (MeetingLobby* l = lobby()) l->setAppName(name);
}
void MeetingConfigurationImpl::setAppVersion(const std::string& version) {
  if (MeetingLobby* l = lobby()) l->setAppVersion(version);
}
void MeetingConfigurationImpl::setOSName(const std::string& name) {
  if (MeetingLobby* l = lobby()) l->setOSName(name);
}
void MeetingConfigurationImpl::setPromptsPath(const std::string& path) {
  if (MeetingLobby* l = lobby()) l->setPromptsPath(path);
}
void MeetingConfigurationImpl::setCustomPath(const std::string& path) {
  if (MeetingLobby* l = lobby()) l->setCustomPath(path);
}
void MeetingConfigurationImpl::setProxyAddress(const std::string& address) {
  if (MeetingLobby* l = lobby()) l->setProxyAddress(address);
}

// The lists are the session's voice-engine proxy's, read while the lobby
// has a live session that holds one.
boost::shared_ptr<VoiceEngineProxy> MeetingConfigurationImpl::voice() const {
  MeetingLobby* l = lobby();
  if (!l) return boost::shared_ptr<VoiceEngineProxy>();
  // The lock holds the session while its voice proxy is fetched. The result is empty for a missing
  // lobby, an ended session or a session without a voice engine, and callers cannot tell these
  // apart.
  const boost::shared_ptr<MeetingClientSession> s = l->getSession().lock();
  return s ? s->voiceEngineProxy() : boost::shared_ptr<VoiceEngineProxy>();
}

int MeetingConfigurationImpl::getDefaultPlayoutDevice() const {
  const auto v = voice();
  // -1 lies outside any list, which is how the interface says that there is no default device.
  return v ? v->getDefaultPlayoutDevice() : -1;
}
int MeetingConfigurationImpl::getNumberOfPlayoutDevices() const {
  const auto v = voice();
  return v ? static_cast<int>(v->getAvailablePlayoutDevices().size()) : 0;
}
std::string MeetingConfigurationImpl::getPlayoutDeviceAtIndex(size_t index) const {
  const auto v = voice();
  if (!v) return std::string();
  // The list is asked for again here, so an index taken from an earlier count may no longer fit;
  // deviceAt turns that into an empty name.
  return deviceAt(v->getAvailablePlayoutDevices(), index,
                  "MeetingConfigurationImpl::getPlayoutDeviceAtIndex(size_t idx) error=");
}
int MeetingConfigurationImpl::getDefaultRecordDevice() const {
  const auto v = voice();
  return v ? v->getDefaultRecordDevice() : -1;
}
int MeetingConfigurationImpl::getNumberOfRecordDevices() const {
  const auto v = voice();
  return v ? static_cast<int>(v->getAvailableRecordDevices().size()) : 0;
}
std::string MeetingConfigurationImpl::getRecordDeviceAtIndex(size_t index) const {
  const auto v = voice();
  if (!v) return std::string();
  return deviceAt(v->getAvailableRecordDevices(), index,
                  "MeetingConfigurationImpl::getRecordDeviceAtIndex(size_t idx) error=");
}

// ---- the module ----

MeetingClientProxy::MeetingClientProxy() = default;

MeetingClientProxy::~MeetingClientProxy() {
  // The link is cleared before the lobby is destroyed, so a configuration that is still held
  // cannot reach a dead lobby.
  if (m_pLobbyLink) m_pLobbyLink->lobby = nullptr;
  destroyLobby(m_pLobby);
  m_pLobby = nullptr;
  m_pSession.reset();
  m_pDelegates.reset();
  m_pConfiguration.reset();
}

bool MeetingClientProxy::init(const Parameters& parameters) {
  m_pDelegates = parameters.delegates;
  // A repeated init only swaps the delegates, which the next start passes on. The resources path
  // and the logging flag of the second call are ignored until release has removed the lobby.
  if (m_pLobby) return true;
  m_pLobby = createLobby();
  // Link and lobby are made together, which lets release use the link after testing only the
  // lobby. Each init makes a new link, so a configuration from before a release stays disconnected
  // and has to be asked for again.
  m_pLobbyLink = boost::make_shared<LobbyLink>();
  m_pLobbyLink->lobby = m_pLobby;
  m_pLobby->setResourcesPath(parameters.resourcesPath);
  m_pLobby->setAdvancedLogging(parameters.advancedLogging);
  return true;
}

bool MeetingClientProxy::start() {
  if (!m_pLobby) {
    VXLOG(Log::FLT, "%s", kNotInitialized);
    return false;
  }
  // The lobby gets a plain pointer while m_pDelegates keeps the ownership; release leaves that
  // member set.
  IDelegatesGetter* getter = m_pDelegates.get();
  return m_pLobby->start(getter);
}

bool MeetingClientProxy::stop() {
  if (!m_pLobby) {
    VXLOG(Log::FLT, "%s", kNotInitialized);
    return false;
  }
  // Without other holders the proxy closes its session before the lobby
  // stops.
  m_pSession.reset();
  return m_pLobby->stop();
}

bool MeetingClientProxy::release() {
  // Having nothing to release counts as success, so onSdkTerminate may follow the application's
  // own release.
  if (!m_pLobby) return true;
  // Comes first because stop needs the lobby; it also drops the cached session proxy. Its result
  // does not hold up the release.
  stop();
  m_pConfiguration.reset();
  // A configuration the application still holds goes quiet.
  m_pLobbyLink->lobby = nullptr;
  m_pLobbyLink.reset();
  destroyLobby(m_pLobby);
  m_pLobby = nullptr;
  return true;
}

bool MeetingClientProxy::isStarted() const {
  return m_pLobby && m_pLobby->is_started();
}

boost::shared_ptr<MeetingConfiguration> MeetingClientProxy::configuration() {
  if (!m_pLobby) {
    VXLOG(Log::FLT, "%s", kNotInitialized);
    return boost::shared_ptr<MeetingConfiguration>();
  }
  if (!m_pConfiguration)
    m_pConfiguration = boost::make_shared<MeetingConfigurationImpl>(m_pLobbyLink);
  return m_pConfiguration;
}

boost::shared_ptr<MeetingSession> MeetingClientProxy::getSession() {
  if (!m_pLobby) {
    VXLOG(Log::FLT, "%s", kNotInitialized);
    return boost::shared_ptr<MeetingSession>();
  }
  // The cached proxy is returned without asking whether its session still lives. stop clears it,
  // so the first call after a restart wraps the new session.
  if (m_pSession) return m_pSession;
  const boost::weak_ptr<MeetingClientSession> weak = m_pLobby->getSession();
  // The lock is only a test and its strong reference ends with the condition; the proxy is given
  // the weak pointer.
  if (!weak.lock()) {
    VXLOG(Log::FLT,
          "[tvrq] MeetingSession is not initialized properly, use 'MeetingClient.start' method "
          "first");
    return boost::shared_ptr<MeetingSession>();
  }
  m_pSession = boost::make_shared<MeetingSessionProxy>(weak, this);
  return m_pSession;
}

IOServiceProvider* MeetingClientProxy::getIOServiceProvider() {
  // Null before init and after release. The lobby remains the client's, so the pointer must not be
  // used once release has run.
  return m_pLobby;
}

void MeetingClientProxy::onSdkTerminate() {
  // The lobby is taken down before the base class handles the termination.
  release();
  SdkModule::onSdkTerminate();
}

void MeetingClientProxy::onDeclare(ModuleVersion* version) {
  LibMeetingClient_DeclareModule(version);
}

} // namespace meeting
} // namespace tvrq
