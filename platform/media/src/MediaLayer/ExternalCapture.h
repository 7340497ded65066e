#pragma once

// The external capture module: the application's raw pictures, converted
// to I420 (from a pool) and handed to the sink on the feeding thread.

#include "MediaLayer/VideoCapture.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>
#include <string>

namespace vxmedia {

class ExternalCapture : public VideoCaptureModule, public VideoCaptureExternal {
public:
  ExternalCapture();

  void RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) override;
  void DeRegisterCaptureDataCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceName() const override { return ""; }
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;
  int32_t SetCaptureRotation(VideoRotation rotation) override;

  int32_t IncomingFrame(uint8_t* videoFrame, size_t videoFrameLength,
                        const VideoCaptureCapability& frameInfo, int64_t captureTimeMs) override;

private:
  Utils::Mutex m_mutex; // sink, settings and rotation; held while a picture is delivered
  VideoSinkInterface<VideoFrame>* m_sink VX_GUARDED_BY(m_mutex) = nullptr;
  VideoCaptureCapability m_settings VX_GUARDED_BY(m_mutex);
  VideoRotation m_rotation VX_GUARDED_BY(m_mutex) = kVideoRotation_0;
  bool m_started VX_GUARDED_BY(m_mutex) = false;
  I420BufferPool m_pool;
};

} // namespace vxmedia
