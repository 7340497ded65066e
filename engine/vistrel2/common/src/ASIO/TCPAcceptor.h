#pragma once

// Listens on one TCP address and turns every accepted socket into a
// Connection made by a factory. Accept errors are retried after 500 ms.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace boost {
namespace asio {
class io_context;
}
namespace system {
class error_code;
}
} // namespace boost

namespace ASIO {

class Connection;
class Timer;

class IConnectionFactory {
public:
  virtual ~IConnectionFactory();
  // A new, unconnected connection with the protocol of the factory's choice;
  // the acceptor owns it. Null stops the accept loop.
  virtual Connection* newConnection(unsigned tag) = 0;
  // The connection's socket has been accepted; starts the connection by default.
  virtual void onConnected(Connection* connection, unsigned tag);
};

class TCPAcceptor : public boost::enable_shared_from_this<TCPAcceptor> {
public:
  // The factory is not owned and must outlive the acceptor. Always owned by a
  // boost::shared_ptr.
  TCPAcceptor(IConnectionFactory* factory, boost::asio::io_context& ctx);
  virtual ~TCPAcceptor();
  TCPAcceptor(const TCPAcceptor&) = delete;
  TCPAcceptor& operator=(const TCPAcceptor&) = delete;

  // A numeric IPv6 or IPv4 address; anything else throws boost::system::system_error.
  void setAddr(const char* address, int port);
  // Opens, binds and listens; throws Exception "Can't open TCP socket on %s:%i. %s".
  void prepare(bool reuseAddress);
  void start();
  void stop();
  void onAccept(boost::shared_ptr<Connection> connection, const boost::system::error_code& ec);

  // The port the socket is bound to (the chosen one after binding port 0).
  unsigned localPort() const;

  static std::atomic<int32_t> s_objectsCount;

private:
  struct Impl;

  IConnectionFactory* m_factory;
  std::unique_ptr<Impl> m_impl;
  Timer* m_retryTimer;
};

} // namespace ASIO
