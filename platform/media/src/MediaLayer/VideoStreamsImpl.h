#pragma once

// The video stream implementations behind Call (not for users of the
// layer). Each stream runs one thread of its own: the send stream's encodes
// and paces, the receive stream's decodes; both send their RTCP from it.
// Packets go to the transport outside the stream's lock, so that a
// transport may deliver in place.

#include "MediaLayer/Rtp.h"
#include "MediaLayer/VideoRtp.h"
#include "MediaLayer/VideoStreams.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vxmedia {

// Bytes over a one-second window, as a rate.
class RateWindow {
public:
  void Add(size_t bytes, int64_t nowUs);
  uint32_t Bps(int64_t nowUs) const;
  uint32_t Count(int64_t nowUs) const; // items within the window

private:
  std::deque<std::pair<int64_t, size_t>> m_items;
  uint64_t m_bytes = 0;
};

class VideoSendStreamImpl : public VideoSendStream,
                            public VideoSinkInterface<VideoFrame>,
                            public EncodedImageCallback {
public:
  VideoSendStreamImpl(const Config& config, VideoEncoderConfig encoderConfig);
  ~VideoSendStreamImpl() override;

  void Start() override;
  void Stop() override;
  void SetSource(VideoSourceInterface<VideoFrame>* source,
                 const DegradationPreference& preference) override;
  void ReconfigureVideoEncoder(VideoEncoderConfig config) override;
  Stats GetStats() override;

  void OnFrame(const VideoFrame& frame) override;
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) override;

  void OnRtcp(const RtcpPacket& packet, int64_t nowUs);
  bool HasSsrc(uint32_t ssrc) const;

private:
  struct Layer {
    std::unique_ptr<VideoRtpSender> sender;
    RateWindow sent;
    int width = 0, height = 0;
    bool keyRequested = true;
    uint32_t ratedBps = 0;
  };
  struct Outgoing {
    bool rtcp;
    bool retransmit;
    std::vector<uint8_t> bytes;
  };

  void run();
  void encode(const VideoFrame& frame, std::unique_lock<std::mutex>& lock);
  bool initEncoder(int width, int height);
  void updateRates(bool force);
  void collect(int64_t nowUs);
  int64_t nextWakeUs(int64_t nowUs) const;

  const Config m_config;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  VideoEncoderConfig m_encoderConfig;
  bool m_reconfigure = true;
  bool m_feedback = false; // receiver feedback came: the send targets may move
  bool m_running = false, m_quit = false;
  std::thread m_thread;
  VideoSourceInterface<VideoFrame>* m_source = nullptr;
  std::optional<VideoFrame> m_pending;
  std::vector<Layer> m_layers;
  std::unique_ptr<VideoEncoder> m_encoder; // the thread's
  int m_encoderWidth = 0, m_encoderHeight = 0;
  double m_framerate = 30;
  RateWindow m_encoded, m_input;
  uint32_t m_dropped = 0;
  int64_t m_lastRatesUs = -1;
  std::vector<Outgoing> m_outgoing;
};

class VideoReceiveStreamImpl : public VideoReceiveStream, public DecodedImageCallback {
public:
  explicit VideoReceiveStreamImpl(const Config& config);
  ~VideoReceiveStreamImpl() override;

  void Start() override;
  void Stop() override;
  Stats GetStats() const override;

  int32_t Decoded(VideoFrame& picture) override;

  uint32_t remoteSsrc() const { return m_config.rtp.remote_ssrc; }
  void OnRtp(const RtpHeader& header, const uint8_t* packet, size_t length, int64_t nowUs);
  void OnRtcp(const RtcpPacket& packet, int64_t nowUs);

  // Whether a key frame of this size may reach the decoder: within the
  // negotiated largest frame (`maxFs` macroblocks of 16x16 pixels, no side
  // longer than the square root of eight times that, as the SDP parameter
  // "max-fs" bounds it), or within 3840x2160 either way round when none was
  // negotiated (`maxFs` 0). The decoder sizes its buffers from the header
  // alone: a few bytes declaring 16383x16383 would make it allocate
  // gigabytes before the data runs out.
  static bool KeyFrameFits(int width, int height, int64_t maxFs);

private:
  void run();

  const Config m_config;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_running = false, m_quit = false;
  std::thread m_thread;
  VideoRtpReceiver m_receiver;
  std::deque<AssembledFrame> m_frames;
  std::unique_ptr<VideoDecoder> m_decoder; // the thread's
  int m_payloadType = -1;
  RateWindow m_received;
  uint64_t m_headerBytes = 0, m_payloadBytes = 0, m_paddingBytes = 0;
  int m_width = 0, m_height = 0;
  uint32_t m_decodedFrames = 0, m_decodeErrors = 0, m_droppedPictures = 0;
  int64_t m_maxFs = 0;           // the negotiated largest frame in macroblocks (0: none)
  bool m_oversizeChain = false;  // the last key frame was too large: its deltas go too
  bool m_oversizeLogged = false; // said once per stream
  uint32_t m_oversizeKeyFrames = 0;
};

} // namespace vxmedia
