#include "MediaLayer/Logging.h"
#include "MediaLayer/StreamsImpl.h"
#include "MediaLayer/Transport.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace vxmedia {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

uint64_t ntpNow() {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  uint64_t secs = static_cast<uint64_t>(us / 1000000) + 2208988800ull;
  uint64_t frac = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  return secs << 32 | frac;
}

uint32_t randomU32() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

} // namespace

AudioSendStreamImpl::AudioSendStreamImpl(const Config& config, RefPtr<AudioState> state,
                                         std::unique_ptr<AudioEncoder> encoder)
    : m_config(config), m_state(std::move(state)), m_encoder(std::move(encoder)),
      m_seq(static_cast<uint16_t>(randomU32())), m_timestamp(randomU32()) {}

AudioSendStreamImpl::~AudioSendStreamImpl() {
  Stop();
}

void AudioSendStreamImpl::Start() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) return;
    m_started = true;
    m_first = true;
  }
  if (m_state) m_state->AddSendingStream(this);
}

void AudioSendStreamImpl::Stop() {
  std::vector<uint8_t> bye;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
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
  if (!bye.empty() && m_config.send_transport)
    m_config.send_transport->SendRtcp(bye.data(), bye.size());
}

void AudioSendStreamImpl::SetMuted(bool muted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_muted = muted;
}

bool AudioSendStreamImpl::SendTelephoneEvent(int pt, int freq, int event, int durationMs) {
  if (pt < 0 || pt > 127 || freq < 8000 || freq > 48000 || event < 0 || event > 255 ||
      durationMs <= 0 || durationMs > 8000)
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started) return false;
  Event e;
  e.pt = pt;
  e.code = event;
  e.total = static_cast<uint32_t>(static_cast<int64_t>(freq) * durationMs / 1000);
  e.duration = 0;
  m_events.push_back(e);
  return true;
}

AudioSendStream::Stats AudioSendStreamImpl::GetStats() const {
  std::lock_guard<std::mutex> lock(m_mutex);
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
    s.fraction_lost = m_lastReport.fractionLost / 256.f;
    s.jitter_received = m_lastReport.jitter;
  }
  return s;
}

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

void AudioSendStreamImpl::sendEventPacket(bool end, bool marker) {
  // Event code, E bit and volume (10 dBm0 down), duration in timestamp units.
  const uint32_t dur = std::min<uint32_t>(m_event.duration, 0xffff);
  uint8_t p[4] = {static_cast<uint8_t>(m_event.code), static_cast<uint8_t>((end ? 0x80 : 0) | 10),
                  static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur)};
  sendPacket(marker, static_cast<uint8_t>(m_event.pt), m_event.start, p, sizeof(p));
}

void AudioSendStreamImpl::SendAudioData(const AudioFrame& frame) {
  std::vector<Outgoing> out;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    encode(frame);
    out.swap(m_outgoing);
  }
  // The transport is called without the stream's lock: it may hand the
  // packet straight to another stream that reports back to this one.
  if (m_config.send_transport)
    for (const Outgoing& o : out) {
      if (o.rtcp)
        m_config.send_transport->SendRtcp(o.bytes.data(), o.bytes.size());
      else
        m_config.send_transport->SendRtp(o.bytes.data(), o.bytes.size(), PacketOptions());
    }
}

void AudioSendStreamImpl::encode(const AudioFrame& frame) {
  if (!m_started || !m_encoder) return;
  m_level.ComputeLevel(frame, 0.01);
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
      m_event.duration += m_encoder->TimestampPerPacket();
      if (m_event.duration >= m_event.total) {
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
    m_timestamp += m_encoder->TimestampPerPacket();
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<long>(per));
    m_sinceReportMs += 20;
    maybeSendReport();
  }
}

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

void AudioSendStreamImpl::OnRtcp(const RtcpPacket& p) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ReportBlock& b : p.reports)
    if (b.ssrc == m_config.rtp.ssrc) {
      m_lastReport = b;
      m_haveReport = true;
    }
}

} // namespace vxmedia
