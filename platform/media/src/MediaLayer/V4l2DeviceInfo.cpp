/*
 * Finds V4L2 cameras and their modes by querying the drivers through V4l2System. Listing opens
 * every candidate node for a moment and keeps those that can capture; a lookup by bus repeats that
 * listing, so it sees cameras added or removed since. Mode queries share modes(), which reads a
 * camera's list on first use and then answers from m_modes. That keeps the indexes returned by
 * GetBestMatchedCapability valid for GetCapability on the same object.
 */
#include "MediaLayer/V4l2DeviceInfo.h"

#include "MediaLayer/Logging.h"
#include "MediaLayer/V4l2System.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cstdlib>
#include <cstring>

namespace vxmedia {
namespace {

// Frame-size and interval lists beyond these counts come from a broken
// driver: the walk stops there.
constexpr uint32_t kMaxFormats = 64;
constexpr uint32_t kMaxSizes = 256;
constexpr uint32_t kMaxIntervals = 64;
// Sizes above this are skipped, so width and height always fit the int32_t fields of a mode.
constexpr int kMaxDimension = 16384;

// A fixed-size driver text, which need not be NUL-terminated.
std::string driverText(const uint8_t* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text),
                     strnlen(reinterpret_cast<const char*>(text), size));
}

// Copies `text` into `out` of `size` bytes, always NUL-terminated.
void copyText(const std::string& text, char* out, uint32_t size) {
  if (!out || size == 0) return;
  // One byte is kept for the NUL: "Camera" into 4 bytes becomes "Cam". The return above keeps size
  // - 1 from wrapping when size is 0.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Holds a node open for one scope, so early exits and continues close it too. A failed open leaves
// a negative descriptor, which the destructor skips. Opening and closing both look up the current
// system, so the installed one must not change in between.
class Fd {
public:
  explicit Fd(const std::string& path)
      : m_fd(V4l2System::current().open(path.c_str(), O_RDWR | O_NONBLOCK)) {}
  ~Fd() {
    if (m_fd >= 0) V4l2System::current().close(m_fd);
  }
  int get() const { return m_fd; }

private:
  int m_fd;
};

// V4L2 gives seconds per frame, so the rate is the inverse, rounded down: 1/30 gives 30 and
// 1001/30000 gives 29. A zero in either part gives 0, which readModes drops.
int fpsOf(const v4l2_fract& interval) {
  if (interval.numerator == 0 || interval.denominator == 0) return 0;
  return static_cast<int>(interval.denominator / interval.numerator);
}

} // namespace

// Formats that map to kUnknown are left out of the mode list. Both JPEG formats become kMJPEG, so
// a driver that offers both can produce equal modes.
VideoType V4l2DeviceInfo::videoTypeOf(uint32_t fourcc) {
  switch (fourcc) {
  case V4L2_PIX_FMT_YUYV:
    return VideoType::kYUY2;
  case V4L2_PIX_FMT_UYVY:
    return VideoType::kUYVY;
  case V4L2_PIX_FMT_YUV420:
    return VideoType::kI420;
  case V4L2_PIX_FMT_YVU420:
    return VideoType::kYV12;
  case V4L2_PIX_FMT_NV12:
    return VideoType::kNV12;
  case V4L2_PIX_FMT_NV21:
    return VideoType::kNV21;
  case V4L2_PIX_FMT_MJPEG:
  case V4L2_PIX_FMT_JPEG:
    return VideoType::kMJPEG;
  case V4L2_PIX_FMT_BGR24:
    return VideoType::kRGB24;
  case V4L2_PIX_FMT_RGB565:
    return VideoType::kRGB565;
  default:
    return VideoType::kUnknown;
  }
}

// Not an exact inverse of videoTypeOf: kIYUV and kI420 share one format, and kMJPEG always gives
// V4L2_PIX_FMT_MJPEG. A type without a V4L2 counterpart gives 0.
uint32_t V4l2DeviceInfo::fourccOf(VideoType type) {
  switch (type) {
  case VideoType::kYUY2:
    return V4L2_PIX_FMT_YUYV;
  case VideoType::kUYVY:
    return V4L2_PIX_FMT_UYVY;
  case VideoType::kI420:
  case VideoType::kIYUV:
    return V4L2_PIX_FMT_YUV420;
  case VideoType::kYV12:
    return V4L2_PIX_FMT_YVU420;
  case VideoType::kNV12:
    return V4L2_PIX_FMT_NV12;
  case VideoType::kNV21:
    return V4L2_PIX_FMT_NV21;
  case VideoType::kMJPEG:
    return V4L2_PIX_FMT_MJPEG;
  case VideoType::kRGB24:
    return V4L2_PIX_FMT_BGR24;
  case VideoType::kRGB565:
    return V4L2_PIX_FMT_RGB565;
  default:
    return 0;
  }
}

std::vector<V4l2DeviceInfo::Node> V4l2DeviceInfo::captureNodes() {
  std::vector<Node> nodes;
  V4l2System& sys = V4l2System::current();
  for (const std::string& path : sys.listDevices()) {
    Fd fd(path);
    // A node that cannot be opened or queried is passed over, so one bad node does not hide the
    // others.
    if (fd.get() < 0) continue;
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof cap);
    if (sys.xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) != 0) continue;
    // A node's own capabilities, when the driver reports them; the
    // device's otherwise (a camera's metadata node shares its device).
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
    nodes.push_back(Node{path, driverText(cap.card, sizeof cap.card),
                         driverText(cap.bus_info, sizeof cap.bus_info)});
  }
  return nodes;
}

// The whole bus text must match, and the first match in node order wins when several capture nodes
// share a bus. `node` is written only on success.
bool V4l2DeviceInfo::findNode(const char* uniqueId, Node* node) {
  if (!uniqueId) return false;
  for (const Node& n : captureNodes())
    if (n.bus == uniqueId) {
      *node = n;
      return true;
    }
  return false;
}

// Walks three nested driver lists: formats, sizes per format, intervals per size. An ioctl failure
// ends the list it belongs to, which is how V4L2 signals the end. A size without a usable rate
// yields no mode, and a node that cannot be opened yields an empty list.
std::vector<VideoCaptureCapability> V4l2DeviceInfo::readModes(const std::string& path) {
  std::vector<VideoCaptureCapability> modes;
  V4l2System& sys = V4l2System::current();
  Fd fd(path);
  if (fd.get() < 0) return modes;
  for (uint32_t f = 0; f < kMaxFormats; ++f) {
    v4l2_fmtdesc desc;
    // Cleared before each query because V4L2 expects reserved fields to be zero.
    std::memset(&desc, 0, sizeof desc);
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (sys.xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc) != 0) break;
    const VideoType type = videoTypeOf(desc.pixelformat);
    if (type == VideoType::kUnknown) continue;
    for (uint32_t s = 0; s < kMaxSizes; ++s) {
      v4l2_frmsizeenum size;
      std::memset(&size, 0, sizeof size);
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (sys.xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      uint32_t w, h;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        w = size.discrete.width, h = size.discrete.height;
      } else {
        // A range: its largest size stands for it.
        w = size.stepwise.max_width, h = size.stepwise.max_height;
      }
      if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension) continue;
      int best = 0;
      for (uint32_t i = 0; i < kMaxIntervals; ++i) {
        v4l2_frmivalenum ival;
        std::memset(&ival, 0, sizeof ival);
        ival.index = i;
        ival.pixel_format = desc.pixelformat;
        ival.width = w;
        ival.height = h;
        if (sys.xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0) break;
        // For a range, the shortest interval is taken, which is the highest rate.
        const int fps =
            fpsOf(ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min);
        if (fps > 0 && fps <= 1000) {
          // Each discrete rate is a mode of its own.
          if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            VideoCaptureCapability c;
            c.width = static_cast<int32_t>(w);
            c.height = static_cast<int32_t>(h);
            c.maxFPS = fps;
            c.videoType = type;
            modes.push_back(c);
          } else {
            best = std::max(best, fps);
          }
        }
        // A range is described by a single entry at index 0, so there is nothing further to ask
        // for.
        if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      // `best` is set only by a range; discrete rates were already added in the loop.
      if (best > 0) {
        VideoCaptureCapability c;
        c.width = static_cast<int32_t>(w);
        c.height = static_cast<int32_t>(h);
        c.maxFPS = best;
        c.videoType = type;
        modes.push_back(c);
      }
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return modes;
}

uint32_t V4l2DeviceInfo::NumberOfDevices() {
  return static_cast<uint32_t>(captureNodes().size());
}

int32_t V4l2DeviceInfo::GetDeviceName(uint32_t number, char* name, uint32_t nameLength,
                                      char* uniqueId, uint32_t uniqueIdLength, char* productId,
                                      uint32_t productIdLength) {
  // The nodes are listed afresh on each call, so a number refers to the present listing and may
  // name another camera after one is plugged in or removed.
  const std::vector<Node> nodes = captureNodes();
  if (number >= nodes.size() || !name || !uniqueId || nameLength == 0 || uniqueIdLength == 0)
    return -1;
  copyText(nodes[number].card, name, nameLength);
  copyText(nodes[number].bus, uniqueId, uniqueIdLength);
  // V4L2 supplies no product id here, so the text is empty; copyText ignores a null buffer.
  copyText(std::string(), productId, productIdLength);
  return 0;
}

const std::vector<VideoCaptureCapability>* V4l2DeviceInfo::modes(const char* uniqueId) {
  if (!uniqueId) return nullptr;
  auto it = m_modes.find(uniqueId);
  if (it != m_modes.end()) return &it->second;
  Node node;
  if (!findNode(uniqueId, &node)) return nullptr;
  // A std::map keeps its elements in place, so pointers handed out earlier survive later
  // insertions. An empty list is stored as well, while an unknown bus is not and is looked up
  // again next time.
  return &(m_modes[uniqueId] = readModes(node.path));
}

int32_t V4l2DeviceInfo::NumberOfCapabilities(const char* uniqueId) {
  const auto* m = modes(uniqueId);
  return m ? static_cast<int32_t>(m->size()) : -1;
}

int32_t V4l2DeviceInfo::GetCapability(const char* uniqueId, uint32_t number,
                                      VideoCaptureCapability& capability) {
  const auto* m = modes(uniqueId);
  if (!m || number >= m->size()) return -1;
  capability = (*m)[number];
  return 0;
}

int32_t V4l2DeviceInfo::GetOrientation(const char* uniqueId, VideoRotation& orientation) {
  // The call serves only to check that the camera is known; the rotation reported is always 0.
  if (!modes(uniqueId)) return -1;
  orientation = kVideoRotation_0;
  return 0;
}

int32_t V4l2DeviceInfo::GetBestMatchedCapability(const char* uniqueId,
                                                 const VideoCaptureCapability& req,
                                                 VideoCaptureCapability& resulting) {
  const auto* m = modes(uniqueId);
  if (!m) return -1;
  // Closest size first, then closest rate, then the requested type.
  int best = -1;
  long long bestScore = 0;
  for (size_t i = 0; i < m->size(); ++i) {
    const VideoCaptureCapability& c = (*m)[i];
    // Size is compared by area, and one pixel of difference weighs as much as 100 fps. For
    // 1280x720 at 30 fps in I420, the same size at 25 fps in I420 scores 50, while 30 fps in MJPEG
    // scores 1 and wins.
    const long long score = std::llabs(static_cast<long long>(c.width) * c.height -
                                       static_cast<long long>(req.width) * req.height) *
                                1000 +
                            std::llabs(c.maxFPS - req.maxFPS) * 10 +
                            (c.videoType == req.videoType ? 0 : 1);
    // The strict comparison keeps the earliest mode on a tie. With no modes, `best` stays -1 and
    // `resulting` is left untouched.
    if (best < 0 || score < bestScore) best = static_cast<int>(i), bestScore = score;
  }
  if (best >= 0) resulting = (*m)[best];
  return best;
}

} // namespace vxmedia
