// Peer links, reliable data and declines end to end: sessions that found
// each other through the scripted server link directly (and settle a
// simultaneous dial), reliable data reaches the stream's origin in order and
// exactly once across a lost link, and a declined seeder is avoided until
// its decline expires or its upload budget comes back.

#include "EndToEndFixture.h"

#include "Log/LogCapture.h"

#include "DP/CnfManager.h"
#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "DP/Limits.h"
#include "DP/Node.h"
#include "DP/P2PConManager.h"
#include "DP/P2PProtocol.h"
#include "DP/RDataSender.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace E2E;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

bool linkedBothWays(Peer& a, Peer& b) {
  return a.linkedTo(b.did()) && b.linkedTo(a.did());
}

bool logged(LogTest::ScopedCapture& log, const std::string& text) {
  const std::vector<std::string> texts = log->texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A clock that stands still until the test moves it.
struct ManualClock {
  static std::atomic<uint64_t> nowMs;
  static uint64_t read() { return nowMs.load(); }
};
std::atomic<uint64_t> ManualClock::nowMs{0};

std::string rdataBytes(unsigned i) {
  return "rdata #" + std::to_string(i) + std::string(i * 10, static_cast<char>('a' + i % 26));
}

// What the origin read: "sid/value/bytes" per item.
std::string rdataItem(unsigned sid, unsigned value, const std::string& bytes) {
  return std::to_string(sid) + "/" + std::to_string(value) + "/" + bytes;
}

} // namespace

TEST_F(EndToEnd, PeersOfOneNetworkLinkDirectlyAndMeasurePings) {
  Peer a("NodeA"), b("NodeB");
  ASSERT_TRUE(connectAll({&a, &b}));
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);

  // hello / welcome / ready done on both ends and a ping answered on each.
  ASSERT_TRUE(waitFor([&] { return linkedBothWays(a, b); }));
  const int ma = a.linkMode(b.did()), mb = b.linkMode(a.did());
  EXPECT_EQ(3, ma + mb) << "one end dialled (client), the other accepted (server)";
  // Both ends hold the same TCP connection; the accepting end's port is its
  // peer listener, the one the server announced.
  EXPECT_EQ(a.linkLocalPort(b.did()), b.linkRemotePort(a.did()));
  EXPECT_EQ(a.linkRemotePort(b.did()), b.linkLocalPort(a.did()));
  if (ma == DP::P2PProtocol::Server)
    EXPECT_EQ(a.p2pPort(), a.linkLocalPort(b.did()));
  else
    EXPECT_EQ(b.p2pPort(), b.linkLocalPort(a.did()));
  EXPECT_GT(a.pingCount(b.did()), 0u);
  EXPECT_GT(b.pingCount(a.did()), 0u);

  // The measured pings go to the server in the node-to-node report, which it
  // hands to the other member.
  const std::string report = server.waitEvent([&](const std::string& l) {
    return l.find("\"ev\":\"n2n\"") != std::string::npos &&
           DPServer::uintField(l, "reporter") == a.did() &&
           DPServer::uintField(l, "peer") == b.did() && DPServer::uintField(l, "link") == 1 &&
           DPServer::intField(l, "min", -1) >= 0;
  });
  ASSERT_FALSE(report.empty());
  EXPECT_LE(DPServer::intField(report, "min"), DPServer::intField(report, "max")) << report;
  EXPECT_NE(std::string::npos, report.find("\"forwardedTo\":[" + b.didText() + "]")) << report;
}

TEST_F(EndToEnd, BothDialAtOnceAndTheHigherIdsLinkSurvivesOnBothEnds) {
  Peer a("NodeA"), b("NodeB");
  ASSERT_TRUE(connectAll({&a, &b}));
  ASSERT_LT(a.did(), b.did());
  // The server describes both without their peer port, so neither dials on
  // its own; the test makes both dial at the same moment instead.
  for (Peer* p : {&a, &b})
    ASSERT_TRUE(server.commandOk(R"({"cmd":"nodeInfo","did":)" + p->didText() + R"(,"omit":[7]})"));
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);
  ASSERT_TRUE(a.listener().waitFor("addNewNode " + b.didText() + " " + std::to_string(cnf)));
  ASSERT_TRUE(b.listener().waitFor("addNewNode " + a.didText() + " " + std::to_string(cnf)));
  EXPECT_EQ(0, a.linkMode(b.did()));
  EXPECT_EQ(0, b.linkMode(a.did()));

  LogTest::ScopedCapture log(Log::DBG);
  // Each loop starts its dial and then waits until the other's is out too:
  // otherwise a loaded machine may run one loop's whole handshake before the
  // other loop dials, and that link rightly stays.
  std::mutex m;
  std::condition_variable cv;
  int dialling = 0;
  auto dialThenWait = [&](Peer& self, Peer& other) {
    self->p2pConManager()->tryConnectTo(other.did(), other.key(), kLoopback, other.p2pPort(),
                                        false);
    std::unique_lock<std::mutex> lock(m);
    ++dialling;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return dialling == 2; });
  };
  boost::asio::post(a.ioc(), [&] { dialThenWait(a, b); });
  boost::asio::post(b.ioc(), [&] { dialThenWait(b, a); });

  // The link B (the higher id) opened: client mode on B, server mode on A,
  // the same TCP connection on both ends.
  ASSERT_TRUE(waitFor([&] {
    return linkedBothWays(a, b) && b.linkMode(a.did()) == DP::P2PProtocol::Client &&
           a.linkMode(b.did()) == DP::P2PProtocol::Server &&
           a.linkLocalPort(b.did()) == b.linkRemotePort(a.did()) &&
           a.linkRemotePort(b.did()) == b.linkLocalPort(a.did());
  })) << a.linkMode(b.did())
      << " " << b.linkMode(a.did());
  EXPECT_EQ(a.p2pPort(), a.linkLocalPort(b.did()));
  // Both really dialled.
  EXPECT_TRUE(logged(log, "Try connect to node " + b.didText()));
  EXPECT_TRUE(logged(log, "Try connect to node " + a.didText()));
  // Nothing is left pending on either side.
  EXPECT_TRUE(waitFor([&] {
    return a.run([&] { return a->p2pConManager()->pendingCount(); }) == 0 &&
           b.run([&] { return b->p2pConManager()->pendingCount(); }) == 0;
  }));
}

TEST_F(EndToEnd, ReliableDataReachesTheOriginInOrderAndOnceAcrossALostLink) {
  Peer a("NodeA"), b("NodeB");
  ASSERT_TRUE(connectAll({&a, &b}));
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);
  ASSERT_TRUE(waitFor([&] { return linkedBothWays(a, b); }));
  const uint32_t strm = startScreen(a, cnf, {&a, &b});
  ASSERT_NE(0u, strm);

  // B's reliable data goes straight to the origin over their link.
  auto senderState = [&](unsigned& buffered, bool& toOrigin) {
    b.run([&] {
      RefObj::Ptr<DP::Stream> s = b.stream(cnf, strm);
      DP::RDataSender* rs = s ? dynamic_cast<DP::RDataSender*>(s->rdm()) : nullptr;
      RefObj::Ptr<DP::Node> n = b.node(a.did());
      buffered = rs ? rs->bufferedCount() : 0;
      toOrigin = rs && n && n->p2pConnection() && rs->destination() == n->p2pConnection().get();
      return 0;
    });
  };
  ASSERT_TRUE(waitFor([&] {
    unsigned buffered = 0;
    bool toOrigin = false;
    senderState(buffered, toOrigin);
    return toOrigin;
  }));

  std::unique_ptr<DP::KVXStream> ka = a.kvx(cnf, strm), kb = b.kvx(cnf, strm);
  ASSERT_TRUE(ka && kb);
  std::vector<std::string> sent, got;
  auto send = [&](unsigned i) {
    const std::string d = rdataBytes(i);
    kb->sendRData(i, 1000 + i, d.data(), static_cast<unsigned>(d.size()), true);
    sent.push_back(rdataItem(i, 1000 + i, d));
  };
  auto drain = [&] {
    while (DP::Data* d = ka->nextRData()) {
      got.push_back(rdataItem(d->sid(), d->rdataType(),
                              std::string(static_cast<const char*>(d->data()), d->size())));
      d->release();
    }
  };
  const std::string rdataEvent = "strmRData " + std::to_string(cnf) + " " + std::to_string(strm);

  for (unsigned i = 1; i <= 5; ++i)
    send(i);
  ASSERT_TRUE(a.listener().waitForPrefix(rdataEvent, 5));
  ASSERT_EQ(5u, a.listener().count(rdataEvent));
  drain();
  EXPECT_EQ(sent, got);

  // More data while B drops the link: 6-8 are on their way, 9-12 find no
  // link and stay in the sender's buffer.
  for (unsigned i = 6; i <= 8; ++i)
    send(i);
  boost::asio::post(b.ioc(), [&] {
    RefObj::Ptr<DP::Node> n = b.node(a.did());
    if (n) n->closeConnection(true);
  });
  for (unsigned i = 9; i <= 12; ++i)
    send(i);
  ASSERT_TRUE(waitFor([&] { return a.linkMode(b.did()) == 0 && b.linkMode(a.did()) == 0; }));
  {
    unsigned buffered = 0;
    bool toOrigin = true;
    senderState(buffered, toOrigin);
    EXPECT_FALSE(toOrigin);
    EXPECT_GE(buffered, 4u) << "9-12 wait for a path";
  }

  // The node reconnects (what its reconnect timer does a few seconds later);
  // the sender resends everything not acknowledged.
  boost::asio::post(b.ioc(), [&] {
    RefObj::Ptr<DP::Node> n = b.node(a.did());
    if (n) n->tryReconnect();
  });
  ASSERT_TRUE(waitFor([&] { return linkedBothWays(a, b); }));
  for (unsigned i = 13; i <= 15; ++i)
    send(i);
  ASSERT_TRUE(a.listener().waitForPrefix(rdataEvent, 15));
  drain();
  // Nothing lost, nothing twice, in order.
  EXPECT_EQ(sent, got);
  EXPECT_EQ(15u, a.listener().count(rdataEvent));
  EXPECT_EQ(nullptr, ka->nextRData());
  // Everything acknowledged: the sender keeps nothing.
  EXPECT_TRUE(waitFor([&] {
    unsigned buffered = 1;
    bool toOrigin = false;
    senderState(buffered, toOrigin);
    return buffered == 0 && toOrigin;
  }));
}

TEST_F(EndToEnd, DeclinedSeederIsAvoidedUntilTheDeclineExpiresOrItsBudgetReturns) {
  Peer a("NodeA"), b("NodeB"), c("NodeC");
  ASSERT_TRUE(connectAll({&a, &b}));
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);
  ASSERT_TRUE(waitFor([&] { return linkedBothWays(a, b); }));
  const uint32_t strm = startScreen(a, cnf, {&a, &b});
  ASSERT_NE(0u, strm);
  ASSERT_TRUE(waitFor([&] { return b.currentSeeder(cnf, strm) == a.did(); }));
  // B has no upload budget left: it takes no peer subscribers.
  EXPECT_EQ(0, b.run([&] {
    b->limits()->take(b->limits()->budget());
    return b->limits()->budget();
  }));

  // C's clock stands still unless the test moves it.
  ManualClock::nowMs.store(5000000);
  c->setClock(&ManualClock::read);
  ASSERT_TRUE(c.connect(server));
  ASSERT_EQ(cnf, c.join("room"));
  ASSERT_TRUE(
      c.listener().waitFor("strmStarted " + std::to_string(cnf) + " " + std::to_string(strm)));
  // C prefers the peer B to the origin, asks B, is declined with reason 2
  // (no budget) and takes the stream from A instead. B is barred for 120 s.
  const uint32_t now = 5000;
  ASSERT_TRUE(waitFor([&] {
    return c.decline(cnf, b.did()).first == 2 && c.currentSeeder(cnf, strm) == a.did();
  })) << "decline "
      << c.decline(cnf, b.did()).first << ", current " << c.currentSeeder(cnf, strm);
  EXPECT_EQ(now + 120, c.decline(cnf, b.did()).second);
  // The stream re-examines itself 122 s after the decline.
  EXPECT_EQ(122000, c.run([&] { return c.stream(cnf, strm)->declineTimerMs(); }));
  EXPECT_EQ(0u, c.decline(cnf, a.did()).first);

  // At the expiry second B is still barred.
  ManualClock::nowMs.store(uint64_t(now + 120) * 1000);
  c.fixUpStream(cnf, strm);
  EXPECT_EQ(std::make_pair(2u, now + 120), c.decline(cnf, b.did()));
  EXPECT_NE(b.did(), c.selectedSeeder(cnf, strm));
  EXPECT_EQ(a.did(), c.currentSeeder(cnf, strm));

  // A second later the decline has expired: C asks B again and, B's budget
  // still being 0, is declined again, with a new expiry.
  ManualClock::nowMs.store(uint64_t(now + 121) * 1000);
  c.fixUpStream(cnf, strm);
  ASSERT_TRUE(waitFor([&] {
    return c.decline(cnf, b.did()) == std::make_pair(2u, now + 121 + 120);
  })) << c.decline(cnf, b.did()).first
      << " " << c.decline(cnf, b.did()).second;
  EXPECT_EQ(a.did(), c.currentSeeder(cnf, strm));

  // B's budget comes back: B tells its peers, C drops the decline at once
  // and takes the stream from B.
  b.run([&] { return b->limits()->release(20); });
  ASSERT_TRUE(waitFor([&] { return c.currentSeeder(cnf, strm) == b.did(); }))
      << "current " << c.currentSeeder(cnf, strm) << ", selected " << c.selectedSeeder(cnf, strm);
  EXPECT_EQ(std::make_pair(0u, 0u), c.decline(cnf, b.did()));
}

TEST_F(EndToEnd, ReliableDataUsesTheSystemProxyPathWhileTheDirectLinkIsDown) {
  Peer a("NodeA"), b("NodeB"), p("SYSPROXY-1");
  for (Peer* x : {&a, &b, &p})
    ASSERT_TRUE(x->connect(server)) << x->name();
  const uint32_t cnf = joinRoom({&a, &b, &p});
  ASSERT_NE(0u, cnf);
  ASSERT_TRUE(waitFor(
      [&] { return linkedBothWays(a, b) && linkedBothWays(a, p) && linkedBothWays(b, p); }));
  const uint32_t strm = startScreen(a, cnf, {&a, &b, &p});
  ASSERT_NE(0u, strm);
  // The proxy has joined the stream (it is in B's tree).
  ASSERT_TRUE(waitFor(
      [&] { return b.currentSeeder(cnf, strm) == a.did() && p.currentSeeder(cnf, strm) != 0; }));

  // Where B's reliable data goes: 'a' (the link to the origin), 'p' (the
  // link to the proxy), '-' (nowhere); and how much B keeps.
  auto destination = [&](unsigned& buffered) {
    return b.run([&] {
      RefObj::Ptr<DP::Stream> s = b.stream(cnf, strm);
      DP::RDataSender* rs = s ? dynamic_cast<DP::RDataSender*>(s->rdm()) : nullptr;
      buffered = rs ? rs->bufferedCount() : 0;
      ASIO::IOStream* d = rs ? rs->destination() : nullptr;
      RefObj::Ptr<DP::Node> na = b.node(a.did()), np = b.node(p.did());
      if (d && na && d == na->p2pConnection().get()) return 'a';
      if (d && np && d == np->p2pConnection().get()) return 'p';
      return d ? '?' : '-';
    });
  };
  unsigned buffered = 0;
  ASSERT_TRUE(waitFor([&] { return destination(buffered) == 'a'; }));

  std::unique_ptr<DP::KVXStream> ka = a.kvx(cnf, strm), kb = b.kvx(cnf, strm);
  ASSERT_TRUE(ka && kb);
  std::vector<std::string> sent, got;
  auto send = [&](unsigned i) {
    const std::string d = rdataBytes(i);
    kb->sendRData(i, 2000 + i, d.data(), static_cast<unsigned>(d.size()), true);
    sent.push_back(rdataItem(i, 2000 + i, d));
  };
  for (unsigned i = 1; i <= 3; ++i)
    send(i);

  // The direct link goes: B falls back to the system proxy, which the stream
  // has reached.
  boost::asio::post(b.ioc(), [&] {
    RefObj::Ptr<DP::Node> n = b.node(a.did());
    if (n) n->closeConnection(true);
  });
  ASSERT_TRUE(waitFor([&] { return destination(buffered) == 'p'; }));
  for (unsigned i = 4; i <= 6; ++i)
    send(i);
  // The link comes back: B returns to it and sends again what is not
  // acknowledged.
  boost::asio::post(b.ioc(), [&] {
    RefObj::Ptr<DP::Node> n = b.node(a.did());
    if (n) n->tryReconnect();
  });
  ASSERT_TRUE(waitFor([&] { return destination(buffered) == 'a' && linkedBothWays(a, b); }));
  for (unsigned i = 7; i <= 8; ++i)
    send(i);
  const std::string rdataEvent = "strmRData " + std::to_string(cnf) + " " + std::to_string(strm);
  ASSERT_TRUE(a.listener().waitForPrefix(rdataEvent, 8));
  while (DP::Data* d = ka->nextRData()) {
    got.push_back(rdataItem(d->sid(), d->rdataType(),
                            std::string(static_cast<const char*>(d->data()), d->size())));
    d->release();
  }
  EXPECT_EQ(sent, got);
  EXPECT_EQ(8u, a.listener().count(rdataEvent));
  EXPECT_TRUE(waitFor([&] { return destination(buffered) == 'a' && buffered == 0; }));
}

// Peers without a direct link (peer-to-peer off) reach each other through
// the server's system proxy: node data by id, and named-node data by the
// name up to the first ':' (the whole name without one; the sender signs
// with its part before a ':', empty without one).
TEST_F(EndToEnd, NodeAndNamedDataTravelThroughTheServersSystemProxy) {
  Peer a("NodeA"), b("7:NodeB");
  for (Peer* x : {&a, &b}) {
    ASSERT_TRUE(x->connect(server)) << x->name();
    // Listening still, but dialling no peer but a system proxy.
    x->run([x] { return x->session()->p2pEnabled = false; });
  }
  const uint32_t cnf = joinRoom({&a, &b});
  ASSERT_NE(0u, cnf);
  const std::string added = server.command(R"({"cmd":"addProxy","cnf":"room"})");
  ASSERT_EQ("ok", DPServer::field(added, "ev")) << added;
  const uint32_t proxy = static_cast<uint32_t>(DPServer::uintField(added, "did"));
  ASSERT_TRUE(waitFor([&] { return a.linkedTo(proxy) && b.linkedTo(proxy); })) << server.log();
  EXPECT_FALSE(a.linkedTo(b.did()));

  const std::string nodeBytes("\x00node\xff", 6), named(3000, '\x5a'), back("back", 4);
  EXPECT_EQ(0, a.run([&] {
    return a->sendNodeData(cnf, b.did(), nodeBytes.data(), static_cast<unsigned>(nodeBytes.size()));
  }));
  EXPECT_EQ(0, a.run([&] {
    return a->sendDCNodeData(cnf, "7", named.data(), static_cast<unsigned>(named.size()));
  }));
  EXPECT_EQ(0, b.run([&] {
    return b->sendDCNodeData(cnf, "NodeA", back.data(), static_cast<unsigned>(back.size()));
  }));
  ASSERT_TRUE(waitFor([&] {
    return !b.listener().nodeData().empty() && !b.listener().dcNodeData().empty() &&
           !a.listener().dcNodeData().empty();
  }));
  using Named = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((std::vector<std::pair<unsigned, std::string>>{{a.did(), nodeBytes}}),
            b.listener().nodeData());
  EXPECT_EQ((Named{{"", named}}), b.listener().dcNodeData());
  EXPECT_EQ((Named{{"7", back}}), a.listener().dcNodeData());
  EXPECT_TRUE(a.listener().nodeData().empty());
  // The server reports its relays as it makes them (its report may trail the
  // data).
  auto relays = [&](const char* kind) {
    return server.findEvents({"\"ev\":\"relay\"", std::string("\"kind\":\"") + kind + "\""}).size();
  };
  EXPECT_TRUE(waitFor([&] { return relays("node") == 1 && relays("dc") == 2; }))
      << relays("node") << " node and " << relays("dc") << " named relays";
}
