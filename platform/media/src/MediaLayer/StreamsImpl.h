#pragma once

// The stream implementations behind Call (not for users of the layer).

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/AudioUtil.h"
#include "MediaLayer/JitterBuffer.h"
#include "MediaLayer/ReceiveStatistics.h"
#include "MediaLayer/Rtp.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vxmedia {

class AudioSendStreamImpl : public AudioSendStream, public AudioSender {
public:
  // Where a source's RTP numbering stood when its stream went, so that a
  // new stream of the same source continues it (receivers and SRTP replay
  // windows then see one stream).
  struct RtpState {
    uint16_t sequence = 0;
    uint32_t timestamp = 0; // the next packet's
    int64_t atUs = 0;       // monotonic time it was taken
    int clockRate = 0;
  };

  AudioSendStreamImpl(const Config& config, RefPtr<AudioState> state,
                      std::unique_ptr<AudioEncoder> encoder, const RtpState* resume = nullptr);
  ~AudioSendStreamImpl() override;

  void Start() override;
  void Stop() override;
  bool Reconfigure(const Config& config) override;
  bool SendTelephoneEvent(int payloadType, int payloadFrequency, int event,
                          int durationMs) override;
  void SetMuted(bool muted) override;
  Stats GetStats() const override;
  void SendAudioData(const AudioFrame& frame) override;

  // RTCP that arrived for this call.
  void OnRtcp(const RtcpPacket& packet);
  uint32_t ssrc() const;
  RtpState rtpState() const;

private:
  void encode(const AudioFrame& frame);
  void sendPacket(bool marker, uint8_t pt, uint32_t timestamp, const uint8_t* payload, size_t n);
  void sendEventPacket(bool end, bool marker);
  void maybeSendReport();

  Config m_config;
  RefPtr<AudioState> m_state;
  std::unique_ptr<AudioEncoder> m_encoder;
  mutable std::mutex m_mutex;
  bool m_started = false, m_muted = false, m_first = true;
  AudioFrame m_work, m_resampled;
  Resampler m_resampler;
  AudioLevel m_level;
  std::vector<int16_t> m_pcm;
  std::vector<uint8_t> m_payload, m_packet;
  uint16_t m_seq;
  uint32_t m_timestamp;
  uint64_t m_packets = 0, m_octets = 0;
  int m_sinceReportMs = 0;
  struct Event {
    bool active = false;
    int pt = 0, code = 0;
    uint32_t start = 0, duration = 0, total = 0;
  } m_event;
  std::deque<Event> m_events;
  ReportBlock m_lastReport;
  bool m_haveReport = false;
  struct Outgoing {
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  std::vector<Outgoing> m_outgoing; // made under the lock, sent after it
};

class AudioReceiveStreamImpl : public AudioReceiveStream, public AudioMixer::Source {
public:
  AudioReceiveStreamImpl(const Config& config, RefPtr<AudioState> state);
  ~AudioReceiveStreamImpl() override;

  void Start() override;
  void Stop() override;
  Stats GetStats() const override;
  void SetGain(float gain) override;
  void SetSink(AudioSink* sink) override;

  AudioFrameInfo GetAudioFrameWithInfo(int sampleRateHz, AudioFrame* frame) override;
  int Ssrc() const override { return static_cast<int>(m_config.rtp.remote_ssrc); }
  int PreferredSampleRate() const override;

  uint32_t remoteSsrc() const { return m_config.rtp.remote_ssrc; }
  void OnRtp(const RtpHeader& header, const uint8_t* packet, size_t length, int64_t arrivalUs);
  void OnRtcp(const RtcpPacket& packet, int64_t arrivalUs);

private:
  bool selectDecoder(uint8_t pt);
  void decodeMore();
  std::vector<uint8_t> makeReport();
  AudioFrameInfo frameLocked(int rate, AudioFrame* frame, std::vector<uint8_t>* report,
                             bool* first);

  Config m_config;
  RefPtr<AudioState> m_state;
  mutable std::mutex m_mutex;
  bool m_started = false;
  JitterBuffer m_jb;
  std::unique_ptr<AudioDecoder> m_decoder;
  int m_decoderPt = -1;
  int m_telephoneEventPt = -1;
  std::vector<int16_t> m_pcm; // decoded, not yet played (decoder rate, mono)
  std::vector<int16_t> m_scratch;
  size_t m_lastPacketSamples = 0;
  float m_gain = 1.f;
  AudioSink* m_sink = nullptr;
  std::vector<int16_t> m_silence;
  AudioFrame m_decoded;
  Resampler m_resampler;
  AudioLevel m_level;
  Stats m_stats;
  RtpReceiveStatistics m_rtpStats;
  int m_sincePlayoutReportMs = 0;
  uint8_t m_lastEventEnded = 0;
  uint32_t m_lastEventTs = 0;
  bool m_haveEvent = false;
  bool m_played = false; // the first decoded audio went to the mixer
};

int64_t NowUs();

} // namespace vxmedia
