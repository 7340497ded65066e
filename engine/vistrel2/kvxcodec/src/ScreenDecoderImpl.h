/*
 * Holds the decoder's state between calls: the screen buffer, at most one decoded block not yet
 * shown, and a version and an alpha state per grid block. m_versions and m_states share the block
 * index and are sized by init, as is m_rowColours, which goes by screen row.
 */
#pragma once

#include "ScreenDecoder.h"
#include "StreamInfo.h"

#include <cstdint>
#include <vector>

namespace kvx {

class ScreenDecoderImpl : public ScreenDecoder {
public:
  ScreenDecoderImpl();
  ~ScreenDecoderImpl() override;

  void setBgGradient(uint32_t top, uint32_t bottom) override;
  void init(const uint8_t* data, int length, bool keepBuffer) override;
  void init(const std::vector<uint8_t>& data) override;
  void attachExternalBuffer(uint8_t* buffer, int stride) override;
  void getScreenBuffer(uint8_t*& buffer, int& stride, int& width, int& height,
                       std::vector<Rect>& rects) override;
  bool putBlock(int id, const uint8_t* data, int length, Rect& rect,
                Rect* blockRect = nullptr) override;
  bool putBlock(int id, const std::vector<uint8_t>& data, Rect& rect,
                Rect* blockRect = nullptr) override;
  intptr_t getScreenBufferHandle() override;
  int getScreenVersion() override;

  // An owned, zero-filled buffer of the stream's size (when it has none or
  // another size).
  void createScreenBuffer(int width, int height);
  void releaseScreenBuffer() {}

private:
  void freeOwned();
  void flush();
  void paintTransparent(const Rect& r);
  // Rows are m_stride bytes apart, which may be more than m_width * 4 in an attached buffer.
  uint8_t* pixelAt(int x, int y) const {
    return m_buffer + static_cast<size_t>(y) * static_cast<size_t>(m_stride) +
           static_cast<size_t>(x) * 4;
  }

  // Index of the block whose pixels wait in m_decoded, or -1 for none.
  int m_pending = -1;
  std::vector<uint8_t> m_decoded;
  // Area changed since the current frame began.
  Rect m_dirty;
  int m_blockSize = 0;
  int m_version = 0;
  std::vector<int> m_versions;
  int m_width = 0;
  int m_height = 0;
  uint8_t* m_buffer = nullptr;
  int m_stride = 0;
  // True while m_buffer came from calloc and freeOwned has to release it.
  bool m_owns = false;
  std::vector<uint8_t> m_states;
  uint32_t m_top = 0xCCD1CC;
  uint32_t m_bottom = 0x666B66;
  std::vector<uint32_t> m_rowColours;
  int m_quality = 2;
  int m_bits = 8;
  StreamInfo m_info;
};

} // namespace kvx
