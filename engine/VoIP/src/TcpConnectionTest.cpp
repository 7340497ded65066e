/*
 * Runs one TCP reachability check as a chain of asynchronous steps: resolve, connect and, if
 * asked, read. Each step arms the same timer, and its completion handler cancels it before going
 * on to the next step or to stop(). A timeout does not end the test itself: it cancels the pending
 * operation, whose handler then arrives with an error and calls stop(). All outcomes meet in
 * stop(), which closes the socket, tells the agent and reports completion. The handlers hold a
 * shared pointer, so the test must be owned by one before start().
 */
#include "TcpConnectionTest.h"

#include "Log/Log.h"
#include "NetSettings.h"
#include "VoIPException.h"

#include <boost/lexical_cast.hpp>

#include <chrono>

namespace kvx {

namespace asio = boost::asio;
using asio::ip::tcp;

TcpConnectionTest::TcpConnectionTest(NetworkInspectorImpl* inspector, asio::io_context& io,
                                     const std::string& address, bool read)
    : NetworkInspectorTest(inspector), m_socket(io), m_operationTimer(io), m_resolver(io),
      m_address(address), m_readRequested(read) {
  size_t colon = address.find(':');
  // Without a colon the port keeps its default of 80. "host:8080" splits into "host" and 8080,
  // while "host:" or "host:x" makes the cast throw.
  if (colon == std::string::npos) {
    m_host = address;
    return;
  }
  m_host = address.substr(0, colon);
  int port = boost::lexical_cast<int>(address.substr(colon + 1));
  // A port outside the TCP range can never be reached: fail at once.
  if (port < 1 || port > 65535)
    throw VoIPException("TcpConnectionTest - port " + std::to_string(port) + " out of range");
  m_port = static_cast<unsigned>(port);
}

TcpConnectionTest::~TcpConnectionTest() = default;

boost::shared_ptr<TcpConnectionTest> TcpConnectionTest::strong() {
  return boost::static_pointer_cast<TcpConnectionTest>(self.lock());
}

void TcpConnectionTest::armTimer() {
  // Setting a new expiry also cancels a wait still pending, so one timer serves all steps and each
  // step gets the full time.
  m_operationTimer.expires_after(std::chrono::milliseconds(NetSettings::current().tcpTestStepMs));
  auto keep = strong();
  m_operationTimer.async_wait(
      [keep](const boost::system::error_code& ec) { keep->onOperationTimeout(ec); });
}

void TcpConnectionTest::start() {
  m_socket.open(tcp::v4());
  auto keep = strong();
  // The service name is empty because the port is already known; doConnect() puts it into the
  // endpoint.
  m_resolver.async_resolve(
      tcp::v4(), m_host, std::string(), tcp::resolver::address_configured,
      [keep](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
        keep->onResolve(ec, results);
      });
  armTimer();
}

void TcpConnectionTest::onResolve(const boost::system::error_code& ec,
                                  const tcp::resolver::results_type& results) {
  m_operationTimer.cancel();
  if (ec) {
    if (ec != asio::error::operation_aborted) VXLOGS(Log::FLT, " Resolve failed: " << ec.message());
    stop();
    return;
  }
  m_resolved = true;
  m_results = results;
  m_next = m_results.begin();
  doConnect();
}

void TcpConnectionTest::doConnect() {
  // A handler already queued when the test was stopped or timed out can still get here, and must
  // not open the socket again.
  if (m_interrupted || m_stopped || m_results.empty() || m_next == m_results.end()) return;
  m_endpoint = m_next->endpoint();
  if (++m_next == m_results.end()) m_results = tcp::resolver::results_type();
  m_endpoint.port(static_cast<unsigned short>(m_port));
  VXLOGS(Log::EVT, " Connecting to " << m_endpoint.address().to_string() << ":" << m_port);
  boost::system::error_code ignored;
  if (!m_socket.is_open()) m_socket.open(tcp::v4(), ignored);
  auto keep = strong();
  m_socket.async_connect(m_endpoint,
                         [keep](const boost::system::error_code& ec) { keep->onConnect(ec); });
  armTimer();
}

void TcpConnectionTest::onConnect(const boost::system::error_code& ec) {
  m_operationTimer.cancel();
  if (!ec) {
    m_connected = true;
    // If stop() ran while a successful connect was queued, the socket is already closed, so no
    // read is started.
    if (m_readRequested && !m_stopped) {
      armTimer();
      doRead();
      return;
    }
    stop();
    return;
  }
  if (ec != asio::error::operation_aborted) VXLOGS(Log::FLT, " Connect failed: " << ec.message());
  stop();
}

void TcpConnectionTest::doRead() {
  auto keep = strong();
  m_socket.async_read_some(
      asio::buffer(m_readBuffer, sizeof(m_readBuffer)),
      [keep](const boost::system::error_code& ec, std::size_t n) { keep->onRead(ec, n); });
}

void TcpConnectionTest::onRead(const boost::system::error_code& ec, std::size_t) {
  // End of stream arrives as an error too, so a peer that closes without sending a byte fails the
  // read test.
  if (ec)
    VXLOGS(Log::FLT, " Read failed: " << ec.message());
  else
    m_readSucceeded = true;
  stop();
}

void TcpConnectionTest::onOperationTimeout(const boost::system::error_code& ec) {
  // An aborted wait means that its step ended in time or the timer was armed again, so there is
  // nothing to interrupt.
  if (ec == asio::error::operation_aborted || m_stopped) return;
  boost::system::error_code ignored;
  if (!m_resolved) {
    m_interrupted = true;
    VXLOG(Log::FLT, "Resolving should be interrupted");
    m_resolver.cancel();
  } else if (!m_connected) {
    m_interrupted = true;
    VXLOG(Log::FLT, "Connecting should be interrupted");
    m_socket.cancel(ignored);
  } else if (m_readRequested && !m_readSucceeded) {
    VXLOG(Log::FLT, "Reading should be interrupted");
    m_socket.cancel(ignored);
  }
}

void TcpConnectionTest::stop() {
  if (m_stopped) return;
  // Set before anything else, so that the handlers aborted by the cancels below, which call stop()
  // again, return at once and the agent is told only once.
  m_stopped = true;
  // Keeps the test alive until this call is over, whoever releases it.
  auto keep = strong();
  m_operationTimer.cancel();
  m_resolver.cancel();
  boost::system::error_code ignored;
  m_socket.close(ignored);
  if (NetworkInspector::Agent* a = agent())
    a->onTcpConnectionTestCompleted(m_address, m_readRequested ? m_readSucceeded : m_connected);
  completed();
}

} // namespace kvx
