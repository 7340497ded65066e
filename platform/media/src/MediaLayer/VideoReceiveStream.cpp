/*
 * Turns the RTP packets of one remote video source into pictures for a renderer. Callers push
 * packets and RTCP in; the receiver assembles whole frames, which queue up for one thread that
 * decodes them and, when no frame waits, sends the feedback due. One mutex guards the queue, the
 * receiver and the counters, and it is released around decoding, rendering and sending. Start must
 * come before packets count for anything, and Stop joins the thread.
 */
#include "MediaLayer/Logging.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoStreamsImpl.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vxmedia {

int64_t NowUs();

namespace {

// Both the thread's longest sleep and, as 20 ms, the check interval given to the receiver, whose
// NACK timing relies on it. Changing only one of the two would break that.
constexpr int64_t kRtcpCheckUs = 20000;
// Whole frames waiting for the decoder; more means it cannot keep up, and
// the chain starts again at a key frame.
constexpr size_t kMaxQueuedFrames = 60;

VideoRtpReceiver::Config receiverConfig(const VideoReceiveStream::Config& c) {
  VideoRtpReceiver::Config r;
  r.localSsrc = c.rtp.local_ssrc;
  r.remoteSsrc = c.rtp.remote_ssrc;
  r.nack = c.rtp.nack.rtp_history_ms > 0;
  if (r.nack) r.nackHistoryMs = c.rtp.nack.rtp_history_ms;
  r.remb = c.rtp.remb;
  r.cname = c.c_name;
  r.checkIntervalMs = kRtcpCheckUs / 1000;
  return r;
}

// The largest frame the first decoder's format allows ("max-fs", in
// macroblocks); 0 when it names none.
int64_t negotiatedMaxFs(const VideoReceiveStream::Config& c) {
  // The first decoder with a factory settles the answer, even when it names no limit; later ones
  // are not looked at.
  for (const VideoReceiveStream::Decoder& d : c.decoders) {
    if (!d.decoder_factory) continue;
    auto it = d.video_format.parameters.find("max-fs");
    if (it == d.video_format.parameters.end()) return 0;
    char* end = nullptr;
    const long long v = std::strtoll(it->second.c_str(), &end, 10);
    // The whole value must be a positive number: "3600" gives 3600, while "3600x", "-5" and an
    // empty value give 0, which means no limit was negotiated.
    return end && *end == 0 && v > 0 ? static_cast<int64_t>(v) : 0;
  }
  return 0;
}

constexpr int kMaxWidth = 3840, kMaxHeight = 2160; // without a negotiated maximum

} // namespace

bool VideoReceiveStreamImpl::KeyFrameFits(int width, int height, int64_t maxFs) {
  if (width <= 0 || height <= 0) return true; // no size read: the decoder judges
  if (maxFs <= 0)
    return (width <= kMaxWidth && height <= kMaxHeight) ||
           (width <= kMaxHeight && height <= kMaxWidth);
  // Sizes round up to whole macroblocks. With maxFs 3600, 1280x720 is 80 x 45 = 3600 and fits,
  // while 1920x1080 is 120 x 68 = 8160 and does not. The side limit, here about 169.7, also
  // refuses long thin frames: 2880x16 is only 180 macroblocks but 180 wide.
  const int64_t w = (width + 15) / 16, h = (height + 15) / 16;
  const double side = std::sqrt(8.0 * static_cast<double>(maxFs));
  return w * h <= maxFs && static_cast<double>(w) <= side && static_cast<double>(h) <= side;
}

VideoReceiveStreamImpl::VideoReceiveStreamImpl(const Config& config)
    : m_config(config), m_receiver(receiverConfig(config)), m_maxFs(negotiatedMaxFs(config)) {}

VideoReceiveStreamImpl::~VideoReceiveStreamImpl() {
  Stop();
}

void VideoReceiveStreamImpl::Start() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // A second Start must not assign over a running std::thread, which would end the process.
  if (m_running) return;
  m_running = true;
  m_quit = false;
  m_thread = std::thread([this] { run(); });
}

// The lock is let go before the join because the thread needs it to see m_quit. A call from the
// decoding thread itself, such as from the renderer's callback, could not join.
void VideoReceiveStreamImpl::Stop() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_running) return;
    m_running = false;
    m_quit = true;
  }
  m_wake.notify_all();
  // No picture reaches the renderer once Stop returns.
  if (m_thread.joinable()) m_thread.join();
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_frames.clear();
}

void VideoReceiveStreamImpl::OnRtp(const RtpHeader& h, const uint8_t* packet, size_t length,
                                   int64_t nowUs) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_running) return;
    m_payloadType = h.payloadType;
    m_received.Add(length, nowUs);
    m_headerBytes += h.headerLength;
    m_payloadBytes += h.payloadLength;
    // Unsigned arithmetic: header and payload together must not exceed length. A packet of 1200
    // bytes with 12 of header and 1180 of payload has 8 of padding.
    m_paddingBytes += length - h.headerLength - h.payloadLength;
    m_receiver.OnRtp(h, packet, length, nowUs);
    AssembledFrame f;
    // One packet can release several frames, when it fills the gap that later whole frames were
    // waiting behind.
    while (m_receiver.PopFrame(&f)) {
      if (m_frames.size() >= kMaxQueuedFrames) {
        m_frames.clear();
        m_receiver.RequestKeyFrame();
      }
      m_frames.push_back(std::move(f));
    }
  }
  // The thread decodes and sends what feedback is due at once.
  m_wake.notify_all();
}

void VideoReceiveStreamImpl::OnRtcp(const RtcpPacket& packet, int64_t nowUs) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_receiver.OnRtcp(packet, nowUs);
}

// Runs inside Decode, so run() must not hold m_mutex then. The raised count is how run() learns
// that a picture came out.
int32_t VideoReceiveStreamImpl::Decoded(VideoFrame& picture) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_width = picture.width();
    m_height = picture.height();
    ++m_decodedFrames;
  }
  if (m_config.renderer) m_config.renderer->OnFrame(picture);
  return 0;
}

void VideoReceiveStreamImpl::run() {
  // The decoder lives on this thread.
  for (const Decoder& d : m_config.decoders)
    if (d.decoder_factory) {
      m_decoder = d.decoder_factory->CreateVideoDecoder(d.video_format);
      if (m_decoder) break;
    }
  if (m_decoder) {
    VideoCodec c;
    c.codecType = kVideoCodecVP8;
    c.width = 1280;
    c.height = 720;
    m_decoder->InitDecode(&c, 1);
    m_decoder->RegisterDecodeCompleteCallback(this);
  } else {
    // The thread carries on without a decoder: RTCP still goes out, and each frame that reaches
    // the decoding step counts as a decode error.
    VXM_LOG(LS_ERROR, "VideoReceiveStream: no decoder for source " << m_config.rtp.remote_ssrc);
  }
  Utils::UniqueLock<Utils::Mutex> lock(m_mutex);
  std::vector<uint8_t> rtcp;
  while (!m_quit) {
    if (!m_frames.empty()) {
      AssembledFrame f = std::move(m_frames.front());
      m_frames.pop_front();
      // Only a key frame changes the verdict; delta frames inherit it. With maxFs 3600, a
      // 1920x1080 key frame and its deltas are skipped until a key frame that fits, such as
      // 1280x720, arrives.
      if (f.keyFrame) m_oversizeChain = !KeyFrameFits(f.width, f.height, m_maxFs);
      if (m_oversizeChain) {
        // Never handed to the decoder (nor the frames that build on it);
        // the sender is asked for a key frame it may send.
        if (f.keyFrame) {
          ++m_oversizeKeyFrames;
          m_receiver.RequestKeyFrame();
          if (!m_oversizeLogged) {
            m_oversizeLogged = true;
            VXM_LOG(LS_WARNING, "VideoReceiveStream: key frame of "
                                    << f.width << "x" << f.height << " from source "
                                    << m_config.rtp.remote_ssrc
                                    << " is larger than the stream may carry; dropped");
          }
        }
        continue;
      }
      lock.unlock();
      EncodedImage img;
      img.SetData(std::move(f.data));
      img.SetTimestamp(f.timestamp);
      img._frameType =
          f.keyFrame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
      img._encodedWidth = static_cast<uint32_t>(f.width);
      img._encodedHeight = static_cast<uint32_t>(f.height);
      // An OK result with this count unchanged is treated as a failure too, so the decoder has to
      // deliver its picture before Decode returns.
      const uint32_t before = m_decodedFrames; // written on this thread only
      const int32_t r =
          m_decoder ? m_decoder->Decode(img, false, NowUs() / 1000) : WEBRTC_VIDEO_CODEC_ERROR;
      lock.lock();
      if (r == WEBRTC_VIDEO_CODEC_MEMORY) {
        // Decoded, but every picture buffer is still held by the renderer:
        // the picture is lost, the references are intact, no key frame is
        // needed.
        ++m_droppedPictures;
      } else if (r != WEBRTC_VIDEO_CODEC_OK || m_decodedFrames == before) {
        ++m_decodeErrors;
        m_receiver.RequestKeyFrame();
      }
      continue;
    }
    const int64_t now = NowUs();
    // MakeRtcp changes state, taking the due NACKs and restarting the report interval, so with
    // RTCP off it is not called at all.
    if (m_config.rtp.rtcp_mode != RtcpMode::kOff && m_receiver.MakeRtcp(now, &rtcp)) {
      lock.unlock();
      if (m_config.rtcp_send_transport)
        m_config.rtcp_send_transport->SendRtcp(rtcp.data(), rtcp.size());
      lock.lock();
      continue;
    }
    // The timeout matters because reports, NACK retries and stall checks fall due without a packet
    // to wake the thread. An early wake is harmless, as the loop checks everything again.
    m_wake.wait_for(lock, std::chrono::microseconds(kRtcpCheckUs));
  }
  lock.unlock();
  // Released on the thread that created it, and before Stop returns, so the callback pointer never
  // outlives this object.
  if (m_decoder) m_decoder->Release();
  m_decoder.reset();
}

VideoReceiveStream::Stats VideoReceiveStreamImpl::GetStats() const {
  const int64_t now = NowUs();
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const VideoRtpReceiver::Stats r = m_receiver.GetStats();
  Stats s;
  s.remote_ssrc = m_config.rtp.remote_ssrc;
  s.total_bitrate_bps = m_received.Bps(now);
  // Counts duplicates and malformed packets too, as the byte totals below do.
  s.rtp_stats.transmitted.packets = static_cast<uint32_t>(r.packets);
  s.rtp_stats.transmitted.header_bytes = m_headerBytes;
  s.rtp_stats.transmitted.payload_bytes = m_payloadBytes;
  s.rtp_stats.transmitted.padding_bytes = m_paddingBytes;
  // Packets that filled a hole, so merely reordered ones can be among them.
  s.rtp_stats.retransmitted.packets = static_cast<uint32_t>(r.retransmittedPackets);
  s.rtp_stats.retransmitted.payload_bytes = r.retransmittedBytes;
  s.frame_counts.key_frames = static_cast<int>(r.keyFrames);
  s.frame_counts.delta_frames = static_cast<int>(r.deltaFrames);
  s.rtcp_stats.fraction_lost = r.fractionLost;
  s.rtcp_stats.packets_lost = r.cumulativeLost;
  s.rtcp_stats.jitter = r.jitter;
  s.rtcp_packet_type_counts.nack_packets = static_cast<uint32_t>(r.nackPackets);
  s.rtcp_packet_type_counts.unique_nack_requests = static_cast<uint32_t>(r.nackRequests);
  s.rtcp_packet_type_counts.pli_packets = static_cast<uint32_t>(r.plisSent);
  s.width = m_width;
  s.height = m_height;
  s.frames_decoded = m_decodedFrames;
  s.decode_errors = m_decodeErrors;
  // Only pictures lost for want of a free buffer; skipped oversize frames and cleared queues are
  // not in it.
  s.frames_dropped = m_droppedPictures;
  s.oversize_key_frames = m_oversizeKeyFrames;
  s.duplicates = r.duplicates;
  s.malformed = r.malformed;
  return s;
}

} // namespace vxmedia
