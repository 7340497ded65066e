#pragma once

// The TCP server socket through which other nodes of a DP session open
// direct links to this node. Every accepted socket becomes a Connection
// named "P2PConnectionS" running the peer protocol the session's factory
// makes (its peer protocol in accepting mode).
//
// The port: the decimal value of VX_DP_P2PPORT when set, otherwise 5040, and
// the 10 ports after it; a port that cannot be bound is a warning and the
// next one is tried; when all are taken, or the variable is 0 or not a
// number, the system chooses the port. The listening address is a setting
// (all interfaces by default).
//
// Runs on the session's event loop: create, start and stop it there. Always
// owned by a boost::shared_ptr; the pending accept holds one reference.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace boost {
namespace asio {
class io_context;
}
namespace system {
class error_code;
}
} // namespace boost

namespace Protocols {
class IProtocol;
}

namespace ASIO {
class Connection;
}

namespace DP {

class P2PListener : public boost::enable_shared_from_this<P2PListener> {
public:
  // The protocol of one accepted link; null ends accepting.
  typedef std::function<Protocols::IProtocol*()> ProtocolFactory;

  static constexpr unsigned DEFAULT_FIRST_PORT = 5040;
  static constexpr unsigned PORT_COUNT = 11;
  static constexpr int BACKLOG = 128;
  static constexpr const char* PORT_VARIABLE = "VX_DP_P2PPORT";

  // The ports tried in order; count 0: the system chooses at once.
  struct PortPlan {
    unsigned first;
    unsigned count;
  };
  // The plan for a value of VX_DP_P2PPORT (null: the variable is unset).
  static PortPlan planFor(const char* variable);
  static PortPlan planFromEnvironment();

  static boost::shared_ptr<P2PListener> create(boost::asio::io_context& ctx,
                                               ProtocolFactory factory);
  ~P2PListener();
  P2PListener(const P2PListener&) = delete;
  P2PListener& operator=(const P2PListener&) = delete;

  // IPv4 address in host order; 0 (the default) listens on all interfaces.
  void setAddress(uint32_t ipv4);
  // Replaces the plan read from the environment at creation.
  void setPortPlan(PortPlan plan) { m_plan = plan; }
  PortPlan portPlan() const { return m_plan; }

  // Opens, binds and listens, then accepts; throws Exception
  // "Can't open P2P server socket on: %s" when no port can be had.
  void start();
  // Closes the socket; the pending accept ends as cancelled.
  void stop();

  bool isOpen() const;
  // The bound port (0 when closed).
  unsigned port() const;
  // The socket's descriptor (-1 when closed).
  int nativeHandle() const;
  // Ports of the plan that could not be bound by the last start.
  unsigned failedBinds() const { return m_failedBinds; }

  // Live listeners of all sessions.
  static std::atomic<int32_t> s_count;

private:
  P2PListener(boost::asio::io_context& ctx, ProtocolFactory factory);
  void asyncAccept();
  void iosAccepted(const boost::shared_ptr<ASIO::Connection>& connection,
                   const boost::system::error_code& error);

  struct Impl;
  std::unique_ptr<Impl> m_impl;
  ProtocolFactory m_factory;
  PortPlan m_plan;
  unsigned m_failedBinds;
};

} // namespace DP
