#pragma once

// The receive side of VP8 over RTP: the packets of one source, kept until
// their frame is whole (bounded in packets and in time), and the frame
// assembler that hands out whole frames in decoding order: nothing before a
// key frame, a delta frame only when it continues the last one handed out
// (picture id, or sequence numbers when the sender sets no picture id), a
// later whole key frame in place of a chain that cannot be continued.

#include "MediaLayer/Vp8Rtp.h"

#include <cstdint>
#include <map>
#include <vector>

namespace vxmedia {

// Unwraps 16-bit sequence numbers into a running 64-bit count, taking the
// nearer of the two directions from the highest number seen (a packet
// reordered back over the start counts below zero).
class SeqUnwrapper {
public:
  int64_t Unwrap(uint16_t seq);
  // What `seq` would unwrap to, without moving.
  int64_t Peek(uint16_t seq) const;

private:
  int64_t m_last = 0;
  bool m_started = false;
};

struct AssembledFrame {
  std::vector<uint8_t> data; // the VP8 frame, descriptors removed
  uint32_t timestamp = 0;
  bool keyFrame = false;
  int width = 0, height = 0; // key frames
  int pictureId = -1;
  int64_t firstSeq = 0, lastSeq = 0; // unwrapped
  size_t packets = 0;
};

class VideoPacketBuffer {
public:
  struct Config {
    size_t maxPackets = 2048;
    int64_t maxAgeMs = 3000;
  };
  enum class Result { kStored, kDuplicate, kStale, kMalformed };

  VideoPacketBuffer() : VideoPacketBuffer(Config()) {}
  explicit VideoPacketBuffer(const Config& config) : m_config(config) {}

  // One RTP packet's payload (descriptor and VP8 data), its unwrapped
  // sequence number, time stamp and marker. A packet at or before the last
  // frame handed out is stale.
  Result Insert(int64_t seq, uint32_t timestamp, bool marker, const uint8_t* payload, size_t size,
                int64_t nowMs);
  // The next frame to decode; false when none is ready.
  bool Pop(AssembledFrame* out);
  // True once since packets of frames not yet handed out were dropped
  // (the bounds), so the chain may be broken.
  bool TakeDropped();
  // Whole frames wait behind one that cannot be decoded yet.
  bool stalled() const { return !m_complete.empty(); }
  bool started() const { return m_haveLast; }
  int64_t lastSeq() const { return m_lastSeq; }
  size_t size() const { return m_packets.size(); }
  // Starts again as if nothing was received (a new key frame is needed).
  void Reset();

private:
  struct Packet {
    uint32_t timestamp = 0;
    bool marker = false;
    bool frameStart = false;
    bool keyStart = false;
    int width = 0, height = 0;
    int pictureId = -1;
    int64_t arrivalMs = 0;
    std::vector<uint8_t> vp8;
  };
  struct Span {
    int64_t last;
    bool key;
  };

  void findFrame(int64_t seq);
  void emit(int64_t first, int64_t last, AssembledFrame* out);
  void dropUpTo(int64_t seq);
  void evict(int64_t nowMs);
  bool continues(const Packet& first, int64_t firstSeq) const;

  Config m_config;
  std::map<int64_t, Packet> m_packets;
  std::map<int64_t, Span> m_complete; // whole frames by first sequence number
  bool m_haveLast = false;
  int64_t m_lastSeq = 0;
  int m_lastPictureId = -1;
  bool m_dropped = false;
};

} // namespace vxmedia
