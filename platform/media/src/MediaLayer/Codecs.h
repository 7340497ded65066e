#pragma once

// Audio codecs of the layer and their built-in factories: opus (RFC 7587),
// G.722 (RTP clock 8000, RFC 3551), G.711 mu-law and A-law. Every encoder
// takes 20 ms of mono 16-bit audio per packet; every decoder sizes its output
// from the payload before writing and conceals lost packets.

#include "MediaLayer/RefCount.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vxmedia {

struct SdpAudioFormat {
  SdpAudioFormat() = default;
  SdpAudioFormat(std::string n, int rate, size_t ch, std::map<std::string, std::string> params = {})
      : name(std::move(n)), clockrate_hz(rate), num_channels(ch), parameters(std::move(params)) {}
  bool operator==(const SdpAudioFormat& o) const {
    return name == o.name && clockrate_hz == o.clockrate_hz && num_channels == o.num_channels &&
           parameters == o.parameters;
  }
  std::string name;
  int clockrate_hz = 0;
  size_t num_channels = 0;
  std::map<std::string, std::string> parameters;
};

struct AudioCodecInfo {
  int sample_rate_hz = 0;
  size_t num_channels = 0;
  int default_bitrate_bps = 0;
};

struct AudioCodecSpec {
  SdpAudioFormat format;
  AudioCodecInfo info;
};

class AudioEncoder {
public:
  virtual ~AudioEncoder() = default;
  virtual int SampleRateHz() const = 0;
  virtual int RtpTimestampRateHz() const = 0;
  // Samples per channel of one packet at SampleRateHz() (20 ms).
  size_t SamplesPerPacket() const { return static_cast<size_t>(SampleRateHz() / 50); }
  // RTP timestamp units of one packet.
  uint32_t TimestampPerPacket() const { return static_cast<uint32_t>(RtpTimestampRateHz() / 50); }
  // Encodes SamplesPerPacket() mono samples; false on a codec error.
  virtual bool Encode(const int16_t* pcm, std::vector<uint8_t>* payload) = 0;
};

class AudioDecoder {
public:
  virtual ~AudioDecoder() = default;
  virtual int SampleRateHz() const = 0;
  virtual int RtpTimestampRateHz() const = 0;
  virtual size_t Channels() const { return 1; }
  // Samples per channel the payload decodes to, or -1 when it is malformed.
  virtual int PacketDuration(const uint8_t* payload, size_t length) const = 0;
  // Decodes into out (room for `capacity` samples per channel); returns the
  // samples per channel written, or -1.
  virtual int Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) = 0;
  // Rebuilds the packet before `payload` from its redundancy, when the codec
  // carries any; -1 otherwise.
  virtual int DecodeRedundant(const uint8_t* payload, size_t length, size_t samples, int16_t* out) {
    (void)payload, (void)length, (void)samples, (void)out;
    return -1;
  }
  // Fills `samples` per channel of concealment after a loss.
  virtual int Conceal(size_t samples, int16_t* out) = 0;
};

class AudioEncoderFactory : public RefCountInterface {
public:
  virtual std::vector<AudioCodecSpec> GetSupportedEncoders() = 0;
  virtual std::unique_ptr<AudioEncoder> MakeAudioEncoder(int payloadType,
                                                         const SdpAudioFormat& format) = 0;
};

class AudioDecoderFactory : public RefCountInterface {
public:
  virtual std::vector<AudioCodecSpec> GetSupportedDecoders() = 0;
  virtual bool IsSupportedDecoder(const SdpAudioFormat& format) = 0;
  virtual std::unique_ptr<AudioDecoder> MakeAudioDecoder(const SdpAudioFormat& format) = 0;
};

RefPtr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory();
RefPtr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory();

} // namespace vxmedia
