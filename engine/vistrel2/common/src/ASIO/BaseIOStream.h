#pragma once

// The common base of socket-like streams: the event loop, the send queue and
// the idle time-out. The time-out of ioTimeoutSec seconds is supervised in
// ioTimeoutTicks ticks on a fixed grid; the protocol hears of every idle tick
// and the stream closes with "IO Timeout" after a whole time-out without input.

#include "ASIO/IOStream.h"
#include "ASIO/OutputQueue.h"

#include <memory>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace ASIO {

class BaseIOStream : public IOStream {
public:
  BaseIOStream(boost::asio::io_context& ctx, const char* name, Protocols::IProtocol* protocol);
  ~BaseIOStream() override;

  void setIOTimeOut(unsigned sec, unsigned ticks) override;
  unsigned getIOTimeOutSec() override;
  bool isSendQueueEmpty() const override;
  unsigned buffersInSendQueue() const override;
  unsigned bytesInSendQueue() const override;
  void close() override;
  boost::asio::io_context& ioService() override;

  // Arms the next idle tick (force: before the state becomes Connected).
  void initIOTimeOut(bool force);
  void iosOnIOTimeOut(const boost::system::error_code& ec);

protected:
  void cancelIdleWait();

  boost::asio::io_context& ioContext;
  OutputQueue sendQueue;
  unsigned ioTimeoutSec;
  unsigned ioTimeoutTicks;
  // Low 32 bits of the millisecond clock at the nominal time of the last tick; 0 = none yet.
  unsigned tickBase;
  unsigned readIdleTicks;
  unsigned writeIdleTicks;

private:
  struct IdleTimer;
  void onIdleWait(unsigned generation, const boost::system::error_code& ec);

  std::unique_ptr<IdleTimer> m_idleTimer;
  // Every arm or cancel starts a new generation; older expiries are ignored.
  unsigned m_idleGeneration;
};

} // namespace ASIO
