// Video streams of two calls joined in memory: each call's send stream
// encodes on its thread, the other's receive stream decodes on its own; the
// link drops a seeded share of first transmissions (or chosen packets), the
// RTCP comes back in place. Pictures are offered one at a time, the next
// once the previous one was rendered, so no test waits on a clock.

#include "MediaLayer/Call.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoStreams.h"
#include "VideoPictures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace {

using namespace vxmedia;

// What the links and renderers record, under one lock, so that a test can
// wait for any mix of their events.
struct Hub {
  std::mutex mutex;
  std::condition_variable changed;
  template <class Pred> bool waitUntil(Pred pred) {
    std::unique_lock<std::mutex> l(mutex);
    // Bounded only so that a hang fails the case instead of the program.
    return changed.wait_for(l, std::chrono::seconds(30), pred);
  }
  // For states no event announces (a stream's counters): looked at again
  // every few milliseconds.
  template <class Pred> bool pollUntil(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock<std::mutex> l(mutex);
    while (!pred())
      if (changed.wait_for(l, std::chrono::milliseconds(5)) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= end)
        return pred();
    return true;
  }
};

// Delivers to a call in place; drops a seeded share of first
// transmissions, and the packet numbered `dropSeq` the first time.
class MemoryLink : public Transport {
public:
  // Set before any stream sends through it.
  MemoryLink(Hub& hub, Call* to, uint32_t seed, double loss)
      : m_hub(hub), m_rng(seed), m_loss(loss), m_to(to) {}
  void dropOnce(uint16_t seq) {
    std::lock_guard<std::mutex> l(m_hub.mutex);
    m_dropSeq = seq;
    m_drop = true;
  }
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions& o) override {
    RtpHeader h;
    const bool parsed = ParseRtp(p, n, &h);
    bool drop = false;
    {
      std::lock_guard<std::mutex> l(m_hub.mutex);
      if (parsed && !o.isRetransmit && m_drop && h.sequence == m_dropSeq) {
        m_drop = false;
        drop = true;
      }
      if (!o.isRetransmit && std::uniform_real_distribution<double>(0, 1)(m_rng) < m_loss)
        drop = true;
    }
    if (!drop) m_to->Receiver()->DeliverPacket(MediaType::VIDEO, p, n, -1);
    // Counted once delivered: a waiter sees the packet's effects.
    std::lock_guard<std::mutex> l(m_hub.mutex);
    ++rtp;
    if (o.isRetransmit) ++resent;
    if (drop) ++dropped;
    if (parsed) {
      ssrcs.insert(h.ssrc);
      lastSeq[h.ssrc] = h.sequence;
      // First transmissions only: a resend of an older frame's last packet
      // would move it back under a waiter's eyes.
      if (h.marker && !o.isRetransmit) lastFrameTs[h.ssrc] = h.timestamp;
    }
    m_hub.changed.notify_all();
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    RtcpPacket r;
    const bool parsed = ParseRtcp(p, n, &r);
    m_to->Receiver()->DeliverPacket(MediaType::VIDEO, p, n, -1);
    std::lock_guard<std::mutex> l(m_hub.mutex);
    ++rtcp;
    if (parsed) {
      plis += r.plis.size();
      nacks += r.nacks.size();
      if (r.hasRemb) ++rembs;
    }
    m_hub.changed.notify_all();
    return true;
  }
  uint64_t get(const uint64_t& field) {
    std::lock_guard<std::mutex> l(m_hub.mutex);
    return field;
  }
  // Under the hub's lock.
  uint64_t rtp = 0, resent = 0, dropped = 0, rtcp = 0, plis = 0, nacks = 0, rembs = 0;
  std::set<uint32_t> ssrcs;
  std::map<uint32_t, uint16_t> lastSeq;
  std::map<uint32_t, uint32_t> lastFrameTs; // of the last frame sent whole the first time

private:
  Hub& m_hub;
  std::mt19937 m_rng;
  double m_loss;
  Call* const m_to;
  uint16_t m_dropSeq = 0;
  bool m_drop = false;
};

// The camera side: hands pictures to the registered sink.
class TestSource : public VideoSourceInterface<VideoFrame> {
public:
  void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* s, const VideoSinkWants&) override {
    std::lock_guard<std::mutex> l(m_mutex);
    m_sink = s;
  }
  void RemoveSink(VideoSinkInterface<VideoFrame>* s) override {
    std::lock_guard<std::mutex> l(m_mutex);
    if (m_sink == s) m_sink = nullptr;
  }
  bool push(const VideoFrame& f) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_sink) return false;
    m_sink->OnFrame(f);
    return true;
  }

private:
  std::mutex m_mutex;
  VideoSinkInterface<VideoFrame>* m_sink = nullptr;
};

// Keeps a copy of every picture, as a renderer that draws and lets go of
// the decoder's buffer would; `holdDecoderBuffers` keeps the decoder's own
// buffers instead (until `release`).
class Renderer : public VideoSinkInterface<VideoFrame> {
public:
  explicit Renderer(Hub& hub, bool holdDecoderBuffers = false)
      : m_hub(hub), m_hold(holdDecoderBuffers) {}
  void OnFrame(const VideoFrame& f) override {
    VideoFrame kept = f;
    if (!m_hold) kept.set_video_frame_buffer(I420Buffer::Copy(*f.video_frame_buffer()));
    std::lock_guard<std::mutex> l(m_hub.mutex);
    frames.insert_or_assign(f.timestamp(), kept);
    m_hub.changed.notify_all();
  }
  bool waitFor(uint32_t ts) {
    return m_hub.waitUntil([&] { return frames.count(ts) > 0; });
  }
  VideoFrame at(uint32_t ts) {
    std::lock_guard<std::mutex> l(m_hub.mutex);
    return frames.at(ts);
  }
  size_t count() {
    std::lock_guard<std::mutex> l(m_hub.mutex);
    return frames.size();
  }
  // Lets go of every picture kept so far.
  void release() {
    std::lock_guard<std::mutex> l(m_hub.mutex);
    frames.clear();
  }
  // Under the hub's lock.
  std::map<uint32_t, VideoFrame> frames;

private:
  Hub& m_hub;
  const bool m_hold;
};

struct Layers : VideoEncoderConfig::VideoStreamFactoryInterface {
  std::vector<VideoStream> CreateEncoderStreams(int, int, const VideoEncoderConfig& c) override {
    return c.simulcast_layers;
  }
  void AddRef() const override {}
  void Release() const override {}
};

VideoStream layer(size_t w, size_t h, int minBps, int maxBps) {
  VideoStream s;
  s.width = w;
  s.height = h;
  s.max_framerate = 30;
  s.min_bitrate_bps = minBps;
  s.target_bitrate_bps = maxBps;
  s.max_bitrate_bps = maxBps;
  s.max_qp = 56;
  return s;
}

class VideoCall : public ::testing::Test {
protected:
  void SetUp() override {
    encoders = CreateBuiltinVideoEncoderFactory();
    decoders = CreateBuiltinVideoDecoderFactory();
    sendCall.reset(Call::Create(Call::Config(&log)));
    receiveCall.reset(Call::Create(Call::Config(&log)));
  }
  // The streams go before the links their threads send through.
  void TearDown() override {
    for (auto* r : receivers)
      receiveCall->DestroyVideoReceiveStream(r);
    if (sender) sendCall->DestroyVideoSendStream(sender);
  }
  // Towards the receiving call, or back to the sending one.
  MemoryLink& link(uint32_t seed, double loss) {
    links.emplace_back(new MemoryLink(hub, receiveCall.get(), seed, loss));
    return *links.back();
  }
  MemoryLink& backLink(uint32_t seed) {
    links.emplace_back(new MemoryLink(hub, sendCall.get(), seed, 0));
    return *links.back();
  }
  // Owned by the fixture: the decoder threads render until TearDown.
  Renderer& renderer(bool holdDecoderBuffers = false) {
    renderers.emplace_back(new Renderer(hub, holdDecoderBuffers));
    return *renderers.back();
  }

  void makeSender(MemoryLink& link, std::vector<VideoStream> layers, std::vector<uint32_t> ssrcs) {
    VideoSendStream::Config c(&link);
    c.encoder_settings.encoder_factory = encoders.get();
    c.rtp.payload_name = "VP8";
    c.rtp.payload_type = 120;
    c.rtp.nack.rtp_history_ms = 5000;
    c.rtp.ssrcs = ssrcs;
    VideoEncoderConfig e;
    e.codec_type = kVideoCodecVP8;
    e.video_format = SdpVideoFormat("VP8");
    e.video_stream_factory = &factory;
    e.simulcast_layers = layers;
    e.number_of_streams = layers.size();
    sender = sendCall->CreateVideoSendStream(c, e);
    ASSERT_TRUE(sender);
    sender->SetSource(&source, DegradationPreference::DISABLED);
    sender->Start();
  }

  VideoReceiveStream* makeReceiver(MemoryLink& back, uint32_t ssrc, Renderer* r, bool nack) {
    VideoReceiveStream::Config c(&back);
    VideoReceiveStream::Decoder d;
    d.decoder_factory = decoders.get();
    d.video_format = SdpVideoFormat("VP8");
    d.payload_type = 120;
    c.decoders.push_back(d);
    c.rtp.remote_ssrc = ssrc;
    c.rtp.local_ssrc = 0xabc;
    c.rtp.remb = true;
    c.rtp.nack.rtp_history_ms = nack ? 5000 : 0;
    c.renderer = r;
    auto* s = receiveCall->CreateVideoReceiveStream(c);
    EXPECT_TRUE(s);
    if (s) {
      s->Start();
      receivers.push_back(s);
    }
    return s;
  }

  // Offers pictures one at a time, each once the previous one left whole
  // (a loss shows only when a later packet comes, so three more follow),
  // then waits until the renderer has every one of them.
  void play(MemoryLink& link, uint32_t ssrc, int from, int to, Renderer& r,
            std::vector<RefPtr<I420Buffer>>* inputs = nullptr) {
    for (int i = from; i < to + 3; ++i) {
      auto b = mediatest::movingPicture(160, 90, i);
      if (inputs) inputs->push_back(b);
      const uint32_t ts = 90000 + static_cast<uint32_t>(i) * 3000;
      ASSERT_TRUE(source.push(VideoFrame(b, ts, i * 33, kVideoRotation_0)));
      ASSERT_TRUE(hub.waitUntil([&] { return link.lastFrameTs[ssrc] == ts; })) << "sent " << i;
    }
    for (int i = from; i < to; ++i)
      ASSERT_TRUE(r.waitFor(90000 + static_cast<uint32_t>(i) * 3000)) << "picture " << i;
  }

  Hub hub;
  std::vector<std::unique_ptr<MemoryLink>> links;
  std::vector<std::unique_ptr<Renderer>> renderers;
  RtcEventLogNull log;
  std::unique_ptr<VideoEncoderFactory> encoders;
  std::unique_ptr<VideoDecoderFactory> decoders;
  std::unique_ptr<Call> sendCall, receiveCall;
  Layers factory;
  TestSource source;
  VideoSendStream* sender = nullptr;
  std::vector<VideoReceiveStream*> receivers;
};

// A camera's or an application's picture carries only its capture time:
// it goes out at that time on the 90 kHz RTP clock, each frame apart.
TEST_F(VideoCall, PicturesWithOnlyACaptureTimeGoOutAtItOnTheRtpClock) {
  MemoryLink& forward = link(3, 0);
  MemoryLink& back = backLink(4);
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x2001});
  Renderer& r = renderer();
  makeReceiver(back, 0x2001, &r, true);
  for (int i = 0; i < 3; ++i) {
    const int64_t us = 5000000 + i * 33000;
    ASSERT_TRUE(
        source.push(VideoFrame(mediatest::movingPicture(160, 90, i), kVideoRotation_0, us)));
    const uint32_t ts = static_cast<uint32_t>(us * 9 / 100);
    ASSERT_TRUE(hub.waitUntil([&] { return forward.lastFrameTs[0x2001] == ts; })) << i;
    ASSERT_TRUE(r.waitFor(ts)) << "decoded as a frame of its own: " << i;
  }
  EXPECT_EQ(3u, r.count());
}

TEST_F(VideoCall, EveryPictureArrivesWhenFirstTransmissionsAreLost) {
  MemoryLink& forward = link(7, 0.05);
  MemoryLink& back = backLink(8);
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x1001});
  Renderer& r = renderer();
  makeReceiver(back, 0x1001, &r, true);
  std::vector<RefPtr<I420Buffer>> inputs;
  play(forward, 0x1001, 0, 40, r, &inputs);
  for (int i = 0; i < 40; ++i) {
    const VideoFrame f = r.at(90000 + static_cast<uint32_t>(i) * 3000);
    EXPECT_EQ(160, f.width());
    EXPECT_GT(mediatest::psnr(*inputs[static_cast<size_t>(i)], *f.video_frame_buffer()), 28.0) << i;
  }
  auto s = sender->GetStats();
  ASSERT_EQ(1u, s.substreams.count(0x1001));
  const auto& st = s.substreams.at(0x1001);
  EXPECT_EQ(1, st.frame_counts.key_frames);
  EXPECT_EQ(160, st.width);
  EXPECT_EQ(90, st.height);
  EXPECT_EQ(forward.get(forward.resent), st.rtp_stats.retransmitted.packets);
  const auto rs = receivers[0]->GetStats();
  EXPECT_EQ(0u, rs.decode_errors);
  EXPECT_EQ(160, rs.width);
  // The three pictures after the fortieth only reveal tail losses; they
  // may still be on their way.
  EXPECT_GE(rs.frames_decoded, 40u);
  EXPECT_LE(rs.frames_decoded, 43u);
  EXPECT_EQ(0u, rs.frames_dropped);
  if (forward.get(forward.dropped) > 0) {
    EXPECT_GT(rs.rtcp_packet_type_counts.nack_packets, 0u);
    EXPECT_GT(st.rtp_stats.retransmitted.packets, 0u);
    EXPECT_GE(st.rtcp_packet_type_counts.unique_nack_requests, forward.get(forward.dropped));
  }
  EXPECT_EQ(0u, back.get(back.plis));
}

// Without NACK a lost packet breaks the chain: the receiver asks for a key
// frame and the pictures go on from it.
TEST_F(VideoCall, LostPacketWithoutNackIsMendedByAKeyFrame) {
  MemoryLink& forward = link(9, 0);
  MemoryLink& back = backLink(10);
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x2002});
  Renderer& r = renderer();
  makeReceiver(back, 0x2002, &r, false);
  play(forward, 0x2002, 0, 10, r);
  // The packet after the last one sent is lost the first time: its frame
  // never renders, and without NACK nothing asks for it again.
  uint16_t next = 0;
  uint64_t plisBefore = 0;
  {
    std::lock_guard<std::mutex> l(hub.mutex);
    plisBefore = back.plis;
    ASSERT_EQ(1u, forward.lastSeq.count(0x2002));
    next = static_cast<uint16_t>(forward.lastSeq[0x2002] + 1);
  }
  // Nothing was lost so far.
  EXPECT_EQ(0u, plisBefore);
  forward.dropOnce(next);
  // Picture 13 is lost; picture 14, whole, shows the break, and the
  // receiver asks for a key frame (at once, or once the spacing of its
  // requests allows).
  for (int i = 13; i <= 14; ++i) {
    const uint32_t ts = 90000 + static_cast<uint32_t>(i) * 3000;
    ASSERT_TRUE(source.push(
        VideoFrame(mediatest::movingPicture(160, 90, i), ts, i * 33, kVideoRotation_0)));
    ASSERT_TRUE(hub.waitUntil([&] { return forward.lastFrameTs[0x2002] == ts; }));
  }
  // The request reaches the sender in place, before the link counts it.
  ASSERT_TRUE(hub.waitUntil([&] { return back.plis > plisBefore; })) << "no key frame asked for";
  const int i = 14;
  // The next picture is a key frame, and the chain goes on from it.
  play(forward, 0x2002, i + 1, i + 10, r);
  auto st = sender->GetStats().substreams.at(0x2002);
  // A slow key frame may be asked for twice (the requests are spaced).
  EXPECT_GE(st.frame_counts.key_frames, 2);
  EXPECT_GE(st.rtcp_packet_type_counts.pli_packets, 1u);
  const auto rs = receivers[0]->GetStats();
  EXPECT_EQ(0u, rs.rtcp_packet_type_counts.nack_packets);
  EXPECT_GE(rs.rtcp_packet_type_counts.pli_packets, 1u);
  EXPECT_GE(rs.frame_counts.key_frames, 2);
  EXPECT_EQ(1u, forward.get(forward.dropped));
}

// A camera turned off and on: the source's send stream goes and a new one
// of the same source comes. Its numbering goes on from the old stream's, so
// the receiver, which still holds the old stream, takes the new key frame
// and every picture after it whole (a new count from the start was taken
// for old packets, key frame and all, and what came after was decoded
// against the old pictures).
TEST_F(VideoCall, ASourceWhoseStreamStopsAndStartsAgainIsSeenWholeFromItsNewKeyFrame) {
  MemoryLink& forward = link(15, 0);
  MemoryLink& back = backLink(16);
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x2004});
  Renderer& r = renderer();
  makeReceiver(back, 0x2004, &r, true);
  std::vector<RefPtr<I420Buffer>> inputs;
  play(forward, 0x2004, 0, 30, r, &inputs);
  uint16_t lastOld = 0;
  {
    std::lock_guard<std::mutex> l(hub.mutex);
    lastOld = forward.lastSeq[0x2004];
  }
  sendCall->DestroyVideoSendStream(sender);
  sender = nullptr;
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x2004});
  // Other pictures than those before (the moving picture's later ones).
  std::vector<RefPtr<I420Buffer>> after;
  ASSERT_NO_FATAL_FAILURE(play(forward, 0x2004, 200, 220, r, &after));
  for (int i = 200; i < 220; ++i) {
    const VideoFrame f = r.at(90000 + static_cast<uint32_t>(i) * 3000);
    EXPECT_GT(mediatest::psnr(*after[static_cast<size_t>(i - 200)], *f.video_frame_buffer()), 28.0)
        << i;
  }
  {
    std::lock_guard<std::mutex> l(hub.mutex);
    EXPECT_GT(static_cast<uint16_t>(forward.lastSeq[0x2004] - lastOld), 0)
        << "the numbering goes on";
  }
  const auto rs = receivers[0]->GetStats();
  EXPECT_EQ(2, rs.frame_counts.key_frames) << "the new stream's start";
  EXPECT_EQ(0u, rs.decode_errors);
}

// A renderer that keeps every decoder buffer runs the decoder out of
// pictures: those decoded meanwhile are lost, but the chain is intact, so
// once the renderer lets go the pictures go on without a key frame.
TEST_F(VideoCall, PicturesHeldByTheRendererCostPicturesNotTheChain) {
  MemoryLink& forward = link(13, 0);
  MemoryLink& back = backLink(14);
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x4004});
  Renderer& r = renderer(true);
  VideoReceiveStream* receiver = makeReceiver(back, 0x4004, &r, true);
  ASSERT_TRUE(receiver);
  constexpr int kPictures = 48;
  for (int i = 0; i < kPictures; ++i) {
    const uint32_t ts = 90000 + static_cast<uint32_t>(i) * 3000;
    ASSERT_TRUE(source.push(
        VideoFrame(mediatest::movingPicture(160, 90, i), ts, i * 33, kVideoRotation_0)));
    ASSERT_TRUE(hub.waitUntil([&] { return forward.lastFrameTs[0x4004] == ts; }));
  }
  // Every picture went through the decoder, rendered or not.
  VideoReceiveStream::Stats rs;
  ASSERT_TRUE(hub.pollUntil([&] {
    rs = receiver->GetStats();
    return rs.frames_decoded + rs.frames_dropped >= kPictures;
  })) << rs.frames_decoded
      << " decoded, " << rs.frames_dropped << " dropped";
  EXPECT_GT(rs.frames_dropped, 0u);
  EXPECT_EQ(kPictures, static_cast<int>(r.count() + rs.frames_dropped));
  EXPECT_EQ(0u, rs.decode_errors);
  r.release();
  play(forward, 0x4004, kPictures, kPictures + 5, r);
  EXPECT_EQ(1, sender->GetStats().substreams.at(0x4004).frame_counts.key_frames);
  EXPECT_EQ(0u, back.get(back.plis));
  EXPECT_EQ(0u, receiver->GetStats().decode_errors);
}

// Two layers, one source each: each receive stream renders its own size.
TEST_F(VideoCall, SimulcastLayersGoToTheirOwnReceivers) {
  MemoryLink& forward = link(11, 0);
  MemoryLink& back = backLink(12);
  makeSender(forward, {layer(80, 46, 30000, 150000), layer(160, 90, 50000, 400000)},
             {0x3001, 0x3002});
  Renderer& low = renderer();
  Renderer& high = renderer();
  makeReceiver(back, 0x3001, &low, true);
  makeReceiver(back, 0x3002, &high, true);
  for (int i = 0; i < 10; ++i) {
    const uint32_t ts = 90000 + static_cast<uint32_t>(i) * 3000;
    ASSERT_TRUE(source.push(
        VideoFrame(mediatest::movingPicture(160, 90, i), ts, i * 33, kVideoRotation_0)));
    ASSERT_TRUE(low.waitFor(ts));
    ASSERT_TRUE(high.waitFor(ts));
  }
  EXPECT_EQ(80, low.at(90000).width());
  EXPECT_EQ(46, low.at(90000).height());
  EXPECT_EQ(160, high.at(90000).width());
  auto s = sender->GetStats();
  EXPECT_EQ(2u, s.substreams.size());
  EXPECT_EQ(80, s.substreams.at(0x3001).width);
  EXPECT_EQ(160, s.substreams.at(0x3002).width);
}

// A receiver that asks for a key frame before every picture gets one each
// key-frame interval (300 ms of the pictures' own time), the stream's first
// included; the send stream takes each request as it encodes a picture.
class KeyFrameRequestSpacingInCall : public VideoCall {};

TEST_F(KeyFrameRequestSpacingInCall, TheSendStreamHonoursOneRequestAnInterval) {
  MemoryLink& forward = link(13, 0);
  MemoryLink& back = backLink(14);
  makeSender(forward, {layer(160, 90, 50000, 400000)}, {0x4001});
  Renderer& r = renderer();
  makeReceiver(back, 0x4001, &r, true);
  RtcpPacket pli;
  pli.senderSsrc = 0xbad;
  pli.plis = {0x4001};
  const std::vector<uint8_t> request = WriteRtcp(pli);
  for (int i = 0; i < 30; ++i) {
    if (i > 0)
      ASSERT_EQ(PacketReceiver::DELIVERY_OK,
                sendCall->Receiver()->DeliverPacket(MediaType::VIDEO, request.data(),
                                                    request.size(), -1));
    const uint32_t ts = 90000 + static_cast<uint32_t>(i) * 3000;
    ASSERT_TRUE(source.push(
        VideoFrame(mediatest::movingPicture(160, 90, i), ts, i * 33, kVideoRotation_0)));
    ASSERT_TRUE(hub.waitUntil([&] { return forward.lastFrameTs[0x4001] == ts; })) << i;
  }
  const auto st = sender->GetStats().substreams.at(0x4001);
  EXPECT_EQ(29u, st.rtcp_packet_type_counts.pli_packets);
  EXPECT_EQ(4, st.frame_counts.key_frames); // pictures 0, 9, 18 and 27
  EXPECT_TRUE(r.waitFor(90000 + 29 * 3000));
}

TEST_F(VideoCall, RefusesStreamsThatCannotWork) {
  MemoryLink& l = link(1, 0);
  VideoSendStream::Config c(&l);
  c.rtp.payload_type = 120;
  c.rtp.ssrcs = {1};
  VideoEncoderConfig e;
  e.video_format = SdpVideoFormat("VP8");
  EXPECT_EQ(nullptr, sendCall->CreateVideoSendStream(c, e)); // no encoder factory
  c.encoder_settings.encoder_factory = encoders.get();
  e.simulcast_layers = {layer(160, 90, 1, 2), layer(320, 180, 1, 2)};
  EXPECT_EQ(nullptr, sendCall->CreateVideoSendStream(c, e)); // a source short
  VideoSendStream::Config noTransport(nullptr);
  noTransport.encoder_settings.encoder_factory = encoders.get();
  noTransport.rtp.payload_type = 120;
  noTransport.rtp.ssrcs = {1};
  EXPECT_EQ(nullptr, sendCall->CreateVideoSendStream(noTransport, VideoEncoderConfig()));
  VideoReceiveStream::Config rc(&l);
  rc.rtp.remote_ssrc = 5;
  EXPECT_EQ(nullptr, receiveCall->CreateVideoReceiveStream(rc)); // no decoder
  // A packet for no stream.
  const uint8_t rtp[] = {0x80, 120, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0x10, 0};
  EXPECT_EQ(PacketReceiver::DELIVERY_UNKNOWN_SSRC,
            receiveCall->Receiver()->DeliverPacket(MediaType::VIDEO, rtp, sizeof(rtp), -1));
}

} // namespace
