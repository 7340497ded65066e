#include "ASIO/SocketCloser.h"

#include "support/RawSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

using testsupport::RawSocket;

namespace {

// A connected pair: `ours` is handed to the closer, `peer` watches for the end.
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

TEST(SocketCloser, HandedOverSocketsAreClosedAndFlushWaitsForThem) {
  std::vector<Pair> pairs(64);
  const unsigned long before = ASIO::SocketCloser::handedOver();
  for (Pair& p : pairs) {
    ASSERT_GE(p.ours, 0);
    ASIO::SocketCloser::close(p.ours);
  }
  EXPECT_EQ(before + pairs.size(), ASIO::SocketCloser::handedOver());
  ASIO::SocketCloser::flush();
  for (const Pair& p : pairs)
    EXPECT_TRUE(closedNow(p.peer));
  ASIO::SocketCloser::close(-1);
  EXPECT_EQ(before + pairs.size(), ASIO::SocketCloser::handedOver());
}

// The closer looks for work by itself while it keeps coming, and sleeps once
// it has been idle for a while: a socket handed over after each pause is
// closed all the same, without a flush.
TEST(SocketCloser, ClosesAfterAnyPause) {
  const std::chrono::milliseconds pauses[] = {
      std::chrono::milliseconds(0), std::chrono::milliseconds(ASIO::SocketCloser::PollIntervalMs),
      std::chrono::milliseconds(3 * ASIO::SocketCloser::PollIntervalMs *
                                ASIO::SocketCloser::IdlePolls)};
  for (auto pause : pauses) {
    std::this_thread::sleep_for(pause);
    Pair p;
    ASSERT_GE(p.ours, 0);
    ASIO::SocketCloser::close(p.ours);
    EXPECT_TRUE(p.peer.waitClosed(std::chrono::seconds(10))) << pause.count() << " ms";
  }
}

TEST(SocketCloser, ManyThreadsHandOverAtOnce) {
  constexpr int Threads = 8, Each = 100;
  std::vector<std::vector<Pair>> pairs(Threads);
  for (auto& v : pairs)
    v.resize(Each);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&pairs, t] {
      for (Pair& p : pairs[t])
        ASIO::SocketCloser::close(p.ours);
    });
  for (std::thread& t : threads)
    t.join();
  ASIO::SocketCloser::flush();
  int open = 0;
  for (const auto& v : pairs)
    for (const Pair& p : v)
      open += closedNow(p.peer) ? 0 : 1;
  EXPECT_EQ(0, open);
}
