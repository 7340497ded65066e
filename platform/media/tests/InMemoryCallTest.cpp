// Two calls joined by an in-memory network that loses, reorders and
// duplicates packets; audio goes in and out through the audio states'
// transports, as a device module would drive them.

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Transport.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

namespace {

using namespace vxmedia;

// Deterministic impairments: each RTP packet is lost, duplicated or held
// back behind the next one with the given probabilities.
class LossyLink : public Transport {
public:
  LossyLink(double loss, double dup, double reorder, uint32_t seed)
      : m_loss(loss), m_dup(dup), m_reorder(reorder), m_rng(seed) {}
  void connect(PacketReceiver* r) { m_to = r; }
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override {
    ++sent;
    std::vector<uint8_t> pk(p, p + n);
    double x = m_u(m_rng);
    if (x < m_loss) {
      ++lost;
      return true;
    }
    if (x < m_loss + m_reorder && m_held.empty()) {
      m_held.push_back(pk);
      ++reordered;
      return true;
    }
    deliver(pk);
    if (x < m_loss + m_reorder + m_dup) {
      deliver(pk);
      ++duplicated;
    }
    while (!m_held.empty()) {
      deliver(m_held.front());
      m_held.pop_front();
    }
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    ++rtcp;
    if (m_to) m_to->DeliverPacket(MediaType::AUDIO, p, n, -1);
    return true;
  }
  int sent = 0, lost = 0, duplicated = 0, reordered = 0, rtcp = 0;
  // The test's clock: the arrival time of what is sent now (the test runs
  // far faster than the audio it makes; the receiver's jitter buffer sizes
  // itself by arrival times).
  int64_t nowUs = 0;

private:
  void deliver(const std::vector<uint8_t>& pk) {
    if (m_to) m_to->DeliverPacket(MediaType::AUDIO, pk.data(), pk.size(), nowUs);
  }
  double m_loss, m_dup, m_reorder;
  std::mt19937 m_rng;
  std::uniform_real_distribution<double> m_u{0, 1};
  std::deque<std::vector<uint8_t>> m_held;
  PacketReceiver* m_to = nullptr;
};

struct Side {
  Side() {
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

struct CodecCase {
  const char* name;
  int payloadType;
  SdpAudioFormat format;
};

class InMemoryCall : public ::testing::TestWithParam<CodecCase> {};

TEST_P(InMemoryCall, ToneSurvivesLossReorderingAndDuplicates) {
  const CodecCase& cc = GetParam();
  Side a, b;
  LossyLink link(0.05, 0.05, 0.05, 1234);
  LossyLink back(0, 0, 0, 1);
  link.connect(b.call->Receiver());
  back.connect(a.call->Receiver());

  AudioSendStream::Config sc;
  sc.send_transport = &link;
  sc.rtp.ssrc = 0x1111;
  sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
  sc.send_codec_spec.payload_type = cc.payloadType;
  sc.send_codec_spec.format = cc.format;
  sc.rtcp_report_interval_ms = 1000;
  AudioSendStream* send = a.call->CreateAudioSendStream(sc);
  ASSERT_NE(send, nullptr);
  send->Start();

  AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 0x1111;
  rc.rtp.local_ssrc = 0x2222;
  rc.rtcp_send_transport = &back;
  rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
  rc.decoder_map[cc.payloadType] = cc.format;
  rc.rtcp_report_interval_ms = 1000;
  AudioReceiveStream* recv = b.call->CreateAudioReceiveStream(rc);
  ASSERT_NE(recv, nullptr);
  recv->Start();

  const int rate = 48000;
  const size_t per = rate / 100;
  const double amplitude = 8000;
  const int frames = 400; // 4 s
  auto in = mediatest::tone(1000, rate, per * frames, amplitude);
  std::vector<int16_t> out(per * frames);
  for (int i = 0; i < frames; ++i) {
    uint32_t mic = 0;
    link.nowUs = i * 10000;
    ASSERT_EQ(0, a.state->audio_transport()->RecordedDataIsAvailable(in.data() + i * per, per, 2, 1,
                                                                     rate, 0, 0, 0, false, mic));
    size_t got = 0;
    ASSERT_EQ(0, b.state->audio_transport()->NeedMorePlayData(per, 2, 1, rate, out.data() + i * per,
                                                              got, nullptr, nullptr));
    ASSERT_EQ(per, got);
  }
  EXPECT_GT(link.lost, 5);
  EXPECT_GT(link.duplicated, 5);
  EXPECT_GT(link.reordered, 5);

  // From 300 ms on (queue filled, codec settled): every 10 ms has sound
  // (concealed and redundancy-rebuilt stretches may be some dB lower, but a
  // gap would be silence),
  // and the whole stretch is the tone at the input's level.
  const size_t from = 30 * per;
  for (size_t i = from; i + per <= out.size(); i += per)
    ASSERT_GT(mediatest::rms(out.data() + i, per), amplitude / std::sqrt(2.0) * 0.03)
        << "silent 10 ms at " << i / per * 10 << " ms";
  const size_t n = out.size() - from;
  double corr = mediatest::toneCorrelation(out.data() + from, n, 1000, rate);
  EXPECT_GT(corr, 0.9);
  double levelDb =
      mediatest::db(mediatest::rms(out.data() + from, n) / (amplitude / std::sqrt(2.0)));
  EXPECT_NEAR(levelDb, 0, 1.0);

  auto rs = recv->GetStats();
  EXPECT_GT(rs.duplicates, 0u);
  EXPECT_GT(rs.fec_recovered + rs.concealed_samples, 0u);
  EXPECT_GT(rs.packets_lost, 0);
  EXPECT_EQ(std::string(cc.format.name), rs.codec_name);
  auto ss = send->GetStats();
  EXPECT_GT(ss.packets_sent, 150u);
  // Receiver reports came back over RTCP with the loss the link caused.
  EXPECT_GT(back.rtcp, 2);
  EXPECT_GT(ss.packets_lost, 0);
  EXPECT_EQ(rs.remote_cname, "vxm");

  EXPECT_FALSE(recv->GetStats().bye_received);
  // The sender leaves with a BYE.
  a.call->DestroyAudioSendStream(send);
  EXPECT_TRUE(recv->GetStats().bye_received);
  b.call->DestroyAudioReceiveStream(recv);
  EXPECT_EQ(0u, b.mixer->sourceCount());
}

INSTANTIATE_TEST_SUITE_P(Codecs, InMemoryCall,
                         ::testing::Values(CodecCase{"opus", 120, SdpAudioFormat("opus", 48000, 2)},
                                           CodecCase{"G722", 9, SdpAudioFormat("G722", 8000, 1)},
                                           CodecCase{"PCMU", 0, SdpAudioFormat("PCMU", 8000, 1)},
                                           CodecCase{"PCMA", 8, SdpAudioFormat("PCMA", 8000, 1)}),
                         [](const ::testing::TestParamInfo<CodecCase>& i) {
                           return std::string(i.param.name);
                         });

} // namespace

namespace {

using namespace vxmedia;

// Records every RTP packet and passes it on.
class Tap : public Transport {
public:
  explicit Tap(PacketReceiver* to) : m_to(to) {}
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override {
    RtpHeader h;
    if (ParseRtp(p, n, &h)) headers.push_back(h), payloads.emplace_back(p + h.headerLength, p + n);
    m_to->DeliverPacket(MediaType::AUDIO, p, n, -1);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::vector<RtpHeader> headers;
  std::vector<std::vector<uint8_t>> payloads;

private:
  PacketReceiver* m_to;
};

TEST(InMemoryCallEvents, TelephoneEventReplacesAudioAndReachesTheReceiver) {
  Side a, b;
  Tap tap(b.call->Receiver());
  AudioSendStream::Config sc;
  sc.send_transport = &tap;
  sc.rtp.ssrc = 7;
  sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
  sc.send_codec_spec.payload_type = 0;
  sc.send_codec_spec.format = SdpAudioFormat("PCMU", 8000, 1);
  auto* send = a.call->CreateAudioSendStream(sc);
  AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 7;
  rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
  rc.decoder_map = {{0, SdpAudioFormat("PCMU", 8000, 1)},
                    {101, SdpAudioFormat("telephone-event", 8000, 1)}};
  auto* recv = b.call->CreateAudioReceiveStream(rc);
  recv->Start();
  EXPECT_FALSE(send->SendTelephoneEvent(101, 8000, 5, 100)); // not started
  send->Start();
  auto in = mediatest::tone(1000, 48000, 480, 5000);
  auto push = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      uint32_t mic = 0;
      a.state->audio_transport()->RecordedDataIsAvailable(in.data(), 480, 2, 1, 48000, 0, 0, 0,
                                                          false, mic);
    }
  };
  push(4);
  EXPECT_FALSE(send->SendTelephoneEvent(200, 8000, 5, 100));
  ASSERT_TRUE(send->SendTelephoneEvent(101, 8000, 5, 60));
  push(10);
  // Audio, then 60 ms of event 5 at one timestamp (marker on its first
  // packet, the end packet three times), then audio again.
  std::vector<size_t> ev;
  for (size_t i = 0; i < tap.headers.size(); ++i)
    if (tap.headers[i].payloadType == 101) ev.push_back(i);
  ASSERT_EQ(5u, ev.size());
  EXPECT_TRUE(tap.headers[ev[0]].marker);
  for (size_t i : ev) {
    EXPECT_EQ(tap.headers[ev[0]].timestamp, tap.headers[i].timestamp);
    EXPECT_EQ(5, tap.payloads[i][0]);
  }
  EXPECT_EQ(0, tap.payloads[ev[0]][1] & 0x80);
  EXPECT_EQ(0x80, tap.payloads[ev[4]][1] & 0x80);
  EXPECT_EQ(480, tap.payloads[ev[4]][2] << 8 | tap.payloads[ev[4]][3]);
  EXPECT_EQ(0, tap.headers.back().payloadType);
  // Audio time went on under the event.
  EXPECT_EQ(tap.headers[ev[0]].timestamp + 3 * 160, tap.headers[ev[4] + 1].timestamp);
  auto st = recv->GetStats();
  EXPECT_EQ(5, st.last_telephone_event);
  EXPECT_EQ(1u, st.telephone_events);
  a.call->DestroyAudioSendStream(send);
  b.call->DestroyAudioReceiveStream(recv);
}

TEST(InMemoryCallSendStream, ANewStreamOfTheSameSourceContinuesItsNumbering) {
  Side a, b;
  Tap tap(b.call->Receiver());
  AudioSendStream::Config sc;
  sc.send_transport = &tap;
  sc.rtp.ssrc = 9;
  sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
  sc.send_codec_spec.payload_type = 0;
  sc.send_codec_spec.format = SdpAudioFormat("PCMU", 8000, 1);
  auto in = mediatest::tone(1000, 48000, 480, 5000);
  auto push = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      uint32_t mic = 0;
      a.state->audio_transport()->RecordedDataIsAvailable(in.data(), 480, 2, 1, 48000, 0, 0, 0,
                                                          false, mic);
    }
  };
  auto* send = a.call->CreateAudioSendStream(sc);
  send->Start();
  push(10);
  ASSERT_EQ(5u, tap.headers.size());
  a.call->DestroyAudioSendStream(send);
  // Same source on another transport (a path switch): one stream for the
  // receiver.
  send = a.call->CreateAudioSendStream(sc);
  send->Start();
  push(4);
  ASSERT_EQ(7u, tap.headers.size());
  EXPECT_EQ(static_cast<uint16_t>(tap.headers[4].sequence + 1), tap.headers[5].sequence);
  EXPECT_GE(tap.headers[5].timestamp - tap.headers[4].timestamp, 160u);
  EXPECT_LT(tap.headers[5].timestamp - tap.headers[4].timestamp, 160u + 8000u); // under 1 s
  a.call->DestroyAudioSendStream(send);
  // Another source starts its own numbering.
  sc.rtp.ssrc = 10;
  send = a.call->CreateAudioSendStream(sc);
  send->Start();
  push(2);
  ASSERT_EQ(8u, tap.headers.size());
  EXPECT_EQ(10u, tap.headers[7].ssrc);

  // Reconfigured to another codec, the running stream goes on in it; a
  // configuration whose encoder cannot be made is refused and changes
  // nothing.
  AudioSendStream::Config bad = sc;
  bad.send_codec_spec.format = SdpAudioFormat("nope", 8000, 1);
  EXPECT_FALSE(send->Reconfigure(bad));
  AudioSendStream::Config pcma = sc;
  pcma.send_codec_spec.payload_type = 8;
  pcma.send_codec_spec.format = SdpAudioFormat("PCMA", 8000, 1);
  ASSERT_TRUE(send->Reconfigure(pcma));
  push(4);
  ASSERT_EQ(10u, tap.headers.size());
  EXPECT_EQ(8, tap.headers.back().payloadType);
  EXPECT_EQ(static_cast<uint16_t>(tap.headers[7].sequence + 2), tap.headers[9].sequence);
  EXPECT_EQ("PCMA", send->GetStats().codec_name);
  a.call->DestroyAudioSendStream(send);
}

// The receive stream says once when the far side is first heard: on the
// pull that hands the mixer its first decoded audio, not on the silent
// pulls while nothing came or the queue fills, and never again.
TEST(InMemoryCallReceiveStream, SaysOnceWhenItsFirstDecodedAudioIsPlayed) {
  Side a, b;
  Tap tap(b.call->Receiver());
  AudioSendStream::Config sc;
  sc.send_transport = &tap;
  sc.rtp.ssrc = 11;
  sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
  sc.send_codec_spec.payload_type = 0;
  sc.send_codec_spec.format = SdpAudioFormat("PCMU", 8000, 1);
  auto* send = a.call->CreateAudioSendStream(sc);
  send->Start();
  int calls = 0, pulls = 0, calledAt = -1;
  AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 11;
  rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
  rc.decoder_map = {{0, SdpAudioFormat("PCMU", 8000, 1)}};
  rc.first_played = [&] {
    ++calls;
    calledAt = pulls;
  };
  auto* recv = b.call->CreateAudioReceiveStream(rc);
  recv->Start();
  auto in = mediatest::tone(1000, 48000, 480, 8000);
  std::vector<int16_t> out(480);
  int firstSound = -1;
  auto pull = [&] {
    ++pulls;
    size_t got = 0;
    b.state->audio_transport()->NeedMorePlayData(480, 2, 1, 48000, out.data(), got, nullptr,
                                                 nullptr);
    if (firstSound < 0 && mediatest::rms(out.data(), out.size()) > 100) firstSound = pulls;
  };
  // Nothing sent yet: silence, nothing said.
  for (int i = 0; i < 10; ++i)
    pull();
  EXPECT_EQ(0, calls);
  for (int i = 0; i < 60; ++i) {
    uint32_t mic = 0;
    a.state->audio_transport()->RecordedDataIsAvailable(in.data(), 480, 2, 1, 48000, 0, 0, 0, false,
                                                        mic);
    pull();
  }
  EXPECT_EQ(1, calls);
  EXPECT_GT(calledAt, 10);
  // Said on the pull that played the first sound (PCMU's first samples may
  // be quiet: the first sounding pull is that one or within two of it).
  ASSERT_GT(firstSound, 0);
  EXPECT_LE(calledAt, firstSound);
  EXPECT_GE(calledAt + 2, firstSound);
  a.call->DestroyAudioSendStream(send);
  b.call->DestroyAudioReceiveStream(recv);
}

} // namespace
