/*
 * Runs the idle time-out as a chain of single waits: initIOTimeOut arms one tick, its expiry goes
 * through onIdleWait to iosOnIOTimeOut, and that either arms the next tick or reports an error.
 * setIOTimeOut restarts the chain and close cancels it. The counters, grid base and generation
 * have no lock, so this work belongs on the loop's thread.
 */
#include "ASIO/BaseIOStream.h"

#include "Log/Log.h"
#include "Utils/HRClock.h"
#include "Utils/ThreadAffinity.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ASIO {

struct BaseIOStream::IdleTimer {
  explicit IdleTimer(boost::asio::io_context& ctx) : timer(ctx) {}
  boost::asio::steady_timer timer;
};

BaseIOStream::BaseIOStream(boost::asio::io_context& ctx, const char* name_,
                           Protocols::IProtocol* protocol_)
    : IOStream(name_, protocol_), ioContext(ctx), ioTimeoutSec(0), ioTimeoutTicks(4), tickBase(0),
      readIdleTicks(0), writeIdleTicks(0), m_idleTimer(new IdleTimer(ctx)), m_idleGeneration(0) {}

// Defined here because the unique_ptr member needs IdleTimer to be a complete type when it is
// destroyed.
BaseIOStream::~BaseIOStream() {
  cancelIdleWait();
}

void BaseIOStream::cancelIdleWait() {
  // Cancelling the timer cannot recall a handler that is already queued, so the new generation
  // makes such a handler do nothing.
  ++m_idleGeneration;
  boost::system::error_code ec;
  m_idleTimer->timer.cancel(ec);
}

void BaseIOStream::setIOTimeOut(unsigned sec, unsigned ticks) {
  VX_DCHECK_ON(ioContext);
  VXLOG(Log::IO1, "%s[%p] set IO timeout to %u / %u", name, static_cast<void*>(this), sec, ticks);
  // A time-out needs at least one tick.
  ioTimeoutTicks = ticks ? ticks : 1;
  tickBase = 0;
  readIdleTicks = 0;
  writeIdleTicks = 0;
  ioTimeoutSec = sec;
  // initIOTimeOut returns early for 0 seconds or an unconnected stream, and without this the old
  // tick would still fire.
  cancelIdleWait();
  initIOTimeOut(false);
}

unsigned BaseIOStream::getIOTimeOutSec() {
  return ioTimeoutSec;
}

bool BaseIOStream::isSendQueueEmpty() const {
  return sendQueue.empty();
}

unsigned BaseIOStream::buffersInSendQueue() const {
  return sendQueue.buffersCount;
}

unsigned BaseIOStream::bytesInSendQueue() const {
  return sendQueue.bytesCount;
}

void BaseIOStream::close() {
  VX_DCHECK_ON(ioContext);
  cancelIdleWait();
  IOStream::close();
}

boost::asio::io_context& BaseIOStream::ioService() {
  return ioContext;
}

void BaseIOStream::initIOTimeOut(bool force) {
  if (ioTimeoutSec == 0) return;
  unsigned s = state.load();
  if (s != Connected && s != Flushing && !force) return;
  // The handler keeps this reference, so the stream outlives the pending tick.
  boost::shared_ptr<IOStream> self = selfPtr();
  if (!self) return;
  const int period = static_cast<int>(ioTimeoutSec * 1000u / ioTimeoutTicks);
  const unsigned now = static_cast<unsigned>(Utils::HRClock::msec64());
  int delay;
  if (tickBase == 0) {
    tickBase = now;
    delay = period;
  } else {
    // Lateness is taken off the next delay so that ticks don't drift. With 60 s in 4 ticks the
    // period is 15000: base 1000 and now 16020 give late 20, base 16000 and delay 14980. Unsigned
    // subtraction stays right when the clock's low 32 bits wrap.
    int late = static_cast<int>(now - tickBase - static_cast<unsigned>(period));
    if (late < 0) late = 0;
    tickBase = now - static_cast<unsigned>(late);
    delay = period - late;
  }
  if (delay <= 0) {
    // A whole period or more was missed: the grid starts anew and one tick is posted at once.
    tickBase = 0;
    VXLOG(Log::WRN, "%s - IO Timer overrun detected on %i msec (for %u msec)", name, delay,
          static_cast<unsigned>(period));
    cancelIdleWait();
    unsigned generation = m_idleGeneration;
    boost::asio::post(ioContext, [this, self, generation] {
      onIdleWait(generation, boost::system::error_code());
    });
    return;
  }
  cancelIdleWait();
  unsigned generation = m_idleGeneration;
  m_idleTimer->timer.expires_after(std::chrono::milliseconds(delay));
  m_idleTimer->timer.async_wait([this, self, generation](const boost::system::error_code& ec) {
    onIdleWait(generation, ec);
  });
}

void BaseIOStream::onIdleWait(unsigned generation, const boost::system::error_code& ec) {
  VX_DCHECK_ON(ioContext);
  if (generation != m_idleGeneration) return;
  iosOnIOTimeOut(ec);
}

void BaseIOStream::iosOnIOTimeOut(const boost::system::error_code& ec) {
  VX_DCHECK_ON(ioContext);
  unsigned s = state.load();
  // Returning without arming ends the chain.
  if (ec || (s != Connected && s != Flushing)) return;
  ++readIdleTicks;
  ++writeIdleTicks;
  // With 4 ticks, iosOnIOIdle hears 3, 2 and 1 read ticks left, and the fourth tick is the error.
  // A true result restarts both counts.
  if (readIdleTicks < ioTimeoutTicks) {
    if (iosOnIOIdle(static_cast<int>(ioTimeoutTicks - readIdleTicks),
                    static_cast<int>(ioTimeoutTicks) - static_cast<int>(writeIdleTicks))) {
      readIdleTicks = 0;
      writeIdleTicks = 0;
    }
    initIOTimeOut(false);
    return;
  }
  onIOError(OpRead, Error("IO Timeout", 110));
}

} // namespace ASIO
