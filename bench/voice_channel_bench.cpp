// CPU of one voice channel against a bare media-layer call doing the same
// audio work, in the same run.
//
// Two endpoints talk over an in-memory path; each iteration is 20 ms of a
// two-way call: on both sides two 10 ms capture frames (one opus packet),
// the other side's packet received, and two 10 ms playout pulls through the
// mixer. Both sides run the engine's opus codec and voice processing.
// - BM_VoiceChannel: two voice channels of the voice engine, each with its
//   dual transport and SRTP; an in-memory bridge channel is the active path
//   of each bridge transport, so packets leave through the channel's
//   transport adapter and arrive through the bridge channel's receive entry
//   (SRTP, RTP parse, voice-quality report, delivery).
// - BM_BareCall: two media-layer calls built the same way, with a plain
//   in-memory transport and direct packet delivery.
// - BM_BareCallWithoutVoiceProcessing: the same without voice processing,
//   to show what that part costs.
// Process CPU time is measured (every thread counts). main prints the
// channel-over-bare ratio and channels per core.

#include "CryptoSuite.h"
#include "MTE/Clock.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPChannel.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MediaEncryption.h"
#include "Recording.h"
#include "SIPEngine.h"
#include "Utils/EngineText.h"
#include "VoE/Channel.h"
#include "VoE/DeviceManager.h"
#include "VoE/Engine.h"
#include "VoE/FakeAdm.h"

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"
#include "MediaLayer/Transport.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using kvx::VoE::Channel;

constexpr double kIterationAudioSeconds = 0.020; // per channel
constexpr int kChannels = 2;

std::vector<int16_t> speechLike(size_t n, unsigned seed) {
  std::vector<int16_t> v(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 2000);
  double lp = 0;
  for (size_t i = 0; i < n; ++i) {
    lp = 0.9 * lp + 0.1 * noise(rng);
    v[i] = static_cast<int16_t>(lp + 4000 * std::sin(2 * M_PI * (200 + 40 * seed) * i / 48000.0));
  }
  return v;
}

// Packets one side sent, in order; filled from the capture path (and the
// media layer's RTCP), emptied by the loop.
class PacketQueue {
public:
  struct Packet {
    std::vector<uint8_t> data;
    bool rtcp = false;
  };
  void push(const void* p, size_t n, bool rtcp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Packet pk;
    if (!m_free.empty()) {
      pk = std::move(m_free.back());
      m_free.pop_back();
    }
    pk.data.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    pk.rtcp = rtcp;
    m_queue.push_back(std::move(pk));
  }
  template <class Fn> void drain(Fn fn) {
    std::deque<Packet> batch;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      batch.swap(m_queue);
    }
    for (Packet& p : batch)
      fn(p);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Packet& p : batch)
      m_free.push_back(std::move(p)); // buffers reused: no allocation per packet
  }

private:
  std::mutex m_mutex;
  std::deque<Packet> m_queue;
  std::vector<Packet> m_free;
};

// ---- the bare media-layer side ------------------------------------------------------

class QueueTransport : public webrtc::Transport {
public:
  explicit QueueTransport(PacketQueue& q) : m_q(q) {}
  bool SendRtp(const uint8_t* p, size_t n, const webrtc::PacketOptions&) override {
    m_q.push(p, n, false);
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    m_q.push(p, n, true);
    return true;
  }

private:
  PacketQueue& m_q;
};

// The engine's codec of that name and where it is in the table.
int codecIndex(const std::string& name) {
  const auto codecs = kvx::VoE::Engine::instance()->codecs();
  for (size_t i = 0; i < codecs.size(); ++i)
    if (codecs[i].name == name) return static_cast<int>(i);
  return -1;
}

struct BareEnd {
  BareEnd(uint32_t ssrc, uint32_t remote, PacketQueue& out, bool voiceProcessing) : transport(out) {
    auto engine = kvx::VoE::Engine::instance();
    const kvx::VoE::Codec codec = engine->codecs()[static_cast<size_t>(codecIndex("opus"))];
    mixer = webrtc::AudioMixerImpl::Create();
    webrtc::AudioState::Config sc;
    sc.audio_mixer = mixer;
    if (voiceProcessing) {
      apm = webrtc::AudioProcessingBuilder().Create();
      engine->applyVQEConfig(apm.get()); // the voice processing the channels get
      sc.audio_processing = apm;
    }
    state = webrtc::AudioState::Create(sc);
    webrtc::Call::Config cc(&log);
    cc.bitrate_config.min_bitrate_bps = 30000;
    cc.bitrate_config.start_bitrate_bps = 300000;
    cc.bitrate_config.max_bitrate_bps = 2000000;
    cc.audio_state = state;
    cc.audio_processing = apm.get();
    call.reset(webrtc::Call::Create(cc));
    webrtc::AudioSendStream::Config s;
    s.send_transport = &transport;
    s.rtp.ssrc = ssrc;
    s.encoder_factory = engine->encoderFactory();
    s.send_codec_spec.payload_type = codec.payloadType;
    s.send_codec_spec.format = engine->findEncFormat(codec);
    send = call->CreateAudioSendStream(s);
    send->Start();
    webrtc::AudioReceiveStream::Config r;
    r.rtp.remote_ssrc = remote;
    r.rtp.local_ssrc = ssrc;
    r.rtcp_send_transport = &transport;
    r.decoder_factory = engine->decoderFactory();
    r.decoder_map[codec.payloadType] = engine->findDecFormat(codec);
    receive = call->CreateAudioReceiveStream(r);
    receive->Start();
  }
  ~BareEnd() {
    send->Stop();
    call->DestroyAudioSendStream(send);
    receive->Stop();
    call->DestroyAudioReceiveStream(receive);
  }
  void deliver(const PacketQueue::Packet& p) {
    call->Receiver()->DeliverPacket(webrtc::MediaType::AUDIO, p.data.data(), p.data.size(), -1);
  }
  webrtc::AudioTransport* device() { return state->audio_transport(); }

  webrtc::RtcEventLogNull log;
  QueueTransport transport;
  rtc::scoped_refptr<webrtc::AudioMixer> mixer;
  rtc::scoped_refptr<webrtc::AudioProcessing> apm;
  rtc::scoped_refptr<webrtc::AudioState> state;
  std::unique_ptr<webrtc::Call> call;
  webrtc::AudioSendStream* send = nullptr;
  webrtc::AudioReceiveStream* receive = nullptr;
};

// ---- the voice-channel side -------------------------------------------------------------

// The path a bridge transport elects, kept in memory: what the channel's
// transport sends goes to a queue, and packets handed to it enter the
// bridge transport as a received datagram would.
class MemoryBridgeChannel : public kvx::MTE::P2B::BridgeRTPChannel {
public:
  MemoryBridgeChannel(kvx::MTE::P2B::BridgeRTPTransport* t, PacketQueue& out)
      : BridgeRTPChannel(t, TypeUDP, "MEMORY"), m_out(out) {
    storeStatus(ESTABLISHED);
  }
  void onTransportDSTChanged() override {}
  bool webrtc_sendRTP(const void* d, unsigned n) override { return put(d, n, false); }
  bool webrtc_sendRTCP(const void* d, unsigned n) override { return put(d, n, true); }
  bool sendRTP(const void* d, unsigned n) override { return put(d, n, false); }
  bool sendRTCP(const void* d, unsigned n) override { return put(d, n, true); }

private:
  bool put(const void* d, unsigned n, bool rtcp) {
    m_out.push(d, n, rtcp);
    return true;
  }
  PacketQueue& m_out;
};

// The device modules the channels get, in the order made.
std::mutex g_admMutex;
std::vector<rtc::scoped_refptr<voetest::FakeAdm>> g_adms;

boost::shared_ptr<kvx::MediaEncryption> encryption(unsigned char mine, unsigned char theirs) {
  const kvx::CryptoSuite local(kvx::base64_encode(std::vector<unsigned char>(30, mine)),
                               kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  const kvx::CryptoSuite remote(kvx::base64_encode(std::vector<unsigned char>(30, theirs)),
                                kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  return boost::make_shared<kvx::MediaEncryption>(local, remote);
}

template <class Fn> void onEngine(Fn fn) {
  std::promise<void> done;
  boost::asio::post(kvx::VoE::Engine::instance()->ioService(), [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

struct ChannelEnd {
  ChannelEnd(uint32_t ssrc, unsigned char key, unsigned char peerKey, unsigned short sinkPort,
             PacketQueue& out) {
    session = boost::make_shared<voiptest::RecordingSession>();
    session->sbcInfo()->setSid(ssrc);
    session->sbcInfo()->setRtpKey(ssrc + 1);
    session->sbcInfo()->setVqr("bench-report-key"); // the report is kept, as in a real call
    channel = kvx::VoE::Engine::instance()->createChannel();
    channel->setSession(session);
    channel->setEncryption(encryption(key, peerKey));
    Channel::Config c;
    // Nothing answers there: the bridge transport's own channels never
    // become established and leave the in-memory path elected.
    c.remote = kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), sinkPort);
    c.localSsrc = ssrc;
    c.codecIndex = codecIndex("opus");
    channel->setup(c);
    {
      std::lock_guard<std::mutex> lock(g_admMutex);
      adm = g_adms.back();
    }
    onEngine([&] {
      kvx::MTE::P2B::BridgeRTPTransport* bridge = channel->transport()->bridge();
      link = RefObj::Ptr<MemoryBridgeChannel>(new MemoryBridgeChannel(bridge, out),
                                              RefCounting::Adopt);
      bridge->setActiveChannel(link.get());
    });
  }
  ~ChannelEnd() {
    channel->stop();
    link->close();
  }
  // A packet of the other side arriving on this side's bridge path.
  void deliver(const PacketQueue::Packet& p) {
    link->onPacket(p.data.data(), static_cast<int>(p.data.size()), p.rtcp);
  }
  webrtc::AudioTransport* device() { return adm->transport; }

  boost::shared_ptr<voiptest::RecordingSession> session;
  boost::shared_ptr<Channel> channel;
  rtc::scoped_refptr<voetest::FakeAdm> adm;
  RefObj::Ptr<MemoryBridgeChannel> link;
};

// The voice engine and the VoIP service, once for the process.
class Environment {
public:
  Environment()
      : m_sink(m_io,
               boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    kvx::MediaEncryption::initLibrary();
    kvx::MTE::Settings::current().tickMs = 0; // no pings, no elections behind the bench
    kvx::SIPEngine::instance()->start();
    kvx::VoE::Engine::setTimerPeriods(std::chrono::hours(1), std::chrono::milliseconds(100));
    Channel::setDeviceManagerFactory([] {
      rtc::scoped_refptr<voetest::FakeAdm> adm(new rtc::RefCountedObject<voetest::FakeAdm>());
      adm->playout = {"Default: Speakers"};
      adm->record = {"Default: Microphone"};
      std::lock_guard<std::mutex> lock(g_admMutex);
      g_adms.push_back(adm);
      return std::make_shared<kvx::VoE::DeviceManager>(adm);
    });
    kvx::VoE::Engine::create();
  }
  ~Environment() {
    m_service.drain();
    kvx::VoE::Engine::destroy();
    Channel::setDeviceManagerFactory(nullptr);
    kvx::SIPEngine::instance()->stop(false);
    kvx::SIPEngine::instance()->wait();
    kvx::SIPEngine::release();
  }
  // A bound UDP port that never answers (the channels' bridge address).
  unsigned short sinkPort() const { return m_sink.local_endpoint().port(); }
  bool ready() const {
    auto e = kvx::VoE::Engine::instance();
    return e && e->isStarted() && codecIndex("opus") >= 0;
  }

private:
  voiptest::RecordingService m_service;
  boost::asio::io_context m_io;
  boost::asio::ip::udp::socket m_sink;
};

// Made by main before the benchmarks run, gone before the process ends.
Environment* g_environment = nullptr;

Environment& environment() {
  return *g_environment;
}

// 20 ms of a two-way call on endpoints a and b whose packets go to qa and qb.
template <class End> struct TwoWay {
  TwoWay() : micA(speechLike(48000, 1)), micB(speechLike(48000, 2)), out(480) {}

  __attribute__((noinline)) void iterate(End& a, End& b, PacketQueue& qa, PacketQueue& qb) {
    capture(a, micA);
    capture(b, micB);
    qa.drain([&](const PacketQueue::Packet& p) { b.deliver(p); });
    qb.drain([&](const PacketQueue::Packet& p) { a.deliver(p); });
    play(a);
    play(b);
    at = (at + 960) % (48000 - 960);
  }
  void capture(End& e, const std::vector<int16_t>& mic) {
    uint32_t level = 0;
    for (size_t k = 0; k < 2; ++k)
      e.device()->RecordedDataIsAvailable(mic.data() + at + k * 480, 480, 2, 1, 48000, 20, 0, 0,
                                          false, level);
  }
  void play(End& e) {
    for (int k = 0; k < 2; ++k) {
      size_t got = 0;
      e.device()->NeedMorePlayData(480, 2, 1, 48000, out.data(), got, nullptr, nullptr);
      for (size_t i = 0; i < got; ++i)
        energy += std::abs(out[i]);
    }
  }

  std::vector<int16_t> micA, micB, out;
  size_t at = 0;
  double energy = 0;
};

void finish(benchmark::State& state, double energy) {
  state.counters["channels_per_core"] = benchmark::Counter(
      kChannels * kIterationAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["out_level"] =
      benchmark::Counter(energy / (static_cast<double>(state.iterations()) * 4 * 480 + 1));
}

void bareCall(benchmark::State& state, bool voiceProcessing) {
  if (!environment().ready()) {
    state.SkipWithError("the voice engine did not start or has no opus codec");
    return;
  }
  PacketQueue qa, qb;
  BareEnd a(0xA1, 0xB2, qa, voiceProcessing), b(0xB2, 0xA1, qb, voiceProcessing);
  TwoWay<BareEnd> call;
  for (int i = 0; i < 50; ++i) // the jitter buffers fill before the clock runs
    call.iterate(a, b, qa, qb);
  for (auto _ : state)
    call.iterate(a, b, qa, qb);
  if (b.receive->GetStats().packets_rcvd == 0) state.SkipWithError("no packet arrived");
  finish(state, call.energy);
}

void BM_BareCall(benchmark::State& state) {
  bareCall(state, true);
}

// For scale: what the voice processing adds (not the comparison's reference).
void BM_BareCallWithoutVoiceProcessing(benchmark::State& state) {
  bareCall(state, false);
}

void BM_VoiceChannel(benchmark::State& state) {
  if (!environment().ready()) {
    state.SkipWithError("the voice engine did not start or has no opus codec");
    return;
  }
  PacketQueue qa, qb;
  const unsigned short port = environment().sinkPort();
  ChannelEnd a(0xA1, 0x11, 0x22, port, qa), b(0xB2, 0x22, 0x11, port, qb);
  TwoWay<ChannelEnd> call;
  for (int i = 0; i < 50; ++i)
    call.iterate(a, b, qa, qb);
  for (auto _ : state)
    call.iterate(a, b, qa, qb);
  uint64_t received = 0;
  onEngine([&] { received = b.channel->receivedPackets(); });
  if (received == 0) state.SkipWithError("no packet reached the receive stream");
  finish(state, call.energy);
}

BENCHMARK(BM_BareCall)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceChannel)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCallWithoutVoiceProcessing)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// CPU time per iteration of each run (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration && !m_median.count(name))
        cpu[name] = r.GetAdjustedCPUTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        m_median[name] = true;
        cpu[name] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpu;

private:
  std::map<std::string, bool> m_median;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  {
    Environment e;
    g_environment = &e;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_environment = nullptr;
  }
  const double bare = reporter.cpu["BM_BareCall"], channel = reporter.cpu["BM_VoiceChannel"];
  if (bare > 0 && channel > 0) {
    // Time units are the benchmarks' (microseconds) per 20 ms of two channels.
    const double perChannel = channel / kChannels;
    std::printf("voice channel / bare call CPU: %.3f (target at most 1.3)\n", channel / bare);
    std::printf("voice channel: %.1f us CPU per 20 ms, %.1f channels per core\n", perChannel,
                kIterationAudioSeconds * 1e6 / perChannel);
    std::printf("bare call: %.1f us CPU per 20 ms, %.1f channels per core\n", bare / kChannels,
                kIterationAudioSeconds * 1e6 / (bare / kChannels));
  }
  benchmark::Shutdown();
  return 0;
}
