#pragma once

// The application's receiver of one video source's frames. The meeting
// client keeps renderers by their video source; the application owns them
// and removes a renderer before destroying it.

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace kvx {
namespace ViE {
class Frame;
}
} // namespace kvx

namespace tvrq {

class VideoRenderer {
public:
  explicit VideoRenderer(uint32_t videoSource = 0) : m_nVideoSource(videoSource) {}
  virtual ~VideoRenderer() = default;

  // The frames of the source, on the I/O thread; the frame is shared, never
  // copied. Must not call the video controller's renderer, target or
  // presenter operations.
  virtual void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> frame) = 0;

  uint32_t videoSource() const { return m_nVideoSource; }
  void setVideoSource(uint32_t source) { m_nVideoSource = source; }

protected:
  uint32_t m_nVideoSource;
};

} // namespace tvrq
