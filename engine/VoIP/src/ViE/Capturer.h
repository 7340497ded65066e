#pragma once

// The send stream's picture intake: the capture module's sink. It scales
// each picture to the capture scale on the camera's thread, keeps at most
// the two latest ones, and hands them to the send stream on a capture
// thread of its own, so a slow send path loses old pictures and never
// holds the camera up.

#include "MediaLayer/VideoFrame.h"
#include "MediaLayer/WebRTCNames.h"
#include "Utils/ThreadAnnotations.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kvx {
namespace ViE {

class SendStream;

class Capturer : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
  static constexpr size_t kMaxQueued = 2;

  explicit Capturer(SendStream* owner);
  ~Capturer() override;
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // Throws VoIPException "Capturer is already started" on a second start.
  void start();
  // Ends and joins the capture thread; nothing without one.
  void stop();
  void setScaleFactor(float factor);
  float scaleFactor() const;
  bool started() const;

  // The capture module's thread.
  void OnFrame(const webrtc::VideoFrame& frame) override;

private:
  void main();

  SendStream* const m_owner;
  std::shared_ptr<std::thread> m_thread; // start and stop (engine thread)
  mutable Utils::Mutex m_framesLock;
  mutable Utils::Mutex m_scaleLock;
  Utils::ConditionVariable m_framesReady;
  int64_t m_lastTimestamp VX_GUARDED_BY(m_framesLock) = 0;
  std::deque<webrtc::VideoFrame> m_frames VX_GUARDED_BY(m_framesLock);
  bool m_running VX_GUARDED_BY(m_framesLock) = false;
  float m_scaleFactor VX_GUARDED_BY(m_scaleLock) = 1.0f;
};

} // namespace ViE
} // namespace kvx
