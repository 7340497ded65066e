#include "ASIO/SocketDepot.h"

#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

using testsupport::RawSocket;

namespace {

// A connected pair: `ours` is handed to the depot, `peer` watches for the end.
struct Pair {
  Pair() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours = fds[0];
      peer = RawSocket(fds[1]);
    }
  }
  int ours = -1;
  RawSocket peer;
};

// The peer sees the end of the stream already (no waiting).
bool closedNow(const RawSocket& peer) {
  char c;
  return recv(peer.fd(), &c, 1, MSG_DONTWAIT) == 0;
}

} // namespace

TEST(SocketDepot, HandedOverSocketsAreClosedAndFlushWaitsForThem) {
  std::vector<Pair> pairs(64);
  const unsigned long before = ASIO::SocketDepot::handedOver();
  for (Pair& p : pairs) {
    ASSERT_GE(p.ours, 0);
    ASIO::SocketDepot::close(p.ours);
  }
  EXPECT_EQ(before + pairs.size(), ASIO::SocketDepot::handedOver());
  ASIO::SocketDepot::flush();
  for (const Pair& p : pairs)
    EXPECT_TRUE(closedNow(p.peer));
  ASIO::SocketDepot::close(-1);
  EXPECT_EQ(before + pairs.size(), ASIO::SocketDepot::handedOver());
}

// The depot looks for work by itself while it keeps coming, and sleeps once
// it has been idle for a while: a socket handed over after each pause is
// closed all the same, without a flush.
TEST(SocketDepot, ClosesAfterAnyPause) {
  const std::chrono::milliseconds pauses[] = {
      std::chrono::milliseconds(0), std::chrono::milliseconds(ASIO::SocketDepot::PollIntervalMs),
      std::chrono::milliseconds(3 * ASIO::SocketDepot::PollIntervalMs *
                                ASIO::SocketDepot::IdlePolls)};
  for (auto pause : pauses) {
    std::this_thread::sleep_for(pause);
    Pair p;
    ASSERT_GE(p.ours, 0);
    ASIO::SocketDepot::close(p.ours);
    EXPECT_TRUE(p.peer.waitClosed(std::chrono::seconds(10))) << pause.count() << " ms";
  }
}

TEST(SocketDepot, ManyThreadsHandOverAtOnce) {
  constexpr int Threads = 8, Each = 100;
  std::vector<std::vector<Pair>> pairs(Threads);
  for (auto& v : pairs)
    v.resize(Each);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&pairs, t] {
      for (Pair& p : pairs[t])
        ASIO::SocketDepot::close(p.ours);
    });
  for (std::thread& t : threads)
    t.join();
  ASIO::SocketDepot::flush();
  int open = 0;
  for (const auto& v : pairs)
    for (const Pair& p : v)
      open += closedNow(p.peer) ? 0 : 1;
  EXPECT_EQ(0, open);
}

// Fresh sockets are kept in stock while they are asked for: TCP of the
// family asked for, non-blocking, close-on-exec, not connected; the stock is closed once
// nobody has asked for a while.
TEST(SocketDepot, KeepsFreshSocketsWhileTheyAreAskedFor) {
  EXPECT_EQ(-1, ASIO::SocketDepot::takeNew(AF_UNIX));
  for (int family : {AF_INET, AF_INET6}) {
    int fd = -1;
    // The first ask starts the stock; the next ones find it filled.
    ASSERT_TRUE(testsupport::waitFor([&] {
      fd = ASIO::SocketDepot::takeNew(family);
      return fd >= 0;
    }));
    int value = 0;
    socklen_t len = sizeof(value);
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &len));
    EXPECT_EQ(family, value);
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &value, &len));
    EXPECT_EQ(IPPROTO_TCP, value);
    EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    // Stocked before anyone knows what it will connect to: a child started
    // meanwhile must not keep a copy of the connection.
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_storage peer{};
    len = sizeof(peer);
    EXPECT_NE(0, getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len));
    ::close(fd);
  }
  EXPECT_GT(ASIO::SocketDepot::stocked(), 0u);
  EXPECT_TRUE(testsupport::waitFor([] { return ASIO::SocketDepot::stocked() == 0; }));
}
