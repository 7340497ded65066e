#pragma once

// The work of the media layer's video RTP fuzz targets, shared with the test
// that replays their seed corpora:
// - vp8PayloadFuzzOne: a VP8 payload (descriptor and data): what reads is
//   written and read back the same; key-frame sizes stay within 14 bits; the
//   data split into packets (limit from the first byte) joins up again;
// - videoAssemblerFuzzOne: a run of RTP packets (each prefixed by a 16-bit
//   big-endian length, then a 16-bit count of milliseconds to wait) into a
//   receiver: frames come out in order, no larger than what went in, and the
//   receiver's RTCP reads;
// - videoFeedbackFuzzOne: a compound RTCP packet: its feedback (NACK, PLI,
//   FIR, REMB, APP) written and read back the same, then handed to a sender.
// Each returns false when an invariant broke.

#include "MediaLayer/Rtp.h"
#include "MediaLayer/VideoRtp.h"
#include "MediaLayer/Vp8Rtp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace vxfuzz {

inline bool vp8PayloadFuzzOne(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return true;
  // A copy the size of the input: reading past it is caught.
  std::vector<uint8_t> in(data, data + size);
  vxmedia::Vp8Descriptor d;
  size_t offset = 0;
  if (vxmedia::ParseVp8Descriptor(in.data(), in.size(), &d, &offset)) {
    if (offset < 1 || offset > vxmedia::kVp8MaxDescriptorSize || offset >= size) return false;
    uint8_t out[vxmedia::kVp8MaxDescriptorSize];
    const size_t n = vxmedia::WriteVp8Descriptor(d, out);
    // An extension byte announcing no field is legal and carries nothing:
    // the writer leaves it out.
    const bool emptyExtension = offset == 2 && (in[0] & 0x80) && (in[1] & 0xF0) == 0;
    if (n != offset && !(emptyExtension && n == 1)) return false;
    vxmedia::Vp8Descriptor again;
    size_t offset2 = 0;
    std::vector<uint8_t> rewritten(out, out + n);
    rewritten.push_back(0);
    if (!vxmedia::ParseVp8Descriptor(rewritten.data(), rewritten.size(), &again, &offset2) ||
        offset2 != n || again.pictureId != d.pictureId || again.tl0PicIdx != d.tl0PicIdx ||
        again.temporalId != d.temporalId || again.keyIdx != d.keyIdx ||
        again.startOfPartition != d.startOfPartition || again.partitionId != d.partitionId ||
        again.nonReference != d.nonReference)
      return false;
    int w = -1, h = -1;
    if (vxmedia::Vp8KeyFrameSize(in.data() + offset, size - offset, &w, &h) &&
        (w < 0 || w > 0x3fff || h < 0 || h > 0x3fff))
      return false;
    (void)vxmedia::Vp8StartsKeyFrame(d, in.data() + offset, size - offset);
  }
  if (size == 0) return true;
  const size_t limit = 1 + in[0] * 5u;
  vxmedia::Vp8Descriptor first;
  first.pictureId = size & 0x7fff;
  vxmedia::Vp8Packetizer p(in.data(), in.size(), first, limit);
  std::vector<uint8_t> joined, packet(limit);
  while (!p.done()) {
    const size_t n = p.Next(packet.data());
    if (n == 0 || n > limit) return false;
    vxmedia::Vp8Descriptor r;
    size_t at = 0;
    if (!vxmedia::ParseVp8Descriptor(packet.data(), n, &r, &at)) return false;
    joined.insert(joined.end(), packet.begin() + static_cast<long>(at),
                  packet.begin() + static_cast<long>(n));
  }
  return p.packets() == 0 || joined == in;
}

inline bool videoAssemblerFuzzOne(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return true;
  vxmedia::VideoRtpReceiver::Config c;
  c.localSsrc = 2;
  c.remoteSsrc = 1;
  c.buffer.maxPackets = 64;
  c.buffer.maxAgeMs = 1000;
  vxmedia::VideoRtpReceiver r(c);
  int64_t nowUs = 1000000;
  size_t at = 0, fed = 0;
  bool haveLast = false;
  int64_t lastSeq = 0;
  std::vector<uint8_t> rtcp;
  while (at + 4 <= size) {
    size_t n = static_cast<size_t>(data[at] << 8 | data[at + 1]);
    nowUs += static_cast<int64_t>(data[at + 2] << 8 | data[at + 3]) * 1000;
    at += 4;
    n = std::min(n, size - at);
    std::vector<uint8_t> packet(data + at, data + at + n);
    at += n;
    vxmedia::RtpHeader h;
    if (vxmedia::ParseRtp(packet.data(), packet.size(), &h)) {
      r.OnRtp(h, packet.data(), packet.size(), nowUs);
      fed += packet.size();
    }
    vxmedia::AssembledFrame f;
    while (r.PopFrame(&f)) {
      if ((haveLast && f.firstSeq <= lastSeq) || f.lastSeq < f.firstSeq || f.data.size() > fed)
        return false;
      haveLast = true;
      lastSeq = f.lastSeq;
    }
    if (r.MakeRtcp(nowUs, &rtcp)) {
      vxmedia::RtcpPacket p;
      if (!vxmedia::ParseRtcp(rtcp.data(), rtcp.size(), &p)) return false;
    }
  }
  return true;
}

inline std::set<uint16_t> nackSet(const vxmedia::RtcpPacket& p) {
  std::set<uint16_t> s;
  for (const auto& n : p.nacks)
    s.insert(n.sequences.begin(), n.sequences.end());
  return s;
}

inline bool videoFeedbackFuzzOne(const uint8_t* data, size_t size) {
  if (size > 4096) return true;
  std::vector<uint8_t> in(data, data + size);
  vxmedia::RtcpPacket p;
  if (!vxmedia::ParseRtcp(in.data(), in.size(), &p)) return true;
  const auto again = vxmedia::WriteRtcp(p);
  vxmedia::RtcpPacket q;
  if (!vxmedia::ParseRtcp(again.data(), again.size(), &q)) return false;
  if (nackSet(p) != nackSet(q) || p.plis != q.plis || p.firs.size() != q.firs.size() ||
      p.hasRemb != q.hasRemb || p.apps.size() != q.apps.size())
    return false;
  for (size_t i = 0; i < p.firs.size(); ++i)
    if (p.firs[i].ssrc != q.firs[i].ssrc || p.firs[i].sequence != q.firs[i].sequence) return false;
  if (p.hasRemb && (q.remb.ssrcs != p.remb.ssrcs || q.remb.bitrateBps > p.remb.bitrateBps ||
                    (p.remb.bitrateBps < (1ull << 63) && q.remb.bitrateBps != p.remb.bitrateBps)))
    return false;
  for (size_t i = 0; i < p.apps.size(); ++i)
    if (p.apps[i].subtype != q.apps[i].subtype || p.apps[i].data != q.apps[i].data ||
        std::memcmp(p.apps[i].name, q.apps[i].name, 4) != 0)
      return false;
  // The sender takes whatever arrives.
  vxmedia::VideoRtpSender::Config c;
  c.ssrc = p.nacks.empty() ? 1 : p.nacks.front().mediaSsrc;
  vxmedia::VideoRtpSender s(c);
  std::vector<uint8_t> frame(3000, 0x5a);
  s.SendFrame(frame.data(), frame.size(), 0, true, false, 0);
  vxmedia::Pacer::Packet packet;
  while (s.NextPacket(100000, &packet))
    s.Recycle(std::move(packet));
  s.OnRtcp(p, 200000);
  while (s.NextPacket(10000000, &packet))
    if (packet.bytes.size() > vxmedia::kVideoMaxPacketSize) return false;
  return true;
}

} // namespace vxfuzz
