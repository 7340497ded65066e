// The video streams against what they compete with, in the same run:
// - the send path (three VP8 layers from a 720p picture, packetised and
//   paced through the media layer's send stream) against libvpx encoding
//   the same layers alone, in CPU time per input picture; the pacer's waits
//   cost no CPU and so are left out (target: at least 0.9);
// - the receive path (depacketise, assemble, decode a 720p stream through
//   the receive stream) against vpx_codec_decode of the same frames, CPU
//   time per frame (target: at least 0.9);
// - the renderer's frames for 25 streams, each locked and unlocked, against
//   a memcpy of one 1080p I420 picture (target: at most 0.5 of its time).
// CPU time is the process's (every thread), read around each iteration.

#include "RateReporter.h"

#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/RenderStream.h"
#include "ViE/Renderer.h"

#include "MediaLayer/Call.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoStreams.h"
#include "platform/media/testing/VideoPictures.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {

using namespace vxmedia;

// Pushes moving 720p pictures through the send stream, records the packets it makes and replays
// them into the receive stream, with bare libvpx doing the matching work in separate benchmarks.
// pictures() and recorded() build the common input once, on first call, and main calls both up
// front so that no timed loop pays for them. Each send or delivery waits for its output, or a
// timeout, so that the CPU time read around it includes the worker threads. A last pair sets
// rendering 25 streams against a memcpy. The three tables are indexed by layer, smallest first.
constexpr int kW[] = {320, 640, 1280}, kH[] = {180, 360, 720};
constexpr int kKbps[] = {150, 240, 600};
constexpr int kPictures = 30;

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Built once and handed out by reference, so the send path and libvpx encode the very same
// pictures. The offset i * 4 shifts the content from one picture to the next and gives the
// encoders motion to code.
const std::vector<RefPtr<I420Buffer>>& pictures() {
  static const std::vector<RefPtr<I420Buffer>> p = [] {
    std::vector<RefPtr<I420Buffer>> v;
    for (int i = 0; i < kPictures; ++i)
      v.push_back(mediatest::movingPicture(1280, 720, i * 4));
    return v;
  }();
  return p;
}

// Returns the configured layers unchanged and ignores the input size, so the stream encodes
// exactly the sizes and rates set in SendSide. AddRef and Release do nothing because the object is
// a plain member of SendSide and must not be deleted through a reference count.
struct Layers : VideoEncoderConfig::VideoStreamFactoryInterface {
  std::vector<VideoStream> CreateEncoderStreams(int, int, const VideoEncoderConfig& c) override {
    return c.simulcast_layers;
  }
  void AddRef() const override {}
  void Release() const override {}
};

class Source : public VideoSourceInterface<VideoFrame> {
public:
  void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* s, const VideoSinkWants&) override {
    std::lock_guard<std::mutex> l(m);
    sink = s;
  }
  void RemoveSink(VideoSinkInterface<VideoFrame>*) override {
    std::lock_guard<std::mutex> l(m);
    sink = nullptr;
  }
  // The lock is held during OnFrame, so RemoveSink cannot return while a frame is still being
  // handed to the sink it removes.
  void push(const VideoFrame& f) {
    std::lock_guard<std::mutex> l(m);
    if (sink) sink->OnFrame(f);
  }
  std::mutex m;
  VideoSinkInterface<VideoFrame>* sink = nullptr;
};

// Counts the frames each SSRC finished and keeps the packets when asked.
class Counting : public Transport {
public:
  // A packet that does not parse is accepted but not counted. The marker bit ends a video frame,
  // so counting markers counts finished frames per SSRC; retransmissions are left out, or a frame
  // would be counted or recorded twice.
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions& o) override {
    RtpHeader h;
    if (!ParseRtp(p, n, &h)) return true;
    std::lock_guard<std::mutex> l(m);
    if (keep && !o.isRetransmit) packets.emplace_back(p, p + n);
    if (h.marker && !o.isRetransmit) ++finished[h.ssrc];
    changed.notify_all();
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  // Until every SSRC finished `n` frames (an encoder may drop a picture for
  // its rate: then after a short wait, which costs no CPU).
  void waitAll(const std::vector<uint32_t>& ssrcs, uint64_t n) {
    std::unique_lock<std::mutex> l(m);
    // An SSRC that has sent nothing yet reads as 0 finished frames, since the lookup creates its
    // entry. The predicate is checked again after each packet's notify.
    changed.wait_for(l, std::chrono::milliseconds(500), [&] {
      for (uint32_t s : ssrcs)
        if (finished[s] < n) return false;
      return true;
    });
  }
  std::mutex m;
  std::condition_variable changed;
  std::map<uint32_t, uint64_t> finished;
  bool keep = false;
  std::vector<std::vector<uint8_t>> packets;
};

struct SendSide {
  // Takes layer numbers, so {0, 1, 2} sends all three sizes and {2} just the 720p one; keep tells
  // the link to store the packets.
  explicit SendSide(std::vector<int> layers, bool keep) {
    encoders = CreateBuiltinVideoEncoderFactory();
    call.reset(Call::Create(Call::Config(&log)));
    link.keep = keep;
    VideoSendStream::Config c(&link);
    c.encoder_settings.encoder_factory = encoders.get();
    c.rtp.payload_name = "VP8";
    c.rtp.payload_type = 120;
    c.rtp.nack.rtp_history_ms = 5000;
    VideoEncoderConfig e;
    e.video_format = SdpVideoFormat("VP8");
    e.video_stream_factory = &factory;
    for (int l : layers) {
      VideoStream s;
      s.width = size_t(kW[l]);
      s.height = size_t(kH[l]);
      s.max_framerate = 30;
      // Equal minimum, target and maximum pin each layer's rate, so bandwidth estimation has no
      // room to move it: 600000 bit/s for layer 2, the same figure the libvpx encoder gets in
      // kbit/s.
      s.min_bitrate_bps = s.target_bitrate_bps = s.max_bitrate_bps = kKbps[l] * 1000;
      s.max_qp = 56;
      e.simulcast_layers.push_back(s);
      // The SSRC follows from the layer number, which makes 0x1002 the 720p layer; the receive
      // benchmark expects that value.
      ssrcs.push_back(0x1000u + uint32_t(l));
    }
    e.number_of_streams = e.simulcast_layers.size();
    c.rtp.ssrcs = ssrcs;
    stream = call->CreateVideoSendStream(c, e);
    // With degradation disabled the stream does not lower resolution or frame rate under load,
    // which would change the work being measured.
    stream->SetSource(&source, DegradationPreference::DISABLED);
    stream->Start();
  }
  // The stream has to be destroyed here, before the members: link, factory and source are declared
  // after call and so are gone before it, and the stream uses them.
  ~SendSide() {
    stream->Stop();
    call->DestroyVideoSendStream(stream);
  }
  // Call it with i counting up by one from 0, since the wait compares the finished frames with i +
  // 1. The RTP clock runs at 90 kHz, so 3000 ticks are one picture at 30 a second; the matching
  // render time advances by 33 ms.
  void send(int i) {
    source.push(VideoFrame(pictures()[size_t(i % kPictures)], 90000 + uint32_t(i) * 3000, i * 33,
                           kVideoRotation_0));
    link.waitAll(ssrcs, uint64_t(i) + 1);
  }
  RtcEventLogNull log;
  std::unique_ptr<VideoEncoderFactory> encoders;
  std::unique_ptr<Call> call;
  Counting link;
  Layers factory;
  Source source;
  std::vector<uint32_t> ssrcs;
  VideoSendStream* stream = nullptr;
};

// The counter i runs on from the warm-up into the timed loop, so timestamps and expected frame
// counts continue without a jump.
void BM_SendPathThreeLayers(benchmark::State& state) {
  SendSide side({0, 1, 2}, false);
  int i = 0;
  for (; i < 10; ++i)
    side.send(i); // warm: buffers, pools, the key frame
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    side.send(i++);
    // The CPU time is handed over as the iteration's time, which takes effect through
    // UseManualTime at registration; the resulting rates are pictures per CPU second.
    state.SetIterationTime(cpuSeconds() - t0);
  }
  state.SetItemsProcessed(state.iterations());
}

// libvpx alone, three encoders as the layer configures them, the 720p
// picture scaled for the two lower layers.
void BM_SendPathLibvpx(benchmark::State& state) {
  vpx_codec_ctx_t ctx[3];
  RefPtr<I420Buffer> scaled[3];
  for (int l = 0; l < 3; ++l) {
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = unsigned(kW[l]);
    cfg.g_h = unsigned(kH[l]);
    cfg.g_threads = 1;
    // No lag means each picture's output is available right after its encode call. The time base
    // of 1/90000 fits the pts step and duration of 3000 used below.
    cfg.g_lag_in_frames = 0;
    cfg.g_timebase = {1, 90000};
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    // The encoder may drop a picture when its rate buffer runs low, in which case the encode call
    // yields no packet.
    cfg.rc_dropframe_thresh = 30;
    cfg.rc_resize_allowed = 0;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    cfg.rc_target_bitrate = unsigned(kKbps[l]);
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = 3000;
    vpx_codec_enc_init(&ctx[l], vpx_codec_vp8_cx(), &cfg, 0);
    vpx_codec_control(&ctx[l], VP8E_SET_CPUUSED, -6);
    vpx_codec_control(&ctx[l], VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&ctx[l], VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(&ctx[l], VP8E_SET_TOKEN_PARTITIONS, 0);
    vpx_codec_control(&ctx[l], VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
    scaled[l] = I420Buffer::Create(kW[l], kH[l]);
  }
  size_t bytes = 0;
  int i = 0;
  auto one = [&] {
    const I420Buffer* src = pictures()[size_t(i % kPictures)].get();
    for (int l = 0; l < 3; ++l) {
      const I420Buffer* pic = src;
      // Layer 2 takes the picture as it is; the others are scaled from the 720p original each
      // time, layer 0 down to 320 x 180. The scaling is inside the timed part, as the send stream
      // has to do it too.
      if (src->width() != kW[l]) {
        libyuv::I420Scale(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                          src->StrideV(), src->width(), src->height(), scaled[l]->MutableDataY(),
                          scaled[l]->StrideY(), scaled[l]->MutableDataU(), scaled[l]->StrideU(),
                          scaled[l]->MutableDataV(), scaled[l]->StrideV(), kW[l], kH[l],
                          libyuv::kFilterBilinear);
        pic = scaled[l].get();
      }
      vpx_image_t img;
      // vpx_img_wrap assumes one packed buffer behind a single pointer, so the planes and strides
      // are then set to the real ones of the I420 buffer. The casts only satisfy the C interface,
      // which takes non-const pointers.
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, unsigned(kW[l]), unsigned(kH[l]), 1,
                   const_cast<uint8_t*>(pic->DataY()));
      img.planes[0] = const_cast<uint8_t*>(pic->DataY());
      img.planes[1] = const_cast<uint8_t*>(pic->DataU());
      img.planes[2] = const_cast<uint8_t*>(pic->DataV());
      img.stride[0] = pic->StrideY();
      img.stride[1] = pic->StrideU();
      img.stride[2] = pic->StrideV();
      vpx_codec_encode(&ctx[l], &img, vpx_codec_pts_t(i) * 3000, 3000, 0, VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      // The iterator starts at null and the loop drains everything this call produced. Summing the
      // sizes gives a result that DoNotOptimize can keep alive.
      while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx[l], &it))
        if (p->kind == VPX_CODEC_CX_FRAME_PKT) bytes += p->data.frame.sz;
    }
    // Advanced after the loop over the layers, so that all three encoders see the same picture and
    // pts.
    ++i;
  };
  for (int k = 0; k < 10; ++k)
    one();
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    one();
    state.SetIterationTime(cpuSeconds() - t0);
  }
  benchmark::DoNotOptimize(bytes);
  for (auto& c : ctx)
    vpx_codec_destroy(&c);
  state.SetItemsProcessed(state.iterations());
}

// The packets of kPictures 720p frames as the send stream made them, and
// the same frames as whole VP8 frames.
struct Recorded {
  // Both vectors share an index: frames[k] is the joined payload of the packets in packets[k].
  std::vector<std::vector<std::vector<uint8_t>>> packets; // per frame
  std::vector<std::vector<uint8_t>> frames;
};

// Finds where the VP8 data begins behind the RTP payload descriptor. The first byte may announce
// an extension byte, whose bits add a picture id of one or two bytes and up to two more bytes. For
// 90 80 81 23 the extension and a two-byte picture id are present, so the length is 2 + 2 = 4.
// Capping at n keeps a short payload from pointing past its end.
size_t vp8DescriptorLength(const uint8_t* p, size_t n) {
  size_t d = 1;
  if (n && (p[0] & 0x80)) {
    d = 2;
    if (n > 1 && (p[1] & 0x80)) d += (n > 2 && (p[2] & 0x80)) ? 2 : 1;
    if (n > 1 && (p[1] & 0x40)) ++d;
    if (n > 1 && (p[1] & 0x30)) ++d;
  }
  return std::min(d, n);
}

const Recorded& recorded() {
  static const Recorded r = [] {
    Recorded out;
    SendSide side({2}, true);
    for (int i = 0; i < kPictures; ++i)
      side.send(i);
    // The stream is still running and may call SendRtp from another thread. The lock is declared
    // after side, so it is released before side's destructor stops the stream.
    std::lock_guard<std::mutex> l(side.link.m);
    uint32_t ts = 0;
    for (const auto& p : side.link.packets) {
      RtpHeader h;
      ParseRtp(p.data(), p.size(), &h);
      // Packets of one picture share a timestamp, so a change of timestamp opens the next frame;
      // the empty check opens the first one whatever its timestamp is.
      if (out.packets.empty() || h.timestamp != ts) {
        out.packets.emplace_back();
        out.frames.emplace_back();
        ts = h.timestamp;
      }
      out.packets.back().push_back(p);
      const uint8_t* payload = p.data() + h.headerLength;
      const size_t d = vp8DescriptorLength(payload, h.payloadLength);
      // Without the descriptors the payloads join up to the whole encoded frame, which is what
      // vpx_codec_decode takes.
      out.frames.back().insert(out.frames.back().end(), payload + d, payload + h.payloadLength);
    }
    return out;
  }();
  return r;
}

class CountingRenderer : public VideoSinkInterface<VideoFrame> {
public:
  void OnFrame(const VideoFrame&) override {
    std::lock_guard<std::mutex> l(m);
    ++count;
    changed.notify_all();
  }
  // Waits for a running total, not for one frame, so a frame that arrived before the call is not
  // missed. After five seconds it gives up, which keeps a lost frame from hanging the run.
  void waitFor(uint64_t n) {
    std::unique_lock<std::mutex> l(m);
    changed.wait_for(l, std::chrono::seconds(5), [&] { return count >= n; });
  }
  std::mutex m;
  std::condition_variable changed;
  uint64_t count = 0;
};

// Discards whatever the receive stream sends back, such as feedback reports, and reports success.
struct NullTransport : Transport {
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

void BM_ReceivePath720p(benchmark::State& state) {
  const Recorded& rec = recorded();
  RtcEventLogNull log;
  auto decoders = CreateBuiltinVideoDecoderFactory();
  std::unique_ptr<Call> call(Call::Create(Call::Config(&log)));
  NullTransport back;
  CountingRenderer renderer;
  VideoReceiveStream::Config c(&back);
  VideoReceiveStream::Decoder d;
  d.decoder_factory = decoders.get();
  d.video_format = SdpVideoFormat("VP8");
  d.payload_type = 120;
  c.decoders.push_back(d);
  // The SSRC SendSide gave to layer 2, the only one recorded, and the payload type above likewise
  // matches the sender's 120.
  c.rtp.remote_ssrc = 0x1002;
  c.rtp.local_ssrc = 0xabc;
  c.rtp.remb = true;
  c.rtp.nack.rtp_history_ms = 5000;
  c.renderer = &renderer;
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(c);
  stream->Start();
  // The recorded frames again and again, numbered on as one stream.
  size_t perCycle = 0;
  // The number of packets in one pass over the recording, by which the sequence numbers move on
  // with each further pass.
  for (const auto& f : rec.packets)
    perCycle += f.size();
  uint64_t frame = 0;
  std::vector<uint8_t> p;
  auto deliver = [&] {
    // With 30 recorded frames, frame 65 is recording 5 in cycle 2, and its timestamp moves on by 2
    // * 30 * 3000 = 180000. Without this shift the receiver would take the second pass for old
    // packets. Sequence numbers wrap at 16 bits, as RTP expects.
    const size_t k = size_t(frame % rec.packets.size());
    const uint64_t cycle = frame / rec.packets.size();
    for (const auto& original : rec.packets[k]) {
      // A copy, because the header is patched below and the recording is reused; p keeps its
      // capacity between packets.
      p = original;
      RtpHeader h;
      ParseRtp(p.data(), p.size(), &h);
      const uint16_t seq = uint16_t(h.sequence + cycle * perCycle);
      const uint32_t ts = h.timestamp + uint32_t(cycle * rec.packets.size() * 3000);
      // Bytes 2 and 3 of an RTP header hold the sequence number and bytes 4 to 7 the timestamp,
      // both with the high byte first.
      p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
      p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8),
      p[7] = uint8_t(ts);
      call->Receiver()->DeliverPacket(MediaType::VIDEO, p.data(), p.size(), -1);
    }
    ++frame;
    // frame has been incremented already, so this waits until the renderer has been given as many
    // frames as were delivered.
    renderer.waitFor(frame);
  };
  // Starts at the first recorded frame, the key frame that decoding needs; each new cycle begins
  // with it again, so the jump back does not break the references.
  for (int k = 0; k < 10; ++k)
    deliver();
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    deliver();
    state.SetIterationTime(cpuSeconds() - t0);
  }
  // Stopped and destroyed while the renderer, the transport and the decoder factory it points to
  // still exist.
  stream->Stop();
  call->DestroyVideoReceiveStream(stream);
  state.SetItemsProcessed(state.iterations());
}

void BM_ReceivePathLibvpx(benchmark::State& state) {
  const Recorded& rec = recorded();
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), &cfg, 0);
  uint64_t frame = 0, decoded = 0;
  auto one = [&] {
    // Going back to index 0 after the last frame works because the recording begins with a key
    // frame. One decoder thread matches the single-threaded encoders above.
    const auto& f = rec.frames[size_t(frame++ % rec.frames.size())];
    vpx_codec_decode(&ctx, f.data(), unsigned(f.size()), nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    while (vpx_codec_get_frame(&ctx, &it))
      ++decoded;
  };
  for (int k = 0; k < 10; ++k)
    one();
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    one();
    state.SetIterationTime(cpuSeconds() - t0);
  }
  benchmark::DoNotOptimize(decoded);
  vpx_codec_destroy(&ctx);
  state.SetItemsProcessed(state.iterations());
}

// ---- rendering --------------------------------------------------------------------

class BenchChannel : public kvx::ViE::Channel {
public:
  BenchChannel() : Channel(0) {
    m_config.sessionID = 0x77;
    m_renderer = boost::make_shared<class kvx::ViE::Renderer>(this);
  }
  void setup(const Config&) override {}
  void renderFrames(std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>&, unsigned&) override {}
  void onVideoFramesAnnounced() override {}
  void participantUpdated(unsigned) override {}
  void stop() override {}
};

// The streams' picture-rate meters read this clock: one iteration is one
// picture period of a 25 fps stream, so the meters hold what they hold in a
// call (a free-running loop would fill their ten-second windows with
// thousands of samples no call produces).
int64_t g_renderClockUs = 0;
int64_t renderClock() {
  return g_renderClockUs;
}

// Each iteration: a new picture in each of the 25 streams (held by
// reference, as a decoder's are), the frames of every position, and each
// position's picture lent and given back.
void BM_RenderFrames25(benchmark::State& state) {
  using namespace kvx::ViE;
  // The engine is created and started before the channel and the streams, and the inner block
  // makes sure they are gone before it is destroyed.
  Engine::create({});
  Engine::instance()->start();
  {
    BenchChannel channel;
    std::vector<std::unique_ptr<RenderStream>> streams;
    std::vector<VideoFrame> pics;
    // Two pictures with different timestamps, chosen in turn by i & 1, so that each stream gets
    // another picture than in the round before.
    for (int k = 0; k < 2; ++k)
      pics.emplace_back(mediatest::movingPicture(640, 360, k), kVideoRotation_0, 1000 + k);
    for (uint32_t slot = 0; slot < 25; ++slot) {
      StreamSource s;
      s.type = slot;
      s.owner = 1000 + slot; // none is the channel's own session (mirrored)
      s.ssrc = slot + 1;
      streams.emplace_back(new RenderStream(&channel, s, &renderClock));
      streams.back()->init();
    }
    class Renderer& r = *channel.renderer();
    StreamsRouter router;
    PresentersRelay::Chain chain;
    std::map<unsigned, boost::shared_ptr<Frame>> frames;
    size_t lent = 0;
    int i = 0;
    for (auto _ : state) {
      // 40000 microseconds are one picture period at 25 a second; the clock moves before the
      // pictures are rendered.
      g_renderClockUs += 40000;
      for (auto& s : streams)
        s->RenderFrame(pics[size_t(i & 1)]);
      frames.clear();
      unsigned mask = 0;
      // 0x1FFFFFF has the low 25 bits set, one for each position. The map is cleared beforehand,
      // so the previous round's frames are released inside the timed loop.
      r.renderFrames(chain, router, 0x1FFFFFF, 0x1FFFFFF, frames, mask);
      for (unsigned pos = 0; pos < 25; ++pos) {
        // May return null, and only a frame that was really lent is counted and given back.
        auto f = r.lockFrame(router, pos);
        if (f) {
          ++lent;
          r.unlockFrame(f);
        }
      }
      ++i;
    }
    // Each iteration must lend 25 frames, so 1000 iterations need 25000; fewer would make the
    // benchmark look faster than the full work.
    if (lent < size_t(state.iterations()) * 25) state.SkipWithError("a position lent nothing");
    for (auto& s : streams)
      s->reset();
  }
  Engine::destroy();
  state.SetItemsProcessed(state.iterations());
}

void BM_Memcpy1080pI420(benchmark::State& state) {
  // Luma plus two quarter-size chroma planes: 1920 * 1080 * 3 / 2 = 3110400 bytes.
  const size_t n = 1920 * 1080 * 3 / 2;
  std::vector<uint8_t> a(n, 1), b(n, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    // Together with ClobberMemory this makes the copied bytes count as used, so the compiler
    // cannot drop the memcpy.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SendPathThreeLayers)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SendPathLibvpx)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ReceivePath720p)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_ReceivePathLibvpx)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_RenderFrames25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy1080pI420)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  // The recording needs the pictures and takes a whole send run, so both are made before any
  // benchmark starts.
  pictures();
  recorded();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Settings such as MinTime and UseManualTime add suffixes to a benchmark's name, so the rate is
  // found by the start of the name; 0 means it did not run.
  auto rate = [&](const std::string& prefix) -> double {
    for (const auto& r : reporter.rates)
      if (r.first.rfind(prefix, 0) == 0) return r.second;
    return 0;
  };
  auto ratio = [&](const char* what, const char* ours, const char* ref, const char* target) {
    const double a = rate(ours), b = rate(ref);
    if (a > 0 && b > 0) std::printf("%-44s %5.2f (target %s)\n", what, a / b, target);
  };
  std::printf("\nratios (medians):\n");
  ratio("send path / libvpx alone (rate)", "BM_SendPathThreeLayers", "BM_SendPathLibvpx", ">= 0.9");
  ratio("receive path / vpx_codec_decode (rate)", "BM_ReceivePath720p", "BM_ReceivePathLibvpx",
        ">= 0.9");
  // The operands are swapped because this target is about time and the reporter holds rates: 2000
  // copies against 5000 renderings a second give 0.40, meaning a rendering takes 0.4 of a copy's
  // time.
  ratio("renderFrames 25 / memcpy 1080p (time)", "BM_Memcpy1080pI420", "BM_RenderFrames25",
        "<= 0.5");
  benchmark::Shutdown();
  return 0;
}
