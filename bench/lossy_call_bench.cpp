// A minute of call on a bad network, per setting (random loss 0 to 50 %,
// bursty loss, a 300 kbit/s cap), on a simulated clock: a 1 kHz tone and a
// moving picture go from A to B through one network model (a loss pattern,
// 40 ms plus up to 20 ms of jitter, the cap's token bucket with a 250 ms
// queue), and the receiver's side is measured:
// - ours: the media layer's audio send and receive streams (opus with
//   in-band FEC, the jitter buffer and its concealment, receiver reports
//   back to the sender) and its VP8 sender and receiver (pacer, NACK,
//   key-frame requests, REMB, the encoder following the send target);
// - the anchor: a plain libopus encode/decode loop with the same settings
//   and a simple fixed-depth jitter buffer (playout 60 ms after the first
//   packet's arrival; a missing packet is rebuilt from the next one's FEC
//   when that one is there, else concealed; a packet after its turn is
//   dropped), fed the same loss pattern (each of our audio packets' fate,
//   packet by packet).
// Columns: the share of 20 ms frames whose dominant frequency is the tone's
// (from the second second on), the longest run of frames that are not,
// playout delay p50/p95 (capture to playout: for ours the age of the newest
// packet delivered plus the audio queued ahead of playout, the receive
// stream's own figure; for the anchor each packet's own), video freeze
// time per minute (intervals between decoded pictures over 200 ms),
// key-frame requests, and the bitrate sent (audio and video RTP, resends
// included). One run: each row is one benchmark of one iteration, and the
// table is printed after them.

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"
#include "MediaLayer/MediaClock.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoCodecs.h"
#include "MediaLayer/VideoRtp.h"
#include "platform/media/testing/ToneAnalysis.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vxmedia;

constexpr int kRate = 48000;
constexpr int64_t kSeconds = 60;
constexpr int64_t kEndUs = kSeconds * 1000000;
constexpr int64_t kBaseDelayUs = 40000, kJitterUs = 20000, kQueueUs = 250000;
constexpr double kToneHz = 1000, kAmplitude = 8000;
constexpr int kW = 320, kH = 180, kFps = 30;

struct Setting {
  const char* name;
  double loss = 0;      // random
  double burstLoss = 0; // two-state: average loss ...
  double meanBurst = 0; // ... in bursts of this mean length (packets)
  int capKbps = 0;
};

const Setting kSettings[] = {
    {"0 % random"},
    {"5 % random", 0.05},
    {"15 % random", 0.15},
    {"30 % random", 0.30},
    {"50 % random", 0.50},
    {"15 % bursty", 0, 0.15, 3},
    {"30 % bursty", 0, 0.30, 3},
    {"300 kbit/s cap", 0, 0, 0, 300},
};

// ---- the simulated clock -----------------------------------------------------------

int64_t g_nowUs = 0;
int64_t simulatedNow() {
  return g_nowUs;
}

// ---- the network from A to B -------------------------------------------------------

// Each stream has its own loss generator (so each stream's pattern stays
// what its setting says whatever the other sends); the cap's bucket is
// shared, as one access link is.
class LossPattern {
public:
  LossPattern(const Setting& s, uint32_t seed) : m_s(s), m_rng(seed) {
    if (s.meanBurst > 0) {
      m_r = 1 / s.meanBurst;
      m_p = s.burstLoss * m_r / (1 - s.burstLoss);
    }
  }
  bool lost() {
    const double u = m_u(m_rng), v = m_u(m_rng);
    if (m_s.meanBurst > 0) {
      m_bad = m_bad ? v >= m_r : v < m_p;
      return m_bad;
    }
    return u < m_s.loss;
  }

private:
  Setting m_s;
  std::mt19937 m_rng;
  std::uniform_real_distribution<double> m_u{0, 1};
  double m_p = 0, m_r = 0;
  bool m_bad = false;
};

class Network {
public:
  enum Kind { Audio, Video };
  explicit Network(const Setting& s)
      : m_s(s), m_loss{LossPattern(s, 101), LossPattern(s, 202)}, m_jitter(303) {}
  // When a packet sent now arrives, or -1 when it is lost.
  int64_t offer(Kind k, size_t bytes, int64_t nowUs) {
    sentBytes += bytes;
    const double jitter = m_u(m_jitter) * kJitterUs; // drawn for every packet
    if (m_loss[k].lost()) return -1;
    int64_t leave = nowUs;
    if (m_s.capKbps > 0) {
      leave = std::max(nowUs, m_bucketFreeUs);
      if (leave - nowUs > kQueueUs) return -1; // the queue is full: dropped
      m_bucketFreeUs = leave + static_cast<int64_t>(bytes) * 8 * 1000 / m_s.capKbps;
    }
    return leave + kBaseDelayUs + static_cast<int64_t>(jitter);
  }
  uint64_t sentBytes = 0;

private:
  Setting m_s;
  LossPattern m_loss[2];
  std::mt19937 m_jitter;
  std::uniform_real_distribution<double> m_u{0, 1};
  int64_t m_bucketFreeUs = 0;
};

// Datagrams on their way, by arrival time.
class InFlight {
public:
  void push(int64_t atUs, const uint8_t* p, size_t n, int tag = 0) {
    m_q.emplace(std::make_pair(atUs, m_order++), Item{std::vector<uint8_t>(p, p + n), tag});
  }
  bool pop(int64_t nowUs, std::vector<uint8_t>* out, int* tag = nullptr) {
    if (m_q.empty() || m_q.begin()->first.first > nowUs) return false;
    *out = std::move(m_q.begin()->second.bytes);
    if (tag) *tag = m_q.begin()->second.tag;
    m_q.erase(m_q.begin());
    return true;
  }

private:
  struct Item {
    std::vector<uint8_t> bytes;
    int tag;
  };
  uint64_t m_order = 0;
  std::map<std::pair<int64_t, uint64_t>, Item> m_q;
};

// ---- what is measured --------------------------------------------------------------

struct Row {
  int frames = 0;
  double correct = 0;
  int longestGapMs = 0;
  double delayP50 = 0, delayP95 = 0;
  double freezeSPerMin = -1;
  uint64_t keyFrameRequests = 0;
  // Packets rebuilt from the next one's FEC, 20 ms steps concealed.
  uint64_t fecRebuilt = 0, concealedSteps = 0;
  double kbps = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// The tone judge of the audio suites, from the second second on.
void judgeTone(const std::vector<int16_t>& played, Row* row) {
  const mediatest::ToneReport r = mediatest::toneReport(played, kRate, kToneHz, kRate);
  row->longestGapMs = std::max(row->longestGapMs, r.longestGapMs);
  row->frames = r.frames;
  row->correct = r.fraction();
}

std::vector<int16_t> toneSamples(size_t count) {
  std::vector<int16_t> v(count);
  for (size_t i = 0; i < count; ++i)
    v[i] = static_cast<int16_t>(kAmplitude * std::sin(2 * M_PI * kToneHz * i / kRate));
  return v;
}

// A moving picture: a bright square crossing a graded background, so that
// every frame differs from the last one.
RefPtr<I420Buffer> movingPicture(int index) {
  RefPtr<I420Buffer> b = I420Buffer::Create(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      b->MutableDataY()[y * b->StrideY() + x] = static_cast<uint8_t>(16 + (x + y + index) % 200);
  const int sx = (index * 4) % (kW - 40), sy = (index * 2) % (kH - 40);
  for (int y = sy; y < sy + 40; ++y)
    for (int x = sx; x < sx + 40; ++x)
      b->MutableDataY()[y * b->StrideY() + x] = 235;
  for (int y = 0; y < (kH + 1) / 2; ++y)
    for (int x = 0; x < (kW + 1) / 2; ++x) {
      b->MutableDataU()[y * b->StrideU() + x] = static_cast<uint8_t>(90 + (index % 60));
      b->MutableDataV()[y * b->StrideV() + x] = static_cast<uint8_t>(160 - (index % 60));
    }
  return b;
}

// ---- ours --------------------------------------------------------------------------

struct Party {
  Party() {
    mixer = AudioMixerImpl::Create();
    AudioState::Config c;
    c.audio_mixer = mixer;
    state = AudioState::Create(c);
    Call::Config cc(&log);
    cc.audio_state = state;
    call.reset(Call::Create(cc));
  }
  RtcEventLogNull log;
  RefPtr<AudioMixerImpl> mixer;
  RefPtr<AudioState> state;
  std::unique_ptr<Call> call;
};

// A's audio out: RTP through the network (each packet's fate kept for the
// anchor), RTCP straight after the base delay.
class AudioOut : public Transport {
public:
  AudioOut(Network& net, InFlight& toB) : m_net(net), m_toB(toB) {}
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override {
    if (fates.empty() && n >= 4) firstSeq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    const int64_t at = m_net.offer(Network::Audio, n, g_nowUs);
    fates.push_back(at < 0 ? -1 : at - g_nowUs);
    sentUs.push_back(g_nowUs);
    if (at >= 0) m_toB.push(at, p, n, 1);
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    m_toB.push(g_nowUs + kBaseDelayUs, p, n, 2);
    return true;
  }
  std::vector<int64_t> fates;  // transit of audio packet n, -1 lost
  std::vector<int64_t> sentUs; // when packet n went
  uint16_t firstSeq = 0;

private:
  Network& m_net;
  InFlight& m_toB;
};

// B's reports back to A.
class AudioBack : public Transport {
public:
  explicit AudioBack(InFlight& toA) : m_toA(toA) {}
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    m_toA.push(g_nowUs + kBaseDelayUs, p, n);
    return true;
  }

private:
  InFlight& m_toA;
};

struct VideoSide {
  std::unique_ptr<VideoEncoder> enc;
  std::unique_ptr<VideoDecoder> dec;
  struct Out : EncodedImageCallback {
    Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*) override {
      images.push_back(image);
      return Result();
    }
    std::vector<EncodedImage> images;
  } encoded;
  struct In : DecodedImageCallback {
    int32_t Decoded(VideoFrame&) override {
      ++count;
      return 0;
    }
    int count = 0;
  } decoded;
};

Row runOurs(const Setting& s, std::vector<int64_t>* audioFates) {
  g_nowUs = 0;
  SetMediaClock(&simulatedNow);
  Row row;
  Network net(s);
  InFlight toB, toA, videoBack;
  Party a, b;
  AudioOut out(net, toB);
  AudioBack back(toA);

  AudioSendStream::Config sc;
  sc.send_transport = &out;
  sc.rtp.ssrc = 0x1111;
  sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
  sc.send_codec_spec.payload_type = 120;
  sc.send_codec_spec.format = SdpAudioFormat("opus", 48000, 2);
  sc.rtcp_report_interval_ms = 1000;
  AudioSendStream* send = a.call->CreateAudioSendStream(sc);
  send->Start();
  AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 0x1111;
  rc.rtp.local_ssrc = 0x2222;
  rc.rtcp_send_transport = &back;
  rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
  rc.decoder_map[120] = SdpAudioFormat("opus", 48000, 2);
  rc.rtcp_report_interval_ms = 1000;
  AudioReceiveStream* recv = b.call->CreateAudioReceiveStream(rc);
  recv->Start();

  // Video, A to B, on the same network.
  VideoSide v;
  v.enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat("VP8"));
  v.dec = CreateBuiltinVideoDecoderFactory()->CreateVideoDecoder(SdpVideoFormat("VP8"));
  VideoCodec c;
  c.codecType = kVideoCodecVP8;
  c.width = kW;
  c.height = kH;
  c.startBitrate = 400;
  c.minBitrate = 30;
  c.maxBitrate = 600;
  c.maxFramerate = kFps;
  v.enc->InitEncode(&c, VideoEncoder::Settings(1, kVideoMaxPacketSize));
  v.enc->RegisterEncodeCompleteCallback(&v.encoded);
  v.dec->InitDecode(&c, 1);
  v.dec->RegisterDecodeCompleteCallback(&v.decoded);
  VideoRtpSender::Config vsc;
  vsc.ssrc = 0x3333;
  vsc.minBps = 30000;
  vsc.startBps = 400000;
  vsc.maxBps = 600000;
  VideoRtpSender vsend(vsc);
  VideoRtpReceiver::Config vrc;
  vrc.localSsrc = 0x4444;
  vrc.remoteSsrc = vsc.ssrc;
  VideoRtpReceiver vrecv(vrc);
  uint32_t ratedBps = 0;
  auto followTarget = [&] {
    const uint32_t t = vsend.targetBps();
    if (ratedBps && t <= ratedBps + ratedBps / 20 && t + t / 20 >= ratedBps) return;
    ratedBps = t;
    VideoBitrateAllocation alloc;
    alloc.SetBitrate(0, 0, t);
    v.enc->SetRates(VideoEncoder::RateControlParameters(alloc, kFps));
    vsend.SetPacingRate(std::max<uint64_t>(uint64_t(t) * 5 / 2, 100000));
  };
  followTarget();

  std::vector<int16_t> played;
  played.reserve(static_cast<size_t>(kRate * kSeconds));
  std::vector<int16_t> chunk(kRate / 100);
  std::vector<double> delays;
  std::vector<int64_t> decodedAt;
  const int64_t frameUs = 1000000 / kFps;
  int frames = 0;
  uint16_t newestSeq = 0;
  bool haveNewest = false;
  uint64_t concealedBefore = 0, fecBefore = 0;
  size_t toneAt = 0;
  std::vector<uint8_t> bytes;
  Pacer::Packet packet;
  for (g_nowUs = 0; g_nowUs < kEndUs; g_nowUs += 1000) {
    const int64_t now = g_nowUs;
    // 10 ms of the microphone.
    if (now % 10000 == 0) {
      std::vector<int16_t> mic(kRate / 100);
      for (size_t i = 0; i < mic.size(); ++i, ++toneAt)
        mic[i] = static_cast<int16_t>(kAmplitude * std::sin(2 * M_PI * kToneHz * toneAt / kRate));
      uint32_t level = 0;
      a.state->audio_transport()->RecordedDataIsAvailable(mic.data(), mic.size(), 2, 1, kRate, 0, 0,
                                                          0, false, level);
    }
    // A camera picture.
    if (now >= static_cast<int64_t>(frames) * frameUs) {
      const uint32_t ts = static_cast<uint32_t>(frames) * (kVideoClockRate / kFps);
      VideoFrame f(movingPicture(frames), ts, now / 1000, kVideoRotation_0);
      ++frames;
      const std::vector<VideoFrameType> key{VideoFrameType::kVideoFrameKey};
      v.encoded.images.clear();
      v.enc->Encode(f, vsend.TakeKeyFrameRequest(ts) ? &key : nullptr);
      for (const EncodedImage& img : v.encoded.images)
        vsend.SendFrame(img.data(), img.size(), ts,
                        img._frameType == VideoFrameType::kVideoFrameKey, false, now);
    }
    while (vsend.NextPacket(now, &packet)) {
      const int64_t at = net.offer(Network::Video, packet.bytes.size(), now);
      if (at >= 0) toB.push(at, packet.bytes.data(), packet.bytes.size(), 3);
      vsend.Recycle(std::move(packet));
    }
    if (vsend.MakeRtcp(now, false, &bytes)) {
      const int64_t at = net.offer(Network::Video, bytes.size(), now);
      if (at >= 0) toB.push(at, bytes.data(), bytes.size(), 4);
    }
    // What reaches B now.
    int tag = 0;
    while (toB.pop(now, &bytes, &tag)) {
      if (tag == 1 || tag == 2) {
        if (tag == 1 && bytes.size() >= 4) {
          const uint16_t seq = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
          if (!haveNewest || static_cast<int16_t>(seq - newestSeq) > 0) newestSeq = seq;
          haveNewest = true;
        }
        b.call->Receiver()->DeliverPacket(MediaType::AUDIO, bytes.data(), bytes.size(), now);
        continue;
      }
      if (tag == 4) {
        RtcpPacket p;
        if (ParseRtcp(bytes.data(), bytes.size(), &p)) vrecv.OnRtcp(p, now);
        continue;
      }
      RtpHeader h;
      if (!ParseRtp(bytes.data(), bytes.size(), &h)) continue;
      vrecv.OnRtp(h, bytes.data(), bytes.size(), now);
      AssembledFrame frame;
      while (vrecv.PopFrame(&frame)) {
        EncodedImage img;
        img.SetData(std::move(frame.data));
        img.SetTimestamp(frame.timestamp);
        img._frameType =
            frame.keyFrame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
        const int before = v.decoded.count;
        if (v.dec->Decode(img, false, now / 1000) != 0 || v.decoded.count == before) {
          vrecv.RequestKeyFrame();
          continue;
        }
        decodedAt.push_back(now);
      }
    }
    if (vrecv.MakeRtcp(now, &bytes)) videoBack.push(now + kBaseDelayUs, bytes.data(), bytes.size());
    while (videoBack.pop(now, &bytes)) {
      RtcpPacket p;
      if (ParseRtcp(bytes.data(), bytes.size(), &p)) vsend.OnRtcp(p, now);
    }
    while (toA.pop(now, &bytes))
      a.call->Receiver()->DeliverPacket(MediaType::AUDIO, bytes.data(), bytes.size(), now);
    if (now % 100000 == 0) followTarget();
    // 10 ms of playout at B.
    if (now % 10000 == 0) {
      size_t got = 0;
      b.state->audio_transport()->NeedMorePlayData(chunk.size(), 2, 1, kRate, chunk.data(), got,
                                                   nullptr, nullptr);
      played.insert(played.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
      if (now % 20000 == 0 && haveNewest) {
        const AudioReceiveStream::Stats st = recv->GetStats();
        // Only while a received packet plays (nothing concealed or rebuilt
        // since the last look), as the anchor counts its delay only for the
        // packets it plays: the age of the newest packet that came plus the
        // audio queued behind it is then the age of the one playing, less
        // the 10 ms just handed out (its first sample went out then).
        const bool playsAPacket =
            st.concealed_samples == concealedBefore && st.fec_recovered == fecBefore;
        concealedBefore = st.concealed_samples;
        fecBefore = st.fec_recovered;
        const size_t n = static_cast<uint16_t>(newestSeq - out.firstSeq);
        if (now >= 1000000 && playsAPacket && n < out.sentUs.size())
          delays.push_back((now - out.sentUs[n]) / 1000.0 + st.jitter_buffer_ms - 10);
      }
    }
  }
  judgeTone(played, &row);
  {
    const AudioReceiveStream::Stats st = recv->GetStats();
    row.fecRebuilt = st.fec_recovered;
    row.concealedSteps = st.concealed_samples / (kRate / 50);
  }
  row.delayP50 = percentile(delays, 0.5);
  row.delayP95 = percentile(delays, 0.95);
  int64_t freezeUs = 0;
  for (size_t i = 1; i < decodedAt.size(); ++i)
    if (decodedAt[i] - decodedAt[i - 1] > 200000) freezeUs += decodedAt[i] - decodedAt[i - 1];
  if (!decodedAt.empty()) freezeUs += std::max<int64_t>(0, decodedAt.front() - 200000);
  if (!decodedAt.empty() && kEndUs - decodedAt.back() > 200000)
    freezeUs += kEndUs - decodedAt.back();
  if (decodedAt.empty()) freezeUs = kEndUs;
  row.freezeSPerMin = freezeUs / 1e6 * 60 / kSeconds;
  row.keyFrameRequests = vrecv.GetStats().plisSent;
  row.kbps = net.sentBytes * 8.0 / kSeconds / 1000;
  *audioFates = out.fates;
  a.call->DestroyAudioSendStream(send);
  b.call->DestroyAudioReceiveStream(recv);
  SetMediaClock(nullptr);
  return row;
}

// ---- the anchor --------------------------------------------------------------------

Row runAnchor(const std::vector<int64_t>& fates) {
  Row row;
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(5));
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  const size_t per = kRate / 50;
  const size_t count = std::min(fates.size(), static_cast<size_t>(kEndUs / 20000));
  const std::vector<int16_t> tone = toneSamples(per * count);
  // Encode every packet; arrival = send time + the fate of ours.
  std::vector<std::vector<uint8_t>> pk(count);
  uint64_t bytes = 0;
  std::map<int64_t, std::vector<size_t>> arrivals; // time -> packet numbers
  for (size_t n = 0; n < count; ++n) {
    pk[n].resize(1275);
    const int len =
        opus_encode(enc, tone.data() + n * per, static_cast<int>(per), pk[n].data(), 1275);
    pk[n].resize(static_cast<size_t>(std::max(0, len)));
    bytes += pk[n].size() + 12;
    if (fates[n] >= 0) arrivals[static_cast<int64_t>(n) * 20000 + fates[n]].push_back(n);
  }
  // The fixed buffer: playout begins 60 ms after the first arrival.
  std::vector<int16_t> played;
  std::vector<double> delays;
  std::map<size_t, bool> queued;
  int64_t playoutStartUs = -1;
  size_t next = 0;
  std::vector<int16_t> pcm(5760);
  auto it = arrivals.begin();
  for (int64_t now = 0; now < kEndUs && next < count; now += 1000) {
    for (; it != arrivals.end() && it->first <= now; ++it)
      for (size_t n : it->second) {
        if (playoutStartUs < 0) playoutStartUs = now + 60000;
        if (playoutStartUs >= 0 && n >= next) queued[n] = true; // later than its turn: dropped
      }
    if (playoutStartUs < 0) {
      if (now % 20000 == 0) played.insert(played.end(), per, 0);
      continue;
    }
    if (now < playoutStartUs || (now - playoutStartUs) % 20000 != 0) {
      if (now < playoutStartUs && now % 20000 == 0) played.insert(played.end(), per, 0);
      continue;
    }
    int n = 0;
    if (queued.count(next)) {
      n = opus_decode(dec, pk[next].data(), static_cast<opus_int32>(pk[next].size()), pcm.data(),
                      5760, 0);
      delays.push_back((now - static_cast<int64_t>(next) * 20000) / 1000.0);
    } else if (queued.count(next + 1)) {
      ++row.fecRebuilt;
      n = opus_decode(dec, pk[next + 1].data(), static_cast<opus_int32>(pk[next + 1].size()),
                      pcm.data(), static_cast<int>(per), 1);
    } else {
      ++row.concealedSteps;
      n = opus_decode(dec, nullptr, 0, pcm.data(), static_cast<int>(per), 0);
    }
    queued.erase(next);
    ++next;
    if (n > 0)
      played.insert(played.end(), pcm.begin(), pcm.begin() + n);
    else
      played.insert(played.end(), per, 0);
  }
  judgeTone(played, &row);
  row.delayP50 = percentile(delays, 0.5);
  row.delayP95 = percentile(delays, 0.95);
  row.kbps = bytes * 8.0 / kSeconds / 1000;
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
  return row;
}

// ---- the table ---------------------------------------------------------------------

struct Result {
  const Setting* setting;
  Row ours, anchor;
};
std::vector<Result> g_results;

void BM_LossyCall(benchmark::State& state, const Setting* s) {
  Result r{s, {}, {}};
  for (auto _ : state) {
    std::vector<int64_t> fates;
    r.ours = runOurs(*s, &fates);
    r.anchor = runAnchor(fates);
  }
  state.counters["correct"] = r.ours.correct;
  state.counters["anchor_correct"] = r.anchor.correct;
  state.counters["gap_ms"] = r.ours.longestGapMs;
  state.counters["delay_p95_ms"] = r.ours.delayP95;
  state.counters["freeze_s_per_min"] = r.ours.freezeSPerMin;
  state.counters["key_frame_requests"] = static_cast<double>(r.ours.keyFrameRequests);
  state.counters["kbps"] = r.ours.kbps;
  g_results.push_back(r);
}

void printRow(const char* name, const char* who, const Row& r) {
  char freeze[32] = "-", keys[32] = "-";
  if (r.freezeSPerMin >= 0) {
    std::snprintf(freeze, sizeof(freeze), "%.2f", r.freezeSPerMin);
    std::snprintf(keys, sizeof(keys), "%llu", static_cast<unsigned long long>(r.keyFrameRequests));
  }
  std::printf("%-16s %-7s %8.3f %8d %8.0f %8.0f %10s %6s %8.0f %6llu %6llu\n", name, who, r.correct,
              r.longestGapMs, r.delayP50, r.delayP95, freeze, keys, r.kbps,
              static_cast<unsigned long long>(r.fecRebuilt),
              static_cast<unsigned long long>(r.concealedSteps));
}

void printTable() {
  std::printf("\nA minute of call per setting (simulated clock; network 40 ms + 0-20 ms jitter)\n");
  std::printf("%-16s %-7s %8s %8s %8s %8s %10s %6s %8s %6s %6s\n", "setting", "", "correct",
              "gap ms", "p50 ms", "p95 ms", "freeze s/m", "keyreq", "kbit/s", "fec", "plc");
  std::printf("(delay: send to the playout of a packet's first sample; kbit/s: RTP sent, audio and "
              "video for ours, audio for the anchor; fec: packets rebuilt from the next one, plc: "
              "20 ms steps concealed)\n");
  bool asGood = true;
  std::string worse;
  for (const Result& r : g_results) {
    printRow(r.setting->name, "ours", r.ours);
    printRow("", "anchor", r.anchor);
    // The two play slightly different lengths: a frame's difference is a tie.
    if (r.ours.correct + 1.0 / std::max(1, r.ours.frames) < r.anchor.correct) asGood = false;
    // The other audio columns, to the 10 ms that ours plays out in.
    char what[160] = "";
    if (r.ours.longestGapMs > r.anchor.longestGapMs)
      std::snprintf(what + strlen(what), sizeof(what) - strlen(what), " gap %d > %d",
                    r.ours.longestGapMs, r.anchor.longestGapMs);
    if (r.ours.delayP50 >= r.anchor.delayP50 + 10)
      std::snprintf(what + strlen(what), sizeof(what) - strlen(what), " p50 %.0f > %.0f",
                    r.ours.delayP50, r.anchor.delayP50);
    if (r.ours.delayP95 >= r.anchor.delayP95 + 10)
      std::snprintf(what + strlen(what), sizeof(what) - strlen(what), " p95 %.0f > %.0f",
                    r.ours.delayP95, r.anchor.delayP95);
    if (*what) worse += std::string("\n  ") + r.setting->name + ":" + what;
  }
  for (const Result& r : g_results) {
    if (std::string(r.setting->name) == "15 % random")
      std::printf("target: audio frames correct at 15 %% random >= 0.95: %.3f (%s)\n",
                  r.ours.correct, r.ours.correct >= 0.95 ? "met" : "not met");
    if (std::string(r.setting->name) == "5 % random")
      std::printf("target: video freeze at 5 %% random <= 1 s per minute: %.2f s (%s)\n",
                  r.ours.freezeSPerMin, r.ours.freezeSPerMin <= 1 ? "met" : "not met");
  }
  std::printf("audio frames correct at least the anchor's (within a frame) at every row: %s\n",
              asGood ? "yes" : "no");
  std::printf("longest gap and delay at most the anchor's at every row: %s%s\n",
              worse.empty() ? "yes" : "no, at", worse.c_str());
}

} // namespace

int main(int argc, char** argv) {
  for (const Setting& s : kSettings)
    benchmark::RegisterBenchmark(("BM_LossyCall/" + std::string(s.name)).c_str(), BM_LossyCall, &s)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_results.empty()) printTable();
  return 0;
}
