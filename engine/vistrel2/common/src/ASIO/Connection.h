#pragma once

// A stream over one TCP socket: reads into the protocol's buffers (ReadSome
// or ReadAll, pushed-back bytes first), a send queue with a byte limit and
// gathered writes, socket options and endpoint queries. Accepted sockets and
// outgoing client connections are both Connections.

#include "ASIO/BaseIOStream.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace boost {
namespace asio {
namespace ip {
class tcp;
template <typename InternetProtocol> class basic_endpoint;
} // namespace ip
} // namespace asio
} // namespace boost

namespace ASIO {

// The 16 bytes of an IPv6 address in network order.
struct IPv6Addr {
  uint8_t bytes[16];
};

class Connection : public BaseIOStream {
public:
  typedef boost::asio::ip::basic_endpoint<boost::asio::ip::tcp> Endpoint;

  Connection(boost::asio::io_context& ctx, Protocols::IProtocol* protocol, const char* name);
  ~Connection() override;

  std::string localName() override;
  std::string remoteName() override;
  // A failure is logged and ignored.
  void setNoDelay(bool on) override;
  // The buffer-size operations throw boost::system::system_error on failure;
  // the getters return the size as set (half of what Linux reports).
  void setSysSNDBuf(int bytes) override;
  int getSysSNDBuf() override;
  void setSysRCVBuf(int bytes) override;
  int getSysRCVBuf() override;
  void requestData(void* data, unsigned size) override;
  void sendBuffer(Utils::IBuffer* buffer) override;
  void close() override;

  // Read completion.
  virtual void iosDataReceived(void* data, const boost::system::error_code& ec, unsigned long n);

  // Endpoint queries; they throw boost::system::system_error without such an
  // endpoint, and the IPv4/IPv6 ones boost::asio::ip::bad_address_cast for
  // the other family.
  bool isIPv6();
  unsigned localPort();
  unsigned remotePort();
  static uint32_t endpoint2ip4(const Endpoint& ep);
  uint32_t localIp4();
  uint32_t remoteIp4();
  void localIPv6(IPv6Addr& out);
  void remoteIPv6(IPv6Addr& out);

  // Starts a write of everything queued; false when the queue is empty.
  bool pumpQueue();
  // The socket was just connected or accepted: starts the stream.
  void onSocketConnected();
  void iosWriteComplete(const boost::system::error_code& ec, unsigned long n);

  // Number of writes started (every batch of queued buffers is one write).
  unsigned long writeOperations() const { return m_writeOperations; }

  // Live Connection objects of all kinds.
  static std::atomic<int32_t> s_connectionsCount;

  struct Socket;
  // The socket and its gather list (for the acceptor and subclasses).
  Socket& socketImpl() { return *m_socket; }

protected:
  // Reads size - offset bytes into data + offset; the completion reports the
  // block from data on.
  void startRead(void* data, unsigned size, unsigned offset);

private:
  std::unique_ptr<Socket> m_socket;
  unsigned long m_writeOperations;
};

} // namespace ASIO
