/*
 * Captures pictures from a V4L2 camera and delivers them to a sink as I420 frames. StartCapture()
 * agrees on a format, maps and queues the driver's buffers, starts streaming and launches the
 * capture thread. That thread waits for the camera or a stop event; captureOne() takes a buffer,
 * converts it, returns it to the driver and passes the picture on. Stopping runs in a fixed order:
 * clear the flag, signal the event, join the thread, then close the device. m_apiMutex serializes
 * start and stop, while m_sinkMutex covers the sink and rotation.
 */
#include "MediaLayer/V4l2Capture.h"

#include "MediaLayer/Logging.h"
#include "MediaLayer/V4l2DeviceInfo.h"
#include "MediaLayer/V4l2System.h"
#include "Utils/ThreadAnnotations.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vxmedia {
namespace {

// Only a request: the driver may grant another number, and StartCapture() accepts 2 to
// kMaxBuffers.
constexpr uint32_t kBuffers = 4;
constexpr uint32_t kMaxBuffers = 32;
constexpr size_t kMaxBufferBytes = size_t(64) << 20;
constexpr int kMaxDimension = 16384;

// The pixel formats tried when the requested one is refused, best first.
const VideoType kPreferred[] = {VideoType::kI420, VideoType::kYUY2, VideoType::kUYVY,
                                VideoType::kNV12, VideoType::kMJPEG};

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

RefPtr<VideoCaptureModule> V4l2Capture::Create(const char* uniqueId) {
  V4l2DeviceInfo::Node node;
  if (!V4l2DeviceInfo::findNode(uniqueId, &node)) {
    VXM_LOG(LS_WARNING, "[capture] no camera with id \"" << (uniqueId ? uniqueId : "") << "\"");
    return nullptr;
  }
  return RefPtr<VideoCaptureModule>(new RefCounted<V4l2Capture>(node.path, node.bus));
}

// The pool holds 6 pictures; when consumers keep them all, convertCaptured() drops new ones.
V4l2Capture::V4l2Capture(const std::string& path, const std::string& uniqueId)
    : m_path(path), m_uniqueId(uniqueId), m_pool(kBuffers + 2) {}

// The thread uses this object, and destroying a joinable std::thread would end the process.
V4l2Capture::~V4l2Capture() {
  StopCapture();
}

void V4l2Capture::RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) {
  Utils::LockGuard<Utils::Mutex> lock(m_sinkMutex);
  m_sink = sink;
}

// OnFrame runs under the same mutex, so this waits for a delivery in progress; after it returns
// the old sink gets no more pictures.
void V4l2Capture::DeRegisterCaptureDataCallback() {
  Utils::LockGuard<Utils::Mutex> lock(m_sinkMutex);
  m_sink = nullptr;
}

int32_t V4l2Capture::SetCaptureRotation(VideoRotation rotation) {
  Utils::LockGuard<Utils::Mutex> lock(m_sinkMutex);
  m_rotation = rotation;
  return 0;
}

bool V4l2Capture::CaptureStarted() {
  return m_started;
}

int32_t V4l2Capture::CaptureSettings(VideoCaptureCapability& settings) {
  Utils::LockGuard<Utils::Mutex> lock(m_apiMutex);
  settings = m_settings;
  return 0;
}

int32_t V4l2Capture::StartCapture(const VideoCaptureCapability& requested) {
  Utils::LockGuard<Utils::Mutex> lock(m_apiMutex);
  // A loop that ended by itself leaves m_started false but its thread joinable. It must be joined
  // before m_thread is assigned again, or std::thread terminates the process.
  if (m_started || m_thread.joinable()) {
    // Compared with the mode the driver granted, not the one last asked for; maxFPS is left out.
    if (m_started && requested.width == m_settings.width && requested.height == m_settings.height &&
        requested.videoType == m_settings.videoType)
      return 0;
    // Another mode: start over.
    m_started = false;
    if (m_stopFd >= 0) {
      const uint64_t one = 1;
      (void)::write(m_stopFd, &one, sizeof one);
    }
    if (m_thread.joinable()) m_thread.join();
    closeDevice();
  }
  V4l2System& sys = V4l2System::current();
  // Non-blocking, so taking a buffer when none is ready yields EAGAIN instead of hanging the
  // capture thread.
  m_fd = sys.open(m_path.c_str(), O_RDWR | O_NONBLOCK);
  if (m_fd < 0) {
    VXM_LOG(LS_ERROR, "[capture] cannot open " << m_path << ": " << std::strerror(errno));
    return -1;
  }
  // The requested format first, then the others the layer converts.
  std::vector<VideoType> order{requested.videoType};
  for (VideoType t : kPreferred)
    if (t != requested.videoType) order.push_back(t);
  v4l2_format fmt;
  bool set = false;
  for (VideoType t : order) {
    const uint32_t fourcc = V4l2DeviceInfo::fourccOf(t);
    if (!fourcc) continue;
    // Cleared for each attempt, as the driver may have written into the structure during the last
    // one.
    std::memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(requested.width);
    fmt.fmt.pix.height = static_cast<uint32_t>(requested.height);
    fmt.fmt.pix.pixelformat = fourcc;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    // Success does not mean the request was met: the driver may change size and pixel format in
    // `fmt`, so the settings below come from its answer.
    if (sys.xioctl(m_fd, VIDIOC_S_FMT, &fmt) == 0) {
      set = true;
      break;
    }
  }
  // What the driver answers is checked like any outside input.
  const VideoType got =
      set ? V4l2DeviceInfo::videoTypeOf(fmt.fmt.pix.pixelformat) : VideoType::kUnknown;
  if (!set || got == VideoType::kUnknown || fmt.fmt.pix.width == 0 || fmt.fmt.pix.height == 0 ||
      fmt.fmt.pix.width > kMaxDimension || fmt.fmt.pix.height > kMaxDimension) {
    VXM_LOG(LS_ERROR, "[capture] " << m_path << " refused every pixel format");
    closeDevice();
    return -1;
  }
  m_settings.width = static_cast<int32_t>(fmt.fmt.pix.width);
  m_settings.height = static_cast<int32_t>(fmt.fmt.pix.height);
  m_settings.videoType = got;
  m_settings.maxFPS = requested.maxFPS;
  m_settings.interlaced = false;
  if (requested.maxFPS > 0) {
    v4l2_streamparm parm;
    std::memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // V4L2 takes the time per frame, not the rate: 30 pictures a second is 1/30.
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(requested.maxFPS);
    // A driver without rate control keeps its own: not an error.
    (void)sys.xioctl(m_fd, VIDIOC_S_PARM, &parm);
  }
  v4l2_requestbuffers req;
  std::memset(&req, 0, sizeof req);
  req.count = kBuffers;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (sys.xioctl(m_fd, VIDIOC_REQBUFS, &req) != 0 || req.count < 2 || req.count > kMaxBuffers) {
    VXM_LOG(LS_ERROR, "[capture] " << m_path << ": no usable buffers (" << req.count << ")");
    closeDevice();
    return -1;
  }
  // Sized before mapping, so that a failure midway lets closeDevice() unmap the buffers mapped so
  // far and skip those with a null start.
  m_buffers.resize(req.count);
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf;
    std::memset(&buf, 0, sizeof buf);
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (sys.xioctl(m_fd, VIDIOC_QUERYBUF, &buf) != 0 || buf.length == 0 ||
        buf.length > kMaxBufferBytes) {
      VXM_LOG(LS_ERROR, "[capture] " << m_path << ": buffer " << i << " unusable");
      closeDevice();
      return -1;
    }
    void* p = sys.mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
    if (p == MAP_FAILED) {
      VXM_LOG(LS_ERROR, "[capture] " << m_path << ": mmap failed: " << std::strerror(errno));
      closeDevice();
      return -1;
    }
    m_buffers[i].start = p;
    m_buffers[i].length = buf.length;
    // Queued before streaming starts, so the driver has buffers to fill from the first picture on.
    if (sys.xioctl(m_fd, VIDIOC_QBUF, &buf) != 0) {
      VXM_LOG(LS_ERROR, "[capture] " << m_path << ": cannot queue buffer " << i);
      closeDevice();
      return -1;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (sys.xioctl(m_fd, VIDIOC_STREAMON, &type) != 0) {
    VXM_LOG(LS_ERROR, "[capture] " << m_path << ": stream on failed: " << std::strerror(errno));
    closeDevice();
    return -1;
  }
  // A new event for each start, so the signal of an earlier stop cannot end this run.
  m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stopFd < 0) {
    closeDevice();
    return -1;
  }
  // Set before the thread exists: captureLoop() tests it first and would otherwise end at once.
  m_started = true;
  m_thread = std::thread([this] { captureLoop(); });
  return 0;
}

// Does nothing harmful when no capture runs. It must not be called from the sink's OnFrame, which
// runs on the very thread joined here.
int32_t V4l2Capture::StopCapture() {
  Utils::LockGuard<Utils::Mutex> lock(m_apiMutex);
  m_started = false;
  if (m_stopFd >= 0) {
    const uint64_t one = 1;
    (void)::write(m_stopFd, &one, sizeof one);
  }
  if (m_thread.joinable()) m_thread.join();
  closeDevice();
  return 0;
}

// The capture thread must have ended, since it uses the descriptors and mappings released here. It
// also serves the failure paths of StartCapture(), so each resource is tested before its release.
void V4l2Capture::closeDevice() {
  V4l2System& sys = V4l2System::current();
  if (m_fd >= 0) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    (void)sys.xioctl(m_fd, VIDIOC_STREAMOFF, &type);
    for (Mapped& m : m_buffers)
      if (m.start) sys.munmap(m.start, m.length);
    m_buffers.clear();
    // The count stays 0, which asks the driver to free its buffers; this comes after unmapping
    // because a driver may refuse while they are mapped.
    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof req);
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    (void)sys.xioctl(m_fd, VIDIOC_REQBUFS, &req);
    sys.close(m_fd);
    m_fd = -1;
  }
  m_buffers.clear();
  if (m_stopFd >= 0) ::close(m_stopFd);
  m_stopFd = -1;
}

void V4l2Capture::captureLoop() {
  V4l2System& sys = V4l2System::current();
  while (m_started) {
    // The zeroed revents matter when poll is interrupted: the stop test below then reads 0 and the
    // loop goes on.
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int r = sys.poll(fds, 2, 1000);
    if (r < 0 && errno != EINTR) {
      VXM_LOG(LS_ERROR, "[capture] " << m_path << ": poll failed: " << std::strerror(errno));
      break;
    }
    if (fds[1].revents) break; // stop
    if (r <= 0) continue;      // no picture within a second: the camera may be slow
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      VXM_LOG(LS_ERROR, "[capture] " << m_path << ": camera gone, capture ended");
      break;
    }
    if (!captureOne()) break;
  }
  // Tells CaptureStarted() that capture is over even when the camera failed. The device stays open
  // until the next start or stop joins this thread.
  m_started = false;
}

bool V4l2Capture::convertCaptured(const uint8_t* data, size_t bytesUsed, size_t bufferLength,
                                  const VideoCaptureCapability& format, VideoRotation rotation,
                                  I420BufferPool& pool, RefPtr<I420Buffer>* out) {
  // The byte count comes from the driver; one beyond the mapping would make the conversion read
  // past its end.
  if (!data || bytesUsed == 0 || bytesUsed > bufferLength) {
    VXM_LOG(LS_WARNING, "[capture] picture of " << bytesUsed << " bytes in a buffer of "
                                                << bufferLength << " dropped");
    return false;
  }
  // Compressed pictures vary in size, so only raw formats have a minimum: 640x480 in YUY2 needs
  // 614400 bytes.
  if (format.videoType != VideoType::kMJPEG &&
      bytesUsed < CalcBufferSize(format.videoType, format.width, format.height)) {
    VXM_LOG(LS_WARNING, "[capture] short picture (" << bytesUsed << " bytes for " << format.width
                                                    << "x" << format.height << ") dropped");
    return false;
  }
  // A quarter turn exchanges the sides: a 640x480 picture needs a 480x640 buffer.
  const bool swap = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  RefPtr<I420Buffer> b =
      pool.CreateBuffer(swap ? format.height : format.width, swap ? format.width : format.height);
  if (!b) {
    VXM_LOG(LS_WARNING, "[capture] no free picture buffer: picture dropped");
    return false;
  }
  if (ConvertToI420(format.videoType, data, 0, 0, format.width, format.height, bytesUsed, rotation,
                    b.get()) != 0) {
    VXM_LOG(LS_WARNING, "[capture] picture could not be converted: dropped");
    return false;
  }
  *out = b;
  return true;
}

bool V4l2Capture::captureOne() {
  V4l2System& sys = V4l2System::current();
  v4l2_buffer buf;
  std::memset(&buf, 0, sizeof buf);
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  if (sys.xioctl(m_fd, VIDIOC_DQBUF, &buf) != 0) {
    // Nothing was ready after all; the loop simply polls again.
    if (errno == EAGAIN) return true;
    VXM_LOG(LS_ERROR, "[capture] " << m_path << ": camera gone (" << std::strerror(errno)
                                   << "), capture ended");
    return false;
  }
  if (buf.index >= m_buffers.size()) {
    VXM_LOG(LS_WARNING,
            "[capture] driver returned buffer " << buf.index << " of " << m_buffers.size());
    return true;
  }
  const Mapped& m = m_buffers[buf.index];
  RefPtr<I420Buffer> picture;
  VideoRotation rotation;
  {
    // Copied out so that the conversion runs without the lock and does not hold up callers
    // changing the sink or rotation.
    Utils::LockGuard<Utils::Mutex> lock(m_sinkMutex);
    rotation = m_rotation;
  }
  // A failed conversion costs only this picture: the buffer is still queued again and capture goes
  // on. m_settings needs no lock here, as StartCapture() writes it only while no capture thread
  // runs.
  const bool ok = convertCaptured(static_cast<const uint8_t*>(m.start), buf.bytesused, m.length,
                                  m_settings, rotation, m_pool, &picture);
  // The buffer goes back to the driver before the picture travels on.
  if (sys.xioctl(m_fd, VIDIOC_QBUF, &buf) != 0 && errno == ENODEV) {
    VXM_LOG(LS_ERROR, "[capture] " << m_path << ": camera gone, capture ended");
    return false;
  }
  if (ok) {
    Utils::LockGuard<Utils::Mutex> lock(m_sinkMutex);
    // The conversion has already turned the pixels, so the frame is marked as unrotated; passing
    // the rotation on would turn it twice.
    if (m_sink) m_sink->OnFrame(VideoFrame(picture, kVideoRotation_0, nowUs()));
  }
  return true;
}

} // namespace vxmedia
