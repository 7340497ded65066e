#pragma once

// The TCP connection test: resolves the host (IPv4), connects to the first
// address and, when asked, waits for the first bytes; 5 s per step. Reports
// exactly once, unless its agent or inspector is gone.

#include "NetworkInspectorImpl.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>

namespace kvx {

class TcpConnectionTest : public NetworkInspectorTest {
public:
  // Throws for a port that is not a number (bad cast) or not in 1..65535.
  TcpConnectionTest(NetworkInspectorImpl* inspector, boost::asio::io_context& io,
                    const std::string& address, bool read);
  ~TcpConnectionTest() override;

  void start() override;
  void stop() override;

  const std::string& host() const { return m_host; }
  unsigned port() const { return m_port; }

private:
  boost::shared_ptr<TcpConnectionTest> strong();
  void armTimer();
  void onResolve(const boost::system::error_code& ec,
                 const boost::asio::ip::tcp::resolver::results_type& results);
  void doConnect();
  void onConnect(const boost::system::error_code& ec);
  void doRead();
  void onRead(const boost::system::error_code& ec, std::size_t n);
  void onOperationTimeout(const boost::system::error_code& ec);

  boost::asio::ip::tcp::socket m_socket;
  boost::asio::steady_timer m_operationTimer;
  boost::asio::ip::tcp::resolver m_resolver;
  boost::asio::ip::tcp::resolver::results_type m_results;
  boost::asio::ip::tcp::resolver::results_type::const_iterator m_next;
  boost::asio::ip::tcp::endpoint m_endpoint;
  const std::string m_address;
  std::string m_host;
  unsigned m_port = 80;
  char m_readBuffer[256];
  bool m_resolved = false;
  bool m_connected = false;
  bool m_interrupted = false;
  const bool m_readRequested;
  bool m_readSucceeded = false;
  bool m_stopped = false;
};

} // namespace kvx
