#pragma once

// Blocking sockets for tests that speak a protocol byte by byte against the
// code under test: a connected socket, a listener (127.0.0.1 and a free port
// unless told otherwise; IPv6 addresses work too), and the reading of whole
// length-prefixed DP packets.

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

  // Connects to addr:port; false (and not valid) when refused.
  bool connect(unsigned port, const char* addr = "127.0.0.1");
  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  void close();
  void setNoDelay();
  void setRcvBuf(int bytes);
  bool send(const void* data, size_t size);
  bool send(const std::string& bytes) { return send(bytes.data(), bytes.size()); }
  // One byte per write, pausing between them so that they arrive apart.
  bool sendBytewise(const std::string& bytes,
                    std::chrono::microseconds pause = std::chrono::microseconds(300));
  // Exactly n bytes, fewer when the peer closed or the time ran out.
  std::string recv(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything until the peer closes (or the time runs out).
  std::string recvUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                              bool* closed = nullptr);
  // One whole DP packet (u32 length including the 8-byte header, u32 type;
  // little-endian); empty when none came, the peer closed or the length is
  // not one of a packet of at most maxLength bytes.
  std::string recvPacket(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         uint32_t maxLength = 0x80000);
  // Reads until the received text ends with suffix at the start of a line
  // (with anywhere, also right after other text) or the time is up; a
  // console's prompt is found this way.
  std::string recvUntil(const std::string& suffix,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        bool anywhere = false);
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
  explicit RawListener(const char* addr = "127.0.0.1", int backlog = 64, unsigned port = 0);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  unsigned port() const { return m_port; }
  int fd() const { return m_fd; }
  // Links not yet accepted are reset.
  void close();
  RawSocket accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
  int m_fd = -1;
  unsigned m_port = 0;
};

// A socket connected to addr:port (not valid when refused).
RawSocket connectRaw(unsigned port, const char* addr = "127.0.0.1");

} // namespace testsupport
