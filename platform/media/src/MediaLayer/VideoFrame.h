#pragma once

// Raw video of the layer: I420 buffers (reference counted, 64-byte aligned
// planes, optionally recycled through a pool) and the frame that carries one
// with its rotation and time stamps, plus the sink and source interfaces
// through which frames travel.

#include "MediaLayer/RefCount.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vxmedia {

enum VideoRotation : int {
  kVideoRotation_0 = 0,
  kVideoRotation_90 = 90,
  kVideoRotation_180 = 180,
  kVideoRotation_270 = 270,
};

class I420Buffer : public RefCountInterface {
public:
  // A buffer of the given size (strides: width and (width + 1) / 2), or
  // null for a size that is not positive or too large.
  static RefPtr<I420Buffer> Create(int width, int height);
  static RefPtr<I420Buffer> Create(int width, int height, int strideY, int strideU, int strideV);
  // A new buffer holding a copy of the planes.
  static RefPtr<I420Buffer> Copy(int width, int height, const uint8_t* dataY, int strideY,
                                 const uint8_t* dataU, int strideU, const uint8_t* dataV,
                                 int strideV);
  static RefPtr<I420Buffer> Copy(const I420Buffer& source);
  // Fills the picture with black (Y 0, chroma 128).
  static void SetBlack(I420Buffer* buffer);

  void AddRef() const override;
  void Release() const override;
  // True when the caller holds the only reference (acquire ordering: the
  // former holders' writes are visible).
  bool HasOneRef() const;

  int width() const { return m_width; }
  int height() const { return m_height; }
  int ChromaWidth() const { return (m_width + 1) / 2; }
  int ChromaHeight() const { return (m_height + 1) / 2; }
  int StrideY() const { return m_strideY; }
  int StrideU() const { return m_strideU; }
  int StrideV() const { return m_strideV; }
  const uint8_t* DataY() const { return m_data.get(); }
  const uint8_t* DataU() const { return DataY() + planeY(); }
  const uint8_t* DataV() const { return DataU() + planeU(); }
  uint8_t* MutableDataY() { return m_data.get(); }
  uint8_t* MutableDataU() { return MutableDataY() + planeY(); }
  uint8_t* MutableDataV() { return MutableDataU() + planeU(); }

  // Scales (bilinear) the whole of `source` into this buffer.
  void ScaleFrom(const I420Buffer& source);
  // Crops the region of `source` and scales it into this buffer; false for
  // a region outside the source.
  bool CropAndScaleFrom(const I420Buffer& source, int offsetX, int offsetY, int cropWidth,
                        int cropHeight);

protected:
  I420Buffer(int width, int height, int strideY, int strideU, int strideV);
  ~I420Buffer() override;

private:
  size_t planeY() const { return static_cast<size_t>(m_strideY) * m_height; }
  size_t planeU() const { return static_cast<size_t>(m_strideU) * ChromaHeight(); }

  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  const int m_width, m_height, m_strideY, m_strideU, m_strideV;
  std::unique_ptr<uint8_t, FreeDeleter> m_data;
  mutable std::atomic<int> m_refs{0};
};

// Recycles buffers of one size: a buffer whose only holder is the pool is
// handed out again, so per-frame buffers cost no allocation (and no page
// faults) once the pool is warm. Thread-safe.
class I420BufferPool {
public:
  // At most `maxBuffers` buffers in use at once (then CreateBuffer gives
  // null).
  explicit I420BufferPool(size_t maxBuffers = 8);
  // A buffer of the size, reused when one is free; the pool drops its
  // buffers of another size. Null when all are in use or the size is bad.
  RefPtr<I420Buffer> CreateBuffer(int width, int height);
  // Forgets every buffer (those in use live on with their holders).
  void Release();
  size_t allocated() const;

private:
  const size_t m_max;
  mutable Utils::Mutex m_mutex;
  std::vector<RefPtr<I420Buffer>> m_buffers VX_GUARDED_BY(m_mutex);
};

class VideoFrame {
public:
  VideoFrame(const RefPtr<I420Buffer>& buffer, VideoRotation rotation, int64_t timestampUs);
  VideoFrame(const RefPtr<I420Buffer>& buffer, uint32_t rtpTimestamp, int64_t renderTimeMs,
             VideoRotation rotation);

  int width() const { return m_buffer ? m_buffer->width() : 0; }
  int height() const { return m_buffer ? m_buffer->height() : 0; }
  uint32_t size() const { return static_cast<uint32_t>(width()) * height(); }
  const RefPtr<I420Buffer>& video_frame_buffer() const { return m_buffer; }
  void set_video_frame_buffer(const RefPtr<I420Buffer>& buffer) { m_buffer = buffer; }
  VideoRotation rotation() const { return m_rotation; }
  void set_rotation(VideoRotation rotation) { m_rotation = rotation; }
  int64_t timestamp_us() const { return m_timestampUs; }
  void set_timestamp_us(int64_t us) { m_timestampUs = us; }
  // RTP time stamp (90 kHz).
  uint32_t timestamp() const { return m_rtpTimestamp; }
  void set_timestamp(uint32_t ts) {
    m_rtpTimestamp = ts;
    m_hasRtpTimestamp = true;
  }
  // False for a picture stamped with its capture time only (a camera's or
  // the application's): a send stream reads the RTP time from that.
  bool has_timestamp() const { return m_hasRtpTimestamp; }
  int64_t render_time_ms() const { return m_timestampUs / 1000; }

private:
  RefPtr<I420Buffer> m_buffer;
  VideoRotation m_rotation;
  int64_t m_timestampUs;
  uint32_t m_rtpTimestamp = 0;
  bool m_hasRtpTimestamp = false;
};

template <class T> class VideoSinkInterface {
public:
  virtual ~VideoSinkInterface() = default;
  virtual void OnFrame(const T& frame) = 0;
  virtual void OnDiscardedFrame() {}
};

struct VideoSinkWants {
  bool rotation_applied = false;
  int max_pixel_count = 1 << 30;
  int max_framerate_fps = 1 << 30;
};

template <class T> class VideoSourceInterface {
public:
  virtual ~VideoSourceInterface() = default;
  virtual void AddOrUpdateSink(VideoSinkInterface<T>* sink, const VideoSinkWants& wants) = 0;
  virtual void RemoveSink(VideoSinkInterface<T>* sink) = 0;
};

} // namespace vxmedia
