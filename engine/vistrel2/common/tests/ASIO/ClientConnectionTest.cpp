#include "ASIO/SocketDepot.h"
#include "ASIO/StreamFixture.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace AsioTest;
using ASIO::IOStream;
using boost::asio::ip::tcp;

namespace {

// Drives the resolution step with a list of addresses chosen by the test, so
// that the order in which they are tried can be checked whatever the
// machine's resolver returns.
class ListClient : public ASIO::ClientConnection {
public:
  ListClient(boost::asio::io_context& ctx, Protocols::IProtocol* p)
      : ASIO::ClientConnection(ctx, p, "ListClient") {}

  void connectTo(const std::vector<tcp::endpoint>& list, bool all, unsigned timeoutSec) {
    connectToAll = all;
    connectTimeoutSec = timeoutSec;
    state = Connecting;
    initConnectTimeOut();
    iosResolved(boost::system::error_code(),
                tcp::resolver::results_type::create(list.begin(), list.end(), "test", "0"));
  }
};

tcp::endpoint ep(const char* addr, unsigned port) {
  return tcp::endpoint(boost::asio::ip::make_address(addr), static_cast<unsigned short>(port));
}

// A listener whose accept queue is full: further connects hang.
struct FullListener {
  FullListener() : listener("127.0.0.1", 0) { filler = connectPeer(listener.port()); }
  PeerListener listener;
  PeerSocket filler;
};

// The descriptor of this process's socket whose local address is the
// remote address of `peerFd` (the connection's own end), or -1.
int socketConnectedTo(int peerFd) {
  sockaddr_storage theirs{};
  socklen_t theirsLen = sizeof(theirs);
  if (getpeername(peerFd, reinterpret_cast<sockaddr*>(&theirs), &theirsLen) != 0) return -1;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (const dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir) || fd == peerFd) continue;
    sockaddr_storage ours{};
    socklen_t oursLen = sizeof(ours);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&ours), &oursLen) == 0 &&
        oursLen == theirsLen && memcmp(&ours, &theirs, oursLen) == 0) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

} // namespace

class ClientConnectionTest : public StreamTest {
protected:
  // Tried endpoints, in order, as logged.
  static std::vector<std::string> tried(const LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.linesWith("::tryConnect() to "))
      out.push_back(l.substr(l.find("::tryConnect() to ") + 18));
    return out;
  }
};

TEST_F(ClientConnectionTest, ResolvesLocalhostAndConnects) {
  LogCapture log(Log::DBG);
  create();
  onLoop(loop, [this] {
    conn->connect("localhost", static_cast<int>(listener.port()), 5);
    return 0;
  });
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  EXPECT_EQ("127.0.0.1:" + std::to_string(listener.port()),
            onLoop(loop, [this] { return conn->remoteName(); }));
  EXPECT_TRUE(log.contains("start resolve request for [localhost]"));
  // Every address localhost resolves to here is tried in resolver order,
  // until one accepts.
  std::vector<std::string> attempts = tried(log);
  ASSERT_FALSE(attempts.empty());
  EXPECT_EQ("127.0.0.1:" + std::to_string(listener.port()), attempts.back());
}

TEST_F(ClientConnectionTest, RefusedLocalhostReportsOneConnectError) {
  create();
  unsigned port = refusedPort();
  onLoop(loop, [&] {
    conn->connect2all("localhost", static_cast<int>(port), 5);
    return 0;
  });
  ASSERT_TRUE(ev->waitClosed());
  loopTurns(loop); // nothing more is told after the close
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpConnect, ev->errorOps[0]);
  EXPECT_EQ(ECONNREFUSED, ev->errorCodes[0]);
}

TEST_F(ClientConnectionTest, Connect2allTriesEveryAddressInOrder) {
  LogCapture log(Log::DBG);
  // Only 127.0.0.1 listens on the port; the others refuse.
  const unsigned port = listener.port();
  std::vector<tcp::endpoint> list{ep("::1", port), ep("127.0.0.2", port), ep("::1", port),
                                  ep("127.0.0.3", port), ep("127.0.0.1", port)};
  auto* p = new ScriptProtocol(ev);
  boost::shared_ptr<ListClient> c(new ListClient(ctx(), p));
  onLoop(loop, [&] {
    c->connectTo(list, true, 5);
    return 0;
  });
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  std::vector<std::string> expected{
      "[::1]:" + std::to_string(port), "127.0.0.2:" + std::to_string(port),
      "[::1]:" + std::to_string(port), "127.0.0.3:" + std::to_string(port),
      "127.0.0.1:" + std::to_string(port)};
  EXPECT_EQ(expected, tried(log));
  EXPECT_EQ(0u, ev->errorCount());
  onLoop(loop, [&] {
    c->close();
    return 0;
  });
}

TEST_F(ClientConnectionTest, ConnectTriesTheFirstAddressOfEachFamily) {
  LogCapture log(Log::DBG);
  const unsigned port = listener.port();
  std::vector<tcp::endpoint> list{ep("::1", port), ep("127.0.0.2", port), ep("::1", port),
                                  ep("127.0.0.1", port)};
  auto* p = new ScriptProtocol(ev);
  boost::shared_ptr<ListClient> c(new ListClient(ctx(), p));
  onLoop(loop, [&] {
    c->connectTo(list, false, 5);
    return 0;
  });
  ASSERT_TRUE(ev->waitClosed());
  std::vector<std::string> expected{"[::1]:" + std::to_string(port),
                                    "127.0.0.2:" + std::to_string(port)};
  EXPECT_EQ(expected, tried(log));
  EXPECT_EQ(2u, log.count("skip "));
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpConnect, ev->errorOps[0]);
  EXPECT_EQ(ECONNREFUSED, ev->errorCodes[0]);
  EXPECT_EQ(0, ev->connectCount());
}

TEST_F(ClientConnectionTest, ConnectTimeoutFiresPerAddress) {
  LogCapture log(Log::WRN | Log::DBG);
  FullListener full;
  ASSERT_TRUE(full.filler.valid());
  const unsigned hang = full.listener.port();

  // Two clients in parallel: one moves on from the hanging address to one
  // that accepts, the other has nowhere else to go.
  std::vector<tcp::endpoint> list{ep("127.0.0.1", hang), ep("127.0.0.1", listener.port())};
  auto* p = new ScriptProtocol(ev);
  boost::shared_ptr<ListClient> c(new ListClient(ctx(), p));
  auto lonelyEvents = std::make_shared<Events>();
  auto* lonelyProto = new ScriptProtocol(lonelyEvents);
  boost::shared_ptr<ASIO::ClientConnection> lonely(
      new ASIO::ClientConnection(ctx(), lonelyProto, "Lonely"));
  auto started = std::chrono::steady_clock::now();
  onLoop(loop, [&] {
    c->connectTo(list, true, 1);
    lonely->connect(0x7F000001u, static_cast<int>(hang), 1);
    return 0;
  });
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(0u, ev->errorCount());

  ASSERT_TRUE(lonelyEvents->waitClosed());
  ASSERT_EQ(1u, lonelyEvents->errorCount());
  EXPECT_EQ(IOStream::OpConnect, lonelyEvents->errorOps[0]);
  EXPECT_EQ(-1, lonelyEvents->errorCodes[0]);
  EXPECT_EQ("Connection timed out", lonelyEvents->errorTexts[0]);
  EXPECT_EQ(0, lonelyEvents->connectCount());
  EXPECT_EQ(2u, log.count("connection timed out. Cancel connection request"));
  EXPECT_TRUE(log.contains("try connect to 7F000001:" + std::to_string(hang)));
  onLoop(loop, [&] {
    c->close();
    return 0;
  });
}

TEST_F(ClientConnectionTest, ClosingDuringResolutionIsQuiet) {
  LogCapture log(Log::DBG);
  create();
  onLoop(loop, [this] {
    conn->connect("localhost", static_cast<int>(listener.port()), 5);
    conn->close();
    return 0;
  });
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_TRUE(log.waitFor("onResolved() ignored for state 5"));
  EXPECT_EQ(0u, ev->errorCount());
  EXPECT_EQ(0, ev->connectCount());
}

TEST_F(ClientConnectionTest, ASecondConnectIsRefused) {
  create();
  std::string text = onLoop(loop, [this] {
    conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
    try {
      conn->connect("localhost", 1, 5);
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  });
  EXPECT_NE(std::string::npos, text.find("::connect() current state is 1")) << text;
  peer = listener.accept();
  EXPECT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
}

// The ways of connecting to an address without a look-up: by number, by
// text, and by text going on with a connect begun off the loop.
enum class Literal { Number, Text, Early };

class LiteralConnect : public ClientConnectionTest, public ::testing::WithParamInterface<Literal> {
protected:
  // Off the loop, before connectTo: the early connect, when the case has one.
  void prepare(unsigned port) {
    if (GetParam() == Literal::Early) {
      early = ASIO::EarlyConnect::start("127.0.0.1", static_cast<int>(port));
      ASSERT_TRUE(early);
    }
  }
  // On the loop.
  void connectTo(unsigned port) {
    if (GetParam() == Literal::Number) {
      conn->connect(0x7F000001u, static_cast<int>(port), 5);
      return;
    }
    if (early) conn->useEarly(std::move(early));
    conn->connect("127.0.0.1", static_cast<int>(port), 5);
  }
  std::unique_ptr<ASIO::EarlyConnect> early;
};

// On loopback the connection is established when connect() returns: it is
// told from the loop all the same, never inside the call, and with nothing
// to wait for no time-out is set up.
TEST_P(LiteralConnect, AnEstablishedConnectIsToldFromTheLoop) {
  LogCapture log(Log::IO1);
  create();
  prepare(listener.port());
  const int inside = onLoop(loop, [this] {
    connectTo(listener.port());
    return ev->connectCount();
  });
  EXPECT_EQ(0, inside);
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  EXPECT_EQ(0u, log.count("setup connection timeout"));
  EXPECT_EQ(0u, ev->errorCount());
}

// Closed after the attempt was made but before its outcome is told.
TEST_P(LiteralConnect, ClosingRightAfterTheAttemptIsQuiet) {
  create();
  prepare(listener.port());
  onLoop(loop, [this] {
    connectTo(listener.port());
    conn->close();
    return 0;
  });
  ASSERT_TRUE(ev->waitClosed());
  // The peer side was connected and sees the close.
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  EXPECT_TRUE(peer.waitClosed());
  loopTurns(loop); // nothing more is told after the close
  EXPECT_EQ(0, ev->connectCount());
  EXPECT_EQ(0u, ev->errorCount());
  EXPECT_EQ(1, ev->closeCount());
}

// The connection's socket is close-on-exec, whether the connection opened it
// itself or took it from the depot's stock (opened ahead of use): a program
// the client starts (a browser, the updater) would otherwise keep the
// connection open after the client has closed it, for as long as that
// program lives.
TEST_P(LiteralConnect, TheSocketIsNotInheritedByProgramsTheClientStarts) {
  for (bool stocked : {false, true}) {
    SCOPED_TRACE(stocked ? "socket from the stock" : "socket of its own");
    if (stocked) {
      // The first ask starts the stock.
      ASSERT_TRUE(waitFor([] {
        const int fd = ASIO::SocketDepot::takeNew(AF_INET);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      }));
    } else {
      ASSERT_TRUE(waitFor([] { return ASIO::SocketDepot::stocked() == 0; }));
    }
    create();
    prepare(listener.port());
    onLoop(loop, [this] {
      connectTo(listener.port());
      return 0;
    });
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
    const int fd = socketConnectedTo(peer.fd());
    ASSERT_GE(fd, 0);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    closeOnLoop(conn);
    ev = std::make_shared<Events>();
    peer = PeerSocket();
  }
}

// A refused connect (an early one too) is told from the loop, once.
TEST_P(LiteralConnect, ARefusedConnectIsReportedOnce) {
  create();
  const unsigned port = refusedPort();
  prepare(port);
  const int inside = onLoop(loop, [&] {
    connectTo(port);
    return static_cast<int>(ev->errorCount()) + ev->closeCount();
  });
  EXPECT_EQ(0, inside);
  ASSERT_TRUE(ev->waitClosed());
  loopTurns(loop); // nothing more is told after the close
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpConnect, ev->errorOps[0]);
  EXPECT_EQ(ECONNREFUSED, ev->errorCodes[0]);
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_EQ(0, ev->connectCount());
}

// A connect the listener cannot take yet is waited for (under the time-out,
// see ConnectTimeoutFiresPerAddress) and completes once there is room: the
// SYN is sent again after a second.
TEST_P(LiteralConnect, AConnectThatHasToWaitCompletesLater) {
  FullListener full;
  ASSERT_TRUE(full.filler.valid());
  create();
  prepare(full.listener.port());
  onLoop(loop, [&] {
    connectTo(full.listener.port());
    return 0;
  });
  loopTurns(loop); // the loop has seen what the kernel holds for the socket
  EXPECT_EQ(0, ev->connectCount());
  PeerSocket first = full.listener.accept();
  ASSERT_TRUE(first.valid());
  peer = full.listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  EXPECT_EQ(0u, ev->errorCount());
  EXPECT_EQ(stateOnLoop(), IOStream::Connected);
}

INSTANTIATE_TEST_SUITE_P(AddressOrText, LiteralConnect,
                         ::testing::Values(Literal::Number, Literal::Text, Literal::Early),
                         [](const ::testing::TestParamInfo<Literal>& i) {
                           return i.param == Literal::Number ? std::string("Number")
                                  : i.param == Literal::Text ? std::string("Text")
                                                             : std::string("Early");
                         });

// A connect begun off the loop is only made to an address literal.
TEST(EarlyConnect, OnlyForAnAddressAndAPort) {
  for (const char* host : {"localhost", "", "127.0.0.1:80", "example.invalid"})
    EXPECT_FALSE(ASIO::EarlyConnect::start(host, 80)) << host;
  for (int port : {0, -1, 65536})
    EXPECT_FALSE(ASIO::EarlyConnect::start("127.0.0.1", port)) << port;
  PeerListener listener("127.0.0.1", 0);
  std::unique_ptr<ASIO::EarlyConnect> e = ASIO::EarlyConnect::start("127.0.0.1", listener.port());
  ASSERT_TRUE(e);
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  // An early connect nobody took is closed when it goes.
  e.reset();
  EXPECT_TRUE(peer.waitClosed());
}

// An early connect the connection does not use (another endpoint, or closed
// before its attempt) is closed, and the connection connects as it would
// without it.
TEST_F(ClientConnectionTest, AnEarlyConnectNotUsedIsClosed) {
  PeerListener other("127.0.0.1", 0);
  create();
  std::unique_ptr<ASIO::EarlyConnect> e = ASIO::EarlyConnect::start("127.0.0.1", other.port());
  ASSERT_TRUE(e);
  onLoop(loop, [&] {
    conn->useEarly(std::move(e));
    conn->connect("127.0.0.1", static_cast<int>(listener.port()), 5);
    return 0;
  });
  PeerSocket unused = other.accept();
  ASSERT_TRUE(unused.valid());
  EXPECT_TRUE(unused.waitClosed());
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  EXPECT_EQ(0u, ev->errorCount());

  // Handed to a connection that is closed before it connects.
  auto* p = new ScriptProtocol(std::make_shared<Events>());
  boost::shared_ptr<ASIO::ClientConnection> idle(new ASIO::ClientConnection(ctx(), p, "Idle"));
  e = ASIO::EarlyConnect::start("127.0.0.1", other.port());
  ASSERT_TRUE(e);
  onLoop(loop, [&] {
    idle->useEarly(std::move(e));
    idle->close();
    return 0;
  });
  unused = other.accept();
  ASSERT_TRUE(unused.valid());
  EXPECT_TRUE(unused.waitClosed());
  onLoop(loop, [&] {
    idle.reset();
    return 0;
  });
}
