#pragma once

// The per-session owner of a call line's media engines, keyed by media type
// (MediaParams::Type): it turns the signalling results into engine set-up
// (voice channel or echo test engine, control engine, video channel),
// forwards user actions to the voice channel, keeps the video settings,
// relays engine events to the facades' agents on the VoIP service's
// io_context and announces the voice channel's levels four times a second.
// Posting operations return at once; their step runs on the VoIP service's
// io_context, in posting order. Owned by a shared pointer (the call-line
// registry's); every posted step and timer wait holds one.

#include "AudioEngine.h"
#include "ReceiveFlow.h"
#include "SessionController.h"
#include "UdpEndpoint.h"
#include "Utils/ThreadAnnotations.h"
#include "ViE/Types.h"
#include "VideoEngine.h"
#include "VoIPClient.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvx {

class MediaEngine;
class VoIPSession;

class MediaDispatcher : public boost::enable_shared_from_this<MediaDispatcher> {
public:
  struct VideoSettings {
    ViE::Device captureDevice;
    ViE::DevCapability captureCapability;
    ViE::RawFormat::Type renderFormat = ViE::RawFormat::I420;
    ViE::ViewLayout viewLayout = ViE::Sidebar;
    uint32_t viewLayoutFlags = 0;
    ViE::Size minTileSize;
    ViE::Size maxTileSize;
    uint32_t receiveStreams = 25;
    bool discardPrimaryStream = false;
    bool forceRefresh = false;
    bool conferenceModeChanged = false;
    ViE::DevCapability externalCapability;
    ViE::FrameBuffer externalFrame;
    bool externalCapture = false;
    ViE::CaptureCallback* captureCallback = nullptr; // not owned
    bool captureOveruse = false;
    bool renderOveruse = false;
    bool renderOveruseHandling = true;
    // Owned by the dispatcher, never taken from a caller's settings.
    bool videoMediaActive = false;
    bool spectatorMode = false;
    bool selfView = true;
    bool selfMirroring = true;
  };

  explicit MediaDispatcher(const boost::shared_ptr<VoIPSession>& session);
  // Without close(): stops and drops every engine at once.
  virtual ~MediaDispatcher();
  MediaDispatcher(const MediaDispatcher&) = delete;
  MediaDispatcher& operator=(const MediaDispatcher&) = delete;

  // Posted to the service io_context.
  virtual void addEngine(uint32_t type, const boost::shared_ptr<MediaEngine>& engine);
  virtual void removeEngine(uint32_t type);
  virtual void removeAllEngines();
  // The flag is carried to the step and has no effect there.
  virtual void setupAudioEngine(const UdpEndpoint& endpoint, int codecIndex, bool flag);
  virtual void setupVideoEngine(const UdpEndpoint& endpoint);
  virtual void setupControlEngine(const UdpEndpoint& endpoint);
  virtual void holdAudioEngine(bool hold);
  virtual void sendDTMF(const std::string& digits);
  virtual void audioRingingTerminated(bool byTimeout);
  virtual void videoStreamingStatusChanged(bool streaming);
  virtual void videoOveruseUpdated(int level);
  virtual void videoPresentersChainUpdated(ViE::ViewLayout layout,
                                           const std::vector<unsigned>& chain, unsigned long flags);
  virtual void videoPresentersStackUpdated(ViE::ViewLayout layout, unsigned count);
  virtual void videoRewindingEnded();
  virtual void videoRenderFramesAvailable();
  virtual void videoStartCaptureDeviceFailure(const ViE::Device& device,
                                              const ViE::DevCapability& capability, bool external);

  // On the caller's thread.
  // The engine of that type, or an empty pointer.
  virtual boost::shared_ptr<MediaEngine> engine(uint32_t type) const;
  // The current settings (the video facade compares with them).
  // A copy taken under the settings lock: the service thread changes them.
  virtual VideoSettings videoSettings() const;
  virtual void setVideoSettings(const VideoSettings& settings);
  virtual void onVideoMediaStateChanged(bool active);
  virtual void muteAudioEngine(bool mute);
  virtual void serverMuteChanged(bool muted);
  virtual void onCallStateChanged(VoIPClient::State state);
  // `association`: the event comes from a change of association between
  // sessions rather than a real join or leave.
  virtual void onParticipantJoined(const SessionController::Participant& participant,
                                   bool association);
  virtual void onParticipantLeft(const SessionController::Participant& participant,
                                 bool association);
  // The session's call line, or null when the session or its line is gone.
  virtual VoIPClient* sessionClient() const;
  // Stops and drops every engine and lets go of the session; later set-up
  // steps, the level timer and video settings are ignored. Once.
  virtual void close();

  // Level announcements every 250 ms unless changed (tests shorten it).
  static void setLevelPeriod(std::chrono::milliseconds period);
  bool isClosed() const { return m_closed.load(); }
  VoIPClient::State callState() const;

protected:
  // The steps, on the service io_context.
  void onAddEngine(uint32_t type, const boost::shared_ptr<MediaEngine>& engine);
  void onRemoveEngine(uint32_t type);
  void onRemoveAllEngines();
  void onSetupAudioEngine(const UdpEndpoint& endpoint, int codecIndex, bool flag);
  void onSetupVideoEngine(const UdpEndpoint& endpoint);
  void onSetupControlEngine(const UdpEndpoint& endpoint);
  void onHoldAudioEngine(bool hold);
  void onSendDTMF(const std::string& digits);
  void onAudioRingingTerminated(bool byTimeout);
  void onVideoRenderFramesAvailable();

private:
  struct LevelTimer;
  boost::shared_ptr<VoIPSession> session() const;
  // Queues fn on the service io_context with a reference to the dispatcher.
  void post(std::function<void()> fn);
  std::string addresses() const;
  void armLevelTimer();
  void onLevelTimer();
  void onAudioPackets(uint64_t packets);
  void destroyLevelTimer();
  // The facades' agents, or null (no session, line, facade or agent).
  AudioEngine::Agent* audioAgent() const;
  VideoEngine::Agent* videoAgent() const;
  boost::shared_ptr<MediaEngine> videoChannelLocked() const VX_REQUIRES(m_mutex);
  void makeVideoChannelLocked() VX_REQUIRES(m_mutex); // registers a new one under 8
  // Posts a video relay step that reaches the agent while the dispatcher
  // has a video channel, or when it was reported while the call's end was
  // stopping that channel.
  void postVideoRelay(std::function<void(VideoEngine::Agent&)> step);

  mutable Utils::Mutex m_sessionMutex;
  boost::shared_ptr<VoIPSession> m_session VX_GUARDED_BY(m_sessionMutex);
  std::map<uint32_t, boost::shared_ptr<MediaEngine>> m_engines VX_GUARDED_BY(m_mutex);
  std::unique_ptr<LevelTimer> m_levelTimer; // service thread only
  // Whether the call's voice still arrives, read with the levels.
  ReceiveFlow m_audioFlow; // service thread only
  std::atomic<bool> m_serverMuted{false};
  mutable Utils::Mutex m_settingsMutex;
  VideoSettings m_videoSettings VX_GUARDED_BY(m_settingsMutex);
  VoIPClient::State m_callState VX_GUARDED_BY(m_mutex);
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_stoppingVideo{false};
  // The engine map and the call state; taken before the settings lock.
  mutable Utils::Mutex m_mutex VX_ACQUIRED_BEFORE(m_settingsMutex);
};

// Process-activity hooks around calls: a non-null opaque token, and its
// return; neither has another effect on this platform.
void* startProcessActivity();
void finishProcessActivity(void* token);

} // namespace kvx
