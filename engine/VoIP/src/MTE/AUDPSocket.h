#pragma once

// The UDP socket of the media transports: connected to the bridge (IPv4, or
// a NAT64-mapped IPv6 address behind an IPv6-only network) or bound for the
// direct paths. Sends never wait (a full buffer drops the datagram); one
// asynchronous wait at a time, then what is there is read into one fixed
// buffer; an error balance tells the owner when to rebuild the socket.
// Each datagram carries the time the kernel received it, so that a
// receiving thread held up on a loaded machine does not make packets look
// late that came on time. Sends may come from any thread; everything else
// runs on the socket's io_context.

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kvx {

class SBCInfo;

namespace MTE {

class AUDPSocket : public RefObj {
public:
  static constexpr unsigned ReceiveBufferSize = 1500;
  static constexpr int BalanceLimit = 20;
  // Datagrams read at most in one turn of the loop, so that the other
  // sockets and timers of the thread take their turns under a flood.
  static constexpr int ReadsPerTurn = 32;

  explicit AUDPSocket(boost::asio::io_context& io);
  ~AUDPSocket() override;

  // Opens and connects to host:port; `sbc` gives the IPv6 prefix (NAT64)
  // when the signalling runs over IPv6. False (logged) on any failure; the
  // socket is then not open.
  bool connect(const std::string& host, unsigned port, SBCInfo* sbc, bool audio, bool setTos);
  // Opens an IPv4 socket on every local address, on a port the system
  // chooses. False (logged) on failure.
  bool bind(bool audio);
  // One datagram; false (logged, counted) when the kernel did not take it
  // whole.
  bool send(const void* data, int length);
  bool sendTo(const void* data, int length, const boost::asio::ip::udp::endpoint& to);
  // Not active, not open; pending receives end without effect. Twice is
  // harmless.
  virtual void close();

  int balance() const { return m_balance.load(std::memory_order_relaxed); }
  bool isActive() const { return m_active.load(std::memory_order_relaxed); }
  bool isOpen() const;
  // Bytes received and not read yet (0 when closed): a datagram that came
  // while the socket's thread was busy waits here.
  size_t unread() const;
  unsigned localPort() const;
  // The bound address (an empty endpoint when closed).
  boost::asio::ip::udp::endpoint localEndpoint() const;
  boost::asio::ip::udp::endpoint remoteEndpoint() const;
  // The send buffer size and type-of-service byte in force (for tests and
  // the listings); -1 when unknown.
  int sendBufferSize() const;
  int typeOfService() const;

protected:
  // Arms one receive (with the sender's endpoint for a bound socket); the
  // completion re-arms. A socket that is not open arms nothing: its owner's
  // health watch rebuilds it.
  void armReceive(bool withEndpoint);
  // A datagram (sender null for a connected socket), on the io thread;
  // `arrivalUs`: when the kernel received it, on the steady clock
  // (microseconds), or -1 when unknown.
  virtual void onReceived(const void* data, unsigned length,
                          const boost::asio::ip::udp::endpoint* sender, int64_t arrivalUs) = 0;

private:
  void onReadable(const boost::system::error_code& ec, bool withEndpoint);
  // Opens the descriptor's kernel receive times; false (logged) when the
  // kernel has none, and the read time stands in for them.
  void askArrivalTimes() VX_REQUIRES(m_fdMutex);
  void changeBalance(int delta);
  bool afterSend(ssize_t sent, int length, const char* what);

  std::atomic<bool> m_active{true};
  unsigned char m_buffer[ReceiveBufferSize];
  std::atomic<int> m_balance{2};
  boost::asio::ip::udp::endpoint m_sender;
  // Held by a send and by close(), so that a descriptor is never closed
  // (and its number reused) under a send from another thread.
  mutable Utils::Mutex m_fdMutex;
  mutable boost::asio::ip::udp::socket m_socket VX_GUARDED_BY(m_fdMutex);
};

} // namespace MTE
} // namespace kvx
