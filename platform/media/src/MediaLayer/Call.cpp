/*
 * Keeps a call's streams and hands incoming packets to them. One shared mutex guards the lists and
 * the saved numbering: deliveries hold it shared, creating and destroying take it exclusively. A
 * stream to be destroyed first leaves its list, and is deleted once the lock is released. Send
 * streams leave their RTP state behind under their source number, where a later stream created
 * with the same source picks it up.
 */
#include "MediaLayer/Call.h"

#include "MediaLayer/Logging.h"
#include "MediaLayer/StreamsImpl.h"
#include "MediaLayer/VideoStreamsImpl.h"
#include "Utils/ThreadAnnotations.h"

#include <algorithm>
#include <map>
#include <shared_mutex>
#include <vector>

namespace vxmedia {
namespace {

// Owns its streams: a pointer handed out stays valid until the matching Destroy call or the end of
// the call. Code running inside a delivery must not create or destroy streams on the same thread,
// since the exclusive lock would wait for the shared one that thread already holds.
class CallImpl : public Call, public PacketReceiver {
public:
  explicit CallImpl(const Config& config) : m_config(config) {}
  // Deletes the streams still listed without taking the lock, so no delivery or other method may
  // be running by now.
  ~CallImpl() override {
    for (auto* s : m_send)
      delete s;
    for (auto* r : m_receive)
      delete r;
    for (auto* s : m_videoSend)
      delete s;
    for (auto* r : m_videoReceive)
      delete r;
  }

  AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config) override {
    if (!config.send_transport || !config.encoder_factory ||
        config.send_codec_spec.payload_type < 0 || config.send_codec_spec.payload_type > 127) {
      VXM_LOG(LS_ERROR, "Call: send stream without transport, factory or payload type");
      return nullptr;
    }
    // Made before the lock is taken, so a slow encoder does not hold up deliveries and a failed
    // one does not use up the saved state.
    auto enc = config.encoder_factory->MakeAudioEncoder(config.send_codec_spec.payload_type,
                                                        config.send_codec_spec.format);
    if (!enc) {
      VXM_LOG(LS_ERROR, "Call: no encoder for " << config.send_codec_spec.format.name << "/"
                                                << config.send_codec_spec.format.clockrate_hz);
      return nullptr;
    }
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    const auto resume = m_suspended.find(config.rtp.ssrc);
    auto* s = new AudioSendStreamImpl(config, m_config.audio_state, std::move(enc),
                                      resume == m_suspended.end() ? nullptr : &resume->second);
    // Erased only after the constructor has run, because that was given a pointer into this entry.
    if (resume != m_suspended.end()) m_suspended.erase(resume);
    m_send.push_back(s);
    return s;
  }

  // The state is saved only after the stream is gone, so a successor for the same source has to be
  // created after this returns to find it. A pointer that is not in the list, null included, is
  // ignored.
  void DestroyAudioSendStream(AudioSendStream* stream) override {
    AudioSendStreamImpl* found = takeOut(&CallImpl::m_send, stream);
    if (!found) return;
    found->Stop();
    // A later stream of the same source continues its numbering.
    const AudioSendStreamImpl::RtpState state = found->rtpState();
    // Asked of the stream itself, since Reconfigure can have given it another source than the one
    // it was created with.
    const uint32_t ssrc = found->ssrc();
    delete found;
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    m_suspended[ssrc] = state;
  }

  AudioReceiveStream* CreateAudioReceiveStream(const AudioReceiveStream::Config& config) override {
    if (!config.decoder_factory) return nullptr;
    auto* r = new AudioReceiveStreamImpl(config, m_config.audio_state);
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    m_receive.push_back(r);
    return r;
  }

  void DestroyAudioReceiveStream(AudioReceiveStream* stream) override {
    // takeOut gives null for a stream it does not know, and deleting null does nothing.
    delete takeOut(&CallImpl::m_receive, stream);
  }

  VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                         VideoEncoderConfig encoderConfig) override {
    // The number of sources needed: the listed simulcast layers if there are some, otherwise
    // number_of_streams with 0 taken as 1. Three listed layers with only two ssrcs are refused
    // below.
    const size_t layers = encoderConfig.simulcast_layers.empty()
                              ? std::max<size_t>(1, encoderConfig.number_of_streams)
                              : encoderConfig.simulcast_layers.size();
    if (!config.send_transport || !config.encoder_settings.encoder_factory ||
        config.rtp.payload_type < 0 || config.rtp.payload_type > 127 ||
        config.rtp.ssrcs.size() < layers) {
      VXM_LOG(LS_ERROR, "Call: video send stream without transport, factory, payload type or "
                        "a source per layer");
      return nullptr;
    }
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    VideoSendStreamImpl::SourceStates resume;
    // Looked up source by source, so a stream that comes back with an extra layer still gets the
    // saved state of the ones known before.
    for (const uint32_t ssrc : config.rtp.ssrcs) {
      const auto it = m_videoSuspended.find(ssrc);
      if (it == m_videoSuspended.end()) continue;
      resume.insert(*it);
      m_videoSuspended.erase(it);
    }
    auto* s = new VideoSendStreamImpl(config, std::move(encoderConfig), std::move(resume));
    m_videoSend.push_back(s);
    return s;
  }

  void DestroyVideoSendStream(VideoSendStream* stream) override {
    VideoSendStreamImpl* found = takeOut(&CallImpl::m_videoSend, stream);
    if (!found) return;
    // Read once nothing more can leave: a later stream of the same sources
    // continues their numbering (a camera turned off and on again).
    found->Quit();
    const VideoSendStreamImpl::SourceStates states = found->sourceStates();
    delete found;
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    for (const auto& e : states)
      m_videoSuspended[e.first] = e.second;
  }

  VideoReceiveStream* CreateVideoReceiveStream(VideoReceiveStream::Config config) override {
    // One entry with a factory is enough; entries without one do not rule the stream out.
    const bool decoder = std::any_of(
        config.decoders.begin(), config.decoders.end(),
        [](const VideoReceiveStream::Decoder& d) { return d.decoder_factory != nullptr; });
    if (!decoder || config.rtp.remote_ssrc == 0) {
      VXM_LOG(LS_ERROR, "Call: video receive stream without decoder or remote source");
      return nullptr;
    }
    auto* r = new VideoReceiveStreamImpl(config);
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    m_videoReceive.push_back(r);
    return r;
  }

  void DestroyVideoReceiveStream(VideoReceiveStream* stream) override {
    delete takeOut(&CallImpl::m_videoReceive, stream);
  }

  PacketReceiver* Receiver() override { return this; }

  // Routes one packet on the caller's thread. RTCP goes to every stream of the type and counts as
  // delivered even if there is none; RTP goes to the first stream whose remote source matches,
  // audio before video for ANY. DATA matches no stream and is answered before the packet is looked
  // at.
  DeliveryStatus DeliverPacket(MediaType type, const uint8_t* packet, size_t length,
                               int64_t timeUs) override {
    const bool audio = type == MediaType::AUDIO || type == MediaType::ANY;
    const bool video = type == MediaType::VIDEO || type == MediaType::ANY;
    if (!audio && !video) return DELIVERY_UNKNOWN_SSRC;
    if (!packet || length == 0) return DELIVERY_PACKET_ERROR;
    if (timeUs < 0) timeUs = NowUs();
    // Held until the stream has handled the packet: takeOut needs the lock exclusively, so a
    // stream cannot be deleted while it is being called here. Shared mode lets several threads
    // deliver at once.
    Utils::StdSharedLockGuard lock(m_mutex);
    if (IsRtcp(packet, length)) {
      RtcpPacket p;
      if (!ParseRtcp(packet, length, &p)) return DELIVERY_PACKET_ERROR;
      if (audio) {
        for (auto* s : m_send)
          s->OnRtcp(p);
        for (auto* r : m_receive)
          r->OnRtcp(p, timeUs);
      }
      if (video) {
        for (auto* s : m_videoSend)
          s->OnRtcp(p, timeUs);
        for (auto* r : m_videoReceive)
          r->OnRtcp(p, timeUs);
      }
      return DELIVERY_OK;
    }
    RtpHeader h;
    if (!ParseRtp(packet, length, &h)) return DELIVERY_PACKET_ERROR;
    if (audio)
      for (auto* r : m_receive)
        if (r->remoteSsrc() == h.ssrc) {
          r->OnRtp(h, packet, length, timeUs);
          return DELIVERY_OK;
        }
    if (video)
      for (auto* r : m_videoReceive)
        if (r->remoteSsrc() == h.ssrc) {
          r->OnRtp(h, packet, length, timeUs);
          return DELIVERY_OK;
        }
    return DELIVERY_UNKNOWN_SSRC;
  }

private:
  // Out of the list under the lock (null when not there); deleted outside
  // it, since a stream's thread may still be delivering through the call.
  template <class Impl, class Stream>
  Impl* takeOut(std::vector<Impl*> CallImpl::*member, Stream* stream) {
    // Taking the lock exclusively also waits for running deliveries to end; with the entry gone,
    // no new one can reach the stream, and the caller may delete it.
    Utils::LockGuard<Utils::StdSharedMutex> lock(m_mutex);
    std::vector<Impl*>& list = this->*member;
    auto it = std::find(list.begin(), list.end(), stream);
    if (it == list.end()) return nullptr;
    Impl* found = *it;
    list.erase(it);
    return found;
  }

  Config m_config;
  Utils::StdSharedMutex m_mutex;
  std::vector<AudioSendStreamImpl*> m_send VX_GUARDED_BY(m_mutex);
  // Holds the sources whose stream was destroyed and not created again; such entries last as long
  // as the call.
  std::map<uint32_t, AudioSendStreamImpl::RtpState> m_suspended VX_GUARDED_BY(m_mutex); // by source
  std::vector<AudioReceiveStreamImpl*> m_receive VX_GUARDED_BY(m_mutex);
  std::vector<VideoSendStreamImpl*> m_videoSend VX_GUARDED_BY(m_mutex);
  std::map<uint32_t, VideoSendStreamImpl::SourceState>
      m_videoSuspended VX_GUARDED_BY(m_mutex); // by source
  std::vector<VideoReceiveStreamImpl*> m_videoReceive VX_GUARDED_BY(m_mutex);
};

class CallFactory : public CallFactoryInterface {
public:
  Call* CreateCall(const Call::Config& config) override { return Call::Create(config); }
};

} // namespace

// The caller owns the result and has to delete it.
Call* Call::Create(const Config& config) {
  return new CallImpl(config);
}

std::unique_ptr<CallFactoryInterface> CreateCallFactory() {
  return std::unique_ptr<CallFactoryInterface>(new CallFactory);
}

} // namespace vxmedia
