/*
 * Runs a peer-link listener on loopback and checks which port it takes, how it stops, and how two
 * SDK ends shake hands over a link it accepted. The test thread reaches the listener through
 * onLoop, while protocols report into shared event records that the test polls with waitFor.
 * HeldPorts occupies ports beforehand so that binds fail in a known way and can be counted. The
 * handshake fixture adds a client connection to the listener fixture, so it needs the listener
 * started first and closes its own end before the base fixture stops the listener.
 */
#include "DP/P2PListener.h"
#include "DP/LinkTestSupport.h"
#include "DP/P2PTestProtocol.h"
#include "DP/PacketTestUtil.h"

#include "ASIO/ClientConnection.h"
#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace DPLinkTest;
using namespace DPTest;

namespace {

// A listening socket of the test on 127.0.0.1:port (0: any), or -1.
int holdPort(unsigned port) {
  // No SO_REUSEADDR is set, so bind fails when another socket already listens on the port, which
  // is what makes this usable as a probe.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // listen is tried after a successful bind only. Either failure closes fd, so the caller gets an
  // open socket it must close, or -1 and nothing to clean up.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

unsigned portOf(int fd) {
  // Asks the kernel for the bound port, so it also works after binding port 0. A failed query
  // gives 0.
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

// Ports the test holds for its lifetime.
struct HeldPorts {
  // Owned sockets in ascending port order: front is the base port and back the highest one.
  std::vector<int> fds;
  ~HeldPorts() { releaseAll(); }
  void releaseAll() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    fds.clear();
  }
  // Frees the highest port of the run. At least one socket must be held, since back() on an empty
  // vector is undefined.
  void releaseLast() {
    ::close(fds.back());
    fds.pop_back();
  }
  // count consecutive ports found free at run time; false when none found.
  // The bases are drawn below the kernel's ephemeral range: connections made
  // by everything else running on the machine take their local ports (and
  // leave them in TIME_WAIT) inside that range, so under load a run of free
  // ports there may not exist at all.
  bool holdConsecutive(unsigned count) {
    // Stays in force when the proc file can't be opened or doesn't hold two numbers.
    unsigned low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
      unsigned a = 0, b = 0;
      if (std::fscanf(f, "%u %u", &a, &b) == 2) low = a;
      std::fclose(f);
    }
    const unsigned floor = 10000;
    // With count 11 the limit is 10012: a range starting below that leaves too little room, and
    // 65536 then marks the other choice of bounds.
    if (low < floor + count + 1) low = 65536; // no room below: use the ports above 1024
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
      // Drops the partial run of the previous attempt, so fds holds sockets of one base only.
      releaseAll();
      const unsigned top = low > 65535 ? 65535 : low - 1;
      const unsigned bottom = low > 65535 ? 1025 : floor;
      // Both ends of the distribution are inclusive. With low 32768 and count 11, top is 32767 and
      // the highest base 32757, so the last port tried is 32767 itself.
      const unsigned base = std::uniform_int_distribution<unsigned>(bottom, top - count + 1)(pick);
      bool ok = true;
      // Stops at the first busy port, as a run with a gap is of no use.
      for (unsigned i = 0; i < count && ok; ++i) {
        int fd = holdPort(base + i);
        ok = fd >= 0;
        if (ok) fds.push_back(fd);
      }
      if (ok) return true;
    }
    releaseAll();
    return false;
  }
  unsigned first() const { return portOf(fds.front()); }
};

class P2PListenerTest : public LoopTest {
protected:
  void SetUp() override {
    LoopTest::SetUp();
    DPTest::initSharedPackets();
  }
  void TearDown() override {
    // The null check covers a test that already dropped the listener. Stop and release run on the
    // loop, before the base fixture is torn down.
    if (listener) {
      onLoop(loop, [this] {
        listener->stop();
        listener.reset();
        return 0;
      });
    }
    LoopTest::TearDown();
  }

  // A loopback listener with the plan given; peers get server-mode test
  // protocols with the identity own.
  void startListener(DP::P2PListener::PortPlan plan, PeerIdentity own = {7, 0x1234}) {
    onLoop(loop, [this, plan, own] {
      // The factory captures this copy rather than the fixture, so the event record lives as long
      // as a protocol or the factory still needs it.
      std::shared_ptr<P2PEvents> ev = serverEv;
      listener = DP::P2PListener::create(
          ctx(), [ev, own] { return new P2PTestProtocol(ev, P2PTestProtocol::Server, own); });
      // Address and port plan are set before start(), which does the binding.
      listener->setAddress(0x7F000001u);
      listener->setPortPlan(plan);
      listener->start();
      return 0;
    });
  }
  unsigned port() {
    return onLoop(loop, [this] { return listener->port(); });
  }
  unsigned failedBinds() {
    return onLoop(loop, [this] { return listener->failedBinds(); });
  }

  std::shared_ptr<P2PEvents> serverEv = std::make_shared<P2PEvents>();
  boost::shared_ptr<DP::P2PListener> listener;
};

// One value of the variable and the range expected from it. A count of 0 means no range is tried
// and the system picks the port.
struct PlanCase {
  const char* variable; // null: unset
  unsigned first;
  unsigned count;
};

// A valid number starts a range of 11 ports, cut at 65535: 65530 leaves 65535 - 65530 + 1 = 6.
// Blanks around the number are accepted; empty text, trailing letters, a minus sign and too large
// a number give {0, 0}.
TEST(P2PListenerPlan, FollowsTheVariable) {
  const PlanCase cases[] = {
      {nullptr, 5040, 11}, {"6000", 6000, 11},  {" 6000 ", 6000, 11}, {"0", 0, 0},
      {"", 0, 0},          {"abc", 0, 0},       {"60x", 0, 0},        {"-5", 0, 0},
      {"70000", 0, 0},     {"65530", 65530, 6}, {"65535", 65535, 1},
  };
  for (const PlanCase& c : cases) {
    const DP::P2PListener::PortPlan p = DP::P2PListener::planFor(c.variable);
    // Streaming a null char pointer is not allowed, hence the substitute text.
    EXPECT_EQ(c.first, p.first) << (c.variable ? c.variable : "(unset)");
    EXPECT_EQ(c.count, p.count) << (c.variable ? c.variable : "(unset)");
  }
}

TEST_F(P2PListenerTest, TakesTheNextPortWhenTheFirstIsTaken) {
  HeldPorts held;
  ASSERT_TRUE(held.holdConsecutive(2)) << "no two consecutive free loopback ports";
  const unsigned first = held.first();
  held.releaseLast(); // first + 1 is free again
  startListener({first, 11});
  // The bind of first fails against the socket still held, and first + 1 succeeds, which leaves
  // one failure counted.
  EXPECT_EQ(first + 1, port());
  EXPECT_EQ(1u, failedBinds());
}

TEST_F(P2PListenerTest, LetsTheSystemChooseWhenTheWholeRangeIsTaken) {
  HeldPorts held;
  ASSERT_TRUE(held.holdConsecutive(11)) << "no 11 consecutive free loopback ports";
  const unsigned first = held.first();
  startListener({first, 11});
  const unsigned p = port();
  EXPECT_NE(0u, p);
  // first to first + 10 are the 11 held ports, so the fallback port must lie outside them.
  EXPECT_TRUE(p < first || p > first + 10) << p;
  EXPECT_EQ(11u, failedBinds());
}

TEST_F(P2PListenerTest, VariableZeroBindsASystemPortWithoutTrying) {
  startListener(DP::P2PListener::planFor("0"));
  EXPECT_NE(0u, port());
  EXPECT_EQ(0u, failedBinds());
  EXPECT_GE(onLoop(loop, [this] { return listener->nativeHandle(); }), 0);
}

TEST_F(P2PListenerTest, DefaultRangeSkipsATakenPort) {
  // The real range: hold 5040 when it is free and expect a later port of
  // the range (or a system port when the rest of the range is busy).
  int fd = holdPort(5040);
  // Probes the rest of the range, as the outcome depends on what else runs on the machine. Each
  // probe socket is closed at once so the listener can take that port.
  bool anyFree = false;
  for (unsigned p = 5041; p <= 5050 && !anyFree; ++p) {
    int probe = holdPort(p);
    if (probe >= 0) {
      anyFree = true;
      ::close(probe);
    }
  }
  if (!anyFree) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "ports 5041..5050 on 127.0.0.1 are all in use by other programs";
  }
  startListener(DP::P2PListener::planFor(nullptr));
  const unsigned p = port();
  // Noted before the close, because the checks below depend on whether the test itself blocked
  // 5040 while the listener was binding.
  const bool held = fd >= 0;
  if (held) ::close(fd);
  // Another program held 5040 and let it go meanwhile: nothing to tell.
  if (!held && p == 5040) GTEST_SKIP() << "5040 was freed by another program meanwhile";
  // Held here or by another program: either way 5040 could not be bound.
  if (held) EXPECT_NE(5040u, p);
  EXPECT_NE(0u, p);
  // Ports are tried in ascending order, so the distance from 5040 is the number of failures: port
  // 5043 means 5040, 5041 and 5042 failed. A port outside the range means all 11 did.
  if (p >= 5041 && p <= 5050)
    EXPECT_EQ(p - 5040, failedBinds());
  else
    EXPECT_EQ(11u, failedBinds()) << "a port of the range was free but not taken";
}

TEST_F(P2PListenerTest, AcceptedLinksRunThePeerProtocol) {
  startListener(DP::P2PListener::planFor("0"));
  RawPeer a = connectRaw(port());
  RawPeer b = connectRaw(port());
  ASSERT_TRUE(a.valid() && b.valid());
  // Stream pings answered on both links: each has its own protocol.
  ASSERT_TRUE(a.send(bytes("14 00 00 00 09 10 00 00 01 00 00 00 02 00 00 00 03 00 00 00")));
  ASSERT_TRUE(b.send(bytes("14 00 00 00 09 10 00 00 04 00 00 00 05 00 00 00 06 00 00 00")));
  // The pong repeats the three values of the ping and differs in the type, 0x100A instead of
  // 0x1009. Different values on the two links would expose an answer sent to the wrong one.
  EXPECT_EQ(bytes("14 00 00 00 0A 10 00 00 01 00 00 00 02 00 00 00 03 00 00 00"), a.recv(20));
  EXPECT_EQ(bytes("14 00 00 00 0A 10 00 00 04 00 00 00 05 00 00 00 06 00 00 00"), b.recv(20));
}

TEST_F(P2PListenerTest, StopClosesTheSocketAndReleasesThePendingAccept) {
  startListener(DP::P2PListener::planFor("0"));
  const unsigned p = port();
  // A weak pointer watches for destruction without keeping the listener alive.
  boost::weak_ptr<DP::P2PListener> weak = listener;
  onLoop(loop, [this] {
    listener->stop();
    EXPECT_FALSE(listener->isOpen());
    EXPECT_EQ(-1, listener->nativeHandle());
    listener.reset();
    return 0;
  });
  // Expiry may come after onLoop returns, once pending work has let go of its reference, so it is
  // polled for.
  EXPECT_TRUE(waitFor([&weak] { return weak.expired(); }));
  EXPECT_FALSE(connectRaw(p).valid());
}

// Two SDK ends over a link the listener accepted.
class P2PHandshake : public P2PListenerTest {
protected:
  // Needs a started listener, whose port is read directly because the lambda already runs on the
  // loop. remote is what the hello claims the server to be; a mismatch with the listener's own
  // identity gets the link refused.
  void connectClient(PeerIdentity own, PeerIdentity remote) {
    onLoop(loop, [this, own, remote] {
      client = new P2PTestProtocol(clientEv, P2PTestProtocol::Client, own, remote);
      conn.reset(new ASIO::ClientConnection(ctx(), client, "P2PTestClient"));
      conn->connect(0x7F000001u, static_cast<int>(listener->port()), 5);
      return 0;
    });
  }
  // Closes the client on the loop while the listener still exists, then lets the base stop the
  // listener.
  void TearDown() override {
    if (conn) {
      onLoop(loop, [this] {
        conn->close();
        return 0;
      });
      conn.reset();
    }
    P2PListenerTest::TearDown();
  }
  std::shared_ptr<P2PEvents> clientEv = std::make_shared<P2PEvents>();
  P2PTestProtocol* client = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> conn;
};

TEST_F(P2PHandshake, HelloWelcomeReadyThenBothEndsPing) {
  startListener(DP::P2PListener::planFor("0"), {7, 0xCAFE});
  connectClient({9, 0xBEEF}, {7, 0xCAFE});
  // A recorded round trip proves more than the handshake: the ping gate opened, a ping went out
  // and its pong came back.
  auto sawPong = [](const std::shared_ptr<P2PEvents>& e) {
    return waitFor([&e] { return e->read<size_t>([&e] { return e->rtts.size(); }) >= 1; });
  };
  ASSERT_TRUE(sawPong(clientEv));
  ASSERT_TRUE(sawPong(serverEv));
  EXPECT_TRUE(clientEv->read<bool>([this] { return clientEv->handshakeDone; }));
  EXPECT_TRUE(serverEv->read<bool>([this] { return serverEv->handshakeDone; }));
  EXPECT_EQ(0x10002u, serverEv->read<uint32_t>([this] { return serverEv->peerVersion; }));
  const std::vector<unsigned> c = clientEv->appliedTypes();
  ASSERT_GE(c.size(), 1u);
  EXPECT_EQ(0x1002u, c[0]); // the welcome comes first
  const std::vector<unsigned> s = serverEv->appliedTypes();
  // The hello and at least the client's ready must have been applied by the server.
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(0x1001u, s[0]);
  EXPECT_TRUE(clientEv->errorTexts().empty());
  EXPECT_TRUE(serverEv->errorTexts().empty());
}

TEST_F(P2PHandshake, WrongKeyIsRefusedWithoutRevealingKeys) {
  startListener(DP::P2PListener::planFor("0"), {7, 0xCAFE});
  // The node id is right and the key differs in its lowest bit, so the key check alone causes the
  // refusal.
  connectClient({9, 0xBEEF}, {7, 0xCAFF});
  ASSERT_TRUE(waitFor([this] { return serverEv->closeCount() == 1; }));
  ASSERT_TRUE(waitFor([this] { return clientEv->closeCount() == 1; }));
  const std::vector<std::string> errors = serverEv->errorTexts();
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("Exception in DP::P2PTest::onGetPacket(0x1001) - P2PProtocol::onHello() incorrect KEY",
            errors[0]);
  // 51966 and 51967 are 0xCAFE and 0xCAFF in decimal, so neither key may leak in either notation.
  for (const char* secret : {"51966", "51967", "CAFE", "cafe", "CAFF", "caff"})
    EXPECT_EQ(std::string::npos, errors[0].find(secret)) << secret;
  EXPECT_FALSE(clientEv->read<bool>([this] { return clientEv->handshakeDone; }));
}

TEST_F(P2PHandshake, WrongNodeIdIsRefused) {
  startListener(DP::P2PListener::planFor("0"), {7, 0xCAFE});
  // Here the key matches and the node id doesn't. Unlike keys, both ids are spelled out in the
  // error.
  connectClient({9, 0xBEEF}, {8, 0xCAFE});
  ASSERT_TRUE(waitFor([this] { return serverEv->closeCount() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"Exception in DP::P2PTest::onGetPacket(0x1001) - "
                                     "P2PProtocol::onHello() incorrect DID (got 8 need 7)"},
            serverEv->errorTexts());
}

TEST(P2PKeys, CompareEveryBit) {
  const uint32_t keys[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x12345678u};
  for (uint32_t a : keys)
    for (uint32_t b : keys)
      EXPECT_EQ(a == b, DP::P2PBaseProtocol::sameKey(a, b)) << a << " " << b;
  // Flips one bit at a time, so a comparison that overlooked a single bit position would fail for
  // that bit.
  for (unsigned bit = 0; bit < 32; ++bit)
    EXPECT_FALSE(DP::P2PBaseProtocol::sameKey(0x5A5A5A5Au, 0x5A5A5A5Au ^ (1u << bit))) << bit;
}

} // namespace
