/*
 * Holds I420 pictures in reference-counted buffers, crops and scales them, and recycles them
 * through a pool. A buffer is one allocation with the Y, U and V planes back to back, so plane
 * addresses follow from the strides and heights fixed at construction. The factories check the
 * size before the constructor computes with it. The pool keeps a reference to each buffer it
 * tracks and reads a count of one as free, so reuse depends on holders releasing theirs. A frame
 * adds rotation and time stamps to a shared buffer.
 */
#include "MediaLayer/VideoFrame.h"

#include "Utils/ThreadAnnotations.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cstdlib>
#include <cstring>

namespace vxmedia {
namespace {

// Larger pictures than this come only from a faulty or hostile source.
constexpr int kMaxDimension = 16384;
constexpr int kAlignment = 64;

// The stride caps bound the allocation too: at most 65536 * 16384 bytes of luma and half that for
// each chroma plane, 2^31 in all. The size is tested first, so width + 1 cannot overflow.
bool validSize(int width, int height, int strideY, int strideU, int strideV) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
  const int chromaWidth = (width + 1) / 2;
  return strideY >= width && strideU >= chromaWidth && strideV >= chromaWidth &&
         strideY <= 4 * kMaxDimension && strideU <= 4 * kMaxDimension &&
         strideV <= 4 * kMaxDimension;
}

} // namespace

// The memory comes from std::aligned_alloc, which pairs with std::free and not with delete.
void I420Buffer::FreeDeleter::operator()(uint8_t* p) const {
  std::free(p);
}

I420Buffer::I420Buffer(int width, int height, int strideY, int strideU, int strideV)
    : m_width(width), m_height(height), m_strideY(strideY), m_strideU(strideU), m_strideV(strideV) {
  const size_t bytes = planeY() + planeU() + static_cast<size_t>(m_strideV) * ChromaHeight();
  // std::aligned_alloc wants a size that is a multiple of the alignment. A packed 5 x 3 picture
  // needs 15 + 6 + 6 = 27 bytes and gets 64; 640 x 480 needs 460800, already a multiple, and stays
  // as it is.
  const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  m_data.reset(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
  // Lack of memory throws, while a bad size makes Create return null; callers see two kinds of
  // failure. The planes are left uninitialised.
  if (!m_data) throw std::bad_alloc();
}

I420Buffer::~I420Buffer() = default;

// Relaxed order is enough, since whoever adds a reference already has access to the buffer and
// nothing is published by the count going up.
void I420Buffer::AddRef() const {
  m_refs.fetch_add(1, std::memory_order_relaxed);
}

void I420Buffer::Release() const {
  // fetch_sub returns the count before the decrement, so 1 means the last holder has gone. The
  // acquire and release ordering makes the other holders' writes happen before the delete.
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool I420Buffer::HasOneRef() const {
  return m_refs.load(std::memory_order_acquire) == 1;
}

RefPtr<I420Buffer> I420Buffer::Create(int width, int height) {
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

RefPtr<I420Buffer> I420Buffer::Create(int width, int height, int strideY, int strideU,
                                      int strideV) {
  if (!validSize(width, height, strideY, strideU, strideV)) return nullptr;
  return RefPtr<I420Buffer>(new I420Buffer(width, height, strideY, strideU, strideV));
}

RefPtr<I420Buffer> I420Buffer::Copy(int width, int height, const uint8_t* dataY, int strideY,
                                    const uint8_t* dataU, int strideU, const uint8_t* dataV,
                                    int strideV) {
  RefPtr<I420Buffer> b = Create(width, height);
  // A null plane is found after the allocation; the new buffer is freed when `b` goes out of
  // scope.
  if (!b || !dataY || !dataU || !dataV) return nullptr;
  // The source strides may include padding; the copy is packed to the default strides of Create.
  libyuv::I420Copy(dataY, strideY, dataU, strideU, dataV, strideV, b->MutableDataY(), b->StrideY(),
                   b->MutableDataU(), b->StrideU(), b->MutableDataV(), b->StrideV(), width, height);
  return b;
}

RefPtr<I420Buffer> I420Buffer::Copy(const I420Buffer& s) {
  return Copy(s.width(), s.height(), s.DataY(), s.StrideY(), s.DataU(), s.StrideU(), s.DataV(),
              s.StrideV());
}

void I420Buffer::SetBlack(I420Buffer* b) {
  if (!b) return;
  libyuv::I420Rect(b->MutableDataY(), b->StrideY(), b->MutableDataU(), b->StrideU(),
                   b->MutableDataV(), b->StrideV(), 0, 0, b->width(), b->height(), 0, 128, 128);
}

// This buffer's own size is the target, so the aspect ratio changes if the two differ. The region
// is the whole source and passes the bounds test.
void I420Buffer::ScaleFrom(const I420Buffer& s) {
  CropAndScaleFrom(s, 0, 0, s.width(), s.height());
}

bool I420Buffer::CropAndScaleFrom(const I420Buffer& s, int x, int y, int w, int h) {
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > s.width() - w || y > s.height() - h) return false;
  // Chroma planes are subsampled: an odd offset rounds down to keep the
  // luma and chroma crops aligned.
  x &= ~1;
  // Rounding after the bounds test is sound because it only moves the region towards the origin.
  // An offset of (5, 3) becomes (4, 2), and chroma then starts at column 2 of row 1; w and h stay
  // as given.
  y &= ~1;
  const uint8_t* srcY = s.DataY() + static_cast<size_t>(s.StrideY()) * y + x;
  const uint8_t* srcU = s.DataU() + static_cast<size_t>(s.StrideU()) * (y / 2) + x / 2;
  const uint8_t* srcV = s.DataV() + static_cast<size_t>(s.StrideV()) * (y / 2) + x / 2;
  return libyuv::I420Scale(srcY, s.StrideY(), srcU, s.StrideU(), srcV, s.StrideV(), w, h,
                           MutableDataY(), StrideY(), MutableDataU(), StrideU(), MutableDataV(),
                           StrideV(), width(), height(), libyuv::kFilterBox) == 0;
}

// ---- pool ------------------------------------------------------------------

I420BufferPool::I420BufferPool(size_t maxBuffers) : m_max(maxBuffers) {}

RefPtr<I420Buffer> I420BufferPool::CreateBuffer(int width, int height) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // Buffers of another size are dropped: sizes change rarely (a new camera
  // mode, an overuse step), and the pool serves one stream.
  for (auto it = m_buffers.begin(); it != m_buffers.end();) {
    // Erasing gives up the pool's reference only: a buffer still in use lives on with its holders
    // and no longer counts towards m_max.
    if ((*it)->width() != width || (*it)->height() != height)
      it = m_buffers.erase(it);
    else
      ++it;
  }
  // With the lock held and the pool as sole holder, no other thread can take a reference between
  // the test and the return. The copy returned raises the count to two, which marks the buffer as
  // in use. Its old pixels are still there.
  for (const auto& b : m_buffers)
    if (b->HasOneRef()) return b;
  if (m_buffers.size() >= m_max) return nullptr;
  RefPtr<I420Buffer> b = I420Buffer::Create(width, height);
  // A refused size gives null, which must not enter the list, as the loops above dereference each
  // entry.
  if (b) m_buffers.push_back(b);
  return b;
}

void I420BufferPool::Release() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_buffers.clear();
}

// Counts the buffers the pool tracks, idle and in use alike.
size_t I420BufferPool::allocated() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_buffers.size();
}

// ---- frame -----------------------------------------------------------------

VideoFrame::VideoFrame(const RefPtr<I420Buffer>& buffer, VideoRotation rotation,
                       int64_t timestampUs)
    : m_buffer(buffer), m_rotation(rotation), m_timestampUs(timestampUs) {}

// The render time is stored in microseconds, 40 ms as 40000, so both constructors fill the same
// field; the RTP stamp is marked as present even when it is 0.
VideoFrame::VideoFrame(const RefPtr<I420Buffer>& buffer, uint32_t rtpTimestamp,
                       int64_t renderTimeMs, VideoRotation rotation)
    : m_buffer(buffer), m_rotation(rotation), m_timestampUs(renderTimeMs * 1000),
      m_rtpTimestamp(rtpTimestamp), m_hasRtpTimestamp(true) {}

} // namespace vxmedia
