/*
 * Turns a meta record and numbered blocks into a screen image. init sets the geometry and comes
 * first, and a buffer must exist before putBlock, which decodes a block into m_decoded, marks it
 * pending and leaves it to flush to copy it to the screen. The first block of a newer version
 * stays pending until the next call, so the caller can still read the finished frame. Transparent
 * pixels get a gradient colour but keep alpha 0, and that alpha later tells shared content from
 * background.
 */
#include "ScreenDecoderImpl.h"

#include "CodecGlobals.h"
#include "Exception/Exception.h"
#include "Hybrid.h"
#include "Log/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kvx {

namespace {

// What the last alpha scan of a block found. A block with both kinds of pixel stays kUnknown and
// is scanned again by the next getScreenBuffer.
enum BlockState : uint8_t { kTransparent = 0, kOpaque = 1, kUnknown = 2 };

} // namespace

ScreenDecoder::~ScreenDecoder() = default;

std::unique_ptr<ScreenDecoder> createScreenDecoder() {
  return std::make_unique<ScreenDecoderImpl>();
}

ScreenDecoderImpl::ScreenDecoderImpl() {
  VXLOG(Log::MA1, "ScreenDecoderImpl[%p]::ScreenDecoderImpl()", static_cast<void*>(this));
}

ScreenDecoderImpl::~ScreenDecoderImpl() {
  freeOwned();
  VXLOG(Log::MA1, "ScreenDecoderImpl[%p]::~ScreenDecoderImpl()", static_cast<void*>(this));
}

// An attached buffer belongs to the caller and is merely forgotten here.
void ScreenDecoderImpl::freeOwned() {
  if (m_owns) std::free(m_buffer);
  m_buffer = nullptr;
  m_stride = 0;
  m_owns = false;
}

// Takes effect at the next init, which is where the row colours are computed.
void ScreenDecoderImpl::setBgGradient(uint32_t top, uint32_t bottom) {
  m_top = top;
  m_bottom = bottom;
}

void ScreenDecoderImpl::init(const std::vector<uint8_t>& data) {
  init(data.data(), static_cast<int>(data.size()), true);
}

void ScreenDecoderImpl::createScreenBuffer(int width, int height) {
  if (m_blockSize > 0 && (width != m_info.width || height != m_info.height))
    Exception::raisef("ScreenDecoderImpl::createScreenBuffer() - %dx%d is not the stream's %dx%d",
                      width, height, m_info.width, m_info.height);
  if (width == m_width && height == m_height && m_buffer) return;
  checkGeometry(width, height, kMaxBlockSize);
  freeOwned();
  // Zero bytes are transparent pixels, so a new screen starts out as unshared.
  void* p = std::calloc(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 1);
  if (!p)
    Exception::raisef("ScreenDecoderImpl::createScreenBuffer() - no memory for %dx%d", width,
                      height);
  m_buffer = static_cast<uint8_t*>(p);
  m_stride = width * 4;
  m_owns = true;
  m_width = width;
  m_height = height;
}

void ScreenDecoderImpl::init(const uint8_t* data, int length, bool keepBuffer) {
  // Checked before anything is sized or freed.
  const StreamInfo info = parseStreamInfo(data, length);
  const bool sameSize = info.width == m_width && info.height == m_height;
  m_info = info;
  m_pending = -1;
  // Without keepBuffer no buffer is made: the caller has to attach one or call createScreenBuffer
  // before the first putBlock.
  if (!keepBuffer) {
    freeOwned();
    m_width = info.width;
    m_height = info.height;
  } else if (!sameSize || !m_buffer) {
    // Should createScreenBuffer raise, the block size of 0 makes putBlock refuse blocks until a
    // later init succeeds.
    m_blockSize = 0;
    createScreenBuffer(info.width, info.height);
  }
  m_blockSize = info.blockSize;
  m_quality = info.quality;
  m_bits = info.bits;
  const size_t n = static_cast<size_t>(info.blockCount());
  // With -1 stored, the first block at an index is accepted whatever its version. m_version itself
  // is carried over from before.
  m_versions.assign(n, -1);
  m_states.assign(n, kUnknown);
  m_dirty = Rect(0, 0, m_width, m_height);

  m_rowColours.resize(static_cast<size_t>(m_height));
  // Linear blend from top to bottom: with 204 above, 102 below and three rows, the middle row gets
  // (204 * 1 + 102 * 1) / 2 = 153. q keeps the division defined for a single row.
  const int d = m_height - 1, q = d ? d : 1;
  for (int y = 0; y < m_height; ++y) {
    uint32_t c = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
      int64_t v = (static_cast<int64_t>((m_top >> sh) & 0xFF) * (d - y) +
                   static_cast<int64_t>((m_bottom >> sh) & 0xFF) * y) /
                  q;
      c |= static_cast<uint32_t>(std::min<int64_t>(255, v)) << sh;
    }
    m_rowColours[static_cast<size_t>(y)] = c;
  }
}

void ScreenDecoderImpl::attachExternalBuffer(uint8_t* buffer, int stride) {
  if (!buffer || stride < m_width * 4)
    Exception::raisef("ScreenDecoderImpl::attachExternalBuffer() - stride %d for width %d", stride,
                      m_width);
  freeOwned();
  m_buffer = buffer;
  m_stride = stride;
}

void ScreenDecoderImpl::paintTransparent(const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    // Row colours have 0 in their top byte, so a painted pixel still reads as transparent
    // afterwards.
    const uint32_t colour = m_rowColours[static_cast<size_t>(y)];
    uint8_t* p = pixelAt(r.x, y);
    for (int x = 0; x < r.width; ++x, p += 4)
      if (p[3] == 0) std::memcpy(p, &colour, 4);
  }
}

void ScreenDecoderImpl::flush() {
  if (m_pending < 0) return;
  const Rect r = m_info.blockRect(m_pending);
  m_dirty = m_dirty | r;
  for (int y = 0; y < r.height; ++y)
    std::memcpy(pixelAt(r.x, r.y + y), m_decoded.data() + static_cast<size_t>(y) * r.width * 4,
                static_cast<size_t>(r.width) * 4);
  m_states[static_cast<size_t>(m_pending)] = kUnknown;
  paintTransparent(r);
  m_pending = -1;
}

bool ScreenDecoderImpl::putBlock(int id, const std::vector<uint8_t>& data, Rect& rect,
                                 Rect* blockRect) {
  return putBlock(id, data.data(), static_cast<int>(data.size()), rect, blockRect);
}

bool ScreenDecoderImpl::putBlock(int id, const uint8_t* data, int length, Rect& rect,
                                 Rect* blockRect) {
  if (m_blockSize <= 0) Exception::raise("ScreenDecoderImpl::putBlock() - no meta record");
  if (!m_buffer) Exception::raise("ScreenDecoderImpl::putBlock() - no screen buffer");
  // The pending block goes out before anything is decoded, because its pixels still occupy
  // m_decoded.
  const Rect flushed = m_pending >= 0 ? m_info.blockRect(m_pending) : Rect();
  flush();
  // An empty block closes the frame: the caller gets the area changed so far and the record starts
  // afresh.
  if (length <= 0) {
    rect = m_dirty;
    m_dirty = Rect();
    if (blockRect) *blockRect = flushed;
    return rect.width != 0 && rect.height != 0;
  }
  const uint32_t uid = static_cast<uint32_t>(id);
  const int index = static_cast<int>(uid % 65536u);
  const int v = static_cast<int>(uid / 65536u);
  if (index >= static_cast<int>(m_versions.size()))
    Exception::raisef("ScreenDecoderImpl::putBlock() - block %d of %zu", index, m_versions.size());
  const int stored = m_versions[static_cast<size_t>(index)];
  if (stored >= 0) {
    // Versions have 16 bits and wrap. With 65535 stored, version 1 gives d = -65534, which becomes
    // 2 and is accepted; with 1 stored, version 65535 gives 65534 and is dropped as old. An equal
    // version is decoded again.
    int d = v - stored;
    if (d > 32768) return false;
    if (d < -32768) d += 65536;
    if (d < 0) return false;
  }
  const Rect r = m_info.blockRect(index);
  m_decoded.resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4);
  if (decodeHybrid(data, length, m_decoded.data(), r.width, r.height, m_bits, m_quality) != 1) {
    VXLOG(Log::WRN, "ScreenDecoderImpl[%p]::putBlock() - damaged block %d",
          static_cast<void*>(this), index);
    Exception::raisef("ScreenDecoderImpl::putBlock() - damaged block %d", index);
  }
  m_versions[static_cast<size_t>(index)] = v;
  if (blockRect) *blockRect = r;
  m_pending = index;

  // True for a version newer than the screen's, wrap included: m_version 65535 and v 0 give D =
  // 65535. rect then describes the finished frame, while the new block waits so that it does not
  // paint over that frame yet.
  const int D = m_version - v;
  if (D > 32768 || (D >= -32768 && D <= -1)) {
    m_version = v;
    rect = m_dirty;
    m_dirty = r;
    return true;
  }
  // A block of the current frame, or a late one from an older frame, is shown at once and adds to
  // the same changed area.
  flush();
  rect = m_dirty;
  return false;
}

void ScreenDecoderImpl::getScreenBuffer(uint8_t*& buffer, int& stride, int& width, int& height,
                                        std::vector<Rect>& rects) {
  buffer = m_buffer;
  stride = m_stride;
  width = m_width;
  height = m_height;
  int minX = m_width, minY = m_height, maxX = -1, maxY = -1;
  // Both corners are inclusive, hence the + 1 when the rectangle is built; the starting values
  // give an empty rectangle if no block is merged.
  auto merge = [&](int x0, int y0, int x1, int y1) {
    minX = std::min(minX, x0);
    minY = std::min(minY, y0);
    maxX = std::max(maxX, x1);
    maxY = std::max(maxY, y1);
  };
  if (m_buffer && m_blockSize > 0) {
    for (size_t i = 0; i < m_states.size(); ++i) {
      const Rect r = m_info.blockRect(static_cast<int>(i));
      if (m_states[i] == kUnknown) {
        int bx0 = r.x + r.width, by0 = r.y + r.height, bx1 = -1, by1 = -1;
        long opaque = 0;
        for (int y = r.y; y < r.y + r.height; ++y) {
          const uint8_t* p = pixelAt(r.x, y);
          for (int x = r.x; x < r.x + r.width; ++x, p += 4) {
            if (p[3] == 0) continue;
            ++opaque;
            bx0 = std::min(bx0, x);
            by0 = std::min(by0, y);
            bx1 = std::max(bx1, x);
            by1 = std::max(by1, y);
          }
        }
        if (opaque == 0)
          m_states[i] = kTransparent;
        else if (opaque == static_cast<long>(r.width) * r.height)
          m_states[i] = kOpaque;
        else
          merge(bx0, by0, bx1, by1);
      }
      if (m_states[i] == kOpaque) merge(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1);
    }
  }
  rects.clear();
  if (maxX < minX || maxY < minY)
    rects.emplace_back();
  else
    rects.emplace_back(minX, minY, maxX - minX + 1, maxY - minY + 1);

  // The buffer is tested first, so a decoder without one leaves the request standing. The exchange
  // makes a request take effect once, and the fill covers row padding too.
  if (m_buffer && KVXC_ClearScreenBuffer.exchange(false, std::memory_order_relaxed)) {
    const uint32_t colour = KVXC_ClearScreenBufferVal.load(std::memory_order_relaxed);
    const size_t words = static_cast<size_t>(m_stride) * static_cast<size_t>(m_height) / 4;
    for (size_t i = 0; i < words; ++i)
      std::memcpy(m_buffer + i * 4, &colour, 4);
  }
}

intptr_t ScreenDecoderImpl::getScreenBufferHandle() {
  return 0;
}

int ScreenDecoderImpl::getScreenVersion() {
  return m_version;
}

} // namespace kvx
