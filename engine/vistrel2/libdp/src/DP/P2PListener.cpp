#include "DP/P2PListener.h"

#include "ASIO/SocketImpl.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "Utils/functions.h"

#include <boost/asio/ip/tcp.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace DP {

using boost::asio::ip::tcp;

std::atomic<int32_t> P2PListener::s_count{0};

struct P2PListener::Impl {
  explicit Impl(boost::asio::io_context& c) : ctx(c), acceptor(c) {}
  boost::asio::io_context& ctx;
  tcp::acceptor acceptor;
  boost::asio::ip::address_v4 address;
};

namespace {

// Digits only (blanks around them allowed) and a port number; anything else
// is "not a number".
bool parsePort(const char* text, unsigned& port) {
  while (*text && isspace(static_cast<unsigned char>(*text)))
    ++text;
  if (!isdigit(static_cast<unsigned char>(*text))) return false;
  unsigned long v = 0;
  while (isdigit(static_cast<unsigned char>(*text))) {
    v = v * 10 + static_cast<unsigned long>(*text - '0');
    if (v > 65535) return false;
    ++text;
  }
  while (*text && isspace(static_cast<unsigned char>(*text)))
    ++text;
  if (*text) return false;
  port = static_cast<unsigned>(v);
  return true;
}

} // namespace

P2PListener::PortPlan P2PListener::planFor(const char* variable) {
  if (!variable) return PortPlan{DEFAULT_FIRST_PORT, PORT_COUNT};
  unsigned port = 0;
  if (!parsePort(variable, port) || port == 0) return PortPlan{0, 0};
  // The range stops at the last port number.
  const unsigned count = 65535 - port + 1 < PORT_COUNT ? 65535 - port + 1 : PORT_COUNT;
  return PortPlan{port, count};
}

P2PListener::PortPlan P2PListener::planFromEnvironment() {
  return planFor(getenv(PORT_VARIABLE));
}

boost::shared_ptr<P2PListener> P2PListener::create(boost::asio::io_context& ctx,
                                                   ProtocolFactory factory) {
  return boost::shared_ptr<P2PListener>(new P2PListener(ctx, std::move(factory)));
}

P2PListener::P2PListener(boost::asio::io_context& ctx, ProtocolFactory factory)
    : m_impl(new Impl(ctx)), m_factory(std::move(factory)), m_plan(planFromEnvironment()),
      m_failedBinds(0) {
  ++s_count;
  VXLOG(Log::MA1, "P2PListener::P2PListener(%p)", static_cast<void*>(this));
}

P2PListener::~P2PListener() {
  boost::system::error_code ec;
  if (m_impl->acceptor.is_open()) m_impl->acceptor.close(ec);
  VXLOG(Log::MA1, "P2PListener::~P2PListener(%p)", static_cast<void*>(this));
  --s_count;
}

void P2PListener::setAddress(uint32_t ipv4) {
  m_impl->address = boost::asio::ip::address_v4(ipv4);
}

void P2PListener::start() {
  tcp::acceptor& a = m_impl->acceptor;
  boost::system::error_code ec;
  m_failedBinds = 0;
  auto fail = [&a](const boost::system::error_code& error) {
    boost::system::error_code ignored;
    a.close(ignored);
    Exception::raisef("Can't open P2P server socket on: %s", error.message().c_str());
  };
  if (a.is_open()) a.close(ec);
  a.open(tcp::v4(), ec);
  if (ec) fail(ec);
  // A restarted session must not wait for the old links' TIME_WAIT; a port
  // another socket listens on still fails to bind.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  bool bound = false;
  for (unsigned i = 0; i < m_plan.count && !bound; ++i) {
    const unsigned port = m_plan.first + i;
    a.bind(tcp::endpoint(m_impl->address, static_cast<unsigned short>(port)), ec);
    if (!ec) {
      bound = true;
      break;
    }
    ++m_failedBinds;
    VXLOG(Log::WRN, "Failed bind P2P listener on port %i: %s", static_cast<int>(port),
          ec.message().c_str());
  }
  if (!bound) {
    a.bind(tcp::endpoint(m_impl->address, 0), ec);
    if (ec) fail(ec);
  }
  a.listen(BACKLOG, ec);
  if (ec) fail(ec);
  VXLOG(Log::DBG, "P2PListener[%p] listens on port %u", static_cast<void*>(this), port());
  asyncAccept();
}

void P2PListener::stop() {
  tcp::acceptor& a = m_impl->acceptor;
  if (!a.is_open()) return;
  boost::system::error_code ec;
  a.cancel(ec);
  a.close(ec);
  if (ec) Exception::raisef("Can't close P2P server socket: %s", ec.message().c_str());
}

bool P2PListener::isOpen() const {
  return m_impl->acceptor.is_open();
}

unsigned P2PListener::port() const {
  boost::system::error_code ec;
  tcp::endpoint ep = m_impl->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

int P2PListener::nativeHandle() const {
  // const_cast: the descriptor is only read.
  tcp::acceptor& a = const_cast<tcp::acceptor&>(m_impl->acceptor);
  return a.is_open() ? static_cast<int>(a.native_handle()) : -1;
}

void P2PListener::asyncAccept() {
  if (!m_impl->acceptor.is_open()) return;
  Protocols::IProtocol* protocol = m_factory ? m_factory() : nullptr;
  if (!protocol) {
    VXLOG(Log::WRN, "P2PListener[%p] has no protocol for new links, stop accepting",
          static_cast<void*>(this));
    return;
  }
  boost::shared_ptr<ASIO::Connection> conn(
      new ASIO::Connection(m_impl->ctx, protocol, "P2PConnectionS"));
  boost::shared_ptr<P2PListener> self = shared_from_this();
  m_impl->acceptor.async_accept(
      conn->socketImpl().socket,
      [self, conn](const boost::system::error_code& ec) { self->iosAccepted(conn, ec); });
}

void P2PListener::iosAccepted(const boost::shared_ptr<ASIO::Connection>& conn,
                              const boost::system::error_code& error) {
  if (error == boost::asio::error::operation_aborted) return;
  if (error) {
    VXLOG(Log::FLT, "Error in P2PListener::iosAccepted #%i - %s", error.value(),
          error.message().c_str());
    return;
  }
  try {
    if (Log::Logger::isEnabled(Log::INF)) {
      boost::system::error_code ec;
      tcp::endpoint remote = conn->socketImpl().socket.remote_endpoint(ec);
      char buf[32] = "?";
      if (!ec && remote.address().is_v4())
        Utils::ip2str(buf, sizeof(buf), remote.address().to_v4().to_uint());
      VXLOG(Log::INF, "New P2P client connected to %s: %p from %s:%u", conn->name,
            static_cast<void*>(conn.get()), buf, ec ? 0u : static_cast<unsigned>(remote.port()));
    }
    conn->onSocketConnected();
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "Exception '%s' in TCPAcceptor::onAccept: %s", e.name(), e.what());
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Exception 'std::exception' in TCPAcceptor::onAccept: %s", e.what());
  }
  asyncAccept();
}

} // namespace DP
