#pragma once

// Joins the screen encoder to a DP screen-data stream: encodes images of the
// host side (captured desktop or whiteboard picture) and writes the meta
// record, the coded blocks and the frame ends into the attached stream.
// No locks: called on the thread that delivers the images.

#include "Utils/MMALVal.h"
#include "WhiteBoard/ARGB.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace DP {
class KVXStream;
}

namespace kvx {
class ScreenEncoder;
}

namespace Vistrel {

class Encoder {
public:
  static constexpr unsigned kBlockSize = 32;

  Encoder();
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Encodes one image and sends what changed to the attached stream.
  void putImage(const ARGB::ImageView& view, bool endOfFrame, bool invalidateOne);
  // Keeps a copy for flushLoadedImage.
  void loadImage(const ARGB::ImageView& view);
  void flushLoadedImage(bool invalidateOne);
  // Sends the whole current screen again (after a new stream was attached).
  void resendEncededFrame();

  // The attached stream (not owned); null stops sending, blocks then wait in
  // the encoder's queue.
  DP::KVXStream* stream = nullptr;

  bool hasEncoder() const { return m_encoder != nullptr; }
  unsigned width() const { return m_width; }
  unsigned height() const { return m_height; }
  bool lastEndOfFrame() const { return m_endOfFrame; }
  // Capture statistics, read through the owning stream.
  uint64_t imagesEncoded() const { return m_images; }
  uint64_t framesClosed() const { return m_frames; }
  // Duration of one putImage in ms: all-time minimum and maximum, average
  // of the last 100, last.
  const Utils::MMALVal<uint32_t, 100>& putTimes() const { return m_putMs; }
  kvx::ScreenEncoder* screenEncoder() const { return m_encoder.get(); }

  // Millisecond clock of the timing statistics; tests replace it.
  static uint64_t (*s_msecClock)();

private:
  void sendBlocks();
  void closeFrame();

  std::unique_ptr<kvx::ScreenEncoder> m_encoder;
  unsigned m_width = 0;
  unsigned m_height = 0;
  ARGB::Image m_image;
  bool m_endOfFrame = false;
  uint64_t m_images = 0;
  uint64_t m_frames = 0;
  Utils::MMALVal<uint32_t, 100> m_putMs;
  std::vector<uint8_t> m_block;
};

} // namespace Vistrel
