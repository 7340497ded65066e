#include "ASIO/Connection.h"

#include "ASIO/SocketDepot.h"
#include "ASIO/SocketImpl.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/ThreadAffinity.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <climits>
#include <vector>

#include <cerrno>
#include <cstring>

namespace ASIO {

std::atomic<int32_t> Connection::s_connectionsCount{0};

Connection::Connection(boost::asio::io_context& ctx, Protocols::IProtocol* protocol_,
                       const char* name_)
    : BaseIOStream(ctx, name_, protocol_), m_socket(new Socket(ctx)), m_writeOperations(0),
      m_readOperations(0), m_aheadPos(0), m_aheadEnd(0) {
  ++s_connectionsCount;
}

Connection::~Connection() {
  --s_connectionsCount;
  if (m_socket->socket.is_open()) {
    boost::system::error_code ec;
    closeSocket(ec);
  }
}

// The socket leaves the reactor here (operations still pending complete
// with operation_aborted, as on a close) and its tear-down runs on the
// closer's thread, out of the loop's time.
void Connection::closeSocket(boost::system::error_code& ec) {
  const int fd = m_socket->socket.release(ec);
  if (ec) {
    m_socket->socket.close(ec);
    return;
  }
  SocketDepot::close(fd);
}

static std::string endpointText(const boost::asio::ip::tcp::endpoint& ep) {
  std::string s;
  if (ep.address().is_v4())
    s = ep.address().to_string();
  else
    s = "[" + ep.address().to_string() + "]";
  s += ":" + std::to_string(ep.port());
  return s;
}

std::string Connection::localName() {
  return endpointText(m_socket->socket.local_endpoint());
}

std::string Connection::remoteName() {
  return endpointText(m_socket->socket.remote_endpoint());
}

void Connection::setNoDelay(bool on) {
  boost::system::error_code ec;
  m_socket->socket.set_option(boost::asio::ip::tcp::no_delay(on), ec);
  if (ec) {
    VXLOG(Log::FLT, "%s::setNoDetaly() - set option fail: %s", name, ec.message().c_str());
    return;
  }
  m_noDelayOn = on;
  m_noDelayOffDue = false;
}

// No-delay is on for a write that carries a NoDelay buffer and off again
// after it. Switching it off matters only to the next write, so it is done
// right before that write, and not at all when that write carries a NoDelay
// buffer too: a stream whose every write ends a burst with such a buffer (a
// frame's last packet, a ping or its answer) keeps no-delay on instead of
// paying two system calls a write. Each write still leaves with the option
// as it would have if it had been switched off at every completion.
void Connection::applyNoDelay(bool forWrite) {
  if (forWrite) {
    if (!m_noDelayOn) {
      ++m_noDelaySwitches;
      setNoDelay(true);
    }
    m_noDelayOffDue = false;
  } else if (m_noDelayOffDue) {
    ++m_noDelaySwitches;
    setNoDelay(false);
    m_noDelayOffDue = false;
  }
}

void Connection::setSysSNDBuf(int bytes) {
  m_socket->socket.set_option(boost::asio::socket_base::send_buffer_size(bytes));
}

namespace {

// Half of what the system reports (Linux reports twice the size set), read
// from the system itself: boost.asio's get_option already halves it.
int halfOfSystemBuffer(boost::asio::ip::tcp::socket& socket, int option, const char* what) {
  int value = 0;
  socklen_t len = sizeof(value);
  if (!socket.is_open() ||
      ::getsockopt(socket.native_handle(), SOL_SOCKET, option, &value, &len) != 0)
    throw boost::system::system_error(boost::system::error_code(socket.is_open() ? errno : EBADF,
                                                                boost::system::system_category()),
                                      what);
  return value / 2;
}

} // namespace

int Connection::getSysSNDBuf() {
  return halfOfSystemBuffer(m_socket->socket, SO_SNDBUF, "get_option");
}

void Connection::setSysRCVBuf(int bytes) {
  m_socket->socket.set_option(boost::asio::socket_base::receive_buffer_size(bytes));
}

int Connection::getSysRCVBuf() {
  return halfOfSystemBuffer(m_socket->socket, SO_RCVBUF, "get_option");
}

bool Connection::isIPv6() {
  return !m_socket->socket.local_endpoint().address().is_v4();
}

unsigned Connection::localPort() {
  return m_socket->socket.local_endpoint().port();
}

unsigned Connection::remotePort() {
  return m_socket->socket.remote_endpoint().port();
}

uint32_t Connection::endpoint2ip4(const Endpoint& ep) {
  return ep.address().to_v4().to_uint();
}

uint32_t Connection::localIp4() {
  return endpoint2ip4(m_socket->socket.local_endpoint());
}

uint32_t Connection::remoteIp4() {
  return endpoint2ip4(m_socket->socket.remote_endpoint());
}

void Connection::localIPv6(IPv6Addr& out) {
  auto bytes = m_socket->socket.local_endpoint().address().to_v6().to_bytes();
  memcpy(out.bytes, bytes.data(), sizeof(out.bytes));
}

void Connection::remoteIPv6(IPv6Addr& out) {
  auto bytes = m_socket->socket.remote_endpoint().address().to_v6().to_bytes();
  memcpy(out.bytes, bytes.data(), sizeof(out.bytes));
}

void Connection::requestData(void* data, unsigned size) {
  VX_DCHECK_ON(ioContext);
  unsigned n = requestReturnedData(data, size);
  if (n > 0) {
    VXLOG(Log::IO2, "%s[%p]::requestData re-read %u returned bytes ...", name,
          static_cast<void*>(this), n);
    if (n == size || readMode == ReadSome) {
      postDataReceived(data, n);
      return;
    }
    // ReadAll and the pushed-back bytes fill only part of the block: read the
    // rest and complete with the whole block, as for any ReadAll request.
    VXLOG(Log::PNC, "Connection::requestData() - untested CASE");
    startRead(data, size, n);
    return;
  }
  if (readAheadBytes() > 0) {
    // Bytes read ahead of earlier requests come next, still delivered from
    // the loop and never inside this call.
    n = takeReadAhead(data, size);
    if (n == size || readMode == ReadSome) {
      postDataReceived(data, n);
      return;
    }
    startRead(data, size, n);
    return;
  }
  startRead(data, size, 0);
}

void Connection::postDataReceived(void* data, unsigned n) {
  boost::shared_ptr<IOStream> self = selfPtr();
  boost::asio::post(
      ioContext, [this, self, data, n] { iosDataReceived(data, boost::system::error_code(), n); });
}

unsigned Connection::takeReadAhead(void* dst, unsigned size) {
  const unsigned avail = m_aheadEnd - m_aheadPos;
  const unsigned n = size < avail ? size : avail;
  if (n) {
    std::memcpy(dst, m_ahead.get() + m_aheadPos, n);
    m_aheadPos += n;
  }
  if (m_aheadPos == m_aheadEnd) m_aheadPos = m_aheadEnd = 0;
  return n;
}

bool Connection::serveFromReadAhead(void* data, unsigned long& len) {
  if (returned || len == 0) return false;
  const unsigned avail = readAheadBytes();
  if (avail == 0 || (readMode == ReadAll && avail < len)) return false;
  len = takeReadAhead(data, static_cast<unsigned>(len));
  return true;
}

void Connection::startRead(void* data, unsigned size, unsigned offset) {
  boost::shared_ptr<IOStream> self = selfPtr();
  boost::asio::ip::tcp::socket& sock = m_socket->socket;
  if (readMode == ReadAll) {
    offset += takeReadAhead(static_cast<char*>(data) + offset, size - offset);
    if (offset == size) {
      postDataReceived(data, size);
      return;
    }
    if (size - offset < DIRECT_READ_SIZE) {
      readAhead(data, size, offset);
      return;
    }
    ++m_readOperations;
    boost::asio::async_read(
        sock, boost::asio::buffer(static_cast<char*>(data) + offset, size - offset),
        [this, self, data, offset](const boost::system::error_code& ec, std::size_t n) {
          iosDataReceived(data, ec, offset + n);
        });
  } else if (size > 0) {
    ++m_readOperations;
    sock.async_read_some(boost::asio::buffer(data, size),
                         [this, self, data](const boost::system::error_code& ec, std::size_t n) {
                           iosDataReceived(data, ec, n);
                         });
  } else {
    sock.async_wait(
        boost::asio::socket_base::wait_read,
        [this, self](const boost::system::error_code& ec) { iosDataReceived(nullptr, ec, 0); });
  }
}

void Connection::readAhead(void* data, unsigned size, unsigned offset) {
  if (!m_ahead) m_ahead.reset(new char[READ_AHEAD_SIZE]);
  ++m_readOperations;
  boost::shared_ptr<IOStream> self = selfPtr();
  m_socket->socket.async_read_some(
      boost::asio::buffer(m_ahead.get(), READ_AHEAD_SIZE),
      [this, self, data, size, offset](const boost::system::error_code& ec, std::size_t n) {
        onReadAhead(data, size, offset, ec, n);
      });
}

void Connection::onReadAhead(void* data, unsigned size, unsigned offset,
                             const boost::system::error_code& ec, unsigned long n) {
  if (ec || state.load() != Connected) {
    iosDataReceived(data, ec, offset);
    return;
  }
  m_aheadPos = 0;
  m_aheadEnd = static_cast<unsigned>(n);
  offset += takeReadAhead(static_cast<char*>(data) + offset, size - offset);
  if (offset < size) {
    readIdleTicks = 0;
    startRead(data, size, offset);
    return;
  }
  iosDataReceived(data, ec, size);
}

void Connection::iosDataReceived(void* data, const boost::system::error_code& ec, unsigned long n) {
  VX_DCHECK_ON(ioContext);
  readIdleTicks = 0;
  if (state.load() != Connected) return;
  if (ec) {
    onIOError(OpRead, Error(ec));
    return;
  }
  try {
    void* next = data;
    unsigned long len = n;
    // Requests that the bytes already read ahead cover are served here, one
    // after the other, without a socket read or a trip through the loop.
    while (iosOnDataReceived(next, len) && m_socket->socket.is_open()) {
      if (state.load() != Connected || !serveFromReadAhead(next, len)) {
        requestData(next, static_cast<unsigned>(len));
        break;
      }
    }
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "%s in %s::onDataReceived - %s", e.name(), name, e.what());
    onIOError(OpRead, Error(e.what(), -1));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "STD::EXCEPTION in %s::onDataReceived - %s", name, e.what());
    onIOError(OpRead, Error(e.what(), -1));
  }
}

void Connection::sendBuffer(Utils::IBuffer* buffer) {
  VX_DCHECK_ON(ioContext);
  if (!buffer) return;
  unsigned s = state.load();
  if (s == Connected) {
    if (sendQueueLimit != 0 && sendQueue.bytesCount >= sendQueueLimit) {
      VXLOG(Log::FLT, "%s[%p] send queue overflow (have %u limit %u)", name,
            static_cast<void*>(this), sendQueue.bytesCount, sendQueueLimit);
      buffer->destroyBuffer();
      postClose(true);
      return;
    }
    bool wasEmpty = sendQueue.empty();
    sendQueue.push(buffer);
    if (wasEmpty) schedulePump();
    return;
  }
  if (s == Idle || s == Connecting) {
    sendQueue.push(buffer);
    return;
  }
  VXLOG(Log::WRN, "%s[%p]::sendBuffer() ignore data for connection state %u", name,
        static_cast<void*>(this), s);
  buffer->destroyBuffer();
}

// The write of an idle queue starts once the current handler is done, so
// that everything the handler queues (a relay's packets for one subscriber,
// a frame's packets) leaves in one gathered write instead of the first
// buffer alone and the rest after it.
void Connection::schedulePump() {
  if (m_pumpPosted) return;
  m_pumpPosted = true;
  boost::shared_ptr<IOStream> self = selfPtr();
  boost::asio::post(m_socket->socket.get_executor(), [this, self] {
    m_pumpPosted = false;
    // A posted close (Closing) still lets out what was queued before it, as
    // a write started at once would have.
    const unsigned s = state.load();
    if ((s == Connected || s == Flushing || s == Closing) && sendQueue.sendingBuffers.empty() &&
        m_socket->socket.is_open()) {
      m_completeHere = true;
      pumpQueue();
      m_completeHere = false;
    }
  });
}

// The posted start finds the write in flight and leaves it alone.
void Connection::sendQueuedNow() {
  VX_DCHECK_ON(ioContext);
  if (m_pumpPosted && sendQueue.sendingBuffers.empty() && state.load() == Connected &&
      m_socket->socket.is_open())
    pumpQueue();
}

// Closing while the write start is still posted: what was queued leaves as
// far as the socket takes it at once, as a write started at once would have.
void Connection::writeQueuedNow() {
  applyNoDelay(sendQueue.buildSendingBuffers() & Utils::IBuffer::NoDelay);
  fillGather();
  sendQueue.sendingBuffers.clear();
  std::vector<iovec>& iov = m_socket->gather;
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = std::min<std::size_t>(iov.size(), IOV_MAX);
  (void)::sendmsg(m_socket->socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  iov.clear();
}

void Connection::fillGather() {
  std::vector<iovec>& iov = m_socket->gather;
  iov.clear();
  for (const OutputQueue::SendingBuffer& sb : sendQueue.sendingBuffers)
    iov.push_back(iovec{const_cast<void*>(sb.data), sb.size});
  m_socket->next = 0;
}

bool Connection::pumpQueue() {
  if (sendQueue.empty()) return false;
  applyNoDelay(sendQueue.buildSendingBuffers() & Utils::IBuffer::NoDelay);
  fillGather();
  m_writeDone = 0;
  ++m_writeOperations;
  writeGathered();
  return true;
}

// Hands the socket as much of the gather list as it takes, up to IOV_MAX
// buffers a call: boost.asio's gathered write stops at 16 buffers a call,
// and every call costs a system call and, on loopback, a wake-up of the
// reader. When the socket is full the rest waits for it to drain.
//
// The completion runs from the loop, never inside a caller's sendBuffer,
// close or sendQueuedNow: it is posted, unless this runs in a handler of the
// stream's own (the posted start of an idle queue, or the wait for room),
// where it runs at once. A posted completion costs a trip through the loop
// (on Linux an epoll_wait system call) for every write.
void Connection::writeGathered() {
  const bool completeHere = m_completeHere;
  m_completeHere = false;
  Socket& s = *m_socket;
  boost::shared_ptr<IOStream> self = selfPtr();
  boost::system::error_code ec;
  bool full = false;
  while (s.next < s.gather.size() && !full) {
    const std::size_t end = s.next + std::min<std::size_t>(s.gather.size() - s.next, IOV_MAX);
    msghdr msg{};
    msg.msg_iov = s.gather.data() + s.next;
    msg.msg_iovlen = end - s.next;
    ++m_writeCalls;
    const ssize_t r = ::sendmsg(s.socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(errno, boost::system::system_category());
      break;
    }
    std::size_t left = r > 0 ? static_cast<std::size_t>(r) : 0;
    m_writeDone += left;
    while (s.next < end && s.gather[s.next].iov_len <= left)
      left -= s.gather[s.next++].iov_len;
    if (s.next < end) {
      // The socket took part of what it was offered: it is full.
      s.gather[s.next].iov_base = static_cast<char*>(s.gather[s.next].iov_base) + left;
      s.gather[s.next].iov_len -= left;
      full = true;
    }
  }
  if (full) {
    s.socket.async_wait(boost::asio::socket_base::wait_write,
                        [this, self](const boost::system::error_code& waitEc) {
                          if (waitEc) {
                            iosWriteComplete(waitEc, m_writeDone);
                          } else {
                            m_completeHere = true;
                            writeGathered();
                          }
                        });
    return;
  }
  s.gather.clear();
  const unsigned long n = m_writeDone;
  if (completeHere) {
    iosWriteComplete(ec, n);
    return;
  }
  boost::asio::post(s.socket.get_executor(), [this, self, ec, n] { iosWriteComplete(ec, n); });
}

void Connection::iosWriteComplete(const boost::system::error_code& ec, unsigned long n) {
  VX_DCHECK_ON(ioContext);
  writeIdleTicks = 0;
  unsigned s = state.load();
  if (s != Connected && s != Flushing) return;
  if (ec) {
    onIOError(OpWrite, Error(ec));
    return;
  }
  try {
    unsigned flags = sendQueue.commit(static_cast<unsigned>(n));
    // The switch-off is left to the next write (applyNoDelay).
    if (flags & Utils::IBuffer::NoDelay) m_noDelayOffDue = true;
    if (flags & Utils::IBuffer::CloseAfterSend)
      close();
    else if (sendQueue.empty())
      iosOnAllBuffersWriten();
    else
      pumpQueue();
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "%s in %s::iosWriteComplete - %s", e.name(), name, e.what());
    onIOError(OpWrite, Error(e.what(), -1));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "STD::EXCEPTION in %s::iosWriteComplete - %s", name, e.what());
    onIOError(OpWrite, Error(e.what(), -1));
  }
}

void Connection::onSocketConnected() {
  VX_DCHECK_ON(ioContext);
  // A client that tried several endpoints may hold another socket than the
  // one a no-delay call reached: take nothing as set on this one.
  m_noDelayOn = false;
  m_noDelayOffDue = false;
  tickBase = 0;
  readIdleTicks = 0;
  writeIdleTicks = 0;
  cancelIdleWait();
  initIOTimeOut(true);
  if (!sendQueue.empty()) {
    VXLOG(Log::IO1, "%s[%p] connected start sending pending data now ...", name,
          static_cast<void*>(this));
    pumpQueue();
  }
  iosOnConnected();
}

void Connection::close() {
  VX_DCHECK_ON(ioContext);
  if (m_pumpPosted && sendQueue.sendingBuffers.empty() && !sendQueue.empty() &&
      m_socket->socket.is_open() && state.load() != Closed)
    writeQueuedNow();
  if (m_socket->socket.is_open()) {
    boost::system::error_code ec;
    closeSocket(ec);
    if (ec)
      VXLOG(Log::PNC, "%s[%p]::close - %s", name, static_cast<void*>(this), ec.message().c_str());
  }
  BaseIOStream::close();
}

} // namespace ASIO
