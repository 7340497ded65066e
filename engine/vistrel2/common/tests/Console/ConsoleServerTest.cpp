/*
 * Tests when the debug console opens, on which address and port, and whom it serves. Holder
 * occupies loopback ports so that the server's fallback through its port range can be forced, and
 * the ConsoleServer fixture runs the server's calls on the event loop. Other tests look up the
 * user owning a loopback connection with tcpSocketOwner, and the last one connects from a forked
 * child under another user id.
 */
#include "ConsoleFixture.h"

#include "ASIO/ClientConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

using namespace ConsoleTest;

namespace {

// A listening socket of the test on 127.0.0.1:port, without SO_REUSEADDR;
// invalid when the port is taken.
struct Holder {
  Holder() = default;
  // If a step fails the descriptor is closed and fd goes back to -1, so valid() tells whether the
  // port was obtained.
  explicit Holder(unsigned port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0)
      close();
  }
  ~Holder() { close(); }
  // The source gives up its descriptor, so its destructor does not close the port that the new
  // owner holds. The vector in holdFreeRange relies on this when it grows.
  Holder(Holder&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Holder& operator=(Holder&& o) noexcept {
    // Without this check a self-move would close the very socket being kept.
    if (this != &o) {
      close();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  Holder(const Holder&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    // Makes a second close harmless: the destructor runs after an explicit close, and by then the
    // number may belong to another descriptor.
    fd = -1;
  }
  bool valid() const { return fd >= 0; }
  int fd = -1;
};

bool portFree(unsigned port) {
  // The temporary Holder lets go of the port before the function returns, so the answer describes
  // that moment and the server can bind the port afterwards.
  return Holder(port).valid();
}

// Finds `count` consecutive ports that this test could bind and holds them.
std::vector<Holder> holdFreeRange(unsigned count, unsigned& base) {
  // Process id and clock differ between test processes running side by side, so they are unlikely
  // to try the same ports.
  std::mt19937 rng(
      static_cast<unsigned>(getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Below the kernel's ephemeral range, so no outgoing connection takes them.
  std::uniform_int_distribution<unsigned> pick(20000, 30000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    base = pick(rng);
    // Local to the attempt, so a partly obtained range is released before the next try.
    std::vector<Holder> held;
    for (unsigned i = 0; i < count; ++i) {
      held.emplace_back(base + i);
      if (!held.back().valid()) break;
    }
    // The size alone is not enough: with count 3 and base + 2 taken, held has 3 entries but the
    // last one is invalid.
    if (held.size() == count && held.back().valid()) return held;
  }
  return {};
}

// Creates no server itself: tests construct one with the ports they need and start it through
// startOnLoop. Resetting an empty pointer in TearDown is fine for tests that skip early.
class ConsoleServer : public LoopTest {
protected:
  void TearDown() override {
    onLoop(loop, [this] {
      server.reset();
      return 0;
    });
    LoopTest::TearDown();
  }
  bool startOnLoop(bool develop) {
    return onLoop(loop, [&] { return server->start(develop); });
  }
  unsigned portOnLoop() {
    return onLoop(loop, [&] { return server->port(); });
  }
  std::unique_ptr<Protocols::AppDebugServer> server;
};

} // namespace

TEST_F(ConsoleServer, ClosedWithoutTheDevelopmentSwitch) {
  server.reset(new Protocols::AppDebugServer(ctx(), 0, 0));
  // A refused start returns false and leaves the port at 0.
  EXPECT_FALSE(startOnLoop(false));
  EXPECT_EQ(0u, portOnLoop());
}

TEST_F(ConsoleServer, ListensOnLoopbackAddressOnly) {
  server.reset(new Protocols::AppDebugServer(ctx(), 0, 0));
  ASSERT_TRUE(startOnLoop(true));
  const unsigned port = portOnLoop();
  PeerSocket ok = connectPeer(port, "127.0.0.1");
  ASSERT_TRUE(ok.valid());
  EXPECT_EQ("cmd> ", ok.recv(5));
  // Another address of this machine does not reach it.
  PeerSocket other = connectPeer(port, "127.0.0.2");
  EXPECT_FALSE(other.valid());
}

TEST_F(ConsoleServer, FallsBackToTheNextFreePortOfItsRange) {
  unsigned base = 0;
  std::vector<Holder> held = holdFreeRange(3, base);
  if (held.empty()) GTEST_SKIP() << "no three consecutive free loopback ports found";
  held[2].close(); // the first two stay taken
  // The range includes both ends: with base 20000 the server fails on 20000 and 20001 and settles
  // on 20002.
  server.reset(new Protocols::AppDebugServer(ctx(), base, base + 2));
  ASSERT_TRUE(startOnLoop(true));
  EXPECT_EQ(base + 2, portOnLoop());
  PeerSocket peer = connectPeer(base + 2);
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ("cmd> ", peer.recv(5));
}

TEST_F(ConsoleServer, GivesUpWhenTheWholeRangeIsTaken) {
  // Installed before start so that the bind warnings are captured.
  LogCapture log(Log::WRN);
  unsigned base = 0;
  std::vector<Holder> held = holdFreeRange(3, base);
  if (held.empty()) GTEST_SKIP() << "no three consecutive free loopback ports found";
  server.reset(new Protocols::AppDebugServer(ctx(), base, base + 2));
  EXPECT_FALSE(startOnLoop(true));
  EXPECT_EQ(0u, portOnLoop());
  // One warning for each of the three ports tried.
  EXPECT_EQ(3u, log.count("Failed bind debug console on port"));
}

// The one test on the fixed range: holds the first port of it that is free
// and expects the console on the next free one.
TEST_F(ConsoleServer, RealRangeSkipsATakenPort) {
  using Protocols::AppDebugServer;
  unsigned heldPort = 0;
  Holder hold;
  for (unsigned p = AppDebugServer::FIRST_PORT; p <= AppDebugServer::LAST_PORT; ++p) {
    Holder h(p);
    if (h.valid()) {
      // Moving keeps the port taken past this iteration; a Holder that isn't moved frees its port
      // at the end of the loop body.
      hold = std::move(h);
      heldPort = p;
      break;
    }
  }
  if (!heldPort)
    GTEST_SKIP() << "ports 3912 to 3921 are all busy on this machine: the real range can't be "
                    "exercised";
  unsigned expected = 0;
  // Stops at the first free port above the held one, as expected becomes nonzero. Ports busy for
  // other reasons are stepped over, as the server should do.
  for (unsigned p = heldPort + 1; p <= AppDebugServer::LAST_PORT && !expected; ++p)
    if (portFree(p)) expected = p;
  if (!expected) GTEST_SKIP() << "no free port after " << heldPort << " in 3912 to 3921";

  // Without port arguments the server uses FIRST_PORT to LAST_PORT.
  server.reset(new AppDebugServer(ctx()));
  ASSERT_TRUE(startOnLoop(true));
  // Usually: 3912 held, the console on 3913.
  EXPECT_EQ(expected, portOnLoop());
  PeerSocket peer = connectPeer(expected);
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ("cmd> ", peer.recv(5));
}

TEST(ConsoleSocketOwner, FindsTheOwnerOfALoopbackSocket) {
  PeerListener listener;
  PeerSocket client = connectPeer(listener.port());
  ASSERT_TRUE(client.valid());
  PeerSocket accepted = listener.accept();
  ASSERT_TRUE(accepted.valid());
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(0, getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &len));
  const unsigned clientPort = ntohs(local.sin_port);

  // Arguments are the socket's own address and port, then those of its peer, in host byte order;
  // 0x7F000001 is 127.0.0.1. The result is the owner's user id.
  EXPECT_EQ(static_cast<long>(geteuid()),
            Protocols::AppDebugServer::tcpSocketOwner(0x7F000001u, clientPort, 0x7F000001u,
                                                      listener.port()));
  // The accepted side is a socket of its own, seen from the other end.
  EXPECT_EQ(static_cast<long>(geteuid()),
            Protocols::AppDebugServer::tcpSocketOwner(0x7F000001u, listener.port(), 0x7F000001u,
                                                      clientPort));
  // The peer address differs, so no socket matches and the result is -1, even though the ports are
  // right.
  EXPECT_EQ(-1, Protocols::AppDebugServer::tcpSocketOwner(0x7F000001u, clientPort, 0x7F000002u,
                                                          listener.port()));
}

// An IPv6 socket reaches the IPv4 listener through the mapped address ::ffff:127.0.0.1. The lookup
// still uses plain IPv4 addresses and has to find that client end.
TEST(ConsoleSocketOwner, IPv6ClientOfTheLoopbackListenerIsFound) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 sockets on this machine";
  PeerListener listener;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(listener.port()));
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    GTEST_SKIP() << "IPv4-mapped IPv6 connects are not available here";
  }
  PeerSocket client(fd);
  sockaddr_in6 local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len));
  EXPECT_EQ(static_cast<long>(geteuid()),
            Protocols::AppDebugServer::tcpSocketOwner(0x7F000001u, ntohs(local.sin6_port),
                                                      0x7F000001u, listener.port()));
}

TEST_F(ConsoleServer, RefusesAPeerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "opening a connection as another user needs root (setuid)";
  server.reset(new Protocols::AppDebugServer(ctx(), 0, 0));
  ASSERT_TRUE(startOnLoop(true));
  // Fetched before the fork: the child has only the forking thread, so it could not ask the loop.
  const unsigned port = portOnLoop();

  int pipeFd[2];
  ASSERT_EQ(0, pipe(pipeFd));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Child: only async-signal-safe calls. Reports what it read: 'P' prompt,
    // 'C' closed without a byte, 'E' setup failure.
    char verdict = 'E';
    // The group goes first, because after setuid has dropped root the process may no longer change
    // it.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char c;
        // Blocks until the server sends its prompt or closes. End of file and a reset both count
        // as 'C'.
        ssize_t n = ::read(s, &c, 1);
        verdict = n == 1 ? 'P' : 'C';
      }
    }
    ssize_t w = ::write(pipeFd[1], &verdict, 1);
    // Leaves without running the exit handlers and destructors copied from the parent, which would
    // touch the test's state.
    _exit(w == 1 ? 0 : 1);
  }
  ::close(pipeFd[1]);
  char verdict = 0;
  // The parent's write end is closed by now, so a child that dies without reporting gives a read
  // of 0 here and not a hang.
  ASSERT_EQ(1, ::read(pipeFd[0], &verdict, 1));
  ::close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ('C', verdict) << "'P': the console answered another user; 'E': child setup failed";

  // The owner is still served.
  PeerSocket mine = connectPeer(port);
  EXPECT_EQ("cmd> ", mine.recv(5));
}
