/*
 * Checks the byte counters of a media TCP connection, first on the bare record and then over real
 * loopback sockets. A connection runs on its own loop thread and hands its bytes to a recording
 * protocol, which copies them into a Seen object that the test thread polls under a mutex. The
 * fixture therefore runs connect, send and close on the loop, while the test plays the peer
 * through a plain socket. The record is reference counted and can be shared by several connections
 * or be absent. Connections have to be closed while the loop still runs, which is why teardown
 * closes them before stopping it.
 */
#include "MTE/TCPStats.h"
#include "MTE/MediaClientConnection.h"

#include "ASIO/Processor.h"
#include "Protocols/IProtocol.h"
#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kvx::MTE::MediaClientConnection;
using kvx::MTE::TCPStats;
using testsupport::onLoop;
using testsupport::waitFor;

namespace {

// What the connection's protocol saw, readable from the test thread.
struct Seen {
  // Guards the three fields below: the loop thread writes them while the test thread polls, so
  // reads from the test go through the methods.
  std::mutex mutex;
  std::string data;
  bool connected = false;
  bool closed = false;

  // Returns a copy made under the lock, so the caller can compare it while more data arrives.
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex);
    return data;
  }
  bool isConnected() {
    std::lock_guard<std::mutex> lock(mutex);
    return connected;
  }
  bool isClosed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }
};

// Reads whatever arrives (first waiting for readability with a zero-length
// request, so that empty completions reach the connection too).
class RecordingProtocol : public Protocols::IProtocol {
public:
  // The 1500-byte buffer is much smaller than the test data, so 70000 bytes take at least 47
  // reads. Seen is shared with the test, so it stays readable after the protocol is gone.
  explicit RecordingProtocol(std::shared_ptr<Seen> seen) : m_seen(std::move(seen)), m_buf(1500) {}

  void onConnected(ASIO::IOStream* s) override {
    Protocols::IProtocol::onConnected(s);
    {
      // The inner scope gives up the lock before requestData below, so a callback made from inside
      // that call could still take this mutex, which is not recursive.
      std::lock_guard<std::mutex> lock(m_seen->mutex);
      m_seen->connected = true;
    }
    s->readMode = ASIO::IOStream::ReadSome;
    // A null buffer of size 0 asks only for readability; its completion reaches onDataReceived
    // with null data and starts the alternation there.
    s->requestData(nullptr, 0);
  }
  bool onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) override {
    if (data && size) {
      std::lock_guard<std::mutex> lock(m_seen->mutex);
      m_seen->data.append(static_cast<const char*>(data), size);
    }
    // Alternate between waiting for readability and reading.
    if (data) {
      // The two reference parameters describe the next request on return. After a real read they
      // go back to null and 0, which waits for readability again.
      data = nullptr;
      size = 0;
    } else {
      // Null data means that the wait has ended, so the next request offers the real buffer.
      data = m_buf.data();
      size = m_buf.size();
    }
    return true;
  }
  void onClose(ASIO::IOStream*) override {
    std::lock_guard<std::mutex> lock(m_seen->mutex);
    m_seen->closed = true;
  }

private:
  std::shared_ptr<Seen> m_seen;
  std::vector<char> m_buf;
};

// Makes bytes whose position can be checked: 131 is odd, so 256 neighbouring bytes all differ, and
// the seed tells streams apart. With seed 3, byte 2 is (262 + 3) & 0xFF = 9.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

class MediaClientConnectionTest : public ::testing::Test {
protected:
  MediaClientConnectionTest() : loop("VXTcpStatsLoop") {}
  void SetUp() override { loop.start(); }
  void TearDown() override {
    // The closing calls need a running loop, so they come before stop(), and dropping the
    // references follows the close.
    for (auto& c : conns)
      onLoop(loop, [&c] {
        c->close();
        return 0;
      });
    conns.clear();
    loop.stop(true);
  }

  boost::shared_ptr<MediaClientConnection> create(TCPStats* stats, std::shared_ptr<Seen> seen) {
    boost::shared_ptr<MediaClientConnection> c(new MediaClientConnection(
        stats, loop.ioService(), new RecordingProtocol(seen), "TestMedia"));
    // The fixture keeps its own reference, so teardown can close the connection even when a failed
    // ASSERT leaves the test early.
    conns.push_back(c);
    return c;
  }
  void connect(const boost::shared_ptr<MediaClientConnection>& c) {
    onLoop(loop, [&] {
      c->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
  }
  void send(const boost::shared_ptr<MediaClientConnection>& c, const std::string& bytes) {
    // The lambda borrows the caller's bytes by reference, which works because onLoop does not
    // return before the lambda has run.
    onLoop(loop, [&] {
      c->sendRaw(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
      return 0;
    });
  }

  ASIO::Processor loop;
  testsupport::RawListener listener;
  std::vector<boost::shared_ptr<MediaClientConnection>> conns;
};

} // namespace

TEST(TCPStatsTest, StartsAtZeroAndAddsIn64Bits) {
  RefObj::Ptr<TCPStats> s(new TCPStats, RefCounting::Adopt);
  EXPECT_EQ(0u, s->bytesSent());
  EXPECT_EQ(0u, s->bytesRecv());
  // Past 4 GiB the counters keep counting (a long screen share moves that).
  for (int i = 0; i < 3; ++i)
    s->onSent(0xFFFFFFFFul);
  s->onRecv(5);
  s->onRecv(0);
  s->onRecv(7);
  // The sum is 12884901885. A 32-bit counter would have wrapped to 4294967293. The zero-length
  // receive above must change nothing.
  EXPECT_EQ(3ull * 0xFFFFFFFFull, s->bytesSent());
  EXPECT_EQ(12u, s->bytesRecv());
}

TEST(TCPStatsTest, ConcurrentAdditionsAreNotLost) {
  RefObj::Ptr<TCPStats> s(new TCPStats, RefCounting::Adopt);
  std::vector<std::thread> threads;
  // Four threads add to the same two counters; an addition that is not atomic would lose some of
  // the 80000 calls on each.
  for (unsigned t = 0; t < 4; ++t)
    threads.emplace_back([&s, t] {
      for (unsigned i = 0; i < 20000; ++i) {
        s->onSent(t + 1);
        s->onRecv(1);
      }
    });
  for (auto& t : threads)
    t.join();
  // Thread t adds t + 1 per round, so the sum is 20000 * 10 = 200000. It is read after the joins,
  // when no thread is still adding.
  EXPECT_EQ(20000u * (1 + 2 + 3 + 4), s->bytesSent());
  EXPECT_EQ(4u * 20000u, s->bytesRecv());
}

TEST_F(MediaClientConnectionTest, CountsWhatItMovesBothWays) {
  RefObj::Ptr<TCPStats> stats(new TCPStats, RefCounting::Adopt);
  auto seen = std::make_shared<Seen>();
  auto c = create(stats.get(), seen);
  connect(c);
  testsupport::RawSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([&] { return seen->isConnected(); }));

  // Several pieces so that several completions, empty ones included, occur.
  const std::string in = pattern(70000, 3);
  for (size_t off = 0; off < in.size(); off += 7000)
    ASSERT_TRUE(peer.send(in.substr(off, 7000)));
  // Waits for the length first, since the ten pieces may arrive in reads of other sizes; content
  // and order are compared afterwards.
  ASSERT_TRUE(waitFor([&] { return seen->received().size() >= in.size(); }));
  EXPECT_EQ(in, seen->received());
  // There is no further wait here, so the bytes must already be counted when the protocol receives
  // them.
  EXPECT_EQ(in.size(), stats->bytesRecv());

  const std::string a = pattern(1234, 5), b = pattern(40000, 9);
  send(c, a);
  send(c, b);
  EXPECT_EQ(a + b, peer.recv(a.size() + b.size()));
  EXPECT_EQ(a.size() + b.size(), stats->bytesSent());
  EXPECT_EQ(in.size(), stats->bytesRecv());
}

TEST_F(MediaClientConnectionTest, CountsSentBytesWhenQueuedNotWhenTheyLeave) {
  RefObj::Ptr<TCPStats> stats(new TCPStats, RefCounting::Adopt);
  auto seen = std::make_shared<Seen>();
  auto c = create(stats.get(), seen);
  // Not connected yet: the buffer waits in the queue but is counted already.
  const std::string early = pattern(500, 1);
  send(c, early);
  EXPECT_EQ(early.size(), stats->bytesSent());
  connect(c);
  testsupport::RawSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(early, peer.recv(early.size()));
  // The count stays at 500 after the peer has read the data: writing out the queue must not add
  // the same bytes a second time.
  EXPECT_EQ(early.size(), stats->bytesSent());
  EXPECT_EQ(0u, stats->bytesRecv());
}

TEST_F(MediaClientConnectionTest, ConnectionsShareOneRecordAndKeepItAlive) {
  auto* raw = new TCPStats;
  RefObj::Ptr<TCPStats> stats(raw, RefCounting::Adopt);
  auto seen1 = std::make_shared<Seen>(), seen2 = std::make_shared<Seen>();
  auto c1 = create(raw, seen1);
  auto c2 = create(raw, seen2);
  // One reference is held by the test's pointer and one by each connection. Once the pointer is
  // reset, raw is valid only through the connections.
  EXPECT_EQ(3, raw->refCount());
  // The creator lets go; the connections still count into the record.
  stats.reset();
  EXPECT_EQ(2, raw->refCount());

  // Each connection is accepted before the next one connects, so p1 belongs to c1 and p2 to c2.
  connect(c1);
  testsupport::RawSocket p1 = listener.accept();
  connect(c2);
  testsupport::RawSocket p2 = listener.accept();
  ASSERT_TRUE(p1.valid() && p2.valid());
  ASSERT_TRUE(waitFor([&] { return seen1->isConnected() && seen2->isConnected(); }));
  ASSERT_TRUE(p1.send(pattern(300, 2)));
  ASSERT_TRUE(p2.send(pattern(200, 4)));
  send(c1, pattern(11, 0));
  send(c2, pattern(22, 0));
  // 300 + 200 bytes arrive through two sockets in any order, so the wait is on the shared sum.
  ASSERT_TRUE(waitFor([&] { return raw->bytesRecv() == 500; }));
  EXPECT_EQ(33u, raw->bytesSent());
  EXPECT_EQ(33u, p1.recv(11).size() + p2.recv(22).size());

  // The last connection to go releases the record: a second reference taken
  // here shows the count falling to it alone.
  RefObj::Ptr<TCPStats> watch(raw);
  for (auto& c : conns)
    onLoop(loop, [&c] {
      c->close();
      return 0;
    });
  // The vector, c1 and c2 all hold references, so all have to go before the record can be
  // released. Teardown then finds an empty vector.
  conns.clear();
  c1.reset();
  c2.reset();
  // Polled because the loop thread may drop its last reference a little after the resets above.
  ASSERT_TRUE(waitFor([&] { return watch->refCount() == 1; }));
  EXPECT_EQ(500u, watch->bytesRecv());
}

TEST_F(MediaClientConnectionTest, WithoutARecordItWorksAndCountsNothing) {
  auto seen = std::make_shared<Seen>();
  // A null record is a permitted argument: traffic must flow both ways while there is nowhere to
  // count it.
  auto c = create(nullptr, seen);
  EXPECT_EQ(nullptr, c->stats());
  connect(c);
  testsupport::RawSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(waitFor([&] { return seen->isConnected(); }));
  ASSERT_TRUE(peer.send("hello"));
  ASSERT_TRUE(waitFor([&] { return seen->received() == "hello"; }));
  send(c, "world");
  EXPECT_EQ("world", peer.recv(5));
}
