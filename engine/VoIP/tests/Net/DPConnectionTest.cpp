/*
 * Checks how DPTransportStat turns the fate of DPConnections into a server and a peer balance,
 * which decide whether direct connections are allowed for kind 1 (server) and kind 2 (peer).
 * startMonitoring puts a connection into the slot of its kind; an approval or a failure empties
 * the slot and may move both balances. The first suite makes these calls by hand on connections
 * that never connect. The second lets real loopback sockets, closes and the approval timer cause
 * them on an event loop, so there the statistics are read on that loop.
 */
#include "DPConnection.h"

#include "ASIO/Processor.h"
#include "Log/LogCapture.h"
#include "NetSettings.h"
#include "Protocols/IProtocol.h"
#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using kvx::DPConnection;
using kvx::DPTransportStat;
using testsupport::onLoop;
using testsupport::waitFor;

namespace {

// Reads and drops whatever arrives; remembers the close.
class SinkProtocol : public Protocols::IProtocol {
public:
  // A null counter means that closes are not counted, as in the suite without real connections.
  explicit SinkProtocol(std::atomic<int>* closes = nullptr) : m_closes(closes) {}
  void onConnected(ASIO::IOStream* s) override {
    Protocols::IProtocol::onConnected(s);
    s->readMode = ASIO::IOStream::ReadSome;
    s->requestData(m_buf, sizeof(m_buf));
  }
  // Offers the same buffer again for the next read, so old bytes are overwritten. A message longer
  // than the 512 bytes arrives in several rounds.
  bool onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) override {
    data = m_buf;
    size = sizeof(m_buf);
    return true;
  }
  void onClose(ASIO::IOStream*) override {
    if (m_closes) ++*m_closes;
  }

private:
  // Belongs to the fixture; atomic because the loop raises it while the test's thread polls it.
  std::atomic<int>* m_closes;
  char m_buf[512];
};

// Both balances read together, so that one trip to the loop gives a matching pair.
struct Balances {
  int server;
  int peer;
};

// Lets a test change the process-wide settings through `->` and puts the saved copy back when it
// goes out of scope, even if an assertion ends the test early.
class ScopedNetSettings {
public:
  ScopedNetSettings() : m_saved(kvx::NetSettings::current()) {}
  ~ScopedNetSettings() { kvx::NetSettings::current() = m_saved; }
  kvx::NetSettings* operator->() { return &kvx::NetSettings::current(); }

private:
  kvx::NetSettings m_saved;
};

// Connections that are never connected: the statistics' rules alone.
class DPTransportStatTest : public ::testing::Test {
protected:
  // The connection gets no byte counters (null). The fixture keeps a reference, so a connection
  // stays alive after the test's own pointer is gone and can't leave its slot by being destroyed.
  boost::shared_ptr<DPConnection> make(bool viaGateway) {
    boost::shared_ptr<DPConnection> c(
        new DPConnection(nullptr, viaGateway, io, new SinkProtocol()));
    conns.push_back(c);
    return c;
  }
  static Balances balances(DPTransportStat& s) { return {s.serverBalance(), s.peerBalance()}; }

  // Declared before conns, so the connections are destroyed before the io_context they were built
  // on.
  boost::asio::io_context io;
  std::vector<boost::shared_ptr<DPConnection>> conns;
  RefObj::Ptr<DPTransportStat> stat{new DPTransportStat(), RefCounting::Adopt};
};

TEST_F(DPTransportStatTest, FreshStatisticsAllowDirectForBothKinds) {
  EXPECT_EQ(1, stat->serverBalance());
  EXPECT_EQ(1, stat->peerBalance());
  EXPECT_TRUE(stat->isDirectoAllowed(1));
  EXPECT_TRUE(stat->isDirectoAllowed(2));
  ASSERT_NE(nullptr, stat->tcpStats());
  EXPECT_EQ(nullptr, stat->serverConnection());
  EXPECT_EQ(nullptr, stat->peerConnection());
}

// Each direct failure takes 1 from both balances. From 1/1 the sixth failure reaches -5/-5 and the
// seventh leaves it there, which shows the lower bound.
TEST_F(DPTransportStatTest, DirectFailuresLowerBothBalancesDownToMinusFive) {
  // Kinds alternate: both balances move whatever the kind.
  const Balances expected[] = {{0, 0}, {-1, -1}, {-2, -2}, {-3, -3}, {-4, -4}, {-5, -5}, {-5, -5}};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    auto c = make(false);
    c->startMonitoring(stat.get(), i % 2 ? 2 : 1);
    stat->onConnectionFailed(c.get());
    Balances b = balances(*stat);
    EXPECT_EQ(expected[i].server, b.server) << "failure " << i + 1;
    EXPECT_EQ(expected[i].peer, b.peer) << "failure " << i + 1;
  }
  EXPECT_FALSE(stat->isDirectoAllowed(1));
  EXPECT_FALSE(stat->isDirectoAllowed(2));
}

// Each approval of a direct connection adds 1 to the server balance and 2 to the peer balance,
// with 5 as the upper bound: 1/1, 2/3, 3/5, and then 4/5, where the peer side would have been 7.
// The approval also empties the slot, so every round monitors a new connection.
TEST_F(DPTransportStatTest, ApprovedDirectConnectionsRaiseBalancesUpToFive) {
  const Balances expected[] = {{2, 3}, {3, 5}, {4, 5}, {5, 5}, {5, 5}};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    auto c = make(false);
    c->startMonitoring(stat.get(), 1);
    EXPECT_EQ(c.get(), stat->serverConnection());
    stat->approveConnection(c.get());
    EXPECT_EQ(nullptr, stat->serverConnection());
    Balances b = balances(*stat);
    EXPECT_EQ(expected[i].server, b.server) << "approval " << i + 1;
    EXPECT_EQ(expected[i].peer, b.peer) << "approval " << i + 1;
  }
}

// A gateway that works says nothing about direct connections, so its approval leaves 1/1. A
// gateway that fails counts in favour of direct ones and adds the same 1 and 2 as a direct
// approval: 2/3.
TEST_F(DPTransportStatTest, GatewayConnectionsMoveBalancesOnlyWhenTheyFail) {
  auto approved = make(true);
  approved->startMonitoring(stat.get(), 2);
  stat->approveConnection(approved.get());
  EXPECT_EQ(1, stat->serverBalance());
  EXPECT_EQ(1, stat->peerBalance());
  EXPECT_EQ(nullptr, stat->peerConnection());

  auto failed = make(true);
  failed->startMonitoring(stat.get(), 1);
  stat->onConnectionFailed(failed.get());
  EXPECT_EQ(2, stat->serverBalance());
  EXPECT_EQ(3, stat->peerBalance());
}

// Two failures take the server balance from 1 to -1, where direct is refused. The reset lifts it
// to 0, which is enough to allow direct again.
TEST_F(DPTransportStatTest, TwoQuickDirectServerFailuresDisableDirectUntilReset) {
  for (int i = 0; i < 2; ++i) {
    auto c = make(false);
    c->startMonitoring(stat.get(), 1);
    stat->onConnectionFailed(c.get());
  }
  EXPECT_EQ(-1, stat->serverBalance());
  EXPECT_FALSE(stat->isDirectoAllowed(1));
  stat->reset();
  EXPECT_EQ(0, stat->serverBalance());
  EXPECT_TRUE(stat->isDirectoAllowed(1));
}

TEST_F(DPTransportStatTest, ResetKeepsPositiveBalancesAndForgetsConnections) {
  for (int i = 0; i < 4; ++i) {
    auto c = make(false);
    c->startMonitoring(stat.get(), 1);
    stat->onConnectionFailed(c.get());
  }
  auto up = make(false);
  up->startMonitoring(stat.get(), 2);
  stat->approveConnection(up.get()); // -3, -3 -> -2, -1
  auto down = make(true);
  down->startMonitoring(stat.get(), 2);
  stat->onConnectionFailed(down.get()); // -> -1, 1
  auto up2 = make(true);
  up2->startMonitoring(stat.get(), 1);
  stat->onConnectionFailed(up2.get()); // -> 0, 3
  auto last = make(false);
  last->startMonitoring(stat.get(), 1);
  stat->onConnectionFailed(last.get()); // -> -1, 2
  // Left in the peer slot on purpose, neither approved nor failed, so that the reset has a
  // connection to forget.
  auto pending = make(false);
  pending->startMonitoring(stat.get(), 2);
  EXPECT_EQ(-1, stat->serverBalance());
  EXPECT_EQ(2, stat->peerBalance());

  stat->reset();
  EXPECT_EQ(0, stat->serverBalance());
  EXPECT_EQ(2, stat->peerBalance());
  EXPECT_EQ(nullptr, stat->peerConnection());
  // The forgotten connection's failure no longer counts.
  stat->onConnectionFailed(pending.get());
  EXPECT_EQ(0, stat->serverBalance());
  EXPECT_EQ(2, stat->peerBalance());
}

// Reaches a mixed state in which one reset must treat the two balances differently: the negative
// one becomes 0, the positive one stays.
TEST_F(DPTransportStatTest, ResetFromMinusThreeAndTwo) {
  auto monitored = [&](bool gw) {
    auto c = make(gw);
    c->startMonitoring(stat.get(), 1);
    return c;
  };
  for (int i = 0; i < 4; ++i)
    stat->onConnectionFailed(monitored(false).get()); // -3, -3
  // Each round nets 0 for the server and +1 for the peer, so five rounds lead from -3/-3 to -3/2
  // without touching a bound.
  for (int i = 0; i < 5; ++i) {
    stat->approveConnection(monitored(false).get());  // +1, +2
    stat->onConnectionFailed(monitored(false).get()); // -1, -1
  }
  ASSERT_EQ(-3, stat->serverBalance());
  ASSERT_EQ(2, stat->peerBalance());
  stat->reset();
  EXPECT_EQ(0, stat->serverBalance());
  EXPECT_EQ(2, stat->peerBalance());
}

// Kind 4 has no slot. The question about it is answered with yes, the connection is not assigned,
// and each of the two calls logs one line. Since the connection is in no slot, neither its failure
// nor its approval moves a balance.
TEST_F(DPTransportStatTest, UnknownKindsAreLoggedAndNeverCount) {
  LogTest::ScopedCapture capture(Log::PNC);
  EXPECT_TRUE(stat->isDirectoAllowed(4));
  char line[128];
  snprintf(line, sizeof(line), "DPTransportStat[%p]:isDirectoAllowed(%u) - unknown connection type",
           static_cast<void*>(stat.get()), 4u);
  auto c = make(false);
  c->startMonitoring(stat.get(), 4);
  char assign[160];
  snprintf(assign, sizeof(assign), "DPTransportStat[%p] can't assign connection %p with type %u",
           static_cast<void*>(stat.get()), static_cast<void*>(c.get()), 4u);
  std::vector<std::string> texts = capture->texts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(line, texts[0]);
  EXPECT_EQ(assign, texts[1]);
  stat->onConnectionFailed(c.get());
  stat->approveConnection(c.get());
  EXPECT_EQ(1, stat->serverBalance());
  EXPECT_EQ(1, stat->peerBalance());
}

// Only the connection that holds the slot counts. The older one lost it to the newer, so its
// failure is ignored; resetConnection empties the slot without moving a balance, and after that
// the newer one's failure is ignored too.
TEST_F(DPTransportStatTest, ANewerConnectionTakesTheSlotOver) {
  auto older = make(false);
  older->startMonitoring(stat.get(), 1);
  auto newer = make(false);
  newer->startMonitoring(stat.get(), 1);
  EXPECT_EQ(newer.get(), stat->serverConnection());
  stat->onConnectionFailed(older.get());
  EXPECT_EQ(1, stat->serverBalance());
  stat->resetConnection(newer.get());
  EXPECT_EQ(nullptr, stat->serverConnection());
  stat->onConnectionFailed(newer.get());
  EXPECT_EQ(1, stat->serverBalance());
  EXPECT_EQ(1, stat->peerBalance());
}

TEST_F(DPTransportStatTest, ADestroyedConnectionLeavesItsSlot) {
  {
    // Built without make(), whose extra reference in conns would keep the connection alive past
    // this block.
    boost::shared_ptr<DPConnection> c(new DPConnection(nullptr, false, io, new SinkProtocol()));
    c->startMonitoring(stat.get(), 2);
    EXPECT_EQ(c.get(), stat->peerConnection());
  }
  EXPECT_EQ(nullptr, stat->peerConnection());
}

// Real loopback connections on an event loop.
class DPConnectionTest : public ::testing::Test {
protected:
  DPConnectionTest() : loop("VXDPConnLoop") {}
  void SetUp() override { loop.start(); }
  // Connections are closed and the statistics released on the loop that uses them, so the loop
  // must be stopped last: onLoop needs it running.
  void TearDown() override {
    for (auto& c : conns)
      onLoop(loop, [&c] {
        c->close();
        return 0;
      });
    conns.clear();
    onLoop(loop, [this] {
      stat.reset();
      return 0;
    });
    loop.stop(true);
  }

  // Returns once both ends are up. The peer's accept can succeed before the loop has handled the
  // finished connect, hence the wait for Connected. Since each call accepts its own peer before it
  // returns, the socket in `peer` belongs to the returned connection even when a test opens
  // several.
  boost::shared_ptr<DPConnection> connect(bool viaGateway, testsupport::RawSocket& peer) {
    boost::shared_ptr<DPConnection> c = onLoop(loop, [&] {
      boost::shared_ptr<DPConnection> conn(new DPConnection(
          stat->tcpStats(), viaGateway, loop.ioService(), new SinkProtocol(&closes)));
      conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return conn;
    });
    conns.push_back(c);
    peer = listener.accept();
    EXPECT_TRUE(peer.valid());
    EXPECT_TRUE(waitFor([&] { return c->getState() == ASIO::IOStream::Connected; }));
    return c;
  }
  void monitor(const boost::shared_ptr<DPConnection>& c, unsigned kind) {
    onLoop(loop, [&] {
      c->startMonitoring(stat.get(), kind);
      return 0;
    });
  }
  Balances balances() {
    return onLoop(loop, [this] { return Balances{stat->serverBalance(), stat->peerBalance()}; });
  }
  // Lingering with a timeout of 0 makes close() send a TCP reset instead of the orderly end of
  // stream, so the other side sees an error.
  static void reset(testsupport::RawSocket& peer) {
    struct linger lg = {1, 0};
    setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    peer.close();
  }

  // Declared first, so it is destroyed last: the old settings return only after the loop and the
  // connections are gone.
  ScopedNetSettings settings;
  ASIO::Processor loop;
  testsupport::RawListener listener;
  std::atomic<int> closes{0};
  RefObj::Ptr<DPTransportStat> stat{new DPTransportStat(), RefCounting::Adopt};
  std::vector<boost::shared_ptr<DPConnection>> conns;
};

// One direct failure moves 1/1 to 0/0 and frees the slot. The test calls nothing on the statistics
// itself; the connection reports its own break.
TEST_F(DPConnectionTest, ADirectConnectionBrokenInItsFirstMinuteLowersTheBalances) {
  testsupport::RawSocket peer;
  auto c = connect(false, peer);
  monitor(c, 1);
  reset(peer);
  ASSERT_TRUE(waitFor([&] { return closes.load() == 1; }));
  Balances b = balances();
  EXPECT_EQ(0, b.server);
  EXPECT_EQ(0, b.peer);
  EXPECT_EQ(nullptr, onLoop(loop, [this] { return stat->serverConnection(); }));
}

// Here the peer ends the stream in the orderly way, and that counts as a failure as well: 1/1
// becomes 2/3.
TEST_F(DPConnectionTest, AGatewayConnectionBrokenInItsFirstMinuteRaisesTheBalances) {
  testsupport::RawSocket peer;
  auto c = connect(true, peer);
  monitor(c, 2);
  peer.close();
  ASSERT_TRUE(waitFor([&] { return closes.load() == 1; }));
  Balances b = balances();
  EXPECT_EQ(2, b.server);
  EXPECT_EQ(3, b.peer);
}

// A close from our own side is neither a failure (0/0) nor an approval (2/3), so the balances must
// stay at 1/1 while the slot is emptied.
TEST_F(DPConnectionTest, ANormalCloseChangesNothingAndStopsTheApproval) {
  settings->dpApproveMs = 100;
  testsupport::RawSocket peer;
  auto c = connect(false, peer);
  monitor(c, 1);
  onLoop(loop, [&] {
    c->close();
    return 0;
  });
  EXPECT_EQ(nullptr, onLoop(loop, [this] { return stat->serverConnection(); }));
  // Longer than the probation: the timer must not fire after the close.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Balances b = balances();
  EXPECT_EQ(1, b.server);
  EXPECT_EQ(1, b.peer);
}

// The 50 ms probation ends in an approval, 1/1 to 2/3, and ends the monitoring. The reset that
// follows would give 1/2 if it still counted.
TEST_F(DPConnectionTest, ADirectConnectionThatLivesThroughItsProbationIsApproved) {
  settings->dpApproveMs = 50;
  testsupport::RawSocket peer;
  auto c = connect(false, peer);
  monitor(c, 2);
  ASSERT_TRUE(waitFor([&] { return balances().server == 2; }));
  EXPECT_EQ(3, balances().peer);
  EXPECT_EQ(nullptr, onLoop(loop, [this] { return stat->peerConnection(); }));
  // Errors after the probation change nothing.
  reset(peer);
  ASSERT_TRUE(waitFor([&] { return closes.load() == 1; }));
  EXPECT_EQ(2, balances().server);
  EXPECT_EQ(3, balances().peer);
}

TEST_F(DPConnectionTest, AnApprovedGatewayConnectionChangesNothing) {
  settings->dpApproveMs = 50;
  testsupport::RawSocket peer;
  auto c = connect(true, peer);
  monitor(c, 1);
  // The balances don't move here, so the emptied slot is the only sign that the approval has taken
  // place.
  ASSERT_TRUE(waitFor(
      [&] { return onLoop(loop, [this] { return stat->serverConnection(); }) == nullptr; }));
  EXPECT_EQ(1, balances().server);
  EXPECT_EQ(1, balances().peer);
}

// Direct and gateway connections share one set of counters: 1000 + 234 bytes received, 5 + 6 bytes
// sent.
TEST_F(DPConnectionTest, BytesOfEveryConnectionGoToTheSharedCounters) {
  testsupport::RawSocket p1, p2;
  auto c1 = connect(false, p1);
  auto c2 = connect(true, p2);
  ASSERT_TRUE(p1.send(std::string(1000, 'a')));
  ASSERT_TRUE(p2.send(std::string(234, 'b')));
  onLoop(loop, [&] {
    c1->sendRaw("hello", 5, 0);
    c2->sendRaw("world!", 6, 0);
    return 0;
  });
  EXPECT_EQ("hello", p1.recv(5));
  EXPECT_EQ("world!", p2.recv(6));
  ASSERT_TRUE(waitFor([&] { return stat->tcpStats()->bytesRecv() == 1234; }));
  EXPECT_EQ(11u, stat->tcpStats()->bytesSent());
}

} // namespace
