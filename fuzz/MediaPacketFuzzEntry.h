#pragma once

// The work of the media layer's fuzz targets, shared with the tests that
// replay their seed corpora:
// - rtcpFuzzOne: a compound RTCP packet; what reads, writes and reads back
//   the same;
// - rtpFuzzOne: a run of RTP packets (each prefixed by a 16-bit big-endian
//   length) delivered to a call's receive stream with every codec and
//   telephone events mapped, with playout pulled between packets.
// Both return false when an invariant broke.

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Rtp.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vxfuzz {

inline bool rtcpFuzzOne(const uint8_t* data, size_t size) {
  if (size > 4096) return true;
  vxmedia::RtcpPacket p;
  if (!vxmedia::ParseRtcp(data, size, &p)) return true;
  if (p.reports.size() > 31 * (size / 4)) return false;
  p.reports.resize(std::min<size_t>(p.reports.size(), 31));
  auto again = vxmedia::WriteRtcp(p);
  vxmedia::RtcpPacket q;
  if (!vxmedia::ParseRtcp(again.data(), again.size(), &q)) return false;
  return q.senderSsrc == p.senderSsrc && q.reports.size() == p.reports.size() &&
         q.hasSenderInfo == p.hasSenderInfo && q.bye == p.bye &&
         (p.cname.empty() || q.cname == p.cname.substr(0, 255));
}

inline bool rtpFuzzOne(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return true;
  vxmedia::RtcEventLogNull log;
  auto mixer = vxmedia::AudioMixerImpl::Create();
  vxmedia::AudioState::Config sc;
  sc.audio_mixer = mixer;
  auto state = vxmedia::AudioState::Create(sc);
  vxmedia::Call::Config cc(&log);
  cc.audio_state = state;
  std::unique_ptr<vxmedia::Call> call(vxmedia::Call::Create(cc));
  vxmedia::AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 0x1234;
  rc.decoder_factory = vxmedia::CreateBuiltinAudioDecoderFactory();
  rc.decoder_map = {{120, vxmedia::SdpAudioFormat("opus", 48000, 2)},
                    {9, vxmedia::SdpAudioFormat("G722", 8000, 1)},
                    {0, vxmedia::SdpAudioFormat("PCMU", 8000, 1)},
                    {8, vxmedia::SdpAudioFormat("PCMA", 8000, 1)},
                    {101, vxmedia::SdpAudioFormat("telephone-event", 8000, 1)}};
  rc.jitter_buffer_prefill = 1;
  auto* stream = call->CreateAudioReceiveStream(rc);
  if (!stream) return false;
  stream->Start();
  std::vector<int16_t> out(480 * 2);
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    n = std::min(n, size - at);
    call->Receiver()->DeliverPacket(vxmedia::MediaType::AUDIO, data + at, n, -1);
    at += n;
    size_t got = 0;
    if (state->audio_transport()->NeedMorePlayData(480, 2, 2, 48000, out.data(), got, nullptr,
                                                   nullptr) != 0 ||
        got != 480)
      return false;
  }
  auto stats = stream->GetStats();
  call->DestroyAudioReceiveStream(stream);
  return stats.total_samples_received <= stats.packets_rcvd * 5760 + 1000000 &&
         mixer->sourceCount() == 0;
}

} // namespace vxfuzz
