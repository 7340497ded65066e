/*
 * Compares each new configuration with the running one and rebuilds just the parts that differ:
 * capturer settings, capture module, or the library's send stream. Pictures that match the codec's
 * size are shown and passed to the library's sink; a mismatch posts a task that destroys the
 * stream and makes it again for the real size. Encoded packets return through the transport
 * callbacks, which check the session id inside the SSRC before passing them on. Control and
 * picture threads share state under several locks: where two are held, the stream lock is the
 * outer one and the config, sink or stats lock the inner one. A stream must be destroyed before
 * the call that made it is replaced or cleared.
 */
#include "ViE/SendStream.h"
#include "Utils/ThreadAnnotations.h"

#include "EventsBroadcaster.h"
#include "RTPPacket.h"
#include "ViE/Channel.h"
#include "ViE/DeviceManager.h"
#include "ViE/Engine.h"
#include "ViE/Factory.h"
#include "ViE/Profile.h"
#include "VoIPException.h"

#include "Log/Log.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/VideoCapture.h"
#include "MediaLayer/VideoStreams.h"

#include <boost/asio/post.hpp>
#include <libyuv/rotate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace kvx {
namespace ViE {

namespace {

// A device with just a name, or just an id, still counts as a device.
bool emptyDevice(const Device& d) {
  return d.id().empty() && d.name().empty();
}

// 0x12345678 becomes 0x78563412. Applying it twice gives the value back, so the same function
// builds an SSRC and reads it.
uint32_t byteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A quarter turn makes 1280x720 into 720x1280; a half turn keeps the sides.
bool swapsSides(CaptureRotation::Type r) {
  return r == CaptureRotation::R90 || r == CaptureRotation::R270;
}

bool swapsSides(webrtc::VideoRotation r) {
  return r == vxmedia::kVideoRotation_90 || r == vxmedia::kVideoRotation_270;
}

// Present-day values are positive, which leaves -1 free to mark m_firstFrameTimeUs as unset.
int64_t utcNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Hands the encoder the layers the send stream computed, whatever size a
// picture has.
class StreamFactory : public webrtc::VideoEncoderConfig::VideoStreamFactoryInterface {
public:
  StreamFactory(const Codec& codec, int flowsMask, uint32_t sessionID)
      : m_codec(codec), m_flowsMask(flowsMask), m_sessionID(sessionID) {}
  std::vector<webrtc::VideoStream>
  CreateEncoderStreams(int, int, const webrtc::VideoEncoderConfig& c) override {
    // The two size arguments are ignored. createStream sets number_of_streams from this same
    // vector, so the library gets as many layers as it was told to expect.
    return c.simulcast_layers;
  }

  const Codec& codec() const { return m_codec; }
  int flowsMask() const { return m_flowsMask; }
  uint32_t sessionID() const { return m_sessionID; }

private:
  // Copies made at creation, so the getters need no lock while m_codec changes under the stream
  // lock.
  const Codec m_codec;
  const int m_flowsMask;
  const uint32_t m_sessionID;
};

} // namespace

// start returns early when this holds, so a field missing here would let a change to it go
// unnoticed. Call, transport and callback compare by address.
bool SendStream::Config::operator==(const Config& o) const {
  return device == o.device && capability == o.capability && sessionID == o.sessionID &&
         call == o.call && transport == o.transport && externalCapability == o.externalCapability &&
         externalFrame == o.externalFrame && externalCapture == o.externalCapture &&
         viewLayout == o.viewLayout && captureCallback == o.captureCallback &&
         captureScaling == o.captureScaling && selfView == o.selfView && peerToPeer == o.peerToPeer;
}

SendStream::SendStream(Channel* channel)
    : RenderStream(channel, StreamSource()), m_capturer(this), m_sourceRate(10),
      m_preEncodingRate(10) {}

SendStream::~SendStream() {
  // The owner stops first; what is left must not call back into a half
  // destroyed object.
  m_capturer.stop();
  if (m_captureModule) {
    m_captureModule->DeRegisterCaptureDataCallback();
    // The capture callback is removed before the camera stops, so stopping cannot deliver a
    // picture here. An external module is fed by the application and is not stopped.
    if (!m_externalCapturer && m_captureModule->CaptureStarted()) m_captureModule->StopCapture();
    m_captureModule = nullptr;
  }
  destroyStream();
}

// ---- configuration ------------------------------------------------------------------

void SendStream::start(const Config& newConfig) {
  // m_config takes the whole new configuration only at the end, once each step has succeeded; the
  // capture fields go in earlier because the helpers below read them from there.
  if (newConfig == m_config) return;
  try {
    // Handled apart from the capture settings, so a new callback or scaling alone leaves the
    // module and the send stream running.
    if (newConfig.captureCallback != m_config.captureCallback ||
        newConfig.captureScaling != m_config.captureScaling)
      onSetupCapturer(newConfig);

    const bool captureChange = newConfig.device != m_config.device ||
                               newConfig.capability != m_config.capability ||
                               newConfig.externalCapture != m_config.externalCapture ||
                               newConfig.externalCapability != m_config.externalCapability ||
                               newConfig.externalFrame != m_config.externalFrame ||
                               newConfig.peerToPeer != m_config.peerToPeer;
    bool rebuild = false;
    if (captureChange) {
      // Both old values are taken before m_config and m_captureCapability are overwritten; they
      // decide further down whether the module can stay.
      const Device oldDevice = m_config.device;
      const DevCapability oldCapture = captureCapability();
      rebuild = true;
      // With all of these equal, one of the two capabilities must have changed. A new camera
      // capability during external capture, for example, needs no new stream.
      if (newConfig.device == m_config.device &&
          newConfig.externalCapture == m_config.externalCapture &&
          newConfig.externalFrame == m_config.externalFrame &&
          newConfig.peerToPeer == m_config.peerToPeer) {
        const bool usedChanged = newConfig.externalCapture
                                     ? newConfig.externalCapability != m_config.externalCapability
                                     : newConfig.capability != m_config.capability;
        if (!usedChanged) rebuild = false; // only the capability of the other mode
      }
      m_config.device = newConfig.device;
      m_config.capability = newConfig.capability;
      m_config.externalCapture = newConfig.externalCapture;
      m_config.externalCapability = newConfig.externalCapability;
      m_config.externalFrame = newConfig.externalFrame;
      m_config.peerToPeer = newConfig.peerToPeer;

      // A chosen device also needs a capability other than the default one, unless pictures come
      // from outside; without a device only external capture can run.
      const bool setUp = !emptyDevice(m_config.device)
                             ? (m_config.capability != DevCapability() || m_config.externalCapture)
                             : m_config.externalCapture;
      if (!setUp) {
        // A device that merely lacks a capability leaves the present module alone; a removed
        // device takes it down.
        if (emptyDevice(m_config.device)) destroyCaptureModule(true);
      } else {
        {
          Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
          // Starts again from the request, dropping any size an earlier peer-to-peer choice or
          // reconfiguration wrote here. It has to precede setupP2PCapability, which adjusts it,
          // and composeCodecSettings, which reads the result.
          m_captureCapability = m_config.capability;
        }
        if (m_config.peerToPeer) setupP2PCapability();
        const Codec codec = composeCodecSettings(
            m_config.externalCapture ? m_config.externalCapability : captureCapability(), false);
        {
          Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
          m_codec = codec;
        }
        resetFailbackCounters();
        // Compared after the peer-to-peer choice, so a changed request that ends at the same
        // camera mode keeps the module. External capture gets a new module each time.
        if (oldDevice != m_config.device || oldCapture != captureCapability() ||
            m_config.externalCapture) {
          destroyCaptureModule(true);
          if (m_config.externalCapture)
            createExternalCapturer();
          else
            createCaptureModule();
        }
      }
    }

    webrtc::Call* call;
    webrtc::Transport* transport;
    uint32_t sessionID;
    bool peerToPeer;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_configLock);
      call = m_call, transport = m_transport, sessionID = m_sessionID, peerToPeer = m_peerToPeer;
    }
    // A stream belongs to the call that made it and its SSRCs contain the session id, so neither
    // can change under a running stream.
    if (rebuild || newConfig.call != call || newConfig.transport != transport ||
        newConfig.sessionID != sessionID || newConfig.peerToPeer != peerToPeer) {
      // Comes before m_call is replaced, because destroyStream hands the stream back to the call
      // stored there, which must still be the one that made it.
      destroyStream();
      {
        Utils::LockGuard<Utils::Mutex> lock(m_configLock);
        m_call = newConfig.call;
        m_transport = newConfig.transport;
        m_sessionID = newConfig.sessionID;
        m_peerToPeer = newConfig.peerToPeer;
      }
      if (m_captureModule && newConfig.call && newConfig.transport && m_flowsMask > 0)
        createStream();
    }
    m_config = newConfig;
  } catch (...) {
    // stop also resets m_config, so a failed configuration passed in again is not mistaken for one
    // already applied.
    stop();
    throw;
  }
}

// Fits the camera to the peer-to-peer codec's size. An exact match wins; otherwise the mode with
// the most pixels below the wanted count. For 1280x720 (921600 pixels) with modes 640x360, 960x540
// and 1920x1080 it takes 960x540 (518400). Larger modes, and modes of equal area but other sides,
// are passed over.
void SendStream::setupP2PCapability() {
  Codec::Type type = Codec::VP8;
  unsigned w = 0, h = 0;
  if (!p2pCodecSettings(type, w, h) || w == 0 || h == 0) return;
  auto engine = Engine::instance();
  auto manager = engine ? engine->deviceManager() : boost::shared_ptr<DeviceManager>();
  if (!manager) return;
  const uint64_t want = uint64_t(w) * h;
  bool exact = false, found = false;
  DevCapability best;
  const uint32_t n = manager->numberOfDevCapabilities(m_config.device);
  for (uint32_t i = 0; i < n && !exact; ++i) {
    DevCapability c;
    // An index the manager cannot describe is passed over; the search goes on with the next.
    if (!manager->devCapability(i, m_config.device, c)) continue;
    const uint64_t pixels = uint64_t(c.width) * c.height;
    if (c.width == w && c.height == h) {
      best = c;
      exact = found = true;
    } else if (pixels < want && (!found || pixels > uint64_t(best.width) * best.height)) {
      best = c;
      found = true;
    }
  }
  // Taken only after the search, so OnFrame need not wait while the devices are queried.
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  if (!found) {
    // A size the camera cannot give: keep the requested one rather than
    // asking the camera for nothing.
    VXLOGS(Log::WRN, "Can't find capability(" << w << "x" << h << ") for P2P, keeping "
                                              << m_captureCapability.width << "x"
                                              << m_captureCapability.height);
    return;
  }
  if (!exact)
    VXLOGS(Log::WRN, "Can't find exact capability(" << w << "x" << h << ") "
                                                    << "for P2P, closest found is " << best.width
                                                    << "x" << best.height);
  // Only the size is replaced; frame rate, raw format and rotation stay as requested.
  m_captureCapability.width = best.width;
  m_captureCapability.height = best.height;
}

// Bitrates and frame rate come from the profile that fits the capability. The size comes from that
// profile too when start asks, but from the capability itself when a reconfiguration must match
// the pictures that really arrive.
Codec SendStream::composeCodecSettings(const DevCapability& capability, bool useCapabilitySize) {
  Codec codec;
  const bool p2p = m_config.peerToPeer;
  Profile profile =
      Profile::find(capability.width, capability.height, capability.fps, FlowQuality::Q720p, p2p);
  if (p2p) {
    Codec::Type type = codec.type;
    unsigned w = 0, h = 0;
    // Only the codec type is used here; the size was already applied to the capture capability by
    // setupP2PCapability.
    if (p2pCodecSettings(type, w, h)) codec.type = type;
  } else if (uint64_t(capability.width) * capability.height > 1280u * 720u) {
    // Above 720p only peer to peer.
    profile = Profile::find(1280, 720, capability.fps, FlowQuality::Q720p, false);
  }
  codec.width = useCapabilitySize ? capability.width : profile.width();
  codec.height = useCapabilitySize ? capability.height : profile.height();
  // The profile is looked up with the unturned sides and the result is turned afterwards: 1280x720
  // at 90 degrees gives a 720x1280 codec.
  if (swapsSides(capability.rotation)) std::swap(codec.width, codec.height);
  codec.minKbps = profile.minBitrate();
  codec.maxKbps = profile.maxBitrate();
  codec.fps = profile.framerate();
  codec.rawFormat = capability.rawFormat;
  codec.rotation = capability.rotation;
  // The camera's name and quality flag matter only while the camera is the source; external
  // pictures keep the profile's bitrates.
  if (!m_config.externalCapture) {
    if (m_config.device.useMaxQuality()) {
      VXLOGS(Log::EVT,
             "Improving bitrate for selected NDI camera(" << m_config.device.name() << ")");
      codec.minKbps = 1200, codec.maxKbps = 1500;
    }
    if (m_config.device.name().find("NDI") != std::string::npos) {
      VXLOGS(Log::EVT,
             "Improving bitrate for selected NDI camera(" << m_config.device.name() << ")");
      // Replaces the profile's range with 1200 to 1500 kbit/s whatever the picture size.
      codec.minKbps = 1200, codec.maxKbps = 1500;
    }
  }
  return codec;
}

void SendStream::configureFlows(int mask) {
  // Layers and SSRCs are fixed when a stream is made, so a new mask needs a new stream. Mask 0
  // leaves none.
  if (mask == m_flowsMask) return;
  m_flowsMask = mask;
  destroyStream();
  webrtc::Call* call;
  webrtc::Transport* transport;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_configLock);
    call = m_call, transport = m_transport;
  }
  // start checks the same conditions, so whichever arrives last, the mask or the configuration,
  // creates the stream.
  if (m_captureModule && call && transport && mask > 0) createStream();
}

void SendStream::setSpectatorMode(bool on) {
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  // OnFrame still shows pictures in the self view in this mode but no longer passes them to the
  // encoder's sink.
  m_spectatorMode = on;
}

void SendStream::stop() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    // Set first: a reconfiguration that was posted but has not run yet sees it and leaves without
    // making a stream.
    m_stopped = true;
  }
  // Needs m_call, so the pointers are cleared only at the end.
  destroyStream();
  destroyCaptureModule(true);
  // A zero size gives quality -1, which the channel hears about if it had another value before.
  updateQuality(0, 0, 0);
  m_config = Config();
  Utils::LockGuard<Utils::Mutex> lock(m_configLock);
  m_call = nullptr, m_transport = nullptr, m_sessionID = 0, m_peerToPeer = false;
}

void SendStream::detachTransport() {
  // A later start with the same transport then differs from m_config and is not skipped.
  m_config.transport = nullptr;
  // SendRtp and SendRtcp hold this lock while they use the transport, so taking it waits for a
  // packet in progress; after that they find null.
  Utils::LockGuard<Utils::Mutex> lock(m_configLock);
  m_transport = nullptr;
}

// ---- the library's send stream ---------------------------------------------------------

int SendStream::overallMaxBitrateBps() {
  // Counts all three layers at 1280x720 and 30 frames, whatever the mask or codec. If their maxima
  // were 1000, 400 and 100 kbit/s, the result would be 2 * 1500 * 1000 = 3000000 bit/s.
  const FlowQuality::Type flows[] = {FlowQuality::Q720p, FlowQuality::Q360p, FlowQuality::Q180p};
  uint32_t kbps = 0;
  for (auto f : flows)
    kbps += Profile::find(1280, 720, 30, f, false).maxBitrate();
  // Twice the layers' sum, counted in bit/s as the library counts it.
  return static_cast<int>(2 * kbps * 1000);
}

void SendStream::createStream() {
  // Held to the end, so other threads find either no stream or a finished one.
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  VXLOGS(Log::INF, " Starting send stream for channel(id=" << channelId() << "): flows_mask="
                                                           << m_flowsMask << " ...");
  // A second stream would overwrite the only pointer to the first, which could then no longer be
  // destroyed.
  if (m_stream) throw VoIPException("Video send stream already exists");
  auto engine = Engine::instance();
  webrtc::Call* call;
  uint32_t sessionID;
  {
    Utils::LockGuard<Utils::Mutex> l(m_configLock);
    call = m_call, sessionID = m_sessionID;
  }
  if (!call) throw VoIPException("Failed to create send stream");

  // This object is the stream's transport: encoded packets come back through SendRtp and SendRtcp.
  webrtc::VideoSendStream::Config config(this);
  config.encoder_settings.encoder_factory = engine ? engine->encoderFactory() : nullptr;
  config.encoder_settings.bitrate_allocator_factory =
      engine ? engine->bitrateAllocatorFactory() : nullptr;
  config.rtp.payload_name = m_codec.plName();
  config.rtp.payload_type = m_codec.plType();
  // Sent packets stay available for five seconds to answer retransmission requests.
  config.rtp.nack.rtp_history_ms = 5000;
  // In bytes; leaves room for the lower headers within the usual 1500-byte Ethernet MTU.
  config.rtp.max_packet_size = 1200;

  webrtc::VideoEncoderConfig encoder;
  encoder.codec_type =
      static_cast<webrtc::VideoCodecType>(Codec::convertTypeToNative(m_codec.type));
  encoder.video_format = vxmedia::SdpVideoFormat(m_codec.plName());
  encoder.content_type = webrtc::VideoEncoderConfig::ContentType::kRealtimeVideo;
  encoder.video_stream_factory = vxmedia::makeRef<StreamFactory>(m_codec, m_flowsMask, sessionID);
  encoder.max_bitrate_bps = overallMaxBitrateBps();

  // Counts down so that the smallest layer comes first, the order simulcast expects. Mask 5 gives
  // 180p (bit 2), then 720p (bit 0). Layers and SSRCs are appended in the same pass, so equal
  // indexes belong together.
  for (int n = 2; n >= 0; --n) {
    if (!(m_flowsMask & (1 << n))) continue;
    const auto flow = static_cast<FlowQuality::Type>(n);
    webrtc::VideoStream layer;
    layer.max_qp = 56;
    layer.bitrate_priority = 1.0;
    layer.active = true;
    // The 720p layer uses the codec settings directly, with the real picture size and any raised
    // camera bitrate; the smaller ones take the limits of their own profiles.
    if (n == 0) {
      layer.width = m_codec.width;
      layer.height = m_codec.height;
      layer.max_framerate = static_cast<int>(m_codec.fps);
      layer.min_bitrate_bps = static_cast<int>(m_codec.minKbps * 1000);
      layer.target_bitrate_bps = layer.max_bitrate_bps = static_cast<int>(m_codec.maxKbps * 1000);
    } else {
      // m_codec holds turned sides, but profiles are looked up unturned. A 720x1280 codec is
      // looked up as 1280x720, and a 640x360 result is turned back into 360x640.
      const bool swap = swapsSides(m_codec.rotation);
      uint32_t lw = swap ? m_codec.height : m_codec.width;
      uint32_t lh = swap ? m_codec.width : m_codec.height;
      const Profile p = Profile::find(lw, lh, m_codec.fps, flow, false);
      // Shrinks only when the picture has at least as many pixels as the profile; a smaller one
      // keeps its size instead of being enlarged.
      if (uint64_t(lw) * lh >= uint64_t(p.width()) * p.height()) lw = p.width(), lh = p.height();
      if (swap) std::swap(lw, lh);
      layer.width = lw;
      layer.height = lh;
      layer.max_framerate = static_cast<int>(p.framerate());
      layer.min_bitrate_bps = static_cast<int>(p.minBitrate() * 1000);
      layer.target_bitrate_bps = layer.max_bitrate_bps = static_cast<int>(p.maxBitrate() * 1000);
    }
    encoder.simulcast_layers.push_back(layer);
    // The top four bits hold the layer's image size code, the lower 28 the session id, which must
    // therefore fit in 28 bits. Code 9 with id 0x0123456 gives 0x90123456, sent as SSRC
    // 0x56341290. SendRtp and getStats undo this.
    const uint32_t word =
        (static_cast<uint32_t>(FlowQuality::typeToImageSize(flow)) << 28) | sessionID;
    config.rtp.ssrcs.push_back(byteSwap(word));
  }
  encoder.number_of_streams = encoder.simulcast_layers.size();

  m_stream = call->CreateVideoSendStream(config, encoder);
  if (!m_stream) throw VoIPException("Failed to create send stream");
  // With degradation disabled the library does not lower size or frame rate by itself, so layer
  // sizes change only when the stream is made again.
  m_stream->SetSource(this, webrtc::DegradationPreference::DISABLED);
  m_stream->Start();
  VXLOGS(Log::INF, " Send stream for channel(id=" << channelId() << ") has been started");
  // Lets OnFrame compare pictures with m_codec again.
  m_reconfiguring = false;
}

void SendStream::destroyStream() {
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  // Makes the call harmless without a stream, so callers need not check first.
  if (!m_stream) return;
  VXLOGS(Log::INF, " Stopping send stream for channel(id=" << channelId() << ") ...");
  m_stream->Stop();
  webrtc::Call* call;
  {
    Utils::LockGuard<Utils::Mutex> l(m_configLock);
    call = m_call;
  }
  // The call made the stream and frees it, so the pointer is dead from here on and is cleared at
  // once.
  if (call) call->DestroyVideoSendStream(m_stream);
  m_stream = nullptr;
  VXLOGS(Log::INF, " Send stream for channel(id=" << channelId() << ") has been stopped");
}

bool SendStream::hasStream() const {
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  return m_stream != nullptr;
}

// Returns a copy, which the caller can read without the lock while a reconfiguration replaces the
// original.
Codec SendStream::codec() const {
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  return m_codec;
}

DevCapability SendStream::captureCapability() const {
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  return m_captureCapability;
}

SendStream::Counters SendStream::counters() const {
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  return m_counters;
}

// ---- pictures ----------------------------------------------------------------------

void SendStream::onSourceFrameCaptured(const Size& source, const Size& scaled) {
  Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
  m_sourceSize = source;
  // OnFrame compares this size with the picture it gets to tell whether a second halving is due.
  m_scaledSize = scaled;
  m_sourceRate.update(1);
}

void SendStream::OnFrame(const webrtc::VideoFrame& frame) {
  const int64_t nowUs = utcNowUs();
  uint32_t expectedW, expectedH;
  PlatformCaptureEngine engine;
  RawFormat::Type format;
  bool reconfiguring;
  {
    // Copied so that the lock is free again before the application's callback runs.
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    expectedW = m_codec.width, expectedH = m_codec.height;
    engine = m_captureEngine, format = m_captureFormat;
    reconfiguring = m_reconfiguring;
  }
  bool skipped = false;
  float scale = 1.0f;
  {
    // Held during the callback, so the callback cannot be replaced while it is running.
    Utils::LockGuard<Utils::Mutex> lock(m_capturerLock);
    if (m_captureCallback &&
        !m_captureCallback->onCapturedVideoFrame(frame.video_frame_buffer(), frame.timestamp_us()))
      skipped = true; // taken over: neither shown nor sent
    else
      scale = m_captureScaling;
  }
  if (!skipped) {
    Size scaledSize;
    if (scale < 1.0f) {
      Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
      scaledSize = m_scaledSize;
    }
    // The codec's sides are turned, the frame's are not: a 1280x720 frame marked 90 degrees is
    // checked against a 720x1280 codec turned back to 1280x720.
    if (swapsSides(frame.rotation())) std::swap(expectedW, expectedH);
    // The first picture shows that this capture engine and format work, so they are confirmed once
    // while the time is unset.
    if (m_firstFrameTimeUs < 0) {
      if (auto e = Engine::instance()) e->setConfirmedCaptureSettings(engine, format);
      m_firstFrameTimeUs = nowUs;
    }
    uint32_t w = static_cast<uint32_t>(frame.width()), h = static_cast<uint32_t>(frame.height());
    // At the smallest scale the capturer delivers half size and onSinkFrame halves again, so the
    // check must use the final size: a 1280x720 source arrives as 640x360 and is compared as
    // 320x180.
    const bool halve =
        scale <= kMinScale && uint64_t(w) * h == uint64_t(scaledSize.width) * scaledSize.height;
    if (halve) w /= 2, h /= 2;
    // While a reconfiguration is pending, pictures are counted but neither shown nor sent.
    if (!reconfiguring) {
      if (w != expectedW || h != expectedH) {
        VXLOG(Log::FLT, "Found capturing mismatch: got(%i,%i) instead of (%i,%i)", int(w), int(h),
              int(expectedW), int(expectedH));
        bool post = false;
        {
          Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
          // The copy read above may be out of date. Whoever sets the flag under the lock posts the
          // task, so a run of mismatched pictures starts one reconfiguration.
          if (!m_reconfiguring) m_reconfiguring = post = true;
        }
        if (post) reconfigureEncoder(int(w), int(h), frame.rotation());
      } else {
        // Held through display and encoding, so destroyStream cannot remove the stream while a
        // picture is on its way into it.
        Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
        webrtc::VideoFrame picture = frame;
        bool rotate;
        rtc::VideoSinkInterface<webrtc::VideoFrame>* sink;
        {
          Utils::LockGuard<Utils::Mutex> l(m_sinkLock);
          rotate = m_sinkWants.rotation_applied;
          sink = m_sink;
        }
        const auto& src = frame.video_frame_buffer();
        // The sink can ask for pixels that are already turned; otherwise the picture keeps its
        // rotation mark.
        if (rotate && frame.rotation() != vxmedia::kVideoRotation_0 && src) {
          const bool swap = swapsSides(frame.rotation());
          auto dst = webrtc::I420Buffer::Create(swap ? src->height() : src->width(),
                                                swap ? src->width() : src->height());
          if (dst) {
            // Takes the source's width and height; the target was created with its sides already
            // swapped. The cast relies on both enums counting in degrees.
            libyuv::I420Rotate(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(),
                               src->DataV(), src->StrideV(), dst->MutableDataY(), dst->StrideY(),
                               dst->MutableDataU(), dst->StrideU(), dst->MutableDataV(),
                               dst->StrideV(), src->width(), src->height(),
                               static_cast<libyuv::RotationMode>(frame.rotation()));
            // Marked as unrotated, since the pixels are now turned and a receiver would otherwise
            // turn them again.
            picture = webrtc::VideoFrame(dst, vxmedia::kVideoRotation_0, frame.timestamp_us());
          }
        }
        RenderFrame(picture);
        if (sink && !m_spectatorMode) onSinkFrame(picture, scale, scaledSize);
      }
    }
  }
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  // Skipped and mismatched pictures count as captured too.
  ++m_counters.captured;
  {
    Utils::LockGuard<Utils::Mutex> l(m_statsLock);
    m_preEncodingRate.update(1);
  }
  if (skipped) ++m_counters.skipped;
}

// Under the stream lock.
void SendStream::onSinkFrame(const webrtc::VideoFrame& frame, float scale, const Size& scaledSize) {
  // Stays empty unless the second halving happens; getStats then reports the capturer's scaled
  // size instead.
  Size sent;
  webrtc::VideoFrame picture = frame;
  const auto& src = frame.video_frame_buffer();
  if (src && scale <= kMinScale &&
      uint64_t(frame.width()) * frame.height() == uint64_t(scaledSize.width) * scaledSize.height) {
    // The capturer scaled by one half; the quarter takes a second halving.
    auto half = webrtc::I420Buffer::Create(frame.width() / 2, frame.height() / 2);
    if (half) {
      half->ScaleFrom(*src);
      picture = webrtc::VideoFrame(half, vxmedia::kVideoRotation_0, frame.timestamp_us());
      sent = Size(static_cast<uint32_t>(half->width()), static_cast<uint32_t>(half->height()));
    }
  }
  rtc::VideoSinkInterface<webrtc::VideoFrame>* sink;
  {
    Utils::LockGuard<Utils::Mutex> l(m_sinkLock);
    // Copied out so the sink lock is free during delivery and does not hold up AddOrUpdateSink or
    // RemoveSink.
    sink = m_sink;
  }
  if (sink) sink->OnFrame(picture);
  Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
  m_sentSize = sent;
}

void SendStream::reconfigureEncoder(int width, int height, webrtc::VideoRotation rotation) {
  auto engine = Engine::instance();
  if (!engine) return;
  // Keeps the object alive until the posted task has run, even if its owner lets go of it first.
  boost::shared_ptr<SendStream> self = shared_from_this();
  boost::asio::post(engine->ioService(), [self, width, height, rotation] {
    // An exception leaving the handler would pass out of the io service's run call, so it ends
    // here in the log.
    try {
      self->onReconfigureEncoder(width, height, rotation);
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Encoder reconfiguration failed: " << e.what());
    }
  });
}

void SendStream::onReconfigureEncoder(int width, int height, webrtc::VideoRotation rotation) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    if (m_stopped) {
      VXLOGS(Log::WRN, "Skipping encoder reconfigure");
      return;
    }
  }
  VXLOG(Log::EVT, "Reconfiguring encoder with resolution(%i,%i)", width, height);
  // Remembered because without a stream, for example with mask 0, only the codec is updated and
  // none is created.
  const bool hadStream = hasStream();
  if (hadStream) destroyStream();
  DevCapability capability;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    // Writes the real size and rotation into the capability in use, so captureCapability reports
    // what the camera gives.
    DevCapability& c = m_config.externalCapture ? m_config.externalCapability : m_captureCapability;
    c.width = static_cast<uint32_t>(width);
    c.height = static_cast<uint32_t>(height);
    c.rotation = CaptureRotation::convertFromNative(static_cast<int>(rotation));
    capability = c;
  }
  // Takes the size as it arrived, so the next pictures pass the check in OnFrame. If 640x480
  // arrives instead of 1280x720, the codec becomes 640x480.
  const Codec codec = composeCodecSettings(capability, true);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    m_codec = codec;
    // Cleared here as well as in createStream, since without a stream createStream is not called
    // and pictures would stay blocked.
    m_reconfiguring = false;
  }
  if (hadStream) createStream();
  updateQuality(static_cast<unsigned>(width), static_cast<unsigned>(height), capability.fps);
}

// ---- packets -----------------------------------------------------------------------

bool SendStream::SendRtp(const uint8_t* packet, size_t length,
                         const webrtc::PacketOptions& options) {
  // Held while the packet is handed over, which is what lets detachTransport wait for it.
  Utils::LockGuard<Utils::Mutex> lock(m_configLock);
  if (!m_transport) return true;
  uint32_t ssrc = 0;
  try {
    ssrc = RTPPacket(packet, static_cast<unsigned>(length)).SSRC();
  } catch (const std::exception&) {
    VXLOGS(Log::FLT, "Drop video packet: not RTP");
    return true;
  }
  // Undoes the layout from createStream: 0x56341290 swaps to 0x90123456, and masking off the layer
  // code leaves 0x0123456. Packets of each layer of the session therefore pass.
  if ((byteSwap(ssrc) & 0x0FFFFFFFu) == m_sessionID)
    m_transport->SendRtp(packet, length, options);
  else
    VXLOG(Log::FLT, "Drop video packet(ssrc=0x%x) - unknown SSRC", ssrc);
  return true;
}

bool SendStream::SendRtcp(const uint8_t* packet, size_t length) {
  Utils::LockGuard<Utils::Mutex> lock(m_configLock);
  // Control packets go out without a session check.
  if (m_transport) m_transport->SendRtcp(packet, length);
  return true;
}

void SendStream::AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                 const rtc::VideoSinkWants& wants) {
  Utils::LockGuard<Utils::Mutex> lock(m_sinkLock);
  // One sink at a time: a later one replaces the earlier.
  m_sink = sink;
  m_sinkWants = wants;
}

void SendStream::RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) {
  Utils::LockGuard<Utils::Mutex> lock(m_sinkLock);
  // Compared first, so a late removal of an old sink does not clear its successor.
  if (m_sink == sink) m_sink = nullptr;
}

// ---- statistics and quality --------------------------------------------------------------

void SendStream::getStats(StreamStats* stats, CaptureStats& capture) {
  bool haveLibrary = false;
  webrtc::VideoSendStream::Stats library;
  {
    // Covers just the library's snapshot and is released before the stats lock is taken.
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    if (m_stream) {
      library = m_stream->GetStats();
      haveLibrary = true;
    }
  }
  if (m_captureModule) {
    Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
    capture.src_frame = m_sourceSize;
    // The sent size is set only after a second halving and is then the true one.
    capture.scaled_frame = m_sentSize != Size() ? m_sentSize : m_scaledSize;
    capture.src_rate = m_sourceRate.rate();
    capture.pre_rate = m_preEncodingRate.rate();
  }
  if (haveLibrary) {
    capture.post_rate = library.encode_frame_rate;
    for (const auto& entry : library.substreams) {
      // Swapping back brings the layer code to the top four bits: 0x56341290 gives 9, the 360p
      // entry. Codes other than 9 and 12 go to the 720p entry.
      const uint32_t code = byteSwap(entry.first) >> 28;
      const int flow = code == 9    ? FlowQuality::Q360p
                       : code == 12 ? FlowQuality::Q180p
                                    : FlowQuality::Q720p;
      const auto& s = entry.second;
      StreamStats& out = stats[flow];
      out.bitrate = s.total_bitrate_bps;
      out.transmittedBytes = static_cast<uint32_t>(s.rtp_stats.transmitted.TotalBytes());
      out.transmittedPackets = s.rtp_stats.transmitted.packets;
      out.retransmittedBytes = static_cast<uint32_t>(s.rtp_stats.retransmitted.TotalBytes());
      out.retransmittedPackets = s.rtp_stats.retransmitted.packets;
      out.width = static_cast<uint32_t>(s.width);
      out.height = static_cast<uint32_t>(s.height);
      out.decodeRate = static_cast<uint32_t>(std::max(0, library.encode_frame_rate));
      // The camera's rate stands in for a render rate on the sending side; a negative value
      // becomes 0.
      out.renderRate = static_cast<uint32_t>(std::max(0, capture.src_rate));
      out.keyFrames = static_cast<uint32_t>(s.frame_counts.key_frames);
      out.deltaFrames = static_cast<uint32_t>(s.frame_counts.delta_frames);
      out.fractionLost = s.rtcp_stats.fraction_lost;
      out.cumulativeLost = static_cast<uint32_t>(s.rtcp_stats.packets_lost);
      out.jitter = s.rtcp_stats.jitter;
      out.nackPackets = s.rtcp_packet_type_counts.nack_packets;
      out.nackRequests = s.rtcp_packet_type_counts.unique_nack_requests;
      out.blackStream = false;
    }
  }
  // The rates are measured separately, so a later stage can briefly read higher than an earlier
  // one. The limits keep source >= pre >= post: 30, 31, 32 becomes 30, 30, 30.
  if (capture.pre_rate > capture.src_rate) capture.pre_rate = capture.src_rate;
  if (capture.post_rate > capture.pre_rate) capture.post_rate = capture.pre_rate;
}

void SendStream::updateQuality(unsigned width, unsigned height, unsigned fps) {
  // 0 is the best quality and 2 the lowest; -1 means none, for a zero side or a profile type not
  // listed below.
  int quality = -1;
  if (width && height) {
    switch (Profile::find(width, height, fps, FlowQuality::Q720p, false).type()) {
    case Profile::High:
    case Profile::Top:
      quality = 0;
      break;
    case Profile::Normal:
      quality = 1;
      break;
    case Profile::Low:
      quality = 2;
      break;
    }
  }
  // The channel hears only of changes. The new value is stored before the call, so a repeat from
  // inside the callback ends here.
  if (quality == m_sendQuality) return;
  m_sendQuality = quality;
  if (channel()) channel()->onSendQualityChanged(quality);
}

} // namespace ViE
} // namespace kvx
