/*
 * Writes and reads the VP8 payload descriptor and cuts an encoded frame into RTP payloads.
 * Vp8Packetizer measures its descriptor once, derives the packet count from it, and each Next()
 * then writes the descriptor and the following share of the frame. Receiving goes the other way:
 * ParseVp8Descriptor yields the fields and the offset of the VP8 bytes, which Vp8StartsKeyFrame
 * takes together with them. The packetizer keeps a bare pointer to the frame, so the frame must
 * outlive it.
 */
#include "MediaLayer/Vp8Rtp.h"

#include <algorithm>
#include <cstring>

namespace vxmedia {

size_t Vp8DescriptorSize(const Vp8Descriptor& d) {
  const bool pid = d.pictureId >= 0, tl0 = d.tl0PicIdx >= 0;
  const bool tk = d.temporalId >= 0 || d.keyIdx >= 0;
  if (!pid && !tl0 && !tk) return 1;
  // Has to count exactly what WriteVp8Descriptor writes, since the packetizer reserves this many
  // bytes. A long picture id, a TL0 index and a temporal id give 2 + 2 + 1 + 1 = 6.
  return 2 + (pid ? (d.longPictureId ? 2 : 1) : 0) + (tl0 ? 1 : 0) + (tk ? 1 : 0);
}

size_t WriteVp8Descriptor(const Vp8Descriptor& d, uint8_t* out) {
  const bool pid = d.pictureId >= 0, tl0 = d.tl0PicIdx >= 0;
  const bool t = d.temporalId >= 0, k = d.keyIdx >= 0;
  const bool x = pid || tl0 || t || k;
  out[0] = static_cast<uint8_t>((x ? 0x80 : 0) | (d.nonReference ? 0x20 : 0) |
                                (d.startOfPartition ? 0x10 : 0) | (d.partitionId & 7));
  if (!x) return 1;
  size_t n = 2;
  out[1] =
      static_cast<uint8_t>((pid ? 0x80 : 0) | (tl0 ? 0x40 : 0) | (t ? 0x20 : 0) | (k ? 0x10 : 0));
  if (pid) {
    if (d.longPictureId) {
      // The top bit marks the 15-bit form, high byte first: picture id 300 (0x12C) becomes 0x81
      // 0x2C.
      out[n++] = static_cast<uint8_t>(0x80 | ((d.pictureId >> 8) & 0x7f));
      out[n++] = static_cast<uint8_t>(d.pictureId);
    } else {
      out[n++] = static_cast<uint8_t>(d.pictureId & 0x7f);
    }
  }
  if (tl0) out[n++] = static_cast<uint8_t>(d.tl0PicIdx);
  if (t || k)
    out[n++] = static_cast<uint8_t>((t ? (d.temporalId & 3) << 6 : 0) |
                                    (t && d.layerSync ? 0x20 : 0) | (k ? d.keyIdx & 0x1f : 0));
  return n;
}

// Each optional field is bounds-checked before it is read. On false, `*d` may be partly filled and
// `*offset` is untouched.
bool ParseVp8Descriptor(const uint8_t* p, size_t size, Vp8Descriptor* d, size_t* offset) {
  if (size < 1) return false;
  *d = Vp8Descriptor();
  d->nonReference = (p[0] & 0x20) != 0;
  d->startOfPartition = (p[0] & 0x10) != 0;
  d->partitionId = p[0] & 7;
  size_t n = 1;
  if (p[0] & 0x80) {
    if (size < 2) return false;
    const uint8_t ext = p[1];
    n = 2;
    if (ext & 0x80) {
      if (size < n + 1) return false;
      if (p[n] & 0x80) {
        if (size < n + 2) return false;
        d->pictureId = (p[n] & 0x7f) << 8 | p[n + 1];
        d->longPictureId = true;
        n += 2;
      } else {
        d->pictureId = p[n] & 0x7f;
        d->longPictureId = false;
        n += 1;
      }
    }
    if (ext & 0x40) {
      if (size < n + 1) return false;
      d->tl0PicIdx = p[n++];
    }
    if (ext & 0x30) {
      if (size < n + 1) return false;
      if (ext & 0x20) {
        d->temporalId = p[n] >> 6;
        d->layerSync = (p[n] & 0x20) != 0;
      }
      if (ext & 0x10) d->keyIdx = p[n] & 0x1f;
      ++n;
    }
  }
  if (size <= n) return false; // a descriptor with no VP8 data after it
  *offset = n;
  return true;
}

bool Vp8KeyFrameSize(const uint8_t* v, size_t size, int* width, int* height) {
  // Frame tag (3 bytes, bit 0 clear for a key frame), start code, then the
  // two 16-bit little-endian sizes.
  if (size < 10 || (v[0] & 1) != 0 || v[3] != 0x9d || v[4] != 0x01 || v[5] != 0x2a) return false;
  *width = (v[7] << 8 | v[6]) & 0x3fff;
  *height = (v[9] << 8 | v[8]) & 0x3fff;
  return true;
}

bool Vp8StartsKeyFrame(const Vp8Descriptor& d, const uint8_t* vp8, size_t size) {
  int w = 0, h = 0;
  return d.startOfPartition && d.partitionId == 0 && Vp8KeyFrameSize(vp8, size, &w, &h);
}

Vp8Packetizer::Vp8Packetizer(const uint8_t* frame, size_t size, const Vp8Descriptor& first,
                             size_t maxPayload)
    : m_frame(frame), m_size(size), m_desc(first), m_descSize(Vp8DescriptorSize(first)) {
  m_desc.startOfPartition = true;
  m_desc.partitionId = 0;
  if (size == 0 || maxPayload <= m_descSize) return;
  const size_t room = maxPayload - m_descSize;
  // Rounded up, so that no even share exceeds `room`: 3001 bytes with room for 1194 need 3
  // packets, which Next() fills with 1001, 1000 and 1000 bytes.
  m_packets = (size + room - 1) / room;
}

size_t Vp8Packetizer::Next(uint8_t* out) {
  if (m_next >= m_packets) return 0;
  // Even shares: the first (size % packets) packets take one byte more.
  const size_t share = m_size / m_packets + (m_next < m_size % m_packets ? 1 : 0);
  const size_t d = WriteVp8Descriptor(m_desc, out);
  std::memcpy(out + d, m_frame + m_offset, share);
  m_offset += share;
  ++m_next;
  // Only the first packet carries S; the rest repeat the descriptor otherwise unchanged, so its
  // size stays m_descSize.
  m_desc.startOfPartition = false;
  return d + share;
}

} // namespace vxmedia
