#include "ASIO/SocketImpl.h"
#include "ASIO/StreamFixture.h"
#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/bad_address_cast.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

using namespace AsioTest;
using ASIO::IOStream;

TEST_F(StreamTest, EndpointQueriesAndSocketOptions) {
  create();
  EXPECT_THROW(conn->remoteName(), boost::system::system_error);
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  onLoop(loop, [this] {
    EXPECT_EQ("127.0.0.1:" + std::to_string(listener.port()), conn->remoteName());
    EXPECT_EQ("127.0.0.1:" + std::to_string(conn->localPort()), conn->localName());
    EXPECT_EQ(listener.port(), conn->remotePort());
    EXPECT_EQ(0x7F000001u, conn->remoteIp4());
    EXPECT_EQ(0x7F000001u, conn->localIp4());
    EXPECT_FALSE(conn->isIPv6());
    ASIO::IPv6Addr a6;
    EXPECT_THROW(conn->remoteIPv6(a6), boost::asio::ip::bad_address_cast);
    conn->setSysSNDBuf(65536);
    conn->setSysRCVBuf(65536);
    EXPECT_GE(conn->getSysSNDBuf(), 4096);
    EXPECT_GE(conn->getSysRCVBuf(), 4096);
    conn->setNoDelay(true);
    EXPECT_EQ(conn.get(), conn->llIOStream());
    EXPECT_EQ(conn.get(), conn->hlIOStream());
    EXPECT_STREQ("READ", conn->op2name(IOStream::OpRead));
    EXPECT_STREQ("WRITE", conn->op2name(IOStream::OpWrite));
    EXPECT_STREQ("RESOLVE", conn->op2name(IOStream::OpResolve));
    EXPECT_STREQ("CONNECT", conn->op2name(IOStream::OpConnect));
    EXPECT_STREQ("UNKNOWN", conn->op2name(77));
    return 0;
  });
}

TEST_F(StreamTest, IdleTimeoutClosesASilentStreamAfterItsTicks) {
  create();
  int keepAlive = 1;
  // The first tick is answered "alive"; after that the stream is left alone.
  proto->idleHook = [keepAlive](int, int) mutable { return keepAlive-- > 0; };
  onLoop(loop, [this] {
    conn->setIOTimeOut(1, 10); // ticks of 100 ms
    return 0;
  });
  auto started = std::chrono::steady_clock::now();
  connectPeer();
  ASSERT_TRUE(ev->waitClosed());
  auto elapsed = std::chrono::steady_clock::now() - started;
  std::vector<int> ticks = ev->read<std::vector<int>>([this] { return ev->idleReadTicks; });
  std::vector<int> expected{9, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(expected, ticks);
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_EQ(110, ev->errorCodes[0]);
  EXPECT_EQ("IO Timeout", ev->errorTexts[0]);
  EXPECT_TRUE(ev->errorBeforeClose);
  // Ten idle ticks of 100 ms have passed before the eleventh closed it.
  EXPECT_GE(elapsed, 1000ms);
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(StreamTest, ReceivedDataResetsTheIdleCount) {
  create();
  onLoop(loop, [this] {
    conn->setIOTimeOut(1, 10);
    return 0;
  });
  connectPeer();
  // The byte leaves at the third idle tick, from the loop itself: however
  // late the test thread runs on a loaded machine, it arrives with seven
  // ticks to spare.
  std::atomic<bool> sent{false};
  onLoop(loop, [this, &sent] {
    proto->idleHook = [this, &sent, ticks = 0](int, int) mutable {
      if (++ticks == 3) sent = peer.send("x");
      return false;
    };
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return sent.load(); }));
  ASSERT_TRUE(ev->waitData(1));
  ASSERT_TRUE(ev->waitClosed());
  std::vector<int> ticks = ev->read<std::vector<int>>([this] { return ev->idleReadTicks; });
  // Somewhere after the byte arrived the count starts again at 9.
  auto restart = std::find(ticks.begin() + 1, ticks.end(), 9);
  ASSERT_NE(ticks.end(), restart);
  EXPECT_EQ(1, ticks.back());
  EXPECT_EQ(110, ev->errorCodes.at(0));
}

TEST_F(StreamTest, QueueLimitCountsTheBytesAlreadyQueued) {
  LogCapture log(Log::FLT);
  createAndConnect();
  onLoop(loop, [this] {
    conn->sendQueueLimit = 1000;
    std::string a(999, 'a'), b(5000, 'b');
    conn->sendRaw(a.data(), 999, 0);
    conn->sendRaw(b.data(), 5000, 0);
    EXPECT_EQ(5999u, conn->bytesInSendQueue());
    EXPECT_EQ(2u, conn->buffersInSendQueue());
    conn->sendRaw("c", 1, 0);
    EXPECT_EQ(IOStream::Closing, conn->getState());
    EXPECT_EQ(5999u, conn->bytesInSendQueue());
    return 0;
  });
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(1u, log.count("send queue overflow (have 5999 limit 1000)"));
  EXPECT_EQ(0u, ev->errorCount());
  std::string got = peer.recvUntilClosed();
  // Whatever was already on its way, the overflowing buffer never is.
  EXPECT_LE(got.size(), 999u + 5000u);
  EXPECT_EQ(std::string::npos, got.find('c'));
}

TEST_F(StreamTest, APeerThatNeverReadsTriggersTheOverflow) {
  LogCapture log(Log::FLT);
  int small = 4096;
  setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  create();
  ASIO::Timer* pump = nullptr;
  proto->connectedHook = [&](IOStream* s) {
    s->setSysSNDBuf(8192);
    s->sendQueueLimit = 256 * 1024;
    pump = new ASIO::Timer(ctx());
    pump->start(1, [s] {
      std::string chunk(64 * 1024, 'x');
      s->sendRaw(chunk.data(), static_cast<unsigned>(chunk.size()), 0);
    });
    s->readMode = IOStream::ReadSome;
    s->requestData(proto->buffer.data(), 4096);
  };
  proto->closeHook = [&](IOStream*) {
    pump->stop();
    pump->release();
    pump = nullptr;
  };
  connectPeer();
  ASSERT_TRUE(ev->waitClosed());
  // The close is counted before the hook runs: the hook, which uses this
  // frame, is done once the loop takes the next call.
  EXPECT_TRUE(onLoop(loop, [&] { return pump == nullptr; }));
  EXPECT_EQ(1u, log.count("send queue overflow"));
  EXPECT_EQ(0u, ev->errorCount());
}

TEST_F(StreamTest, CloseAfterSendClosesOnceTheWriteIsDone) {
  createAndConnect();
  onLoop(loop, [this] {
    conn->sendBuffer(new Utils::Buffer(5, "first", Utils::IBuffer::CloseAfterSend));
    conn->sendRaw("second", 6, 0);
    return 0;
  });
  bool closed = false;
  EXPECT_EQ("first", peer.recvUntilClosed(10s, &closed));
  EXPECT_TRUE(closed);
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(0u, ev->errorCount());
  EXPECT_EQ(0, ev->read<int>([this] { return ev->allWritten; }));
}

TEST_F(StreamTest, SendsQueuedInOneHandlerLeaveInOneGatheredWrite) {
  createAndConnect();
  onLoop(loop, [this] {
    conn->sendRaw("aaa", 3, 0);
    conn->sendRaw("bbb", 3, Utils::IBuffer::NoDelay);
    conn->sendBuffer(new Utils::StrBuffer("ccc"));
    // The write starts once the handler is done, with all three.
    EXPECT_EQ(0u, conn->writeOperations());
    EXPECT_EQ(3u, conn->buffersInSendQueue());
    return 0;
  });
  EXPECT_EQ("aaabbbccc", peer.recv(9));
  ASSERT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->allWritten; }) == 1; }));
  onLoop(loop, [this] {
    EXPECT_EQ(1u, conn->writeOperations());
    EXPECT_TRUE(conn->isSendQueueEmpty());
    EXPECT_EQ(0u, conn->bytesInSendQueue());
    return 0;
  });
}

// Writes of one or more buffers, each 'N' (flagged NoDelay) or 'p' (plain),
// one write per step; `onAtWrite` is the no-delay option each write left
// with, `switches` the option changes the stream made for them.
struct NoDelayCase {
  const char* what;
  bool ownerSetsOn; // the owner switched no-delay on before the first write
  std::vector<std::string> writes;
  std::vector<int> onAtWrite;
  unsigned long switches;
};

class NoDelayAroundWrites : public StreamTest, public ::testing::WithParamInterface<NoDelayCase> {
protected:
  int noDelayOnSocket() {
    int on = -1;
    socklen_t len = sizeof on;
    if (::getsockopt(conn->socketImpl().socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on,
                     &len) != 0)
      return -1;
    return on ? 1 : 0;
  }
};

// No-delay is on for every write that carries a NoDelay buffer and off for
// every other (unless the owner switched it on), and the stream switches it
// only when the next write needs the other setting: nothing happens at a
// completion, so a write's setting is still there when it completed.
TEST_P(NoDelayAroundWrites, EachWriteLeavesWithTheSettingItsBuffersAsk) {
  const NoDelayCase& c = GetParam();
  createAndConnect();
  if (c.ownerSetsOn)
    onLoop(loop, [this] {
      conn->setNoDelay(true);
      return 0;
    });
  std::string expected;
  for (size_t i = 0; i < c.writes.size(); ++i) {
    onLoop(loop, [&] {
      for (char kind : c.writes[i]) {
        const std::string b(5, static_cast<char>('a' + i));
        conn->sendRaw(b.data(), 5, kind == 'N' ? Utils::IBuffer::NoDelay : 0);
        expected += b;
      }
      return 0;
    });
    ASSERT_TRUE(waitFor([&] {
      return ev->read<int>([this] { return ev->allWritten; }) == static_cast<int>(i + 1);
    }));
    EXPECT_EQ(c.onAtWrite[i], onLoop(loop, [this] { return noDelayOnSocket(); }))
        << "write " << i << " (" << c.writes[i] << ")";
  }
  EXPECT_EQ(expected, peer.recv(expected.size()));
  onLoop(loop, [&] {
    EXPECT_EQ(c.writes.size(), conn->writeOperations());
    EXPECT_EQ(c.switches, conn->noDelaySwitches());
    return 0;
  });
  EXPECT_EQ(0u, ev->errorCount());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, NoDelayAroundWrites,
    ::testing::Values(
        NoDelayCase{"every_write_ends_with_NoDelay", false, {"pN", "N", "ppN"}, {1, 1, 1}, 1},
        NoDelayCase{"plain_writes_never_switch", false, {"p", "pp", "p"}, {0, 0, 0}, 0},
        NoDelayCase{"alternating", false, {"N", "p", "pNp", "p", "N"}, {1, 0, 1, 0, 1}, 5},
        NoDelayCase{"owner_on_plain_writes_keep_it", true, {"p", "p"}, {1, 1}, 0},
        NoDelayCase{"owner_on_then_NoDelay_write_then_plain", true, {"p", "N", "p"}, {1, 1, 0}, 1}),
    [](const ::testing::TestParamInfo<NoDelayCase>& info) { return std::string(info.param.what); });

// Bytes i of a test buffer: a pattern that shows any byte out of place.
std::string patternBytes(size_t n, size_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (seed * 7 + i) % 23);
  return s;
}

// A write that the socket cannot take at once stays in flight until the
// peer reads: what is queued meanwhile waits and leaves in the next write.
TEST_F(StreamTest, SendsQueuedDuringAWriteLeaveInTheNextGatheredWrite) {
  createAndConnect();
  const std::string big = patternBytes(1200 * 1028, 3);
  onLoop(loop, [&] {
    conn->setSysSNDBuf(4096);
    conn->sendRaw(big.data(), static_cast<unsigned>(big.size()), 0);
    return 0;
  });
  // The socket filled and the write waits for room.
  ASSERT_TRUE(waitFor([this] { return onLoop(loop, [this] { return conn->writeCalls(); }) >= 2; }));
  onLoop(loop, [this] {
    EXPECT_EQ(1u, conn->writeOperations());
    conn->sendRaw("bbb", 3, Utils::IBuffer::NoDelay);
    conn->sendBuffer(new Utils::StrBuffer("ccc"));
    EXPECT_EQ(1u, conn->writeOperations());
    EXPECT_EQ(3u, conn->buffersInSendQueue());
    return 0;
  });
  EXPECT_EQ(0, ev->read<int>([this] { return ev->allWritten; }));
  EXPECT_EQ(big + "bbbccc", peer.recv(big.size() + 6));
  ASSERT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->allWritten; }) == 1; }));
  onLoop(loop, [this] {
    EXPECT_EQ(2u, conn->writeOperations());
    EXPECT_TRUE(conn->isSendQueueEmpty());
    return 0;
  });
  EXPECT_EQ(0u, ev->errorCount());
}

// A write that the socket takes at once completes in the handler that
// started it: the protocol hears of it without another trip through the
// loop, and a handler posted behind the start finds the queue empty.
TEST_F(StreamTest, AWriteTakenAtOnceCompletesInTheHandlerThatStartedIt) {
  createAndConnect();
  std::promise<std::pair<int, unsigned>> after;
  onLoop(loop, [this, &after] {
    conn->sendRaw("aaa", 3, 0);
    boost::asio::post(loop.ioService(), [this, &after] {
      after.set_value({ev->read<int>([this] { return ev->allWritten; }),
                       static_cast<unsigned>(conn->buffersInSendQueue())});
    });
    return 0;
  });
  const std::pair<int, unsigned> seen = after.get_future().get();
  EXPECT_EQ(1, seen.first);
  EXPECT_EQ(0u, seen.second);
  EXPECT_EQ("aaa", peer.recv(3));
  onLoop(loop, [this] {
    EXPECT_EQ(1u, conn->writeOperations());
    return 0;
  });
}

struct GatherCase {
  const char* what;
  std::vector<size_t> sizes; // bytes of each queued buffer
  int sndBuf;                // 0: the system's default
  bool peerWaits;            // the peer reads only once everything is queued
};

class GatheredWrite : public StreamTest, public ::testing::WithParamInterface<GatherCase> {};

// Every byte arrives once and in order, from one write of the whole queue,
// however many buffers it holds and however little the socket takes at a
// time.
TEST_P(GatheredWrite, DeliversTheWholeQueueInOrderFromOneWrite) {
  const GatherCase& c = GetParam();
  createAndConnect();
  std::string expected;
  for (size_t i = 0; i < c.sizes.size(); ++i)
    expected += patternBytes(c.sizes[i], i);
  onLoop(loop, [&] {
    if (c.sndBuf) conn->setSysSNDBuf(c.sndBuf);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string b = patternBytes(c.sizes[i], i);
      conn->sendRaw(b.data(), static_cast<unsigned>(b.size()), 0);
    }
    return 0;
  });
  if (c.peerWaits) {
    // The socket fills and the write waits for the peer to read.
    ASSERT_TRUE(
        waitFor([this] { return onLoop(loop, [this] { return conn->writeCalls(); }) >= 2; }));
    EXPECT_EQ(0, ev->read<int>([this] { return ev->allWritten; }));
  }
  EXPECT_EQ(expected, peer.recv(expected.size()));
  ASSERT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->allWritten; }) == 1; }));
  onLoop(loop, [&] {
    EXPECT_EQ(1u, conn->writeOperations());
    EXPECT_TRUE(conn->isSendQueueEmpty());
    EXPECT_EQ(0u, conn->bytesInSendQueue());
    if (!c.peerWaits) {
      // One system call per IOV_MAX buffers.
      const size_t perCall = IOV_MAX;
      EXPECT_EQ((c.sizes.size() + perCall - 1) / perCall, conn->writeCalls());
    }
    return 0;
  });
  EXPECT_EQ(0u, ev->errorCount());
}

std::vector<size_t> repeated(size_t count, size_t size) {
  return std::vector<size_t>(count, size);
}

std::vector<size_t> oddSizes(size_t count) {
  std::vector<size_t> v;
  const size_t sizes[] = {1, 7, 4099, 0, 65537, 333, 1028, 2, 16384, 9999};
  for (size_t i = 0; i < count; ++i)
    v.push_back(sizes[i % (sizeof(sizes) / sizeof(sizes[0]))]);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Queues, GatheredWrite,
    ::testing::Values(GatherCase{"hundred_small_buffers", repeated(100, 100), 0, false},
                      GatherCase{"more_than_IOV_MAX_buffers", repeated(2500, 3), 0, false},
                      GatherCase{"full_socket_odd_sizes", oddSizes(120), 4096, true},
                      GatherCase{"full_socket_many_buffers", repeated(1200, 1028), 4096, true}),
    [](const ::testing::TestParamInfo<GatherCase>& info) { return std::string(info.param.what); });

TEST_F(StreamTest, SendQueuedNowStartsTheWriteInsideTheHandler) {
  createAndConnect();
  onLoop(loop, [this] {
    conn->sendQueuedNow();
    // Nothing queued: nothing to write.
    EXPECT_EQ(0u, conn->writeOperations());
    conn->sendRaw("aaa", 3, 0);
    conn->sendQueuedNow();
    EXPECT_EQ(1u, conn->writeOperations());
    // The write is in flight: later buffers wait for it, asked or not.
    conn->sendRaw("bbb", 3, 0);
    conn->sendQueuedNow();
    conn->sendBuffer(new Utils::StrBuffer("ccc"));
    EXPECT_EQ(1u, conn->writeOperations());
    return 0;
  });
  EXPECT_EQ("aaabbbccc", peer.recv(9));
  ASSERT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->allWritten; }) == 1; }));
  onLoop(loop, [this] {
    // The start posted by the first send found the write running and left it.
    EXPECT_EQ(2u, conn->writeOperations());
    EXPECT_TRUE(conn->isSendQueueEmpty());
    return 0;
  });
}

TEST_F(StreamTest, SendQueuedNowBeforeTheConnectionWaitsForIt) {
  create();
  onLoop(loop, [this] {
    conn->sendRaw("early", 5, 0);
    conn->sendQueuedNow();
    EXPECT_EQ(0u, conn->writeOperations());
    return 0;
  });
  connectPeer();
  EXPECT_EQ("early", peer.recv(5));
}

// Closed at once (false) or by a posted close (true) in the handler that sent.
class CloseRightAfterASend : public StreamTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseRightAfterASend, StillSendsWhatWasQueued) {
  const bool posted = GetParam();
  createAndConnect();
  onLoop(loop, [this, posted] {
    conn->sendRaw("bye", 3, 0);
    if (posted)
      conn->postClose(true);
    else
      conn->close();
    return 0;
  });
  bool closed = false;
  EXPECT_EQ("bye", peer.recvUntilClosed(10s, &closed));
  EXPECT_TRUE(closed);
}

INSTANTIATE_TEST_SUITE_P(CloseOrPostClose, CloseRightAfterASend, ::testing::Bool());

TEST_F(StreamTest, DataQueuedBeforeTheConnectionLeavesFirst) {
  create();
  unsigned long writesAtConnect = 99;
  proto->connectedHook = [&](IOStream*) { writesAtConnect = conn->writeOperations(); };
  onLoop(loop, [this] {
    conn->sendRaw("early", 5, 0);
    EXPECT_EQ(5u, conn->bytesInSendQueue());
    EXPECT_EQ(0u, conn->writeOperations());
    return 0;
  });
  connectPeer();
  EXPECT_EQ("early", peer.recv(5));
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  // The hook ran on the loop after the count was noted.
  EXPECT_EQ(1u, onLoop(loop, [&] { return writesAtConnect; }));
}

TEST_F(StreamTest, FlushAndCloseDrainsTheQueueFirst) {
  createAndConnect();
  const size_t big = 2 * 1024 * 1024;
  onLoop(loop, [&] {
    std::string data(big, 'z');
    conn->sendRaw(data.data(), static_cast<unsigned>(big), 0);
    conn->flushAndClose();
    EXPECT_EQ(IOStream::Flushing, conn->getState());
    conn->flushAndClose(); // only logs
    EXPECT_EQ(IOStream::Flushing, conn->getState());
    conn->sendRaw("late", 4, 0); // refused while flushing
    return 0;
  });
  bool closed = false;
  std::string got = peer.recvUntilClosed(10s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(big, got.size());
  EXPECT_EQ(std::string::npos, got.find("late"));
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(0, ev->read<int>([this] { return ev->allWritten; }));
  EXPECT_EQ(0u, ev->errorCount());
}

TEST_F(StreamTest, FlushAndCloseOnAnEmptyQueueClosesAtOnce) {
  createAndConnect();
  EXPECT_EQ(IOStream::Closed, onLoop(loop, [this] {
              conn->flushAndClose();
              return conn->getState();
            }));
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(StreamTest, FlushAndCloseWhileConnectingIsKept) {
  create();
  onLoop(loop, [this] {
    conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
    conn->sendRaw("bye", 3, 0);
    conn->flushAndClose();
    EXPECT_EQ(IOStream::Connecting, conn->getState());
    return 0;
  });
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  bool closed = false;
  EXPECT_EQ("bye", peer.recvUntilClosed(10s, &closed));
  EXPECT_TRUE(closed);
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(1, ev->closeCount());
  // The protocol asked to close: it is not told about the connection.
  EXPECT_EQ(0, ev->connectCount());
}

TEST_F(StreamTest, PostCloseFromAnotherThread) {
  LogCapture log(Log::DBG);
  createAndConnect();
  EXPECT_EQ(IOStream::Connected, onLoop(loop, [this] {
              conn->postClose(false);
              return conn->getState();
            }));
  ASSERT_TRUE(ev->waitClosed());
  conn->postClose(true); // from the test thread, on a closed stream
  EXPECT_TRUE(log.contains("postClose() ignored, connection state is 5"));
  EXPECT_EQ(1, ev->closeCount());
}

TEST_F(StreamTest, PostCloseRacingWithTheLoopClosesOnce) {
  for (int i = 0; i < 20; ++i) {
    auto events = std::make_shared<Events>();
    auto* p = new ScriptProtocol(events);
    boost::shared_ptr<ASIO::ClientConnection> c(new ASIO::ClientConnection(ctx(), p, "RaceConn"));
    onLoop(loop, [&] {
      c->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
    PeerSocket s = listener.accept();
    ASSERT_TRUE(s.valid());
    s.send("data");
    c->postClose(true);
    s.close(); // the peer's close races with the posted one
    ASSERT_TRUE(events->waitClosed());
    loopTurns(loop);
    EXPECT_EQ(1, events->closeCount());
    c.reset();
  }
}

TEST_F(StreamTest, PushedBackBytesAreServedFirstAndNeverInsideTheCall) {
  create();
  std::vector<unsigned long> sizes;
  bool insideCall = false;
  proto->connectedHook = [&](IOStream* s) {
    s->readMode = IOStream::ReadSome;
    s->returnData("01234", 5);
    s->returnData("56789", 5);
    insideCall = true;
    s->requestData(proto->buffer.data(), 4);
    insideCall = false;
  };
  proto->dataHook = [&](IOStream* s, void*& data, unsigned long& size) {
    EXPECT_FALSE(insideCall);
    sizes.push_back(size);
    data = proto->buffer.data();
    size = sizes.size() == 1 ? 10 : proto->buffer.size();
    if (sizes.size() == 2) {
      EXPECT_EQ(nullptr, s->returned); // everything handed out: freed
    }
    return true;
  };
  connectPeer();
  ASSERT_TRUE(ev->waitData(10));
  peer.send("ab");
  ASSERT_TRUE(ev->waitData(12));
  EXPECT_EQ("0123456789ab", ev->received());
  std::vector<unsigned long> got = onLoop(loop, [&] { return sizes; });
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(4u, got[0]);
  EXPECT_EQ(6u, got[1]);
}

TEST_F(StreamTest, ReadAllPartlyFilledByPushedBackBytesCompletesTheWholeBlock) {
  create();
  std::vector<std::string> blocks;
  proto->connectedHook = [&](IOStream* s) {
    s->readMode = IOStream::ReadAll;
    s->returnData("abc", 3);
    s->requestData(proto->buffer.data(), 8);
  };
  proto->dataHook = [&](IOStream*, void*& data, unsigned long& size) {
    EXPECT_EQ(static_cast<void*>(proto->buffer.data()), data);
    blocks.emplace_back(static_cast<const char*>(data), size);
    data = proto->buffer.data();
    size = 8;
    return true;
  };
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  peer.sendBytewise("defgh");
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [&] { return blocks.size(); }) == 1; }));
  EXPECT_EQ("abcdefgh", onLoop(loop, [&] { return blocks.at(0); }));
}

TEST_F(StreamTest, ZeroByteReadSomeCompletesWhenReadable) {
  create();
  std::vector<unsigned long> sizes;
  proto->connectedHook = [&](IOStream* s) {
    s->readMode = IOStream::ReadSome;
    s->requestData(proto->buffer.data(), 0);
  };
  proto->dataHook = [&](IOStream*, void*& data, unsigned long& size) {
    sizes.push_back(size);
    data = proto->buffer.data();
    size = proto->buffer.size();
    return true;
  };
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  peer.send("x");
  ASSERT_TRUE(ev->waitData(1));
  onLoop(loop, [&] {
    ASSERT_EQ(2u, sizes.size());
    EXPECT_EQ(0u, sizes[0]);
    EXPECT_EQ(1u, sizes[1]);
  });
}

TEST_F(StreamTest, PeerCloseIsAReadErrorThenOneClose) {
  createAndConnect();
  peer.close();
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_EQ(boost::asio::error::eof, ev->errorCodes[0]);
  EXPECT_TRUE(ev->errorBeforeClose);
  EXPECT_EQ(1, ev->closeCount());
}

TEST_F(StreamTest, ProtocolExceptionBecomesAReadError) {
  LogCapture log(Log::FLT);
  create();
  proto->dataHook = [](IOStream*, void*&, unsigned long&) -> bool { throw Exception("bad data"); };
  connectPeer();
  peer.send("boom");
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_EQ(-1, ev->errorCodes[0]);
  EXPECT_EQ("bad data", ev->errorTexts[0]);
  EXPECT_TRUE(log.contains("Exception in TestConn::onDataReceived - bad data"));
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(StreamTest, LateEventsAreIgnoredAndCloseIsReportedOnce) {
  LogCapture log(Log::FLT | Log::WRN);
  createAndConnect();
  onLoop(loop, [this] {
    conn->iosOnConnected();
    std::string data(4 * 1024 * 1024, 'q');
    conn->sendRaw(data.data(), static_cast<unsigned>(data.size()), 0); // write in flight
    conn->close();
    conn->close();
    conn->postClose(true);
    conn->sendRaw("x", 1, 0);
    return 0;
  });
  EXPECT_TRUE(log.contains("Ignore onConnected in state 2"));
  EXPECT_TRUE(log.contains("ignore data for connection state 5"));
  EXPECT_TRUE(peer.waitClosed());
  loopTurns(loop); // the aborted write and the close have been handled
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_EQ(0, ev->read<int>([this] { return ev->allWritten; }));
  EXPECT_EQ(0u, ev->errorCount());
}

TEST_F(StreamTest, AStreamLivesOnItsPendingOperationsAndOwnsItsProtocol) {
  createAndConnect();
  boost::weak_ptr<ASIO::ClientConnection> weak = conn;
  conn.reset(); // the read in flight keeps it
  ASSERT_TRUE(peer.send("ping"));
  ASSERT_TRUE(ev->waitData(4));
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(0, ev->read<int>([this] { return ev->destroyed; }));
  peer.close();
  ASSERT_TRUE(ev->waitClosed());
  // After the close nothing holds it: the stream and its protocol are gone.
  EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
  EXPECT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->destroyed; }) == 1; }));
}

// Linux reports twice the buffer size that was set; the getters give back
// the size as set.
TEST_F(StreamTest, SystemBufferSizesAreHalfWhatTheSystemReports) {
  createAndConnect();
  onLoop(loop, [this] {
    for (int size : {8192, 65536}) {
      conn->setSysSNDBuf(size);
      conn->setSysRCVBuf(size);
      EXPECT_EQ(size, conn->getSysSNDBuf());
      EXPECT_EQ(size, conn->getSysRCVBuf());
    }
    return 0;
  });
}

// A peer that resets the link: the next write fails, the protocol hears of it
// as a write error and the stream closes once.
TEST_F(StreamTest, WriteErrorIsReportedAsAWriteError) {
  create();
  // No read: the reset can only show up on the write.
  proto->connectedHook = [](IOStream*) {};
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  struct linger lg = {1, 0};
  setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  peer.close();
  // Writes until the reset the peer's close sent back fails one.
  ASSERT_TRUE(waitFor([this] {
    onLoop(loop, [this] {
      std::string data(64 * 1024, 'w');
      conn->sendRaw(data.data(), static_cast<unsigned>(data.size()), 0);
      return 0;
    });
    return ev->closeCount() > 0;
  }));
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpWrite, ev->errorOps[0]);
  EXPECT_TRUE(ev->errorCodes[0] == ECONNRESET || ev->errorCodes[0] == EPIPE) << ev->errorCodes[0];
  EXPECT_EQ(1, ev->closeCount());
}

namespace {

// Reports 5 bytes while it is queued and gathered, 3 once the write is done:
// the queue's bookkeeping then no longer adds up.
class ShrinkingBuffer : public Utils::IBuffer {
public:
  const void* bufferData() const override { return "abcde"; }
  unsigned bufferSize() const override { return m_calls++ < 2 ? 5 : 3; }
  void destroyBuffer() override { delete this; }

private:
  mutable int m_calls = 0;
};

// Freed, then fails.
class ThrowingBuffer : public Utils::IBuffer {
public:
  const void* bufferData() const override { return "abc"; }
  unsigned bufferSize() const override { return 3; }
  void destroyBuffer() override {
    delete this;
    throw std::runtime_error("buffer release failed");
  }
};

} // namespace

// Failures inside the write completion become write errors, with the
// exception's log line.
TEST_F(StreamTest, ExceptionsInTheWriteCompletionBecomeWriteErrors) {
  struct Case {
    std::function<Utils::IBuffer*()> make;
    const char* logLine;
    const char* errorText;
  };
  const Case cases[] = {
      {[] { return new ShrinkingBuffer; },
       "Exception in TestConn::iosWriteComplete - OutputQueue::iosWriteComplete() - first buffer "
       "size is 3 but transfered 5 bytes",
       "OutputQueue::iosWriteComplete() - first buffer size is 3 but transfered 5 bytes"},
      {[] { return new ThrowingBuffer; },
       "STD::EXCEPTION in TestConn::iosWriteComplete - buffer release failed",
       "buffer release failed"},
  };
  for (const Case& c : cases) {
    LogCapture log(Log::FLT);
    ev = std::make_shared<Events>();
    createAndConnect();
    onLoop(loop, [&] {
      conn->sendBuffer(c.make());
      return 0;
    });
    ASSERT_TRUE(ev->waitClosed()) << c.logLine;
    ASSERT_EQ(1u, ev->errorCount());
    EXPECT_EQ(IOStream::OpWrite, ev->errorOps[0]);
    EXPECT_EQ(-1, ev->errorCodes[0]);
    EXPECT_EQ(c.errorText, ev->errorTexts[0]);
    EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    closeOnLoop(conn);
    peer = PeerSocket();
  }
}
