// The scripted media bridge as a bad network (tests/peers/media/impair.js):
// two plain UDP clients on a relayed pair of pairs; what one sends through an
// impaired direction is compared, packet by packet, with what the other
// receives and with the bridge's own log of its drops. Patterns are seeded,
// so the same seed gives the same drops.

#include "MTE/MTEFixture.h"
#include "support/DPServer.h"
#include "support/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace bridgeimpair {

using testsupport::DPServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// The number of the packets a client makes itself known to its pair with.
constexpr uint16_t kHello = 0xffff;

// One client of the bridge: sends numbered RTP-like packets stamped with
// the send time, and keeps what arrives (number, delay) on a thread. Hellos
// are only counted: one still on its way when a case begins is not the
// case's.
class Client {
public:
  struct Arrival {
    uint16_t seq;
    int64_t delayUs;
    int64_t atUs;
    uint32_t ts;
  };
  Client() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{0, 50000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int big = 4 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    m_thread = std::thread([this] { run(); });
  }
  ~Client() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  void send(unsigned port, uint16_t seq, size_t size = 172, uint32_t ts = 0, uint32_t ssrc = 0) {
    std::vector<uint8_t> p(std::max<size_t>(size, 20), 0);
    p[0] = 0x80;
    p[1] = 0x60;
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
      p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
      p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    const int64_t t = nowUs();
    std::memcpy(&p[12], &t, sizeof t);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(m_fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  std::vector<Arrival> arrivals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }
  size_t hellos() const { return m_hellos; }
  int64_t lastArrivalUs() const { return m_last; }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_arrivals.clear();
  }

private:
  void run() {
    uint8_t buf[2048];
    while (!m_stop) {
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n < 20) continue;
      int64_t sent = 0;
      std::memcpy(&sent, &buf[12], sizeof sent);
      const int64_t now = nowUs();
      if ((buf[2] << 8 | buf[3]) == kHello) {
        ++m_hellos;
        continue;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      const uint32_t ts = static_cast<uint32_t>(buf[4]) << 24 |
                          static_cast<uint32_t>(buf[5]) << 16 | static_cast<uint32_t>(buf[6]) << 8 |
                          buf[7];
      m_arrivals.push_back({static_cast<uint16_t>(buf[2] << 8 | buf[3]), now - sent, now, ts});
      m_last = now;
    }
  }
  int m_fd = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_last{0};
  std::atomic<size_t> m_hellos{0};
  mutable std::mutex m_mutex;
  std::vector<Arrival> m_arrivals;
  std::thread m_thread;
};

class BridgeImpairment : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = mtetest::nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    bridge.reset(new DPServer(mtetest::peerScript("bridge.js")));
    bridge->start();
    portA = bridge->port();
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
    portB =
        static_cast<unsigned>(DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\""), "port"));
    ASSERT_NE(0u, portB);
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"mode":"relay","to":2})"));
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":2,"mode":"relay","to":1})"));
    // Each client makes itself known to its pair (the first packets are
    // relayed to nobody or to the other, who drops them below).
    a.send(portA, kHello);
    b.send(portB, kHello);
    ASSERT_TRUE(testsupport::waitFor([&] {
      b.send(portB, kHello);
      return a.hellos() > 0;
    }));
    a.send(portA, kHello);
    ASSERT_TRUE(testsupport::waitFor([&] { return b.hellos() > 0; }));
  }
  void TearDown() override {
    if (bridge) bridge->stop();
  }

  void impair(int pair, const std::string& dir, const std::string& net) {
    ASSERT_TRUE(bridge->commandOk("{\"cmd\":\"impair\",\"pair\":" + std::to_string(pair) +
                                  ",\"dir\":\"" + dir + "\",\"path\":\"rtp\",\"net\":" + net + "}"))
        << bridge->log();
  }
  std::string log(int pair, const std::string& dir) {
    return bridge->command("{\"cmd\":\"impairLog\",\"pair\":" + std::to_string(pair) +
                               ",\"dir\":\"" + dir + "\",\"path\":\"rtp\"}",
                           20s);
  }
  // The sequence numbers the bridge logged as dropped, in order.
  static std::vector<int> droppedSeqs(const std::string& log) {
    std::vector<int> out;
    const size_t at = log.find("\"drops\":[");
    if (at == std::string::npos) return out;
    size_t p = at + 9;
    while (p < log.size() && log[p] == '[') {
      // [index,seq,"why"]
      const size_t comma = log.find(',', p);
      const size_t comma2 = log.find(',', comma + 1);
      out.push_back(std::stoi(log.substr(comma + 1, comma2 - comma - 1)));
      p = log.find(']', comma2) + 1;
      if (p < log.size() && log[p] == ',') ++p;
    }
    return out;
  }
  // What the bridge decided for each packet of a traced setting, by RTP
  // sequence number: when it came (ms since the setting), the delay it gave
  // and the spike's share of that delay.
  struct Decision {
    int64_t sinceMs;
    double delayMs;
    double spikeMs;
  };
  static std::map<int, Decision> decisions(const std::string& log) {
    std::map<int, Decision> out;
    const size_t at = log.find("\"trace\":[");
    if (at == std::string::npos) return out;
    const char* p = log.c_str() + at + 9;
    // [index,seq,sinceMs,delayMs,spikeMs], ...
    while (*p == '[') {
      double f[5];
      for (double& v : f) {
        char* end = nullptr;
        v = std::strtod(p + 1, &end);
        p = end;
      }
      out[static_cast<int>(f[1])] = {static_cast<int64_t>(f[2]), f[3], f[4]};
      ++p; // ]
      if (*p == ',') ++p;
    }
    return out;
  }
  // Sends n packets from A, `gapUs` apart, and waits until B has had
  // nothing new for 400 ms.
  void sendFromA(int n, int64_t gapUs, size_t size = 172, uint16_t first = 0) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(gapUs * i));
      a.send(portA, static_cast<uint16_t>(first + i), size);
    }
    settle(b);
  }
  static void settle(const Client& c) {
    testsupport::waitFor(
        [&] { return c.lastArrivalUs() > 0 && nowUs() - c.lastArrivalUs() > 400000; }, 30s);
  }
  static std::set<int> seqsOf(const std::vector<Client::Arrival>& v) {
    std::set<int> s;
    for (const auto& x : v)
      s.insert(x.seq);
    return s;
  }

  std::unique_ptr<DPServer> bridge;
  Client a, b;
  unsigned portA = 0, portB = 0;
};

// Random and bursty loss: the share and the burst lengths of the setting,
// and what B misses is exactly what the bridge logged.
struct LossRow {
  const char* name;
  const char* net;
  double loss;      // expected share
  double meanBurst; // expected mean run of lost packets
};

class BridgeImpairmentLoss : public BridgeImpairment,
                             public ::testing::WithParamInterface<LossRow> {};

TEST_P(BridgeImpairmentLoss, DropsTheSettingsShareInItsBurstsAndLogsEachDrop) {
  const LossRow& row = GetParam();
  const int n = 1500;
  impair(1, "in", row.net);
  sendFromA(n, 1000);
  const std::string l = log(1, "in");
  // Everything reached the bridge (else the system dropped some first).
  ASSERT_EQ(n, static_cast<int>(DPServer::uintField(l, "packets"))) << l.substr(0, 300);
  const std::set<int> got = seqsOf(b.arrivals());
  std::vector<int> missing;
  for (int i = 0; i < n; ++i)
    if (!got.count(i)) missing.push_back(i);
  EXPECT_EQ(missing, droppedSeqs(l)) << l.substr(0, 400);
  EXPECT_NEAR(row.loss, static_cast<double>(missing.size()) / n, row.loss * 0.2);
  int runs = 0;
  for (size_t i = 0; i < missing.size(); ++i)
    if (i == 0 || missing[i] != missing[i - 1] + 1) ++runs;
  ASSERT_GT(runs, 0);
  EXPECT_NEAR(row.meanBurst, static_cast<double>(missing.size()) / runs, row.meanBurst * 0.2);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BridgeImpairmentLoss,
    ::testing::Values(LossRow{"random15", R"({"seed":11,"loss":0.15})", 0.15, 1 / 0.85},
                      LossRow{"random50", R"({"seed":12,"loss":0.5})", 0.5, 2.0},
                      LossRow{"bursty30", R"({"seed":13,"burst":{"loss":0.3,"meanBurst":3}})", 0.3,
                              3.0}),
    [](const ::testing::TestParamInfo<LossRow>& i) { return std::string(i.param.name); });

TEST_F(BridgeImpairment, TheSameSeedReplaysTheSameDropsAndAnotherSeedDoesNot) {
  const int n = 600;
  const std::string net = R"({"seed":77,"loss":0.1,"burst":{"loss":0.1,"meanBurst":4}})";
  impair(1, "in", net);
  sendFromA(n, 1000);
  const std::vector<int> first = droppedSeqs(log(1, "in"));
  // Set again: the direction starts over with the same generators.
  impair(1, "in", net);
  sendFromA(n, 1000);
  const std::vector<int> second = droppedSeqs(log(1, "in"));
  impair(1, "in", R"({"seed":78,"loss":0.1,"burst":{"loss":0.1,"meanBurst":4}})");
  sendFromA(n, 1000);
  const std::vector<int> other = droppedSeqs(log(1, "in"));
  ASSERT_GT(first.size(), 60u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

TEST_F(BridgeImpairment, EachDirectionOfEachPairHasItsOwnSetting) {
  // Only B's downlink loses; A's downlink and both uplinks are clean.
  impair(2, "out", R"({"seed":5,"loss":0.3})");
  const int n = 500;
  for (int i = 0; i < n; ++i) {
    a.send(portA, static_cast<uint16_t>(i));
    b.send(portB, static_cast<uint16_t>(i));
    std::this_thread::sleep_for(1ms);
  }
  settle(a);
  settle(b);
  EXPECT_EQ(static_cast<size_t>(n), seqsOf(a.arrivals()).size());
  const size_t toB = seqsOf(b.arrivals()).size();
  EXPECT_NEAR(n * 0.7, static_cast<double>(toB), n * 0.3 * 0.25);
  const std::string l = log(2, "out");
  EXPECT_EQ(static_cast<uint64_t>(n - toB), DPServer::uintField(l, "lost")) << l.substr(0, 300);
  // Taken away: nothing is lost any more.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"impair","pair":2,"dir":"out","net":null})"));
  b.clear();
  sendFromA(200, 1000, 172, 1000);
  EXPECT_EQ(200u, seqsOf(b.arrivals()).size());
}

TEST_F(BridgeImpairment, DuplicatesAndReordersWithoutLosing) {
  impair(1, "in", R"({"seed":9,"dup":0.1,"reorder":0.1,"reorderDepth":3})");
  const int n = 1000;
  sendFromA(n, 1000);
  const std::vector<Client::Arrival> got = b.arrivals();
  EXPECT_EQ(static_cast<size_t>(n), seqsOf(got).size());
  const std::string l = log(1, "in");
  const uint64_t dups = DPServer::uintField(l, "duplicated");
  EXPECT_EQ(static_cast<size_t>(n) + dups, got.size());
  EXPECT_NEAR(n * 0.1, static_cast<double>(dups), n * 0.1 * 0.35);
  // A held packet comes after the ones sent after it, at most a few deep.
  int late = 0, deepest = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    int after = 0;
    for (size_t j = 0; j < i; ++j)
      if (got[j].seq > got[i].seq) ++after;
    if (after) ++late;
    deepest = std::max(deepest, after);
  }
  const uint64_t reordered = DPServer::uintField(l, "reordered");
  EXPECT_NEAR(n * 0.1, static_cast<double>(reordered), n * 0.1 * 0.35);
  EXPECT_GE(late, static_cast<int>(reordered * 8 / 10));
  EXPECT_LE(deepest, 6);
}

// Delay and spikes are checked against what the bridge decided for each
// packet (its "trace"): the share of a third lies in the bridge's clock, and
// a loaded machine that runs the test's sends late bunches them into or out
// of a spike; what it cannot do is make a packet arrive sooner than its
// delay.
TEST_F(BridgeImpairment, DelaysWithUniformJitterAndPeriodicSpikes) {
  impair(1, "in", R"({"seed":3,"delayMs":40,"jitterMs":60,"trace":true})");
  sendFromA(300, 5000);
  const std::vector<Client::Arrival> got = b.arrivals();
  ASSERT_EQ(300u, got.size());
  std::map<int, Decision> given = decisions(log(1, "in"));
  ASSERT_EQ(300u, given.size());
  std::vector<double> set, late;
  for (const auto& d : given)
    set.push_back(d.second.delayMs);
  std::sort(set.begin(), set.end());
  // Uniform in [40, 100] ms: its range, mean and quartiles (seeded, so the
  // same draws every run).
  EXPECT_GE(set.front(), 40.0);
  EXPECT_LE(set.back(), 100.0);
  double mean = 0;
  for (double x : set)
    mean += x / set.size();
  EXPECT_NEAR(70.0, mean, 3.0);
  EXPECT_NEAR(55.0, set[set.size() / 4], 5.0);
  EXPECT_NEAR(85.0, set[set.size() * 3 / 4], 5.0);
  // Each packet took at least its delay (the timers' millisecond and the
  // way to the bridge aside), and as a rule not much more.
  for (const auto& x : got) {
    ASSERT_EQ(1u, given.count(x.seq));
    const double tookMs = x.delayUs / 1000.0;
    EXPECT_GE(tookMs, given[x.seq].delayMs - 2) << "packet " << x.seq;
    late.push_back(tookMs - given[x.seq].delayMs);
  }
  std::sort(late.begin(), late.end());
  EXPECT_LT(late[late.size() / 2], 40.0);

  // Every 600 ms, for 200 ms, 300 ms more.
  impair(1, "in",
         R"({"seed":3,"trace":true,)"
         R"("spike":{"everyMs":600,"lengthMs":200,"delayMs":300,"startMs":100}})");
  b.clear();
  sendFromA(200, 10000, 172, 5000);
  const std::string l = log(1, "in");
  given = decisions(l);
  ASSERT_EQ(200u, given.size());
  int spiked = 0;
  std::set<int64_t> windows;
  int64_t firstSpikeMs = -1, lastSpikeMs = -1;
  bool quietBetween = false;
  for (const auto& d : given) {
    const int64_t t = d.second.sinceMs - 100;
    const bool inside = t >= 0 && t % 600 < 200;
    EXPECT_EQ(inside ? 300.0 : 0.0, d.second.spikeMs) << "packet " << d.first << " at " << t;
    if (!inside) continue;
    ++spiked;
    windows.insert(t / 600);
    if (firstSpikeMs < 0) firstSpikeMs = t;
    lastSpikeMs = t;
  }
  for (const auto& d : given) {
    const int64_t t = d.second.sinceMs - 100;
    if (t > firstSpikeMs && t < lastSpikeMs && d.second.spikeMs == 0) quietBetween = true;
  }
  // Two seconds of packets meet more than one spike, with quiet between.
  EXPECT_GE(windows.size(), 2u);
  EXPECT_TRUE(quietBetween);
  EXPECT_EQ(static_cast<uint64_t>(spiked), DPServer::uintField(l, "delayed"));
  const std::vector<Client::Arrival> spikedGot = b.arrivals();
  ASSERT_EQ(200u, spikedGot.size());
  for (const auto& x : spikedGot)
    if (given[x.seq].spikeMs > 0) EXPECT_GE(x.delayUs, 298000) << "packet " << x.seq;
}

TEST_F(BridgeImpairment, RateCapHoldsTheRateAndDropsWhatItsQueueCannotHold) {
  // 1000-byte packets at 100 a second (800 kbit/s) into a 300 kbit/s cap.
  impair(1, "in", R"({"seed":1,"rateKbps":300,"queueMs":200})");
  const int n = 200;
  sendFromA(n, 10000, 1000);
  const std::vector<Client::Arrival> got = b.arrivals();
  const std::string l = log(1, "in");
  const uint64_t dropped = DPServer::uintField(l, "rateDropped");
  EXPECT_EQ(static_cast<size_t>(n), got.size() + dropped);
  // What went through in the two seconds: the cap's 75 kB a second, the
  // bucket and the queue on top.
  const double kbps = got.size() * 1000 * 8 / 2.0 / 1000;
  EXPECT_GT(kbps, 300 * 0.85);
  EXPECT_LT(kbps, 300 * 1.25);
  // The queue delays what it keeps by up to its length.
  int64_t maxDelay = 0;
  for (const auto& x : got)
    maxDelay = std::max(maxDelay, x.delayUs);
  EXPECT_GT(maxDelay, 100000);
}

// The jitter the bridge measures of what leaves it toward a client is what
// the client's own estimate (RFC 3550) reads: B's figures from its arrival
// times and the timestamps A stamped (48 kHz, the clock set for B's pair),
// against the bridge's of what it sent B, the way's delays in both.
TEST_F(BridgeImpairment, TheJitterOfWhatLeavesTowardAClientIsWhatItsReceiverMeets) {
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":2,"clockRate":48000})"));
  impair(1, "in", R"({"seed":21,"jitterMs":60})");
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"sendJitter","pair":2,"reset":true})"));
  const int n = 250;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
    a.send(portA, static_cast<uint16_t>(i), 172, 1000u + 960u * static_cast<uint32_t>(i), 0x1234);
  }
  settle(b);
  const std::string left = bridge->command(R"({"cmd":"sendJitter","pair":2})");
  const std::vector<Client::Arrival> got = b.arrivals();
  ASSERT_EQ(static_cast<size_t>(n), got.size());
  double sum = 0, smoothed = 0, smoothedSum = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    const double d = std::fabs((got[i].atUs - got[i - 1].atUs) / 1000.0 -
                               static_cast<int32_t>(got[i].ts - got[i - 1].ts) / 48.0);
    sum += d;
    smoothed += (d - smoothed) / 16;
    smoothedSum += smoothed;
  }
  const double mean = sum / (n - 1), smoothedMean = smoothedSum / (n - 1);
  auto field = [&left](const char* name) {
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = left.find(key);
    return at == std::string::npos ? -1.0 : std::atof(left.c_str() + at + key.size());
  };
  EXPECT_EQ(static_cast<uint64_t>(n - 1), DPServer::uintField(left, "packets")) << left;
  EXPECT_EQ(0x1234u, DPServer::uintField(left, "ssrc")) << left;
  // A third of the spread, less for the packets that overtook others; B's
  // own scheduling comes on top of what left.
  ASSERT_GT(mean, 10.0) << left;
  EXPECT_NEAR(mean, field("meanMs"), mean * 0.15 + 1) << left;
  EXPECT_NEAR(smoothedMean, field("smoothedMeanMs"), smoothedMean * 0.15 + 1) << left;
}

TEST_F(BridgeImpairment, BadSettingsAreRefusedAndLeaveThePairAsItWas) {
  for (const char* net : {R"({"loss":1.5})", R"({"what":1})", R"({"burst":{"loss":"x"}})",
                          R"({"spike":{"everyMs":0}})", R"([1])"}) {
    const std::string answer =
        bridge->command(std::string("{\"cmd\":\"impair\",\"pair\":1,\"net\":") + net + "}");
    EXPECT_NE(std::string::npos, answer.find("\"ev\":\"error\"")) << net << " " << answer;
  }
  EXPECT_NE(std::string::npos,
            bridge->command(R"({"cmd":"impair","pair":1,"dir":"up","net":{"loss":0.1}})")
                .find("\"ev\":\"error\""));
  EXPECT_NE(std::string::npos,
            bridge->command(R"({"cmd":"impairLog","pair":1,"dir":"in"})").find("\"ev\":\"error\""));
  for (const char* rate : {"0", "8000.5", "\"8000\"", "2000000"})
    EXPECT_NE(
        std::string::npos,
        bridge->command(std::string("{\"cmd\":\"set\",\"pair\":1,\"clockRate\":") + rate + "}")
            .find("\"ev\":\"error\""))
        << rate;
  sendFromA(100, 1000);
  EXPECT_EQ(100u, seqsOf(b.arrivals()).size());
}

} // namespace bridgeimpair
