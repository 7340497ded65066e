#pragma once

// The public meeting API as the application programs against it: the one
// meeting client of the process, its configuration, its session and the
// session's screen-sharing and attendee facades. Every operation is safe on
// any thread; a session that is gone answers harmless defaults.

#include "proxies/MeetingTypes.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace Utils {
class AppVersion;
}

namespace tvrq {

class IDelegatesConfiguration;
class IOServiceProvider;
class MeetingAttendeeReadonly;
class MeetingSessionParameters;

namespace meeting {

class MeetingSession;

class MeetingConfiguration {
public:
  virtual ~MeetingConfiguration() = default;
  // The application's name and three numbers, announced by the client.
  virtual void setAppVersion(const Utils::AppVersion& version) = 0;
  virtual void setAppName(const std::string& name) = 0;
  virtual void setAppVersion(const std::string& version) = 0;
  virtual void setOSName(const std::string& name) = 0;
  // The folder the engine plays its voice prompts from.
  virtual void setPromptsPath(const std::string& path) = 0;
  virtual void setCustomPath(const std::string& path) = 0;
  // host:port, or empty for none; used by the client's later connections.
  virtual void setProxyAddress(const std::string& address) = 0;
  virtual int getDefaultPlayoutDevice() const = 0;
  virtual int getNumberOfPlayoutDevices() const = 0;
  virtual std::string getPlayoutDeviceAtIndex(size_t index) const = 0;
  virtual int getDefaultRecordDevice() const = 0;
  virtual int getNumberOfRecordDevices() const = 0;
  virtual std::string getRecordDeviceAtIndex(size_t index) const = 0;
};

class MeetingClient {
public:
  struct Parameters {
    boost::shared_ptr<IDelegatesConfiguration> delegates;
    std::string resourcesPath;
    bool advancedLogging = false;
  };

  virtual ~MeetingClient() = default;
  virtual bool init(const Parameters& parameters) = 0;
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual bool release() = 0;
  virtual bool isStarted() const = 0;
  // Empty while the client is not initialised.
  virtual boost::shared_ptr<MeetingConfiguration> configuration() = 0;
  // Empty until the client has started a session.
  virtual boost::shared_ptr<MeetingSession> getSession() = 0;
  virtual IOServiceProvider* getIOServiceProvider() = 0;
};

// The process-wide meeting client, created on the first call.
boost::shared_ptr<MeetingClient> getMeetingClient();

class MeetingScreenSharingFeature {
public:
  virtual bool isPresenter() const = 0;
  virtual bool isActive() const = 0;
  virtual types::SessionId getPresenterId() const = 0;
  virtual bool isPaused() const = 0;
  virtual void setDesktopSharingEnabled(bool enabled) = 0;
  // The capture follows the selected monitor again.
  virtual void updateDisplayConfiguration() = 0;
  virtual bool isDirector() const = 0;
  virtual types::SessionId getDirectorId() const = 0;
  // Announces local clipboard text to the peer, which fetches it.
  virtual void directorClipboardData(types::SessionId peer) = 0;
  virtual void presenterTakeControl(types::SessionId director) = 0;
  virtual void presenterReleaseControl(types::SessionId director) = 0;
  virtual ~MeetingScreenSharingFeature() = default;
};

class MeetingAttendeeFeature {
public:
  // The attendee with that session id; empty when there is none.
  virtual boost::shared_ptr<MeetingAttendeeReadonly> getAttendee(types::SessionId id) = 0;
  virtual ~MeetingAttendeeFeature() = default;
};

// What the voice engine's audio device layer sees: loudspeakers (playout)
// and microphones (record), names in UTF-8 (empty when the engine is not
// available), and the index of the system's default of each (a value
// outside the list means none).
class MeetingVoIPFeature {
public:
  virtual int getNumberOfPlayoutDevices() const = 0;
  virtual std::string getPlayoutDeviceAtIndex(size_t index) const = 0;
  virtual int getDefaultPlayoutDevice() const = 0;
  virtual int getNumberOfRecordDevices() const = 0;
  virtual std::string getRecordDeviceAtIndex(size_t index) const = 0;
  virtual int getDefaultRecordDevice() const = 0;
  virtual ~MeetingVoIPFeature() = default;
};

class MeetingSession {
public:
  virtual ~MeetingSession() = default;
  // The facades, owned by the session.
  virtual MeetingScreenSharingFeature* screen() = 0;
  virtual MeetingAttendeeFeature* attendees() = 0;
  // Null when the session has no voice engine to ask.
  virtual MeetingVoIPFeature* voip() { return nullptr; }
  virtual bool start(const MeetingSessionParameters& parameters) = 0;
  // Leaves a running meeting; true when there was one to stop.
  virtual bool close() = 0;
  virtual bool isActive() = 0;
  virtual types::SessionId getClientId() const = 0;
};

} // namespace meeting
} // namespace tvrq
