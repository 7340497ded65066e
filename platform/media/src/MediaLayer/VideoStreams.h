#pragma once

// A call's video streams. The send stream takes pictures from its source,
// encodes them (up to three simulcast layers, one source each) on a thread
// of its own, packetises and paces them and answers the receivers'
// feedback; the receive stream assembles the packets of one source and
// decodes them on a thread of its own into its renderer, sending NACK, PLI,
// REMB and receiver reports.

#include "MediaLayer/RefCount.h"
#include "MediaLayer/VideoCodecs.h"
#include "MediaLayer/VideoFrame.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vxmedia {

class Transport;

enum class DegradationPreference { DISABLED, MAINTAIN_FRAMERATE, MAINTAIN_RESOLUTION, BALANCED };
enum class RtcpMode { kOff, kCompound, kReducedSize };

// One simulcast layer as the send stream's encoder gets it (rates in bit/s).
struct VideoStream {
  size_t width = 0;
  size_t height = 0;
  int max_framerate = -1;
  int min_bitrate_bps = -1;
  int target_bitrate_bps = -1;
  int max_bitrate_bps = -1;
  int max_qp = -1;
  double bitrate_priority = 1.0;
  int num_temporal_layers = -1; // -1: not set
  bool active = true;
};

class VideoEncoderConfig {
public:
  enum class ContentType { kRealtimeVideo, kScreen };
  // Turns the configuration into the layers for a picture size.
  class VideoStreamFactoryInterface : public RefCountInterface {
  public:
    virtual std::vector<VideoStream> CreateEncoderStreams(int width, int height,
                                                          const VideoEncoderConfig& config) = 0;
  };

  VideoCodecType codec_type = kVideoCodecVP8;
  SdpVideoFormat video_format;
  ContentType content_type = ContentType::kRealtimeVideo;
  RefPtr<VideoStreamFactoryInterface> video_stream_factory;
  std::vector<VideoStream> simulcast_layers; // lowest first
  size_t number_of_streams = 1;
  int max_bitrate_bps = 0; // 0: the layers' sum
};

// Per-source RTP counters.
struct StreamDataCounters {
  struct Counter {
    uint64_t header_bytes = 0, payload_bytes = 0, padding_bytes = 0;
    uint32_t packets = 0;
    uint64_t TotalBytes() const { return header_bytes + payload_bytes + padding_bytes; }
  };
  Counter transmitted;
  Counter retransmitted;
};
struct RtcpStatistics {
  uint8_t fraction_lost = 0;
  int32_t packets_lost = 0;
  uint32_t jitter = 0;
};
struct RtcpPacketTypeCounter {
  uint32_t nack_packets = 0;
  uint32_t nack_requests = 0;
  uint32_t unique_nack_requests = 0;
  uint32_t pli_packets = 0;
  uint32_t fir_packets = 0;
};
struct FrameCounts {
  int key_frames = 0;
  int delta_frames = 0;
};

class VideoSendStream {
public:
  struct Config {
    explicit Config(Transport* transport) : send_transport(transport) {}
    Transport* send_transport;
    struct EncoderSettings {
      VideoEncoderFactory* encoder_factory = nullptr;
      VideoBitrateAllocatorFactory* bitrate_allocator_factory = nullptr;
    } encoder_settings;
    struct Rtp {
      std::vector<uint32_t> ssrcs; // one per layer, lowest first
      std::string payload_name;
      int payload_type = -1;
      size_t max_packet_size = 1200;
      struct Nack {
        int rtp_history_ms = 0;
      } nack;
      std::string c_name;
      // Key frames asked for by receivers (PLI, FIR) at most this often.
      int key_frame_interval_ms = 300;
    } rtp;
  };
  struct StreamStats {
    uint32_t total_bitrate_bps = 0;
    StreamDataCounters rtp_stats;
    int width = 0, height = 0;
    FrameCounts frame_counts;
    RtcpStatistics rtcp_stats;
    RtcpPacketTypeCounter rtcp_packet_type_counts;
    int64_t rtt_ms = -1;
    uint32_t target_bitrate_bps = 0;
  };
  struct Stats {
    int encode_frame_rate = 0;
    int input_frame_rate = 0;
    uint32_t frames_dropped = 0;
    std::map<uint32_t, StreamStats> substreams; // by SSRC
  };

  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The stream registers itself as the source's sink (null: none).
  virtual void SetSource(VideoSourceInterface<VideoFrame>* source,
                         const DegradationPreference& preference) = 0;
  virtual void ReconfigureVideoEncoder(VideoEncoderConfig config) = 0;
  virtual Stats GetStats() = 0;

protected:
  virtual ~VideoSendStream() = default;
};

class VideoReceiveStream {
public:
  struct Decoder {
    VideoDecoderFactory* decoder_factory = nullptr;
    SdpVideoFormat video_format;
    int payload_type = 0;
  };
  struct Config {
    explicit Config(Transport* rtcpTransport) : rtcp_send_transport(rtcpTransport) {}
    Transport* rtcp_send_transport;
    std::vector<Decoder> decoders;
    struct Rtp {
      uint32_t remote_ssrc = 0;
      uint32_t local_ssrc = 0;
      RtcpMode rtcp_mode = RtcpMode::kCompound;
      bool remb = false;
      bool transport_cc = false;
      struct RtcpXr {
        bool receiver_reference_time_report = false;
      } rtcp_xr;
      struct Nack {
        int rtp_history_ms = 0;
      } nack;
      int ulpfec_payload_type = -1;
      int red_payload_type = -1;
      uint32_t rtx_ssrc = 0;
    } rtp;
    VideoSinkInterface<VideoFrame>* renderer = nullptr;
    int render_delay_ms = 10;
    std::string c_name;
  };
  struct Stats {
    uint32_t remote_ssrc = 0;
    uint32_t total_bitrate_bps = 0;
    StreamDataCounters rtp_stats;
    FrameCounts frame_counts;
    RtcpStatistics rtcp_stats;
    RtcpPacketTypeCounter rtcp_packet_type_counts;
    int width = 0, height = 0;
    uint32_t frames_decoded = 0;
    uint32_t decode_errors = 0;
    uint32_t frames_dropped = 0;      // decoded, no free picture buffer to hand out
    uint32_t oversize_key_frames = 0; // larger than the stream may carry: not decoded
    uint64_t duplicates = 0, malformed = 0;
  };

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual Stats GetStats() const = 0;

protected:
  virtual ~VideoReceiveStream() = default;
};

} // namespace vxmedia
