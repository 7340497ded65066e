#include "ViE/Renderer.h"
#include "Utils/ThreadAnnotations.h"

#include "ViE/Channel.h"
#include "ViE/Engine.h"

#include "Log/Log.h"
#include "MediaLayer/VideoConvert.h"
#include "MediaLayer/VideoFrame.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>

namespace kvx {
namespace ViE {

// ---- render frames ----------------------------------------------------------------------

Frame::Frame(const Frame& o)
    : FrameBuffer(o), m_id(o.m_id), m_ownerID(o.m_ownerID), m_sourceType(o.m_sourceType),
      m_bsFrame(o.m_bsFrame) {
  if (o.m_rawVideoFrame) assign(o.m_rawVideoFrame, o.m_rawFormat, o.m_id);
}

void Frame::init() {
  m_copy.reset();
  m_external = nullptr;
  m_size = 0;
  m_width = m_height = 0;
  m_rawFormat = RawFormat::Unknown;
  m_id = 0;
  m_ownerID = 0;
  m_sourceType = 256;
  m_bsFrame = false;
  m_rawVideoFrame = nullptr;
  for (int i = 0; i < 3; ++i) {
    m_planes[i] = nullptr;
    m_strides[i] = -1;
  }
}

// Points the frame at a picture without copying pixels, so the picture must outlive the use of the
// planes. A null picture, or one without a buffer, leaves null planes and a size of 0x0, while id
// and format are still set.
void Frame::assign(const void* picture, RawFormat::Type format, unsigned id) {
  const auto* p = static_cast<const vxmedia::VideoFrame*>(picture);
  const vxmedia::I420Buffer* b = p ? p->video_frame_buffer().get() : nullptr;
  m_rawVideoFrame = p;
  m_id = id;
  m_rawFormat = format;
  if (!b) {
    m_width = m_height = 0;
    for (int i = 0; i < 3; ++i) {
      m_planes[i] = nullptr;
      m_strides[i] = -1;
    }
    assignData(nullptr, 0);
    return;
  }
  m_width = static_cast<uint32_t>(b->width());
  m_height = static_cast<uint32_t>(b->height());
  m_planes[PlaneY] = b->DataY();
  m_planes[PlaneU] = b->DataU();
  m_planes[PlaneV] = b->DataV();
  m_strides[PlaneY] = b->StrideY();
  m_strides[PlaneU] = b->StrideU();
  m_strides[PlaneV] = b->StrideV();
  assignData(b->DataY(), uint64_t(m_width) * m_height * RawFormat::bitsPerPixel(format) / 8);
}

// Unlike assign(), this puts the pixels into m_copy, which the frame owns, so the picture may go
// afterwards. Without a picture or a buffer the frame stays as it was.
void Frame::copy(const void* picture, RawFormat::Type format) {
  const auto* p = static_cast<const vxmedia::VideoFrame*>(picture);
  const vxmedia::I420Buffer* b = p ? p->video_frame_buffer().get() : nullptr;
  if (!b) return;
  const int w = b->width(), h = b->height();
  const uint64_t size = uint64_t(w) * h * RawFormat::bitsPerPixel(format) / 8;
  if (!m_copy || m_size != size) m_copy.reset(new uint8_t[size]);
  uint8_t* dst = m_copy.get();
  if (format == RawFormat::I420) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* u = dst + size_t(w) * h;
    uint8_t* v = u + size_t(cw) * ch;
    libyuv::I420Copy(b->DataY(), b->StrideY(), b->DataU(), b->StrideU(), b->DataV(), b->StrideV(),
                     dst, w, u, cw, v, cw, w, h);
  } else {
    vxmedia::ConvertFromI420(
        *b, static_cast<vxmedia::VideoType>(RawFormat::convertToNative(format)), dst, size);
  }
  m_external = nullptr;
  m_size = size;
  m_width = static_cast<uint32_t>(w);
  m_height = static_cast<uint32_t>(h);
  m_rawFormat = format;
}

// ---- renderer ---------------------------------------------------------------------------

struct Renderer::Timer {
  explicit Timer(boost::asio::io_context& loop) : io(loop), timer(loop) {}
  boost::asio::io_context& io;
  boost::asio::steady_timer timer;
};

namespace {

StreamSource selfPlaceholder() {
  StreamSource s;
  s.bss = true;
  return s;
}

constexpr unsigned kSelfSlot = 256;

} // namespace

Renderer::Renderer(Channel* channel)
    : m_channel(channel), m_selfStream(channel, selfPlaceholder()) {
  // As its streams start: the channel's setting until the channel sets one.
  if (channel) m_selfMirroring = channel->config().selfMirroring;
  // The self slot is filled from the start and release() refills it, so a lookup of kSelfSlot
  // finds at least the placeholder.
  m_streams[kSelfSlot] = &m_selfStream;
}

// Defined here because Timer is a complete type only in this file, and unique_ptr needs that to
// delete it.
Renderer::~Renderer() = default;

// The timer and the loop the arrivals post to are kept from start to stop
// only: a channel may outlive the engine whose event loop they belong to.
void Renderer::start() {
  boost::asio::io_context* io = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_started = true;
    if (!m_timer)
      if (auto engine = Engine::instance()) m_timer.reset(new Timer(engine->ioService()));
    if (m_timer) io = &m_timer->io;
  }
  {
    Utils::LockGuard<Utils::Mutex> post(m_postLock);
    m_io = io;
  }
  arm();
}

void Renderer::stop() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_started = false;
    m_timer.reset(); // a pending wait ends cancelled
  }
  {
    // A decoding thread posting now finishes before the loop is let go;
    // what it posted finds the renderer stopped.
    Utils::LockGuard<Utils::Mutex> post(m_postLock);
    m_io = nullptr;
  }
  // An announcement under way ends before stop returns: the channel may go
  // right after (recursive: a stop from inside the announcement itself).
  Utils::LockGuard<Utils::RecursiveMutex> wait(m_announcing);
}

std::chrono::milliseconds Renderer::timerPeriod() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_period;
}

void Renderer::setLongestPeriod(std::chrono::milliseconds period) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_longestPeriod = period;
}

void Renderer::arm() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (!m_timer || !m_started) return;
  m_period = m_longestPeriod;
  for (const auto& s : m_streams) {
    // The fastest stream's picture interval to the nearest millisecond,
    // from the rate with its fraction: 14.9 a second is a picture every
    // 67 ms, where 14 whole ones gave 71 and the timer fell behind.
    const double r = s.second->decoderRate();
    if (r > 0 && 1000.0 / r < static_cast<double>(m_period.count()))
      m_period = std::chrono::milliseconds(std::max<long>(1, std::lround(1000.0 / r)));
  }
  // Setting the expiry cancels a pending wait, which then ends its cycle.
  m_timer->timer.expires_after(m_period);
  boost::shared_ptr<Renderer> self = shared_from_this();
  m_timer->timer.async_wait(
      [self](const boost::system::error_code& error) { self->onTimer(!!error); });
}

bool Renderer::announce() {
  Utils::LockGuard<Utils::RecursiveMutex> announcing(m_announcing);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (!m_started) return false;
    if (!m_framesAvailable.exchange(false)) return true;
  }
  if (m_channel) m_channel->announceRenderFramesAvailable();
  return true;
}

void Renderer::onTimer(bool cancelled) {
  if (cancelled) return;
  if (announce()) arm();
}

// On the decoding or capture thread: it posts and never waits for the
// renderer's lock (an application's frame read may hold that). Only the
// picture that finds none waiting posts; what arrives after it goes with
// the same announcement, or the next once that is answered.
void Renderer::onFrameAvailable(unsigned) {
  if (m_framesAvailable.exchange(true)) return;
  Utils::LockGuard<Utils::Mutex> post(m_postLock);
  if (!m_io) return; // not started: the timer's first tick takes it
  boost::asio::post(*m_io, [renderer = weak_from_this()] {
    if (auto r = renderer.lock()) r->announce();
  });
}

void Renderer::registerStream(RenderStream* stream) {
  if (!stream) return;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  const unsigned slot = stream->source().type;
  auto known = m_streams.find(slot);
  // For the self slot, release() may put the placeholder back; the assignment after it overwrites
  // that under the same lock.
  if (known != m_streams.end()) release(known->second);
  m_streams[slot] = stream;
  // A stream made before the channel's settings came (the camera's, made
  // with the channel) and registered only later, when the camera starts,
  // follows the mirroring set since.
  stream->enableMirroring(m_selfMirroring);
  VXLOGS(Log::EVT,
         "Registered render stream(" << slot << "," << static_cast<const void*>(stream) << ")");
}

void Renderer::unregisterStream(RenderStream* stream) {
  if (!stream) return;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  release(stream);
}

// Takes a stream out only while it still holds its slot, so a late unregister cannot remove its
// successor. With the lent entry gone, unlockFrame() later finds no owner for the picture and
// hands it to the engine.
void Renderer::release(RenderStream* stream) {
  const unsigned slot = stream->source().type;
  auto it = m_streams.find(slot);
  if (it == m_streams.end() || it->second != stream) return;
  for (auto f = m_lockedFrames.begin(); f != m_lockedFrames.end(); ++f)
    if (f->second.stream == stream) {
      m_lockedFrames.erase(f);
      break;
    }
  m_streams.erase(it);
  VXLOGS(Log::EVT,
         "Unregistered render stream(" << slot << "," << static_cast<const void*>(stream) << ")");
  if (slot == kSelfSlot && stream != &m_selfStream) {
    m_streams[kSelfSlot] = &m_selfStream;
    VXLOGS(Log::EVT, "Registered self render stream("
                         << kSelfSlot << "," << static_cast<const void*>(&m_selfStream) << ")");
  }
}

// Walks the slots in ascending order and files new pictures by display position. emplace() keeps
// the first frame of a position, so the lower slot wins a clash.
void Renderer::renderFrames(const PresentersRelay::Chain& chain, StreamsRouter& router,
                            unsigned frontMask, unsigned streamsMask,
                            std::map<unsigned, boost::shared_ptr<Frame>>& frames, unsigned& mask) {
  const uint32_t sessionID = m_channel ? m_channel->config().sessionID : 0;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  mask = frontMask;
  const PresentersRelay::Chain* back = chain.rewinding ? &router.backChain() : nullptr;
  for (const auto& entry : m_streams) {
    const unsigned t = entry.first;
    RenderStream* stream = entry.second;
    if (t == 0 && chain.discardPrimary) continue;
    boost::shared_ptr<Frame> f = stream->frame();
    // Slots above 31 have no mask bit, and shifting that far would be undefined. With streamsMask
    // 0x21, slots 0 and 5 pass and slot 4 does not.
    if (t != kSelfSlot && t < 32 && (streamsMask >> t & 1u)) {
      if (t != 0 && back) {
        const uint32_t owner = stream->source().owner;
        // While rewinding, a slot whose stream is not from the presenter at that index of the back
        // chain gets a frame without a picture, carrying the expected owner (0 past the chain's
        // end). This happens even when the stream has nothing new.
        if (back->findItem(owner) != static_cast<int>(t)) {
          f = boost::make_shared<Frame>();
          f->setOwnerID(t < back->items.size() ? back->items[t] : 0);
          f->setSourceType(t);
          f->setBSFrame(true);
        }
      }
      if (!f) continue;
      if (t != 0) {
        const unsigned p = router.frontType(f->ownerID());
        // The signed test keeps the slot's own number for 0 and for values that turn negative,
        // such as 0xFFFFFFFF.
        if (static_cast<int>(p) > 0) f->setSourceType(p);
      }
      if (t == 0 && chain.replacementID != 0) {
        f = boost::make_shared<Frame>();
        f->setOwnerID(chain.replacementID);
        f->setSourceType(0);
        f->setBSFrame(true);
      }
      // The application's own position is filled from the self slot further down, so no received
      // picture may take it.
      if (m_selfPeerID >= 0 && static_cast<unsigned>(m_selfPeerID) == f->sourceType()) continue;
      frames.emplace(f->sourceType(), f);
    } else if (t == kSelfSlot && f) {
      if (m_selfStreamEnabled) frames.emplace(kSelfSlot, f);
      if (m_selfPeerID >= 0) {
        auto own = boost::make_shared<Frame>(*f);
        own->setOwnerID(sessionID);
        own->setSourceType(static_cast<unsigned>(m_selfPeerID));
        frames.emplace(static_cast<unsigned>(m_selfPeerID), own);
      }
    }
  }
  if (streamsMask == 0 && frames.empty() && !chain.discardPrimary) mask |= 1u;
  if (m_selfPeerID >= 0 && m_selfPeerID < 32) mask |= 1u << m_selfPeerID;
}

boost::shared_ptr<Frame> Renderer::getFrame(unsigned slot) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  auto it = m_streams.find(slot);
  return it == m_streams.end() ? boost::shared_ptr<Frame>() : it->second->getFrame();
}

// Finds the stream behind a display position: the own position means the self slot, 0 and 256 are
// looked up directly, others go through the router. If the routed slot has no stream, the one
// registered under the position itself is used.
boost::shared_ptr<Frame> Renderer::lockFrame(StreamsRouter& router, unsigned position) {
  const uint32_t sessionID = m_channel ? m_channel->config().sessionID : 0;
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  const bool self = m_selfPeerID >= 0 && position == static_cast<unsigned>(m_selfPeerID);
  const unsigned key = self ? kSelfSlot : position;
  RenderStream* stream = nullptr;
  if (!self && position != 0 && position != kSelfSlot) {
    const unsigned s = router.backType(position);
    if (s != position) {
      auto it = m_streams.find(s);
      if (it != m_streams.end()) stream = it->second;
    }
  }
  if (!stream) {
    auto it = m_streams.find(key);
    if (it == m_streams.end()) return {};
    stream = it->second;
  }
  boost::shared_ptr<Frame> f;
  // A stream that is already lending gives the same picture again and only the count rises. Two
  // locks make 2; the first unlock leaves 1 and returns, the second reaches 0 and gives the
  // picture back to the stream.
  if (stream->hasLockedFrame()) {
    f = stream->getFrame();
    if (f) {
      auto info = m_lockedFrames.find(f->rawVideoFramePtr());
      if (info != m_lockedFrames.end()) ++info->second.lockCount;
    }
  } else {
    f = stream->lockFrame();
    if (f) {
      f->setSourceType(position);
      FrameInfo info;
      info.stream = stream;
      m_lockedFrames[f->rawVideoFramePtr()] = info;
    }
  }
  if (f && self) {
    // The copy keeps the picture pointer, which is the key of m_lockedFrames, so unlocking it
    // finds the same entry.
    auto own = boost::make_shared<Frame>(*f);
    own->setOwnerID(sessionID);
    own->setSourceType(static_cast<unsigned>(m_selfPeerID));
    return own;
  }
  return f;
}

void Renderer::unlockFrame(const boost::shared_ptr<Frame>& frame) {
  if (!frame) return;
  const void* picture = frame->rawVideoFramePtr();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    auto info = m_lockedFrames.find(picture);
    if (info != m_lockedFrames.end()) {
      RenderStream* stream = info->second.stream;
      bool registered = false;
      // The stored pointer is only compared until it proves registered, because a stream that has
      // gone must not be called.
      for (const auto& s : m_streams)
        if (s.second == stream) registered = true;
      if (registered) {
        if (--info->second.lockCount > 0) return;
        m_lockedFrames.erase(info);
        if (stream->unlockFrame(frame)) return;
      }
    }
  }
  // No stream owns the picture any more: it goes back to the engine.
  VXLOGS(Log::EVT, "Releasing render frame(" << picture << ") without owner");
  if (auto engine = Engine::instance())
    engine->releaseRenderFrame(static_cast<vxmedia::VideoFrame*>(const_cast<void*>(picture)));
}

void Renderer::enableSelfStream(bool enable) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_selfStreamEnabled = enable;
}

// The value is also stored, for registerStream() to apply to streams that come later.
void Renderer::enableSelfMirroring(bool enable) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  m_selfMirroring = enable;
  for (const auto& s : m_streams)
    s.second->enableMirroring(enable);
}

// A negative id turns the own position off; 0 to 31 also set a bit in the mask of renderFrames().
void Renderer::setSelfPeerID(int id) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    if (id == m_selfPeerID) return;
    m_selfPeerID = id;
  }
  if (id < 0)
    VXLOGS(Log::EVT, "Self PeerID is disabled");
  else
    VXLOGS(Log::EVT, "Self PeerID is set to " << id);
}

void Renderer::onTimerEvent() {
  bool placeholder = false;
  FrameDelays all;
  uint32_t streams = 0, worst = 0;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    auto it = m_streams.find(kSelfSlot);
    placeholder = it != m_streams.end() && it->second == &m_selfStream;
    if (++m_ticks >= kFrameDelaySeconds) {
      m_ticks = 0;
      for (const auto& s : m_streams) {
        if (s.first == kSelfSlot) continue;
        FrameDelays one;
        s.second->takeFrameDelays(one);
        if (one.count() == 0) continue;
        ++streams;
        worst = std::max(worst, one.percentile(0.95));
        all.merge(one);
      }
    }
  }
  if (all.count() != 0)
    VXLOG(Log::EVT,
          "Rendering frame delay: streams=%u, pictures=%u, p50=%u ms, p95=%u ms, max=%u ms, "
          "worst stream p95=%u ms",
          streams, all.count(), all.percentile(0.5), all.percentile(0.95), all.longest(), worst);
  if (placeholder) m_selfStream.renderEmptyFrame();
}

} // namespace ViE
} // namespace kvx
