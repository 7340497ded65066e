#pragma once

// A media-library call for the video engine's stream tests: a real call
// underneath (streams encode, decode and packetise for real) that records
// the configurations it was handed and can refuse to make a stream; and a
// transport that carries packets to another call in place, counting them.

#include "MediaLayer/Call.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/Transport.h"
#include "MediaLayer/VideoStreams.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vietest {

class RecordingCall : public vxmedia::Call {
public:
  RecordingCall() : m_call(vxmedia::Call::Create(vxmedia::Call::Config(&m_log))) {}

  vxmedia::AudioSendStream*
  CreateAudioSendStream(const vxmedia::AudioSendStream::Config& c) override {
    return m_call->CreateAudioSendStream(c);
  }
  void DestroyAudioSendStream(vxmedia::AudioSendStream* s) override {
    m_call->DestroyAudioSendStream(s);
  }
  vxmedia::AudioReceiveStream*
  CreateAudioReceiveStream(const vxmedia::AudioReceiveStream::Config& c) override {
    return m_call->CreateAudioReceiveStream(c);
  }
  void DestroyAudioReceiveStream(vxmedia::AudioReceiveStream* s) override {
    m_call->DestroyAudioReceiveStream(s);
  }
  vxmedia::VideoSendStream* CreateVideoSendStream(vxmedia::VideoSendStream::Config config,
                                                  vxmedia::VideoEncoderConfig encoder) override {
    std::lock_guard<std::mutex> l(mutex);
    sendConfigs.push_back(config);
    encoderConfigs.push_back(encoder);
    if (refuse) return nullptr;
    auto* s = m_call->CreateVideoSendStream(std::move(config), std::move(encoder));
    if (s) ++liveSend;
    return s;
  }
  void DestroyVideoSendStream(vxmedia::VideoSendStream* s) override {
    {
      std::lock_guard<std::mutex> l(mutex);
      --liveSend;
      ++destroyedSend;
    }
    m_call->DestroyVideoSendStream(s);
  }
  vxmedia::VideoReceiveStream*
  CreateVideoReceiveStream(vxmedia::VideoReceiveStream::Config config) override {
    std::lock_guard<std::mutex> l(mutex);
    receiveConfigs.push_back(config);
    if (refuse) return nullptr;
    auto* s = m_call->CreateVideoReceiveStream(std::move(config));
    if (s) ++liveReceive;
    return s;
  }
  void DestroyVideoReceiveStream(vxmedia::VideoReceiveStream* s) override {
    {
      std::lock_guard<std::mutex> l(mutex);
      --liveReceive;
    }
    m_call->DestroyVideoReceiveStream(s);
  }
  vxmedia::PacketReceiver* Receiver() override { return m_call->Receiver(); }

  size_t sendStreamsMade() {
    std::lock_guard<std::mutex> l(mutex);
    return encoderConfigs.size();
  }

  std::mutex mutex;
  bool refuse = false; // set before the streams are asked for
  std::vector<vxmedia::VideoSendStream::Config> sendConfigs;
  std::vector<vxmedia::VideoEncoderConfig> encoderConfigs;
  std::vector<vxmedia::VideoReceiveStream::Config> receiveConfigs;
  int liveSend = 0, destroyedSend = 0, liveReceive = 0;

private:
  vxmedia::RtcEventLogNull m_log;
  std::unique_ptr<vxmedia::Call> m_call;
};

// Hands every packet to a call (or keeps it when there is none), counting
// RTP by SSRC and waking waiters.
class CallLink : public vxmedia::Transport {
public:
  explicit CallLink(vxmedia::Call* to = nullptr) : m_to(to) {}
  void setTarget(vxmedia::Call* to) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_to = to;
  }
  bool SendRtp(const uint8_t* p, size_t n, const vxmedia::PacketOptions&) override {
    vxmedia::RtpHeader h;
    const bool parsed = vxmedia::ParseRtp(p, n, &h);
    vxmedia::Call* to = target();
    if (to) to->Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, p, n, -1);
    std::lock_guard<std::mutex> l(m_mutex);
    ++m_rtp;
    if (parsed) {
      ++m_bySsrc[h.ssrc];
      if (m_wire.size() < 4 && n >= 12) m_wire.emplace_back(p, p + 12);
    }
    m_changed.notify_all();
    return true;
  }
  bool SendRtcp(const uint8_t* p, size_t n) override {
    vxmedia::Call* to = target();
    if (to) to->Receiver()->DeliverPacket(vxmedia::MediaType::VIDEO, p, n, -1);
    std::lock_guard<std::mutex> l(m_mutex);
    ++m_rtcp;
    m_changed.notify_all();
    return true;
  }
  // Waits (bounded, so that a hang fails the case) until `n` RTP packets of
  // the SSRC have passed.
  bool waitRtp(uint32_t ssrc, uint64_t n) {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_changed.wait_for(l, std::chrono::seconds(30), [&] { return m_bySsrc[ssrc] >= n; });
  }
  uint64_t rtp() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_rtp;
  }
  uint64_t rtcp() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_rtcp;
  }
  std::map<uint32_t, uint64_t> bySsrc() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_bySsrc;
  }
  // The first RTP headers as they went on the wire.
  std::vector<std::vector<uint8_t>> wireHeaders() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_wire;
  }

private:
  vxmedia::Call* target() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_to;
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  vxmedia::Call* m_to;
  uint64_t m_rtp = 0, m_rtcp = 0;
  std::map<uint32_t, uint64_t> m_bySsrc;
  std::vector<std::vector<uint8_t>> m_wire;
};

} // namespace vietest
