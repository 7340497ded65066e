/*
 * Checks the built-in codec factories and the encoders and decoders they make: the formats
 * offered, a tone sent through each codec, refusal of bad payloads, and concealment of lost audio.
 * Codecs are made from an SdpAudioFormat, and a format the encoder factory does not know gives a
 * null pointer. Audio is compared by its correlation with a sine, since these codecs do not give
 * back the exact samples.
 */
#include "MediaLayer/Codecs.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

namespace {

using namespace vxmedia;

TEST(Codecs, BuiltinListInFactoryOrder) {
  auto enc = CreateBuiltinAudioEncoderFactory();
  auto specs = enc->GetSupportedEncoders();
  ASSERT_EQ(4u, specs.size());
  const char* names[] = {"opus", "G722", "PCMU", "PCMA"};
  // The RTP clock and the sampling rate are separate values: G722 samples at 16000 Hz while its
  // RTP timestamps count at 8000 Hz.
  const int rtpClock[] = {48000, 8000, 8000, 8000};
  const int rates[] = {48000, 16000, 8000, 8000};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(names[i], specs[i].format.name);
    EXPECT_EQ(rtpClock[i], specs[i].format.clockrate_hz);
    EXPECT_EQ(rates[i], specs[i].info.sample_rate_hz);
  }
  EXPECT_EQ(2u, specs[0].format.num_channels); // RFC 7587: always opus/48000/2
  auto dec = CreateBuiltinAudioDecoderFactory();
  EXPECT_TRUE(dec->IsSupportedDecoder(SdpAudioFormat("PCMA", 8000, 1)));
  EXPECT_FALSE(dec->IsSupportedDecoder(SdpAudioFormat("iLBC", 8000, 1)));
  EXPECT_EQ(nullptr, enc->MakeAudioEncoder(1, SdpAudioFormat("ISAC", 16000, 1)));
  // The name alone is not enough: opus with a clock of 16000 is refused as well.
  EXPECT_EQ(nullptr, enc->MakeAudioEncoder(1, SdpAudioFormat("opus", 16000, 2)));
}

// What 20 ms of each codec must give. The timestamp step is the RTP clock / 50, so 960 for opus
// and 160 for the others. A payloadBytes of 0 leaves the size unchecked, as opus packets vary in
// length.
struct RoundTrip {
  const char* name;
  int clock;
  size_t payloadBytes; // per 20 ms
  uint32_t timestampStep;
};

TEST(Codecs, EncodeDecodeKeepsATone) {
  const RoundTrip cases[] = {{"opus", 48000, 0, 960},
                             {"G722", 8000, 160, 160},
                             {"PCMU", 8000, 160, 160},
                             {"PCMA", 8000, 160, 160}};
  auto ef = CreateBuiltinAudioEncoderFactory();
  auto df = CreateBuiltinAudioDecoderFactory();
  for (const auto& c : cases) {
    SdpAudioFormat f(c.name, c.clock, std::string(c.name) == "opus" ? 2 : 1);
    auto enc = ef->MakeAudioEncoder(0, f);
    auto dec = df->MakeAudioDecoder(f);
    ASSERT_TRUE(enc && dec) << c.name;
    EXPECT_EQ(c.timestampStep, enc->TimestampPerPacket()) << c.name;
    const int rate = enc->SampleRateHz();
    auto in = mediatest::tone(1000, rate, static_cast<size_t>(rate), 8000);
    std::vector<int16_t> out;
    std::vector<uint8_t> payload;
    // Room for 120 ms at 48000 Hz, the longest an opus packet can last.
    std::vector<int16_t> buf(5760);
    for (size_t i = 0; i + enc->SamplesPerPacket() <= in.size(); i += enc->SamplesPerPacket()) {
      ASSERT_TRUE(enc->Encode(in.data() + i, &payload)) << c.name;
      if (c.payloadBytes) EXPECT_EQ(c.payloadBytes, payload.size()) << c.name;
      int n = dec->Decode(payload.data(), payload.size(), buf.data(), buf.size());
      ASSERT_EQ(static_cast<int>(enc->SamplesPerPacket()), n) << c.name;
      EXPECT_EQ(n, dec->PacketDuration(payload.data(), payload.size())) << c.name;
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    // Past the codec's start-up.
    const size_t skip = static_cast<size_t>(rate / 10);
    EXPECT_GT(mediatest::toneCorrelation(out.data() + skip, out.size() - skip, 1000, rate), 0.95)
        << c.name;
  }
}

TEST(Codecs, DecoderRefusesPayloadLargerThanItsRoom) {
  auto df = CreateBuiltinAudioDecoderFactory();
  // PCMU turns a byte into one sample and G722 into two, so 400 bytes would need 400 or 800
  // samples where out has 160. An empty payload is refused too.
  std::vector<uint8_t> big(400, 0x55);
  std::vector<int16_t> out(160);
  for (const char* n : {"PCMU", "G722"}) {
    auto dec = df->MakeAudioDecoder(SdpAudioFormat(n, 8000, 1));
    EXPECT_EQ(-1, dec->Decode(big.data(), big.size(), out.data(), out.size())) << n;
    EXPECT_EQ(-1, dec->Decode(big.data(), 0, out.data(), out.size())) << n;
  }
  // The same 160 samples of room are only about 3.3 ms at 48000 Hz.
  auto opus = df->MakeAudioDecoder(SdpAudioFormat("opus", 48000, 2));
  // TOC code 3 with 48 frames of 2.5 ms... any claim beyond the room is refused.
  const uint8_t toc[] = {0xfb, 0x30, 0, 0};
  EXPECT_EQ(-1, opus->Decode(toc, sizeof(toc), out.data(), out.size()));
}

TEST(Codecs, ConcealmentContinuesTheTone) {
  auto df = CreateBuiltinAudioDecoderFactory();
  auto ef = CreateBuiltinAudioEncoderFactory();
  SdpAudioFormat f("PCMU", 8000, 1);
  auto enc = ef->MakeAudioEncoder(0, f);
  auto dec = df->MakeAudioDecoder(f);
  auto in = mediatest::tone(1000, 8000, 1600, 8000);
  std::vector<uint8_t> payload;
  std::vector<int16_t> buf(160);
  // Ten packets of 20 ms give the decoder a past to continue from when concealment starts.
  for (size_t i = 0; i < in.size(); i += 160) {
    enc->Encode(in.data() + i, &payload);
    dec->Decode(payload.data(), payload.size(), buf.data(), buf.size());
  }
  std::vector<int16_t> plc(160);
  ASSERT_EQ(160, dec->Conceal(160, plc.data()));
  EXPECT_GT(mediatest::toneCorrelation(plc.data(), 80, 1000, 8000), 0.9);
  // At least 70 % of the tone's RMS level, about 3960, must remain in the first 10 ms.
  EXPECT_GT(mediatest::rms(plc.data(), 80), 8000 / 1.414 * 0.7);
  // A long loss fades out.
  std::vector<int16_t> more(800);
  // This carries on from the 20 ms concealed above, so the last 160 samples lie 100 to 120 ms
  // after the last real packet.
  dec->Conceal(800, more.data());
  EXPECT_LT(mediatest::rms(more.data() + 640, 160), 1.0);
}

} // namespace
