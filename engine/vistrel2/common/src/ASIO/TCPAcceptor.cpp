#include "ASIO/TCPAcceptor.h"

#include "ASIO/SocketImpl.h"
#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace ASIO {

using boost::asio::ip::tcp;

std::atomic<int32_t> TCPAcceptor::s_objectsCount{0};

IConnectionFactory::~IConnectionFactory() = default;

void IConnectionFactory::onConnected(Connection* connection, unsigned) {
  connection->onSocketConnected();
}

struct TCPAcceptor::Impl {
  explicit Impl(boost::asio::io_context& ctx)
      : acceptor(ctx), endpoint(boost::asio::ip::address_v4::any(), 0) {}
  tcp::acceptor acceptor;
  tcp::endpoint endpoint;
};

TCPAcceptor::TCPAcceptor(IConnectionFactory* factory, boost::asio::io_context& ctx)
    : m_factory(factory), m_impl(new Impl(ctx)), m_retryTimer(new Timer(ctx)) {
  ++s_objectsCount;
}

TCPAcceptor::~TCPAcceptor() {
  VXLOG(Log::MA1, "TCPAcceptor::~TCPAcceptor(%p)", static_cast<void*>(this));
  m_retryTimer->stop();
  m_retryTimer->release();
  m_retryTimer = nullptr;
  --s_objectsCount;
  if (m_impl->acceptor.is_open()) {
    boost::system::error_code ec;
    m_impl->acceptor.close(ec);
  }
}

void TCPAcceptor::setAddr(const char* address, int port) {
  boost::system::error_code ec;
  boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(address, ec);
  if (!ec) {
    m_impl->endpoint = tcp::endpoint(v6, static_cast<unsigned short>(port));
    return;
  }
  boost::asio::ip::address_v4 v4 = boost::asio::ip::make_address_v4(address, ec);
  if (ec) throw boost::system::system_error(ec);
  m_impl->endpoint = tcp::endpoint(v4, static_cast<unsigned short>(port));
}

void TCPAcceptor::prepare(bool reuseAddress) {
  const tcp::endpoint& ep = m_impl->endpoint;
  try {
    // The socket is opened for the family of the listen address, so that an
    // IPv6 address can be listened on as well.
    m_impl->acceptor.open(ep.protocol());
    if (reuseAddress) m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(ep);
    m_impl->acceptor.listen(128);
  } catch (const std::exception& e) {
    Exception::raisef("Can't open TCP socket on %s:%i. %s", ep.address().to_string().c_str(),
                      static_cast<int>(ep.port()), e.what());
  }
}

unsigned TCPAcceptor::localPort() const {
  boost::system::error_code ec;
  tcp::endpoint ep = m_impl->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void TCPAcceptor::start() {
  Connection* raw = m_factory->newConnection(0);
  if (!raw) return;
  boost::shared_ptr<Connection> conn(raw);
  boost::shared_ptr<TCPAcceptor> self = shared_from_this();
  m_impl->acceptor.async_accept(
      conn->socketImpl().socket,
      [self, conn](const boost::system::error_code& ec) { self->onAccept(conn, ec); });
}

void TCPAcceptor::stop() {
  m_retryTimer->stop();
  boost::system::error_code ec;
  m_impl->acceptor.close(ec);
}

void TCPAcceptor::onAccept(boost::shared_ptr<Connection> conn,
                           const boost::system::error_code& ec) {
  if (ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    VXLOG(Log::FLT, "Error in TCPAcceptor::onAccept #%i - %s retry in 500ms", ec.value(),
          ec.message().c_str());
    if (!m_impl->acceptor.is_open()) return;
    TCPAcceptor* acceptor = this;
    m_retryTimer->oneShot(500, [acceptor] { acceptor->start(); });
    return;
  }
  try {
    if (Log::Logger::isEnabled(Log::INF)) {
      boost::system::error_code epEc;
      tcp::endpoint remote = conn->socketImpl().socket.remote_endpoint(epEc);
      std::string addr;
      if (remote.address().is_v4()) {
        char buf[32];
        addr = Utils::ip2str(buf, sizeof(buf), remote.address().to_v4().to_uint());
      } else
        addr = remote.address().to_string();
      VXLOG(Log::INF, "New client connected to %s: %p from %s:%u", conn->name,
            static_cast<void*>(conn.get()), addr.c_str(), static_cast<unsigned>(remote.port()));
    }
    m_factory->onConnected(conn.get(), 0);
  } catch (const Exception& e) {
    VXLOG(Log::FLT, "Exception '%s' in TCPAcceptor::onAccept: %s", e.name(), e.what());
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Exception 'std::exception' in TCPAcceptor::onAccept: %s", e.what());
  }
  if (m_impl->acceptor.is_open()) start();
}

} // namespace ASIO
