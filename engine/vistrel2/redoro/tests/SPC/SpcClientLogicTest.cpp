// The client's rules that depend on time, with the clock and the reconnect
// timer driven by the test: back-off and jitter, fast retries after a forced
// reconnect, acknowledgement ages, refer, look-up ids; the UI timers; and
// the bounded wait of destroy.

#include "SpcTestClient.h"

#include "SPC/UITimer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace spctest;

class SpcClientLogic : public SpcLoops {
protected:
  void SetUp() override {
    // A listener that never accepts: connections stay waiting for their
    // upgrade answer, so the network side stays quiet while the test plays
    // the events.
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(m_listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(m_listener, 16));
    socklen_t len = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    const unsigned port = ntohs(a.sin_port);
    SpcLoops::SetUp();
    makeClient();
    onUI([this, port] {
      client->manualTimer = true;
      client->clock = [this] { return nowMs.load(); };
      SPC::ConnectInfo i;
      i.url = "ws://127.0.0.1:" + std::to_string(port) + "/spp";
      i.phone = "15551234567";
      client->connect(i, true);
      return 0;
    });
    // Connected and waiting for the upgrade answer: no more network events.
    ASSERT_TRUE(waitFor([&] { return state() == SPC::AClient::Connected; }));
  }
  // The service lost, as the network client reports it.
  std::vector<unsigned> lose(unsigned times) {
    return onUI([this, times] {
      for (unsigned i = 0; i < times; ++i) {
        client->timerRunning = false; // each loss after the timer fired
        client->onServerLost();
      }
      return client->delays;
    });
  }
  void TearDown() override {
    SpcLoops::TearDown();
    if (m_listener >= 0) close(m_listener);
  }
  std::atomic<uint64_t> nowMs{1000000}; // a multiple of 10: no jitter
  int m_listener = -1;
};

TEST_F(SpcClientLogic, BackOffSequenceAndReset) {
  EXPECT_EQ((std::vector<unsigned>{1500, 5000, 10000, 15000, 20000, 25000, 30000, 30000, 30000}),
            lose(9));
  onUI([this] {
    client->delays.clear();
    client->setState(SPC::AClient::Ready);
    return 0;
  });
  EXPECT_EQ((std::vector<unsigned>{1500, 5000}), lose(2));
}

TEST_F(SpcClientLogic, JitterAddsUpToNinePercent) {
  nowMs = 1000007;
  EXPECT_EQ((std::vector<unsigned>{1605, 5350}), lose(2));
  nowMs = 1000009;
  onUI([this] {
    client->delays.clear();
    return 0;
  });
  EXPECT_EQ(std::vector<unsigned>{10900}, lose(1));
}

TEST_F(SpcClientLogic, ForcedReconnectRetriesFastThreeTimes) {
  lose(2); // attempts 2, timer running
  onUI([this] {
    client->timerRunning = true;
    client->delays.clear();
    client->forceReconnect(); // fires the timer now, attempts back to 0
    EXPECT_EQ(0u, client->attempts());
    return 0;
  });
  nowMs += 3000;
  EXPECT_EQ((std::vector<unsigned>{50, 50, 50, 1500}), lose(4));
  EXPECT_EQ(1u, onUI([this] { return client->attempts(); }));
  // Later than 7 s after the force: the normal back-off.
  onUI([this] {
    client->timerRunning = false;
    client->delays.clear();
    client->forceReconnect();
    return 0;
  });
  nowMs += 8000;
  EXPECT_EQ(std::vector<unsigned>{5000}, lose(1));
}

TEST_F(SpcClientLogic, SecondLossWhileTimerRunsIsIgnored) {
  onUI([this] {
    client->onServerLost();
    client->onServerLost();
    return 0;
  });
  EXPECT_EQ(std::vector<unsigned>{1500}, onUI([this] { return client->delays; }));
}

TEST_F(SpcClientLogic, ForceReconnectInReadyChecksTheAckAge) {
  onUI([this] {
    SPP::WelcomeCmd w;
    w.ioTimeout = 0; // reads as 20 s
    client->onWelcome(w);
    client->setState(SPC::AClient::Ready);
    client->forceReconnect(); // ack 0 s old: only an ACK
    return 0;
  });
  EXPECT_EQ(SPC::AClient::Ready, state());
  onUI([this] {
    client->onACKReceived();
    return 0;
  });
  EXPECT_TRUE(hasEvent("approved"));
  // An old acknowledgement: disconnect and connect again.
  nowMs += 21000;
  onUI([this] {
    client->forceReconnect();
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return state() != SPC::AClient::Ready; }));
}

TEST_F(SpcClientLogic, ServerLostWithoutAutoReconnectStops) {
  onUI([this] {
    SPC::ConnectInfo i = client->connectInfo();
    client->connect(i, false);
    client->onServerLost();
    EXPECT_TRUE(client->delays.empty());
    EXPECT_EQ(SPC::AClient::Disconnected, client->state());
    EXPECT_EQ(SPC::AClient::Disconnected, client->states.back());
    return 0;
  });
}

TEST_F(SpcClientLogic, ReferOnlyInReadyWithoutCallsAndNotOffTls) {
  onUI([this] {
    SPC::ConnectInfo i = client->connectInfo();
    i.url = "wss://a.example.invalid/spp";
    client->connect(i, true);
    client->onRefer("wss://b.example.invalid/spp"); // not in state 4
    EXPECT_EQ("wss://a.example.invalid/spp", client->connectInfo().url);
    client->setState(SPC::AClient::Ready);
    client->onRefer("ws://b.example.invalid/spp"); // drops TLS
    EXPECT_EQ("wss://a.example.invalid/spp", client->connectInfo().url);
    SPC::StartCallRequest r;
    r.to = "1";
    client->startCall(r);
    client->onRefer("wss://b.example.invalid/spp"); // a call is pending
    EXPECT_EQ("wss://a.example.invalid/spp", client->connectInfo().url);
    return 0;
  });
}

TEST_F(SpcClientLogic, PendingCallOlderThan19SecondsIsLost) {
  onUI([this] {
    SPC::StartCallRequest r;
    r.to = "15550001111";
    client->startCall(r);
    return 0;
  });
  nowMs += 19000;
  onUI([this] {
    client->onReadyReceived("15551234567"); // 19 s: sent again
    return 0;
  });
  EXPECT_FALSE(hasEvent("call-finished"));
  nowMs += 1000;
  onUI([this] {
    client->onReadyReceived("15551234567");
    return 0;
  });
  EXPECT_TRUE(hasEvent("call-finished 0 lost"));
}

TEST_F(SpcClientLogic, LookupIdsAndAnswers) {
  onUI([this] {
    SPP::LookupResponse r;
    r.id = "user:id:42";
    r.request = "155";
    r.response = "ok";
    client->onNumberLookupResponse(r);
    r.id = "user:pn:155";
    client->onNumberLookupResponse(r);
    r.id = "other:1";
    client->onNumberLookupResponse(r);
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"lookup 42 155 ok", "lookup  155 ok"}), events());
}

class TickTimer : public SPC::UITimer {
public:
  TickTimer(SPC::NetClient* nc, int ticksTrue) : SPC::UITimer(nc), left(ticksTrue) {}
  bool onTick() override {
    ++ticks;
    return --left > 0;
  }
  std::atomic<int> ticks{0};
  int left;
};

TEST_F(SpcClientLogic, UITimersTickOnTheUISide) {
  SPC::NetClient* nc = onUI([this] { return client->netClient(); });
  RefObj::Ptr<TickTimer> periodic(new TickTimer(nc, 3), RefCounting::Adopt);
  RefObj::Ptr<TickTimer> single(new TickTimer(nc, 5), RefCounting::Adopt);
  single->singleShot = true;
  onUI([&] {
    periodic->start(10);
    single->start(200);
    single->start(20); // restarts: one tick only
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return periodic->ticks.load() == 3 && single->ticks.load() == 1; }));
  EXPECT_FALSE(onUI([&] { return periodic->isRunning(); }));
  EXPECT_TRUE(onUI([&] { return single->isRunning(); })); // a true tick keeps it marked
  onUI([&] {
    single->stop();
    single->start(0); // arms nothing
    return 0;
  });
  EXPECT_EQ(1, single->ticks.load());
  EXPECT_EQ(3, periodic->ticks.load());
}

// The I/O side does not answer (its loop is stopped): destroy waits a bounded
// time and detaches on its own.
TEST_F(SpcClientLogic, DestroyDoesNotWaitForeverForAStoppedIOSide) {
  SPC::NetClient* nc = onUI([this] { return client->netClient(); });
  nc->destroyWait = std::chrono::milliseconds(200);
  io.stop(true);
  const auto t0 = std::chrono::steady_clock::now();
  onUI([this] {
    client->destroy();
    delete client;
    client = nullptr;
    return 0;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Destroy called on the I/O thread detaches inline.
TEST_F(SpcClientLogic, DestroyOnTheIOThreadDetachesInline) {
  SPC::NetClient* nc = onUI([this] { return client->netClient(); });
  onIO([nc] {
    nc->ui_destroy();
    EXPECT_EQ(nullptr, nc->client.load());
    return 0;
  });
  onUI([nc] {
    nc->ui_destroy(); // already destroyed: ignored
    return 0;
  });
}

} // namespace
