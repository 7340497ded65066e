/*
 * Pictures pass between two threads here: the capture module calls OnFrame, which scales and
 * queues them, and main takes them off the queue and calls the owner. The queue, the running flag
 * and the last timestamp share one lock, and the scale factor has its own. The owner is called
 * with neither lock held. start and stop must come from one thread, because m_thread itself has no
 * lock.
 */
#include "ViE/Capturer.h"
#include "Utils/ThreadAnnotations.h"

#include "ViE/SendStream.h"
#include "VoIPException.h"

namespace kvx {
namespace ViE {

Capturer::Capturer(SendStream* owner) : m_owner(owner) {}

Capturer::~Capturer() {
  stop();
}

void Capturer::start() {
  if (m_thread) throw VoIPException("Capturer is already started");
  {
    // Set before the thread exists, since main returns at once when it finds the flag false.
    Utils::LockGuard<Utils::Mutex> lock(m_framesLock);
    m_running = true;
  }
  m_thread = std::make_shared<std::thread>([this] { main(); });
}

void Capturer::stop() {
  if (!m_thread) return;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_framesLock);
    m_running = false;
    m_framesReady.notify_all();
  }
  // Joined with the lock released, because main must take it again to leave its wait.
  m_thread->join();
  m_thread.reset();
  // Pictures still queued belong to a capture that is over.
  Utils::LockGuard<Utils::Mutex> lock(m_framesLock);
  m_frames.clear();
}

bool Capturer::started() const {
  return m_thread != nullptr;
}

void Capturer::setScaleFactor(float factor) {
  Utils::LockGuard<Utils::Mutex> lock(m_scaleLock);
  m_scaleFactor = factor;
}

float Capturer::scaleFactor() const {
  Utils::LockGuard<Utils::Mutex> lock(m_scaleLock);
  return m_scaleFactor;
}

void Capturer::OnFrame(const webrtc::VideoFrame& frame) {
  const Size source(static_cast<uint32_t>(frame.width()), static_cast<uint32_t>(frame.height()));
  Size scaled;
  float factor;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_scaleLock);
    factor = m_scaleFactor;
  }
  webrtc::VideoFrame picture = frame;
  // At factor 0.5 a 1280x721 picture becomes 640x360, fractions being cut off; at 1.0 the scaled
  // size stays at its default.
  if (factor != 1.0f && frame.video_frame_buffer()) {
    const int w = static_cast<int>(static_cast<float>(frame.width()) * factor);
    const int h = static_cast<int>(static_cast<float>(frame.height()) * factor);
    auto buffer = webrtc::I420Buffer::Create(w, h);
    if (!buffer) return; // a factor that leaves no picture
    buffer->ScaleFrom(*frame.video_frame_buffer());
    picture = webrtc::VideoFrame(buffer, frame.rotation(), frame.timestamp_us());
    scaled = Size(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  }
  {
    Utils::LockGuard<Utils::Mutex> lock(m_framesLock);
    if (!m_running || picture.timestamp_us() <= m_lastTimestamp) return;
  }
  // The sizes are recorded before the picture can reach the send path,
  // which tells by them whether it is to halve the picture once more.
  // This thread alone queues, so the check above still holds.
  m_owner->onSourceFrameCaptured(source, scaled);
  Utils::LockGuard<Utils::Mutex> lock(m_framesLock);
  if (!m_running) return;
  const bool wasEmpty = m_frames.empty();
  // With A and B queued, C pushes out A.
  if (m_frames.size() >= kMaxQueued) m_frames.pop_front();
  m_frames.push_back(picture);
  m_lastTimestamp = picture.timestamp_us();
  if (wasEmpty) m_framesReady.notify_one();
}

void Capturer::main() {
  for (;;) {
    bool have = false;
    webrtc::VideoFrame picture(nullptr, vxmedia::kVideoRotation_0, 0);
    {
      Utils::UniqueLock<Utils::Mutex> lock(m_framesLock);
      if (!m_running) return;
      // An early wake-up leaves have false, and the loop tests again.
      if (m_frames.empty()) m_framesReady.wait(lock);
      if (!m_frames.empty()) {
        picture = m_frames.front();
        m_frames.pop_front();
        have = true;
      }
      if (!m_running) return;
    }
    if (have) m_owner->OnFrame(picture);
  }
}

} // namespace ViE
} // namespace kvx
