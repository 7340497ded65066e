/*
 * Turns raw pictures pushed in by the application into upright I420 frames and passes them to one
 * registered sink. Each picture goes through size check, pool buffer, conversion with rotation and
 * delivery in a single call, and a failure before delivery returns -1 with nothing sent. One mutex
 * covers the whole path and the setters, so a new rotation or sink applies from the next picture.
 */
#include "MediaLayer/ExternalCapture.h"

#include "MediaLayer/Logging.h"
#include "Utils/ThreadAnnotations.h"

#include <chrono>

namespace vxmedia {

ExternalCapture::ExternalCapture() : m_pool(4) {}

void ExternalCapture::RegisterCaptureDataCallback(VideoSinkInterface<VideoFrame>* sink) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_sink = sink;
}

void ExternalCapture::DeRegisterCaptureDataCallback() {
  // Waits for a delivery in progress, so once this returns IncomingFrame no longer calls the old
  // sink.
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_sink = nullptr;
}

int32_t ExternalCapture::StartCapture(const VideoCaptureCapability& capability) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_settings = capability;
  m_started = true;
  return 0;
}

int32_t ExternalCapture::StopCapture() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_started = false;
  return 0;
}

bool ExternalCapture::CaptureStarted() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_started;
}

int32_t ExternalCapture::CaptureSettings(VideoCaptureCapability& settings) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  settings = m_settings;
  return 0;
}

int32_t ExternalCapture::SetCaptureRotation(VideoRotation rotation) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_rotation = rotation;
  return 0;
}

int32_t ExternalCapture::IncomingFrame(uint8_t* data, size_t length,
                                       const VideoCaptureCapability& info, int64_t captureTimeMs) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const bool swap = m_rotation == kVideoRotation_90 || m_rotation == kVideoRotation_270;
  // The buffer takes the size after rotation: a 640x480 picture turned by 90 degrees needs
  // 480x640, while 180 keeps 640x480.
  const int w = swap ? info.height : info.width, h = swap ? info.width : info.height;
  if (w <= 0 || h <= 0) return -1;
  RefPtr<I420Buffer> b = m_pool.CreateBuffer(w, h);
  if (!b) {
    VXM_LOG(LS_WARNING, "[capture] external picture dropped: no free buffer");
    return -1;
  }
  if (ConvertToI420(info.videoType, data, 0, 0, info.width, info.height, length, m_rotation,
                    b.get()) != 0) {
    VXM_LOG(LS_WARNING, "[capture] external picture of "
                            << info.width << "x" << info.height << " type "
                            << static_cast<int>(info.videoType) << " refused (" << length
                            << " bytes)");
    return -1;
  }
  // Milliseconds become microseconds, so 40 gives 40000; zero or a negative time means none was
  // given, and the steady clock stands in.
  const int64_t us = captureTimeMs > 0 ? captureTimeMs * 1000
                                       : std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
  // The conversion has already turned the pixels, so the frame is marked as unrotated; passing
  // m_rotation here would have it turned twice. Without a sink the picture is discarded and the
  // call still returns 0.
  if (m_sink) m_sink->OnFrame(VideoFrame(b, kVideoRotation_0, us));
  return 0;
}

} // namespace vxmedia
