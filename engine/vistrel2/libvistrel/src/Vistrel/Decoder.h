#pragma once

// Joins a participant's DP screen-data stream to the screen decoder: takes
// the stream's meta and block records and keeps the decoded screen as an
// Image for the application. No locks: called on the thread that processes
// the participant stream.

#include "Rect.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace DP {
class Data;
}

namespace kvx {
class ScreenDecoder;
}

namespace Vistrel {

class Decoder {
public:
  static constexpr unsigned kBlockSize = 32;

  struct Image {
    uint8_t* pixels = nullptr; // the decoder's screen buffer
    unsigned stride = 0;
    unsigned width = 0;
    unsigned height = 0;
    uint8_t mark = 1;   // for the image's consumer
    bool ready = false; // the buffer holds a complete frame
    std::vector<kvx::Rect> visible{kvx::Rect()};
    std::vector<kvx::Rect> dirty;
    unsigned blockCount = 0;
    std::vector<uint8_t> listed; // one flag a block
  };

  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // One record of the stream (kinds 1, 8 and 9); true when a complete frame
  // is now in the image. Damaged records raise Exception.
  bool onDataPacket(DP::Data* data);
  // Starts a new screen from a meta record; an invalid record raises
  // Exception and leaves the current screen as it was.
  void reInitDecoder(const void* data, unsigned length);
  void resetImage();
  void invalidateAllBlocks();

  const Image& image() const { return m_image; }
  Image& image() { return m_image; }
  bool hasDecoder() const { return m_decoder != nullptr; }

private:
  void takeScreenBuffer();

  std::unique_ptr<kvx::ScreenDecoder> m_decoder;
  Image m_image;
};

} // namespace Vistrel
