#include "MediaLayer/Call.h"

#include "MediaLayer/Logging.h"
#include "MediaLayer/StreamsImpl.h"

#include <algorithm>
#include <map>
#include <shared_mutex>
#include <vector>

namespace vxmedia {
namespace {

class CallImpl : public Call, public PacketReceiver {
public:
  explicit CallImpl(const Config& config) : m_config(config) {}
  ~CallImpl() override {
    for (auto* s : m_send)
      delete s;
    for (auto* r : m_receive)
      delete r;
  }

  AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config) override {
    if (!config.send_transport || !config.encoder_factory ||
        config.send_codec_spec.payload_type < 0 || config.send_codec_spec.payload_type > 127) {
      VXM_LOG(LS_ERROR, "Call: send stream without transport, factory or payload type");
      return nullptr;
    }
    auto enc = config.encoder_factory->MakeAudioEncoder(config.send_codec_spec.payload_type,
                                                        config.send_codec_spec.format);
    if (!enc) {
      VXM_LOG(LS_ERROR, "Call: no encoder for " << config.send_codec_spec.format.name << "/"
                                                << config.send_codec_spec.format.clockrate_hz);
      return nullptr;
    }
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    const auto resume = m_suspended.find(config.rtp.ssrc);
    auto* s = new AudioSendStreamImpl(config, m_config.audio_state, std::move(enc),
                                      resume == m_suspended.end() ? nullptr : &resume->second);
    if (resume != m_suspended.end()) m_suspended.erase(resume);
    m_send.push_back(s);
    return s;
  }

  void DestroyAudioSendStream(AudioSendStream* stream) override {
    AudioSendStreamImpl* found = nullptr;
    {
      std::unique_lock<std::shared_mutex> lock(m_mutex);
      auto it = std::find(m_send.begin(), m_send.end(), stream);
      if (it == m_send.end()) return;
      found = *it;
      m_send.erase(it);
    }
    found->Stop();
    // A later stream of the same source continues its numbering.
    const AudioSendStreamImpl::RtpState state = found->rtpState();
    const uint32_t ssrc = found->ssrc();
    delete found;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_suspended[ssrc] = state;
  }

  AudioReceiveStream* CreateAudioReceiveStream(const AudioReceiveStream::Config& config) override {
    if (!config.decoder_factory) return nullptr;
    auto* r = new AudioReceiveStreamImpl(config, m_config.audio_state);
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_receive.push_back(r);
    return r;
  }

  void DestroyAudioReceiveStream(AudioReceiveStream* stream) override {
    AudioReceiveStreamImpl* found = nullptr;
    {
      std::unique_lock<std::shared_mutex> lock(m_mutex);
      auto it = std::find(m_receive.begin(), m_receive.end(), stream);
      if (it == m_receive.end()) return;
      found = *it;
      m_receive.erase(it);
    }
    delete found;
  }

  PacketReceiver* Receiver() override { return this; }

  DeliveryStatus DeliverPacket(MediaType type, const uint8_t* packet, size_t length,
                               int64_t timeUs) override {
    if (type != MediaType::AUDIO && type != MediaType::ANY) return DELIVERY_UNKNOWN_SSRC;
    if (!packet || length == 0) return DELIVERY_PACKET_ERROR;
    if (timeUs < 0) timeUs = NowUs();
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (IsRtcp(packet, length)) {
      RtcpPacket p;
      if (!ParseRtcp(packet, length, &p)) return DELIVERY_PACKET_ERROR;
      for (auto* s : m_send)
        s->OnRtcp(p);
      for (auto* r : m_receive)
        r->OnRtcp(p, timeUs);
      return DELIVERY_OK;
    }
    RtpHeader h;
    if (!ParseRtp(packet, length, &h)) return DELIVERY_PACKET_ERROR;
    for (auto* r : m_receive)
      if (r->remoteSsrc() == h.ssrc) {
        r->OnRtp(h, packet, length, timeUs);
        return DELIVERY_OK;
      }
    return DELIVERY_UNKNOWN_SSRC;
  }

private:
  Config m_config;
  std::shared_mutex m_mutex;
  std::vector<AudioSendStreamImpl*> m_send;
  std::map<uint32_t, AudioSendStreamImpl::RtpState> m_suspended; // by source
  std::vector<AudioReceiveStreamImpl*> m_receive;
};

class CallFactory : public CallFactoryInterface {
public:
  Call* CreateCall(const Call::Config& config) override { return Call::Create(config); }
};

} // namespace

Call* Call::Create(const Config& config) {
  return new CallImpl(config);
}

std::unique_ptr<CallFactoryInterface> CreateCallFactory() {
  return std::unique_ptr<CallFactoryInterface>(new CallFactory);
}

} // namespace vxmedia
