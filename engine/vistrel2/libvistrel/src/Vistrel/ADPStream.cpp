#include "Vistrel/ADPStream.h"

#include "ASIO/Timer.h"
#include "DP/KVXStream.h"
#include "Log/Log.h"
#include "Vistrel/AClient.h"
#include "Vistrel/TaskThread.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/RemotePainter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace Vistrel {

ADPStream::ADPStream(AClient* client)
    : m_client(client), m_flushTimer(new ASIO::Timer(client->ioContext()), RefCounting::Adopt) {
  mySessionId = client->mySessionId;
  VXLOG(Log::MA1, "Vistrel::ADPStream[%p]::ADPStream()", static_cast<void*>(this));
}

ADPStream::~ADPStream() {
  VXLOG(Log::MA1, "Vistrel::ADPStream[%p]::~ADPStream() - %i", static_cast<void*>(this),
        refCount());
  m_flushTimer->stop();
  delete m_appKvxStream;
  m_appKvxStream = nullptr;
  m_appThread.reset();
  m_flushTimer.reset();
  setPainter(nullptr);
  m_client.reset();
}

void ADPStream::onLastRefReleased() {
  for (;;) {
    if (adjustRefCount(+1) == 0) break; // revived by us: hand it to the client
    // Someone took a reference meanwhile: give ours back; when that was the
    // last one after all, the hand-over is ours again.
    if (adjustRefCount(-1) != 1) return;
  }
  RefObj::Ptr<AClient> client = m_client;
  ADPStream* self = this;
  boost::asio::post(client->ioContext(), [client, self] { client->onUnusedStream(self); });
}

// App side

void ADPStream::app_processData() {
  VXLOG(Log::PNC, "ADPStream::app_processData() - not implemented");
}

void ADPStream::app_processRData() {
  VXLOG(Log::PNC, "ADPStream::processRData() - not implemented");
}

void ADPStream::app_attachKVXStream(DP::KVXStream* kvx) {
  if (kvx && kvx == m_appKvxStream) {
    VXLOG(Log::PNC, "Vistrel::ADPStream this KVX stream already attached (%p, %p)",
          static_cast<void*>(kvx), static_cast<void*>(m_appKvxStream));
    return;
  }
  delete m_appKvxStream;
  m_appKvxStream = kvx;
}

void ADPStream::app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) {
  RefObj::Ptr<WhiteBoard::Painter> current = painterRef();
  if (current && current->painterId() == id) {
    VXLOG(Log::DBG, "Vistrel::ADPStream[%p] resize painter %u (%ix%i)", static_cast<void*>(this),
          id, width, height);
    current->resize(width, height);
  } else if (id != 0) {
    WhiteBoard::Painter* created = nullptr;
    if (isHost) {
      VXLOG(Log::DBG, "Vistrel::ADPStream[%p] create local painter %u (%ix%i)",
            static_cast<void*>(this), id, width, height);
      created = new WhiteBoard::LocalPainter(id, mySessionId, width, height, fill);
    } else {
      VXLOG(Log::DBG, "Vistrel::ADPStream[%p] create remote painter %u (%ix%i)",
            static_cast<void*>(this), id, width, height);
      created = new WhiteBoard::RemotePainter(id, mySessionId, width, height, fill);
    }
    setPainter(created);
    created->release(); // the stream's reference is the one setPainter took
  } else {
    VXLOG(Log::DBG, "Vistrel::ADPStream[%p] reset painter", static_cast<void*>(this));
    setPainter(nullptr);
  }
  if (m_appKvxStream) postUpdateFlushTimer();
}

void ADPStream::app_flushPaint() {
  m_flushPosted.store(false);
}

void ADPStream::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo&) {}

void ADPStream::app_onDataFrom(uint32_t sessionId, const char*, uint32_t size) {
  VXLOG(Log::WRN, "Vistrel:: ignore %u bytes from %u", size, sessionId);
}

// Client side

void ADPStream::attachKVXStream(DP::KVXStream* kvx) {
  VXLOG(Log::DBG, "Vistrel::ADPStream[%p]::attachKVXStream(%p), current: %p, rc: %i",
        static_cast<void*>(this), static_cast<void*>(kvx), static_cast<void*>(m_kvxStream),
        refCount());
  m_kvxStream = kvx;
  if (kvx) {
    streamId = kvx->strmId();
    const std::string kvxName = kvx->name() ? kvx->name() : "";
    if (name.empty())
      name = kvxName;
    else if (name != kvxName)
      VXLOG(Log::PNC, "Vistrel::ADPStream[%p] different KVX stream name ([%s] vs [%s])",
            static_cast<void*>(this), name.c_str(), kvxName.c_str());
  } else {
    if (streamId == 0) return;
    streamId = 0;
  }
  runOnApp([this, kvx] { app_attachKVXStream(kvx); });
  if (!kvx) {
    m_flushTimer->stop();
    if (adjustRefCount(+1) != 0) {
      release();
    } else {
      VXLOG(Log::DBG, "Vistrel::ADPStream[%p] detached KVX stream from unused stream",
            static_cast<void*>(this));
      RefObj::Ptr<AClient> client = m_client;
      ADPStream* self = this;
      boost::asio::post(client->ioContext(), [client, self] { client->onUnusedStream(self); });
    }
    return;
  }
  if (painterRef()) updateFlushTimer();
}

void ADPStream::onData() {
  if (!m_appThread) {
    app_processData();
    return;
  }
  if (m_dataReadPosted.exchange(true)) return;
  RefObj::Ptr<ADPStream> self(this);
  m_appThread->postTask([self] { self->readTask(self->m_dataReadPosted, false); });
}

void ADPStream::onRData() {
  if (!m_appThread) {
    app_processRData();
    return;
  }
  if (m_rdataReadPosted.exchange(true)) return;
  RefObj::Ptr<ADPStream> self(this);
  m_appThread->postTask([self] { self->readTask(self->m_rdataReadPosted, true); });
}

void ADPStream::readTask(std::atomic<bool>& posted, bool reliable) {
  // The second pass takes what arrived while the flag was still set; the
  // flag is cleared whatever the first pass did.
  try {
    reliable ? app_processRData() : app_processData();
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Vistrel::ADPStream[%p] read failed: %s", static_cast<void*>(this), e.what());
  }
  posted.store(false);
  reliable ? app_processRData() : app_processData();
}

void ADPStream::setAppThread(ATaskThread* thread) {
  m_appThread = thread;
}

unsigned ADPStream::delay() {
  return m_kvxStream ? m_kvxStream->delay() : kUnboundDelay;
}

void ADPStream::flushPaint() {
  RefObj::Ptr<WhiteBoard::Painter> p = painterRef();
  if (!p || p->changeCounter() == m_flushedChangeCount) return;
  if (!m_appThread) {
    app_flushPaint();
    return;
  }
  if (m_flushPosted.exchange(true)) return;
  RefObj::Ptr<ADPStream> self(this);
  m_appThread->postTask([self] { self->app_flushPaint(); });
}

void ADPStream::post_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill) {
  runOnApp([this, id, width, height, fill] { app_createPainter(id, width, height, fill); });
}

void ADPStream::post_requestPainter(uint32_t id) {
  runOnApp([this, id] { app_requestPainter(id); });
}

void ADPStream::post_onDataFrom(uint32_t sessionId, const char* data, uint32_t size) {
  if (!m_appThread) {
    app_onDataFrom(sessionId, data, size);
    return;
  }
  // One block: u32 session id, u32 size, the bytes.
  std::shared_ptr<char> block(static_cast<char*>(std::malloc(8 + size)), std::free);
  if (!block) throw std::bad_alloc();
  std::memcpy(block.get(), &sessionId, 4);
  std::memcpy(block.get() + 4, &size, 4);
  if (size) std::memcpy(block.get() + 8, data, size);
  runOnApp([this, block] {
    uint32_t sid = 0, n = 0;
    std::memcpy(&sid, block.get(), 4);
    std::memcpy(&n, block.get() + 4, 4);
    app_onDataFrom(sid, block.get() + 8, n);
  });
}

void ADPStream::runOnApp(const std::function<void()>& fn) {
  if (!m_appThread) {
    fn();
    return;
  }
  RefObj::Ptr<ADPStream> self(this);
  m_appThread->postTask([self, fn] { fn(); });
}

RefObj::Ptr<WhiteBoard::Painter> ADPStream::painterRef() const {
  Utils::LockGuard<Utils::Mutex> lock(m_painterMutex);
  return m_painter;
}

bool ADPStream::isFlushTimerRunning() const {
  return m_flushTimer && m_flushTimer->isActive();
}

void ADPStream::setPainter(WhiteBoard::Painter* painter) {
  RefObj::Ptr<WhiteBoard::Painter> old;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_painterMutex);
    old = m_painter;
    m_painter = painter;
  }
}

void ADPStream::postUpdateFlushTimer() {
  RefObj::Ptr<ADPStream> self(this);
  boost::asio::post(m_client->ioContext(), [self] { self->updateFlushTimer(); });
}

void ADPStream::updateFlushTimer() {
  const bool want = m_kvxStream != nullptr && painterRef();
  if (!want) {
    m_flushTimer->stop();
  } else if (!m_flushTimer->isActive()) {
    ADPStream* self = this; // the timer is stopped before the stream goes
    m_flushTimer->start(kFlushMs, [self] { self->flushPaint(); });
  }
}

void ADPStream::handleRecord(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "%s - record dropped: %s", where, e.what());
  }
}

} // namespace Vistrel
