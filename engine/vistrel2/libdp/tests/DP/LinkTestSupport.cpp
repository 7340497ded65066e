#include "DP/LinkTestSupport.h"

#include "ASIO/Error.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

namespace DPLinkTest {

bool RecordingProtocol::applyPacket(DP::Packets::BasePacket* packet) {
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    events->applied.push_back(packet->type());
    events->bodies.push_back(hexOf(packet->bufferData(), packet->bufferSize()));
  }
  switch (packet->type()) {
  case 0x1: // the base table: KeepAlive, Ready, Bye, Ping, Pong, StartTLS
  case 0x9:
  case 0xA:
  case 0xB:
  case 0xC:
  case 0xA03:
    return DP::ControlProtocol::applyPacket(packet);
  default: // control packets: recorded only
    return true;
  }
}

void RecordingProtocol::onPong(unsigned rtt) {
  DP::ControlProtocol::onPong(rtt);
  std::lock_guard<std::mutex> lock(events->mutex);
  events->rtts.push_back(rtt);
}

void RecordingProtocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    events->errors.push_back(error.message());
  }
  DP::ControlProtocol::onError(s, op, error);
}

void RecordingProtocol::onClose(ASIO::IOStream* s) {
  DP::ControlProtocol::onClose(s);
  std::lock_guard<std::mutex> lock(events->mutex);
  ++events->closed;
}

std::string hexOf(const void* data, size_t size) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(data)[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

std::string bytes(const std::string& hex) {
  std::string out;
  int nibbles = 0;
  unsigned v = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++nibbles == 2) {
      out += static_cast<char>(v);
      nibbles = 0;
      v = 0;
    }
  }
  return out;
}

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
} // namespace

RawPeer& RawPeer::operator=(RawPeer&& o) noexcept {
  if (this != &o) {
    close();
    m_fd = o.m_fd;
    o.m_fd = -1;
  }
  return *this;
}

void RawPeer::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool RawPeer::send(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawPeer::recv(size_t n, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (out.size() < n) {
    if (!waitReadable(m_fd, end)) break;
    ssize_t r = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

bool RawPeer::waitClosed(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    if (!waitReadable(m_fd, end)) return false;
    ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return true;
  }
}

RawListener::RawListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "can't open a loopback listener";
    return;
  }
  m_port = ntohs(a.sin_port);
}

RawListener::~RawListener() {
  if (m_fd >= 0) ::close(m_fd);
}

RawPeer RawListener::accept(std::chrono::milliseconds timeout) {
  if (!waitReadable(m_fd, std::chrono::steady_clock::now() + timeout)) return RawPeer();
  return RawPeer(::accept(m_fd, nullptr, nullptr));
}

RawPeer connectRaw(unsigned port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return RawPeer(fd);
  if (fd >= 0) ::close(fd);
  return RawPeer();
}

} // namespace DPLinkTest
