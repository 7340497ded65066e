#pragma once

// The sending half of a video channel. It opens the camera (or the external
// module the application feeds) through the capturer, checks each picture
// against the encoder's size, shows it in the self view and hands it to the
// media library's send stream, which encodes up to three simulcast layers
// (180p, 360p, 720p, as the bridge's flow mask asks) whose SSRCs carry the
// session id. The packets come back here and leave through the channel's
// transport. Once a second it watches the camera and, when a started camera
// gives no picture, fails back to another capability before it reports the
// failure to the channel.
//
// Engine thread: start, stop, configureFlows, onTimerEvent, getStats and
// the capture-module operations; capture thread: OnFrame; camera thread:
// onSourceFrameCaptured; the media library's threads: SendRtp, SendRtcp,
// AddOrUpdateSink, RemoveSink.
//
// Where the members are defined:
//   SendStream.cpp         configuration, layers, encoding and sending
//   SendStreamCapture.cpp  the capture module, the camera watch and failback

#include "Utils/ThreadAnnotations.h"
#include "ViE/Capturer.h"
#include "ViE/RenderStream.h"
#include "ViE/Types.h"

#include "MediaLayer/RefCount.h"
#include "MediaLayer/VideoFrame.h"
#include "MediaLayer/WebRTCNames.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>
#include <mutex>

namespace vxmedia {
class VideoCaptureModule;
class VideoCaptureExternal;
} // namespace vxmedia

namespace kvx {
namespace ViE {

class Channel;

class SendStream : public RenderStream,
                   public webrtc::Transport,
                   public rtc::VideoSinkInterface<webrtc::VideoFrame>,
                   public rtc::VideoSourceInterface<webrtc::VideoFrame>,
                   public boost::enable_shared_from_this<SendStream> {
public:
  // The overuse observer's capture scales.
  static constexpr float kMaxScale = 1.0f;
  static constexpr float kMinScale = 0.25f;
  static constexpr float kScaleStep = 0.25f;

  struct Config {
    Device device;
    DevCapability capability;
    uint32_t sessionID = 0;
    webrtc::Call* call = nullptr;
    webrtc::Transport* transport = nullptr;
    DevCapability externalCapability;
    FrameBuffer externalFrame;
    bool externalCapture = false;
    ViewLayout viewLayout = Sidebar;
    CaptureCallback* captureCallback = nullptr;
    float captureScaling = 1.0f;
    bool selfView = true;
    bool peerToPeer = false;

    // Every field; a NaN scale is never equal.
    bool operator==(const Config& o) const;
    bool operator!=(const Config& o) const { return !(*this == o); }
  };

  // Counters a test or the channel reads (under the stream lock).
  struct Counters {
    uint32_t captured = 0;
    uint32_t skipped = 0;
    uint32_t timerTicks = 0;
  };

  explicit SendStream(Channel* channel);
  ~SendStream() override;

  // Applies a configuration; on failure stops the stream and rethrows.
  void start(const Config& config);
  // Final: later encoder reconfigurations are skipped.
  void stop();
  // The transport goes away (engine thread): nothing more is handed to it,
  // from the library's send thread either, before the caller releases it.
  void detachTransport();
  const Config& config() const { return m_config; }
  // Bit 0 720p, bit 1 360p, bit 2 180p.
  void configureFlows(int mask);
  int flowsMask() const { return m_flowsMask; }
  void setSpectatorMode(bool on);
  // The application's picture, or the stored still picture: false without
  // an external module or when it refused the bytes.
  bool onExternalCaptureFrame(uint8_t* data, unsigned size, RawFormat::Type format, unsigned width,
                              unsigned height);
  // Once a second: the no-picture watch and the still picture's resend.
  void onTimerEvent();
  // `stats`: three entries, 720p, 360p, 180p.
  void getStats(StreamStats* stats, CaptureStats& capture);
  bool isOverused() const { return false; }
  void updateQuality(unsigned width, unsigned height, unsigned fps);
  int sendQuality() const { return m_sendQuality; }

  // Capture (engine thread).
  void createCaptureModule();
  void destroyCaptureModule(bool notify);
  void createExternalCapturer();
  void onSetupCapturer(const Config& config);
  void onCaptureFailback();
  void onNoPictureAlarm();
  void resetFailbackCounters();
  void resetCapturingCounters();
  bool hasCaptureModule() const { return static_cast<bool>(m_captureModule); }
  bool hasStream() const;

  // What the encoder and the capture use now.
  Codec codec() const;
  DevCapability captureCapability() const;
  Counters counters() const;
  // The capture module's sink.
  class Capturer& capturer() {
    return m_capturer;
  }
  // The largest of the encoder's layers: bit/s over the whole stream.
  static int overallMaxBitrateBps();

  // Camera thread (the capturer).
  void onSourceFrameCaptured(const Size& source, const Size& scaled);

  // webrtc::Transport: always true.
  bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;
  // rtc::VideoSourceInterface: the media library's send stream.
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override;
  // Capture thread.
  void OnFrame(const webrtc::VideoFrame& frame) override;

private:
  Codec composeCodecSettings(const DevCapability& capability, bool useCapabilitySize);
  void createStream();
  void destroyStream();
  void onSinkFrame(const webrtc::VideoFrame& frame, float scale, const Size& scaledSize);
  void reconfigureEncoder(int width, int height, webrtc::VideoRotation rotation);
  void onReconfigureEncoder(int width, int height, webrtc::VideoRotation rotation);
  void feedExternalFrame();
  void setupP2PCapability();
  bool captureModuleStarted();

  Config m_config; // engine thread
  // `class`: the overuse sources name a value Capturer in this namespace.
  class Capturer m_capturer;

  mutable Utils::Mutex m_streamLock;
  webrtc::VideoSendStream* m_stream VX_GUARDED_BY(m_streamLock) = nullptr;
  Codec m_codec VX_GUARDED_BY(m_streamLock);
  DevCapability m_captureCapability VX_GUARDED_BY(m_streamLock);
  PlatformCaptureEngine m_captureEngine VX_GUARDED_BY(m_streamLock) = -1;
  RawFormat::Type m_captureFormat VX_GUARDED_BY(m_streamLock) = RawFormat::Unknown;
  Counters m_counters VX_GUARDED_BY(m_streamLock);
  int64_t m_firstFrameTimeUs = -1; // capture thread; -1 unset
  bool m_reconfiguring VX_GUARDED_BY(m_streamLock) = false;
  bool m_spectatorMode VX_GUARDED_BY(m_streamLock) = false;
  bool m_stopped VX_GUARDED_BY(m_streamLock) = false;

  // Engine thread.
  vxmedia::RefPtr<vxmedia::VideoCaptureModule> m_captureModule;
  vxmedia::VideoCaptureExternal* m_externalCapturer = nullptr;
  bool m_capabilityFailback = false;
  bool m_engineFailback = false;
  PlatformCaptureEngine m_failbackEngine = -1;
  int m_flowsMask = 0;
  int m_sendQuality = -1;

  // The library stream's input and wishes; changed while the stream is
  // made or destroyed (inside the stream lock), so a lock of its own.
  mutable Utils::Mutex m_sinkLock;
  rtc::VideoSinkInterface<webrtc::VideoFrame>* m_sink VX_GUARDED_BY(m_sinkLock) = nullptr;
  rtc::VideoSinkWants m_sinkWants VX_GUARDED_BY(m_sinkLock);

  // The send path's view of the configuration.
  mutable Utils::Mutex m_configLock;
  webrtc::Call* m_call VX_GUARDED_BY(m_configLock) = nullptr;
  webrtc::Transport* m_transport VX_GUARDED_BY(m_configLock) = nullptr;
  uint32_t m_sessionID VX_GUARDED_BY(m_configLock) = 0;
  bool m_peerToPeer VX_GUARDED_BY(m_configLock) = false;

  mutable Utils::Mutex m_statsLock;
  Size m_sourceSize VX_GUARDED_BY(m_statsLock);
  Size m_scaledSize VX_GUARDED_BY(m_statsLock);
  Size m_sentSize VX_GUARDED_BY(m_statsLock);
  ValueRate m_sourceRate VX_GUARDED_BY(m_statsLock);
  ValueRate m_preEncodingRate VX_GUARDED_BY(m_statsLock);

  mutable Utils::Mutex m_capturerLock;
  CaptureCallback* m_captureCallback VX_GUARDED_BY(m_capturerLock) = nullptr;
  float m_captureScaling VX_GUARDED_BY(m_capturerLock) = 1.0f;
};

} // namespace ViE
} // namespace kvx
