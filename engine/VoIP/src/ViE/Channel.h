#pragma once

// The video channel of a call session: the media engine (type 8) that owns
// the video call of the media library, the send stream, 25 receive slots and
// the renderer, and reaches the bridge (or a peer) through the session's
// dual RTP transport. It is also the session's presenters relay, the
// observer of its custom RTCP and of overuse. Set-up, start and stop are
// posted to the video engine's thread and waited for; everything else that
// changes it runs there too (incoming RTP and RTCP arrive there because the
// transport is made on the engine's event loop).
//
// Where the members are defined:
//   Channel.cpp         construction, set-up, transport, media state, stop, RTP in
//   ChannelFlow.cpp     flow control and the configuration sent to the bridge
//   ChannelStreams.cpp  receive streams, slots and presenters

#include "MediaEngine.h"
#include "UdpEndpoint.h"
#include "Utils/ThreadAnnotations.h"
#include "ViE/OveruseObserver.h"
#include "ViE/PresentersRelay.h"
#include "ViE/QualityController.h"
#include "ViE/RtcpObserver.h"
#include "ViE/StreamsRouter.h"
#include "ViE/Types.h"
#include "VideoEngine.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vxmedia {
class Call;
}

namespace kvx {

class MediaDispatcher;

namespace ViE {

class ReceiveStream;
class SendStream;
// `class`: the overuse sources name a value Renderer in this namespace.
class Renderer;

class Channel : public MediaEngine,
                public PresentersRelay,
                public RtcpObserver,
                public OveruseObserver {
public:
  // The whole configuration, applied as one value.
  struct Config {
    Device device;
    DevCapability capability;
    RawFormat::Type renderFormat = RawFormat::I420;
    UdpEndpoint destination{boost::asio::ip::address_v4::any(), 0};
    uint32_t sessionID = 0;
    uint32_t streams = 25;
    ViewLayout viewLayout = Sidebar;
    uint32_t layoutFlags = 0;
    Size minTile;
    Size maxTile;
    DevCapability externalCapability;
    FrameBuffer externalFrame;
    bool externalCapture = false;
    CaptureCallback* captureCallback = nullptr;
    bool forceCaptureOveruse = false;
    bool forceRenderOveruse = false;
    bool renderOveruseHandling = true;
    bool mediaActive = false;
    bool confMode = false;
    bool spectatorMode = false;
    bool discardPrimary = false;
    bool force = false;
    bool selfView = true;
    bool selfMirroring = true;

    bool operator==(const Config& o) const;
    bool operator!=(const Config& o) const { return !(*this == o); }
  };

  typedef VideoEngine::Statistics Statistics;

  explicit Channel(unsigned id);
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  virtual uint32_t id() const { return m_id; }

  // Not on the engine thread: posted there and waited for.
  virtual void setup(const Config& config);
  void start() override;
  void stop() override;
  using MediaEngine::start;
  bool isRunning() const;
  bool isCapturingEnabled() override { return m_capturingEnabled; }
  unsigned localReceivePort() const override { return 0xFFFFFFFFu; }

  // The configuration last applied (engine thread, and the streams it owns).
  const Config& config() const { return m_config; }
  const boost::shared_ptr<class Renderer>& renderer() const { return m_renderer; }
  const boost::shared_ptr<SendStream>& sendStream() const { return m_sendStream; }

  // Transport (engine io_context).
  void onTransportSelected(int kind, bool selected) override;
  void onIncomingRTP(const void* data, int length) override VX_EXCLUDES(m_renderLock);
  void onIncomingRTCP(const void* data, int length) override;
  // The receive estimate reads each packet's arrival: the time the kernel
  // took it, not the time this thread got to it.
  void onIncomingRTPAt(const void* data, int length, int64_t arrivalUs) override
      VX_EXCLUDES(m_renderLock);
  void onIncomingRTCPAt(const void* data, int length, int64_t arrivalUs) override;
  // Who an incoming RTP packet is from (the back chain: session ids by
  // slot, searched on the peer-to-peer path) and whether it starts a key
  // frame; false for a packet of no slot of ours, VoIPException for one
  // that cannot be trusted (header, CSRC list, slot or descriptor).
  static bool identifySource(const unsigned char* data, unsigned length, uint32_t ssrcBase,
                             bool peerToPeer, const std::vector<uint32_t>& backChain,
                             StreamSource& source, bool& keyFrame);

  // Presenters and frames (the application, the dispatcher).
  std::vector<uint32_t> presentersStack(ViewLayout layout, unsigned count) const;
  unsigned presentersStackSize(ViewLayout& layout) const;
  void selectPresenter(unsigned slot, unsigned sessionId);
  void rewindPresentersChain(RewindDirection direction, unsigned steps);
  void stopRewindingPresentersChain();
  void participantUpdated(unsigned sessionId) override;
  void changePrimaryPresenter(unsigned sessionId);
  virtual void renderFrames(std::map<unsigned, boost::shared_ptr<Frame>>& frames, unsigned& mask)
      VX_EXCLUDES(m_renderLock);
  boost::shared_ptr<Frame> getRenderFrame(unsigned slot) VX_EXCLUDES(m_renderLock);
  boost::shared_ptr<Frame> lockRenderFrame(unsigned slot) VX_EXCLUDES(m_renderLock);
  void unlockRenderFrame(const boost::shared_ptr<Frame>& frame) VX_EXCLUDES(m_renderLock);
  unsigned receiveStreamsMask() const VX_EXCLUDES(m_renderLock);
  virtual void announceRenderFramesAvailable();
  virtual void onVideoFramesAnnounced();
  unsigned onExternalCaptureFrame(unsigned char* data, unsigned size, RawFormat::Type format,
                                  unsigned width, unsigned height);
  Statistics statistics() const;
  // The engine's one-second housekeeping (engine thread).
  virtual void onTimerEvent() VX_EXCLUDES(m_renderLock);

  // What the send stream reports (engine thread).
  virtual void onSendQualityChanged(int quality);
  virtual void onStartSendStreamFailure(const Device& device, const DevCapability& capability,
                                        bool noPicture);

  // Flow control and the client configuration (engine thread).
  void onFlowControlStatus(int flows) override;
  bool isFlowEnabled() const;
  void resetFlowsStatus();
  void onStreamsNumberStatus(unsigned mask) override VX_EXCLUDES(m_renderLock);
  void updateClientConfig() VX_EXCLUDES(m_renderLock);
  void onViewFormatChanged(const Size& minTile, const Size& maxTile);
  void onRenderFormatChanged(RawFormat::Type format) VX_EXCLUDES(m_renderLock);

  // Relay, RTCP and overuse notifications (engine thread).
  Participants getParticipants() override;
  void onPresentersChainChanged(ViewLayout layout, const Chain& chain) override
      VX_EXCLUDES(m_renderLock);
  void onPresentersStackChanged(ViewLayout layout, unsigned stackSize) override;
  void onRewindingEnded() override;
  void onKeyFrameRequested(unsigned ssrc) override { (void)ssrc; }
  void onOveruseStateChanged(int sources) override;
  void onCaptureScalingChanged(float factor) override;
  void onRenderAllowedQualityChanged() override;
  void onRenderAllowedStreamsChanged() override;

  // For tests (engine thread unless said otherwise).
  bool peerToPeer() const { return m_peerToPeer; }
  const int* flows() const { return m_flows; }
  unsigned streamsMask() const { return m_streamsMask; }
  unsigned streamsCount() const { return m_streamsCount; }
  unsigned frontMask() const { return m_frontMask; }
  int txQuality() const { return m_txQuality; }
  FlowQuality::Type minTileQuality() const { return m_minTileQuality; }
  FlowQuality::Type maxTileQuality() const { return m_maxTileQuality; }
  float captureScaling() const { return m_captureScaling; }
  const std::map<unsigned, bool>& keyFrameRequests() const { return m_keyFrameRequests; }
  const std::vector<uint32_t>& frontChain() const { return m_frontChain; }
  const std::map<uint32_t, uint32_t>& backSlots() const { return m_backSlots; }
  const std::deque<uint32_t>& primaryHistory() const { return m_primaryHistory; }
  // The stream in a slot, under the render lock (any thread).
  boost::shared_ptr<ReceiveStream> receiveStream(unsigned slot) const VX_EXCLUDES(m_renderLock);
  vxmedia::Call* call() const { return m_call.get(); }

protected:
  void onEncryptionEnabled(bool enabled) override;

  // The stream suites' channels set what their streams read.
  Config m_config;
  boost::shared_ptr<class Renderer> m_renderer;

private:
  boost::shared_ptr<Channel> self();
  void postAndWait(const std::function<void()>& fn);
  void post(const std::function<void()>& fn);
  boost::shared_ptr<kvx::MediaDispatcher> dispatcher() const;

  void onSetup(const Config& config) VX_EXCLUDES(m_renderLock);
  void onStart();
  void onStop();
  void onEnableEncryption(const boost::shared_ptr<MediaEncryption>& encryption);
  void setupTransport(const Config& config);
  void setupSendStream(const Config& config);
  void onMediaStateChanged() VX_EXCLUDES(m_renderLock);
  void deliverIncomingData(const void* data, int length, int64_t arrivalUs);
  void requestKeyFrame(const StreamSource& source) VX_EXCLUDES(m_renderLock);

  void onNewReceiveStream(const StreamSource& source) VX_EXCLUDES(m_renderLock);
  void createPlaceholder(uint32_t ssrc, uint32_t ownerWord, uint32_t type);
  // Under m_renderLock: empties the slots beyond the wanted streams.
  void cleanReceiveStreams() VX_REQUIRES(m_renderLock);
  // The stream count and front mask of a streams mask; announces a changed
  // front.
  void onStreamsNumberStatusLocked(unsigned mask) VX_REQUIRES(m_renderLock);
  void onConfModeChanged(const Config& config) VX_EXCLUDES(m_renderLock);
  void onConfModeEnabled(const Config& config);
  void onChangePrimaryPresenter(uint32_t id);
  void handleParticipantUpdate(uint32_t id);
  void reportStackSize(ViewLayout layout, unsigned size);
  void closeTransport();

  const uint32_t m_id;
  std::unique_ptr<vxmedia::Call> m_call;
  boost::shared_ptr<SendStream> m_sendStream;
  boost::shared_ptr<ReceiveStream> m_receiveStreams[25];

  mutable Utils::Mutex m_setupLock;
  // The receive slots, presenters chain, router, masks and key-frame marks:
  // written on the engine's thread under it, read under it by the frame
  // readers on other threads. Nothing under it calls back into the channel
  // (the announcement of new frames is posted).
  mutable Utils::Mutex m_renderLock;
  mutable Utils::Mutex m_statsLock;
  Utils::Mutex m_announceLock;
  Utils::ConditionVariable m_setupDone;

  boost::shared_ptr<MediaEncryption> m_encryption;
  unsigned m_streamsCount = 0;
  unsigned m_streamsMask = 0;
  unsigned m_frontMask = 0;
  int m_flows[3] = {-1, -1, -1};
  uint32_t m_ssrcBase = 0;
  Chain m_chain;
  std::map<uint32_t, uint32_t> m_backSlots;
  std::vector<uint32_t> m_frontChain;
  StreamsRouter m_router;
  std::deque<uint32_t> m_primaryHistory;
  unsigned m_ticksSincePrimaryChange = 0;
  int64_t m_reportedStackSize = -1;
  std::map<unsigned, bool> m_keyFrameRequests;
  Statistics m_statistics VX_GUARDED_BY(m_statsLock);
  int m_txQuality = -1;
  FlowQuality::Type m_minTileQuality = FlowQuality::Q720p;
  FlowQuality::Type m_maxTileQuality = FlowQuality::Q720p;
  QualityController m_qualityController;
  float m_captureScaling = 1.0f;
  std::atomic<bool> m_capturingEnabled{false}; // read on any thread
  bool m_peerToPeer = false;
  bool m_framesPending VX_GUARDED_BY(m_announceLock) = false;
  bool m_announceAllowed VX_GUARDED_BY(m_announceLock) = true;
  bool m_running = true;
};

} // namespace ViE
} // namespace kvx
