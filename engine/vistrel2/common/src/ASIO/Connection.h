#pragma once

// A stream over one TCP socket: reads into the protocol's buffers (ReadSome
// or ReadAll, pushed-back bytes first), a send queue with a byte limit and
// gathered writes, socket options and endpoint queries. Accepted sockets and
// outgoing client connections are both Connections.
//
// Small ReadAll requests (a length-prefixed protocol's headers and short
// bodies) read ahead: one socket read fills a private buffer and the requests
// that follow are served from it, inside the same completion, for as long as
// it holds their bytes. Large requests read the rest straight into their
// destination. Protocols see the same ReadAll blocks either way.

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
  void sendQueuedNow() override;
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
  // Number of system calls that wrote (or offered) bytes of those writes.
  unsigned long writeCalls() const { return m_writeCalls; }
  // Number of no-delay switches made by the stream itself around writes.
  unsigned long noDelaySwitches() const { return m_noDelaySwitches; }
  // Number of socket reads started (reads ahead and reads into a request).
  unsigned long readOperations() const { return m_readOperations; }
  // Bytes read ahead and not yet handed out.
  unsigned readAheadBytes() const { return m_aheadEnd - m_aheadPos; }

  // Size of the read-ahead buffer: one socket read takes whatever arrived,
  // up to this much.
  static constexpr unsigned READ_AHEAD_SIZE = 128 * 1024;
  // ReadAll requests of this size or more are read straight into their
  // destination (a copy would cost more than the read it saves).
  static constexpr unsigned DIRECT_READ_SIZE = 16 * 1024;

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
  // Closes the open socket (see SocketDepot).
  void closeSocket(boost::system::error_code& ec);
  // Starts the write of the queue after the current handler.
  void schedulePump();
  // Puts no-delay as the next write needs it (see pumpQueue).
  void applyNoDelay(bool forWrite);
  // Writes the queue without waiting (the stream is closing).
  void writeQueuedNow();
  // The gather list from the sending list.
  void fillGather();
  // Goes on with the write in flight.
  void writeGathered();
  // Posts the completion of a request served without a socket read.
  void postDataReceived(void* data, unsigned n);
  // Copies up to size read-ahead bytes to dst; returns how many.
  unsigned takeReadAhead(void* dst, unsigned size);
  // Serves the next request from the read-ahead bytes when they cover it
  // (no pushed-back bytes waiting); len becomes the length delivered.
  bool serveFromReadAhead(void* data, unsigned long& len);
  // Reads into the read-ahead buffer for the request (data, size) of which
  // offset bytes are in place.
  void readAhead(void* data, unsigned size, unsigned offset);
  void onReadAhead(void* data, unsigned size, unsigned offset, const boost::system::error_code& ec,
                   unsigned long n);

  std::unique_ptr<Socket> m_socket;
  unsigned long m_writeOperations;
  unsigned long m_readOperations;
  // Allocated by the first read ahead; bytes [m_aheadPos, m_aheadEnd) wait.
  std::unique_ptr<char[]> m_ahead;
  unsigned m_aheadPos;
  unsigned m_aheadEnd;
  // A write start is posted.
  bool m_pumpPosted = false;
  // The write about to start runs in a handler of the stream's own: its
  // completion may run at once (see writeGathered).
  bool m_completeHere = false;
  // Bytes of the write in flight written so far.
  unsigned long m_writeDone = 0;
  unsigned long m_writeCalls = 0;
  // No-delay as last set on the socket, and whether a write that carried a
  // NoDelay buffer completed since (its switch-off is then due before the
  // next write; see pumpQueue).
  bool m_noDelayOn = false;
  bool m_noDelayOffDue = false;
  unsigned long m_noDelaySwitches = 0;
};

} // namespace ASIO
