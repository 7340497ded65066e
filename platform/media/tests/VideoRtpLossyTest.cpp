// VP8 over RTP end to end in memory, on a simulated clock: the layer's
// encoder, sender (packets, pacer, send history), a seeded link that loses,
// reorders, duplicates and delays packets, the receiver (packet buffer,
// assembler, NACK, key-frame requests, reports, REMB) and the decoder; the
// RTCP goes back over a link of its own.

#include "MediaLayer/Rtp.h"
#include "MediaLayer/VideoCodecs.h"
#include "MediaLayer/VideoRtp.h"
#include "VideoPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>

namespace {

using namespace vxmedia;

// A one-way link: each datagram is lost, duplicated or held back at random
// (seeded), then delivered after the link's delay.
class VideoLossyLink {
public:
  struct Config {
    uint32_t seed = 1;
    double loss = 0;
    double duplicate = 0;
    double reorder = 0; // held back by one extra delay
    int64_t delayUs = 20000;
    // The first datagrams go through (the receiver cannot know of a stream's
    // first packets when they are lost), or the very first is lost.
    int lossless = 10;
    bool loseFirst = false;
  };
  explicit VideoLossyLink(const Config& c) : m_config(c), m_rng(c.seed) {}

  void Send(const uint8_t* p, size_t n, int64_t nowUs) {
    ++sent;
    const bool first = sent == 1;
    if ((m_config.loseFirst && first) ||
        (static_cast<int>(sent) > m_config.lossless && chance(m_config.loss))) {
      ++lost;
      return;
    }
    int64_t at = nowUs + m_config.delayUs;
    if (chance(m_config.reorder)) at += m_config.delayUs;
    m_queue.emplace(std::make_pair(at, m_order++), std::vector<uint8_t>(p, p + n));
    if (chance(m_config.duplicate))
      m_queue.emplace(std::make_pair(at + 1000, m_order++), std::vector<uint8_t>(p, p + n));
  }
  bool Receive(int64_t nowUs, std::vector<uint8_t>* out) {
    if (m_queue.empty() || m_queue.begin()->first.first > nowUs) return false;
    *out = std::move(m_queue.begin()->second);
    m_queue.erase(m_queue.begin());
    return true;
  }
  uint64_t sent = 0, lost = 0;

private:
  bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
  Config m_config;
  std::mt19937 m_rng;
  uint64_t m_order = 0;
  std::map<std::pair<int64_t, uint64_t>, std::vector<uint8_t>> m_queue;
};

struct LossyPictures : DecodedImageCallback {
  int32_t Decoded(VideoFrame& f) override {
    frames.push_back(f);
    return 0;
  }
  std::vector<VideoFrame> frames;
};

struct Encoded : EncodedImageCallback {
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*) override {
    images.push_back(image);
    return Result();
  }
  std::vector<EncodedImage> images;
};

struct Scenario {
  const char* name;
  VideoLossyLink::Config forward;
  VideoLossyLink::Config back;
  bool nack = true;
  int frames = 45;
  uint16_t firstSequence = 1000;
  uint32_t firstTimestamp = 0;
  bool grain = true; // frames of several packets
};

struct Outcome {
  int encoded = 0, decoded = 0, decodeErrors = 0;
  int64_t longestFreezeUs = 0;
  double worstPsnr = 1e9;
  std::vector<int> decodedIndexes;
  VideoRtpSender::Stats sender;
  VideoRtpReceiver::Stats receiver;
  uint64_t forwardLost = 0;
};

constexpr int kW = 128, kH = 96, kFps = 30;

// The moving picture with grain that changes from frame to frame, so that
// frames take several packets.
RefPtr<I420Buffer> grainyPicture(int index) {
  auto b = mediatest::movingPicture(kW, kH, index);
  uint32_t x = 0x9e3779b9u * static_cast<uint32_t>(index + 1);
  for (int y = 0; y < kH; ++y)
    for (int i = 0; i < kW; ++i) {
      x = x * 1664525u + 1013904223u;
      uint8_t& px = b->MutableDataY()[y * b->StrideY() + i];
      px = static_cast<uint8_t>(std::min(235, px + static_cast<int>(x >> 28)));
    }
  return b;
}

Outcome run(const Scenario& s) {
  Outcome o;
  auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat("VP8"));
  auto dec = CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(SdpVideoFormat("VP8"));
  VideoCodec c;
  c.codecType = kVideoCodecVP8;
  c.width = kW;
  c.height = kH;
  c.startBitrate = 1500;
  c.minBitrate = 50;
  c.maxBitrate = 2000;
  c.maxFramerate = kFps;
  Encoded encoded;
  LossyPictures decoded;
  EXPECT_EQ(0, enc->InitEncode(&c, VideoEncoder::Settings(1, kVideoMaxPacketSize)));
  enc->RegisterEncodeCompleteCallback(&encoded);
  EXPECT_EQ(0, dec->InitDecode(&c, 1));
  dec->RegisterDecodeCompleteCallback(&decoded);

  VideoRtpSender::Config sc;
  sc.ssrc = 0x11223344;
  sc.firstSequence = s.firstSequence;
  sc.startBps = 1500000;
  VideoRtpSender sender(sc);
  sender.SetPacingRate(4000000);
  VideoRtpReceiver::Config rc;
  rc.localSsrc = 0x55667788;
  rc.remoteSsrc = sc.ssrc;
  rc.nack = s.nack;
  VideoRtpReceiver receiver(rc);
  VideoLossyLink forward(s.forward), back(s.back);

  std::map<uint32_t, int> indexOfTimestamp;
  std::vector<RefPtr<I420Buffer>> inputs;
  const int64_t frameUs = 1000000 / kFps;
  const int64_t endUs = s.frames * frameUs + 2000000; // time for the last repairs
  int64_t lastDecodedUs = 0;
  std::vector<uint8_t> bytes;
  Pacer::Packet packet;
  for (int64_t now = 0; now <= endUs; now += 1000) {
    if (now % frameUs < 1000 && o.encoded < s.frames) {
      const int i = o.encoded++;
      inputs.push_back(s.grain ? grainyPicture(i) : mediatest::movingPicture(kW, kH, i));
      const uint32_t ts = s.firstTimestamp + static_cast<uint32_t>(i) * (kVideoClockRate / kFps);
      indexOfTimestamp[ts] = i;
      const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
      encoded.images.clear();
      VideoFrame f(inputs.back(), ts, now / 1000, kVideoRotation_0);
      enc->Encode(f, sender.TakeKeyFrameRequest(ts) ? &key : nullptr);
      for (const EncodedImage& img : encoded.images)
        sender.SendFrame(img.data(), img.size(), ts,
                         img._frameType == VideoFrameType::kVideoFrameKey, false, now);
    }
    while (sender.NextPacket(now, &packet)) {
      forward.Send(packet.bytes.data(), packet.bytes.size(), now);
      sender.Recycle(std::move(packet));
    }
    while (forward.Receive(now, &bytes)) {
      if (IsRtcp(bytes.data(), bytes.size())) {
        RtcpPacket p;
        EXPECT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &p));
        receiver.OnRtcp(p, now);
        continue;
      }
      RtpHeader h;
      EXPECT_TRUE(ParseRtp(bytes.data(), bytes.size(), &h));
      receiver.OnRtp(h, bytes.data(), bytes.size(), now);
      AssembledFrame frame;
      while (receiver.PopFrame(&frame)) {
        EncodedImage img;
        img.SetData(std::move(frame.data));
        img.SetTimestamp(frame.timestamp);
        img._frameType =
            frame.keyFrame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
        const size_t before = decoded.frames.size();
        if (dec->Decode(img, false, now / 1000) != 0 || decoded.frames.size() == before) {
          ++o.decodeErrors;
          receiver.RequestKeyFrame();
          continue;
        }
        const VideoFrame& d = decoded.frames.back();
        const int index = indexOfTimestamp.at(d.timestamp());
        o.decodedIndexes.push_back(index);
        o.worstPsnr =
            std::min(o.worstPsnr, mediatest::psnr(*inputs[index], *d.video_frame_buffer()));
        if (o.decoded++ > 0) o.longestFreezeUs = std::max(o.longestFreezeUs, now - lastDecodedUs);
        lastDecodedUs = now;
        decoded.frames.clear();
      }
    }
    if (receiver.MakeRtcp(now, &bytes)) back.Send(bytes.data(), bytes.size(), now);
    if (sender.MakeRtcp(now, false, &bytes)) forward.Send(bytes.data(), bytes.size(), now);
    while (back.Receive(now, &bytes)) {
      RtcpPacket p;
      EXPECT_TRUE(ParseRtcp(bytes.data(), bytes.size(), &p));
      sender.OnRtcp(p, now);
    }
  }
  o.sender = sender.GetStats();
  o.receiver = receiver.GetStats();
  o.forwardLost = forward.lost;
  return o;
}

VideoLossyLink::Config link(uint32_t seed, double loss, double dup = 0, double reorder = 0) {
  VideoLossyLink::Config c;
  c.seed = seed;
  c.loss = loss;
  c.duplicate = dup;
  c.reorder = reorder;
  return c;
}

// Up to 10 % loss NACK repairs everything: every frame decodes, in order,
// with no key frame asked for after the first.
TEST(VideoRtpLossy, EveryFrameDecodesUpToTenPercentLoss) {
  const std::vector<Scenario> cases = {
      {"clean", link(1, 0), link(2, 0)},
      {"5 % loss", link(3, 0.05), link(4, 0)},
      {"10 % loss", link(5, 0.10), link(6, 0)},
      {"10 % loss both ways", link(7, 0.10), link(8, 0.10)},
      {"reordered and duplicated", link(9, 0.02, 0.05, 0.10), link(10, 0)},
      {"sequence and time stamp wrap", link(11, 0.05), link(12, 0), true, 45, 65500,
       0xffffffffu - 30 * 3000},
  };
  for (const Scenario& s : cases) {
    SCOPED_TRACE(s.name);
    const Outcome o = run(s);
    EXPECT_EQ(s.frames, o.encoded);
    EXPECT_EQ(o.encoded, o.decoded);
    EXPECT_EQ(0, o.decodeErrors);
    for (size_t i = 0; i < o.decodedIndexes.size(); ++i)
      ASSERT_EQ(static_cast<int>(i), o.decodedIndexes[i]);
    EXPECT_GT(o.worstPsnr, 25.0);
    EXPECT_EQ(1u, o.sender.keyFrames);
    EXPECT_EQ(0u, o.receiver.plisSent);
    // Frames of more than one packet among them.
    EXPECT_GT(o.sender.packets - o.sender.retransmittedPackets, o.sender.frames * 5 / 4);
    if (o.forwardLost > 0) {
      EXPECT_GT(o.receiver.nackPackets, 0u);
      EXPECT_GE(o.receiver.nackRequests, o.receiver.retransmittedPackets);
      EXPECT_GT(o.receiver.retransmittedPackets, 0u);
      EXPECT_LE(o.sender.retransmittedPackets, o.sender.nackRequests);
      // A reordered packet fills a hole as a resend does.
      if (s.forward.reorder == 0)
        EXPECT_GE(o.sender.retransmittedPackets, o.receiver.retransmittedPackets);
    }
    EXPECT_EQ(0u, o.receiver.malformed);
    EXPECT_GT(o.receiver.rembBps, 0u);
    // The last estimate may be lost on the way back; the mantissa rounds.
    EXPECT_NEAR(static_cast<double>(o.receiver.rembBps), static_cast<double>(o.sender.rembBps),
                o.receiver.rembBps * 0.2);
    EXPECT_GT(o.sender.rttMs, 30);
    // 40 ms; a report that the reordering held back one more delay: 60.
    EXPECT_LE(o.sender.rttMs, s.forward.reorder > 0 ? 60 : 59);
  }
}

// The stream's first packet lost: nothing tells the receiver of it, so the
// key frame it began never completes; the receiver asks for another.
TEST(VideoRtpLossy, LostFirstPacketIsRecoveredByAKeyFrameRequest) {
  VideoLossyLink::Config f = link(31, 0);
  f.loseFirst = true;
  const Outcome o = run({"first lost", f, link(32, 0), true, 40});
  EXPECT_EQ(1u, o.receiver.plisSent);
  EXPECT_EQ(2u, o.sender.keyFrames);
  ASSERT_FALSE(o.decodedIndexes.empty());
  EXPECT_GT(o.decodedIndexes.front(), 0);
  EXPECT_LT(o.decodedIndexes.front(), 20);
  EXPECT_EQ(40 - o.decodedIndexes.front(), o.decoded);
  EXPECT_EQ(0, o.decodeErrors);
}

// At 20 % the chain still goes on: NACK repairs nearly all of it; without
// NACK (frames of one packet here, or nothing would get through whole),
// each break is mended by a key frame the receiver asks for (PLI), and no
// picture is frozen for long.
TEST(VideoRtpLossy, KeyFrameRequestsRecoverAtTwentyPercent) {
  {
    SCOPED_TRACE("with NACK");
    const Outcome o = run({"20 %", link(21, 0.20), link(22, 0.20), true, 60});
    EXPECT_GE(o.decoded, o.encoded * 95 / 100);
    EXPECT_LT(o.longestFreezeUs, 1000000);
    EXPECT_EQ(0, o.decodeErrors);
  }
  {
    SCOPED_TRACE("without NACK");
    const Outcome o = run({"20 %", link(23, 0.20), link(24, 0), false, 120, 1000, 0, false});
    EXPECT_GT(o.receiver.plisSent, 0u);
    EXPECT_GT(o.sender.plisReceived, 0u);
    EXPECT_GT(o.sender.keyFrames, 1u);
    EXPECT_GT(o.decoded, 20);
    EXPECT_LT(o.longestFreezeUs, 3000000);
    EXPECT_EQ(0, o.decodeErrors);
    EXPECT_EQ(0u, o.receiver.nackPackets);
    // Delta frames arrive only in an unbroken chain.
    for (size_t i = 1; i < o.decodedIndexes.size(); ++i)
      ASSERT_LT(o.decodedIndexes[i - 1], o.decodedIndexes[i]);
  }
}

} // namespace
