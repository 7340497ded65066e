/*
 * Wraps libopus and spandsp behind the encoder and decoder interfaces, with two factories that
 * pick an implementation by format name and clock rate. An encoder turns one packet's worth of
 * mono samples into a payload; a decoder checks that a payload's audio fits the output, then
 * decodes it. Opus conceals losses itself, while G.722 and G.711 share a base that feeds decoded
 * audio to a Concealment. Decoder state runs on from packet to packet, so each stream needs its
 * own instance, used in order. A new codec has to go into builtinSpecs and both factories' Make
 * methods.
 */
#include "MediaLayer/Codecs.h"

#include <opus/opus.h>

extern "C" {
// spandsp's headers need telephony.h first and bit_operations.h before g711.h.
#include <spandsp/telephony.h>

#include <spandsp/bit_operations.h>

#include <spandsp/g711.h>
#include <spandsp/g722.h>
}

#include "MediaLayer/Concealment.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace vxmedia {
namespace {

// Ignores case, as codec names in SDP are case-insensitive.
bool nameIs(const SdpAudioFormat& f, const char* name) {
  return strcasecmp(f.name.c_str(), name) == 0;
}

// ---- opus ------------------------------------------------------------------

class OpusEncoderImpl : public AudioEncoder {
public:
  // A constructor has no result to return, so a failed create leaves m_enc null, and the factory
  // asks ok() before it hands the object out. Encode relies on that and does not check again.
  explicit OpusEncoderImpl(int bitrate) {
    int err = 0;
    m_enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    if (m_enc) {
      opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(bitrate));
      opus_encoder_ctl(m_enc, OPUS_SET_INBAND_FEC(1));
      // libopus adds the redundant copy only when it expects losses, so without this figure the
      // FEC setting above would have no effect.
      opus_encoder_ctl(m_enc, OPUS_SET_PACKET_LOSS_PERC(10));
      opus_encoder_ctl(m_enc, OPUS_SET_COMPLEXITY(5));
    }
  }
  ~OpusEncoderImpl() override {
    if (m_enc) opus_encoder_destroy(m_enc);
  }
  bool ok() const { return m_enc != nullptr; }
  int SampleRateHz() const override { return 48000; }
  int RtpTimestampRateHz() const override { return 48000; }
  bool Encode(const int16_t* pcm, std::vector<uint8_t>* payload) override {
    // 1275 bytes is the largest an Opus frame can be; the buffer is cut to the real length after
    // encoding.
    payload->resize(1275);
    int n = opus_encode(m_enc, pcm, static_cast<int>(SamplesPerPacket()), payload->data(),
                        static_cast<opus_int32>(payload->size()));
    if (n < 0) {
      payload->clear();
      return false;
    }
    payload->resize(static_cast<size_t>(n));
    return true;
  }

private:
  OpusEncoder* m_enc = nullptr;
};

class OpusDecoderImpl : public AudioDecoder {
public:
  OpusDecoderImpl() {
    int err = 0;
    m_dec = opus_decoder_create(48000, 1, &err);
  }
  ~OpusDecoderImpl() override {
    if (m_dec) opus_decoder_destroy(m_dec);
  }
  bool ok() const { return m_dec != nullptr; }
  int SampleRateHz() const override { return 48000; }
  int RtpTimestampRateHz() const override { return 48000; }
  // Reads the duration from the packet's header without decoding: 20 ms give 960 samples at 48
  // kHz. Empty, oversized or malformed packets give -1, which makes Decode and DecodeRedundant
  // refuse them.
  int PacketDuration(const uint8_t* p, size_t n) const override {
    if (n == 0 || n > 1275 * 3) return -1;
    int s = opus_packet_get_nb_samples(p, static_cast<opus_int32>(n), 48000);
    return s > 0 ? s : -1;
  }
  int Decode(const uint8_t* p, size_t n, int16_t* out, size_t cap) override {
    int d = PacketDuration(p, n);
    if (d < 0 || static_cast<size_t>(d) > cap) return -1;
    return opus_decode(m_dec, p, static_cast<opus_int32>(n), out, d, 0);
  }
  // Recovers the audio lost before p from the low-rate copy that p carries; if it carries none,
  // libopus conceals instead. The samples argument has to be the length of the gap, in steps of
  // 2.5 ms (120 samples), and out has to have room for it, as no capacity is passed.
  int DecodeRedundant(const uint8_t* p, size_t n, size_t samples, int16_t* out) override {
    if (PacketDuration(p, n) < 0 || opus_packet_get_nb_frames(p, static_cast<opus_int32>(n)) < 1)
      return -1;
    return opus_decode(m_dec, p, static_cast<opus_int32>(n), out, static_cast<int>(samples), 1);
  }
  int Conceal(size_t samples, int16_t* out) override {
    // A null packet makes libopus continue from its decoder state, so this has to be called in the
    // lost packet's turn, before the next one is decoded.
    return opus_decode(m_dec, nullptr, 0, out, static_cast<int>(samples), 0);
  }

private:
  OpusDecoder* m_dec = nullptr;
};

// ---- G.722 -------------------------------------------------------------------

class G722EncoderImpl : public AudioEncoder {
public:
  G722EncoderImpl() : m_enc(g722_encode_init(nullptr, 64000, 0)) {}
  ~G722EncoderImpl() override { g722_encode_free(m_enc); }
  int SampleRateHz() const override { return 16000; }
  // G.722 samples at 16 kHz, but RFC 3551 sets its RTP clock to 8 kHz: a 20 ms packet has 320
  // samples and moves the timestamp by 160.
  int RtpTimestampRateHz() const override { return 8000; }
  bool Encode(const int16_t* pcm, std::vector<uint8_t>* payload) override {
    // At 64 kbit/s one byte holds two samples, so 320 samples make 160 bytes.
    payload->resize(SamplesPerPacket() / 2);
    int n = g722_encode(m_enc, payload->data(), pcm, static_cast<int>(SamplesPerPacket()));
    payload->resize(static_cast<size_t>(std::max(n, 0)));
    return n > 0;
  }

private:
  g722_encode_state_t* m_enc;
};

// Pitch-repeating concealment for the waveform codecs.
class PlcDecoder : public AudioDecoder {
public:
  explicit PlcDecoder(int rate) : m_plc(rate) {}
  int Conceal(size_t samples, int16_t* out) override {
    m_plc.conceal(out, samples);
    return static_cast<int>(samples);
  }

protected:
  // Decoders return their result through here, so that the concealment has heard the audio it may
  // have to continue. Results of 0 or below pass through without reaching it.
  int received(int16_t* out, int n) {
    if (n > 0) m_plc.received(out, static_cast<size_t>(n));
    return n;
  }

private:
  Concealment m_plc;
};

class G722DecoderImpl : public PlcDecoder {
public:
  G722DecoderImpl() : PlcDecoder(16000), m_dec(g722_decode_init(nullptr, 64000, 0)) {}
  ~G722DecoderImpl() override { g722_decode_free(m_dec); }
  int SampleRateHz() const override { return 16000; }
  int RtpTimestampRateHz() const override { return 8000; }
  // Two samples per byte: 160 bytes are 320 samples. The limit of 8000 bytes is one second at 64
  // kbit/s.
  int PacketDuration(const uint8_t*, size_t n) const override {
    return n == 0 || n > 8000 ? -1 : static_cast<int>(2 * n);
  }
  int Decode(const uint8_t* p, size_t n, int16_t* out, size_t cap) override {
    int d = PacketDuration(p, n);
    // Checked before decoding, since g722_decode is not told how much room out has.
    if (d < 0 || static_cast<size_t>(d) > cap) return -1;
    return received(out, g722_decode(m_dec, out, p, static_cast<int>(n)));
  }

private:
  g722_decode_state_t* m_dec;
};

// ---- G.711 -------------------------------------------------------------------

class G711EncoderImpl : public AudioEncoder {
public:
  explicit G711EncoderImpl(bool ulaw) : m_ulaw(ulaw) {}
  int SampleRateHz() const override { return 8000; }
  int RtpTimestampRateHz() const override { return 8000; }
  // One byte per sample, so the payload is as long as the sample count, and there is no failure to
  // report.
  bool Encode(const int16_t* pcm, std::vector<uint8_t>* payload) override {
    payload->resize(SamplesPerPacket());
    for (size_t i = 0; i < payload->size(); ++i)
      (*payload)[i] = m_ulaw ? linear_to_ulaw(pcm[i]) : linear_to_alaw(pcm[i]);
    return true;
  }

private:
  bool m_ulaw;
};

class G711DecoderImpl : public PlcDecoder {
public:
  explicit G711DecoderImpl(bool ulaw) : PlcDecoder(8000), m_ulaw(ulaw) {}
  int SampleRateHz() const override { return 8000; }
  int RtpTimestampRateHz() const override { return 8000; }
  int PacketDuration(const uint8_t*, size_t n) const override {
    return n == 0 || n > 8000 ? -1 : static_cast<int>(n);
  }
  int Decode(const uint8_t* p, size_t n, int16_t* out, size_t cap) override {
    // Each byte becomes one sample, so the byte count can be compared with the capacity directly.
    if (n == 0 || n > cap) return -1;
    for (size_t i = 0; i < n; ++i)
      out[i] = m_ulaw ? ulaw_to_linear(p[i]) : alaw_to_linear(p[i]);
    return received(out, static_cast<int>(n));
  }

private:
  bool m_ulaw;
};

// ---- factories -----------------------------------------------------------------

std::vector<AudioCodecSpec> builtinSpecs() {
  // Opus is listed with two channels because RFC 7587 fixes that in SDP, although it is coded in
  // mono here. G722 shows its 8000 RTP clock in the format and the 16000 it samples at in the
  // second part.
  return {
      {SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}),
       {48000, 1, 32000}},
      {SdpAudioFormat("G722", 8000, 1), {16000, 1, 64000}},
      {SdpAudioFormat("PCMU", 8000, 1), {8000, 1, 64000}},
      {SdpAudioFormat("PCMA", 8000, 1), {8000, 1, 64000}},
  };
}

class BuiltinEncoderFactory : public AudioEncoderFactory {
public:
  std::vector<AudioCodecSpec> GetSupportedEncoders() override { return builtinSpecs(); }
  // Matches name and clock rate only: the payload type is unused and the channel count is not
  // compared. Null means an unknown format or an Opus encoder that could not be created.
  std::unique_ptr<AudioEncoder> MakeAudioEncoder(int, const SdpAudioFormat& f) override {
    if (nameIs(f, "opus") && f.clockrate_hz == 48000) {
      int bitrate = 32000;
      auto it = f.parameters.find("maxaveragebitrate");
      if (it != f.parameters.end()) {
        int v = std::atoi(it->second.c_str());
        // Only values in Opus's range of 6000 to 510000 replace the default: "20000" gives 20000,
        // while "900000", or text that atoi reads as 0, leaves 32000.
        if (v >= 6000 && v <= 510000) bitrate = v;
      }
      std::unique_ptr<OpusEncoderImpl> e(new OpusEncoderImpl(bitrate));
      if (e->ok()) return e;
      return nullptr;
    }
    if (nameIs(f, "G722") && f.clockrate_hz == 8000)
      return std::unique_ptr<AudioEncoder>(new G722EncoderImpl);
    if (nameIs(f, "PCMU") && f.clockrate_hz == 8000)
      return std::unique_ptr<AudioEncoder>(new G711EncoderImpl(true));
    if (nameIs(f, "PCMA") && f.clockrate_hz == 8000)
      return std::unique_ptr<AudioEncoder>(new G711EncoderImpl(false));
    return nullptr;
  }
};

class BuiltinDecoderFactory : public AudioDecoderFactory {
public:
  std::vector<AudioCodecSpec> GetSupportedDecoders() override { return builtinSpecs(); }
  // Applies the same name and clock rate test as MakeAudioDecoder, so the two agree as long as
  // builtinSpecs lists exactly what that method can make.
  bool IsSupportedDecoder(const SdpAudioFormat& f) override {
    for (auto& s : builtinSpecs())
      if (nameIs(f, s.format.name.c_str()) && f.clockrate_hz == s.format.clockrate_hz) return true;
    return false;
  }
  std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& f) override {
    if (nameIs(f, "opus") && f.clockrate_hz == 48000) {
      std::unique_ptr<OpusDecoderImpl> d(new OpusDecoderImpl);
      // Checked here because the decoder's methods use m_dec without testing it.
      if (d->ok()) return d;
      return nullptr;
    }
    if (nameIs(f, "G722") && f.clockrate_hz == 8000)
      return std::unique_ptr<AudioDecoder>(new G722DecoderImpl);
    if (nameIs(f, "PCMU") && f.clockrate_hz == 8000)
      return std::unique_ptr<AudioDecoder>(new G711DecoderImpl(true));
    if (nameIs(f, "PCMA") && f.clockrate_hz == 8000)
      return std::unique_ptr<AudioDecoder>(new G711DecoderImpl(false));
    return nullptr;
  }
};

} // namespace

RefPtr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() {
  return makeRef<BuiltinEncoderFactory>();
}

RefPtr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() {
  return makeRef<BuiltinDecoderFactory>();
}

} // namespace vxmedia
