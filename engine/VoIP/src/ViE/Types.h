#pragma once

// The video engine's value types: raw formats, rotations, flow qualities and
// codecs with their media-library numbering, capture devices and modes,
// sizes, the identity of a received stream, frame buffers, a sliding-window
// rate meter and the statistics records. All copyable, none locks.

#include "MediaLayer/RefCount.h"

#include <boost/shared_array.hpp>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace vxmedia {
class I420Buffer;
class VideoFrame;
} // namespace vxmedia

namespace kvx {
namespace ViE {

struct RawFormat {
  enum Type : int {
    I420 = 0,
    YV12 = 1,
    YUY2 = 2,
    UYVY = 3,
    IYUV = 4,
    NV12 = 5,
    NV21 = 6,
    ARGB = 7,
    ABGR = 8,
    RGB24 = 9,
    RGB565 = 10,
    ARGB4444 = 11,
    ARGB1555 = 12,
    BGRA = 13,
    MJPEG = 14,
    Unknown = 15,
  };
  static const char* toString(Type type);
  // The media library's raw video type number (0 for anything unknown).
  static int convertToNative(Type type);
  static Type convertFromNative(int native);
  static int bitsPerPixel(Type type);
};

struct CaptureRotation {
  enum Type : int { R0 = 0, R90 = 90, R180 = 180, R270 = 270 };
  static const char* toString(Type type);
  static int convertToNative(Type type);
  static Type convertFromNative(int native);
};

struct Size {
  Size() = default;
  Size(uint32_t w, uint32_t h) : width(w), height(h) {}
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
  std::string toString() const;

  uint32_t width = 0;
  uint32_t height = 0;
};

struct FlowQuality {
  enum Type : int { Q720p = 0, Q360p = 1, Q180p = 2 };
  static const char* toString(Type type);
  // The bridge's image-size code: 720p 3, 360p 9, 180p 12, else 0.
  static int typeToImageSize(Type type);
  static Type imageSizeToType(int code);
  // Layers a camera sends when the quality is its best.
  static int typeToNumOfStreams(int type);
  static Type sizeToType(const Size& size);
};

enum ViewLayout : uint32_t { Sidebar = 0, Gallery = 1 };
enum RewindDirection : uint32_t { RewindBack = 0, RewindForward = 1 };

// The platform's camera back end: this platform has one, 0; -1 is none.
typedef int PlatformCaptureEngine;

struct Codec {
  enum Type : int { VP8 = 0, VP9 = 1, H264 = 2 };

  // RTP payload type: VP8 120, VP9 121, H264 122, else -1.
  int plType() const;
  // "VP8", "VP9", "H264" or "UNKNOWN".
  const char* plName() const;
  // The media library's codec type: VP8 1, VP9 2, H264 3, else -1.
  static int convertTypeToNative(Type type);
  std::string toString() const;

  Type type = VP8;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  uint32_t minKbps = 0;
  uint32_t maxKbps = 0;
  RawFormat::Type rawFormat = RawFormat::Unknown;
  CaptureRotation::Type rotation = CaptureRotation::R0;
};

struct DevCapability {
  DevCapability() = default;
  DevCapability(uint32_t w, uint32_t h) : width(w), height(h) {}
  bool operator==(const DevCapability& o) const {
    return width == o.width && height == o.height && fps == o.fps && rawFormat == o.rawFormat &&
           rotation == o.rotation;
  }
  bool operator!=(const DevCapability& o) const { return !(*this == o); }
  std::string toString() const;

  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  RawFormat::Type rawFormat = RawFormat::Unknown;
  CaptureRotation::Type rotation = CaptureRotation::R0;
};

class Device {
public:
  Device() = default;
  Device(const std::string& id, const std::string& name)
      : m_id(id), m_name(name), m_productId(id) {}

  const std::string& id() const { return m_id; }
  const std::string& name() const { return m_name; }
  const std::string& productId() const { return m_productId; }
  bool useMaxQuality() const { return m_useMaxQuality; }
  void setMaxQuality(bool on) { m_useMaxQuality = on; }
  // Id, name and product id all set.
  bool valid() const { return !m_id.empty() && !m_name.empty() && !m_productId.empty(); }

  // Same id, or else same product id and same name.
  bool operator==(const Device& o) const;
  bool operator!=(const Device& o) const { return !(*this == o); }
  // By id only (byte-wise; a prefix first): the key order of device maps.
  bool operator<(const Device& o) const { return m_id < o.m_id; }

private:
  std::string m_id;
  std::string m_name;
  std::string m_productId;
  bool m_useMaxQuality = false;
};

struct StreamSource {
  StreamSource() = default;
  // `type` below 0: the slot is the SSRC's top byte. Throws VoIPException
  // for a slot above 24.
  StreamSource(uint32_t ssrc, uint32_t ownerWord, int type);
  // From a received packet's SSRC and CSRC list (one or two entries).
  StreamSource(uint32_t ssrc, const std::vector<uint32_t>& csrcs);

  bool operator==(const StreamSource& o) const {
    return ssrc == o.ssrc && owner == o.owner && type == o.type && bss == o.bss;
  }
  bool operator!=(const StreamSource& o) const { return !(*this == o); }
  std::string toString() const;

  uint32_t ssrc = 0;
  uint32_t owner = 0;
  uint32_t type = 256;
  bool bss = false;
};

// A raw frame given to or produced by the engine: pixels owned elsewhere
// (`external`) or an own copy shared by every copy of the buffer.
class FrameBuffer {
public:
  FrameBuffer() = default;
  // Keeps `data` as the external pointer and copies `size` bytes of it.
  FrameBuffer(const uint8_t* data, uint64_t size, RawFormat::Type rawFormat, uint32_t width,
              uint32_t height);
  virtual ~FrameBuffer() = default;

  const uint8_t* data() const { return m_copy ? m_copy.get() : m_external; }
  uint64_t size() const { return m_size; }
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  RawFormat::Type rawFormat() const { return m_rawFormat; }
  // Drops the own copy and points at `data` without copying.
  void assignData(const uint8_t* data, uint64_t size);

  // Same source pointer, byte count, format and size; pixels not compared.
  bool operator==(const FrameBuffer& o) const {
    return m_external == o.m_external && m_size == o.m_size && m_width == o.m_width &&
           m_height == o.m_height && m_rawFormat == o.m_rawFormat;
  }
  bool operator!=(const FrameBuffer& o) const { return !(*this == o); }

protected:
  const uint8_t* m_external = nullptr;
  boost::shared_array<uint8_t> m_copy;
  uint64_t m_size = 0;
  RawFormat::Type m_rawFormat = RawFormat::Unknown;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

// The render frame handed to the application (descriptor, lent picture or
// placeholder); always held by a shared pointer. A lent frame exposes the
// planes of a render stream's picture without copying them.
class Frame : public FrameBuffer {
public:
  enum PlaneType { PlaneY = 0, PlaneU = 1, PlaneV = 2 };

  Frame() = default;
  // Shares the pixel copy; a frame that wraps a picture wraps it again.
  Frame(const Frame& other);
  Frame& operator=(const Frame&) = delete;
  virtual ~Frame() = default;

  // Everything back to the defaults.
  void init();
  // Wraps a media-library picture (a vxmedia::VideoFrame) as a lent frame.
  void assign(const void* picture, RawFormat::Type format, unsigned id);
  // An own copy of the picture's pixels in `format` (I420 planes one after
  // another without padding; other formats converted from I420).
  void copy(const void* picture, RawFormat::Type format);

  uint32_t id() const { return m_id; }
  uint32_t ownerID() const { return m_ownerID; }
  void setOwnerID(unsigned id) { m_ownerID = id; }
  uint32_t sourceType() const { return m_sourceType; }
  void setSourceType(unsigned type) { m_sourceType = type; }
  bool isBSFrame() const { return m_bsFrame; }
  void setBSFrame(bool bs) { m_bsFrame = bs; }
  // Descriptor frames carry a size without pixels.
  void setSize(unsigned width, unsigned height) {
    m_width = width;
    m_height = height;
  }
  const void* rawVideoFramePtr() const { return m_rawVideoFrame; }
  const uint8_t* strideBuffer(PlaneType plane) const { return m_planes[plane]; }
  int32_t strideSize(PlaneType plane) const { return m_strides[plane]; }

private:
  uint32_t m_id = 0;
  uint32_t m_ownerID = 0;
  uint32_t m_sourceType = 256;
  bool m_bsFrame = false;
  const vxmedia::VideoFrame* m_rawVideoFrame = nullptr;
  const uint8_t* m_planes[3] = {nullptr, nullptr, nullptr};
  int32_t m_strides[3] = {-1, -1, -1};
};

// Sees every captured camera picture first, on the capture thread; false
// takes the picture over (it is then neither shown nor sent).
class CaptureCallback {
public:
  virtual ~CaptureCallback() = default;
  virtual bool onCapturedVideoFrame(const vxmedia::RefPtr<vxmedia::I420Buffer>& buffer,
                                    int64_t timestampUs) = 0;
};

// A sliding-window rate meter over the steady clock (microseconds; tests
// give their own clock).
class ValueRate {
public:
  typedef int64_t (*Clock)();
  static int64_t steadyNowUs();

  explicit ValueRate(unsigned windowSeconds, Clock clock = &ValueRate::steadyNowUs);
  void update(int value);
  // Per second over the samples within the window; 0 until more than one
  // second of steps has built up.
  int rate() const;
  // The same over the window that ends now: the time since the last update
  // counts as time without samples, so a meter no longer updated falls to 0
  // within its window instead of keeping its last rate.
  int rateNow() const;
  // rate() and rateNow() before they are truncated to whole values: for a
  // reader that compares a rate with a target or another rate (14.9 a
  // second is not 14), where the whole value would be off by up to one.
  double fractionalRate() const;
  double fractionalRateNow() const;
  void reset();

private:
  struct Sample {
    uint32_t stepMs;
    int32_t value;
  };
  double rateOver(uint64_t idleMs) const;
  std::list<Sample> m_samples; // newest first
  uint64_t m_totalMs = 0;      // sum of the samples' steps: the oldest one's age
  int64_t m_sum = 0;           // sum of the samples' values
  unsigned m_window;
  Clock m_clock;
  int64_t m_lastUpdateUs = 0;
  bool m_updated = false;
};

// The intervals between a video's successive pictures as they are drawn,
// in milliseconds: 2 ms steps up to 1 s, longer ones together with the
// longest kept exactly. Small and fixed so that counting one costs an
// increment on the drawing path.
class FrameDelays {
public:
  void add(uint32_t ms);
  void merge(const FrameDelays& o);
  void clear();
  uint32_t count() const { return m_count; }
  uint32_t longest() const { return m_longest; }
  // The interval that `share` (0 to 1) of them do not exceed, as the lower
  // edge of its step (the longest for the last step); 0 when empty.
  uint32_t percentile(double share) const;

private:
  static constexpr uint32_t kStepMs = 2, kSteps = 500;
  uint32_t m_counts[kSteps + 1] = {};
  uint32_t m_count = 0;
  uint32_t m_longest = 0;
};

struct CaptureStats {
  // pre_rate and post_rate (when known) become 49 % of their value.
  void forceOveruse();
  bool operator==(const CaptureStats& o) const {
    return src_frame == o.src_frame && scaled_frame == o.scaled_frame && src_rate == o.src_rate &&
           pre_rate == o.pre_rate && post_rate == o.post_rate;
  }
  bool operator!=(const CaptureStats& o) const { return !(*this == o); }

  Size src_frame;
  Size scaled_frame;
  int32_t src_rate = -1;
  int32_t pre_rate = -1;
  int32_t post_rate = -1;
  bool overused = false;
};

struct RenderStats {
  struct Flow {
    // Pictures a second, summed over the flow's streams with their
    // fractions: whole ones would put the error of each stream in the ratio.
    double decodeRate = 0;
    double renderRate = 0;
    uint32_t count = 0;
    float ratio = 0;
  };

  // Adds one received stream's rates to its quality's flow; a negative
  // quality does nothing, one above 2 throws VoIPException.
  void addStream(double decodeRate, double renderRate, int quality);
  void forceOveruse();
  bool operator==(const RenderStats& o) const;
  bool operator!=(const RenderStats& o) const { return !(*this == o); }
  std::string toString() const;

  FlowQuality::Type allowedQuality = FlowQuality::Q720p;
  FlowQuality::Type quality = FlowQuality::Q720p;
  uint32_t allowedStreams = 25;
  uint32_t streams = 25;
  Flow flows[3];
  bool overused = false;
};

struct StreamStats {
  uint32_t bitrate = 0;
  uint32_t transmittedBytes = 0;
  uint32_t transmittedPackets = 0;
  uint32_t retransmittedBytes = 0;
  uint32_t retransmittedPackets = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Pictures a second (received: decoded and drawn; sent: encoded and
  // captured), with the fraction the received ones are measured with.
  double decodeRate = 0;
  double renderRate = 0;
  uint32_t keyFrames = 0;
  uint32_t deltaFrames = 0;
  uint32_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t jitter = 0;
  uint32_t nackPackets = 0;
  uint32_t nackRequests = 0;
  bool blackStream = false;
};

// The codec and picture size VX_P2P_CODEC demands for a peer-to-peer call
// ("VP8|VP9|H264" "_" "VGA|480p|HD|720p|FHD|1080p"); false when unset or
// malformed (logged).
bool p2pCodecSettings(Codec::Type& codec, unsigned& width, unsigned& height);
// The transport of the media channel of the given rank, for statistics.
unsigned mteChannelTypeToChannelTransportType(int rank);

} // namespace ViE
} // namespace kvx
