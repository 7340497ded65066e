/*
 * Turns the RTP packets of one remote source into 10 ms frames for the mixer and reports reception
 * back over RTCP. OnRtp files media packets in the jitter buffer. The mixer's pull through
 * GetAudioFrameWithInfo has decodeMore pop, decode or conceal them into m_pcm, from which one
 * frame is cut, scaled, given to the sink and resampled. The network and playout paths share the
 * decoder, queue and counters under m_mutex.
 */
#include "MediaLayer/Logging.h"
#include "MediaLayer/StreamsImpl.h"
#include "MediaLayer/Transport.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace vxmedia {
namespace {
// Largest packet a decoder may produce: 120 ms at 48 kHz.
const size_t kMaxPacketSamples = 5760;
} // namespace

AudioReceiveStreamImpl::AudioReceiveStreamImpl(const Config& config, RefPtr<AudioState> state)
    : m_config(config), m_state(std::move(state)),
      m_jb(config.jitter_buffer_max_packets, config.jitter_buffer_prefill),
      m_scratch(kMaxPacketSamples) {
  m_stats.remote_ssrc = config.rtp.remote_ssrc;
  // Event packets are recognised by codec name because their payload type comes from the
  // configured map. OnRtp uses the number to keep them out of the jitter buffer.
  for (auto& d : m_config.decoder_map)
    if (strcasecmp(d.second.name.c_str(), "telephone-event") == 0) m_telephoneEventPt = d.first;
}

AudioReceiveStreamImpl::~AudioReceiveStreamImpl() {
  Stop();
}

// A second call returns early, so the mixer gets the source once. The mixer is called after the
// lock is released because its pull takes the same mutex.
void AudioReceiveStreamImpl::Start() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_started) return;
    m_started = true;
  }
  if (m_state) m_state->AddReceivingStream(this);
}

void AudioReceiveStreamImpl::Stop() {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_started) return;
    m_started = false;
  }
  // The mixer does not call a removed source again.
  if (m_state) m_state->RemoveReceivingStream(this);
}

// Limits the gain to 0 through 10, so 12 is stored as 10. At exactly 1 the scaling loop in
// frameLocked is skipped.
void AudioReceiveStreamImpl::SetGain(float gain) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_gain = std::max(0.f, std::min(gain, 10.f));
}

// frameLocked calls the sink under this same lock, so once this returns the previous sink gets no
// more calls from here.
void AudioReceiveStreamImpl::SetSink(AudioSink* sink) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_sink = sink;
}

AudioReceiveStream::Stats AudioReceiveStreamImpl::GetStats() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  Stats s = m_stats;
  const auto& jb = m_jb.stats();
  s.duplicates = jb.duplicates;
  s.late = jb.late;
  s.jitter_buffer_stretched = jb.stretched;
  s.jitter_buffer_accelerated = jb.accelerated;
  // What is queued and what is decoded but not yet played.
  const double pcmMs =
      m_decoder ? static_cast<double>(m_pcm.size()) * 1000 / std::max(1, m_decoder->SampleRateHz())
                : 0;
  // Adds both stages of buffering: 40 ms in the jitter buffer plus 480 decoded samples at 48 kHz
  // gives 50 ms.
  s.jitter_buffer_ms = static_cast<uint32_t>(std::lround(m_jb.levelMs() + pcmMs));
  s.jitter_buffer_target_ms = static_cast<uint32_t>(std::lround(m_jb.targetMs()));
  if (m_rtpStats.started())
    s.packets_lost = static_cast<int32_t>(
        m_rtpStats.expected() - static_cast<int64_t>(m_stats.packets_rcvd - jb.duplicates));
  s.audio_level = m_level.LevelFullRange();
  int rate = 8000;
  auto it = m_decoderPt >= 0 ? m_config.decoder_map.find(m_decoderPt) : m_config.decoder_map.end();
  if (it != m_config.decoder_map.end()) {
    rate = it->second.clockrate_hz > 0 ? it->second.clockrate_hz : 8000;
    s.codec_name = it->second.name;
  }
  // Jitter is kept in RTP clock units, so the codec's clock rate converts it, not the decoder's
  // output rate: 160 units at 8000 Hz are 20 ms.
  s.jitter_ms = static_cast<uint32_t>(m_rtpStats.jitter() * 1000 / rate);
  return s;
}

int AudioReceiveStreamImpl::PreferredSampleRate() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_decoder ? m_decoder->SampleRateHz() : 48000;
}

// Called with m_mutex held. The new decoder replaces the old one only after it was made
// successfully, so on failure the current decoder and its payload type stay in use.
bool AudioReceiveStreamImpl::selectDecoder(uint8_t pt) {
  if (m_decoder && m_decoderPt == pt) return true;
  auto it = m_config.decoder_map.find(pt);
  if (it == m_config.decoder_map.end() || !m_config.decoder_factory) return false;
  auto dec = m_config.decoder_factory->MakeAudioDecoder(it->second);
  if (!dec) return false;
  // Samples left from the old decoder would play at the wrong speed once the output rate changes.
  if (m_decoder && m_decoder->SampleRateHz() != dec->SampleRateHz()) m_pcm.clear();
  m_decoder = std::move(dec);
  m_decoderPt = pt;
  // Assumes 20 ms until a packet has been decoded, for example 960 samples at 48 kHz. decodeMore
  // uses this length to fill a loss.
  m_lastPacketSamples = static_cast<size_t>(m_decoder->SampleRateHz() / 50);
  return true;
}

void AudioReceiveStreamImpl::OnRtp(const RtpHeader& h, const uint8_t* packet, size_t length,
                                   int64_t arrivalUs) {
  (void)length;
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  ++m_stats.packets_rcvd;
  m_stats.payload_bytes_rcvd += h.payloadLength;
  auto it = m_config.decoder_map.find(h.payloadType);
  if (it == m_config.decoder_map.end()) {
    ++m_stats.discarded;
    return;
  }
  // Loss and jitter, the latter in timestamp units.
  m_rtpStats.OnPacket(h.sequence, h.timestamp, arrivalUs,
                      it->second.clockrate_hz > 0 ? it->second.clockrate_hz : 8000);

  const uint8_t* payload = packet + h.headerLength;
  if (h.payloadType == m_telephoneEventPt) {
    if (h.payloadLength < 4) {
      ++m_stats.malformed;
      return;
    }
    bool end = (payload[1] & 0x80) != 0;
    // Packets of one event share its timestamp, so updates and repeated end packets raise the
    // count once.
    if (!m_haveEvent || h.timestamp != m_lastEventTs) {
      m_haveEvent = true;
      m_lastEventTs = h.timestamp;
      m_lastEventEnded = 0;
      ++m_stats.telephone_events;
    }
    m_stats.last_telephone_event = payload[0];
    if (end) m_lastEventEnded = 1;
    return;
  }
  if (h.payloadLength == 0) {
    ++m_stats.malformed;
    return;
  }
  // The first media packet names the codec (and the playout rate).
  if (!m_decoder) selectDecoder(h.payloadType);
  // The payload type is stored with the packet, so a codec change takes effect when that packet is
  // popped and not when it arrives.
  m_jb.insert(h.sequence, h.timestamp, h.payloadType, payload, h.payloadLength, arrivalUs,
              it->second.clockrate_hz > 0 ? it->second.clockrate_hz : 8000);
}

void AudioReceiveStreamImpl::OnRtcp(const RtcpPacket& p, int64_t arrivalUs) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // Sender information and CNAME count only when they come from our remote source, while a BYE is
  // matched by the SSRCs it lists.
  if (p.senderSsrc == m_config.rtp.remote_ssrc) {
    if (p.hasSenderInfo) m_rtpStats.OnSenderReport(p.senderInfo, arrivalUs);
    if (!p.cname.empty()) m_stats.remote_cname = p.cname;
  }
  if (p.bye)
    for (uint32_t s : p.byeSsrcs)
      if (s == m_config.rtp.remote_ssrc) m_stats.bye_received = true;
}

// Needs m_mutex held and a decoder in place. It fills m_pcm to at least 10 ms, or leaves it short
// when the jitter buffer has nothing to give, which frameLocked then handles.
void AudioReceiveStreamImpl::decodeMore() {
  const size_t need = static_cast<size_t>(m_decoder->SampleRateHz() / 100);
  while (m_pcm.size() < need) {
    JitterBuffer::Packet pk, next;
    bool hasNext = false;
    auto r = m_jb.pop(&pk, &next, &hasNext, NowUs());
    if (r == JitterBuffer::Next::Empty) return;
    int n = -1;
    if (r == JitterBuffer::Next::Ready) {
      if (!selectDecoder(pk.payloadType)) {
        ++m_stats.discarded;
        continue;
      }
      n = m_decoder->Decode(pk.payload.data(), pk.payload.size(), m_scratch.data(),
                            m_scratch.size());
      if (n < 0)
        ++m_stats.malformed;
      else
        m_lastPacketSamples = static_cast<size_t>(n);
    } else {
      // A packet is missing, so the gap is taken to be as long as the last decoded packet, within
      // the scratch buffer's size.
      size_t span = std::min(m_lastPacketSamples, kMaxPacketSamples);
      // The following packet may carry a redundant copy of the lost one. Only the current decoder
      // can use it, so the payload types must match.
      if (hasNext && next.payloadType == m_decoderPt) {
        n = m_decoder->DecodeRedundant(next.payload.data(), next.payload.size(), span,
                                       m_scratch.data());
        if (n > 0) ++m_stats.fec_recovered;
      }
      // Without a usable redundant copy the decoder makes up the missing span itself.
      if (n <= 0) {
        n = m_decoder->Conceal(span, m_scratch.data());
        if (n > 0) m_stats.concealed_samples += static_cast<uint64_t>(n);
      }
    }
    if (n > 0) m_pcm.insert(m_pcm.end(), m_scratch.begin(), m_scratch.begin() + n);
  }
}

// frameLocked does the work under the lock and hands back the report and the first-played flag,
// which are acted on here.
AudioMixer::Source::AudioFrameInfo AudioReceiveStreamImpl::GetAudioFrameWithInfo(int rate,
                                                                                 AudioFrame* f) {
  std::vector<uint8_t> report;
  bool first = false;
  AudioFrameInfo info = frameLocked(rate, f, &report, &first);
  // Sent without the stream's lock (the transport may deliver in place).
  if (!report.empty() && m_config.rtcp_send_transport)
    m_config.rtcp_send_transport->SendRtcp(report.data(), report.size());
  if (first && m_config.first_played) m_config.first_played();
  return info;
}

AudioMixer::Source::AudioFrameInfo AudioReceiveStreamImpl::frameLocked(int rate, AudioFrame* f,
                                                                       std::vector<uint8_t>* report,
                                                                       bool* first) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (rate < 8000 || rate > 96000) return AudioFrameInfo::kError;
  const size_t outSamples = static_cast<size_t>(rate / 100);
  // Nothing has arrived yet, or the stream is stopped, so the mixer gets a silent frame at its own
  // rate.
  if (!m_started || (!m_decoder && !m_jb.started() && m_jb.size() == 0)) {
    f->UpdateFrame(0, nullptr, outSamples, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                   1);
    return AudioFrameInfo::kMuted;
  }
  // Packets may be queued although no decoder could be made for them. decodeMore dereferences
  // m_decoder, so it must not be reached.
  if (!m_decoder) {
    f->UpdateFrame(0, nullptr, outSamples, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                   1);
    return AudioFrameInfo::kMuted;
  }
  decodeMore();
  // Read after decodeMore, which may have switched to a decoder with another rate.
  const int decRate = m_decoder->SampleRateHz();
  const size_t need = static_cast<size_t>(decRate / 100);
  if (m_pcm.size() < need) {
    // With no samples left and the jitter buffer not playing, the frame is plain silence.
    // Otherwise the shortfall is padded below: 300 samples of 480 get 180 zeros.
    if (m_pcm.empty() && !m_jb.started()) {
      f->UpdateFrame(0, nullptr, outSamples, rate, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, 1);
      // Playout waits for the queue to fill: the sink hears the silence.
      if (m_sink) {
        m_silence.assign(need, 0);
        m_sink->OnData(m_silence.data(), need, decRate);
      }
      return AudioFrameInfo::kMuted;
    }
    m_pcm.resize(need, 0);
  }
  // Scaled samples are clamped so that loud ones do not wrap: 20000 at gain 2 becomes 32767. This
  // precedes metering and the sink, so both see the gain.
  if (m_gain != 1.f)
    for (size_t i = 0; i < need; ++i)
      m_pcm[i] = static_cast<int16_t>(std::max(-32768.f, std::min(32767.f, m_pcm[i] * m_gain)));
  m_decoded.UpdateFrame(0, m_pcm.data(), need, decRate, AudioFrame::kNormalSpeech,
                        AudioFrame::kVadUnknown, 1);
  m_pcm.erase(m_pcm.begin(), m_pcm.begin() + static_cast<long>(need));
  m_level.ComputeLevel(m_decoded, 0.01);
  if (m_sink) m_sink->OnData(m_decoded.data(), need, decRate);
  // Reached only with a frame cut from m_pcm, so the silent frames returned above do not count as
  // first playout.
  if (!m_played) *first = m_played = true;
  m_stats.total_samples_received += need;
  if (decRate == rate)
    f->CopyFrom(m_decoded);
  else if (!m_resampler.Resample(m_decoded, rate, f))
    return AudioFrameInfo::kError;
  // Each frame stands for 10 ms, so an interval of 5000 ms means a report every 500 frames that
  // get this far.
  m_sincePlayoutReportMs += 10;
  if (m_sincePlayoutReportMs >= m_config.rtcp_report_interval_ms) {
    m_sincePlayoutReportMs = 0;
    *report = makeReport();
  }
  return AudioFrameInfo::kNormal;
}

// Called under m_mutex. An empty result, given without a transport or before reception statistics
// have started, tells GetAudioFrameWithInfo to send nothing.
std::vector<uint8_t> AudioReceiveStreamImpl::makeReport() {
  if (!m_config.rtcp_send_transport || !m_rtpStats.started()) return {};
  RtcpPacket r;
  r.senderSsrc = m_config.rtp.local_ssrc;
  ReportBlock b;
  m_rtpStats.MakeReportBlock(m_config.rtp.remote_ssrc,
                             m_stats.packets_rcvd - m_jb.stats().duplicates, NowUs(), &b);
  r.reports.push_back(b);
  r.cname = m_config.c_name.empty() ? "vxm" : m_config.c_name;
  return WriteRtcp(r);
}

} // namespace vxmedia
