#pragma once

// The video facade of a call line, as the media dispatcher reaches it. The
// call-line layer implements it.

#include "ViE/Types.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <vector>

namespace kvx {

class VideoEngine {
public:
  // The video statistics handed to the application: capture, rendering,
  // the three sent flows (720p, 360p, 180p), the 25 received streams by
  // presenter position, the transport type of the active media channel and
  // whether the peer-to-peer path carries the video.
  struct Statistics {
    ViE::CaptureStats capture;
    ViE::RenderStats render;
    ViE::StreamStats sent[3];
    ViE::StreamStats received[25];
    uint32_t transportType = 0;
    bool peerToPeer = false;
  };

  // The receiver the meeting client implements.
  class Agent {
  public:
    virtual ~Agent() = default;
    virtual void
    onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<ViE::Frame>>& frames,
                           unsigned sequence) = 0;
    virtual void onVideoStreamingStatusChanged(bool streaming) = 0;
    virtual void onVideoPresentersChainUpdated(ViE::ViewLayout layout,
                                               const std::vector<unsigned>& chain,
                                               unsigned long flags) = 0;
    virtual void onVideoPresentersStackUpdated(ViE::ViewLayout layout, unsigned count) = 0;
    virtual void onVideoRewindingEnded() = 0;
    virtual void onVideoOveruseDetected(int level) = 0;
    virtual void onStartCaptureDeviceFailure(const ViE::Device& device,
                                             const ViE::DevCapability& capability,
                                             bool external) = 0;
  };

  virtual ~VideoEngine() = default;
  virtual Agent* agent() const = 0;
  // Logs the changed settings and hands them to the dispatcher.
  virtual void update() = 0;
};

} // namespace kvx
