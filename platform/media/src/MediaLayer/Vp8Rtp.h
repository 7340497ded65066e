#pragma once

// VP8 over RTP (RFC 7741): the payload descriptor in front of every packet's
// share of a frame, the frame's split into packets, and the key-frame test
// on a frame's first packet (RFC 6386's frame tag and start code).

#include <cstddef>
#include <cstdint>

namespace vxmedia {

struct Vp8Descriptor {
  bool nonReference = false;     // N: no other frame refers to this one
  bool startOfPartition = false; // S
  uint8_t partitionId = 0;       // 0..7
  int pictureId = -1;            // -1 none; 7 or 15 bits as read
  bool longPictureId = true;     // written with 15 bits (M set)
  int tl0PicIdx = -1;            // -1 none
  int temporalId = -1;           // -1 none; 0..3
  bool layerSync = false;        // Y, with a temporal id
  int keyIdx = -1;               // -1 none; 0..31
};

constexpr size_t kVp8MaxDescriptorSize = 6;
// Largest RTP packet the layer's video senders make (header included).
constexpr size_t kVideoMaxPacketSize = 1200;
// RTP clock of video.
constexpr int kVideoClockRate = 90000;

// Bytes the descriptor takes when written (1 to 6).
size_t Vp8DescriptorSize(const Vp8Descriptor& d);
// Writes the descriptor into `out` (at least kVp8MaxDescriptorSize bytes);
// returns its size.
size_t WriteVp8Descriptor(const Vp8Descriptor& d, uint8_t* out);
// Reads a descriptor; `*offset` gets its size. False when it runs past the
// data or no VP8 byte follows it.
bool ParseVp8Descriptor(const uint8_t* data, size_t size, Vp8Descriptor* d, size_t* offset);

// Whether the VP8 bytes after a descriptor begin a key frame: the start of
// partition 0, the frame tag's inverse key-frame bit clear and the start
// code in place. A continuation packet never qualifies, whatever it holds.
bool Vp8StartsKeyFrame(const Vp8Descriptor& d, const uint8_t* vp8, size_t size);
// The picture size of a key frame's header (14 bits each, scaling bits
// dropped); false unless `vp8` starts a key frame's data.
bool Vp8KeyFrameSize(const uint8_t* vp8, size_t size, int* width, int* height);

// Splits one encoded frame into payloads of at most `maxPayload` bytes
// (descriptor included), of sizes as even as possible. The first carries
// S set and partition 0; every one carries the picture id of `first`.
class Vp8Packetizer {
public:
  Vp8Packetizer(const uint8_t* frame, size_t size, const Vp8Descriptor& first, size_t maxPayload);
  // 0 when the frame is empty or the limit leaves no room for data.
  size_t packets() const { return m_packets; }
  // Writes the next payload into `out` (room for `maxPayload` bytes) and
  // returns its size; 0 when all are written.
  size_t Next(uint8_t* out);
  bool done() const { return m_next >= m_packets; }

private:
  const uint8_t* m_frame;
  size_t m_size;
  Vp8Descriptor m_desc;
  size_t m_descSize;
  size_t m_packets = 0, m_next = 0, m_offset = 0;
};

} // namespace vxmedia
