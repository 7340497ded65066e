#pragma once

// The video stream implementations behind Call (not for users of the
// layer). Each stream runs one thread of its own: the send stream's encodes
// and paces, the receive stream's decodes; both send their RTCP from it.
// Packets go to the transport outside the stream's lock, so that a
// transport may deliver in place.

#include "MediaLayer/Rtp.h"
#include "MediaLayer/VideoRtp.h"
#include "MediaLayer/VideoStreams.h"
#include "Utils/ThreadAnnotations.h"

#include <condition_variable>
#include <deque>
#include <map>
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
  // Where a source's numbering stood when its stream went, so that a new
  // stream of the same source continues it: a receiver still holding the
  // old stream would otherwise take the new one's packets for old ones
  // (its key frame among them) and decode what follows against the old
  // pictures.
  struct SourceState {
    uint16_t sequence = 0;  // the next packet's
    uint16_t pictureId = 0; // the next picture's
  };
  using SourceStates = std::map<uint32_t, SourceState>; // by source

  VideoSendStreamImpl(const Config& config, VideoEncoderConfig encoderConfig,
                      SourceStates resume = SourceStates());
  ~VideoSendStreamImpl() override;
  // Ends the thread (no packet leaves afterwards); the destructor does it
  // too.
  void Quit();
  // Each source's state; for one that never sent, the state it was given.
  SourceStates sourceStates() const;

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
  // Lets go of the lock while the encoder runs.
  void encode(const VideoFrame& frame) VX_REQUIRES(m_mutex);
  bool initEncoder(int width, int height) VX_REQUIRES(m_mutex);
  void updateRates(bool force) VX_REQUIRES(m_mutex);
  void collect(int64_t nowUs) VX_REQUIRES(m_mutex);
  int64_t nextWakeUs(int64_t nowUs) const VX_REQUIRES(m_mutex);

  const Config m_config;
  mutable Utils::Mutex m_mutex;
  Utils::ConditionVariable m_wake;
  VideoEncoderConfig m_encoderConfig VX_GUARDED_BY(m_mutex);
  bool m_reconfigure VX_GUARDED_BY(m_mutex) = true;
  bool m_feedback VX_GUARDED_BY(m_mutex) =
      false; // receiver feedback came: the send targets may move
  bool m_running VX_GUARDED_BY(m_mutex) = false, m_quit VX_GUARDED_BY(m_mutex) = false;
  std::thread m_thread;
  VideoSourceInterface<VideoFrame>* m_source VX_GUARDED_BY(m_mutex) = nullptr;
  std::optional<VideoFrame> m_pending VX_GUARDED_BY(m_mutex);
  std::vector<Layer> m_layers VX_GUARDED_BY(m_mutex);
  std::unique_ptr<VideoEncoder> m_encoder; // the thread's
  int m_encoderWidth = 0, m_encoderHeight = 0;
  double m_framerate VX_GUARDED_BY(m_mutex) = 30;
  RateWindow m_encoded, m_input VX_GUARDED_BY(m_mutex);
  uint32_t m_dropped VX_GUARDED_BY(m_mutex) = 0;
  int64_t m_lastRatesUs VX_GUARDED_BY(m_mutex) = -1;
  std::vector<Outgoing> m_outgoing VX_GUARDED_BY(m_mutex);
  SourceStates m_resume VX_GUARDED_BY(m_mutex);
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
  mutable Utils::Mutex m_mutex;
  Utils::ConditionVariable m_wake;
  bool m_running VX_GUARDED_BY(m_mutex) = false, m_quit VX_GUARDED_BY(m_mutex) = false;
  std::thread m_thread;
  VideoRtpReceiver m_receiver;
  std::deque<AssembledFrame> m_frames VX_GUARDED_BY(m_mutex);
  std::unique_ptr<VideoDecoder> m_decoder; // the thread's
  int m_payloadType = -1;
  RateWindow m_received;
  uint64_t m_headerBytes VX_GUARDED_BY(m_mutex) = 0, m_payloadBytes = 0, m_paddingBytes = 0;
  int m_width = 0, m_height = 0;
  // Written by the decoding thread under the lock, which reads them without it.
  uint32_t m_decodedFrames = 0, m_decodeErrors = 0, m_droppedPictures = 0;
  int64_t m_maxFs = 0;           // the negotiated largest frame in macroblocks (0: none)
  bool m_oversizeChain = false;  // the last key frame was too large: its deltas go too
  bool m_oversizeLogged = false; // said once per stream
  uint32_t m_oversizeKeyFrames = 0;
};

} // namespace vxmedia
