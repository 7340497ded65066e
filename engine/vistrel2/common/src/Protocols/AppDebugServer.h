#pragma once

// The debug console's listener: one Protocols::AppDebug with a 4096-byte
// line buffer per accepted connection, on the first port of a range that can
// be opened (3912 to 3921 by default), on the loopback address only. The
// console has no login, so besides being reachable from this machine only it
// accepts a connection only when the peer's socket belongs to the user that
// runs this process. Opened only when the development switch is set.
// Everything runs on the event loop given to the constructor; call start()
// and stop() there.

#include "Protocols/AppDebug.h"

#include <cstdint>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace ASIO {
class Connection;
}

namespace Protocols {

class AppDebugServer {
public:
  static constexpr unsigned FIRST_PORT = 3912;
  static constexpr unsigned LAST_PORT = 3921;
  static constexpr unsigned LINE_BUFFER_SIZE = 4096;

  // A range of 0..0 listens on any free port.
  explicit AppDebugServer(boost::asio::io_context& ctx, unsigned firstPort = FIRST_PORT,
                          unsigned lastPort = LAST_PORT);
  ~AppDebugServer();
  AppDebugServer(const AppDebugServer&) = delete;
  AppDebugServer& operator=(const AppDebugServer&) = delete;

  // Nothing without the development switch (false). Otherwise listens on
  // 127.0.0.1 at the first port of the range that can be opened; false when
  // none can (each failure is logged).
  bool start(bool developSwitch);
  void stop();
  // The listening port; 0 when not listening.
  unsigned port() const;

  // Given to every console created afterwards.
  AppDebug::Options& options();

  // The owner (uid) of the local TCP socket bound to localIp:localPort and
  // connected to remoteIp:remotePort (IPv4, host byte order), from
  // /proc/net/tcp and /proc/net/tcp6; -1 when there is none.
  static long tcpSocketOwner(uint32_t localIp, unsigned localPort, uint32_t remoteIp,
                             unsigned remotePort);
  // True when the peer of an accepted loopback connection belongs to this
  // process's user.
  static bool isPeerOfSameUser(ASIO::Connection& connection);

private:
  struct Impl;
  Impl* m_impl;
};

} // namespace Protocols
