#pragma once

// The process's meeting client: an SDK module that owns the meeting lobby,
// the configuration over it and the one session proxy. It holds no thread:
// init, start, stop and release are called from one application thread.

#include "InitAPI.h"
#include "proxies/MeetingClient.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

namespace tvrq {

class MeetingLobby;
class VoiceEngineProxy;

namespace meeting {

// The configuration's way to the lobby: the module clears it on release, so
// a configuration the application still holds afterwards does nothing.
struct LobbyLink {
  std::atomic<MeetingLobby*> lobby{nullptr};
};

class MeetingConfigurationImpl : public MeetingConfiguration {
public:
  explicit MeetingConfigurationImpl(boost::shared_ptr<LobbyLink> link) : m_pLink(std::move(link)) {}

  void setAppVersion(const Utils::AppVersion& version) override;
  void setAppName(const std::string& name) override;
  void setAppVersion(const std::string& version) override;
  void setOSName(const std::string& name) override;
  void setPromptsPath(const std::string& path) override;
  void setCustomPath(const std::string& path) override;
  void setProxyAddress(const std::string& address) override;
  // The voice engine's devices while the lobby has a live session: -1, 0
  // or empty without one (or after release).
  int getDefaultPlayoutDevice() const override;
  int getNumberOfPlayoutDevices() const override;
  std::string getPlayoutDeviceAtIndex(size_t index) const override;
  int getDefaultRecordDevice() const override;
  int getNumberOfRecordDevices() const override;
  std::string getRecordDeviceAtIndex(size_t index) const override;

private:
  MeetingLobby* lobby() const { return m_pLink->lobby.load(); }
  boost::shared_ptr<VoiceEngineProxy> voice() const;

  boost::shared_ptr<LobbyLink> m_pLink;
};

class MeetingClientProxy : public MeetingClient, public SdkModule {
public:
  MeetingClientProxy();
  ~MeetingClientProxy() override;
  MeetingClientProxy(const MeetingClientProxy&) = delete;
  MeetingClientProxy& operator=(const MeetingClientProxy&) = delete;

  bool init(const Parameters& parameters) override;
  bool start() override;
  bool stop() override;
  bool release() override;
  bool isStarted() const override;
  boost::shared_ptr<MeetingConfiguration> configuration() override;
  boost::shared_ptr<MeetingSession> getSession() override;
  IOServiceProvider* getIOServiceProvider() override;

  const char* moduleName() const override { return "meeting_client"; }
  void onSdkTerminate() override;
  void onDeclare(ModuleVersion* version) override;

  // The lobby (tests set its wait time-out); null before init.
  MeetingLobby* lobby() const { return m_pLobby; }
  // The delegates the last init gave (the next start hands them on).
  const boost::shared_ptr<IDelegatesConfiguration>& delegates() const { return m_pDelegates; }

private:
  boost::shared_ptr<MeetingConfigurationImpl> m_pConfiguration;
  boost::shared_ptr<IDelegatesConfiguration> m_pDelegates;
  MeetingLobby* m_pLobby = nullptr;
  boost::shared_ptr<LobbyLink> m_pLobbyLink;
  boost::shared_ptr<MeetingSession> m_pSession;
};

} // namespace meeting
} // namespace tvrq
