/*
 * Feeds captured screen images into a host stream's encoder. The capture thread calls the listener
 * before and after each capture, and the listener passes both calls to the stream. Draw states
 * gathered before one capture are held back and sent before the next, so they do not overtake the
 * image that shows them. While registered, the listener keeps the stream alive through a reference
 * taken in startCapture and given back in onKVXDCLRemoved.
 */
#include "Vistrel/DesktopCaptureStream.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "Utils/HRClock.h"
#include "Vistrel/TaskThread.h"
#include "WhiteBoard/LocalPainter.h"

namespace Vistrel {

namespace {

uint64_t defaultClock() {
  return Utils::HRClock::msec64();
}

} // namespace

uint64_t (*DesktopCaptureStream::s_msecClock)() = defaultClock;

// Starting one full interval in the past lets the first warning through. Unsigned arithmetic
// wraps, so this also holds when the clock reads less than kWarningMs.
DesktopCaptureStream::DCTListener::DCTListener(DesktopCaptureStream* owner)
    : stream(owner), lastWarningMs(static_cast<uint32_t>(s_msecClock()) - kWarningMs) {}

bool DesktopCaptureStream::DCTListener::isReadyForDC() {
  return stream->appKvxStream() != nullptr;
}

void DesktopCaptureStream::DCTListener::onKVXDCLRemoved() {
  // This may be the last reference, and the destructor deletes this listener as well, so nothing
  // may follow the call.
  stream->release(); // the capture thread's reference, taken by startCapture
}

void DesktopCaptureStream::DCTListener::onKVXDCTImageWillCpature() {
  stream->dct_willCapture();
}

void DesktopCaptureStream::DCTListener::onKVXDCTImageCaptured(const KVXScreenImage* image,
                                                              uint32_t) {
  if (image && stream->appKvxStream()) {
    stream->dct_captured(image);
    return;
  }
  const uint32_t now = static_cast<uint32_t>(s_msecClock());
  // The unsigned difference stays right when the 32-bit millisecond count wraps around.
  if (now - lastWarningMs >= kWarningMs) {
    VXLOG(Log::WRN, "Vistrel::DesktopCaptureStream not ready or IMG is NULL (%p, %p)",
          static_cast<void*>(stream->appKvxStream()), static_cast<const void*>(image));
    lastWarningMs = now;
  }
}

DesktopCaptureStream::DesktopCaptureStream(AClient* client, const char* streamName)
    : AHostStream(client, streamName), m_listener(new DCTListener(this)) {
  // Tasks of a DCTaskThread are posted to the capture thread, the same thread that makes the
  // listener's calls.
  RefObj::Ptr<DCTaskThread> thread(new DCTaskThread(), RefCounting::Adopt);
  setAppThread(thread.get());
}

DesktopCaptureStream::~DesktopCaptureStream() {
  delete m_listener;
}

void DesktopCaptureStream::startCapture() {
  if (m_capturing) return;
  KVXDesktopCaptureThread* dct = KVXDesktopCaptureThread::s_globalCaptureThread.load();
  if (!dct) {
    VXLOG(Log::FLT, "Vistrel::DesktopCaptureStream[%p] no capture thread to capture with",
          static_cast<void*>(this));
    return;
  }
  // The flag and the reference come before addListener, because callbacks can begin as soon as the
  // listener is registered.
  m_capturing = true;
  addRef(); // the capture thread's, released in onKVXDCLRemoved
  dct->addListener(m_listener);
}

void DesktopCaptureStream::stopCapture() {
  if (!m_capturing) return;
  // Allows one removal for each start. The reference is not released here, since the capture
  // thread may still use the listener until it reports the removal.
  m_capturing = false;
  if (KVXDesktopCaptureThread* dct = KVXDesktopCaptureThread::s_globalCaptureThread.load())
    dct->removeListener(m_listener);
}

void DesktopCaptureStream::app_fixUpPainter() {
  if (painterId != 0) {
    // Before the first image the size is unknown and the request just waits in painterId;
    // dct_captured then sets the size and comes back here.
    if (m_screenWidth != 0 && m_screenHeight != 0)
      app_createPainter(painterId, static_cast<int32_t>(m_screenWidth),
                        static_cast<int32_t>(m_screenHeight), 0);
  } else if (painter()) {
    VXLOG(Log::DBG, "Vistrel::DesktopCaptureStream[%p] reset painter %p", static_cast<void*>(this),
          static_cast<void*>(painter()));
    app_createPainter(0, 0, 0, 0);
  }
}

void DesktopCaptureStream::app_onScreenSizeChanged() {
  app_fixUpPainter();
}

void DesktopCaptureStream::dct_willCapture() {
  WhiteBoard::LocalPainter* p = localPainter();
  if (!m_appKvxStream || !p) return;
  // What the previous capture gathered: its image, which shows these
  // commits, has been encoded by now.
  while (!m_pendingDrawStates.empty()) {
    const PendingState e = m_pendingDrawStates.front();
    m_pendingDrawStates.pop_front();
    VXLOG(Log::DBG, "Vistrel::DesktopCaptureStream[%p] set draw state for user %u to %u.%u",
          static_cast<void*>(this), e.user, e.first, e.second);
    sendDrawState(e.user, WhiteBoard::PainterDrawState(e.first, e.second));
    // Participants apply a state when a frame completes, so the coming putImage is asked for one
    // even if the screen did not change.
    m_listener->forceFrame = true;
  }
  Utils::UniqueLock<Utils::Mutex> lock(p->mutex());
  WhiteBoard::PainterDrawState state;
  // If user 5 has state 3.7 here, it is queued now, the capture that follows shows the drawing,
  // and 3.7 is sent at the start of the next call.
  while (const uint32_t user = p->locked_flushPeerState(state))
    m_pendingDrawStates.push_back(PendingState{user, state.id, state.version});
  m_flushedChangeCount.store(p->changeCounter());
  app_processDrawInfoRequestAndUnlockPainter(p, lock);
}

void DesktopCaptureStream::dct_captured(const KVXScreenImage* image) {
  // Handled before encoding, so the painter is brought to the new size before the first image of
  // that size goes out.
  if (image->width != m_screenWidth || image->height != m_screenHeight) {
    m_screenWidth = image->width;
    m_screenHeight = image->height;
    app_onScreenSizeChanged();
  }
  ARGB::ImageView view;
  view.data = reinterpret_cast<uint8_t*>(image->pixels);
  view.width = static_cast<int32_t>(image->width);
  view.height = static_cast<int32_t>(image->height);
  view.stride = static_cast<int32_t>(image->stride);
  m_encoder.putImage(view, true, m_listener->forceFrame);
  // The request covers a single image; later ones are forced only if states are sent again.
  m_listener->forceFrame = false;
}

} // namespace Vistrel
