#include "ViE/ReceiveStream.h"

#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "VoIPException.h"

#include "Log/Log.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/VideoStreams.h"

#include <algorithm>
#include <exception>

namespace kvx {
namespace ViE {

namespace {

// Called before a read with the byte count that read needs, so need(size, 3) must pass before
// data[2] is touched.
void need(unsigned size, unsigned bytes) {
  if (size < bytes) throw VoIPException("Malformed VP8 packet");
}

} // namespace

ReceiveStream::ReceiveStream(Channel* channel, const StreamSource& source)
    : RenderStream(channel, source) {}

ReceiveStream::~ReceiveStream() = default;

void ReceiveStream::start(const Config& config) {
  // Has to come before m_config is replaced: stop() destroys the old stream through the call
  // stored there.
  if (m_running) stop();
  m_config = config;
  // Set before the work that can throw, since stop() returns at once when this is false and would
  // then leave a failed start's registration and stream behind.
  m_running = true;
  m_decoded = false;
  try {
    startLocked();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, " Failed to start receive stream for channel(id="
                         << channelId() << ") from " << source().toString() << ": " << e.what());
    stop();
    throw std::exception();
  }
}

void ReceiveStream::startLocked() {
  const uint32_t id = channelId();
  VXLOGS(Log::INF, " Starting receive stream for channel(id=" << id << ") from "
                                                              << source().toString() << "...");
  init();
  if (m_config.noMedia) {
    renderEmptyFrame();
  } else {
    Codec codec;
    if (m_config.peerToPeer) {
      Codec::Type type = codec.type;
      unsigned width = 0, height = 0;
      // Only the codec type is taken from the override; the width and height are dropped. Without
      // an override the default codec stays.
      if (p2pCodecSettings(type, width, height)) codec.type = type;
    }
    auto engine = Engine::instance();
    webrtc::VideoReceiveStream::Decoder decoder;
    decoder.decoder_factory = engine ? engine->decoderFactory() : nullptr;
    decoder.video_format = vxmedia::SdpVideoFormat(codec.plName());
    decoder.payload_type = codec.plType();
    webrtc::VideoReceiveStream::Config c(m_config.transport);
    c.decoders.push_back(decoder);
    c.rtp.remote_ssrc = m_config.remoteSSRC;
    c.rtp.local_ssrc = m_config.localSSRC;
    c.rtp.rtcp_mode = webrtc::RtcpMode::kCompound;
    c.rtp.remb = true;
    c.rtp.transport_cc = false;
    c.rtp.rtcp_xr.receiver_reference_time_report = false;
    // A non-zero history turns on NACK, with packets up to five seconds old. The -1 payload types
    // below leave FEC and RED off.
    c.rtp.nack.rtp_history_ms = 5000;
    c.rtp.ulpfec_payload_type = -1;
    c.rtp.red_payload_type = -1;
    c.rtp.rtx_ssrc = 0;
    c.renderer = this;
    if (!m_config.call) throw VoIPException("No call for the receive stream");
    m_stream = m_config.call->CreateVideoReceiveStream(c);
    if (!m_stream) throw VoIPException("Failed to create receive stream");
    // Drawn before Start(), so that it can't replace a picture already decoded.
    if (source().bss) renderEmptyFrame();
    m_stream->Start();
  }
  VXLOGS(Log::INF, " Receive stream for channel(id=" << id << ") has been started");
}

void ReceiveStream::stop() {
  if (!m_running) return;
  const uint32_t id = channelId();
  VXLOGS(Log::INF, " Stopping receive stream(" << source().toString() << ") for channel(id=" << id
                                               << ") ...");
  m_running = false;
  reset();
  if (m_stream) {
    m_stream->Stop();
    // The stream goes back to the call that made it, so m_config must be unchanged since start().
    if (m_config.call) m_config.call->DestroyVideoReceiveStream(m_stream);
    m_stream = nullptr;
  }
  VXLOGS(Log::INF, " Receive stream(" << source().toString() << ") for channel(id=" << id
                                      << ") has been stopped");
}

void ReceiveStream::getStats(StreamStats& stats) {
  if (!m_running || !m_stream) return;
  const auto s = m_stream->GetStats();
  stats.bitrate = s.total_bitrate_bps;
  stats.transmittedBytes = static_cast<uint32_t>(s.rtp_stats.transmitted.TotalBytes());
  stats.transmittedPackets = s.rtp_stats.transmitted.packets;
  stats.retransmittedBytes = static_cast<uint32_t>(s.rtp_stats.retransmitted.TotalBytes());
  stats.retransmittedPackets = s.rtp_stats.retransmitted.packets;
  unsigned w = 0, h = 0;
  getFrameResolution(w, h);
  stats.width = w;
  stats.height = h;
  refreshDecodedRate();
  stats.decodeRate = std::max(0.0, decoderRate());
  stats.renderRate = std::max(0.0, renderRate());
  stats.keyFrames = static_cast<uint32_t>(s.frame_counts.key_frames);
  stats.deltaFrames = static_cast<uint32_t>(s.frame_counts.delta_frames);
  stats.fractionLost = s.rtcp_stats.fraction_lost;
  stats.cumulativeLost = static_cast<uint32_t>(s.rtcp_stats.packets_lost);
  stats.jitter = s.rtcp_stats.jitter;
  stats.nackPackets = s.rtcp_packet_type_counts.nack_packets;
  stats.nackRequests = s.rtcp_packet_type_counts.unique_nack_requests;
  stats.blackStream = source().bss;
}

void ReceiveStream::OnFrame(const webrtc::VideoFrame& frame) {
  // When the far side is first seen in this call: the time from a join to
  // its first picture is read from this line.
  if (!m_decoded.exchange(true))
    VXLOGS(Log::EVT,
           " Receive stream for channel(id=" << channelId() << ") from " << source().toString()
                                             << ": first picture decoded (" << frame.width() << "x"
                                             << frame.height() << ")");
  RenderFrame(frame);
}

Payload::Payload(const unsigned char* data, unsigned size) {
  if (!data || size == 0) throw VoIPException("Malformed payload size: empty");
  m_startOfPartition = (data[0] & 0x10) != 0;
  const unsigned partition = data[0] & 0x07;
  unsigned d = 1;
  if (data[0] & 0x80) { // X: extension byte
    need(size, 2);
    d = 2;
    const unsigned char ext = data[1];
    if (ext & 0x80) { // I: picture id, 15 bits when M is set
      need(size, 3);
      if (data[2] & 0x80) {
        need(size, 4);
        d = 4;
      } else {
        d = 3;
      }
    }
    // The increment counts the byte before its presence is checked. With a 15-bit picture id and
    // the L and T bits set, d goes from 4 to 5 to 6.
    if (ext & 0x40) need(size, ++d); // L: TL0PICIDX
    // T and K share one byte, so d grows by one even when both are set.
    if (ext & 0x30) need(size, ++d); // T or K: TID, Y, KEYIDX
  }
  // The start code's last byte is at d + 5.
  need(size, d + 6);
  const bool startCode = data[d + 3] == 0x9D && data[d + 4] == 0x01 && data[d + 5] == 0x2A;
  // The frame tag's P bit is 0 on key frames; the tag and the start code
  // mean something only at the start of the first partition.
  if (startCode && m_startOfPartition && partition == 0 && (data[d] & 0x01) == 0) {
    need(size, d + 11);
    m_keyFrame = true;
    // Little-endian, with the scaling in the top two bits: bytes 0x80 0x42 give 0x4280, masked to
    // 0x0280, a width of 640.
    m_width = ((unsigned(data[d + 7]) << 8) | data[d + 6]) & 0x3FFF;
    m_height = ((unsigned(data[d + 9]) << 8) | data[d + 8]) & 0x3FFF;
  }
}

} // namespace ViE
} // namespace kvx
