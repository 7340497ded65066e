#pragma once

// The receive side of a video channel's slot: the stream that decodes one
// source's packets (through the media library's receive stream) into the
// slot's render stream, or only shows the empty picture while the bridge
// carries no video; and the VP8 payload reader the channel runs over every
// incoming video packet: whether the packet starts a key frame (a new
// receive stream starts only there) and that frame's size.

#include "ViE/RenderStream.h"
#include "ViE/Types.h"

#include "MediaLayer/VideoFrame.h"
#include "MediaLayer/WebRTCNames.h"

#include <atomic>
#include <cstdint>

namespace kvx {
namespace ViE {

class Channel;

// One received video stream of a channel's slot: the slot's render stream
// too. Started, stopped and asked for statistics on the engine thread;
// pictures arrive on the media library's decoding thread.
class ReceiveStream : public rtc::VideoSinkInterface<webrtc::VideoFrame>, public RenderStream {
public:
  struct Config {
    uint32_t type = 0;                      // receive slot
    webrtc::Call* call = nullptr;           // makes and destroys the library's stream
    webrtc::Transport* transport = nullptr; // the stream's RTCP
    uint32_t localSSRC = 0;
    uint32_t remoteSSRC = 0;
    bool noMedia = false;    // a placeholder showing the empty picture
    bool peerToPeer = false; // the codec comes from the peer-to-peer override

    bool operator==(const Config& o) const {
      return type == o.type && call == o.call && transport == o.transport &&
             localSSRC == o.localSSRC && remoteSSRC == o.remoteSSRC && noMedia == o.noMedia &&
             peerToPeer == o.peerToPeer;
    }
    bool operator!=(const Config& o) const { return !(*this == o); }
  };

  ReceiveStream(Channel* channel, const StreamSource& source);
  // Leaves the library's stream alone: the owner stops first.
  ~ReceiveStream() override;

  // Stops a running stream first; on failure the stream is stopped and a
  // plain std::exception thrown (the channel logs it with its packet).
  void start(const Config& config);
  void stop();
  bool running() const { return m_running; }
  const Config& config() const { return m_config; }
  // Leaves `stats` untouched without a library stream.
  void getStats(StreamStats& stats);

  // Decoding thread.
  void OnFrame(const webrtc::VideoFrame& frame) override;

private:
  void startLocked();

  Config m_config;
  bool m_running = false;
  webrtc::VideoReceiveStream* m_stream = nullptr;
  // The first decoded picture since start was logged (decoding thread).
  std::atomic<bool> m_decoded{false};
};

// The VP8 payload descriptor (RFC 7741) and, for the first packet of a key
// frame, the key-frame header (RFC 6386). Throws VoIPException on a
// payload too short for what its descriptor announces.
class Payload {
public:
  Payload(const unsigned char* data, unsigned size);

  // The packet holds the start of a key frame: the descriptor's S bit,
  // partition 0, the frame tag's key-frame bit (inverted: 0) and the start
  // code. A continuation packet that happens to hold the start code's
  // bytes does not start one.
  bool isKeyFrame() const { return m_keyFrame; }
  bool isStartOfPartition() const { return m_startOfPartition; }
  // Key frames only: 14-bit width and height (scaling bits dropped).
  unsigned frameWidth() const { return m_width; }
  unsigned frameHeight() const { return m_height; }

private:
  bool m_keyFrame = false;
  bool m_startOfPartition = false;
  unsigned m_width = 0;
  unsigned m_height = 0;
};

} // namespace ViE
} // namespace kvx
