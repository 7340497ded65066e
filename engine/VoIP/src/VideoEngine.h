#pragma once

// The video control surface of one VoIP session: the wanted video settings
// (camera and capability, layout, render format, tile sizes, external
// capture, self view, overuse switches). Setters only record; update() logs
// what differs from the media dispatcher's settings and hands the whole
// record over, which creates, sets up or removes the session's video
// channel. Live video (statistics, presenters, external frames, render
// frames) goes straight to that channel. Runs on the VoIP service's
// io_context thread; no lock of its own.

#include "ViE/Types.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <vector>

namespace kvx {

class VideoEngineImpl;
class VoIPSession;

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

  // The receiver of video events (the meeting client implements it). An
  // attached agent that is destroyed detaches itself.
  class Agent {
  public:
    Agent();
    virtual ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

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

  private:
    friend class VideoEngine;
    friend class VideoEngineImpl;
    VideoEngineImpl* m_engine = nullptr;
  };

  explicit VideoEngine(const boost::shared_ptr<VoIPSession>& session);
  virtual ~VideoEngine();
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  Agent* agent() const;
  void setAgent(Agent* agent);
  bool isStarted() const;
  std::vector<ViE::Device> captureDevices() const;
  std::vector<ViE::DevCapability> captureCapabilities(const ViE::Device& device) const;

  // Settings: recorded, sent by update().
  const ViE::Device& captureDevice() const;
  const ViE::DevCapability& captureCapability() const;
  void setCaptureDevice(const ViE::Device& device, const ViE::DevCapability& capability);
  ViE::RawFormat::Type renderFormat() const;
  void setRenderFormat(ViE::RawFormat::Type format);
  ViE::ViewLayout viewLayout() const;
  // 1 to 25 streams (VoIPException otherwise).
  void setConferenceMode(ViE::ViewLayout layout, unsigned streams, bool discardPrimary,
                         bool forceRefresh);
  // The max height may not be below the min height (VoIPException).
  void setViewLayoutFormat(const ViE::Size& min, const ViE::Size& max);
  void setViewLayoutFlags(int flags);
  void enableSpectatorMode(bool enable);
  void enableSelfView(bool enable);
  void enableSelfMirroring(bool enable);
  void forceCaptureOveruse(bool force);
  void forceRenderOveruse(bool force);
  void enableRenderOveruseHandling(bool enable);
  void setCaptureCallback(ViE::CaptureCallback* callback);
  const ViE::DevCapability& externalDevCapability() const;
  void setExternalDevCapability(const ViE::DevCapability& capability);
  // The buffer shares the caller's pixel data.
  void enableExternalCapture(bool enable, const ViE::FrameBuffer& buffer);
  bool isBroadcastingAllowed() const;
  // Without a change since the last one, or without a media dispatcher,
  // nothing.
  void update();

  // Live video, through the session's video channel; without one the
  // queries answer empty or default values and the commands do nothing.
  Statistics statistics() const;
  std::vector<unsigned> presentersStack(int layout, unsigned count) const;
  // Without a channel: 0, and the layout becomes Sidebar.
  unsigned presentersStackSize(ViE::ViewLayout& layout) const;
  void rewind(ViE::RewindDirection direction, unsigned steps);
  void stopRewind();
  void selectPresenter(unsigned slot, unsigned sessionId);
  bool onExternalCaptureFrame(unsigned char* data, unsigned size, ViE::RawFormat::Type format,
                              unsigned width, unsigned height);
  boost::shared_ptr<ViE::Frame> getRenderFrame(unsigned id);
  boost::shared_ptr<ViE::Frame> lockRenderFrame(unsigned id);
  void unlockRenderFrame(const boost::shared_ptr<ViE::Frame>& frame);

private:
  VideoEngineImpl* m_impl;
};

} // namespace kvx
