#pragma once

// The per-session owner of a call line's media engines, keyed by media type
// (MediaParams::Type). The media code implements it; the call-line registry
// makes one for every session through the factory the VoIP service installs
// and closes it with the session. Posting operations return at once; their
// step runs on the VoIP service's io_context, in posting order.

#include "SessionController.h"
#include "UdpEndpoint.h"
#include "ViE/Types.h"
#include "VoIPClient.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

class MediaEngine;
class VoIPSession;

class MediaDispatcher {
public:
  struct VideoSettings {
    ViE::Device captureDevice;
    ViE::DevCapability captureCapability;
    ViE::RawFormat renderFormat = ViE::RawI420;
    ViE::ViewLayout viewLayout = ViE::LayoutDefault;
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

  virtual ~MediaDispatcher() = default;

  // Posted to the service io_context.
  virtual void addEngine(uint32_t type, const boost::shared_ptr<MediaEngine>& engine) = 0;
  virtual void removeEngine(uint32_t type) = 0;
  virtual void removeAllEngines() = 0;
  // The flag is carried to the step and has no effect there.
  virtual void setupAudioEngine(const UdpEndpoint& endpoint, int codecIndex, bool flag) = 0;
  virtual void setupVideoEngine(const UdpEndpoint& endpoint) = 0;
  virtual void setupControlEngine(const UdpEndpoint& endpoint) = 0;
  virtual void holdAudioEngine(bool hold) = 0;
  virtual void sendDTMF(const std::string& digits) = 0;
  virtual void audioRingingTerminated(bool byTimeout) = 0;
  virtual void videoStreamingStatusChanged(bool streaming) = 0;
  virtual void videoOveruseUpdated(int level) = 0;
  virtual void videoPresentersChainUpdated(ViE::ViewLayout layout,
                                           const std::vector<unsigned>& chain,
                                           unsigned long flags) = 0;
  virtual void videoPresentersStackUpdated(ViE::ViewLayout layout, unsigned count) = 0;
  virtual void videoRewindingEnded() = 0;
  virtual void videoRenderFramesAvailable() = 0;
  virtual void videoStartCaptureDeviceFailure(const ViE::Device& device,
                                              const ViE::DevCapability& capability,
                                              bool external) = 0;

  // On the caller's thread.
  // The engine of that type, or an empty pointer.
  virtual boost::shared_ptr<MediaEngine> engine(uint32_t type) const = 0;
  virtual const VideoSettings& videoSettings() const = 0;
  virtual void setVideoSettings(const VideoSettings& settings) = 0;
  virtual void onVideoMediaStateChanged(bool active) = 0;
  virtual void muteAudioEngine(bool mute) = 0;
  virtual void serverMuteChanged(bool muted) = 0;
  virtual void onCallStateChanged(VoIPClient::State state) = 0;
  // `association`: the event comes from a change of association between
  // sessions rather than a real join or leave.
  virtual void onParticipantJoined(const SessionController::Participant& participant,
                                   bool association) = 0;
  virtual void onParticipantLeft(const SessionController::Participant& participant,
                                 bool association) = 0;
  // The session's call line, or null when the session or its line is gone.
  virtual VoIPClient* sessionClient() const = 0;
  // Stops and drops every engine and lets go of the session; later set-up
  // steps, the level timer and video settings are ignored.
  virtual void close() = 0;
};

// Process-activity hooks around calls: a non-null opaque token, and its
// return; neither has another effect on this platform.
void* startProcessActivity();
void finishProcessActivity(void* token);

} // namespace kvx
