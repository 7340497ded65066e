#pragma once

// The external capture module: the application's raw pictures, converted
// to I420 (from a pool) and handed to the sink on the feeding thread.

#include "MediaLayer/VideoCapture.h"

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
  std::mutex m_mutex; // sink, settings and rotation; held while a picture is delivered
  VideoSinkInterface<VideoFrame>* m_sink = nullptr;
  VideoCaptureCapability m_settings;
  VideoRotation m_rotation = kVideoRotation_0;
  bool m_started = false;
  I420BufferPool m_pool;
};

} // namespace vxmedia
