#include "support/RawSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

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

sockaddr_in loopback(unsigned port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

} // namespace

RawSocket& RawSocket::operator=(RawSocket&& o) noexcept {
  if (this != &o) {
    close();
    m_fd = o.m_fd;
    m_eof = o.m_eof;
    o.m_fd = -1;
  }
  return *this;
}

bool RawSocket::connect(unsigned port) {
  close();
  m_eof = false;
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  sockaddr_in a = loopback(port);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  close();
  return false;
}

void RawSocket::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool RawSocket::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawSocket::recv(size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (out.size() < n) {
    if (!waitReadable(m_fd, end)) break;
    ssize_t r = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      m_eof = true;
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
  if (len < 8 || len > maxLength) return std::string();
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  std::string body = recv(len - 8, std::max(left, std::chrono::milliseconds(0)));
  if (body.size() < len - 8) return std::string();
  return head + body;
}

bool RawSocket::waitClosed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    if (!waitReadable(m_fd, end)) return false;
    ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      m_eof = true;
      return true;
    }
  }
}

RawListener::RawListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(m_fd, 64) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "can't open a loopback listener";
    return;
  }
  m_port = ntohs(a.sin_port);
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
  return RawSocket(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

RawSocket connectRaw(unsigned port) {
  RawSocket s;
  s.connect(port);
  return s;
}

} // namespace testsupport
