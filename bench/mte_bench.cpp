// The media send path against libsrtp and the socket it ends in, on the same
// packets in the same run:
//   - WEBRTCTransport::SendRtp (SRTP, the bridge UDP channel) against
//     srtp_protect + send on a connected UDP socket, for 172- and
//     1,200-byte RTP packets;
//   - MediaEncryption::encrypt against srtp_protect on a copy.
// The ratios (ours / reference, CPU time per packet) are printed at the end
// (target at most 1.25). Also the time of one vqr_on_rtp.

#include "ASIO/Processor.h"
#include "CryptoSuite.h"
#include "MTE/Clock.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/RTPAgent.h"
#include "VQR/vqr.h"
#include "MediaEncryption.h"
#include "Utils/EngineText.h"
#include "VoIPService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::vector<unsigned char>& masterKey() {
  static const std::vector<unsigned char> k(30, 0x5A);
  return k;
}

std::vector<uint8_t> rtpPacket(size_t size, uint16_t seq) {
  std::vector<uint8_t> p(size, 0xAB);
  const uint8_t head[12] = {0x80, 0x6F, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            0, 0, 0x10, 0, 0xCA, 0xFE, 0xBA, 0xBE};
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

void BM_SendRtp(benchmark::State& state) {
  auto* w = rig().transport->webrtcTransport();
  std::vector<uint8_t> p = rtpPacket(static_cast<size_t>(state.range(0)), 1);
  uint16_t seq = 1;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    benchmark::DoNotOptimize(w->SendRtp(p.data(), p.size(), webrtc::PacketOptions()));
  }
  record(state, "send");
}

void BM_SrtpProtectSend(benchmark::State& state) {
  static srtp_t s = referenceSession();
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(sink().port));
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int sndbuf = 16384;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  std::vector<uint8_t> p = rtpPacket(static_cast<size_t>(state.range(0)), 1);
  std::vector<uint8_t> buf(p.size() + SRTP_MAX_TRAILER_LEN);
  uint16_t seq = 1;
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq++);
    std::memcpy(buf.data(), p.data(), p.size());
    int len = static_cast<int>(p.size());
    srtp_protect(s, buf.data(), &len);
    benchmark::DoNotOptimize(
        ::send(fd, buf.data(), static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT));
  }
  ::close(fd);
  record(state, "ref-send");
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
    benchmark::DoNotOptimize(e->encrypt(p.data(), buf.data(), static_cast<int>(p.size()), &n,
                                        false));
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

BENCHMARK(BM_VqrOnRtp);
BENCHMARK(BM_SendRtp)->Arg(172)->Arg(1200);
BENCHMARK(BM_SrtpProtectSend)->Arg(172)->Arg(1200);
BENCHMARK(BM_Encrypt)->Arg(172)->Arg(1200);
BENCHMARK(BM_SrtpProtect)->Arg(172)->Arg(1200);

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
  auto& r = results();
  for (const char* size : {"172", "1200"}) {
    const std::string s(size);
    const double send = r["BM_SendRtp/" + s], refSend = r["BM_SrtpProtectSend/" + s];
    const double enc = r["BM_Encrypt/" + s], refEnc = r["BM_SrtpProtect/" + s];
    if (refSend > 0)
      std::printf("ratio SendRtp/(srtp_protect+send) %s bytes: %.3f\n", size, send / refSend);
    if (refEnc > 0)
      std::printf("ratio encrypt/srtp_protect %s bytes: %.3f\n", size, enc / refEnc);
  }
  benchmark::Shutdown();
  return 0;
}
