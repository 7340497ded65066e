#pragma once

// The outgoing TCP connection: resolves a host name, chooses which resolved
// addresses to try, connects with a time-out per attempt and moves on to the
// next address when an attempt fails or times out. Resolve and connect
// failures reach the protocol with OpResolve and OpConnect.

#include "ASIO/AddressPolicy.h"
#include "ASIO/Connection.h"

#include <cstddef>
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

// A connect to an address literal begun before its connection exists, on
// whichever thread starts the request: the socket (non-blocking) and how its
// connect() call returned. A ClientConnection given it uses it for its first
// attempt to that endpoint instead of connecting on the loop; a socket not
// used is closed through the depot when this goes.
class EarlyConnect {
public:
  // Null when host is not an address literal or no socket could be opened.
  static std::unique_ptr<EarlyConnect> start(const std::string& host, int port);
  ~EarlyConnect();
  EarlyConnect(const EarlyConnect&) = delete;
  // Connected when connect() returned (or right after).
  bool established() const { return m_fd >= 0 && m_err == 0; }
  // Writes what the socket takes now, without waiting: the bytes written
  // (0 on any error; the connection meets the error itself).
  size_t write(const char* data, size_t size);
  EarlyConnect& operator=(const EarlyConnect&) = delete;

private:
  EarlyConnect() = default;
  friend class ClientConnection;
  int m_fd = -1;
  // errno of the connect() call; 0 when it was established at once.
  int m_err = 0;
  // The endpoint connected to (a sockaddr_in or sockaddr_in6).
  unsigned char m_addr[28] = {};
  unsigned m_addrLen = 0;
};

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

  // The first attempt to early's endpoint goes on with early's socket and
  // connect outcome (before connect(); on the loop).
  void useEarly(std::unique_ptr<EarlyConnect> early);
  // The socket is the one a given EarlyConnect opened (what was written on
  // it went out on this connection).
  bool onEarlySocket() const;
  // Every attempt's endpoint is put to `check` right before its connect();
  // one it refuses fails as access denied, and the next endpoint is tried
  // (before connect(); on the loop).
  void setEndpointCheck(EndpointCheck check);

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
