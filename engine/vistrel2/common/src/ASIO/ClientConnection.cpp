#include "ASIO/ClientConnection.h"

#include "ASIO/SocketDepot.h"
#include "ASIO/SocketImpl.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/ThreadAffinity.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace ASIO {

using boost::asio::ip::tcp;

struct ClientConnection::Impl {
  explicit Impl(boost::asio::io_context& ctx) : resolver(ctx), timer(ctx) {}
  tcp::resolver resolver;
  boost::asio::steady_timer timer;
  // The resolved entries with the current one; the end iterator when nothing
  // is left to try.
  ResolverIterator current;
  // Stale completions (a superseded timer wait, an abandoned attempt) are
  // recognised by their generation and ignored.
  unsigned timerGeneration = 0;
  unsigned attempt = 0;
  std::unique_ptr<EarlyConnect> early;
  bool onEarlySocket = false;
  EndpointCheck endpointCheck;
};

ClientConnection::ClientConnection(boost::asio::io_context& ctx, Protocols::IProtocol* protocol_,
                                   const char* name_)
    : Connection(ctx, protocol_, name_), connectToAll(false), connectTimeoutSec(0), familyMask(3),
      m_impl(new Impl(ctx)) {}

ClientConnection::~ClientConnection() {
  m_impl->current = ResolverIterator();
  cancelConnectTimer();
}

const char* ClientConnection::op2name(unsigned op) {
  if (op == OpResolve) return "RESOLVE";
  if (op == OpConnect) return "CONNECT";
  return Connection::op2name(op);
}

void ClientConnection::startConnecting(unsigned timeoutSec, bool armTimer) {
  unsigned s = state.load();
  if (s != Idle)
    Exception::raisef("%s[%p]::connect() current state is %u", name, static_cast<void*>(this), s);
  state.store(Connecting);
  connectTimeoutSec = timeoutSec;
  if (armTimer) initConnectTimeOut();
}

void ClientConnection::connect(const std::string& host, int port, unsigned timeoutSec) {
  VX_DCHECK_ON(ioContext);
  // An address literal needs no look-up: the attempt starts at once, as with
  // an address given as a number (its outcome is told from the loop all the
  // same). Nothing is waited for before the attempt, whose own time-out
  // starts with it.
  boost::system::error_code literal;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, literal);
  startConnecting(timeoutSec, static_cast<bool>(literal));
  std::string service = std::to_string(port);
  VXLOG(Log::DBG, "%s[%p] start resolve request for [%s]", name, static_cast<void*>(this),
        host.c_str());
  if (!literal) {
    const tcp::endpoint ep(address, static_cast<unsigned short>(port));
    iosResolved(boost::system::error_code(),
                tcp::resolver::results_type::create(ep, host, service));
    return;
  }
  boost::shared_ptr<IOStream> self = selfPtr();
  m_impl->resolver.async_resolve(
      host, service, tcp::resolver::address_configured,
      [this, self](const boost::system::error_code& ec, const tcp::resolver::results_type& r) {
        iosResolved(ec, r);
      });
}

void ClientConnection::connect2all(const std::string& host, int port, unsigned timeoutSec) {
  VX_DCHECK_ON(ioContext);
  connectToAll = true;
  connect(host, port, timeoutSec);
}

void ClientConnection::connect(unsigned ip4, int port, unsigned timeoutSec) {
  VX_DCHECK_ON(ioContext);
  // The attempt arms the time-out when it has to wait.
  startConnecting(timeoutSec, false);
  VXLOG(Log::DBG, "ASIO::%s[%p] try connect to %08X:%u", name, static_cast<void*>(this), ip4,
        static_cast<unsigned>(port));
  tcp::endpoint ep(boost::asio::ip::address_v4(ip4), static_cast<unsigned short>(port));
  startAttempt(ep);
}

void ClientConnection::useEarly(std::unique_ptr<EarlyConnect> early) {
  VX_DCHECK_ON(ioContext);
  m_impl->early = std::move(early);
}

bool ClientConnection::isHaveMoreAddr() {
  return skipEndpoints();
}

bool ClientConnection::skipEndpoints() {
  ResolverIterator& it = m_impl->current;
  while (it != ResolverIterator()) {
    bool v4 = it->endpoint().address().is_v4();
    if ((v4 && (familyMask & 1)) || (!v4 && (familyMask & 2))) return true;
    VXLOGS(Log::DBG, name << "[" << static_cast<void*>(this) << "] skip " << (v4 ? "IPv4" : "IPv6")
                          << " endpoint " << it->endpoint());
    ++it;
  }
  it = ResolverIterator();
  return false;
}

void ClientConnection::tryConnect() {
  VX_DCHECK_ON(ioContext);
  ResolverIterator& it = m_impl->current;
  if (it == ResolverIterator()) return;
  tcp::endpoint ep = it->endpoint();
  VXLOGS(Log::DBG, name << "[" << static_cast<void*>(this) << "]::tryConnect() to " << ep);
  if (!connectToAll) familyMask &= ep.address().is_v4() ? ~1u : ~2u;
  ++it; // past the end, the iterator releases the list
  startAttempt(ep);
}

namespace {

boost::system::error_code systemError(int err) {
  return boost::system::error_code(err, boost::asio::error::get_system_category());
}

// The outcome of a connect in progress, without waiting: false while it is
// still in progress, otherwise true with ec set to its error, if any.
bool connectOutcome(int fd, boost::system::error_code& ec) {
  pollfd p{fd, POLLOUT, 0};
  const int n = ::poll(&p, 1, 0);
  if (n < 0 && errno != EINTR) {
    ec = systemError(errno);
    return true;
  }
  if (n <= 0) return false;
  ec = boost::system::error_code();
  // Writable without an error condition: established.
  if (!(p.revents & (POLLERR | POLLHUP | POLLNVAL))) return true;
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err) ec = systemError(err);
  return true;
}

} // namespace

std::unique_ptr<EarlyConnect> EarlyConnect::start(const std::string& host, int port) {
  boost::system::error_code ec;
  const boost::asio::ip::address address = boost::asio::ip::make_address(host, ec);
  if (ec || port <= 0 || port > 0xFFFF) return nullptr;
  const tcp::endpoint ep(address, static_cast<unsigned short>(port));
  if (ep.size() > sizeof(m_addr)) return nullptr;
  const int family = ep.protocol().family();
  int fd = SocketDepot::takeNew(family);
  if (fd < 0) fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return nullptr;
  std::unique_ptr<EarlyConnect> e(new EarlyConnect());
  e->m_fd = fd;
  std::memcpy(e->m_addr, ep.data(), ep.size());
  e->m_addrLen = static_cast<unsigned>(ep.size());
  e->m_err = ::connect(fd, ep.data(), static_cast<socklen_t>(ep.size())) == 0 ? 0 : errno;
  // A non-blocking connect says EINPROGRESS even where (as on loopback) the
  // handshake is over when it returns: one look here saves the loop its own.
  boost::system::error_code outcome;
  if ((e->m_err == EINPROGRESS || e->m_err == EINTR) && connectOutcome(fd, outcome))
    e->m_err = outcome ? outcome.value() : 0;
  return e;
}

EarlyConnect::~EarlyConnect() {
  SocketDepot::close(m_fd);
}

size_t EarlyConnect::write(const char* data, size_t size) {
  if (!established()) return 0;
  const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool ClientConnection::onEarlySocket() const {
  return m_impl->onEarlySocket;
}

void ClientConnection::setEndpointCheck(EndpointCheck check) {
  m_impl->endpointCheck = std::move(check);
}

// Opens the socket for the endpoint's family (or takes a fresh one from the
// depot) and connects without waiting.
// On loopback (and often on a fast network) the connection is established
// by the time connect() returns: one look at the socket then saves the
// registration for writability and the trip through the reactor. Only a
// connect still in progress is waited for, under the time-out. The outcome
// always reaches iosConnected from the loop, never inside this call.
void ClientConnection::startAttempt(const Endpoint& ep) {
  const unsigned attempt = ++m_impl->attempt;
  tcp::socket& sock = socketImpl().socket;
  boost::system::error_code ec;
  if (m_impl->endpointCheck && !m_impl->endpointCheck(ep)) {
    // Not even a socket for it: nothing leaves toward that address.
    VXLOGS(Log::WRN,
           name << "[" << static_cast<void*>(this) << "] connection to " << ep << " not allowed");
    m_impl->early.reset();
    cancelConnectTimer();
    boost::shared_ptr<IOStream> self = selfPtr();
    const boost::system::error_code denied = boost::asio::error::access_denied;
    boost::asio::post(sock.get_executor(),
                      [this, self, attempt, denied] { onAttemptDone(attempt, denied); });
    return;
  }
  // The connect() already made for this endpoint, if any: its errno.
  int earlyErr = -1;
  std::unique_ptr<EarlyConnect> early = std::move(m_impl->early);
  m_impl->onEarlySocket = false;
  if (!sock.is_open()) {
    int fd = -1;
    if (early && early->m_addrLen == ep.size() &&
        std::memcmp(early->m_addr, ep.data(), ep.size()) == 0) {
      fd = early->m_fd;
      early->m_fd = -1;
      earlyErr = early->m_err;
    } else {
      // A socket from the depot's stock when there is one.
      fd = SocketDepot::takeNew(ep.protocol().family());
    }
    if (fd < 0) {
      sock.open(ep.protocol(), ec);
      // boost.asio opens without close-on-exec: a program the client starts
      // (a browser, the updater) would otherwise hold the connection open
      // after the client has closed it, for as long as that program lives.
      if (!ec) ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
    } else {
      sock.assign(ep.protocol(), fd, ec);
      if (ec) SocketDepot::close(fd);
    }
    m_impl->onEarlySocket = earlyErr >= 0 && !ec;
  }
  early.reset();
  if (!ec) sock.native_non_blocking(true, ec);
  int err = 0;
  if (!ec && earlyErr >= 0)
    err = earlyErr;
  else if (!ec &&
           ::connect(sock.native_handle(), ep.data(), static_cast<socklen_t>(ep.size())) != 0)
    err = errno;
  if (err != 0) {
    if ((err == EINPROGRESS || err == EINTR) && !connectOutcome(sock.native_handle(), ec)) {
      initConnectTimeOut();
      waitConnected(attempt);
      return;
    }
    if (err != EINPROGRESS && err != EINTR) ec = systemError(err);
  }
  // No wait: a time-out still armed (for the look-up) has nothing to cover.
  cancelConnectTimer();
  boost::shared_ptr<IOStream> self = selfPtr();
  boost::asio::post(sock.get_executor(), [this, self, attempt, ec] { onAttemptDone(attempt, ec); });
}

void ClientConnection::waitConnected(unsigned attempt) {
  boost::shared_ptr<IOStream> self = selfPtr();
  socketImpl().socket.async_wait(
      tcp::socket::wait_write, [this, self, attempt](const boost::system::error_code& ec) {
        if (attempt != m_impl->attempt) return;
        tcp::socket& sock = socketImpl().socket;
        boost::system::error_code outcome = ec;
        if (!ec && sock.is_open() && !connectOutcome(sock.native_handle(), outcome)) {
          waitConnected(attempt);
          return;
        }
        onAttemptDone(attempt, outcome);
      });
}

void ClientConnection::onAttemptDone(unsigned attempt, const boost::system::error_code& ec) {
  if (attempt != m_impl->attempt) return;
  // Closed (by the time-out or the owner) after the connect had completed:
  // treat it as aborted.
  if (!ec && !socketImpl().socket.is_open())
    iosConnected(boost::asio::error::operation_aborted);
  else
    iosConnected(ec);
}

void ClientConnection::cancelConnectTimer() {
  ++m_impl->timerGeneration;
  boost::system::error_code ec;
  m_impl->timer.cancel(ec);
}

void ClientConnection::initConnectTimeOut() {
  cancelConnectTimer();
  unsigned t = connectTimeoutSec ? connectTimeoutSec : ioTimeoutSec;
  if (t == 0) return;
  VXLOG(Log::IO1, "%s[%p] setup connection timeout to %u", name, static_cast<void*>(this), t);
  auto now = boost::asio::steady_timer::clock_type::now();
  auto maxLeft = boost::asio::steady_timer::clock_type::time_point::max() - now;
  std::chrono::seconds wait(t);
  if (wait > maxLeft)
    m_impl->timer.expires_at(boost::asio::steady_timer::clock_type::time_point::max());
  else
    m_impl->timer.expires_at(now + wait);
  unsigned generation = m_impl->timerGeneration;
  boost::shared_ptr<IOStream> self = selfPtr();
  m_impl->timer.async_wait([this, self, generation](const boost::system::error_code& ec) {
    if (generation != m_impl->timerGeneration) return;
    iosConnectTimeOut(ec);
  });
}

void ClientConnection::iosConnectTimeOut(const boost::system::error_code& ec) {
  VX_DCHECK_ON(ioContext);
  // Only a connecting stream can time out: a connection established in the
  // same turn of the loop as the expiry must not be cut.
  if (ec || state.load() != Connecting) return;
  VXLOG(Log::WRN,
        "%s[%p] - connection timed out. Cancel connection request and look for next endpoint", name,
        static_cast<void*>(this));
  boost::system::error_code ignored;
  m_impl->resolver.cancel();
  socketImpl().socket.close(ignored);
  if (!skipEndpoints()) onIOError(OpConnect, Error("Connection timed out", -1));
}

void ClientConnection::iosResolved(const boost::system::error_code& ec,
                                   const ResolverIterator& results) {
  VX_DCHECK_ON(ioContext);
  unsigned s = state.load();
  if (s != Connecting) {
    cancelConnectTimer();
    VXLOG(Log::DBG, "%s[%p]::onResolved() ignored for state %u", name, static_cast<void*>(this), s);
    return;
  }
  VXLOG(Log::DBG, "%s[%p]::onResolved() ...", name, static_cast<void*>(this));
  if (ec) {
    cancelConnectTimer();
    onIOError(OpResolve, Error(ec));
    return;
  }
  m_impl->current = results;
  if (skipEndpoints())
    tryConnect();
  else {
    cancelConnectTimer();
    onIOError(OpConnect, Error("No suitable endpoint found", -1));
  }
}

void ClientConnection::iosConnected(const boost::system::error_code& ec) {
  VX_DCHECK_ON(ioContext);
  if (state.load() != Connecting) {
    cancelConnectTimer();
    return;
  }
  if (!ec) {
    // The local port is asked for (a system call) only when the line is
    // written.
    boost::system::error_code lpEc;
    VXLOG(Log::DBG, "%s[%p] connected from local port %u", name, static_cast<void*>(this),
          static_cast<unsigned>(socketImpl().socket.local_endpoint(lpEc).port()));
    cancelConnectTimer();
    try {
      onSocketConnected();
    } catch (const std::exception& e) {
      onIOError(OpConnect, Error(e.what(), -1));
    }
    return;
  }
  VXLOG(Log::WRN, "%s[%p] - connection failed width error %i: %s. Try connect to next address ...",
        name, static_cast<void*>(this), ec.value(), ec.message().c_str());
  if (skipEndpoints()) {
    boost::system::error_code ignored;
    socketImpl().socket.close(ignored);
    tryConnect();
    return;
  }
  cancelConnectTimer();
  onIOError(OpConnect, Error(ec));
}

void ClientConnection::close() {
  VX_DCHECK_ON(ioContext);
  Connection::close();
  m_impl->early.reset();
  m_impl->resolver.cancel();
  cancelConnectTimer();
}

} // namespace ASIO
