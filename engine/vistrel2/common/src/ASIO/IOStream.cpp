#include "ASIO/IOStream.h"

#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "Utils/ThreadAffinity.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstring>

namespace ASIO {

std::atomic<uint64_t> IOStream::s_idCounter{0};

IOStream::IOStream(const char* name_, Protocols::IProtocol* protocol_)
    : id(++s_idCounter), name(name_ ? name_ : "IOStream"), protocol(protocol_), readMode(ReadSome),
      state(Idle), returned(nullptr), returnedPos(0), sendQueueLimit(0), handover(0),
      m_pendingClose(NoPendingClose) {
  VXLOG(Log::MA1, "%s[%p:%lu]::IOStream()", name, static_cast<void*>(this),
        static_cast<unsigned long>(id));
}

IOStream::~IOStream() {
  VXLOG(Log::MA1, "%s[%p:%lu]::~IOStream()", name, static_cast<void*>(this),
        static_cast<unsigned long>(id));
  if (protocol) {
    Protocols::IProtocol* p = protocol;
    protocol = nullptr;
    p->destroyProtocol(this);
  }
  if (returned) returned->destroyBuffer();
  returned = nullptr;
}

bool IOStream::setConnectedState() {
  unsigned s = state.load();
  while (s == Idle || s == Connecting) {
    if (state.compare_exchange_weak(s, Connected)) return true;
  }
  return false;
}

void IOStream::iosOnConnected() {
  VX_DCHECK_ON(ioService());
  if (!setConnectedState()) {
    VXLOG(Log::FLT, "%s[%p] Ignore onConnected in state %u", name, static_cast<void*>(this),
          state.load());
    return;
  }
  if (m_pendingClose != NoPendingClose) {
    // The protocol asked for the close before the connection was up: the
    // queued data is on its way; close once it is written.
    VXLOG(Log::DBG, "%s[%p] connected with a close pending", name, static_cast<void*>(this));
    bool posted = m_pendingClose == PendingFlushPostClose;
    m_pendingClose = NoPendingClose;
    if (posted)
      flushAndPostClose();
    else
      flushAndClose();
    return;
  }
  if (protocol) protocol->onConnected(this);
}

void IOStream::sendQueuedNow() {}

bool IOStream::iosOnDataReceived(void*& data, unsigned long& len) {
  VX_DCHECK_ON(ioService());
  unsigned s = state.load();
  if (s == Connected) return protocol ? protocol->onDataReceived(this, data, len) : false;
  if (s == Flushing)
    VXLOG(Log::WRN, "%s[%p] Ignore data on flushing state", name, static_cast<void*>(this));
  else
    VXLOG(Log::PNC, "%s[%p] Ignore data on state %u", name, static_cast<void*>(this), s);
  return false;
}

void IOStream::iosOnAllBuffersWriten() {
  VX_DCHECK_ON(ioService());
  unsigned s = state.load();
  if (s == Flushing)
    close();
  else if (s == Connected) {
    if (protocol) protocol->onAllBuffersWriten(this);
  } else
    VXLOG(Log::PNC, "%s[%p]::onAllBuffersWriten connection state is %u", name,
          static_cast<void*>(this), s);
}

bool IOStream::iosOnIOIdle(int readTicksLeft, int writeTicksLeft) {
  VX_DCHECK_ON(ioService());
  return protocol ? protocol->onIOIdle(readTicksLeft, writeTicksLeft) : false;
}

void IOStream::iosOnClose() {
  VX_DCHECK_ON(ioService());
  VXLOG(Log::EVT, "%s[%p] closed", name, static_cast<void*>(this));
  if (protocol) protocol->onClose(this);
}

const char* IOStream::op2name(unsigned op) {
  switch (op) {
  case OpRead:
    return "READ";
  case OpWrite:
    return "WRITE";
  default:
    break;
  }
  if (protocol) {
    if (const char* n = protocol->op2name(op)) return n;
  }
  return "UNKNOWN";
}

IOStream* IOStream::llIOStream() {
  return this;
}

IOStream* IOStream::hlIOStream() {
  return protocol ? protocol->getHLIOStream(this) : this;
}

void IOStream::returnData(const void* data, unsigned size) {
  VX_DCHECK_ON(ioService());
  if (size == 0) return;
  if (!returned) {
    returned = new Utils::Buffer(size, data);
    returnedPos = 0;
  } else
    returned->append(data, size);
}

unsigned IOStream::requestReturnedData(void* dst, unsigned size) {
  if (!returned) return 0;
  unsigned left = returned->size() - returnedPos;
  unsigned n = size < left ? size : left;
  if (n > 0) memcpy(dst, returned->data() + returnedPos, n);
  returnedPos += n;
  if (returnedPos >= returned->size()) {
    returned->destroyBuffer();
    returned = nullptr;
    returnedPos = 0;
  }
  return n;
}

Utils::IMutableBuffer* IOStream::newPrivateOutBuffer(unsigned size, unsigned flags) {
  return new Utils::Buffer(size, nullptr, flags);
}

void IOStream::sendRaw(const void* data, unsigned size, unsigned flags) {
  VX_DCHECK_ON(ioService());
  Utils::IMutableBuffer* b = newPrivateOutBuffer(size, flags);
  if (size) memcpy(b->mutableBufferData(), data, size);
  sendBuffer(b);
}

void IOStream::reportError(unsigned op, const Error& error, bool inProtocol) {
  try {
    if (protocol)
      protocol->onError(this, op, error);
    else if (Log::Logger::isEnabled(Log::FLT)) {
      char who[128];
      if (inProtocol)
        snprintf(who, sizeof(who), "%s", name);
      else
        snprintf(who, sizeof(who), "%s[%p]", name, static_cast<void*>(this));
      error.writeToLog(who, op2name(op));
    }
  } catch (const std::exception& e) {
    if (inProtocol)
      VXLOG(Log::FLT, "Exception in Protocol error handler: %s", e.what());
    else
      VXLOG(Log::FLT, "Exception in IO Error handler: %s", e.what());
  }
  close();
}

void IOStream::onErrorInProtocol(unsigned op, const Error& error) {
  VX_DCHECK_ON(ioService());
  reportError(op, error, true);
}

void IOStream::onIOError(unsigned op, const Error& error) {
  VX_DCHECK_ON(ioService());
  reportError(op, error, false);
}

void IOStream::close() {
  VX_DCHECK_ON(ioService());
  if (state.exchange(Closed) == Closed) return;
  iosOnClose();
}

void IOStream::flushAndClose() {
  VX_DCHECK_ON(ioService());
  if (isSendQueueEmpty()) {
    close();
    return;
  }
  unsigned s = state.load();
  if (s == Connected) {
    state.compare_exchange_strong(s, Flushing);
    return;
  }
  if (s == Idle || s == Connecting) {
    m_pendingClose = PendingFlushClose;
    return;
  }
  VXLOG(Log::DBG, "%s[%p]::flushAndClose connection state is %u", name, static_cast<void*>(this),
        s);
}

void IOStream::flushAndPostClose() {
  VX_DCHECK_ON(ioService());
  if (isSendQueueEmpty()) {
    postClose(true);
    return;
  }
  unsigned s = state.load();
  if (s == Connected) {
    state.compare_exchange_strong(s, Flushing);
    return;
  }
  if (s == Idle || s == Connecting) {
    m_pendingClose = PendingFlushPostClose;
    return;
  }
  VXLOG(Log::DBG, "%s[%p]::flushAndPostClose connection state is %u", name,
        static_cast<void*>(this), s);
}

void IOStream::postClose(bool markClosing) {
  unsigned s = state.load();
  do {
    if (s == Closed) {
      VXLOG(Log::DBG, "%s[%p]::postClose() ignored, connection state is %u", name,
            static_cast<void*>(this), s);
      return;
    }
  } while (markClosing && !state.compare_exchange_weak(s, Closing));
  boost::shared_ptr<IOStream> self = selfPtr();
  if (!self) {
    VXLOG(Log::PNC, "%s[%p]::postClose() - stream is not owned by a shared pointer", name,
          static_cast<void*>(this));
    return;
  }
  boost::asio::post(ioService(), [self] { self->close(); });
}

} // namespace ASIO
