/*
 * Sends each event as one datagram to the Unix socket "libvoip.events" in the temporary directory.
 * Every call opens and closes its own socket, so calls share no state, and failures are logged
 * instead of reaching the caller.
 */
#include "EventsBroadcaster.h"

#include "Log/Log.h"

#include <boost/filesystem/operations.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace kvx {

// The head is copied to the datagram byte for byte, so its size is part of the format.
static_assert(sizeof(EventsBroadcaster::Header) == 4, "event head");

namespace {

void fail(int code) {
  throw std::system_error(code, std::generic_category());
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

void EventsBroadcaster::send(Event event, const void* payload, uint16_t length) {
  try {
    // The length field leaves out the head: a one-byte camera event has length 1 and takes 5
    // bytes.
    std::vector<uint8_t> datagram(sizeof(Header) + length);
    Header head;
    head.event = event;
    head.length = length;
    std::memcpy(datagram.data(), &head, sizeof head);
    if (length) std::memcpy(datagram.data() + sizeof head, payload, length);

    const std::string path = (boost::filesystem::temp_directory_path() / "libvoip.events").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path holds 108 bytes with its terminating zero.
    if (path.size() > sizeof(addr.sun_path) - 1) fail(ENAMETOOLONG);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    Fd s;
    s.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s.fd < 0) fail(errno);
    // A full receiver queue gets one wait of up to MaxWaitMs and one retry; a second EAGAIN, or a
    // wait that ends without readiness, gives up and the event is lost.
    for (int attempt = 0;; ++attempt) {
      const ssize_t n = ::sendto(s.fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      if (n == static_cast<ssize_t>(datagram.size())) break;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && attempt == 0) {
        pollfd p{s.fd, POLLOUT, 0};
        if (::poll(&p, 1, MaxWaitMs) > 0) continue;
        fail(EAGAIN);
      }
      fail(n < 0 ? errno : EMSGSIZE);
    }
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "Failed to send event(%u): %s", static_cast<unsigned>(event), e.what());
  }
}

void EventsBroadcaster::onCameraStateChanged(bool on) {
  const uint8_t value = on ? 1 : 0;
  send(CameraStateChanged, &value, 1);
}

} // namespace kvx
