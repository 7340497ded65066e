// Incoming video RTP through the video channel against what it competes
// with, in the same run: SRTP packets of a 180p VP8 stream forwarded by the
// bridge into slot 0 go through the bridge transport (SRTP opened), the
// channel (source identified from SSRC and CSRC, descriptor read, slot
// stream found) and into the media library's call; the reference opens the
// same packets with srtp_unprotect and hands them to the layer's
// DeliverPacket itself (target: at most 1.3 times its time).
// Time is the feeding thread's CPU time per frame's packets; the decoding
// runs on the layer's decoder thread on both sides alike and is waited for
// outside the measured part (a short sleep after each frame keeps both
// decoders idle when the next frame comes).

#include "RateReporter.h"

#include "CryptoSuite.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MediaEncryption.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/ReceiveStream.h"

#include "MediaLayer/Call.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoCodecs.h"
#include "MediaLayer/VideoStreams.h"
#include "platform/media/testing/VideoPictures.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <srtp2/srtp.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSession = 0x1234;
// The slot number sits in the top byte and the second byte of the session number below it: for
// slot 0 and session 0x1234 this gives 0x00120042.
constexpr uint32_t kSsrc = (0u << 24) | (((kSession >> 8) & 0xFF) << 16) | 0x0042;
constexpr uint32_t kSender = 3001;
// kMtu limits the VP8 bytes of a packet, not its whole size: 17 bytes of RTP header and descriptor
// come on top, and the SRTP trailer after that.
constexpr int kW = 320, kH = 180, kPictures = 30, kMtu = 1100;
constexpr int kIterations = 300;

// CPU time of the calling thread alone, so neither the decoder threads' work nor time spent asleep
// is counted.
double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

typedef std::vector<uint8_t> Bytes;

// kPictures frames encoded by libvpx and cut into RTP packets as the bridge
// forwards them into slot 0 (VP8 descriptor, slot SSRC, sender CSRC); the
// sequence numbers and time stamps are filled in per cycle.
const std::vector<std::vector<Bytes>>& frames() {
  static const std::vector<std::vector<Bytes>> out = [] {
    std::vector<std::vector<Bytes>> f;
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.rc_target_bitrate = 300;
    // Without look-ahead the encoder holds no pictures back, so the loop needs no flush at its
    // end.
    cfg.g_lag_in_frames = 0;
    // Far more than kPictures, so the distance limit forces no further key frame within the
    // recording.
    cfg.kf_max_dist = 100000;
    vpx_codec_ctx_t ctx;
    vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, kW, kH, 1);
    for (int i = 0; i < kPictures; ++i) {
      const auto pic = mediatest::movingPicture(kW, kH, i * 4);
      // Copied row by row because the strides of the source and the encoder's image may differ
      // from the width and from each other.
      for (int y = 0; y < kH; ++y)
        std::memcpy(img.planes[0] + y * img.stride[0], pic->DataY() + y * pic->StrideY(), kW);
      for (int y = 0; y < kH / 2; ++y) {
        std::memcpy(img.planes[1] + y * img.stride[1], pic->DataU() + y * pic->StrideU(), kW / 2);
        std::memcpy(img.planes[2] + y * img.stride[2], pic->DataV() + y * pic->StrideV(), kW / 2);
      }
      // The first picture is forced to be a key frame. The sender replays the recording in a
      // circle, and each new round then starts with a frame that needs no earlier one.
      vpx_codec_encode(&ctx, &img, i, 1, i == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx, &it)) {
        if (p->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const uint8_t* data = static_cast<const uint8_t*>(p->data.frame.buf);
        const size_t size = p->data.frame.sz;
        f.emplace_back();
        // A frame of 2500 bytes becomes pieces of 1100, 1100 and 300 bytes; only the third has
        // last set and carries the marker bit.
        for (size_t at = 0; at < size; at += kMtu) {
          const size_t n = std::min<size_t>(kMtu, size - at);
          const bool last = at + n == size;
          // 0x81 is RTP version 2 with one CSRC, which makes the header 16 bytes: flags, marker
          // and payload type 120, six zero bytes for sequence number and time stamp, then SSRC and
          // CSRC. The 17th byte is the VP8 descriptor, 0x10 on the piece that starts the frame.
          Bytes pkt = {0x81,
                       uint8_t((last ? 0x80 : 0) | 120),
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       uint8_t(kSsrc >> 24),
                       uint8_t(kSsrc >> 16),
                       uint8_t(kSsrc >> 8),
                       uint8_t(kSsrc),
                       uint8_t(kSender >> 24),
                       uint8_t(kSender >> 16),
                       uint8_t(kSender >> 8),
                       uint8_t(kSender),
                       uint8_t(at == 0 ? 0x10 : 0x00)};
          pkt.insert(pkt.end(), data + at, data + at + n);
          f.back().push_back(pkt);
        }
      }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&ctx);
    return f;
  }();
  return out;
}

// The sender side: numbers the recorded packets as one endless stream and
// protects them with the key the receiver opens.
class Sender {
public:
  explicit Sender(const Bytes& key) {
    srtp_policy_t policy;
    // Zeroing also clears the policy's link to a next one, so srtp_create sees a list of one
    // entry.
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = const_cast<unsigned char*>(key.data());
    policy.window_size = 1024;
    srtp_create(&m_srtp, &policy);
  }
  ~Sender() { srtp_dealloc(m_srtp); }
  // The next frame's packets, protected.
  const std::vector<Bytes>& next() {
    const auto& all = frames();
    // Wraps to the first recorded frame after the last, while the time stamp and sequence number
    // run on, so the receiver sees one continuous stream.
    const auto& f = all[m_frame % all.size()];
    // 3000 ticks of the 90 kHz video clock are one thirtieth of a second; frame 2 gets time stamp
    // 6000.
    const uint32_t ts = uint32_t(m_frame) * 3000;
    // The caller gets a reference to this member, so the packets of one call are valid only until
    // the next.
    m_out.clear();
    for (const Bytes& p : f) {
      Bytes b = p;
      // srtp_protect works in place and appends its trailer, so the buffer needs that room
      // beforehand. n goes in as the plain length and comes back as the protected one, to which
      // the buffer is then cut.
      b.resize(p.size() + SRTP_MAX_TRAILER_LEN);
      b[2] = uint8_t(m_seq >> 8), b[3] = uint8_t(m_seq);
      b[4] = uint8_t(ts >> 24), b[5] = uint8_t(ts >> 16), b[6] = uint8_t(ts >> 8),
      b[7] = uint8_t(ts);
      // The 16-bit number wraps from 65535 to 0, as RTP sequence numbers do.
      ++m_seq;
      int n = int(p.size());
      srtp_protect(m_srtp, b.data(), &n);
      b.resize(size_t(n));
      m_out.push_back(std::move(b));
    }
    ++m_frame;
    return m_out;
  }

private:
  srtp_t m_srtp = nullptr;
  uint64_t m_frame = 0;
  uint16_t m_seq = 1;
  std::vector<Bytes> m_out;
};

struct Keys {
  // Each suite negotiates with the other, so both must exist first. Both benchmarks protect their
  // packets with the remote suite's key.
  Keys() : local(true), remote(true) {
    local.negotiate(remote);
    remote.negotiate(local);
  }
  kvx::CryptoSuite local, remote;
};

const Keys& keys() {
  static const Keys k;
  return k;
}

void pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

void BM_ChannelIncomingSrtp180p(benchmark::State& state) {
  using namespace kvx::ViE;
  Engine::setTimerPeriod(std::chrono::hours(1)); // nothing else on the engine thread
  Engine::create({});
  const auto engine = Engine::instance();
  {
    boost::shared_ptr<Channel> channel = engine->createChannel();
    channel->setEncryption(boost::make_shared<kvx::MediaEncryption>(keys().local, keys().remote));
    Channel::Config c;
    c.sessionID = kSession;
    c.mediaActive = true;
    c.destination = kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 9);
    channel->setup(c);
    const auto transport = channel->transport();
    // The bridge transport is fed directly, with no socket in between. It is checked for
    // encryption too, since the comparison makes sense only if this side opens SRTP.
    kvx::MTE::P2B::BridgeRTPTransport* bridge = transport ? transport->bridge() : nullptr;
    if (!bridge || !bridge->mediaEncryption()) {
      state.SkipWithError("no SRTP bridge transport");
    } else {
      Sender sender(keys().remote.key());
      // Building and protecting the packets happens before the clock is read, so only their
      // delivery is measured.
      auto feed = [&] {
        const auto& packets = sender.next();
        const double t0 = threadCpuSeconds();
        for (const Bytes& p : packets)
          bridge->onIncommingRTP(p.data(), int(p.size()));
        return threadCpuSeconds() - t0;
      };
      // Ten unmeasured frames, the first of them a key frame, let the channel set up its stream
      // for slot 0 before the timed loop.
      for (int k = 0; k < 10; ++k) {
        feed();
        pause();
      }
      // Without a stream the loop would time packets that reach no decoder. After SkipWithError
      // the loop below does not run.
      if (!channel->receiveStream(0)) state.SkipWithError("no stream in slot 0");
      for (auto _ : state) {
        state.SetIterationTime(feed());
        pause();
      }
    }
    // Stopped while the engine still exists; the end of this block then drops the channel and
    // transport references before Engine::destroy.
    channel->stop();
  }
  Engine::destroy();
  state.SetItemsProcessed(state.iterations());
}

// Reports every outgoing packet as sent and drops it, so the stream's feedback goes nowhere.
struct NullTransport : vxmedia::Transport {
  bool SendRtp(const uint8_t*, size_t, const vxmedia::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

struct NullRenderer : vxmedia::VideoSinkInterface<vxmedia::VideoFrame> {
  void OnFrame(const vxmedia::VideoFrame&) override {}
};

void BM_SrtpUnprotectDeliver180p(benchmark::State& state) {
  vxmedia::RtcEventLogNull log;
  auto decoders = vxmedia::CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<vxmedia::Call> call(vxmedia::Call::Create(vxmedia::Call::Config(&log)));
  NullTransport back;
  NullRenderer renderer;
  vxmedia::VideoReceiveStream::Config c(&back);
  vxmedia::VideoReceiveStream::Decoder d;
  d.decoder_factory = decoders.get();
  d.video_format = vxmedia::SdpVideoFormat("VP8");
  // The payload type and the remote SSRC must be those that frames() writes into the packets, or
  // the call cannot match them to this stream.
  d.payload_type = 120;
  c.decoders.push_back(d);
  c.rtp.remote_ssrc = kSsrc;
  c.rtp.local_ssrc = 0x34120000;
  c.rtp.rtcp_mode = vxmedia::RtcpMode::kCompound;
  c.rtp.remb = true;
  c.rtp.nack.rtp_history_ms = 5000;
  c.renderer = &renderer;
  vxmedia::VideoReceiveStream* stream = call->CreateVideoReceiveStream(c);
  stream->Start();

  const Bytes key = keys().remote.key();
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  policy.ssrc.type = ssrc_any_inbound;
  policy.key = const_cast<unsigned char*>(key.data());
  policy.window_size = 32767;
  srtp_t srtp = nullptr;
  srtp_create(&srtp, &policy);
  Sender sender(key);
  Bytes plain;
  auto feed = [&] {
    const auto& packets = sender.next();
    const double t0 = threadCpuSeconds();
    for (const Bytes& p : packets) {
      // srtp_unprotect opens in place, but the sender's packets are const, so each is copied
      // first. The copy counts as part of the reference's time; plain keeps its capacity between
      // packets.
      plain.assign(p.begin(), p.end());
      int n = int(plain.size());
      // n now holds the length without the SRTP trailer, and just that many bytes are delivered. A
      // packet that fails to open is skipped.
      if (srtp_unprotect(srtp, plain.data(), &n) == srtp_err_status_ok)
        call->Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, plain.data(), size_t(n), -1);
    }
    return threadCpuSeconds() - t0;
  };
  for (int k = 0; k < 10; ++k) {
    feed();
    pause();
  }
  for (auto _ : state) {
    state.SetIterationTime(feed());
    pause();
  }
  srtp_dealloc(srtp);
  stream->Stop();
  // The stream holds pointers to the renderer, transport and decoder factory, so it is destroyed
  // here, before those locals go out of scope.
  call->DestroyVideoReceiveStream(stream);
  state.SetItemsProcessed(state.iterations());
}

// Manual time takes the CPU time from feed() instead of the wall clock, which would include the
// pauses. The fixed count makes both benchmarks measure the same frames: after 10 warm-up frames,
// 300 more, or ten rounds of the recording.
BENCHMARK(BM_ChannelIncomingSrtp180p)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SrtpUnprotectDeliver180p)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  // Comes before the first SRTP session is created. Calling frames() and keys() here keeps the
  // encoding and the negotiation out of the benchmarks.
  kvx::MediaEncryption::initLibrary();
  frames();
  keys();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Matches by prefix because the library adds the fixed iteration count and the manual time to
  // the reported name. Gives 0 when no name fits.
  auto rate = [&](const std::string& prefix) -> double {
    for (const auto& r : reporter.rates)
      if (r.first.rfind(prefix, 0) == 0) return r.second;
    return 0;
  };
  const double ours = rate("BM_ChannelIncomingSrtp180p"), ref = rate("BM_SrtpUnprotectDeliver180p");
  // The rates are frames per second, so the time ratio is the reference's rate over ours: 12000
  // against 10000 gives 1.20, meaning the channel takes 1.2 times as long.
  if (ours > 0 && ref > 0)
    std::printf("\nchannel receive path / srtp_unprotect + DeliverPacket (time, medians): %.2f "
                "(target <= 1.3)\n",
                ref / ours);
  benchmark::Shutdown();
  return 0;
}
