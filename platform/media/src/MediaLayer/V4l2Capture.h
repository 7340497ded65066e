#pragma once

// A V4L2 camera: memory-mapped buffers, a capture thread that waits for
// pictures, converts them to I420 and hands them to the sink. Every size the
// driver reports (buffer count and lengths, bytes used, format) is checked
// before use; a camera that goes away ends the capture with a log line.

#include "MediaLayer/VideoCapture.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxmedia {

class V4l2Capture : public VideoCaptureModule {
public:
  // Null when no capture node has that bus.
  static RefPtr<VideoCaptureModule> Create(const char* uniqueId);

  void RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) override;
  void DeRegisterCaptureDataCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceName() const override { return m_uniqueId.c_str(); }
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;
  int32_t SetCaptureRotation(VideoRotation rotation) override;

  // One dequeued buffer's bytes into a picture for the sink; false (with a
  // log line) when they cannot be one. The fuzz target drives it directly.
  static bool convertCaptured(const uint8_t* data, size_t bytesUsed, size_t bufferLength,
                              const VideoCaptureCapability& format, VideoRotation rotation,
                              I420BufferPool& pool, RefPtr<I420Buffer>* out);

protected:
  V4l2Capture(const std::string& path, const std::string& uniqueId);
  ~V4l2Capture() override;

private:
  struct Mapped {
    void* start = nullptr;
    size_t length = 0;
  };

  void captureLoop();
  void closeDevice();
  bool captureOne();

  const std::string m_path;
  const std::string m_uniqueId;
  Utils::Mutex m_apiMutex;  // start and stop
  Utils::Mutex m_sinkMutex; // sink and rotation; held while a picture is delivered
  VideoSinkInterface<VideoFrame>* m_sink VX_GUARDED_BY(m_sinkMutex) = nullptr;
  VideoRotation m_rotation VX_GUARDED_BY(m_sinkMutex) = kVideoRotation_0;
  VideoCaptureCapability m_settings; // what the driver accepted
  int m_fd = -1;
  int m_stopFd = -1; // eventfd that ends the capture thread's wait
  std::vector<Mapped> m_buffers;
  std::thread m_thread;
  std::atomic<bool> m_started{false};
  I420BufferPool m_pool;
};

} // namespace vxmedia
