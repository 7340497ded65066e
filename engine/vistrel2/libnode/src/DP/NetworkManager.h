#pragma once

// Lets the user of a data-distribution session supply the session's outgoing
// connections (so that links can run on the user's own transports) and the
// local address of a connection. Called on the session's event loop.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class IOStream;
}

namespace Protocols {
class IProtocol;
}

namespace DP {

class NetworkManager {
public:
  // Kinds of link.
  enum LinkKind : unsigned { LK_Server = 1, LK_Peer = 2, LK_PeerAlt = 3 };

  virtual ~NetworkManager();

  // The connection's local IPv4 address as a*2^24 + b*2^16 + c*2^8 + d.
  virtual uint32_t getLocalIp(ASIO::IOStream* connection) = 0;
  // A new stream with the protocol attached and a connection attempt to
  // host:port under way, on the given event loop.
  virtual boost::shared_ptr<ASIO::IOStream>
  createConnection(const std::string& host, unsigned port, const std::string& fingerprint,
                   const std::string& gateway, unsigned timeoutSec, unsigned kind,
                   boost::asio::io_context& loop, Protocols::IProtocol* protocol) = 0;
};

} // namespace DP
