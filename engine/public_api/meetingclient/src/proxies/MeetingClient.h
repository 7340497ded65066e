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

namespace types {

// A picture size in pixels.
struct VideoSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The video engine's record of one stream (sent or received).
struct VideoStreamStats {
  uint32_t bitrate = 0; // bits per second
  uint32_t transmittedBytes = 0;
  uint32_t transmittedPackets = 0;
  uint32_t retransmittedBytes = 0;
  uint32_t retransmittedPackets = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t codedRate = 0;   // decoder rate received, encoder output rate sent
  uint32_t flowingRate = 0; // render rate received, source rate sent
  uint32_t keyFrames = 0;
  uint32_t deltaFrames = 0;
  uint32_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t jitter = 0;
  uint32_t nackPackets = 0;
  uint32_t nackRequests = 0;
  bool blackStream = false;
};

// The video engine's statistics: the camera frame and its scaled form, the
// capture and encoder rates, the three sent streams (720, 360 and 180
// lines) and the 25 received ones, and whether the call runs peer to peer.
struct VideoStatistics {
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  uint32_t scaledWidth = 0;
  uint32_t scaledHeight = 0;
  int32_t sourceRate = 0;
  int32_t preEncoderRate = 0;
  int32_t postEncoderRate = 0;
  VideoStreamStats outgoing[3];
  VideoStreamStats incoming[25];
  bool p2p = false;
};

// The screen-sharing counters.
struct ScreenSharingStatistics {
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
  uint64_t receiveBitrate = 0;
  uint64_t sendBitrate = 0;
};

// How the video of a conference is received: the number of streams, whether
// the primary stream is dropped, the layout (1 gallery, 0 sidebar) and
// whether to apply it even when nothing changed.
struct ConferenceMode {
  int32_t streams = 0;
  bool discard = false;
  int32_t layout = 0;
  bool refresh = false;
};

} // namespace types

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

// The conference mode of the session's video.
class MeetingVideoFeature {
public:
  // True while more than one stream is received.
  virtual bool hasMultipleVideoStreams() = 0;
  // Throws the engine's exception for a number of streams outside 1 to 25.
  virtual void setConferenceMode(const types::ConferenceMode& mode) = 0;
  virtual types::ConferenceMode getConferenceMode() = 0;
  virtual void enableSelfView(bool enable) = 0;
  virtual void enableSelfMirroring(bool enable) = 0;
  virtual void setReceiveStreamsNumber(int streams) = 0;
  virtual void forceCaptureOveruse(bool force) = 0;
  virtual void enableRenderOveruse(bool enable) = 0;
  // The video source number of an attendee's stream.
  virtual int getVideoSource(types::SessionId id) = 0;
  // 1 gallery, 0 sidebar.
  virtual void setVideoLayout(int layout) = 0;
  virtual int getVideoLayout() = 0;
  virtual void setViewLayoutFormat(const types::VideoSize& minimum,
                                   const types::VideoSize& maximum) = 0;
  virtual void setViewLayoutFlags(int flags) = 0;
  // Pages the sidebar's presenters: forward for a positive count.
  virtual void rewindSecondaryStreams(int count) = 0;
  // Whether the background-effect add-on stayed idle for that long.
  virtual bool isVideoProcessingIdle(int seconds) = 0;
  virtual types::VideoStatistics getVideoStatistics() = 0;
  virtual types::ScreenSharingStatistics getScreenSharingStatistics() = 0;
  virtual ~MeetingVideoFeature() = default;
};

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
  // Stops receiving the shared screen.
  virtual void stopWatching() {}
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
  // Device tests (their results come as VoIP events) and the client's short
  // sounds (device -1: the current playout device). The session proxy's
  // facade does them; a feature without a voice engine does nothing.
  virtual void checkPlayoutDevice(int index) { (void)index; }
  virtual void checkRecordDevice(int index) { (void)index; }
  virtual void checkPlayoutDeviceByName(const std::string& name, const std::string& defaultName) {
    (void)name, (void)defaultName;
  }
  virtual void checkRecordDeviceByName(const std::string& name, const std::string& defaultName) {
    (void)name, (void)defaultName;
  }
  virtual void stopDevicesCheck() {}
  virtual void playFile(const std::string& name, int device, bool loop, float volume) {
    (void)name, (void)device, (void)loop, (void)volume;
  }
  virtual void stopPlayingFile() {}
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
  // The video facade; null where the session offers none.
  virtual MeetingVideoFeature* video() { return nullptr; }
  // Ends the conference for everyone.
  virtual void stopConference() {}
};

} // namespace meeting
} // namespace tvrq
