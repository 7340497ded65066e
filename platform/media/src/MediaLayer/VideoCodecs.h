#pragma once

// Video codecs of the layer: the encoder and decoder interfaces, their
// settings and the built-in factories (VP8 and VP9 on libvpx, tuned for
// real-time calls), and the bitrate allocator that splits a stream's rate
// over its simulcast layers. libvpx itself stays inside the sources.

#include "MediaLayer/VideoFrame.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vxmedia {

// Result codes of encoders and decoders.
constexpr int32_t WEBRTC_VIDEO_CODEC_OK = 0;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERROR = -1;
constexpr int32_t WEBRTC_VIDEO_CODEC_MEMORY = -3;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4;
constexpr int32_t WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED = -15;

enum VideoCodecType : int {
  kVideoCodecGeneric = 0,
  kVideoCodecVP8 = 1,
  kVideoCodecVP9 = 2,
  kVideoCodecH264 = 3,
};

// "VP8", "VP9", "H264", "Generic".
const char* CodecTypeToPayloadString(VideoCodecType type);

enum class VideoFrameType { kEmptyFrame = 0, kVideoFrameKey = 3, kVideoFrameDelta = 4 };

struct SdpVideoFormat {
  SdpVideoFormat() = default;
  explicit SdpVideoFormat(std::string n, std::map<std::string, std::string> params = {})
      : name(std::move(n)), parameters(std::move(params)) {}
  bool operator==(const SdpVideoFormat& o) const {
    return name == o.name && parameters == o.parameters;
  }
  std::string name;
  std::map<std::string, std::string> parameters;
};

// One simulcast layer; rates in kbit/s.
struct SimulcastStream {
  int width = 0;
  int height = 0;
  float maxFramerate = 0;
  unsigned numberOfTemporalLayers = 1;
  unsigned maxBitrate = 0;
  unsigned targetBitrate = 0;
  unsigned minBitrate = 0;
  unsigned qpMax = 56;
  bool active = true;
};

constexpr int kMaxSimulcastStreams = 3;

// Encoder and decoder settings; rates in kbit/s. With more than one
// simulcast stream, the streams (lowest first, as the libraries order
// them) give the layer sizes and rates, and the top one must have the
// codec's size.
struct VideoCodec {
  VideoCodecType codecType = kVideoCodecGeneric;
  uint16_t width = 0;
  uint16_t height = 0;
  unsigned startBitrate = 0;
  unsigned maxBitrate = 0;
  unsigned minBitrate = 0;
  uint32_t maxFramerate = 0;
  unsigned qpMax = 56;
  unsigned char numberOfSimulcastStreams = 0;
  SimulcastStream simulcastStream[kMaxSimulcastStreams];
  bool active = true;
};

// Bit/s per simulcast layer (spatial index) and temporal layer.
class VideoBitrateAllocation {
public:
  static constexpr size_t kMaxSpatial = 5;
  static constexpr size_t kMaxTemporal = 4;
  bool SetBitrate(size_t spatial, size_t temporal, uint32_t bps);
  uint32_t GetBitrate(size_t spatial, size_t temporal) const;
  uint32_t GetSpatialLayerSum(size_t spatial) const;
  bool IsSpatialLayerUsed(size_t spatial) const;
  uint32_t get_sum_bps() const;
  uint32_t get_sum_kbps() const { return (get_sum_bps() + 500) / 1000; }

private:
  uint32_t m_bps[kMaxSpatial][kMaxTemporal] = {};
  bool m_set[kMaxSpatial][kMaxTemporal] = {};
};

class EncodedImage {
public:
  const uint8_t* data() const { return m_data.data(); }
  size_t size() const { return m_data.size(); }
  void SetData(std::vector<uint8_t> data) { m_data = std::move(data); }
  void Append(const uint8_t* p, size_t n) { m_data.insert(m_data.end(), p, p + n); }
  void Clear() { m_data.clear(); }

  uint32_t Timestamp() const { return m_timestamp; }
  void SetTimestamp(uint32_t ts) { m_timestamp = ts; }
  int SpatialIndex() const { return m_spatialIndex; }
  void SetSpatialIndex(int i) { m_spatialIndex = i; }

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = VideoFrameType::kVideoFrameDelta;
  VideoRotation rotation_ = kVideoRotation_0;
  int qp_ = -1;

private:
  std::vector<uint8_t> m_data;
  uint32_t m_timestamp = 0;
  int m_spatialIndex = 0;
};

struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecGeneric;
  int simulcastIdx = 0;
  bool nonReference = false;
};

class EncodedImageCallback {
public:
  struct Result {
    enum Error { OK, ERROR_SEND_FAILED };
    explicit Result(Error e = OK) : error(e) {}
    Error error;
  };
  enum class DropReason { kDroppedByMediaOptimizations, kDroppedByEncoder };
  virtual ~EncodedImageCallback() = default;
  virtual Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) = 0;
  virtual void OnDroppedFrame(DropReason reason) { (void)reason; }
};

class VideoEncoder {
public:
  struct Settings {
    Settings(int cores, size_t maxPayload) : number_of_cores(cores), max_payload_size(maxPayload) {}
    int number_of_cores;
    size_t max_payload_size;
  };
  struct RateControlParameters {
    RateControlParameters() = default;
    RateControlParameters(const VideoBitrateAllocation& b, double fps)
        : bitrate(b), framerate_fps(fps) {}
    VideoBitrateAllocation bitrate;
    double framerate_fps = 0;
  };
  struct EncoderInfo {
    std::string implementation_name;
    bool supports_simulcast = false;
  };

  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncode(const VideoCodec* settings, const Settings& encoderSettings) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // frameTypes: one entry per simulcast layer; kVideoFrameKey asks for a
  // key frame on that layer. Null: the encoder decides.
  virtual int32_t Encode(const VideoFrame& frame,
                         const std::vector<VideoFrameType>* frameTypes) = 0;
  virtual void SetRates(const RateControlParameters& parameters) = 0;
  virtual EncoderInfo GetEncoderInfo() const = 0;
};

class DecodedImageCallback {
public:
  virtual ~DecodedImageCallback() = default;
  virtual int32_t Decoded(VideoFrame& decodedImage) = 0;
};

class VideoDecoder {
public:
  virtual ~VideoDecoder() = default;
  virtual int32_t InitDecode(const VideoCodec* settings, int32_t numberOfCores) = 0;
  virtual int32_t Decode(const EncodedImage& image, bool missingFrames, int64_t renderTimeMs) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual const char* ImplementationName() const = 0;
};

class VideoEncoderFactory {
public:
  virtual ~VideoEncoderFactory() = default;
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  // Null, with a log line, for a format the factory cannot make.
  virtual std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) = 0;
};

class VideoDecoderFactory {
public:
  virtual ~VideoDecoderFactory() = default;
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  virtual std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) = 0;
};

struct VideoBitrateAllocationParameters {
  VideoBitrateAllocationParameters(uint32_t totalBps, double fps)
      : total_bitrate_bps(totalBps), framerate(fps) {}
  uint32_t total_bitrate_bps;
  double framerate;
};

class VideoBitrateAllocator {
public:
  virtual ~VideoBitrateAllocator() = default;
  virtual VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) = 0;
};

class VideoBitrateAllocatorFactory {
public:
  virtual ~VideoBitrateAllocatorFactory() = default;
  virtual std::unique_ptr<VideoBitrateAllocator>
  CreateVideoBitrateAllocator(const VideoCodec& codec) = 0;
};

std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory();
std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory();
std::unique_ptr<VideoBitrateAllocatorFactory> CreateBuiltinVideoBitrateAllocatorFactory();

} // namespace vxmedia
