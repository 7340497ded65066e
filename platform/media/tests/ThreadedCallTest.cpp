// The threads a real call has: capture, playout and the network deliver
// into the same streams at once, while the streams report to each other.

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"
#include "MediaLayer/Transport.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace vxmedia;

// Queues packets; a network thread delivers them.
class QueueLink : public Transport {
public:
  bool SendRtp(const uint8_t* p, size_t n, const PacketOptions&) override { return push(p, n); }
  bool SendRtcp(const uint8_t* p, size_t n) override { return push(p, n); }
  bool pop(std::vector<uint8_t>* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) return false;
    *out = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
  }

private:
  bool push(const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.emplace_back(p, p + n);
    return true;
  }
  std::mutex m_mutex;
  std::deque<std::vector<uint8_t>> m_queue;
};

struct ThreadedSide {
  ThreadedSide() {
    AudioState::Config c;
    c.audio_mixer = AudioMixerImpl::Create();
    state = AudioState::Create(c);
    Call::Config cc(&log);
    cc.audio_state = state;
    call.reset(Call::Create(cc));
  }
  RtcEventLogNull log;
  RefPtr<AudioState> state;
  std::unique_ptr<Call> call;
};

TEST(ThreadedCall, CaptureNetworkAndPlayoutRunTogether) {
  ThreadedSide a, b;
  QueueLink ab, ba;
  AudioSendStream::Config sc;
  sc.send_transport = &ab;
  sc.rtp.ssrc = 1;
  sc.encoder_factory = CreateBuiltinAudioEncoderFactory();
  sc.send_codec_spec.payload_type = 120;
  sc.send_codec_spec.format = SdpAudioFormat("opus", 48000, 2);
  sc.rtcp_report_interval_ms = 100;
  auto* send = a.call->CreateAudioSendStream(sc);
  send->Start();
  AudioReceiveStream::Config rc;
  rc.rtp.remote_ssrc = 1;
  rc.rtp.local_ssrc = 2;
  rc.rtcp_send_transport = &ba;
  rc.decoder_factory = CreateBuiltinAudioDecoderFactory();
  rc.decoder_map[120] = SdpAudioFormat("opus", 48000, 2);
  rc.rtcp_report_interval_ms = 100;
  auto* recv = b.call->CreateAudioReceiveStream(rc);
  recv->Start();

  // Set once capture, playout and the readers are done: the network thread
  // then delivers what is still queued and ends, so every packet sent is
  // delivered however the threads were scheduled.
  std::atomic<bool> done{false};
  auto tone = mediatest::tone(1000, 48000, 480, 6000);
  std::thread capture([&] {
    uint32_t level = 0;
    for (int i = 0; i < 300; ++i)
      a.state->audio_transport()->RecordedDataIsAvailable(tone.data(), 480, 2, 1, 48000, 0, 0, 0,
                                                          false, level);
  });
  std::thread network([&] {
    std::vector<uint8_t> p;
    for (;;) {
      const bool last = done; // read before the queues: nothing is pushed after it is set
      bool any = false;
      if (ab.pop(&p))
        any = true, b.call->Receiver()->DeliverPacket(MediaType::AUDIO, p.data(), p.size(), -1);
      if (ba.pop(&p))
        any = true, a.call->Receiver()->DeliverPacket(MediaType::AUDIO, p.data(), p.size(), -1);
      if (any) continue;
      if (last) break;
      std::this_thread::yield();
    }
  });
  std::thread playout([&] {
    std::vector<int16_t> out(480);
    for (int i = 0; i < 300; ++i) {
      size_t got = 0;
      b.state->audio_transport()->NeedMorePlayData(480, 2, 1, 48000, out.data(), got, nullptr,
                                                   nullptr);
      std::this_thread::yield();
    }
  });
  std::thread stats([&] {
    // Counters read while they move only ever grow.
    uint64_t lastRcvd = 0, lastSent = 0;
    for (int i = 0; i < 200; ++i) {
      uint64_t r = recv->GetStats().packets_rcvd, s = send->GetStats().packets_sent;
      EXPECT_GE(r, lastRcvd);
      EXPECT_GE(s, lastSent);
      lastRcvd = r, lastSent = s;
    }
  });
  capture.join();
  playout.join();
  stats.join();
  done = true;
  network.join();
  // 300 blocks of 10 ms in 20 ms packets, every one of them delivered.
  EXPECT_EQ(150u, send->GetStats().packets_sent);
  EXPECT_EQ(150u, recv->GetStats().packets_rcvd);
  a.call->DestroyAudioSendStream(send);
  b.call->DestroyAudioReceiveStream(recv);
}

} // namespace
