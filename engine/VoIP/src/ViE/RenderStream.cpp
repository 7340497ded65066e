#include "ViE/RenderStream.h"
#include "Utils/ThreadAnnotations.h"

#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/Renderer.h"

#include "Log/Log.h"
#include "MediaLayer/VideoFrame.h"

#include <boost/make_shared.hpp>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace kvx {
namespace ViE {

namespace {

// Shared by all streams, so two streams don't give out the same ID until the 32-bit counter wraps.
std::atomic<uint32_t> g_uBackFrameID{0};

vxmedia::VideoFrame* allocPicture(int width, int height) {
  auto engine = Engine::instance();
  return engine ? engine->allocRenderFrame(width, height) : nullptr;
}

void releasePicture(vxmedia::VideoFrame* picture) {
  if (!picture) return;
  if (auto engine = Engine::instance()) engine->releaseRenderFrame(picture);
}

} // namespace

uint32_t RenderStream::nextBackFrameID() {
  // fetch_add returns the old value, hence the + 1: the first ID is 1. Relaxed order is enough
  // because only the number's uniqueness matters.
  return g_uBackFrameID.fetch_add(1, std::memory_order_relaxed) + 1;
}

RenderStream::RenderStream(Channel* channel, const StreamSource& source, ValueRate::Clock clock)
    : m_channel(channel), m_source(source), m_selfID(channel ? channel->config().sessionID : 0),
      m_mirroring(channel ? channel->config().selfMirroring : true), m_decoded(10, clock),
      m_rendered(10, clock), m_clock(clock ? clock : &ValueRate::steadyNowUs) {}

RenderStream::~RenderStream() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  // While one picture is lent, m_current is the other one, because lockFrame() moved it on. It is
  // then the only one this stream may free.
  if (m_locked) {
    // The lent one goes back through the renderer (or the engine frees it).
    releasePicture(m_current);
  } else {
    releasePicture(m_back1);
    releasePicture(m_back2);
  }
}

uint32_t RenderStream::channelId() const {
  return m_channel ? m_channel->id() : 0;
}

void RenderStream::init() {
  if (m_channel && m_channel->renderer()) m_channel->renderer()->registerStream(this);
}

void RenderStream::reset() {
  // Before taking the own lock: the renderer's lock comes first.
  if (m_channel && m_channel->renderer()) m_channel->renderer()->unregisterStream(this);
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_frame.reset(); // the application may still hold it
  if (m_locked) {
    // The application gives the lent one back through the renderer, which
    // then frees it.
    VXLOGS(Log::EVT,
           (lent() == m_back1 ? "BackFrame1 is still locked" : "BackFrame2 is still locked"));
    releasePicture(m_current);
  } else {
    VXLOGS(Log::EVT, "All back frames are unlocked");
    releasePicture(m_back1);
    releasePicture(m_back2);
  }
  m_current = m_back1 = m_back2 = nullptr;
  m_locked = m_newSinceLock = m_newPicture = false;
  m_lastDrawnUs = 0;
  m_drawnDelays.clear();
}

vxmedia::VideoFrame* RenderStream::reallocateFrame(vxmedia::VideoFrame* picture, int width,
                                                   int height) {
  releasePicture(picture);
  return allocPicture(width, height);
}

bool RenderStream::self() const {
  return (m_selfID != 0 && m_selfID == m_source.owner) || m_source.type == 256;
}

bool RenderStream::mirrored() const {
  return m_mirroring && self();
}

void RenderStream::RenderFrame(const vxmedia::VideoFrame& picture) {
  const vxmedia::RefPtr<vxmedia::I420Buffer>& in = picture.video_frame_buffer();
  if (!in) return;
  bool wasNew = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (!m_source.bss) {
      m_decoded.update(1);
      m_decodedRate.store(m_decoded.fractionalRate(), std::memory_order_relaxed);
    }
    wasNew = m_newPicture;
    const int w = picture.width(), h = picture.height();
    if (!m_current || m_current->width() != w || m_current->height() != h) {
      if (!m_locked) {
        m_back1 = reallocateFrame(m_back1, w, h);
        m_back2 = reallocateFrame(m_back2, w, h);
        m_current = m_back1;
      } else if (m_current == m_back1) {
        m_current = m_back1 = reallocateFrame(m_back1, w, h);
      } else {
        m_current = m_back2 = reallocateFrame(m_back2, w, h);
      }
      if (!m_current) return; // no engine to take pictures from
    }
    if (mirrored()) {
      // Written only into a buffer no one else holds: after an unmirrored
      // picture `current` shares the decoder's or the encoder's buffer.
      vxmedia::RefPtr<vxmedia::I420Buffer> own = m_current->video_frame_buffer();
      if (!own || !own->HasOneRef() || own.get() == in.get())
        own = vxmedia::I420Buffer::Create(w, h);
      if (!own) return;
      libyuv::I420Mirror(in->DataY(), in->StrideY(), in->DataU(), in->StrideU(), in->DataV(),
                         in->StrideV(), own->MutableDataY(), own->StrideY(), own->MutableDataU(),
                         own->StrideU(), own->MutableDataV(), own->StrideV(), w, h);
      m_current->set_video_frame_buffer(own);
    } else {
      m_current->set_video_frame_buffer(in);
    }
    m_current->set_rotation(picture.rotation());
    m_current->set_timestamp_us(picture.timestamp_us());
    m_current->set_timestamp(picture.timestamp());
    m_backFrameID = nextBackFrameID();
    m_width = static_cast<unsigned>(m_current->width());
    m_height = static_cast<unsigned>(m_current->height());
    m_newSinceLock = true;
    m_newPicture = true;
  }
  // Outside the own lock: the renderer's lock comes first.
  if (!wasNew && m_channel && m_channel->renderer())
    m_channel->renderer()->onFrameAvailable(m_source.type);
}

void RenderStream::refreshDecodedRate() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_decodedRate.store(m_decoded.fractionalRateNow(), std::memory_order_relaxed);
}

void RenderStream::takeFrameDelays(FrameDelays& into) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  into.merge(m_drawnDelays);
  m_drawnDelays.clear();
}

void RenderStream::renderEmptyFrame() {
  // Built once and reused, so later calls carry the timestamp of the first.
  if (!m_emptyPicture) {
    auto black = vxmedia::I420Buffer::Create(640, 480);
    if (!black) return;
    std::memset(black->MutableDataY(), 0, static_cast<size_t>(black->StrideY()) * 480);
    // 128 is the neutral chroma value; with zero luma it gives black. The chroma planes have half
    // the height, 240 rows.
    std::memset(black->MutableDataU(), 128, static_cast<size_t>(black->StrideU()) * 240);
    std::memset(black->MutableDataV(), 128, static_cast<size_t>(black->StrideV()) * 240);
    const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    m_emptyPicture =
        boost::make_shared<vxmedia::VideoFrame>(black, vxmedia::kVideoRotation_0, nowUs);
  }
  RenderFrame(*m_emptyPicture);
}

void RenderStream::renderLastFrame() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  // Makes the next frame() call report a picture again though none has arrived. It needs an
  // earlier lockFrame() and does not notify the renderer.
  if (m_frame) m_newPicture = true;
}

// Returns only a description, with owner, type and size but no pixels; those come from
// lockFrame(). The flag is cleared in any case, so a second call gives null until another picture
// arrives.
boost::shared_ptr<Frame> RenderStream::frame() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  boost::shared_ptr<Frame> f;
  if (m_current && m_newPicture && m_current->video_frame_buffer()) {
    f = boost::make_shared<Frame>();
    f->setOwnerID(m_source.owner);
    f->setSourceType(m_source.type);
    f->setBSFrame(m_source.bss);
    f->setSize(static_cast<unsigned>(m_current->width()),
               static_cast<unsigned>(m_current->height()));
  }
  m_newPicture = false;
  return f;
}

boost::shared_ptr<Frame> RenderStream::lockFrame() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (!m_current || !m_current->video_frame_buffer()) return {};
  // A second lock while lent lends the same picture: moving on would make
  // the lent one the picture written next.
  if (m_newSinceLock && !m_locked) {
    if (!m_frame) {
      m_frame = boost::make_shared<Frame>();
      m_frame->setOwnerID(m_source.owner);
      m_frame->setSourceType(m_source.type);
      m_frame->setBSFrame(m_source.bss);
    }
    m_frame->assign(m_current, m_renderFormat, m_backFrameID);
    m_current = m_current == m_back1 ? m_back2 : m_back1;
    m_newSinceLock = false;
    // A picture counts as drawn once, when it is first lent: lent again (a
    // second holder, or a redraw before the next picture) it would count
    // pictures never shown as drawn, hiding from the overuse rule the ones
    // that were overwritten before anyone took them.
    if (!m_source.bss) {
      m_rendered.update(1);
      m_renderedRate.store(m_rendered.fractionalRate(), std::memory_order_relaxed);
    }
    if (!m_source.bss && !self()) {
      const int64_t now = m_clock();
      if (m_lastDrawnUs != 0 && now >= m_lastDrawnUs)
        m_drawnDelays.add(static_cast<uint32_t>(
            std::min<int64_t>((now - m_lastDrawnUs) / 1000, std::numeric_limits<uint32_t>::max())));
      m_lastDrawnUs = now;
    }
  }
  if (!m_frame) return {};
  m_locked = true;
  return m_frame;
}

bool RenderStream::unlockFrame(const boost::shared_ptr<Frame>& f) {
  const void* picture = f ? f->rawVideoFramePtr() : nullptr;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (!m_locked) {
    VXLOGS(Log::EVT, "Can't unlock render frame(" << picture << "): no locked frames at all");
    return false;
  }
  vxmedia::VideoFrame* l = lent();
  // Matched by picture address, so a frame from before a reset() or from another stream is refused
  // and the lock stays.
  if (picture != l) {
    VXLOGS(Log::EVT, "Render frame(" << picture << ") isn't locked");
    return false;
  }
  // The picture size changed while this one was lent. It is replaced now, so that both back
  // pictures have the current size again.
  if (l && (static_cast<unsigned>(l->width()) != m_width ||
            static_cast<unsigned>(l->height()) != m_height)) {
    vxmedia::VideoFrame* fresh =
        reallocateFrame(l, static_cast<int>(m_width), static_cast<int>(m_height));
    (l == m_back1 ? m_back1 : m_back2) = fresh;
  }
  m_locked = false;
  return true;
}

// Gives the Frame of the last lock without lending it: null before the first lockFrame() and after
// reset().
boost::shared_ptr<Frame> RenderStream::getFrame() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_frame;
}

bool RenderStream::hasLockedFrame() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_locked;
}

void RenderStream::setRenderFormat(RawFormat::Type format) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  // Used when lockFrame() next assigns a picture; a frame already lent keeps its format.
  m_renderFormat = format;
}

void RenderStream::enableMirroring(bool enable) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_mirroring = enable;
}

bool RenderStream::mirroringEnabled() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_mirroring;
}

void RenderStream::getFrameResolution(unsigned& width, unsigned& height) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  // The size of the last picture written, which can differ from the lent one's. reset() leaves it
  // as it is.
  width = m_width;
  height = m_height;
}

} // namespace ViE
} // namespace kvx
