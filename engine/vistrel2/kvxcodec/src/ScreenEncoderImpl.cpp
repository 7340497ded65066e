/*
 * Keeps a copy of the last screen, finds the blocks where a new image differs, codes them and
 * passes their indices to a queue. Setting a resolution or another block size rebuilds the
 * per-block storage and marks the whole screen for comparison; putImage needs that done first. It
 * compares, copies, codes into slots and queues, in that order, and getBlock hands blocks out. In
 * light mode the caller walks nextChangedBlock and encodeBlock instead. The number of coded bytes
 * feeds a balance that steers the compare type of later images.
 */
#include "ScreenEncoderImpl.h"

#include "BlockCompare.h"
#include "CodecGlobals.h"
#include "Exception/Exception.h"
#include "Hybrid.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kvx {

ScreenEncoder::~ScreenEncoder() = default;

std::unique_ptr<ScreenEncoder> createScreenEncoder() {
  return std::make_unique<ScreenEncoderImpl>();
}

ScreenEncoderImpl::ScreenEncoderImpl() : m_clock(&Utils::HRClock::msec64) {
  m_queue.init(this, 0);
  VXLOG(Log::MA1, "ScreenEncoderImpl[%p]::ScreenEncoderImpl()", static_cast<void*>(this));
}

ScreenEncoderImpl::~ScreenEncoderImpl() {
  VXLOG(Log::MA1, "ScreenEncoderImpl[%p]::~ScreenEncoderImpl()", static_cast<void*>(this));
}

void ScreenEncoderImpl::setClock(std::function<uint64_t()> clock) {
  m_clock = std::move(clock);
}

StreamInfo ScreenEncoderImpl::info() const {
  StreamInfo i;
  i.width = m_screen.width;
  i.height = m_screen.height;
  i.blockSize = m_blockSize;
  i.quality = m_quality < 0 ? kLossyOff : m_quality;
  i.bits = m_bits;
  return i;
}

int ScreenEncoderImpl::calcBlocksCount() {
  if (m_screen.width <= 0 || m_screen.height <= 0) return 0;
  return info().blockCount();
}

// Stored codes are dropped, and m_pending covers the screen so that the next putImage examines all
// of it, whatever rectangle it is given.
void ScreenEncoderImpl::rebuild() {
  const int n = calcBlocksCount();
  m_lengths.assign(static_cast<size_t>(n), 0);
  if (!m_light) {
    m_slots.assign(static_cast<size_t>(n) * static_cast<size_t>(m_slotSize), 0);
    m_queue.init(this, n);
  }
  m_pending = screenRect();
}

// Just sets the flag; called before the resolution is set, it spares the slots that rebuild would
// allocate.
void ScreenEncoderImpl::setLightMode() {
  m_light = true;
}

void ScreenEncoderImpl::setResolution(int width, int height) {
  if (width == m_screen.width && height == m_screen.height) return;
  // Checked ahead of the allocation, so a size refused here leaves the old screen and slots in
  // place.
  checkGeometry(width, height, m_blockSize);
  if (!m_screen.allocate(width, height))
    Exception::raisef("ScreenEncoderImpl::setResolution() - no memory for %dx%d", width, height);
  rebuild();
}

void ScreenEncoderImpl::setBlockSize(int size) {
  if (size == m_blockSize) return;
  if (size <= 0 || size > kMaxBlockSize)
    Exception::raisef("ScreenEncoderImpl::setBlockSize() - invalid block size %d", size);
  if (m_screen.width > 0) checkGeometry(m_screen.width, m_screen.height, size);
  m_blockSize = size;
  // Sixteen bytes a pixel, so 65536 for a block size of 64.
  m_slotSize = size * size * 16;
  rebuild();
}

void ScreenEncoderImpl::setBitsPerChannel(int bits) {
  if (bits < 5 || bits > 8)
    Exception::raisef("ScreenEncoderImpl::setBitsPerChannel() - invalid value %d", bits);
  m_bits = bits;
  m_queue.init(this, m_light ? 0 : calcBlocksCount());
  m_pending = screenRect();
}

// Off is stored as -1, a quality of 0 selects 3, and other values are held to 1..10, so 15 becomes
// 10. Slots already coded are not redone.
void ScreenEncoderImpl::enableLossyCodec(bool on, int quality) {
  if (!on)
    m_quality = -1;
  else if (quality == 0)
    m_quality = 3;
  else
    m_quality = std::max(1, std::min(10, quality));
}

void ScreenEncoderImpl::getInfoBlock(std::vector<uint8_t>& out) {
  writeStreamInfo(info(), out);
}

// Runs an account of coded bytes: putImage adds to it and elapsed time drains it. At 655 / 40 per
// millisecond a balance of 20000 loses 6550 in 400 ms, and the remaining 13450 selects type 2;
// above 30000 the drain is 75 per millisecond. Below -17999 type 4 is chosen, and between that and
// 655 type 3.
void ScreenEncoderImpl::runDynamicCompare() {
  const uint32_t now = static_cast<uint32_t>(m_clock());
  if (m_prevTime == 0) {
    m_balance = -3000;
    m_tenSecStamp = m_fiveSecStamp = now;
    m_dynType = 4;
  } else {
    // Unsigned subtraction gives the right gap even after the 32-bit clock value has wrapped.
    const uint32_t dt = now - m_prevTime;
    const uint32_t drain = m_balance > 30000 ? dt * 3000u / 40u : dt * 655u / 40u;
    int64_t balance = static_cast<int64_t>(m_balance) - drain;
    if (balance > 18000) {
      m_dynType = 2;
      balance = std::min<int64_t>(balance, 150000);
    } else if (balance > 655) {
      m_dynType = 2;
    } else if (balance < -17999) {
      m_dynType = 4;
      balance = std::max<int64_t>(balance, -60000);
    } else {
      m_dynType = 3;
    }
    m_balance = static_cast<int32_t>(balance);
    // Whatever the balance, type 4 comes round once more than ten seconds have passed and type 3
    // after more than five. The longer period resets both stamps, so the shorter one starts over
    // with it.
    if (m_tenSecStamp + 10000u < now) {
      m_dynType = 4;
      m_tenSecStamp = m_fiveSecStamp = now;
    } else if (m_fiveSecStamp + 5000u < now) {
      m_dynType = 3;
      m_fiveSecStamp = now;
    }
  }
  m_prevTime = now;
  KVXC_BWBalance.store(m_balance, std::memory_order_relaxed);
  KVXC_BCMType.store(m_dynType, std::memory_order_relaxed);
}

int ScreenEncoderImpl::compareMode() const {
  return effectiveCompareMode(KVXC_IsBlockChangedV.load(std::memory_order_relaxed), m_dynType);
}

bool ScreenEncoderImpl::changed(const uint8_t* pixels, int stride, const Rect& r, int mode) const {
  const uint8_t* a =
      pixels + static_cast<std::ptrdiff_t>(r.y) * stride + static_cast<std::ptrdiff_t>(r.x) * 4;
  const uint8_t* b = m_screen.data +
                     static_cast<size_t>(r.y) * static_cast<size_t>(m_screen.stride) +
                     static_cast<size_t>(r.x) * 4;
  return isBlockChanged(a, stride, b, m_screen.stride, r.width, r.height, mode);
}

void ScreenEncoderImpl::copyIn(const uint8_t* pixels, int stride, const Rect& r) {
  // The encoder's own screen may be passed in, and memcpy must not be given overlapping ranges.
  if (pixels == m_screen.data) return;
  for (int y = 0; y < r.height; ++y)
    std::memcpy(m_screen.data +
                    static_cast<size_t>(r.y + y) * static_cast<size_t>(m_screen.stride) +
                    static_cast<size_t>(r.x) * 4,
                pixels + static_cast<std::ptrdiff_t>(r.y + y) * stride +
                    static_cast<std::ptrdiff_t>(r.x) * 4,
                static_cast<size_t>(r.width) * 4);
}

bool ScreenEncoderImpl::bandEqual(const uint8_t* pixels, int stride, int y0, int y1, int x0,
                                  int x1) const {
  const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
  for (int y = y0; y < y1; ++y)
    if (std::memcmp(pixels + static_cast<std::ptrdiff_t>(y) * stride +
                        static_cast<std::ptrdiff_t>(x0) * 4,
                    m_screen.row(y) + static_cast<size_t>(x0) * 4, bytes) != 0)
      return false;
  return true;
}

// Compares without touching the stored screen, with the type the last putImage settled on. The
// region is made of whole blocks cut to the screen, so it can be larger than the real change.
int ScreenEncoderImpl::findChangedRegion(const uint8_t* pixels, int stride, Rect* out) {
  const int n = calcBlocksCount();
  const StreamInfo si = info();
  const int mode = compareMode();
  Rect region;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    Rect r = si.blockRect(i);
    if (!changed(pixels, stride, r, mode)) continue;
    ++count;
    region = region | (Rect(r.x, r.y, m_blockSize, m_blockSize) & screenRect());
  }
  if (out) *out = region;
  return count;
}

// Reads the block from m_screen, so copyIn has to come first. The code lands at the start of
// m_work and lasts until the next call; the reduced pixels lie behind the capacity so that input
// and output stay apart.
int ScreenEncoderImpl::codeBlock(int index) {
  const Rect r = info().blockRect(index);
  const size_t capacity = m_capacityOverride > 0 ? static_cast<size_t>(m_capacityOverride)
                                                 : static_cast<size_t>(m_quality < 0 ? 2 : 4) *
                                                       static_cast<size_t>(m_slotSize);
  const size_t pixels = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
  m_work.resize(capacity + pixels * 4);
  uint8_t* reduced = m_work.data() + capacity;
  // With 5 bits the shift is 3 and the mask 0x1F1F1F, which removes bits that slid down from the
  // channel above. A pixel with alpha 0 is cleared; other alpha values become 255.
  const uint32_t mask = m_bits == 8 ? 0xFFFFFFu : 0x010101u * ((1u << m_bits) - 1);
  const int shift = 8 - m_bits;
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* row = m_screen.row(r.y + y) + static_cast<size_t>(r.x) * 4;
    for (int x = 0; x < r.width; ++x) {
      uint32_t p;
      std::memcpy(&p, row + 4 * x, 4);
      p = (p >> 24) == 0 ? 0 : ((p >> shift) & mask) | 0xFF000000u;
      std::memcpy(reduced + (static_cast<size_t>(y) * static_cast<size_t>(r.width) + x) * 4, &p, 4);
    }
  }
  const int len = encodeHybrid(reduced, r.width, r.height, m_work.data(),
                               static_cast<int>(capacity), m_bits, m_quality);
  // A block that does not fit is a failure, never a length.
  if (len < 0)
    Exception::raisef("ScreenEncoderImpl::encodeBlock() - block %d does not fit in %zu bytes",
                      index, capacity);
  return len;
}

void ScreenEncoderImpl::putImage(const uint8_t* pixels, int stride, const Rect& rect) {
  if (m_light || m_screen.data == nullptr)
    Exception::raise("ScreenEncoderImpl::putImage() - no screen to code into");
  // Has to precede compareMode below, which depends on the type chosen here.
  runDynamicCompare();
  const bool full = m_first;
  m_first = false;
  const Rect screen = screenRect();
  // A rectangle without area stands for the whole screen.
  const Rect r = static_cast<int64_t>(rect.width) * rect.height != 0 ? rect : screen;
  // Examined: this image's region and the previous one's, kept on screen.
  const Rect a = (r | m_pending) & screen;
  m_changed.clear();
  bool raised = false;
  // The first image keeps the starting version, and passing the encoder's own buffer does not
  // count as a new image.
  if (!full && pixels != m_screen.data) {
    ++m_version;
    raised = true;
  }
  if (!a.empty()) {
    const StreamInfo si = info();
    const int S = m_blockSize, perRow = si.blocksPerRow();
    const int mode = compareMode();
    // The - 1 gives the last column touched: x = 0 and width 64 with S = 64 stay in column 0.
    const int c0 = a.x / S, c1 = (a.x + a.width - 1) / S;
    for (int by = a.y / S; by <= (a.y + a.height - 1) / S; ++by) {
      // A band of blocks whose rows are byte-equal is unchanged in every
      // compare mode: one memcmp a row instead of one a block row.
      if (!full && bandEqual(pixels, stride, by * S, std::min(screen.height, (by + 1) * S), c0 * S,
                             std::min(screen.width, (c1 + 1) * S)))
        continue;
      for (int bx = c0; bx <= c1; ++bx) {
        const int i = by * perRow + bx;
        const Rect br = si.blockRect(i);
        if (!full && !changed(pixels, stride, br, mode)) continue;
        copyIn(pixels, stride, br);
        m_changed.push_back(i);
      }
    }
  }
  if (m_changed.empty()) {
    // No block would carry the new version, so the number is given back.
    if (raised) --m_version;
  } else {
    for (int i : m_changed) {
      const int len = codeBlock(i);
      if (len > m_slotSize)
        Exception::raisef("ScreenEncoderImpl::putImage() - block %d coded to %d bytes", i, len);
      std::memcpy(m_slots.data() + static_cast<size_t>(i) * static_cast<size_t>(m_slotSize),
                  m_work.data(), static_cast<size_t>(len));
      m_lengths[static_cast<size_t>(i)] = len;
      // Each block is charged 24 on top of its data; 976 coded bytes count as 1000.
      m_balance += len + 24;
    }
  }
  // Stores this image's region and not the wider a, so a region gets one more look with the next
  // image and then drops out.
  m_pending = r;
  // Queued after the loop, so when a block fails to code, none of this image's indices reach the
  // queue.
  if (!m_changed.empty()) m_queue.putBlocks(m_changed, m_version);
}

// Queues block 0 under the current version when nothing else is waiting, without coding it again.
void ScreenEncoderImpl::invalidateOneBlock() {
  if (!m_queue.empty() || calcBlocksCount() == 0 || m_light) return;
  m_queue.putBlocks(std::vector<int>{0}, m_version);
  VXLOG(Log::DBG, "ScreenEncoderImpl::invalidateOneBlock() - put first block in queue");
}

bool ScreenEncoderImpl::getBlock(int& id, std::vector<uint8_t>& data) {
  return m_queue.getBlock(id, data);
}

void ScreenEncoderImpl::confirm(int, std::vector<int>&) {}

// Refills the queue under the current version; no block is coded here.
void ScreenEncoderImpl::restartStream() {
  m_queue.reset();
  m_queue.putAll(m_version);
}

uint64_t ScreenEncoderImpl::getScreenVersion() {
  return m_version;
}

// Advances before it tests, which is why current starts at -1. The walk stops on equality with
// end: an end of -1 or beyond the grid lets it reach the last block, while the default 0 stops a
// fresh walk at once. A reported block is already copied in, so the caller has to encode it now;
// the next comparison will find it unchanged.
bool ScreenEncoderImpl::nextChangedBlock(ImageInfo& info_) {
  const int n = calcBlocksCount();
  const StreamInfo si = info();
  const int mode = compareMode();
  for (;;) {
    ++info_.current;
    if (info_.current == info_.end || info_.current >= n || info_.current < 0) return false;
    const Rect r = si.blockRect(info_.current);
    if (!changed(info_.pixels, info_.stride, r, mode)) continue;
    copyIn(info_.pixels, info_.stride, r);
    return true;
  }
}

// Light mode returns the code in out; otherwise it goes to the block's slot and out stays empty.
// Neither way queues the block or charges the balance.
void ScreenEncoderImpl::encodeBlock(int index, std::vector<uint8_t>& out) {
  out.clear();
  if (index < 0 || index >= calcBlocksCount())
    Exception::raisef("ScreenEncoderImpl::encodeBlock() - block %d of %d", index,
                      calcBlocksCount());
  const int len = codeBlock(index);
  if (m_light) {
    out.assign(m_work.begin(), m_work.begin() + len);
    return;
  }
  if (len > m_slotSize)
    Exception::raisef("ScreenEncoderImpl::encodeBlock() - block %d coded to %d bytes", index, len);
  std::memcpy(m_slots.data() + static_cast<size_t>(index) * static_cast<size_t>(m_slotSize),
              m_work.data(), static_cast<size_t>(len));
  m_lengths[static_cast<size_t>(index)] = len;
}

} // namespace kvx
