#include "ASIO/Connection.h"
#include "ASIO/SocketDepot.h"
#include "ASIO/TCPAcceptor.h"
#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"
#include "Log/Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

using namespace AsioTest;
using ASIO::IOStream;

namespace {

// Makes echoing connections and counts what the acceptor asks of it.
class EchoFactory : public ASIO::IConnectionFactory {
public:
  explicit EchoFactory(boost::asio::io_context& c) : ctx(c) {}

  ASIO::Connection* newConnection(unsigned tag) override {
    EXPECT_EQ(0u, tag);
    ++created;
    if (refuse) return nullptr;
    auto ev = std::make_shared<Events>();
    auto* p = new ScriptProtocol(ev);
    p->dataHook = [p](IOStream* s, void*& data, unsigned long& size) {
      s->sendRaw(data, static_cast<unsigned>(size), 0);
      data = p->buffer.data();
      size = p->buffer.size();
      return true;
    };
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(ev);
    }
    return new ASIO::Connection(ctx, p, "EchoConn");
  }
  void onConnected(ASIO::Connection* c, unsigned tag) override {
    ++connected;
    ASIO::IConnectionFactory::onConnected(c, tag);
  }

  std::shared_ptr<Events> eventsAt(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return events.at(i);
  }

  boost::asio::io_context& ctx;
  std::atomic<int> created{0};
  std::atomic<int> connected{0};
  std::atomic<bool> refuse{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<Events>> events;
};

class AcceptorTest : public LoopTest {
protected:
  void TearDown() override {
    if (acceptor)
      onLoop(loop, [this] {
        acceptor->stop();
        return 0;
      });
    acceptor.reset();
    LoopTest::TearDown();
  }

  void listen(const char* addr = "127.0.0.1", int port = 0) {
    acceptor = onLoop(loop, [&] {
      boost::shared_ptr<ASIO::TCPAcceptor> a(new ASIO::TCPAcceptor(&factory, ctx()));
      a->setAddr(addr, port);
      a->prepare(false);
      a->start();
      return a;
    });
  }

  EchoFactory factory{loop.ioService()};
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
};

} // namespace

TEST_F(AcceptorTest, AcceptedConnectionsAreIndependentStreams) {
  LogCapture log(Log::INF);
  listen();
  unsigned port = acceptor->localPort();
  ASSERT_NE(0u, port);
  PeerSocket a = connectPeer(port), b = connectPeer(port);
  ASSERT_TRUE(a.valid() && b.valid());
  ASSERT_TRUE(a.send("from a"));
  ASSERT_TRUE(b.send("from b"));
  EXPECT_EQ("from a", a.recv(6));
  EXPECT_EQ("from b", b.recv(6));
  EXPECT_EQ(2, factory.connected.load());
  EXPECT_EQ(2u, log.count("New client connected to EchoConn"));
  EXPECT_TRUE(log.contains("from 127.0.0.1:"));

  a.close();
  ASSERT_TRUE(factory.eventsAt(0)->waitClosed());
  ASSERT_TRUE(b.send("still here"));
  EXPECT_EQ("still here", b.recv(10));
  EXPECT_EQ(0, factory.eventsAt(1)->closeCount());
  // One accept is always pending while listening.
  EXPECT_EQ(3, factory.created.load());
}

TEST_F(AcceptorTest, ListensOnAllInterfaces) {
  listen("0.0.0.0", 0);
  PeerSocket a = connectPeer(acceptor->localPort(), "127.0.0.1");
  ASSERT_TRUE(a.send("any"));
  EXPECT_EQ("any", a.recv(3));
}

TEST_F(AcceptorTest, ListensOnIPv6) {
  listen("::1", 0);
  PeerSocket a = connectPeer(acceptor->localPort(), "::1");
  ASSERT_TRUE(a.valid());
  ASSERT_TRUE(a.send("six"));
  EXPECT_EQ("six", a.recv(3));
}

TEST_F(AcceptorTest, APortInUseIsReported) {
  PeerListener busy("127.0.0.1", 4);
  std::string first, second;
  onLoop(loop, [&] {
    boost::shared_ptr<ASIO::TCPAcceptor> a(new ASIO::TCPAcceptor(&factory, ctx()));
    a->setAddr("127.0.0.1", static_cast<int>(busy.port()));
    try {
      a->prepare(false);
    } catch (const Exception& e) {
      first = e.what();
    }
    // The socket opened by the failed attempt is still open until stop().
    try {
      a->prepare(false);
    } catch (const Exception& e) {
      second = e.what();
    }
    a->stop();
    a->setAddr("127.0.0.1", 0);
    a->prepare(true); // after stop the same object may listen again
    EXPECT_NE(0u, a->localPort());
    a->stop();
    return 0;
  });
  std::string prefix = "Can't open TCP socket on 127.0.0.1:" + std::to_string(busy.port()) + ". ";
  EXPECT_EQ(0u, first.find(prefix)) << first;
  EXPECT_NE(std::string::npos, first.find("in use")) << first;
  EXPECT_EQ(0u, second.find(prefix)) << second;
  EXPECT_NE(std::string::npos, second.find("open")) << second;
}

TEST_F(AcceptorTest, SetAddrRefusesHostNames) {
  onLoop(loop, [&] {
    boost::shared_ptr<ASIO::TCPAcceptor> a(new ASIO::TCPAcceptor(&factory, ctx()));
    a->setAddr("127.0.0.1", 0);
    EXPECT_THROW(a->setAddr("localhost", 5), boost::system::system_error);
    a->prepare(false);
    EXPECT_NE(5u, a->localPort()); // the endpoint stayed 127.0.0.1:0
    a->stop();
    return 0;
  });
}

TEST_F(AcceptorTest, StopEndsTheLoopQuietly) {
  LogCapture log(Log::FLT);
  listen();
  unsigned port = acceptor->localPort();
  onLoop(loop, [this] {
    acceptor->stop();
    return 0;
  });
  onLoop(loop, [] { return 0; }); // the cancelled accept has completed
  int created = factory.created.load();
  PeerSocket a = connectPeer(port);
  EXPECT_FALSE(a.valid());
  // Whatever the refused connect set off on the loop has run (twice round: a
  // handler may post another).
  onLoop(loop, [] { return 0; });
  onLoop(loop, [] { return 0; });
  EXPECT_EQ(created, factory.created.load());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AcceptorTest, AFactoryWithoutConnectionsEndsTheLoop) {
  factory.refuse = true;
  listen();
  PeerSocket a = connectPeer(acceptor->localPort()); // the kernel still queues it
  // Whatever the queued connection set off on the loop has run (twice round:
  // a handler may post another).
  onLoop(loop, [] { return 0; });
  onLoop(loop, [] { return 0; });
  EXPECT_EQ(1, factory.created.load());
  EXPECT_EQ(0, factory.connected.load());
}

TEST_F(AcceptorTest, AcceptErrorsAreRetried) {
  LogCapture log(Log::FLT);
  listen();
  unsigned port = acceptor->localPort();

  // The sanitizers verify some calls with a pipe of their own, which cannot
  // be made once descriptors run out; they remember what they verified, so
  // take the paths involved once while descriptors are plentiful: logging, a
  // connection accepted and destroyed, the retry timer.
  VXLOG(Log::FLT, "warm up %i", 1);
  {
    PeerSocket warm = connectPeer(port);
    ASSERT_TRUE(warm.send("w"));
    ASSERT_EQ("w", warm.recv(1));
  }
  ASSERT_TRUE(factory.eventsAt(0)->waitClosed());
  onLoop(loop, [this] {
    ASIO::Timer* t = new ASIO::Timer(ctx());
    t->oneShot(100000, [] {});
    t->stop();
    t->release();
    return 0;
  });
  onLoop(loop, [] { return 0; });
  // Closing that connection handed its socket to the socket depot, whose
  // thread that started. A thread's first run is checked too (the std::thread
  // state's type), and on a loaded machine the new thread may first run only
  // once the descriptors are gone, where the check fails for want of its
  // pipe. Once the depot has closed the socket its thread has run.
  ASIO::SocketDepot::flush();

  // Use up every file descriptor so that the next accept fails.
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(probe) + 32;
  close(probe);
  PeerSocket client; // needs its descriptor before they run out
  {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    client = PeerSocket(fd);
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  std::vector<int> fillers;
  for (;;) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(0x7F000001);
  bool connected = ::connect(client.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  bool logged = log.waitFor("Error in TCPAcceptor::onAccept #24");
  for (int fd : fillers)
    close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(logged);
  EXPECT_TRUE(log.contains("retry in 500ms"));
  // Once descriptors are free again the retry accepts the waiting client.
  ASSERT_TRUE(waitFor([this] { return factory.connected.load() == 2; }));
  ASSERT_TRUE(client.send("back"));
  EXPECT_EQ("back", client.recv(4));
}
