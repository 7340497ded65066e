#pragma once

// A call's audio streams. The send stream encodes the processed capture
// audio into RTP packets (and telephone events, RFC 4733) and reports with
// RTCP; the receive stream queues the packets of one remote source, decodes
// them with concealment of losses and plays them through the mixer.

#include "MediaLayer/Codecs.h"
#include "MediaLayer/RefCount.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vxmedia {

class Transport;

class AudioSendStream {
public:
  struct Config {
    Transport* send_transport = nullptr;
    struct Rtp {
      uint32_t ssrc = 0;
      std::string c_name;
    } rtp;
    RefPtr<AudioEncoderFactory> encoder_factory;
    struct SendCodecSpec {
      int payload_type = -1;
      SdpAudioFormat format;
    } send_codec_spec;
    // RTCP sender reports, in milliseconds of sent audio.
    int rtcp_report_interval_ms = 5000;
  };
  struct Stats {
    uint32_t local_ssrc = 0;
    uint64_t packets_sent = 0;
    uint64_t payload_bytes_sent = 0;
    int32_t audio_level = 0; // 0..32767
    double total_input_energy = 0;
    // From the peer's receiver reports.
    int32_t packets_lost = -1;
    float fraction_lost = -1;
    uint32_t jitter_received = 0;
    std::string codec_name;
    int codec_payload_type = -1;
  };

  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Takes a new configuration (transport, source, codec) while running;
  // false, with the old one kept, when its encoder cannot be made.
  virtual bool Reconfigure(const Config& config) = 0;
  virtual bool SendTelephoneEvent(int payloadType, int payloadFrequency, int event,
                                  int durationMs) = 0;
  virtual void SetMuted(bool muted) = 0;
  virtual Stats GetStats() const = 0;

protected:
  virtual ~AudioSendStream() = default;
};

// Takes the audio a receive stream plays, as it hands it to the mixer
// (decoder rate, mono), on the playout thread.
class AudioSink {
public:
  virtual void OnData(const int16_t* samples, size_t count, int sampleRateHz) = 0;

protected:
  virtual ~AudioSink() = default;
};

class AudioReceiveStream {
public:
  struct Config {
    struct Rtp {
      uint32_t remote_ssrc = 0;
      uint32_t local_ssrc = 0;
    } rtp;
    Transport* rtcp_send_transport = nullptr;
    RefPtr<AudioDecoderFactory> decoder_factory;
    std::map<int, SdpAudioFormat> decoder_map;
    std::string c_name;
    // Receiver reports, in milliseconds of played audio.
    int rtcp_report_interval_ms = 5000;
    size_t jitter_buffer_max_packets = 50;
    size_t jitter_buffer_prefill = 3;
    // Called once, on the playout thread and without the stream's lock,
    // when the first decoded audio goes to the mixer (the device writes it
    // next): when the far side is first heard.
    std::function<void()> first_played;
  };
  struct Stats {
    uint32_t remote_ssrc = 0;
    uint64_t packets_rcvd = 0;
    uint64_t payload_bytes_rcvd = 0;
    int32_t packets_lost = 0;
    uint32_t jitter_ms = 0;
    uint64_t duplicates = 0, late = 0, discarded = 0, malformed = 0;
    uint64_t concealed_samples = 0, fec_recovered = 0;
    // The jitter buffer: the audio queued ahead of playout and the depth it
    // aims at (ms), steps concealed to grow it, packets left out to shrink
    // it.
    uint32_t jitter_buffer_ms = 0, jitter_buffer_target_ms = 0;
    uint64_t jitter_buffer_stretched = 0, jitter_buffer_accelerated = 0;
    uint64_t total_samples_received = 0;
    int32_t audio_level = 0;
    int last_telephone_event = -1;
    uint64_t telephone_events = 0;
    bool bye_received = false;
    std::string remote_cname;
    std::string codec_name;
  };

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual Stats GetStats() const = 0;
  virtual void SetGain(float gain) = 0;
  // The sink stays the caller's; null takes it away. It is not called after
  // this returns with another one.
  virtual void SetSink(AudioSink* sink) = 0;

protected:
  virtual ~AudioReceiveStream() = default;
};

} // namespace vxmedia
