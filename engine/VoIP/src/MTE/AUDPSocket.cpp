#include "MTE/AUDPSocket.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "SBCInfo.h"

#include <boost/asio/ip/address.hpp>
#include <boost/bind/bind.hpp>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kvx {
namespace MTE {

namespace udp = boost::asio::ip;

AUDPSocket::AUDPSocket(boost::asio::io_context& io) : m_socket(io) {
  VXLOG(Log::MA1, "MTE::AUDPSocket[%p]::AUDPSocket()", this);
}

AUDPSocket::~AUDPSocket() {
  VXLOG(Log::MA1, "MTE::AUDPSocket[%p]::~AUDPSocket()", this);
  if (m_active) close();
  boost::system::error_code ec;
  m_socket.close(ec);
}

bool AUDPSocket::isOpen() const {
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  return m_socket.is_open();
}

size_t AUDPSocket::unread() const {
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  if (!m_socket.is_open()) return 0;
  boost::system::error_code ec;
  const size_t n = m_socket.available(ec);
  return ec ? 0 : n;
}

bool AUDPSocket::connect(const std::string& host, unsigned port, SBCInfo* sbc, bool audio,
                         bool setTos) {
  VXLOG(Log::DBG, "MTE:: AUDPSocket[%p] connect socket to %s:%u ...", this, host.c_str(), port);
  const std::string prefix = sbc ? sbc->ipv6Prefix() : std::string();
  boost::system::error_code ec;
  try {
    udp::udp::endpoint target;
    const udp::address_v4 v4 = udp::make_address_v4(host);
    if (port > 65535) throw boost::system::system_error(EINVAL, boost::system::generic_category());
    if (!prefix.empty()) {
      const auto b = v4.to_bytes();
      char groups[32];
      std::snprintf(groups, sizeof groups, "%x%02x:%x%02x", b[0], b[1], b[2], b[3]);
      target = udp::udp::endpoint(udp::make_address_v6(prefix + groups),
                                  static_cast<unsigned short>(port));
      if (Log::Logger::isEnabled(Log::INF)) {
        const std::string text = "MTE:: map IPv4 address [" + host + ":" + std::to_string(port) +
                                 "] to IPv6 address [[" + target.address().to_string() +
                                 "]:" + std::to_string(port) + "] for RTP endpoint";
        Log::Logger::sPrint(Log::INF, __FILE__, __LINE__, text);
      }
    } else {
      target = udp::udp::endpoint(v4, static_cast<unsigned short>(port));
    }
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    m_socket.open(target.protocol());
    m_socket.connect(target);
    m_socket.non_blocking(true);
    m_socket.set_option(boost::asio::socket_base::send_buffer_size(audio ? 16384 : 262144));
    askArrivalTimes();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "MTE:: can't connect UDP socket: %s", e.what());
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    m_socket.close(ec);
    return false;
  }
  if (audio && setTos) {
    const int tos = 0xE0;
    int set;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
      set = ::setsockopt(m_socket.native_handle(), IPPROTO_IP, IP_TOS, &tos, sizeof tos);
    }
    if (set == 0)
      VXLOG(Log::DBG, "Set TOS for audio RTP socket");
    else
      VXLOG(Log::FLT, "Can't set TOS for RTP audio socket");
  }
  return true;
}

bool AUDPSocket::bind(bool audio) {
  try {
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    m_socket.open(udp::udp::v4());
    m_socket.bind(udp::udp::endpoint(udp::address_v4::any(), 0));
    m_socket.non_blocking(true);
    m_socket.set_option(boost::asio::socket_base::send_buffer_size(audio ? 16384 : 262144));
    askArrivalTimes();
    VXLOG(Log::DBG, "MTE:: UDP socket ready on port %u",
          static_cast<unsigned>(m_socket.local_endpoint().port()));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "MTE:: can't bind UDP socket: %s", e.what());
    boost::system::error_code ec;
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    m_socket.close(ec);
    return false;
  }
  return true;
}

// A step that would pass the limit is dropped: at BalanceLimit another +1 changes nothing, while
// -1 still works. A failed exchange reloads b, so concurrent steps are not lost.
void AUDPSocket::changeBalance(int delta) {
  int b = m_balance.load(std::memory_order_relaxed);
  for (;;) {
    const int n = b + delta;
    if (n > BalanceLimit || n < -BalanceLimit) return;
    if (m_balance.compare_exchange_weak(b, n, std::memory_order_relaxed)) return;
  }
}

// Must directly follow the send, because errno is read here. A short count is also a failure,
// logged with error 0.
bool AUDPSocket::afterSend(ssize_t sent, int length, const char* what) {
  if (sent == length) {
    changeBalance(1);
    return true;
  }
  const int err = sent < 0 ? errno : 0;
  VXLOG(Log::WRN, "MTE:: drop %i RTP/RTCP bytes. %s return %i, error: %i (%s)", length, what,
        static_cast<int>(sent), err, std::strerror(err));
  changeBalance(-1);
  return false;
}

// The lock spans the open check and the system call; otherwise a close in between could let the
// descriptor number be reused by another file. MSG_DONTWAIT keeps that time short: a full buffer
// drops the packet instead of blocking.
bool AUDPSocket::send(const void* data, int length) {
  ssize_t sent;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    if (m_socket.is_open())
      sent = ::send(m_socket.native_handle(), data, static_cast<size_t>(length),
                    MSG_NOSIGNAL | MSG_DONTWAIT);
    else {
      sent = -1;
      // Sends a closed socket down the same path as a failed system call, so it is logged and
      // lowers the balance.
      errno = EBADF;
    }
  }
  return afterSend(sent, length, "Send");
}

bool AUDPSocket::sendTo(const void* data, int length, const boost::asio::ip::udp::endpoint& to) {
  ssize_t sent;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    if (m_socket.is_open())
      sent = ::sendto(m_socket.native_handle(), data, static_cast<size_t>(length),
                      MSG_NOSIGNAL | MSG_DONTWAIT, to.data(), static_cast<socklen_t>(to.size()));
    else {
      sent = -1;
      errno = EBADF;
    }
  }
  return afterSend(sent, length, "SendTo");
}

void AUDPSocket::close() {
  // Cleared before closing, so that the completion of the cancelled read returns early without
  // counting an error or arming again.
  m_active = false;
  boost::system::error_code ec;
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  m_socket.close(ec);
}

unsigned AUDPSocket::localPort() const {
  return localEndpoint().port();
}

boost::asio::ip::udp::endpoint AUDPSocket::localEndpoint() const {
  boost::system::error_code ec;
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  const auto ep = m_socket.local_endpoint(ec);
  return ec ? boost::asio::ip::udp::endpoint() : ep;
}

boost::asio::ip::udp::endpoint AUDPSocket::remoteEndpoint() const {
  boost::system::error_code ec;
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  const auto ep = m_socket.remote_endpoint(ec);
  return ec ? boost::asio::ip::udp::endpoint() : ep;
}

int AUDPSocket::sendBufferSize() const {
  boost::system::error_code ec;
  boost::asio::socket_base::send_buffer_size opt;
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  m_socket.get_option(opt, ec);
  return ec ? -1 : opt.value();
}

int AUDPSocket::typeOfService() const {
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  if (!m_socket.is_open()) return -1;
  int tos = 0;
  socklen_t len = sizeof tos;
  if (::getsockopt(m_socket.native_handle(), IPPROTO_IP, IP_TOS, &tos, &len) != 0) return -1;
  return tos;
}

void AUDPSocket::askArrivalTimes() {
  const int on = 1;
  if (::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
    VXLOG(Log::WRN, "MTE:: no kernel receive times on UDP socket: %s", std::strerror(errno));
}

void AUDPSocket::armReceive(bool withEndpoint) {
  if (!m_active) return;
  // The completion never runs inside the call that arms it, so the lock is
  // not held there.
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  if (!m_socket.is_open()) return;
  RefObj::Ptr<AUDPSocket> self(this);
  m_socket.async_wait(udp::udp::socket::wait_read,
                      [self, withEndpoint](const boost::system::error_code& ec) {
                        self->onReadable(ec, withEndpoint);
                      });
}

namespace {

int64_t steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The kernel's receive time (the wall clock) as a time on the steady clock:
// now, less how long the datagram waited. A wall clock set back or far
// forward meanwhile gives no time (-1) rather than a wrong one.
int64_t arrivalFrom(const msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
        c->cmsg_len < CMSG_LEN(sizeof(timespec)))
      continue;
    timespec at;
    std::memcpy(&at, CMSG_DATA(c), sizeof at);
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t waitedUs = (static_cast<int64_t>(now.tv_sec) - at.tv_sec) * 1000000 +
                             (static_cast<int64_t>(now.tv_nsec) - at.tv_nsec) / 1000;
    if (waitedUs < -1000 || waitedUs > 10000000) return -1;
    return steadyNowUs() - std::max<int64_t>(0, waitedUs);
  }
  return -1;
}

} // namespace

void AUDPSocket::onReadable(const boost::system::error_code& ec, bool withEndpoint) {
  if (!m_active) return;
  if (ec) {
    changeBalance(-1);
    VXLOG(Log::FLT, "MTE:: fail reaceive UDP packet %i [%s] (balance: %i)", ec.value(),
          ec.message().c_str(), balance());
  }
  for (int i = 0; !ec && i < ReadsPerTurn && m_active; ++i) {
    iovec iov{m_buffer, sizeof m_buffer};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec)) + 64];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (withEndpoint) {
      msg.msg_name = m_sender.data();
      msg.msg_namelen = static_cast<socklen_t>(m_sender.capacity());
    }
    ssize_t n;
    int err = 0;
    {
      // Never read a descriptor that close() on another thread let go.
      Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
      if (!m_socket.is_open()) break;
      n = ::recvmsg(m_socket.native_handle(), &msg, MSG_DONTWAIT);
      if (n < 0) err = errno;
    }
    if (n < 0) {
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) break;
      changeBalance(-1);
      VXLOG(Log::FLT, "MTE:: fail reaceive UDP packet %i [%s] (balance: %i)", err,
            std::strerror(err), balance());
      break;
    }
    changeBalance(1);
    // Cut short by the buffer: not the datagram that was sent.
    if (msg.msg_flags & MSG_TRUNC) {
      VXLOG(Log::WRN, "MTE:: drop UDP datagram longer than %u bytes", ReceiveBufferSize);
      continue;
    }
    if (withEndpoint) m_sender.resize(msg.msg_namelen);
    onReceived(m_buffer, static_cast<unsigned>(n), withEndpoint ? &m_sender : nullptr,
               arrivalFrom(msg));
  }
  if (!m_active) return;
  // The owner may have closed the socket from its handler.
  armReceive(withEndpoint);
}

} // namespace MTE
} // namespace kvx
