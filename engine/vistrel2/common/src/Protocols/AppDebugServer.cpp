/*
 * Opens a loopback port and serves an AppDebug console to peers that run under this process's
 * user. start() walks the port range until an acceptor can be prepared; Impl is that acceptor's
 * factory, building the console in newConnection() and checking the peer in onConnected(). The
 * check finds the peer's own socket in the kernel's tables under /proc/net and compares its uid.
 * On destruction Impl is marked detached and left for the loop to delete.
 */
#include "Protocols/AppDebugServer.h"

#include "ASIO/Connection.h"
#include "ASIO/TCPAcceptor.h"
#include "Exception/Exception.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace Protocols {

namespace {

// An address as /proc/net/tcp{,6} prints it: each 32-bit word of the
// address in network order, read as a host-order number, in %08X; then
// ":%04X" of the port.
std::string procEndpoint(const uint8_t* addr, unsigned addrLen, unsigned port) {
  std::string out;
  char word[16];
  for (unsigned i = 0; i + 4 <= addrLen; i += 4) {
    uint32_t w;
    memcpy(&w, addr + i, 4);
    snprintf(word, sizeof(word), "%08X", w);
    out += word;
  }
  snprintf(word, sizeof(word), ":%04X", port & 0xFFFFu);
  return out + word;
}

long findOwner(const char* table, const std::string& local, const std::string& remote) {
  std::ifstream in(table);
  std::string line;
  if (!std::getline(in, line)) return -1; // the column titles
  while (std::getline(in, line)) {
    char l[80], r[80];
    long uid = -1;
    // Takes the second and third columns and the uid, which is the eighth. The width 79 leaves
    // room for the terminator in the 80-byte arrays; a line that does not yield all three values
    // is skipped.
    if (sscanf(line.c_str(), "%*s %79s %79s %*s %*s %*s %*s %ld", l, r, &uid) != 3) continue;
    if (strcasecmp(l, local.c_str()) == 0 && strcasecmp(r, remote.c_str()) == 0) return uid;
  }
  return -1;
}

void v4Bytes(uint32_t hostOrderIp, uint8_t out[4]) {
  const uint32_t net = htonl(hostOrderIp);
  memcpy(out, &net, 4);
}

void v4MappedBytes(uint32_t hostOrderIp, uint8_t out[16]) {
  // Builds ::ffff:a.b.c.d: ten zero bytes, two of FF, then the IPv4 address in network order.
  memset(out, 0, 10);
  out[10] = 0xFF;
  out[11] = 0xFF;
  v4Bytes(hostOrderIp, out + 12);
}

} // namespace

long AppDebugServer::tcpSocketOwner(uint32_t localIp, unsigned localPort, uint32_t remoteIp,
                                    unsigned remotePort) {
  uint8_t l4[4], r4[4];
  v4Bytes(localIp, l4);
  v4Bytes(remoteIp, r4);
  long uid =
      findOwner("/proc/net/tcp", procEndpoint(l4, 4, localPort), procEndpoint(r4, 4, remotePort));
  // 0 is a valid owner (root), so only a negative value means "not found" and leads on to the IPv6
  // table.
  if (uid >= 0) return uid;
  // A peer on an IPv6 socket reaches an IPv4 listener with mapped addresses.
  uint8_t l6[16], r6[16];
  v4MappedBytes(localIp, l6);
  v4MappedBytes(remoteIp, r6);
  return findOwner("/proc/net/tcp6", procEndpoint(l6, 16, localPort),
                   procEndpoint(r6, 16, remotePort));
}

bool AppDebugServer::isPeerOfSameUser(ASIO::Connection& c) {
  try {
    long uid = -1;
    if (c.isIPv6()) {
      ASIO::IPv6Addr local, remote;
      c.localIPv6(local);
      c.remoteIPv6(remote);
      // The ends are swapped because the row wanted is the peer's: its local address is our remote
      // one. For a client on port 50000 that is the row from 50000 to 3912, not our own from 3912
      // to 50000.
      uid = findOwner("/proc/net/tcp6", procEndpoint(remote.bytes, 16, c.remotePort()),
                      procEndpoint(local.bytes, 16, c.localPort()));
    } else
      uid = tcpSocketOwner(c.remoteIp4(), c.remotePort(), c.localIp4(), c.localPort());
    // A socket that was not found gives -1 and is refused, as is a lookup that throws.
    return uid >= 0 && static_cast<uid_t>(uid) == geteuid();
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "AppDebugServer: can't identify the console peer: %s", e.what());
    return false;
  }
}

// The acceptor keeps a plain pointer to its factory and may still run a
// completion after stop(): the factory therefore outlives the server and is
// deleted on the loop, after such completions.
struct AppDebugServer::Impl : public ASIO::IConnectionFactory {
  Impl(boost::asio::io_context& c, unsigned first, unsigned last)
      : ctx(c), firstPort(first), lastPort(last), detached(false) {}

  ASIO::Connection* newConnection(unsigned) override {
    if (detached) return nullptr;
    AppDebug* console = new AppDebug(LINE_BUFFER_SIZE);
    console->setOptions(opts);
    return new ASIO::Connection(ctx, console, "AppDebug");
  }

  void onConnected(ASIO::Connection* c, unsigned tag) override {
    // detached is tested first, so no lookup is made once the server is gone. A refused connection
    // is closed without reaching the base class's onConnected().
    if (detached || !isPeerOfSameUser(*c)) {
      if (!detached)
        VXLOG(Log::WRN, "AppDebugServer: refused console connection from %s (another user)",
              c->remoteName().c_str());
      c->close();
      return;
    }
    ASIO::IConnectionFactory::onConnected(c, tag);
  }

  boost::asio::io_context& ctx;
  unsigned firstPort;
  unsigned lastPort;
  bool detached;
  AppDebug::Options opts;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
};

// A last port below the first shrinks the range to one port: with firstPort 5000 and the default
// last port 3921, only 5000 is tried.
AppDebugServer::AppDebugServer(boost::asio::io_context& ctx, unsigned firstPort, unsigned lastPort)
    : m_impl(new Impl(ctx, firstPort, lastPort < firstPort ? firstPort : lastPort)) {}

AppDebugServer::~AppDebugServer() {
  stop();
  m_impl->detached = true;
  // The handler captures the pointer itself, since this server object no longer exists when the
  // handler runs.
  Impl* impl = m_impl;
  boost::asio::post(impl->ctx, [impl] { delete impl; });
}

AppDebug::Options& AppDebugServer::options() {
  return m_impl->opts;
}

bool AppDebugServer::start(bool developSwitch) {
  // A call while already listening opens nothing more and returns true.
  if (!developSwitch || m_impl->acceptor) return m_impl->acceptor != nullptr;
  for (unsigned port = m_impl->firstPort; port <= m_impl->lastPort; ++port) {
    // Each port gets a new acceptor; one that failed is dropped with its shared pointer before the
    // next try.
    boost::shared_ptr<ASIO::TCPAcceptor> a(new ASIO::TCPAcceptor(m_impl, m_impl->ctx));
    try {
      a->setAddr("127.0.0.1", static_cast<int>(port));
      a->prepare(true);
    } catch (const std::exception& e) {
      VXLOG(Log::WRN, "Failed bind debug console on port %u: %s", port, e.what());
      continue;
    }
    a->start();
    m_impl->acceptor = a;
    // localPort() rather than port: for a range of 0..0 the system picks the number.
    VXLOG(Log::INF, "Debug console listens on 127.0.0.1:%u", a->localPort());
    return true;
  }
  VXLOG(Log::WRN, "Debug console not opened: no free port from %u to %u", m_impl->firstPort,
        m_impl->lastPort);
  return false;
}

void AppDebugServer::stop() {
  // Does nothing when not listening, so the destructor can call it after an explicit stop().
  // Clearing the pointer lets start() listen again.
  if (!m_impl->acceptor) return;
  m_impl->acceptor->stop();
  m_impl->acceptor.reset();
}

unsigned AppDebugServer::port() const {
  return m_impl->acceptor ? m_impl->acceptor->localPort() : 0;
}

} // namespace Protocols
