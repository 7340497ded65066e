/*
 * Turns pictures from one source into one or more simulcast RTP streams, on a thread that encodes,
 * paces and hands packets to the transport. OnFrame leaves the newest picture in a one-place slot;
 * run() takes it, sets up the encoder when size or configuration changed, and gets the output back
 * through OnEncodedImage, which passes it to that layer's sender. collect() draws the packets that
 * may leave now, and run() sends them with the lock released. Calls from other threads change
 * state under m_mutex and set flags or wake the thread, which alone drives the encoder.
 */
#include "MediaLayer/Logging.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoStreamsImpl.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <chrono>

namespace vxmedia {

int64_t NowUs();

// ---- rate window -------------------------------------------------------------------

void RateWindow::Add(size_t bytes, int64_t nowUs) {
  // Times are in microseconds and the window is one second. An item exactly 1,000,000 us old is
  // already out, here as in the two readers below.
  m_items.emplace_back(nowUs, bytes);
  m_bytes += bytes;
  while (!m_items.empty() && m_items.front().first <= nowUs - 1000000) {
    m_bytes -= m_items.front().second;
    m_items.pop_front();
  }
}

// Sums the items afresh instead of using m_bytes, which is only as recent as the last Add and may
// still include items that have aged out since. 125,000 bytes within the last second give
// 1,000,000 bps; a sum too large for 32 bits is capped, not wrapped.
uint32_t RateWindow::Bps(int64_t nowUs) const {
  uint64_t bytes = 0;
  for (const auto& i : m_items)
    if (i.first > nowUs - 1000000) bytes += i.second;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes * 8, UINT32_MAX));
}

// Counts items whatever their size, so frame rates are kept by adding items of zero bytes.
uint32_t RateWindow::Count(int64_t nowUs) const {
  uint32_t n = 0;
  for (const auto& i : m_items)
    if (i.first > nowUs - 1000000) ++n;
  return n;
}

// ---- send stream -------------------------------------------------------------------

namespace {
constexpr int64_t kIdleWakeUs = 100000; // reports and rates without traffic
} // namespace

VideoSendStreamImpl::VideoSendStreamImpl(const Config& config, VideoEncoderConfig encoderConfig,
                                         SourceStates resume)
    : m_config(config), m_encoderConfig(std::move(encoderConfig)), m_resume(std::move(resume)) {}

VideoSendStreamImpl::~VideoSendStreamImpl() {
  Quit();
}

// The source is detached first, so that its registration is gone before the thread ends. The flag
// is set under the lock so that the thread cannot miss it between its check and its wait, and the
// join is outside the lock because the thread needs the lock to leave its loop. A second call
// finds nothing to join, so the destructor may follow an explicit Quit.
void VideoSendStreamImpl::Quit() {
  SetSource(nullptr, DegradationPreference::DISABLED);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_quit = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

VideoSendStreamImpl::SourceStates VideoSendStreamImpl::sourceStates() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // Starts from the states no layer has taken up yet; a running sender's current numbers then
  // replace or join them. The result can be given to a new stream as its resume argument.
  SourceStates out = m_resume;
  for (const Layer& l : m_layers)
    if (l.sender) out[l.sender->ssrc()] = {l.sender->nextSequence(), l.sender->nextPictureId()};
  return out;
}

void VideoSendStreamImpl::Start() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_running = true;
  // The thread is made once and outlives Stop; a later Start just wakes it. A new thread blocks on
  // the mutex until this call returns.
  if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  m_wake.notify_all();
}

void VideoSendStreamImpl::Stop() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_running = false;
  // The waiting picture is discarded without counting as dropped, so that a later Start does not
  // begin with an old one.
  m_pending.reset();
}

void VideoSendStreamImpl::SetSource(VideoSourceInterface<VideoFrame>* source,
                                    const DegradationPreference&) {
  VideoSourceInterface<VideoFrame>* old = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    old = m_source;
    m_source = source;
  }
  // Outside the lock: a source may deliver a picture while it registers.
  if (old && old != source) old->RemoveSink(this);
  // The same source given again is not removed first, only registered again.
  if (source) source->AddOrUpdateSink(this, VideoSinkWants());
}

void VideoSendStreamImpl::ReconfigureVideoEncoder(VideoEncoderConfig config) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_encoderConfig = std::move(config);
  // Takes effect with the next picture, in encode(): the encoder may be busy outside the lock at
  // this moment.
  m_reconfigure = true;
}

void VideoSendStreamImpl::OnFrame(const VideoFrame& frame) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Pictures refused here count neither as input nor as dropped; those accepted count as input
    // even if a newer one replaces them before encoding.
    if (!m_running || !frame.video_frame_buffer()) return;
    m_input.Add(0, NowUs());
    // The encoder takes the latest picture; one it did not get to is dropped.
    if (m_pending) ++m_dropped;
    m_pending = frame;
    // A picture with only its capture time goes out at that time on the
    // 90 kHz RTP clock: without it every frame would carry one time stamp
    // and a receiver could not tell them apart.
    if (!frame.has_timestamp())
      m_pending->set_timestamp(static_cast<uint32_t>(frame.timestamp_us() * 9 / 100));
  }
  m_wake.notify_all();
}

bool VideoSendStreamImpl::HasSsrc(uint32_t ssrc) const {
  return std::find(m_config.rtp.ssrcs.begin(), m_config.rtp.ssrcs.end(), ssrc) !=
         m_config.rtp.ssrcs.end();
}

void VideoSendStreamImpl::OnRtcp(const RtcpPacket& packet, int64_t nowUs) {
  {
    // Until the first picture has set up the encoder there are no layers, and the packet reaches
    // no sender.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // A key-frame request is taken when the next picture is encoded: one
    // that came too soon after the last key frame waits there.
    for (Layer& l : m_layers)
      l.sender->OnRtcp(packet, nowUs);
    // The encoder is the thread's alone (it may be encoding right now,
    // outside the lock): the thread applies the new targets.
    m_feedback = true;
  }
  // Resends wait in the pacer.
  m_wake.notify_all();
}

// The layers for a picture size: the factory's when there is one, else the
// configuration's own.
bool VideoSendStreamImpl::initEncoder(int width, int height) {
  std::vector<VideoStream> streams =
      m_encoderConfig.video_stream_factory
          ? m_encoderConfig.video_stream_factory->CreateEncoderStreams(width, height,
                                                                       m_encoderConfig)
          : m_encoderConfig.simulcast_layers;
  // With no layers configured, one layer of the picture's own size is sent, and the defaults below
  // fill in its rates.
  if (streams.empty()) {
    VideoStream s;
    s.width = static_cast<size_t>(width);
    s.height = static_cast<size_t>(height);
    streams.push_back(s);
  }
  // Each layer needs its own SSRC: three streams with two SSRCs become two layers, the first two.
  // Without an SSRC nothing can be sent and the set-up fails.
  const size_t n = std::min(
      {streams.size(), m_config.rtp.ssrcs.size(), static_cast<size_t>(kMaxSimulcastStreams)});
  if (n == 0) return false;
  streams.resize(n);
  VideoCodec c;
  c.codecType = m_encoderConfig.codec_type;
  // The last layer kept gives the codec its overall size, and layers without a size of their own
  // take that size.
  const VideoStream& top = streams.back();
  c.width = static_cast<uint16_t>(top.width ? top.width : static_cast<size_t>(width));
  c.height = static_cast<uint16_t>(top.height ? top.height : static_cast<size_t>(height));
  c.numberOfSimulcastStreams = static_cast<unsigned char>(n);
  unsigned start = 0, minKbps = 0, maxKbps = 0;
  int fps = 0;
  for (size_t i = 0; i < n; ++i) {
    const VideoStream& s = streams[i];
    SimulcastStream& ss = c.simulcastStream[i];
    ss.width = static_cast<int>(s.width ? s.width : c.width);
    ss.height = static_cast<int>(s.height ? s.height : c.height);
    ss.maxFramerate = static_cast<float>(s.max_framerate > 0 ? s.max_framerate : 30);
    // The streams are in bits per second, the codec in kilobits, rounded down. A missing maximum
    // becomes 2000 kbps and a missing target becomes the maximum, so a stream with neither starts
    // at 2000.
    ss.minBitrate = static_cast<unsigned>(std::max(0, s.min_bitrate_bps) / 1000);
    ss.maxBitrate = static_cast<unsigned>(s.max_bitrate_bps > 0 ? s.max_bitrate_bps / 1000 : 2000);
    ss.targetBitrate = static_cast<unsigned>(
        s.target_bitrate_bps > 0 ? s.target_bitrate_bps / 1000 : static_cast<int>(ss.maxBitrate));
    ss.qpMax = static_cast<unsigned>(s.max_qp > 0 ? s.max_qp : 56);
    ss.active = s.active;
    start += ss.targetBitrate;
    minKbps += ss.minBitrate;
    maxKbps += ss.maxBitrate;
    fps = std::max(fps, static_cast<int>(ss.maxFramerate));
  }
  c.startBitrate = start;
  c.minBitrate = minKbps;
  c.maxBitrate = m_encoderConfig.max_bitrate_bps > 0
                     ? static_cast<unsigned>(m_encoderConfig.max_bitrate_bps / 1000)
                     : maxKbps;
  c.maxFramerate = static_cast<uint32_t>(fps);
  m_framerate = fps;

  // The encoder object is kept across set-ups, and a new size or configuration goes through
  // InitEncode again. The callback is registered before the first Encode, whose output would
  // otherwise have nowhere to go.
  if (!m_encoder) {
    VideoEncoderFactory* f = m_config.encoder_settings.encoder_factory;
    m_encoder = f ? f->CreateVideoEncoder(m_encoderConfig.video_format) : nullptr;
    if (!m_encoder) return false;
    m_encoder->RegisterEncodeCompleteCallback(this);
  }
  if (m_encoder->InitEncode(&c, VideoEncoder::Settings(1, m_config.rtp.max_packet_size)) !=
      WEBRTC_VIDEO_CODEC_OK) {
    VXM_LOG(LS_ERROR, "VideoSendStream: encoder refused " << c.width << "x" << c.height << ", " << n
                                                          << " layers");
    return false;
  }
  // One RTP source per layer; a layer keeps its numbering across
  // reconfigurations.
  m_layers.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Layer& l = m_layers[i];
    const SimulcastStream& ss = c.simulcastStream[i];
    if (!l.sender) {
      VideoRtpSender::Config sc;
      sc.ssrc = m_config.rtp.ssrcs[i];
      sc.payloadType = m_config.rtp.payload_type;
      sc.maxPacketSize = m_config.rtp.max_packet_size;
      sc.historyMs = m_config.rtp.nack.rtp_history_ms > 0 ? m_config.rtp.nack.rtp_history_ms : 0;
      sc.cname = m_config.rtp.c_name;
      sc.keyFrameIntervalMs = std::max(0, m_config.rtp.key_frame_interval_ms);
      // The upper 16 bits of the 32-bit product, so the same SSRC gives the same first number:
      // SSRC 1 starts at 40503.
      sc.firstSequence = static_cast<uint16_t>(sc.ssrc * 2654435761u >> 16);
      // A saved state overrides that start, so the numbering runs on where the earlier stream
      // stopped. It is erased once used, because from then on sourceStates() reads the live
      // sender.
      const auto resume = m_resume.find(sc.ssrc);
      if (resume != m_resume.end()) {
        sc.firstSequence = resume->second.sequence;
        sc.firstPictureId = resume->second.pictureId;
        m_resume.erase(resume);
      }
      sc.minBps = ss.minBitrate * 1000;
      sc.startBps = ss.targetBitrate * 1000;
      sc.maxBps = ss.maxBitrate * 1000;
      l.sender.reset(new VideoRtpSender(sc));
    } else {
      // An existing sender gets just the new limits; making it anew would restart its numbering.
      l.sender->SetRateLimits(ss.minBitrate * 1000, ss.maxBitrate * 1000);
    }
    // The first picture after a set-up is a key frame in each layer, as the encoder starts afresh.
    l.keyRequested = true;
    l.ratedBps = 0;
  }
  m_encoderWidth = width;
  m_encoderHeight = height;
  // Forced, because the encoder was just initialised and must be given its rates even where the
  // targets did not move.
  updateRates(true);
  return true;
}

// The encoder follows each layer's send target (receiver estimate and
// loss); the pacer runs at two and a half times their sum.
void VideoSendStreamImpl::updateRates(bool force) {
  if (!m_encoder || m_layers.empty()) return;
  VideoBitrateAllocation a;
  uint64_t sum = 0;
  bool changed = force;
  for (size_t i = 0; i < m_layers.size(); ++i) {
    const uint32_t t = m_layers[i].sender->targetBps();
    a.SetBitrate(i, 0, t);
    sum += t;
    const uint32_t was = m_layers[i].ratedBps;
    // Small moves are ignored to spare the encoder. From 1,000,000 bps a target must go above
    // 1,050,000 or down to 952,380 or less. The comparison is with the rate last applied, so slow
    // drift still adds up to a change; one layer changing is enough to set them all.
    if (t > was + was / 20 || t + t / 20 < was) changed = true;
  }
  if (!changed) return;
  for (size_t i = 0; i < m_layers.size(); ++i)
    m_layers[i].ratedBps = a.GetBitrate(i, 0);
  m_encoder->SetRates(VideoEncoder::RateControlParameters(a, m_framerate));
  // Each layer's pacer gets the full figure, not a share: targets of 500,000 and 1,500,000 give
  // every layer 5,000,000 bps. The floor of 100,000 keeps packets moving when the targets are very
  // low.
  for (Layer& l : m_layers)
    l.sender->SetPacingRate(std::max<uint64_t>(sum * 5 / 2, 100000));
}

// Called with m_mutex held and returns with it held, but releases it during Encode, so state read
// before that call may have changed after it.
void VideoSendStreamImpl::encode(const VideoFrame& frame) {
  const int w = frame.width(), h = frame.height();
  if (m_reconfigure || !m_encoder || w != m_encoderWidth || h != m_encoderHeight) {
    m_reconfigure = false;
    if (!initEncoder(w, h)) {
      ++m_dropped;
      return;
    }
  }
  std::vector<VideoFrameType> types(m_layers.size(), VideoFrameType::kVideoFrameDelta);
  for (size_t i = 0; i < m_layers.size(); ++i) {
    Layer& l = m_layers[i];
    // The encoder's own start needs a key frame at once; a receiver's
    // request is honoured at most once a key-frame interval.
    const bool asked = l.sender->TakeKeyFrameRequest(frame.timestamp());
    // The sender was asked before this test rather than inside it: with keyRequested set, the
    // short circuit would skip the call and leave a receiver's request to cause a second key
    // frame.
    if (l.keyRequested || asked) {
      types[i] = VideoFrameType::kVideoFrameKey;
      l.keyRequested = false;
    }
  }
  // The encoder is the thread's own; its output comes back through
  // OnEncodedImage, which takes the lock.
  m_mutex.unlock();
  int32_t r;
  // The lock object in run() does not know of this unlock and will release the mutex itself in the
  // end. It must therefore be locked again on both ways out, an exception included.
  try {
    r = m_encoder->Encode(frame, &types);
  } catch (...) {
    m_mutex.lock();
    throw;
  }
  m_mutex.lock();
  if (r != WEBRTC_VIDEO_CODEC_OK) ++m_dropped;
}

VideoSendStreamImpl::Result VideoSendStreamImpl::OnEncodedImage(const EncodedImage& image,
                                                                const CodecSpecificInfo* info) {
  const int64_t now = NowUs();
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // A negative index, from an image that names no layer, counts as layer 0. An index beyond the
  // current layers is refused.
  const size_t i = static_cast<size_t>(std::max(0, image.SpatialIndex()));
  if (i >= m_layers.size()) return Result(Result::ERROR_SEND_FAILED);
  Layer& l = m_layers[i];
  l.width = static_cast<int>(image._encodedWidth);
  l.height = static_cast<int>(image._encodedHeight);
  l.sender->SendFrame(image.data(), image.size(), image.Timestamp(),
                      image._frameType == VideoFrameType::kVideoFrameKey,
                      info && info->nonReference, now);
  // Counted for the first layer only, so that a picture encoded in three layers counts as one
  // frame.
  if (i == 0) m_encoded.Add(0, now);
  return Result();
}

// Moves what may leave now into m_outgoing while the lock is held, which lets run() send it
// without the lock. The byte count includes resends, so the reported bitrate does too.
void VideoSendStreamImpl::collect(int64_t nowUs) {
  Pacer::Packet p;
  for (Layer& l : m_layers) {
    while (l.sender->NextPacket(nowUs, &p)) {
      l.sent.Add(p.bytes.size(), nowUs);
      m_outgoing.push_back({false, p.retransmit, std::move(p.bytes)});
    }
    std::vector<uint8_t> report;
    if (l.sender->MakeRtcp(nowUs, false, &report))
      m_outgoing.push_back({true, false, std::move(report)});
  }
}

// A negative time means that a layer has nothing waiting. At 1,000,000 us, with one layer due at
// 1,004,000 and another idle, the result is 1,004,000; with all idle it is 1,100,000.
int64_t VideoSendStreamImpl::nextWakeUs(int64_t nowUs) const {
  int64_t at = nowUs + kIdleWakeUs;
  for (const Layer& l : m_layers) {
    const int64_t next = l.sender->NextSendUs(nowUs);
    if (next >= 0) at = std::min(at, next);
  }
  return at;
}

void VideoSendStreamImpl::run() {
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  std::vector<Outgoing> sending;
  while (!m_quit) {
    // Feedback comes before the picture, so that the picture is encoded at the new targets.
    if (m_feedback) {
      m_feedback = false;
      updateRates(false);
    }
    if (m_running && m_pending) {
      // The slot is emptied before encoding, because OnFrame may fill it again while encode() has
      // the lock released.
      VideoFrame frame = std::move(*m_pending);
      m_pending.reset();
      encode(frame);
      continue;
    }
    const int64_t now = NowUs();
    if (!m_running) {
      // No time limit: while stopped there is nothing to send, and Start or Quit wakes the thread.
      // The loop checks the flags again after any wake.
      m_wake.wait(lock);
      continue;
    }
    collect(now);
    // Targets are also looked at about once a second while running, so they are followed even when
    // no RTCP arrives.
    if (now - m_lastRatesUs >= 1000000) {
      m_lastRatesUs = now;
      updateRates(false);
    }
    if (!m_outgoing.empty()) {
      // Swapped, so the two vectors take turns and keep their storage. Sending without the lock
      // keeps a slow transport from holding up OnFrame and OnRtcp.
      sending.swap(m_outgoing);
      lock.unlock();
      for (const Outgoing& o : sending) {
        // Without a transport the batch is discarded by the clear below, not kept for later.
        if (!m_config.send_transport) break;
        if (o.rtcp) {
          m_config.send_transport->SendRtcp(o.bytes.data(), o.bytes.size());
        } else {
          PacketOptions opt;
          opt.isRetransmit = o.retransmit;
          m_config.send_transport->SendRtp(o.bytes.data(), o.bytes.size(), opt);
        }
      }
      sending.clear();
      lock.lock();
      // Goes round again instead of waiting: a wake-up sent while the lock was released found
      // nobody waiting, and only a fresh look at the flags catches what it announced.
      continue;
    }
    const int64_t wakeUs = nextWakeUs(now);
    m_wake.wait_for(lock, std::chrono::microseconds(std::max<int64_t>(wakeUs - now, 0)));
  }
}

VideoSendStream::Stats VideoSendStreamImpl::GetStats() {
  const int64_t now = NowUs();
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  Stats s;
  s.encode_frame_rate = static_cast<int>(m_encoded.Count(now));
  s.input_frame_rate = static_cast<int>(m_input.Count(now));
  s.frames_dropped = m_dropped;
  for (const Layer& l : m_layers) {
    const VideoRtpSender::Stats r = l.sender->GetStats();
    StreamStats& st = s.substreams[l.sender->ssrc()];
    st.total_bitrate_bps = l.sent.Bps(now);
    // Our packets carry a 12-byte header and no padding.
    st.rtp_stats.transmitted.packets = static_cast<uint32_t>(r.packets);
    // The byte totals include headers: 100 packets of 110,000 bytes in all are 1,200 header and
    // 108,800 payload bytes.
    st.rtp_stats.transmitted.header_bytes = 12 * r.packets;
    st.rtp_stats.transmitted.payload_bytes = r.bytes - 12 * r.packets;
    st.rtp_stats.retransmitted.packets = static_cast<uint32_t>(r.retransmittedPackets);
    st.rtp_stats.retransmitted.header_bytes = 12 * r.retransmittedPackets;
    st.rtp_stats.retransmitted.payload_bytes = r.retransmittedBytes - 12 * r.retransmittedPackets;
    st.width = l.width;
    st.height = l.height;
    st.frame_counts.key_frames = static_cast<int>(r.keyFrames);
    st.frame_counts.delta_frames = static_cast<int>(r.frames - r.keyFrames);
    st.rtcp_stats.fraction_lost = r.fractionLost;
    st.rtcp_stats.packets_lost = r.cumulativeLost;
    st.rtcp_stats.jitter = r.jitter;
    st.rtcp_packet_type_counts.nack_packets = static_cast<uint32_t>(r.nacksReceived);
    st.rtcp_packet_type_counts.nack_requests = static_cast<uint32_t>(r.nackRequests);
    st.rtcp_packet_type_counts.unique_nack_requests = static_cast<uint32_t>(r.uniqueNackRequests);
    st.rtcp_packet_type_counts.pli_packets = static_cast<uint32_t>(r.plisReceived);
    st.rtcp_packet_type_counts.fir_packets = static_cast<uint32_t>(r.firsReceived);
    st.rtt_ms = r.rttMs;
    st.target_bitrate_bps = l.sender->targetBps();
  }
  return s;
}

} // namespace vxmedia
