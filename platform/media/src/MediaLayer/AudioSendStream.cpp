/*
 * Encodes captured audio into RTP packets for one local source, with telephone events and RTCP
 * sender reports in the same flow, and supplies the clock that both stream directions read. Each
 * SendAudioData call runs encode under m_mutex, which collects whole packets in m_outgoing, then
 * passes them to the transport after unlocking. Sequence number, timestamp and counters live under
 * that lock, so Reconfigure, Stop and rtpState see them consistent.
 */
#include "MediaLayer/Logging.h"
#include "MediaLayer/MediaClock.h"
#include "MediaLayer/StreamsImpl.h"
#include "MediaLayer/Transport.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

namespace vxmedia {

namespace {
std::atomic<MediaClockFn> g_mediaClock{nullptr};
} // namespace

// Replaces the time source behind NowUs; null brings back the steady clock. The function runs on
// whichever thread asks for the time.
void SetMediaClock(MediaClockFn nowUs) {
  g_mediaClock.store(nowUs);
}

// The steady clock does not jump when the wall clock is set, so differences between two readings
// stay valid.
int64_t NowUs() {
  if (const MediaClockFn f = g_mediaClock.load(std::memory_order_relaxed)) return f();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Seconds since 1900 in the upper half and a binary fraction in the lower. Half a second, 500000
// us, becomes 0x80000000. The microsecond part is below 2^20, so shifting it by 32 still fits 64
// bits.
uint64_t ntpNow() {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  uint64_t secs = static_cast<uint64_t>(us / 1000000) + 2208988800ull;
  uint64_t frac = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  return secs << 32 | frac;
}

// One generator per thread, so no lock is needed.
uint32_t randomU32() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

} // namespace

AudioSendStreamImpl::AudioSendStreamImpl(const Config& config, RefPtr<AudioState> state,
                                         std::unique_ptr<AudioEncoder> encoder,
                                         const RtpState* resume)
    : m_config(config), m_state(std::move(state)), m_encoder(std::move(encoder)),
      m_seq(static_cast<uint16_t>(randomU32())), m_timestamp(randomU32()) {
  if (resume && m_encoder) {
    // The saved number is the next unused one, so the sequence goes on without a gap.
    m_seq = resume->sequence;
    // The timestamp moves on by the time the source was away.
    const int64_t elapsedUs = std::max<int64_t>(0, NowUs() - resume->atUs);
    // Two seconds away at a 48000 Hz RTP clock move the timestamp on by 96000. The cast wraps at
    // 32 bits, as RTP timestamps do.
    m_timestamp = resume->timestamp +
                  static_cast<uint32_t>(elapsedUs * m_encoder->RtpTimestampRateHz() / 1000000);
  }
}

uint32_t AudioSendStreamImpl::ssrc() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_config.rtp.ssrc;
}

// Snapshot for the constructor's resume argument. atUs comes from NowUs, the clock the constructor
// later subtracts it from.
AudioSendStreamImpl::RtpState AudioSendStreamImpl::rtpState() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  RtpState s;
  s.sequence = m_seq;
  s.timestamp = m_timestamp;
  s.atUs = NowUs();
  s.clockRate = m_encoder ? m_encoder->RtpTimestampRateHz() : 0;
  return s;
}

AudioSendStreamImpl::~AudioSendStreamImpl() {
  Stop();
}

void AudioSendStreamImpl::Start() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_started) return;
    m_started = true;
    // Makes the next encoded audio packet carry the marker bit, which signals the start of a run
    // of audio.
    m_first = true;
  }
  if (m_state) m_state->AddSendingStream(this);
}

// The BYE is built from the final counters under the lock but sent only after the stream has left
// the capture path, so no audio packet follows it.
void AudioSendStreamImpl::Stop() {
  std::vector<uint8_t> bye;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_started) return;
    m_started = false;
    // A source that sent leaves with a last report and BYE (RFC 3550 6.6).
    if (m_packets > 0) {
      RtcpPacket r;
      r.senderSsrc = m_config.rtp.ssrc;
      r.hasSenderInfo = true;
      r.senderInfo.ntp = ntpNow();
      r.senderInfo.rtpTimestamp = m_timestamp;
      r.senderInfo.packetCount = static_cast<uint32_t>(m_packets);
      r.senderInfo.octetCount = static_cast<uint32_t>(m_octets);
      r.cname = m_config.rtp.c_name.empty() ? "vxm" : m_config.rtp.c_name;
      r.bye = true;
      bye = WriteRtcp(r);
    }
  }
  // Once removed, the capture thread no longer calls in.
  if (m_state) m_state->RemoveSendingStream(this);
  Transport* transport = nullptr;
  {
    // Read again because Reconfigure may have changed the transport since the first locked
    // section.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    transport = m_config.send_transport;
  }
  if (!bye.empty() && transport) transport->SendRtcp(bye.data(), bye.size());
}

bool AudioSendStreamImpl::Reconfigure(const Config& config) {
  if (!config.send_transport || !config.encoder_factory ||
      config.send_codec_spec.payload_type < 0 || config.send_codec_spec.payload_type > 127)
    return false;
  // The encoder is made before the lock is taken, so capture is not held up and a failure leaves
  // the running stream as it was.
  std::unique_ptr<AudioEncoder> encoder = config.encoder_factory->MakeAudioEncoder(
      config.send_codec_spec.payload_type, config.send_codec_spec.format);
  if (!encoder) return false;
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // With an unchanged SSRC, numbering, timestamp and counts carry on across a codec change.
  if (config.rtp.ssrc != m_config.rtp.ssrc) {
    // A new source starts its own counts (RFC 3550 8.2).
    m_packets = m_octets = 0;
    m_haveReport = false;
    m_seq = static_cast<uint16_t>(randomU32());
    m_timestamp = randomU32();
  }
  m_config = config;
  m_encoder = std::move(encoder);
  // Audio buffered for the old encoder's packet size and rate is dropped.
  m_pcm.clear();
  m_first = true;
  return true;
}

// Muting does not stop the stream: encode silences its copy of the audio and goes on feeding the
// encoder.
void AudioSendStreamImpl::SetMuted(bool muted) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_muted = muted;
}

bool AudioSendStreamImpl::SendTelephoneEvent(int pt, int freq, int event, int durationMs) {
  if (pt < 0 || pt > 127 || freq < 8000 || freq > 48000 || event < 0 || event > 255 ||
      durationMs <= 0 || durationMs > 8000)
    return false;
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (!m_started) return false;
  Event e;
  e.pt = pt;
  e.code = event;
  // Length in timestamp units: 100 ms at 8000 Hz is 800.
  e.total = static_cast<uint32_t>(static_cast<int64_t>(freq) * durationMs / 1000);
  e.duration = 0;
  m_events.push_back(e);
  return true;
}

AudioSendStream::Stats AudioSendStreamImpl::GetStats() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  Stats s;
  s.local_ssrc = m_config.rtp.ssrc;
  s.packets_sent = m_packets;
  s.payload_bytes_sent = m_octets;
  s.audio_level = m_level.LevelFullRange();
  s.total_input_energy = m_level.TotalEnergy();
  s.codec_name = m_config.send_codec_spec.format.name;
  s.codec_payload_type = m_config.send_codec_spec.payload_type;
  if (m_haveReport) {
    s.packets_lost = m_lastReport.cumulativeLost;
    // The report holds the fraction in 1/256 steps, so 64 means 0.25.
    s.fraction_lost = m_lastReport.fractionLost / 256.f;
    s.jitter_received = m_lastReport.jitter;
  }
  return s;
}

// Called under m_mutex. Takes the next sequence number and queues the packet; SendAudioData does
// the sending. The octet count covers the payload without the header, as sender reports require.
void AudioSendStreamImpl::sendPacket(bool marker, uint8_t pt, uint32_t ts, const uint8_t* payload,
                                     size_t n) {
  RtpHeader h;
  h.marker = marker;
  h.payloadType = pt;
  h.sequence = m_seq++;
  h.timestamp = ts;
  h.ssrc = m_config.rtp.ssrc;
  WriteRtp(h, payload, n, &m_packet);
  ++m_packets;
  m_octets += n;
  m_outgoing.push_back({false, m_packet});
}

// The duration field has 16 bits, so longer events are held at 65535: 8 s at 48000 Hz would be
// 384000.
void AudioSendStreamImpl::sendEventPacket(bool end, bool marker) {
  // Event code, E bit and volume (10 dBm0 down), duration in timestamp units.
  const uint32_t dur = std::min<uint32_t>(m_event.duration, 0xffff);
  uint8_t p[4] = {static_cast<uint8_t>(m_event.code), static_cast<uint8_t>((end ? 0x80 : 0) | 10),
                  static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur)};
  // Every packet of an event carries its start time, which lets the receiver tell updates from a
  // new event.
  sendPacket(marker, static_cast<uint8_t>(m_event.pt), m_event.start, p, sizeof(p));
}

void AudioSendStreamImpl::SendAudioData(const AudioFrame& frame) {
  std::vector<Outgoing> out;
  Transport* transport = nullptr;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    encode(frame);
    out.swap(m_outgoing);
    transport = m_config.send_transport;
  }
  // The transport is called without the stream's lock: it may hand the
  // packet straight to another stream that reports back to this one.
  if (transport)
    for (const Outgoing& o : out) {
      if (o.rtcp)
        transport->SendRtcp(o.bytes.data(), o.bytes.size());
      else
        transport->SendRtp(o.bytes.data(), o.bytes.size(), PacketOptions());
    }
}

void AudioSendStreamImpl::encode(const AudioFrame& frame) {
  if (!m_started || !m_encoder) return;
  // Measured before muting, so the level still shows the microphone input while muted.
  m_level.ComputeLevel(frame, 0.01);
  // The caller's frame is const and goes to other senders too, so muting and remixing work on a
  // copy.
  m_work.CopyFrom(frame);
  if (m_muted) m_work.Mute();
  RemixFrame(1, &m_work);
  const AudioFrame* in = &m_work;
  if (m_work.sample_rate_hz_ != m_encoder->SampleRateHz()) {
    if (!m_resampler.Resample(m_work, m_encoder->SampleRateHz(), &m_resampled)) return;
    in = &m_resampled;
  }
  m_pcm.insert(m_pcm.end(), in->data(), in->data() + in->samples_per_channel_);
  const size_t per = m_encoder->SamplesPerPacket();
  // Frames and packets may differ in length: with 480-sample frames and 960-sample packets, every
  // second call yields one packet.
  while (m_pcm.size() >= per) {
    if (!m_event.active && !m_events.empty()) {
      m_event = m_events.front();
      m_events.pop_front();
      m_event.active = true;
      m_event.start = m_timestamp;
      m_event.duration = 0;
    }
    if (m_event.active) {
      // Audio is replaced by the event while it lasts (RFC 4733 2.5.1.3).
      bool firstPacket = m_event.duration == 0;
      // With a total of 800 and 160 per packet, four updates report 160 to 640, then three end
      // packets report 800.
      m_event.duration += m_encoder->TimestampPerPacket();
      if (m_event.duration >= m_event.total) {
        // The last step may overshoot, so a total of 700 is reported as 700 and not 800.
        m_event.duration = m_event.total;
        // The end packet goes three times (RFC 4733 2.5.1.4).
        for (int i = 0; i < 3; ++i)
          sendEventPacket(true, firstPacket && i == 0);
        m_event.active = false;
      } else {
        sendEventPacket(false, firstPacket);
      }
    } else if (m_encoder->Encode(m_pcm.data(), &m_payload)) {
      sendPacket(m_first, static_cast<uint8_t>(m_config.send_codec_spec.payload_type), m_timestamp,
                 m_payload.data(), m_payload.size());
      m_first = false;
    }
    // Moves on even when the encoder gave no packet, so the receiver sees the pause as elapsed
    // time.
    m_timestamp += m_encoder->TimestampPerPacket();
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<long>(per));
    m_sinceReportMs += 20;
    maybeSendReport();
  }
}

// Queues the report behind the packets already collected, so it leaves in order with them. Runs
// under m_mutex from encode.
void AudioSendStreamImpl::maybeSendReport() {
  if (m_sinceReportMs < m_config.rtcp_report_interval_ms || !m_config.send_transport) return;
  m_sinceReportMs = 0;
  RtcpPacket r;
  r.senderSsrc = m_config.rtp.ssrc;
  r.hasSenderInfo = true;
  r.senderInfo.ntp = ntpNow();
  r.senderInfo.rtpTimestamp = m_timestamp;
  r.senderInfo.packetCount = static_cast<uint32_t>(m_packets);
  r.senderInfo.octetCount = static_cast<uint32_t>(m_octets);
  r.cname = m_config.rtp.c_name.empty() ? "vxm" : m_config.rtp.c_name;
  m_outgoing.push_back({true, WriteRtcp(r)});
}

// A report may cover several sources; only blocks about our SSRC are kept, the latest replacing
// the one before.
void AudioSendStreamImpl::OnRtcp(const RtcpPacket& p) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (const ReportBlock& b : p.reports)
    if (b.ssrc == m_config.rtp.ssrc) {
      m_lastReport = b;
      m_haveReport = true;
    }
}

} // namespace vxmedia
