#include "support/ScriptedCamera.h"
#include "support/VideoPattern.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

struct ScriptedCamera::Open {
  int fd = -1;
  size_t device = 0;
  Mode format{0, 0, 0, 0};
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<uint32_t> queued; // buffer indices, oldest first
  std::vector<size_t> used;     // bytes of each filled buffer
  bool streaming = false;
  bool blocking = false; // opened without O_NONBLOCK
  bool ready = false;    // the eventfd's counter is non-zero
  int pictures = 0;
  std::chrono::steady_clock::time_point streamedAt; // STREAMON, for paced pictures
};

namespace {

// Two bytes a pixel fit the 4:2:2 layouts, and 4:2:0 needs only one and a half. The extra 4096
// bytes take the rounding of odd widths: 641x480 YUYV needs 616320 bytes and gets 619456.
size_t bufferBytes(const ScriptedCamera::Mode& m) {
  return static_cast<size_t>(m.width) * m.height * 2 + 4096;
}

// A metadata node's buffers, as UVC drivers size them.
constexpr size_t kMetaBufferBytes = 1024;

const char* describe(uint32_t fourcc) {
  switch (fourcc) {
  case V4L2_PIX_FMT_MJPEG:
    return "Motion-JPEG";
  case V4L2_PIX_FMT_YUYV:
    return "YUYV 4:2:2";
  case V4L2_PIX_FMT_UYVY:
    return "UYVY 4:2:2";
  case V4L2_PIX_FMT_YUV420:
    return "Planar YUV 4:2:0";
  case V4L2_PIX_FMT_NV12:
    return "Y/UV 4:2:0";
  default:
    return "Scripted format";
  }
}

// Red rises from left to right, green from top to bottom, and blue runs diagonally. The index
// moves blue by 9 a picture, so neighbouring pictures differ and the sequence repeats after 256.
std::vector<uint8_t> jpeg(uint32_t w, uint32_t h, int index) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // Raw pointers and a column table: suites built without optimisation
  // make many of these pictures.
  std::vector<uint8_t> red(w);
  for (uint32_t x = 0; x < w; ++x)
    red[x] = static_cast<uint8_t>(x * 255 / w);
  uint8_t* p = rgb.data();
  const uint8_t* r = red.data();
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t green = static_cast<uint8_t>(y * 255 / h);
    const uint32_t blue = y + static_cast<uint32_t>(index) * 9;
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      p[0] = r[x];
      p[1] = green;
      p[2] = static_cast<uint8_t>((x + blue) & 0xFF);
    }
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // libjpeg's standard handler ends the process on an error, so no failure path follows.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null pointer and size 0 the library allocates the output and may move it as it grows.
  // Pointer and size are final only after jpeg_finish_compress(), and the block is then the
  // caller's to free().
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

} // namespace

std::vector<ScriptedCamera::Mode> ScriptedCamera::exampleModes() {
  return {{V4L2_PIX_FMT_MJPEG, 1920, 1080, 30},
          {V4L2_PIX_FMT_MJPEG, 1280, 720, 30},
          {V4L2_PIX_FMT_YUYV, 1280, 720, 10},
          {V4L2_PIX_FMT_YUYV, 640, 480, 5}};
}

// Depends on nothing but the mode and the index, so a test can compute the bytes it expects and
// compare them with a dequeued buffer.
std::vector<uint8_t> ScriptedCamera::picture(const Mode& m, int index) {
  if (m.fourcc == V4L2_PIX_FMT_MJPEG) return jpeg(m.width, m.height, index);
  size_t size = 0;
  switch (m.fourcc) {
  case V4L2_PIX_FMT_YUYV:
  case V4L2_PIX_FMT_UYVY:
    // Two pixels share four bytes, so an odd width is rounded up to a whole pair: 640x480 gives
    // 320 * 4 * 480 = 614400 bytes.
    size = static_cast<size_t>((m.width + 1) / 2) * 4 * m.height;
    break;
  default: // 4:2:0 planar and semi-planar
    size = static_cast<size_t>(m.width) * m.height +
           2 * static_cast<size_t>((m.width + 1) / 2) * ((m.height + 1) / 2);
  }
  std::vector<uint8_t> v(size);
  // Byte i is i * 3 + i / width + index * 5 (mod 256). Along a run of
  // `width` bytes that is 3 k + o for k = 0, 1, ...: a piece of the table
  // t[j] = 3 j, from j = 171 o (3 * 171 = 1 mod 256), so each run is one
  // copy. A program with a 720p camera of this kind spent more than half a
  // core making its pictures byte by byte.
  std::vector<uint8_t> table(256 + m.width);
  for (size_t j = 0; j < table.size(); ++j)
    table[j] = static_cast<uint8_t>((j * 3) & 0xFF);
  uint8_t* p = v.data();
  for (size_t start = 0, row = 0; start < size; start += m.width, ++row) {
    const size_t end = std::min(size, start + m.width);
    // Width 640, row 1, index 0: o = 1921 mod 256 = 129, the copy starts at entry 171 * 129 mod
    // 256 = 43, and 3 * 43 = 129 is the byte wanted. The last run may be shorter than the width,
    // hence the min() above.
    const size_t o = (start * 3 + row + static_cast<size_t>(index) * 5) & 0xFF;
    std::memcpy(p + start, table.data() + ((171 * o) & 0xFF), end - start);
  }
  return v;
}

std::vector<uint8_t> ScriptedCamera::patternPicture(const Mode& m, const std::string& pattern,
                                                    uint64_t index) {
  if (m.fourcc != V4L2_PIX_FMT_YUYV) return {};
  const std::unique_ptr<VideoPattern> p =
      VideoPattern::make(pattern, static_cast<int>(m.width), static_cast<int>(m.height));
  if (!p) return {};
  std::vector<uint8_t> i420(p->size());
  p->fill(index, i420.data());
  const size_t w = m.width, h = m.height;
  const uint8_t* Y = i420.data();
  const uint8_t* U = Y + w * h;
  const uint8_t* V = U + (w / 2) * (h / 2);
  std::vector<uint8_t> v(w * h * 2);
  for (size_t row = 0; row < h; ++row) {
    uint8_t* out = &v[row * w * 2];
    const uint8_t* y = Y + row * w;
    const uint8_t* u = U + (row / 2) * (w / 2);
    const uint8_t* cr = V + (row / 2) * (w / 2);
    for (size_t k = 0; k < w / 2; ++k) {
      out[4 * k] = y[2 * k];
      out[4 * k + 1] = u[k];
      out[4 * k + 2] = y[2 * k + 1];
      out[4 * k + 3] = cr[k];
    }
  }
  return v;
}

std::vector<uint8_t> ScriptedCamera::metadataBlock(int index) {
  std::vector<uint8_t> b(kMetaBlockBytes, 0);
  // About 30 blocks a second, stored low byte first. Block 3 has 99999999 ns, so it begins FF E0
  // F5 05.
  const uint64_t ns = static_cast<uint64_t>(index) * 33333333u;
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<uint8_t>(ns >> (8 * i));
  // The counter has 11 bits and wraps: block 69 would be 2070 and becomes 22.
  const uint16_t sof = static_cast<uint16_t>((index * 30) & 0x7FF);
  b[8] = static_cast<uint8_t>(sof);
  b[9] = static_cast<uint8_t>(sof >> 8);
  b[10] = 2;                                        // payload header length
  b[11] = static_cast<uint8_t>(0x82 | (index & 1)); // end of header, end of frame, frame id
  return b;
}

ScriptedCamera::ScriptedCamera() = default;

// Closes the descriptors the caller left open. The mapped buffers go with the object too.
ScriptedCamera::~ScriptedCamera() {
  for (auto& o : m_open)
    ::close(o.first);
}

// Both tables grow together, as one device index serves both. Controls sit behind pointers because
// an atomic cannot be moved when the vector grows.
void ScriptedCamera::addDevice(const Device& d) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_devices.push_back(d);
  m_controls.push_back(std::make_unique<Controls>());
  m_controls.back()->holding = d.late;
}

// An unknown index is ignored. Refreshing the open nodes here is what wakes a thread already
// blocked in poll(), since that thread makes no call of its own that would do it.
void ScriptedCamera::releasePictures(size_t device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (device >= m_controls.size()) return;
  m_controls[device]->holding = false;
  for (auto& o : m_open)
    if (o.second->device == device) updateReadiness(*o.second);
}

std::vector<std::string> ScriptedCamera::listDevices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (size_t i = 0; i < m_devices.size(); ++i)
    out.push_back("/dev/video" + std::to_string(i));
  return out;
}

int ScriptedCamera::openNodes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_open.size());
}

int ScriptedCamera::nodeOf(int fd) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_open.find(fd);
  return it == m_open.end() ? -1 : static_cast<int>(it->second->device);
}

int ScriptedCamera::open(const char* path, int flags) {
  std::lock_guard<std::mutex> lock(m_mutex);
  unsigned n = 0;
  if (!path || std::sscanf(path, "/dev/video%u", &n) != 1 || n >= m_devices.size()) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  auto o = std::make_unique<Open>();
  o->fd = fd;
  o->device = n;
  o->blocking = !(flags & O_NONBLOCK);
  m_open[fd] = std::move(o);
  return fd;
}

// Only descriptors from open() are accepted; others get EBADF and stay open. Pointers from mmap()
// end here, as the buffers are destroyed with the entry.
int ScriptedCamera::close(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_open.erase(fd)) {
    errno = EBADF;
    return -1;
  }
  return ::close(fd);
}

// Mirrors the state into the eventfd; m_mutex must be held. It writes or reads only when the state
// changes, which keeps the counter at 0 or 1. Pacing is left out on purpose of this state: poll()
// and DQBUF see to it. A vanished device with a queued buffer stays readable, so its caller wakes
// and gets ENODEV.
void ScriptedCamera::updateReadiness(Open& o) {
  const Device& d = m_devices[o.device];
  const bool ready =
      o.streaming && !o.queued.empty() && !d.silent && !m_controls[o.device]->holding;
  if (ready == o.ready) return;
  uint64_t v = 1;
  if (ready)
    (void)::write(o.fd, &v, sizeof v);
  else
    (void)::read(o.fd, &v, sizeof v);
  o.ready = ready;
}

int ScriptedCamera::ioctl(int fd, unsigned long request, void* arg) {
  // On a node opened to block, DQBUF waits for a paced picture that is not
  // due yet, as a camera's driver does (a program that relies on it would
  // otherwise spin on EAGAIN).
  if (request == VIDIOC_DQBUF && blocking(fd))
    if (const int ms = msUntilDue(fd)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_open.find(fd);
  if (it == m_open.end()) {
    errno = EBADF;
    return -1;
  }
  const int r = ioctlLocked(*it->second, request, arg);
  updateReadiness(*it->second);
  return r;
}

int ScriptedCamera::ioctlLocked(Open& o, unsigned long request, void* arg) {
  Device& d = m_devices[o.device];
  auto fail = [](int e) {
    errno = e;
    return -1;
  };
  // A metadata node streams metadata buffers, a video node pictures.
  const uint32_t bufType =
      d.metadataOnly ? V4L2_BUF_TYPE_META_CAPTURE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
  switch (request) {
  case VIDIOC_QUERYCAP: {
    auto* cap = static_cast<v4l2_capability*>(arg);
    std::memset(cap, 0, sizeof *cap);
    std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "scripted");
    // Texts fill their fields: the driver need not terminate them.
    std::strncpy(reinterpret_cast<char*>(cap->card), d.card.c_str(), sizeof cap->card);
    std::strncpy(reinterpret_cast<char*>(cap->bus_info), d.bus.c_str(), sizeof cap->bus_info);
    cap->capabilities =
        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = d.metadataOnly ? V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING
                                      : V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return 0;
  }
  case VIDIOC_ENUM_FMT: {
    auto* f = static_cast<v4l2_fmtdesc*>(arg);
    std::vector<uint32_t> fourccs;
    for (const Mode& m : d.modes)
      if (std::find(fourccs.begin(), fourccs.end(), m.fourcc) == fourccs.end())
        fourccs.push_back(m.fourcc);
    if (d.metadataOnly) fourccs = {V4L2_META_FMT_UVC};
    if (f->type != bufType || f->index >= fourccs.size()) return fail(EINVAL);
    f->pixelformat = fourccs[f->index];
    f->flags = f->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
    std::snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s",
                  d.metadataOnly ? "UVC Payload Header Metadata" : describe(f->pixelformat));
    return 0;
  }
  case VIDIOC_ENUM_FRAMESIZES: {
    auto* s = static_cast<v4l2_frmsizeenum*>(arg);
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (const Mode& m : d.modes)
      if (m.fourcc == s->pixel_format &&
          std::find(sizes.begin(), sizes.end(), std::make_pair(m.width, m.height)) == sizes.end())
        sizes.emplace_back(m.width, m.height);
    if (s->index >= sizes.size()) return fail(EINVAL);
    s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
    s->discrete.width = sizes[s->index].first;
    s->discrete.height = sizes[s->index].second;
    return 0;
  }
  case VIDIOC_ENUM_FRAMEINTERVALS: {
    auto* iv = static_cast<v4l2_frmivalenum*>(arg);
    std::vector<uint32_t> rates;
    for (const Mode& m : d.modes)
      if (m.fourcc == iv->pixel_format && m.width == iv->width && m.height == iv->height)
        rates.push_back(m.fps);
    if (iv->index >= rates.size()) return fail(EINVAL);
    iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
    iv->discrete.numerator = 1;
    iv->discrete.denominator = rates[iv->index];
    return 0;
  }
  case VIDIOC_G_FMT:
  case VIDIOC_TRY_FMT:
  case VIDIOC_S_FMT: {
    auto* f = static_cast<v4l2_format*>(arg);
    if (f->type != bufType) return fail(EINVAL);
    if (d.metadataOnly) { // one format, whatever is asked
      f->fmt.meta.dataformat = V4L2_META_FMT_UVC;
      f->fmt.meta.buffersize = static_cast<uint32_t>(kMetaBufferBytes);
      return 0;
    }
    if (request == VIDIOC_S_FMT && d.failSetFormat) return fail(EINVAL);
    if (request == VIDIOC_G_FMT) {
      if (!o.format.fourcc && !d.modes.empty()) o.format = d.modes.front();
    } else {
      // The mode of that format nearest in size, as drivers answer.
      const Mode* best = nullptr;
      for (const Mode& m : d.modes)
        if (m.fourcc == f->fmt.pix.pixelformat &&
            (!best || std::labs(long(m.width) - long(f->fmt.pix.width)) <
                          std::labs(long(best->width) - long(f->fmt.pix.width))))
          best = &m;
      if (!best) best = d.modes.empty() ? nullptr : &d.modes.front();
      if (!best) return fail(EINVAL);
      if (request == VIDIOC_S_FMT) {
        if (o.streaming) return fail(EBUSY);
        o.format = *best;
      }
      f->fmt.pix.pixelformat = best->fourcc;
      f->fmt.pix.width = best->width;
      f->fmt.pix.height = best->height;
      f->fmt.pix.sizeimage = static_cast<uint32_t>(bufferBytes(*best));
      return 0;
    }
    f->fmt.pix.pixelformat = o.format.fourcc;
    f->fmt.pix.width = o.format.width;
    f->fmt.pix.height = o.format.height;
    f->fmt.pix.field = V4L2_FIELD_NONE;
    f->fmt.pix.bytesperline = o.format.fourcc == V4L2_PIX_FMT_YUYV ? o.format.width * 2 : 0;
    f->fmt.pix.sizeimage = static_cast<uint32_t>(bufferBytes(o.format));
    return 0;
  }
  case VIDIOC_G_PARM:
  case VIDIOC_S_PARM: {
    auto* p = static_cast<v4l2_streamparm*>(arg);
    if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d.metadataOnly) return fail(EINVAL);
    p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p->parm.capture.timeperframe.numerator = 1;
    p->parm.capture.timeperframe.denominator = o.format.fps ? o.format.fps : 30;
    return 0;
  }
  case VIDIOC_REQBUFS: {
    auto* r = static_cast<v4l2_requestbuffers*>(arg);
    if (r->type != bufType || r->memory != V4L2_MEMORY_MMAP || o.streaming) return fail(EINVAL);
    if (!o.format.fourcc && !d.modes.empty()) o.format = d.modes.front();
    const uint32_t n = std::min<uint32_t>(r->count, 8);
    const size_t bytes = d.metadataOnly ? kMetaBufferBytes : bufferBytes(o.format);
    o.buffers.assign(n, std::vector<uint8_t>(n ? bytes : 0));
    o.used.assign(n, 0);
    o.queued.clear();
    r->count = n;
    return 0;
  }
  case VIDIOC_QUERYBUF:
  case VIDIOC_QBUF: {
    auto* b = static_cast<v4l2_buffer*>(arg);
    if (b->type != bufType || b->index >= o.buffers.size()) return fail(EINVAL);
    b->length = static_cast<uint32_t>(o.buffers[b->index].size());
    b->m.offset = b->index * 0x100000u;
    if (request == VIDIOC_QBUF) o.queued.push_back(b->index);
    return 0;
  }
  case VIDIOC_DQBUF: {
    auto* b = static_cast<v4l2_buffer*>(arg);
    if (b->type != bufType) return fail(EINVAL);
    if (d.vanishAfter >= 0 && o.pictures >= d.vanishAfter) return fail(ENODEV);
    if (!o.streaming || o.queued.empty() || d.silent || m_controls[o.device]->holding)
      return fail(EAGAIN);
    if (d.paced && dueIn(o) > std::chrono::steady_clock::duration::zero()) return fail(EAGAIN);
    const uint32_t i = o.queued.front();
    o.queued.erase(o.queued.begin());
    std::vector<uint8_t> pic;
    if (d.metadataOnly)
      pic = metadataBlock(o.pictures);
    else if (!d.pattern.empty())
      pic = patternPicture(o.format, d.pattern, uint64_t(o.pictures));
    // A pattern's pictures in YUYV modes; the others keep their own.
    if (pic.empty()) pic = picture(o.format, o.pictures);
    const size_t n = std::min(pic.size(), o.buffers[i].size());
    std::memcpy(o.buffers[i].data(), pic.data(), n);
    b->index = i;
    b->bytesused = static_cast<uint32_t>(n);
    b->length = static_cast<uint32_t>(o.buffers[i].size());
    b->sequence = static_cast<uint32_t>(o.pictures++);
    ++m_delivered;
    return 0;
  }
  case VIDIOC_STREAMON:
    if (*static_cast<const int*>(arg) != static_cast<int>(bufType)) return fail(EINVAL);
    if (d.failStreamOn) return fail(EIO);
    if (o.buffers.empty()) return fail(EINVAL);
    o.streaming = true;
    o.streamedAt = std::chrono::steady_clock::now();
    return 0;
  case VIDIOC_STREAMOFF:
    if (*static_cast<const int*>(arg) != static_cast<int>(bufType)) return fail(EINVAL);
    o.streaming = false;
    o.queued.clear();
    return 0;
  default:
    return fail(ENOTTY);
  }
}

void* ScriptedCamera::mmap(void*, size_t length, int, int, int fd, off_t offset) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_open.find(fd);
  const size_t index = static_cast<size_t>(offset) / 0x100000u;
  if (it == m_open.end() || index >= it->second->buffers.size() ||
      length > it->second->buffers[index].size()) {
    errno = EINVAL;
    return reinterpret_cast<void*>(-1);
  }
  // The buffer's own memory, not a copy, so what DQBUF writes later shows up through this pointer.
  // munmap() therefore has nothing to release.
  return it->second->buffers[index].data();
}

int ScriptedCamera::munmap(void*, size_t) {
  return 0;
}

int ScriptedCamera::poll(struct pollfd* fds, nfds_t n, int timeoutMs) {
  // Every node is an eventfd: the kernel's poll serves them and the
  // caller's own descriptors alike.
  ++m_polls;
  // Finds the shortest non-zero wait among the paced nodes, sleeps it without holding the mutex,
  // and gives the kernel's poll what is left of the timeout. Due in 33 ms with a timeout of 100:
  // sleep 33, poll 67. With a timeout of 20: sleep 20, poll 0. A negative timeout stays unlimited.
  int wait = -1;
  for (nfds_t i = 0; i < n; ++i)
    if (const int ms = msUntilDue(fds[i].fd)) wait = wait < 0 ? ms : std::min(wait, ms);
  if (wait > 0) {
    if (timeoutMs >= 0) wait = std::min(wait, timeoutMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    if (timeoutMs >= 0) timeoutMs -= wait;
  }
  return ::poll(fds, n, timeoutMs);
}

std::chrono::steady_clock::duration ScriptedCamera::dueIn(const Open& o) const {
  const Device& d = m_devices[o.device];
  if (!d.paced || !o.streaming || o.format.fps == 0)
    return std::chrono::steady_clock::duration::zero();
  // Multiplying before dividing keeps rounding from adding up: at 30 frames per second picture 90
  // is due after exactly 3000000 µs, where 90 steps of 33333 would give 2999970. Picture 0 is due
  // at once, and an overdue picture counts as zero.
  const auto due = o.streamedAt + std::chrono::microseconds(static_cast<int64_t>(o.pictures) *
                                                            1000000 / o.format.fps);
  return std::max(std::chrono::steady_clock::duration::zero(),
                  due - std::chrono::steady_clock::now());
}

bool ScriptedCamera::blocking(int fd) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_open.find(fd);
  return it != m_open.end() && it->second->blocking;
}

// Takes the mutex itself, so it must not be called with the lock held.
int ScriptedCamera::msUntilDue(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_open.find(fd);
  if (it == m_open.end()) return 0;
  const auto left = dueIn(*it->second);
  // Rounded up: a wait that ends before the picture is due only polls again.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace testsupport
