// The media layer's audio path against libopus on its own, in the same run:
// - encode: 20 ms of 48 kHz capture through an audio send stream (frame,
//   packet, RTP, transport) against opus_encode with the same settings;
// - decode: the layer's decoder against opus_decode;
// - receive: packet delivery, jitter buffer and decode of one stream against
//   a plain opus_decode loop;
// - latency: mouth to ear on the in-memory path (20 ms packets, 5 % loss
//   and reordering, on a simulated clock), reported as p50/p95 counters in
//   milliseconds beside the jitter buffer's target and depth.

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"
#include "MediaLayer/MediaClock.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Transport.h"
#include "RateReporter.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace vxmedia;

std::vector<int16_t> speechLike(size_t n) {
  std::vector<int16_t> v(n);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 2000);
  double lp = 0;
  for (size_t i = 0; i < n; ++i) {
    lp = 0.9 * lp + 0.1 * noise(rng);
    v[i] = static_cast<int16_t>(lp + 4000 * std::sin(2 * M_PI * 220 * i / 48000.0));
  }
  return v;
}

OpusEncoder* referenceEncoder() {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(e, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(10));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
  return e;
}

std::vector<std::vector<uint8_t>> packets(size_t count) {
  auto pcm = speechLike(960 * count);
  OpusEncoder* e = referenceEncoder();
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> p(1275);
    int n = opus_encode(e, pcm.data() + i * 960, 960, p.data(), 1275);
    p.resize(static_cast<size_t>(n));
    out.push_back(p);
  }
  opus_encoder_destroy(e);
  return out;
}

class NullTransport : public Transport {
public:
  bool SendRtp(const uint8_t*, size_t n, const PacketOptions&) override {
    bytes += n;
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  size_t bytes = 0;
};

void BM_Encode_Libopus(benchmark::State& state) {
  auto pcm = speechLike(48000);
  OpusEncoder* e = referenceEncoder();
  std::vector<uint8_t> out(1275);
  size_t at = 0;
  for (auto _ : state) {
    int n = opus_encode(e, pcm.data() + at, 960, out.data(), 1275);
    benchmark::DoNotOptimize(n);
    at = (at + 960) % (48000 - 960);
  }
  opus_encoder_destroy(e);
}
BENCHMARK(BM_Encode_Libopus);

// Two 10 ms capture frames per iteration: one packet.
void BM_Encode_SendStream(benchmark::State& state) {
  auto pcm = speechLike(48000);
  RtcEventLogNull log;
  AudioState::Config sc;
  sc.audio_mixer = AudioMixerImpl::Create();
  auto audioState = AudioState::Create(sc);
  Call::Config cc(&log);
  cc.audio_state = audioState;
  std::unique_ptr<Call> call(Call::Create(cc));
  NullTransport t;
  AudioSendStream::Config c;
  c.send_transport = &t;
  c.rtp.ssrc = 1;
  c.encoder_factory = CreateBuiltinAudioEncoderFactory();
  c.send_codec_spec.payload_type = 120;
  c.send_codec_spec.format = SdpAudioFormat("opus", 48000, 2);
  auto* s = call->CreateAudioSendStream(c);
  s->Start();
  size_t at = 0;
  uint32_t level = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      audioState->audio_transport()->RecordedDataIsAvailable(pcm.data() + at, 480, 2, 1, 48000, 0,
                                                             0, 0, false, level);
      at = (at + 480) % (48000 - 480);
    }
  }
  benchmark::DoNotOptimize(t.bytes);
  call->DestroyAudioSendStream(s);
}
BENCHMARK(BM_Encode_SendStream);

void BM_Decode_Libopus(benchmark::State& state) {
  auto pk = packets(50);
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &err);
  std::vector<int16_t> out(5760);
  size_t i = 0;
  for (auto _ : state) {
    auto& p = pk[i++ % pk.size()];
    benchmark::DoNotOptimize(
        opus_decode(d, p.data(), static_cast<opus_int32>(p.size()), out.data(), 5760, 0));
  }
  opus_decoder_destroy(d);
}
BENCHMARK(BM_Decode_Libopus);

void BM_Decode_Layer(benchmark::State& state) {
  auto pk = packets(50);
  auto dec = CreateBuiltinAudioDecoderFactory()->MakeAudioDecoder(SdpAudioFormat("opus", 48000, 2));
  std::vector<int16_t> out(5760);
  size_t i = 0;
  for (auto _ : state) {
    auto& p = pk[i++ % pk.size()];
    benchmark::DoNotOptimize(dec->Decode(p.data(), p.size(), out.data(), out.size()));
  }
}
BENCHMARK(BM_Decode_Layer);

// The streams' clock where a loop plays a call faster than it goes (10 ms a
// frame for the clicks, 20 ms a packet for the receive path): on the steady
// clock the packets' arrival times would lag their send times more with
// every packet, and the jitter buffer would read that as seconds of jitter
// and play at its bound.
int64_t g_nowUs = 0;
int64_t simulatedNow() {
  return g_nowUs;
}

// One packet delivered and two 10 ms frames pulled per iteration, each
// packet arriving in its turn on the simulated clock (20 ms apart).
void BM_Receive_JitterBufferAndDecode(benchmark::State& state) {
  auto pk = packets(50);
  RtcEventLogNull log;
  AudioState::Config sc;
  auto mixer = AudioMixerImpl::Create();
  sc.audio_mixer = mixer;
  auto audioState = AudioState::Create(sc);
  Call::Config cc(&log);
  cc.audio_state = audioState;
  std::unique_ptr<Call> call(Call::Create(cc));
  AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 1;
  rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
  rc.decoder_map[120] = SdpAudioFormat("opus", 48000, 2);
  auto* r = call->CreateAudioReceiveStream(rc);
  auto* source = dynamic_cast<AudioMixer::Source*>(r);
  r->Start();
  mixer->RemoveSource(source); // pulled directly, at the decoder's rate
  std::vector<uint8_t> wire;
  AudioFrame frame;
  uint16_t seq = 0;
  uint32_t ts = 0;
  size_t i = 0;
  g_nowUs = 0;
  SetMediaClock(&simulatedNow);
  for (auto _ : state) {
    g_nowUs += 20000;
    RtpHeader h;
    h.payloadType = 120;
    h.sequence = seq++;
    h.timestamp = ts;
    h.ssrc = 1;
    ts += 960;
    auto& p = pk[i++ % pk.size()];
    WriteRtp(h, p.data(), p.size(), &wire);
    call->Receiver()->DeliverPacket(MediaType::AUDIO, wire.data(), wire.size(), g_nowUs);
    source->GetAudioFrameWithInfo(48000, &frame);
    source->GetAudioFrameWithInfo(48000, &frame);
  }
  SetMediaClock(nullptr);
  call->DestroyAudioReceiveStream(r);
}
BENCHMARK(BM_Receive_JitterBufferAndDecode);

// The reference for the receive path: the same packets decoded in a loop.
void BM_Receive_PlainDecodeLoop(benchmark::State& state) {
  BM_Decode_Libopus(state);
}
BENCHMARK(BM_Receive_PlainDecodeLoop);

// Clicks through two calls on the in-memory path; the delay from each
// click's capture to its first sample in the playout.
class DelayLink : public Transport {
public:
  explicit DelayLink(PacketReceiver* to) : m_to(to), m_rng(9) {}
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override {
    double x = m_u(m_rng);
    if (x < 0.05) return true; // lost
    std::vector<uint8_t> pk(p, p + n);
    if (x < 0.10 && m_held.empty()) {
      m_held = pk; // overtaken by the next one
      return true;
    }
    m_to->DeliverPacket(MediaType::AUDIO, pk.data(), pk.size(), -1);
    if (!m_held.empty()) {
      m_to->DeliverPacket(MediaType::AUDIO, m_held.data(), m_held.size(), -1);
      m_held.clear();
    }
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

private:
  PacketReceiver* m_to;
  std::mt19937 m_rng;
  std::uniform_real_distribution<double> m_u{0, 1};
  std::vector<uint8_t> m_held;
};

void BM_MouthToEarLatency(benchmark::State& state) {
  std::vector<double> delays;
  g_nowUs = 0;
  SetMediaClock(&simulatedNow);
  for (auto _ : state) {
    RtcEventLogNull log;
    AudioState::Config a, b;
    a.audio_mixer = AudioMixerImpl::Create();
    b.audio_mixer = AudioMixerImpl::Create();
    auto sa = AudioState::Create(a), sb = AudioState::Create(b);
    Call::Config ca(&log), cb(&log);
    ca.audio_state = sa;
    cb.audio_state = sb;
    std::unique_ptr<Call> callA(Call::Create(ca)), callB(Call::Create(cb));
    DelayLink link(callB->Receiver());
    AudioSendStream::Config sc;
    sc.send_transport = &link;
    sc.rtp.ssrc = 5;
    sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
    sc.send_codec_spec.payload_type = 0;
    sc.send_codec_spec.format = SdpAudioFormat("PCMU", 8000, 1);
    auto* s = callA->CreateAudioSendStream(sc);
    s->Start();
    AudioReceiveStream::Config rc;
    rc.rtp.remote_ssrc = 5;
    rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
    rc.decoder_map[0] = SdpAudioFormat("PCMU", 8000, 1);
    auto* r = callB->CreateAudioReceiveStream(rc);
    r->Start();
    std::vector<int16_t> in(480), out(480);
    long clickAt = -1;
    uint32_t level = 0;
    for (long f = 0; f < 3000; ++f, g_nowUs += 10000) {
      std::fill(in.begin(), in.end(), 0);
      if (f % 50 == 10) { // a 10 ms burst every 500 ms
        for (size_t i = 0; i < 480; ++i)
          in[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
        clickAt = f;
      }
      sa->audio_transport()->RecordedDataIsAvailable(in.data(), 480, 2, 1, 48000, 0, 0, 0, false,
                                                     level);
      size_t got = 0;
      sb->audio_transport()->NeedMorePlayData(480, 2, 1, 48000, out.data(), got, nullptr, nullptr);
      if (clickAt >= 0) {
        for (size_t i = 0; i < 480; ++i)
          if (std::abs(out[i]) > 3000) {
            delays.push_back((f - clickAt) * 10.0 + i / 48.0);
            clickAt = -1;
            break;
          }
      }
    }
    // The delay beside the depth the jitter buffer aims at and holds.
    const AudioReceiveStream::Stats st = r->GetStats();
    state.counters["jb_target_ms"] = st.jitter_buffer_target_ms;
    state.counters["jb_depth_ms"] = st.jitter_buffer_ms;
    callA->DestroyAudioSendStream(s);
    callB->DestroyAudioReceiveStream(r);
  }
  SetMediaClock(nullptr);
  std::sort(delays.begin(), delays.end());
  if (!delays.empty()) {
    state.counters["p50_ms"] = delays[delays.size() / 2];
    state.counters["p95_ms"] = delays[delays.size() * 95 / 100];
  }
}
BENCHMARK(BM_MouthToEarLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* ours, const char* ref, const char* target) {
    const auto a = reporter.cpuSecondsEach.find(ours), b = reporter.cpuSecondsEach.find(ref);
    if (a != reporter.cpuSecondsEach.end() && b != reporter.cpuSecondsEach.end() && a->second > 0)
      std::printf("%-48s %5.2f (target %s)\n", what, b->second / a->second, target);
  };
  std::printf("\nratios (CPU time per packet, medians of 5, the reference's over ours):\n");
  ratio("opus receive through the layer / plain decode", "BM_Receive_JitterBufferAndDecode",
        "BM_Receive_PlainDecodeLoop", ">= 0.9");
  benchmark::Shutdown();
  return 0;
}
