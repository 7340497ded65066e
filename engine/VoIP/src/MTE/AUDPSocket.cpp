/*
 * Wraps one UDP socket for RTP, either connected to a single peer or bound to a free port and used
 * with explicit destinations. Sending, closing and the queries take m_fdMutex, so the descriptor
 * cannot be closed in the middle of a system call. Receiving is a chain: armReceive starts one
 * asynchronous read, and onReceiveDone passes the data on and arms the next while m_active holds.
 * Each success or failure in either direction moves a bounded balance up or down by one.
 */
#include "MTE/AUDPSocket.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "SBCInfo.h"

#include <boost/asio/ip/address.hpp>
#include <boost/bind/bind.hpp>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cerrno>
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

// The host must be a dotted IPv4 literal; a name makes make_address_v4 throw. Any exception here
// is logged and returned as false with the socket closed. A null sbc or an empty prefix means
// plain IPv4.
bool AUDPSocket::connect(const std::string& host, unsigned port, SBCInfo* sbc, bool audio,
                         bool setTos) {
  VXLOG(Log::DBG, "MTE:: AUDPSocket[%p] connect socket to %s:%u ...", this, host.c_str(), port);
  const std::string prefix = sbc ? sbc->ipv6Prefix() : std::string();
  boost::system::error_code ec;
  try {
    udp::udp::endpoint target;
    const udp::address_v4 v4 = udp::make_address_v4(host);
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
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
    // Connecting a UDP socket sends nothing; it fixes the peer, so send() needs no address and
    // datagrams from other sources are filtered out.
    m_socket.connect(target);
    m_socket.non_blocking(true);
    m_socket.set_option(boost::asio::socket_base::send_buffer_size(audio ? 16384 : 262144));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "MTE:: can't connect UDP socket: %s", e.what());
    // The lock taken in the try block was released by unwinding, so taking it again cannot
    // deadlock.
    Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
    m_socket.close(ec);
    return false;
  }
  if (audio && setTos) {
    // Marking the traffic is optional: a failure is only logged and the connection still counts as
    // successful.
    const int tos = 0xE0;
    if (::setsockopt(m_socket.native_handle(), IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0)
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
    // Port 0 lets the system choose a free port, which localPort() then reports.
    m_socket.bind(udp::udp::endpoint(udp::address_v4::any(), 0));
    m_socket.non_blocking(true);
    m_socket.set_option(boost::asio::socket_base::send_buffer_size(audio ? 16384 : 262144));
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
  boost::system::error_code ec;
  Utils::LockGuard<Utils::Mutex> lock(m_fdMutex);
  const auto ep = m_socket.local_endpoint(ec);
  return ec ? 0 : ep.port();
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

void AUDPSocket::armReceive(bool withEndpoint) {
  if (!m_active || !m_socket.is_open()) return;
  // The handler's reference keeps the object, and with it m_buffer and m_sender, alive until the
  // pending read completes or is cancelled.
  RefObj::Ptr<AUDPSocket> self(this);
  auto handler = [self, withEndpoint](const boost::system::error_code& ec, std::size_t n) {
    self->onReceiveDone(ec, n, withEndpoint);
  };
  if (withEndpoint)
    m_socket.async_receive_from(boost::asio::buffer(m_buffer), m_sender, handler);
  else
    m_socket.async_receive(boost::asio::buffer(m_buffer), handler);
}

void AUDPSocket::onReceiveDone(const boost::system::error_code& ec, std::size_t bytes,
                               bool withEndpoint) {
  if (!m_active) return;
  if (!ec) {
    changeBalance(1);
    // The next read reuses m_buffer and m_sender, so onReceived must finish with both or copy them
    // before it returns.
    onReceived(m_buffer, static_cast<unsigned>(bytes), withEndpoint ? &m_sender : nullptr);
  } else {
    // An error does not end the chain: a connected UDP socket can report an earlier datagram's
    // ICMP refusal here, and later reads may still succeed.
    changeBalance(-1);
    VXLOG(Log::FLT, "MTE:: fail reaceive UDP packet %i [%s] (balance: %i)", ec.value(),
          ec.message().c_str(), balance());
  }
  if (!m_active) return;
  // The owner may have closed the socket from its handler.
  armReceive(withEndpoint);
}

} // namespace MTE
} // namespace kvx
