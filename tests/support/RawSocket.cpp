/*
 * Wraps blocking TCP sockets so that each wait for input has a deadline. A timeout is turned into
 * one fixed end time, so interrupted calls and partial reads do not lengthen it. The packet and
 * prompt readers build on recv(), which takes no byte beyond what was asked and so leaves later
 * data for the next call. A short result can mean a timeout or a closed peer; eof() tells them
 * apart.
 */
#include "support/RawSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

// A hang-up or error also counts as readable, so that the recv() that follows sees it. poll()
// ignores a negative descriptor, so reading from a socket that is not valid waits out the timeout.
bool waitReadable(int fd, std::chrono::steady_clock::time_point end) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// A colon selects IPv6. Addresses must be numeric, as inet_pton resolves no names; len receives
// the size of the chosen family's structure for connect() or bind().
sockaddr_storage makeAddr(const char* addr, unsigned port, socklen_t& len) {
  sockaddr_storage ss{};
  if (std::strchr(addr, ':')) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, addr, &a6->sin6_addr);
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &a4->sin_addr);
    len = sizeof(sockaddr_in);
  }
  return ss;
}

} // namespace

RawSocket& RawSocket::operator=(RawSocket&& o) noexcept {
  if (this != &o) {
    close();
    m_fd = o.m_fd;
    m_eof = o.m_eof;
    // Leaves one owner, otherwise both destructors would close the same descriptor.
    o.m_fd = -1;
  }
  return *this;
}

bool RawSocket::connect(unsigned port, const char* addr) {
  close();
  m_eof = false;
  socklen_t len;
  sockaddr_storage ss = makeAddr(addr, port, len);
  m_fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  close();
  return false;
}

void RawSocket::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void RawSocket::setNoDelay() {
  int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

void RawSocket::setRcvBuf(int bytes) {
  setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

bool RawSocket::send(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // The kernel may take only part: of 10 bytes with 4 taken, the next pass sends the other 6.
    // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE, which would end
    // the test program.
    ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RawSocket::sendBytewise(const std::string& bytes, std::chrono::microseconds pause) {
  // Otherwise Nagle's algorithm could merge bytes into one segment despite the pauses.
  setNoDelay();
  for (char c : bytes) {
    if (!send(&c, 1)) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

std::string RawSocket::recv(size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (out.size() < n) {
    if (!waitReadable(m_fd, end)) break;
    ssize_t r = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    // An error such as a reset counts as the end of the stream too.
    if (r <= 0) {
      m_eof = true;
      break;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string RawSocket::recvUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  if (closed) *closed = false;
  for (;;) {
    if (!waitReadable(m_fd, end)) break;
    ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      m_eof = true;
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

std::string RawSocket::recvPacket(std::chrono::milliseconds timeout, uint32_t maxLength) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::string head = recv(8, timeout);
  if (head.size() < 8) return std::string();
  uint32_t len = 0;
  for (int i = 3; i >= 0; --i)
    len = len << 8 | static_cast<uint8_t>(head[static_cast<size_t>(i)]);
  // Checked before len - 8 is computed, which would wrap for smaller values. A length field of 10
  // 00 00 00 means 16 bytes in all, so 8 follow; a length of 8 has no body.
  if (len < 8 || len > maxLength) return std::string();
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // The body shares the header's deadline; clamped to 0, it can still pick up what has already
  // arrived.
  std::string body = recv(len - 8, std::max(left, std::chrono::milliseconds(0)));
  if (body.size() < len - 8) return std::string();
  return head + body;
}

std::string RawSocket::recvUntil(const std::string& suffix, std::chrono::milliseconds timeout,
                                 bool anywhere) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // For the suffix "> ", a text whose last line is just "> " matches, while "a> " does so only
  // with anywhere.
  auto done = [&] {
    if (out.size() < suffix.size()) return false;
    const size_t at = out.size() - suffix.size();
    return out.compare(at, suffix.size(), suffix) == 0 &&
           (anywhere || at == 0 || out[at - 1] == '\n');
  };
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // One byte at a time, so nothing after the suffix is taken from the socket.
    std::string c = recv(1, left);
    if (c.empty()) break;
    out += c;
  }
  return out;
}

bool RawSocket::waitClosed(std::chrono::milliseconds timeout) {
  bool closed = false;
  recvUntilClosed(timeout, &closed);
  return closed;
}

RawListener::RawListener(const char* addr, int backlog, unsigned port) {
  socklen_t len;
  sockaddr_storage ss = makeAddr(addr, port, len);
  m_fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    ADD_FAILURE() << "can't open a listening socket";
    return;
  }
  int one = 1;
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // A failed bind or listen records no test failure; it leaves fd() at -1 and port() at 0.
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(m_fd, backlog) != 0) {
    close();
    return;
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof(bound);
  // With port 0 the kernel picks a free one, which has to be read back after bind().
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

RawListener::~RawListener() {
  close();
}

void RawListener::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

RawSocket RawListener::accept(std::chrono::milliseconds timeout) {
  if (m_fd < 0 || !waitReadable(m_fd, std::chrono::steady_clock::now() + timeout))
    return RawSocket();
  // A failed accept4 gives -1, which makes the returned socket not valid.
  return RawSocket(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

RawSocket connectRaw(unsigned port, const char* addr) {
  RawSocket s;
  s.connect(port, addr);
  return s;
}

} // namespace testsupport
