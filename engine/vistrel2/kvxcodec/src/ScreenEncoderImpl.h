#pragma once

#include "Image.h"
#include "ScreenEncoder.h"
#include "StreamInfo.h"
#include "TransferQueue.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kvx {

class ScreenEncoderImpl : public ScreenEncoder {
public:
  ScreenEncoderImpl();
  ~ScreenEncoderImpl() override;

  // Monotonic milliseconds for the dynamic compare type (the process clock
  // unless replaced).
  void setClock(std::function<uint64_t()> clock);
  // Output capacity of one block's coding in bytes; 0 (the default) is
  // (lossy off ? 2 : 4) x slot size. Smaller values exercise the failure of
  // a block that does not fit.
  void setCodingCapacity(int bytes) { m_capacityOverride = bytes; }

  void setLightMode() override;
  void setResolution(int width, int height) override;
  void setBlockSize(int size) override;
  void setBitsPerChannel(int bits) override;
  void enableLossyCodec(bool on, int quality) override;
  void getInfoBlock(std::vector<uint8_t>& out) override;
  int findChangedRegion(const uint8_t* pixels, int stride, Rect* out) override;
  void putImage(const uint8_t* pixels, int stride, const Rect& rect) override;
  void invalidateOneBlock() override;
  bool getBlock(int& id, std::vector<uint8_t>& data) override;
  void confirm(int id, std::vector<int>& ids) override;
  void restartStream() override;
  uint64_t getScreenVersion() override;
  int calcBlocksCount() override;
  bool nextChangedBlock(ImageInfo& info) override;
  void encodeBlock(int index, std::vector<uint8_t>& out) override;

  // The newest coded form of a block (the transfer queue reads these).
  const uint8_t* slot(int index) const {
    return m_slots.data() + static_cast<size_t>(index) * static_cast<size_t>(m_slotSize);
  }
  int codedLength(int index) const { return m_lengths[static_cast<size_t>(index)]; }
  int dynamicType() const { return m_dynType; }
  int32_t balance() const { return m_balance; }
  int queued() const { return m_queue.size(); }

private:
  void runDynamicCompare();
  int compareMode() const;
  bool changed(const uint8_t* pixels, int stride, const Rect& r, int mode) const;
  void copyIn(const uint8_t* pixels, int stride, const Rect& r);
  // Rows y0..y1 - 1, columns x0..x1 - 1 of pixels equal the stored screen.
  bool bandEqual(const uint8_t* pixels, int stride, int y0, int y1, int x0, int x1) const;
  // Codes block index of the stored screen into m_work; returns its length.
  int codeBlock(int index);
  void rebuild();
  Rect screenRect() const { return Rect(0, 0, m_screen.width, m_screen.height); }
  StreamInfo info() const;

  uint32_t m_tenSecStamp = 0;
  uint32_t m_fiveSecStamp = 0;
  int m_dynType = 4;
  int32_t m_balance = 0;
  uint32_t m_prevTime = 0;
  int m_blockSize = 32;
  int m_slotSize = 32 * 32 * 16;
  Image m_screen;
  Rect m_pending;
  uint64_t m_version = 0;
  std::vector<int> m_lengths;
  std::vector<uint8_t> m_slots;
  TransferQueue m_queue;
  int m_quality = 3;
  int m_bits = 5;
  bool m_first = true;
  bool m_light = false;

  std::function<uint64_t()> m_clock;
  int m_capacityOverride = 0;
  std::vector<uint8_t> m_work;
  std::vector<int> m_changed;
};

} // namespace kvx
