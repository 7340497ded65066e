// The media send path against libsrtp and the socket it ends in, on the same
// packets in the same run:
//   - WEBRTCTransport::SendRtp (SRTP, the bridge UDP channel) against
//     srtp_protect + send on a connected UDP socket, for 172- and
//     1,200-byte RTP packets;
//   - the dual adapter with the direct path selected (SRTP with the keys of
//     the exchanged peer information, the LAN channel's socket) against
//     srtp_protect + sendto on an unconnected UDP socket, same sizes; two
//     dual transports on loopback establish the path first, and the peer
//     reads nothing while it is measured (nobody reads the sink either);
//   - MediaEncryption::encrypt against srtp_protect on a copy.
// The ratios (ours / reference, CPU time per packet) are printed at the end
// (target at most 1.25). Also the time of one vqr_on_rtp.

#include "ASIO/Processor.h"
#include "CryptoSuite.h"
#include "MTE/Clock.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MTE/RTPAgent.h"
#include "MediaEncryption.h"
#include "Recording.h"
#include "SBCInfo.h"
#include "Utils/EngineText.h"
#include "VQR/vqr.h"
#include "VoIPService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<unsigned char>& masterKey() {
  static const std::vector<unsigned char> k(30, 0x5A);
  return k;
}

std::vector<uint8_t> rtpPacket(size_t size, uint16_t seq) {
  std::vector<uint8_t> p(size, 0xAB);
  const uint8_t head[12] = {0x80,
                            0x6F,
                            static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq),
                            0,
                            0,
                            0x10,
                            0,
                            0xCA,
                            0xFE,
                            0xBA,
                            0xBE};
  std::memcpy(p.data(), head, 12);
  return p;
}

// A UDP socket on 127.0.0.1 that nobody reads: the sink of both paths.
struct Sink {
  Sink() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Sink() { ::close(fd); }
  int fd;
  unsigned port;
};

Sink& sink() {
  static Sink s;
  return s;
}

srtp_t referenceSession() {
  kvx::MediaEncryption::initLibrary();
  static std::vector<unsigned char> key = masterKey();
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtp_default(&policy.rtcp);
  policy.ssrc.type = ssrc_any_outbound;
  policy.key = key.data();
  policy.window_size = 32767;
  policy.allow_repeat_tx = 1;
  srtp_t s = nullptr;
  srtp_create(&s, &policy);
  return s;
}

std::map<std::string, double>& results() {
  static std::map<std::string, double> r;
  return r;
}
// The fastest repetition's time, when repetitions ran.
std::map<std::string, double>& fastestResults() {
  static std::map<std::string, double> r;
  return r;
}

void record(benchmark::State& state, const std::string& name) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  (void)name;
}

// The transport under test: a bridge transport with SRTP, aimed at the sink;
// its UDP channel is the active channel from the first election.
struct TransportRig {
  TransportRig() : loop("BenchLoop") {
    loop.start();
    const kvx::CryptoSuite suite(kvx::base64_encode(masterKey()),
                                 kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    kvx::MediaEncryption::initLibrary();
    auto enc = boost::make_shared<kvx::MediaEncryption>(suite, suite);
    kvx::MTE::Settings::current().tickMs = 0;
    std::promise<void> done;
    boost::asio::post(loop.ioService(), [&] {
      transport = RefObj::Ptr<kvx::MTE::P2B::BridgeRTPTransport>(
          new kvx::MTE::P2B::BridgeRTPTransport(loop.ioService(), nullptr, &agent, 1),
          RefCounting::Adopt);
      transport->setMediaEncryption(enc);
      transport->setDST("127.0.0.1", sink().port);
      done.set_value();
    });
    done.get_future().get();
  }
  struct Agent : kvx::MTE::RTPAgent {
    void onIncomingRTP(const void*, int) override {}
    void onIncomingRTCP(const void*, int) override {}
  } agent;
  ASIO::Processor loop;
  RefObj::Ptr<kvx::MTE::P2B::BridgeRTPTransport> transport;
};

TransportRig& rig() {
  static TransportRig* r = new TransportRig;
  return *r;
}

// Two dual transports, each on its own loop, whose direct parts exchanged
// their peer information and LAN candidates by hand (what the bridge's
// P2P lines carry) and established the LAN channel on loopback; side A has
// the direct path selected (use-peer on). B reads and decrypts what A sends.
struct P2PRig {
  struct Agent : kvx::MTE::RTPAgent {
    void onIncomingRTP(const void* data, int length) override {
      if (length > 12 && static_cast<const uint8_t*>(data)[12] == 0xAB) ++rtp;
    }
    void onIncomingRTCP(const void*, int) override {}
    std::atomic<int> rtp{0};
  };
  struct Side {
    Side(const char* name, uint32_t sid) : loop(name) {
      loop.start();
      session->sbcInfo()->setSid(sid);
      session->sbcInfo()->setRtpKey(sid + 1);
      session->sbcInfo()->setLocalIPv4("7F000001");
      dual = run([&] {
        return RefObj::Ptr<kvx::MTE::DualRTPTransport>(
            new kvx::MTE::DualRTPTransport(loop.ioService(), session, &agent, &agent, 1),
            RefCounting::Adopt);
      });
    }
    template <class Fn> auto run(Fn fn) -> decltype(fn()) {
      std::packaged_task<decltype(fn())()> task(std::move(fn));
      auto result = task.get_future();
      boost::asio::post(loop.ioService(), [&task] { task(); });
      return result.get();
    }
    // The peer information and candidates the bridge would relay.
    std::vector<std::string> published() {
      return run([&] {
        std::vector<std::string> out{dual->direct()->ownInfo().toString()};
        for (const auto& c : dual->direct()->ownInfo().candidates.items())
          out.push_back(c->toString());
        return out;
      });
    }
    void take(const std::vector<std::string>& lines) {
      run([&] {
        dual->setP2PPeerInfo(0, lines[0]);
        for (size_t i = 1; i < lines.size(); ++i)
          dual->addP2PICE(lines[i]);
        return 0;
      });
    }
    ASIO::Processor loop;
    boost::shared_ptr<voiptest::RecordingSession> session =
        boost::make_shared<voiptest::RecordingSession>();
    Agent agent;
    RefObj::Ptr<kvx::MTE::DualRTPTransport> dual;
  };

  P2PRig() {
    kvx::MediaEncryption::initLibrary();
    kvx::MTE::Settings::current().tickMs = 0;
    for (Side* s : {&a, &b})
      s->run([s] {
        s->dual->startP2P();
        return 0;
      });
    const auto pa = a.published(), pb = b.published();
    a.take(pb);
    b.take(pa);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto established = [](Side& s) {
      const int st = s.run([&] { return s.dual->direct()->state(); });
      return st == kvx::MTE::StateEstablished || st == kvx::MTE::StateActive;
    };
    while (!(established(a) && established(b))) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "direct path not established (%zu and %zu lines published)\n",
                     pa.size(), pb.size());
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    a.run([&] {
      a.dual->selectP2P(true);
      return 0;
    });
    // One packet must arrive decrypted at B before anything is measured.
    std::vector<uint8_t> p = rtpPacket(172, 60000);
    for (int i = 0; i < 200 && b.agent.rtp == 0; ++i) {
      p[3] = static_cast<uint8_t>(i);
      a.dual->webrtcTransport()->SendRtp(p.data(), p.size(), webrtc::PacketOptions());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (b.agent.rtp == 0 || !a.dual->usesP2P()) {
      std::fprintf(stderr, "the direct path carries no media\n");
      std::exit(1);
    }
  }
  Side a{"P2PBenchA", 101};
  Side b{"P2PBenchB", 202};
};

P2PRig& p2pRig() {
  static P2PRig* r = new P2PRig;
  return *r;
}

// Packets of the state's size, a new sequence number each, through a
// transport the media library would call.
void sendThrough(benchmark::State& state, webrtc::Transport* w) {
  std::vector<uint8_t> p = rtpPacket(static_cast<size_t>(state.range(0)), 1);
  uint16_t seq = 1;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    benchmark::DoNotOptimize(w->SendRtp(p.data(), p.size(), webrtc::PacketOptions()));
  }
}

void BM_SendRtp(benchmark::State& state) {
  sendThrough(state, rig().transport->webrtcTransport());
  record(state, "send");
}

// The reference: srtp_protect on a copy, then the datagram to the sink on a
// connected socket (send) or an unconnected one (sendto, as the direct
// channel sends).
void srtpProtectAndSend(benchmark::State& state, bool connected) {
  static srtp_t s = referenceSession();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(sink().port));
  if (connected) {
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int sndbuf = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  }
  std::vector<uint8_t> p = rtpPacket(static_cast<size_t>(state.range(0)), 1);
  std::vector<uint8_t> buf(p.size() + SRTP_MAX_TRAILER_LEN);
  uint16_t seq = 1;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    std::memcpy(buf.data(), p.data(), p.size());
    int len = static_cast<int>(p.size());
    srtp_protect(s, buf.data(), &len);
    if (connected)
      benchmark::DoNotOptimize(
          ::send(fd, buf.data(), static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT));
    else
      benchmark::DoNotOptimize(::sendto(fd, buf.data(), static_cast<size_t>(len),
                                        MSG_NOSIGNAL | MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&a), sizeof a));
  }
  ::close(fd);
}

void BM_SrtpProtectSend(benchmark::State& state) {
  srtpProtectAndSend(state, true);
  record(state, "ref-send");
}

void BM_SrtpProtectSendTo(benchmark::State& state) {
  srtpProtectAndSend(state, false);
  record(state, "ref-sendto");
}

// The dual adapter with use-peer on: SRTP and the direct channel's socket.
// B's loop is held while A sends: like the reference's sink, its socket is
// not being read, so neither path pays for waking a reader in its sendto.
void BM_SendRtpDirect(benchmark::State& state) {
  P2PRig& r = p2pRig();
  std::promise<void> release, held;
  std::shared_future<void> go = release.get_future().share();
  boost::asio::post(r.b.loop.ioService(), [go, &held] {
    held.set_value();
    go.wait();
  });
  held.get_future().wait();
  sendThrough(state, r.a.dual->webrtcTransport());
  release.set_value();
  record(state, "send-direct");
}

void BM_Encrypt(benchmark::State& state) {
  kvx::MediaEncryption::initLibrary();
  const kvx::CryptoSuite suite(kvx::base64_encode(masterKey()),
                               kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  static kvx::MediaEncryption* e = new kvx::MediaEncryption(suite, suite);
  std::vector<uint8_t> p = rtpPacket(static_cast<size_t>(state.range(0)), 1);
  std::vector<uint8_t> buf(p.size() + kvx::MediaEncryption::MaxTrailer);
  uint16_t seq = 1;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    int n = 0;
    benchmark::DoNotOptimize(
        e->encrypt(p.data(), buf.data(), static_cast<int>(p.size()), &n, false));
  }
  record(state, "encrypt");
}

void BM_SrtpProtect(benchmark::State& state) {
  static srtp_t s = referenceSession();
  std::vector<uint8_t> p = rtpPacket(static_cast<size_t>(state.range(0)), 1);
  std::vector<uint8_t> buf(p.size() + SRTP_MAX_TRAILER_LEN);
  uint16_t seq = 1;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    std::memcpy(buf.data(), p.data(), p.size());
    int len = static_cast<int>(p.size());
    benchmark::DoNotOptimize(srtp_protect(s, buf.data(), &len));
  }
  record(state, "ref-protect");
}

// One received packet through the voice-quality measurement.
void BM_VqrOnRtp(benchmark::State& state) {
  vqr_record* r = vqr_new(nullptr);
  std::vector<uint8_t> p = rtpPacket(172, 1);
  uint32_t now = 0, ts = 0;
  uint16_t seq = 0;
  int ready = 0;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    ts += 160;
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    now += 20;
    vqr_on_rtp(r, now, p.data(), p.size(), &ready);
    benchmark::DoNotOptimize(ready);
  }
  vqr_destroy(r);
  state.SetItemsProcessed(state.iterations());
}

// The fastest repetition besides the median: on a shared machine a
// loopback sendto also pays for whatever else the kernel delivers meanwhile.
double fastest(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
#define VX_SIZES(bm) BENCHMARK(bm)->Arg(172)->Arg(1200)->ComputeStatistics("min", fastest)

BENCHMARK(BM_VqrOnRtp);
VX_SIZES(BM_SendRtp);
VX_SIZES(BM_SrtpProtectSend);
VX_SIZES(BM_SendRtpDirect);
VX_SIZES(BM_SrtpProtectSendTo);
VX_SIZES(BM_Encrypt);
VX_SIZES(BM_SrtpProtect);

// Collects the time per iteration of each run for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // CPU time: the wall clock of a shared, loaded machine says little. With
    // --benchmark_repetitions the median of the repetitions is taken.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !m_medians.count(r.run_name.str()))
        results()[r.run_name.str()] = r.GetAdjustedCPUTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        m_medians.insert(r.run_name.str());
        results()[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        fastestResults()[r.run_name.str()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

private:
  std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* label;
    const char* ours;
    const char* reference;
  } ratios[] = {
      {"SendRtp/(srtp_protect+send)", "BM_SendRtp/", "BM_SrtpProtectSend/"},
      {"direct SendRtp/(srtp_protect+sendto)", "BM_SendRtpDirect/", "BM_SrtpProtectSendTo/"},
      {"encrypt/srtp_protect", "BM_Encrypt/", "BM_SrtpProtect/"}};
  for (const char* size : {"172", "1200"})
    for (const auto& q : ratios) {
      const std::string ours = q.ours + std::string(size), ref = q.reference + std::string(size);
      auto& r = results();
      auto& f = fastestResults();
      if (r[ref] <= 0 || r[ours] <= 0) continue;
      std::printf("ratio %s %s bytes: %.3f", q.label, size, r[ours] / r[ref]);
      if (f[ref] > 0 && f[ours] > 0) std::printf(" (fastest repetitions: %.3f)", f[ours] / f[ref]);
      std::printf("\n");
    }
  benchmark::Shutdown();
  return 0;
}
