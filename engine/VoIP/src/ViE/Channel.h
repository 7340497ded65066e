#pragma once

// The video channel of a call session: a media engine of type 8 that the
// video engine makes. The dispatcher configures it and takes its frames; it
// posts its events through the dispatcher's video operations.

#include "MediaEngine.h"
#include "UdpEndpoint.h"
#include "ViE/Types.h"

#include <boost/shared_ptr.hpp>

#include <map>

namespace kvx {
namespace ViE {

class Renderer;

class Channel : public MediaEngine {
public:
  // Every video setting of the dispatcher except the video-media-active flag,
  // with the media endpoint and the session id.
  struct Config {
    UdpEndpoint endpoint;
    uint32_t sessionId = 0;
    Device captureDevice;
    DevCapability captureCapability;
    RawFormat::Type renderFormat = RawFormat::I420;
    ViewLayout viewLayout = Sidebar;
    uint32_t viewLayoutFlags = 0;
    Size minTileSize;
    Size maxTileSize;
    uint32_t receiveStreams = 25;
    bool discardPrimaryStream = false;
    bool forceRefresh = false;
    bool conferenceModeChanged = false;
    DevCapability externalCapability;
    FrameBuffer externalFrame;
    bool externalCapture = false;
    CaptureCallback* captureCallback = nullptr;
    bool captureOveruse = false;
    bool renderOveruse = false;
    bool renderOveruseHandling = true;
    bool spectatorMode = false;
    bool selfView = true;
    bool selfMirroring = true;
  };

  Channel() : MediaEngine(8) {}

  // Applies a configuration (on the video engine thread).
  virtual void setup(const Config& config) = 0;
  // Fills the frames ready for rendering, by session id, and a sequence.
  virtual void renderFrames(std::map<unsigned, boost::shared_ptr<Frame>>& frames,
                            unsigned& sequence) = 0;
  // The frames were handed on.
  virtual void onVideoFramesAnnounced() = 0;
  virtual void participantUpdated(unsigned sessionId) = 0;
  // The engine's one-second housekeeping (engine thread).
  virtual void onTimerEvent() {}
  void stop() override = 0;

  // What its render streams and renderer use of it.
  virtual uint32_t id() const { return 0; }
  // The configuration last applied (engine thread).
  const Config& config() const { return m_config; }
  const boost::shared_ptr<class Renderer>& renderer() const { return m_renderer; }
  // The renderer has pictures the application was not told of.
  virtual void announceRenderFramesAvailable() {}
  // What its send stream reports (engine thread): the quality of what it
  // sends (-1 none, 0 720p, 1 360p, 2 180p), and a camera that could not
  // be started or gave no picture after every failback.
  virtual void onSendQualityChanged(int quality) { (void)quality; }
  virtual void onStartSendStreamFailure(const Device& device, const DevCapability& capability,
                                        bool noPicture) {
    (void)device, (void)capability, (void)noPicture;
  }

protected:
  Config m_config;
  // Made with the channel (it needs the channel built: make it in the
  // derived constructor's body).
  // `class`: the overuse sources name a value Renderer in this namespace.
  boost::shared_ptr<class Renderer> m_renderer;
};

} // namespace ViE
} // namespace kvx
