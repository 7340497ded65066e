#pragma once

// The outgoing TCP connection: resolves a host name, chooses which resolved
// addresses to try, connects with a time-out per attempt and moves on to the
// next address when an attempt fails or times out. Resolve and connect
// failures reach the protocol with OpResolve and OpConnect.

#include "ASIO/Connection.h"

#include <memory>
#include <string>

namespace boost {
namespace asio {
namespace ip {
template <typename InternetProtocol> class basic_resolver_iterator;
} // namespace ip
} // namespace asio
} // namespace boost

namespace ASIO {

class ClientConnection : public Connection {
public:
  typedef boost::asio::ip::basic_resolver_iterator<boost::asio::ip::tcp> ResolverIterator;

  ClientConnection(boost::asio::io_context& ctx, Protocols::IProtocol* protocol, const char* name);
  ~ClientConnection() override;

  // Resolves host and connects to port; at most one IPv4 and one IPv6 address
  // are tried (the first of each family). timeoutSec per step; 0 = the idle
  // time-out. Throws Exception when the stream is not Idle.
  void connect(const std::string& host, int port, unsigned timeoutSec);
  // The same, trying every resolved address in order.
  void connect2all(const std::string& host, int port, unsigned timeoutSec);
  // One IPv4 address in host byte order, without resolving.
  void connect(unsigned ip4, int port, unsigned timeoutSec);

  bool isHaveMoreAddr();
  // Moves to the next endpoint of an allowed family; false when none is left.
  bool skipEndpoints();
  void tryConnect();
  void initConnectTimeOut();
  void iosConnectTimeOut(const boost::system::error_code& ec);

  const char* op2name(unsigned op) override;
  void close() override;

  virtual void iosResolved(const boost::system::error_code& ec, const ResolverIterator& results);
  virtual void iosConnected(const boost::system::error_code& ec);

protected:
  bool connectToAll;
  unsigned connectTimeoutSec;
  // Bit 1: IPv4 addresses may still be tried; bit 2: IPv6 addresses.
  unsigned familyMask;

private:
  struct Impl;
  // armTimer: the time-out covers a step before the first attempt (a look-up).
  void startConnecting(unsigned timeoutSec, bool armTimer = true);
  // One connection attempt to ep (see the definition).
  void startAttempt(const Endpoint& ep);
  void waitConnected(unsigned attempt);
  void onAttemptDone(unsigned attempt, const boost::system::error_code& ec);
  void cancelConnectTimer();

  std::unique_ptr<Impl> m_impl;
};

} // namespace ASIO
