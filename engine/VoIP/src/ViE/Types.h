#pragma once

// Value and interface types of the video engine that the media dispatcher's
// video settings hold and the video channel's configuration carries.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvx {
namespace ViE {

// Pixel layout of raw frames.
enum RawFormat : uint32_t {
  RawI420 = 0,
  RawNV12 = 1,
  RawYUY2 = 2,
  RawRGB24 = 3,
  RawARGB = 4,
  RawBGRA = 5,
  RawMJPEG = 6,
};

// How received video streams are arranged.
enum ViewLayout : uint32_t {
  LayoutDefault = 0,
  LayoutGallery = 1,
  LayoutSpeaker = 2,
  LayoutPresenters = 3,
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
};

// One capture mode of a camera.
struct DevCapability {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t maxFPS = 0;
  RawFormat format = RawI420;
  bool operator==(const DevCapability& o) const {
    return width == o.width && height == o.height && maxFPS == o.maxFPS && format == o.format;
  }
  bool operator!=(const DevCapability& o) const { return !(*this == o); }
};

// A camera; the default device is the empty one (no camera).
struct Device {
  std::string name;
  std::string uniqueId;
  bool empty() const { return name.empty() && uniqueId.empty(); }
  bool operator==(const Device& o) const { return name == o.name && uniqueId == o.uniqueId; }
  bool operator!=(const Device& o) const { return !(*this == o); }
};

// A raw frame handed over for external capture; empty by default.
struct FrameBuffer {
  std::shared_ptr<const std::vector<uint8_t>> data;
  Size size;
  RawFormat format = RawI420;
  bool empty() const { return !data || data->empty(); }
};

// A decoded frame ready for rendering.
struct Frame {
  uint32_t sessionId = 0;
  Size size;
  RawFormat format = RawI420;
  std::vector<uint8_t> data;
};

// Receives captured frames when the application watches the capture.
class CaptureCallback {
public:
  virtual ~CaptureCallback() = default;
  virtual void onCapturedFrame(const FrameBuffer& frame) = 0;
};

// The video codec; the default is VP8.
struct Codec {
  enum Type : uint32_t { VP8 = 0, VP9 = 1, H264 = 2, Unknown = 3 };
  Type type = VP8;
  // 120 VP8, 121 VP9, 122 H264, -1 otherwise.
  int plType() const;
  // "VP8", "VP9", "H264" or "UNKNOWN".
  const char* plName() const;
};

} // namespace ViE
} // namespace kvx
