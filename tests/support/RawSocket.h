#pragma once

// Blocking loopback sockets for tests that speak a protocol byte by byte
// against the code under test: a connected socket, a listener on
// 127.0.0.1:0, and the reading of whole length-prefixed DP packets.

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

class RawSocket {
public:
  RawSocket() = default;
  explicit RawSocket(int fd) : m_fd(fd) {}
  RawSocket(RawSocket&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  RawSocket& operator=(RawSocket&& o) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket() { close(); }

  // Connects to 127.0.0.1:port; false (and not valid) when refused.
  bool connect(unsigned port);
  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  void close();
  bool send(const std::string& bytes);
  // Exactly n bytes, fewer when the peer closed or the time ran out.
  std::string recv(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // One whole DP packet (u32 length including the 8-byte header, u32 type;
  // little-endian); empty when none came, the peer closed or the length is
  // not one of a packet of at most maxLength bytes.
  std::string recvPacket(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         uint32_t maxLength = 0x80000);
  // True when the other side closed (what came first is discarded).
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True once a read saw the end of the stream.
  bool eof() const { return m_eof; }

private:
  int m_fd = -1;
  bool m_eof = false;
};

class RawListener {
public:
  RawListener();
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  unsigned port() const { return m_port; }
  // Links not yet accepted are reset.
  void close();
  RawSocket accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
  int m_fd = -1;
  unsigned m_port = 0;
};

// A socket connected to 127.0.0.1:port (not valid when refused).
RawSocket connectRaw(unsigned port);

} // namespace testsupport
