#pragma once

// A call: the audio streams that share one audio state, the video streams,
// and the packet receiver that routes incoming RTP by source and RTCP to
// every stream of the media type.

#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/VideoStreams.h"

#include <memory>

namespace vxmedia {

enum class MediaType { ANY, AUDIO, VIDEO, DATA };

class PacketReceiver {
public:
  enum DeliveryStatus { DELIVERY_OK, DELIVERY_UNKNOWN_SSRC, DELIVERY_PACKET_ERROR };
  // packetTimeUs: arrival time on the monotonic clock, or -1 for now.
  virtual DeliveryStatus DeliverPacket(MediaType type, const uint8_t* packet, size_t length,
                                       int64_t packetTimeUs) = 0;

protected:
  virtual ~PacketReceiver() = default;
};

// The event log of a call; this one records nothing.
class RtcEventLog {
public:
  virtual ~RtcEventLog() = default;
};
class RtcEventLogNull : public RtcEventLog {};

struct BitrateConstraints {
  int min_bitrate_bps = 0;
  int start_bitrate_bps = 300000;
  int max_bitrate_bps = -1;
};

class Call {
public:
  struct Config {
    explicit Config(RtcEventLog* log) : event_log(log) {}
    RtcEventLog* event_log;
    BitrateConstraints bitrate_config;
    RefPtr<AudioState> audio_state;
    AudioProcessing* audio_processing = nullptr;
  };

  static Call* Create(const Config& config);
  virtual ~Call() = default;

  // Null when the configuration cannot work (no transport, no factory, an
  // encoder the factory cannot make).
  virtual AudioSendStream* CreateAudioSendStream(const AudioSendStream::Config& config) = 0;
  virtual void DestroyAudioSendStream(AudioSendStream* stream) = 0;
  virtual AudioReceiveStream*
  CreateAudioReceiveStream(const AudioReceiveStream::Config& config) = 0;
  virtual void DestroyAudioReceiveStream(AudioReceiveStream* stream) = 0;
  // Null without a transport, an encoder factory, a payload type or a
  // source per layer.
  virtual VideoSendStream* CreateVideoSendStream(VideoSendStream::Config config,
                                                 VideoEncoderConfig encoderConfig) = 0;
  virtual void DestroyVideoSendStream(VideoSendStream* stream) = 0;
  // Null without a decoder or a remote source.
  virtual VideoReceiveStream* CreateVideoReceiveStream(VideoReceiveStream::Config config) = 0;
  virtual void DestroyVideoReceiveStream(VideoReceiveStream* stream) = 0;
  virtual PacketReceiver* Receiver() = 0;
};

class CallFactoryInterface {
public:
  virtual ~CallFactoryInterface() = default;
  virtual Call* CreateCall(const Call::Config& config) = 0;
};

std::unique_ptr<CallFactoryInterface> CreateCallFactory();

} // namespace vxmedia
