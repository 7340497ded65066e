/*
 * Declares the sending and receiving ends of an audio stream, each guarding its state with its own
 * mutex. The sender takes audio frames through SendAudioData() and RTCP through OnRtcp(); its
 * packets are collected under the lock and sent once it is released. The receiver is fed by
 * OnRtp() and OnRtcp(), while the mixer pulls audio from it as a source. Private helpers marked
 * VX_REQUIRES rely on the caller holding the mutex.
 */
#pragma once

// The stream implementations behind Call (not for users of the layer).

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/AudioUtil.h"
#include "MediaLayer/JitterBuffer.h"
#include "MediaLayer/ReceiveStatistics.h"
#include "MediaLayer/Rtp.h"
#include "Utils/ThreadAnnotations.h"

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
    // Together with atUs this lets a pause be expressed in time-stamp units: 2 s at 48000 is
    // 96000.
    int clockRate = 0;
  };

  // The stream takes over the encoder. A null `resume` means there is no earlier numbering to
  // continue.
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
  void encode(const AudioFrame& frame) VX_REQUIRES(m_mutex);
  void sendPacket(bool marker, uint8_t pt, uint32_t timestamp, const uint8_t* payload, size_t n)
      VX_REQUIRES(m_mutex);
  void sendEventPacket(bool end, bool marker) VX_REQUIRES(m_mutex);
  void maybeSendReport() VX_REQUIRES(m_mutex);

  Config m_config;
  RefPtr<AudioState> m_state;
  std::unique_ptr<AudioEncoder> m_encoder;
  mutable Utils::Mutex m_mutex;
  bool m_started VX_GUARDED_BY(m_mutex) = false, m_muted VX_GUARDED_BY(m_mutex) = false,
                 m_first VX_GUARDED_BY(m_mutex) = true;
  AudioFrame m_work, m_resampled;
  Resampler m_resampler;
  AudioLevel m_level;
  std::vector<int16_t> m_pcm;
  std::vector<uint8_t> m_payload, m_packet;
  // Neither this nor m_timestamp has an initializer here, so the constructor must set both before
  // a packet uses them.
  uint16_t m_seq VX_GUARDED_BY(m_mutex);
  uint32_t m_timestamp VX_GUARDED_BY(m_mutex);
  // Wider than the 32-bit counts of RtcpSenderInfo, so a report carries only their low 32 bits.
  uint64_t m_packets VX_GUARDED_BY(m_mutex) = 0, m_octets VX_GUARDED_BY(m_mutex) = 0;
  int m_sinceReportMs VX_GUARDED_BY(m_mutex) = 0;
  struct Event {
    bool active = false;
    int pt = 0, code = 0;
    uint32_t start = 0, duration = 0, total = 0;
  } m_event VX_GUARDED_BY(m_mutex);
  std::deque<Event> m_events VX_GUARDED_BY(m_mutex);
  ReportBlock m_lastReport VX_GUARDED_BY(m_mutex);
  bool m_haveReport VX_GUARDED_BY(m_mutex) = false;
  // Sending after the lock is released keeps a slow transport from blocking the stream's other
  // callers. The flag is needed because Transport has separate calls for RTP and RTCP.
  struct Outgoing {
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  std::vector<Outgoing> m_outgoing VX_GUARDED_BY(m_mutex); // made under the lock, sent after it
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
  // An SSRC with the top bit set comes out negative here, 0xffffffff as -1; remoteSsrc() gives the
  // unsigned value.
  int Ssrc() const override { return static_cast<int>(m_config.rtp.remote_ssrc); }
  int PreferredSampleRate() const override;

  uint32_t remoteSsrc() const { return m_config.rtp.remote_ssrc; }
  // The header holds offsets into `packet`, so both must come from the same datagram. m_rtpStats
  // expects arrival times of the monotonic clock.
  void OnRtp(const RtpHeader& header, const uint8_t* packet, size_t length, int64_t arrivalUs);
  void OnRtcp(const RtcpPacket& packet, int64_t arrivalUs);

private:
  bool selectDecoder(uint8_t pt) VX_REQUIRES(m_mutex);
  void decodeMore() VX_REQUIRES(m_mutex);
  std::vector<uint8_t> makeReport() VX_REQUIRES(m_mutex);
  // Despite its name it must be entered without m_mutex held. The report comes back through a
  // pointer, as bytes, so the caller can handle it outside the lock.
  AudioFrameInfo frameLocked(int rate, AudioFrame* frame, std::vector<uint8_t>* report, bool* first)
      VX_EXCLUDES(m_mutex);

  Config m_config;
  RefPtr<AudioState> m_state;
  mutable Utils::Mutex m_mutex;
  bool m_started VX_GUARDED_BY(m_mutex) = false;
  JitterBuffer m_jb VX_GUARDED_BY(m_mutex);
  std::unique_ptr<AudioDecoder> m_decoder;
  // Payload types are 0 to 127, so -1 cannot collide with a real one; the same goes for
  // m_telephoneEventPt.
  int m_decoderPt VX_GUARDED_BY(m_mutex) = -1;
  int m_telephoneEventPt VX_GUARDED_BY(m_mutex) = -1;
  std::vector<int16_t> m_pcm; // decoded, not yet played (decoder rate, mono)
  std::vector<int16_t> m_scratch;
  size_t m_lastPacketSamples = 0;
  float m_gain VX_GUARDED_BY(m_mutex) = 1.f;
  // A plain pointer that keeps nothing alive: the sink must outlive its use here.
  AudioSink* m_sink VX_GUARDED_BY(m_mutex) = nullptr;
  std::vector<int16_t> m_silence;
  AudioFrame m_decoded;
  Resampler m_resampler;
  AudioLevel m_level;
  Stats m_stats VX_GUARDED_BY(m_mutex);
  RtpReceiveStatistics m_rtpStats VX_GUARDED_BY(m_mutex);
  int m_sincePlayoutReportMs = 0;
  uint8_t m_lastEventEnded = 0;
  uint32_t m_lastEventTs = 0;
  bool m_haveEvent VX_GUARDED_BY(m_mutex) = false;
  bool m_played VX_GUARDED_BY(m_mutex) = false; // the first decoded audio went to the mixer
};

int64_t NowUs();

} // namespace vxmedia
