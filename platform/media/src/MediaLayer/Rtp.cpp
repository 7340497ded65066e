/*
 * Converts RTP and RTCP datagrams to the structs of Rtp.h and back, keeping no state between
 * calls. Reading uses big-endian loads at offsets that are first compared with the bytes at hand.
 * Writing appends to a byte vector; most RTCP headers go out with a zero length that is patched
 * once the body is complete. WriteRtcp() puts the report first, lets writeFeedback() append the
 * middle packets and ends with BYE.
 */
#include "MediaLayer/Rtp.h"

#include <algorithm>

namespace vxmedia {
namespace {

uint16_t rd16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
// The top bytes are widened before the shift: as a plain int, a byte of 0x80 or more shifted by 24
// would reach the sign bit.
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void wr16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}
void wr32(std::vector<uint8_t>& o, uint32_t v) {
  wr16(o, static_cast<uint16_t>(v >> 16));
  wr16(o, static_cast<uint16_t>(v));
}
void put16(std::vector<uint8_t>& o, size_t at, uint16_t v) {
  o[at] = static_cast<uint8_t>(v >> 8);
  o[at + 1] = static_cast<uint8_t>(v);
}

// Starts a packet of the given count/format and type; its length is filled
// in by closePacket().
size_t openPacket(std::vector<uint8_t>& o, unsigned countOrFormat, uint8_t type) {
  // Kept as an offset, not a pointer, since later appends can move the vector's storage.
  const size_t start = o.size();
  o.push_back(static_cast<uint8_t>(0x80 | (countOrFormat & 0x1f)));
  o.push_back(type);
  wr16(o, 0);
  return start;
}
void closePacket(std::vector<uint8_t>& o, size_t start) {
  // The length field counts 32-bit words less one, so the body must already be whole words: a
  // 12-byte picture loss message gives 12 / 4 - 1 = 2.
  put16(o, start + 2, static_cast<uint16_t>((o.size() - start) / 4 - 1));
}

// Packs greedily in list order: a number up to 16 ahead of the open entry's pid becomes a mask
// bit, a repeat of pid is skipped, and others open a new entry. {100, 101, 103, 120} gives pid 100
// with mask 0b101, then pid 120 with mask 0.
void writeNack(uint32_t sender, const RtcpNack& nack, std::vector<uint8_t>& o) {
  if (nack.sequences.empty()) return;
  const size_t start = openPacket(o, 1, 205);
  wr32(o, sender);
  wr32(o, nack.mediaSsrc);
  // Zero can mean none because the 12 bytes written above precede the first entry.
  size_t entry = 0; // offset of the open entry, 0 = none
  uint16_t pid = 0, blp = 0;
  for (uint16_t seq : nack.sequences) {
    // Taken modulo 65536, so a run across the wrap stays in one entry: 0 after 65535 is 1 ahead.
    const uint16_t ahead = static_cast<uint16_t>(seq - pid);
    if (entry && ahead == 0) continue;
    if (entry && ahead <= 16) {
      blp = static_cast<uint16_t>(blp | 1u << (ahead - 1));
      put16(o, entry + 2, blp);
      continue;
    }
    entry = o.size();
    pid = seq;
    blp = 0;
    wr16(o, pid);
    wr16(o, 0);
  }
  closePacket(o, start);
}

void writeFeedback(const RtcpPacket& p, std::vector<uint8_t>& o) {
  for (const RtcpNack& n : p.nacks)
    writeNack(p.senderSsrc, n, o);
  for (uint32_t media : p.plis) {
    const size_t start = openPacket(o, 1, 206);
    wr32(o, p.senderSsrc);
    wr32(o, media);
    closePacket(o, start);
  }
  if (!p.firs.empty()) {
    const size_t start = openPacket(o, 4, 206);
    wr32(o, p.senderSsrc);
    // Each request names its source in its own 8-byte entry, so the shared media field stays 0.
    wr32(o, 0);
    for (const RtcpFir& f : p.firs) {
      wr32(o, f.ssrc);
      wr32(o, static_cast<uint32_t>(f.sequence) << 24);
    }
    closePacket(o, start);
  }
  if (p.hasRemb) {
    const size_t start = openPacket(o, 15, 206);
    wr32(o, p.senderSsrc);
    wr32(o, 0);
    o.insert(o.end(), {'R', 'E', 'M', 'B'});
    const size_t n = std::min<size_t>(p.remb.ssrcs.size(), 255);
    // Halves the rate until it fits 18 bits, dropping the low bits: 1000000 becomes mantissa
    // 250000 with exponent 2. The mantissa's top two bits share a byte with the exponent.
    unsigned exp = 0;
    uint64_t mantissa = p.remb.bitrateBps;
    while (mantissa >= (1u << 18)) {
      mantissa >>= 1;
      ++exp;
    }
    o.push_back(static_cast<uint8_t>(n));
    o.push_back(static_cast<uint8_t>(exp << 2 | mantissa >> 16));
    wr16(o, static_cast<uint16_t>(mantissa));
    for (size_t i = 0; i < n; ++i)
      wr32(o, p.remb.ssrcs[i]);
    closePacket(o, start);
  }
  for (const RtcpApp& a : p.apps) {
    const size_t start = openPacket(o, a.subtype, 204);
    wr32(o, a.ssrc);
    o.insert(o.end(), a.name, a.name + 4);
    o.insert(o.end(), a.data.begin(), a.data.end());
    // Measuring from the start of the vector works because the packets before this one ended on a
    // word boundary.
    while (o.size() % 4)
      o.push_back(0);
    closePacket(o, start);
  }
}

} // namespace

// The inverse of the packing in writeNack(): pid 100 with mask 0b101 gives 100, 101, 103. The cast
// wraps, so bit 0 of pid 65535 stands for 0.
void AppendNackEntry(uint16_t pid, uint16_t blp, std::vector<uint16_t>* out) {
  out->push_back(pid);
  for (unsigned bit = 0; bit < 16; ++bit)
    if (blp & (1u << bit)) out->push_back(static_cast<uint16_t>(pid + bit + 1));
}

// One running offset passes the CSRC list and the extension, then padding comes off the end.
// Fields are stored as they are read, so a false return can leave the header partly filled.
bool ParseRtp(const uint8_t* d, size_t n, RtpHeader* h) {
  if (n < 12 || (d[0] >> 6) != 2) return false;
  const size_t cc = d[0] & 0x0f;
  size_t off = 12 + 4 * cc;
  if (off > n) return false;
  h->marker = (d[1] & 0x80) != 0;
  h->payloadType = d[1] & 0x7f;
  h->sequence = rd16(d + 2);
  h->timestamp = rd32(d + 4);
  h->ssrc = rd32(d + 8);
  h->csrcs.clear();
  for (size_t i = 0; i < cc; ++i)
    h->csrcs.push_back(rd32(d + 12 + 4 * i));
  if (d[0] & 0x10) {
    if (off + 4 > n) return false;
    // The extension's length leaves out its own 4-byte header: a value of 2 skips 12 bytes.
    size_t extLen = 4 + 4 * static_cast<size_t>(rd16(d + off + 2));
    if (off + extLen > n) return false;
    off += extLen;
  }
  size_t padding = 0;
  if (d[0] & 0x20) {
    if (n == off) return false;
    // The count includes this last byte itself, hence zero is refused. Padding may fill all that
    // follows the header, leaving an empty payload.
    padding = d[n - 1];
    if (padding == 0 || padding > n - off) return false;
  }
  h->headerLength = off;
  h->payloadLength = n - off - padding;
  return true;
}

// Replaces what `out` held, so `payload` must not point into it.
void WriteRtp(const RtpHeader& h, const uint8_t* payload, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(12 + size);
  out->push_back(0x80);
  out->push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payloadType & 0x7f)));
  wr16(*out, h.sequence);
  wr32(*out, h.timestamp);
  wr32(*out, h.ssrc);
  out->insert(out->end(), payload, payload + size);
}

// In RTP this byte is the marker bit and payload type, so a marked packet of type 64 to 95 would
// also pass; streams sharing the port have to avoid those types.
bool IsRtcp(const uint8_t* d, size_t n) {
  return n >= 2 && d[1] >= 192 && d[1] <= 223;
}

// Packets of one kind add to the same lists, while senderSsrc is that of the last report read.
// After a false return `p` holds what was read before the failure.
bool ParseRtcp(const uint8_t* d, size_t n, RtcpPacket* p) {
  *p = RtcpPacket();
  size_t off = 0;
  bool first = true;
  while (off + 4 <= n) {
    const uint8_t* h = d + off;
    if ((h[0] >> 6) != 2) return false;
    const size_t count = h[0] & 0x1f;
    const uint8_t type = h[1];
    // At least 4 even for a length field of 0, so the loop moves on with each packet.
    const size_t len = 4 * (static_cast<size_t>(rd16(h + 2)) + 1);
    if (off + len > n) return false;
    const uint8_t* body = h + 4;
    const size_t bodyLen = len - 4;
    if (first && type != 200 && type != 201) return false;
    if (type == 200 || type == 201) {
      size_t need = 4 + (type == 200 ? 20 : 0) + 24 * count;
      if (bodyLen < need) return false;
      p->senderSsrc = rd32(body);
      size_t at = 4;
      if (type == 200) {
        p->hasSenderInfo = true;
        p->senderInfo.ntp = static_cast<uint64_t>(rd32(body + 4)) << 32 | rd32(body + 8);
        p->senderInfo.rtpTimestamp = rd32(body + 12);
        p->senderInfo.packetCount = rd32(body + 16);
        p->senderInfo.octetCount = rd32(body + 20);
        at = 24;
      }
      for (size_t i = 0; i < count; ++i, at += 24) {
        const uint8_t* b = body + at;
        ReportBlock r;
        r.ssrc = rd32(b);
        r.fractionLost = b[4];
        uint32_t lost = static_cast<uint32_t>(b[5]) << 16 | b[6] << 8 | b[7];
        // Extends the 24-bit sign: 0xfffffe becomes -2.
        r.cumulativeLost = (lost & 0x800000) ? static_cast<int32_t>(lost | 0xff000000u)
                                             : static_cast<int32_t>(lost);
        r.extendedHighestSeq = rd32(b + 8);
        r.jitter = rd32(b + 12);
        r.lastSr = rd32(b + 16);
        r.delaySinceLastSr = rd32(b + 20);
        p->reports.push_back(r);
      }
    } else if (type == 202) {
      // Chunks: SSRC, then items (type, length, text) up to a zero type, padded
      // to 32 bits.
      size_t at = 0;
      for (size_t c = 0; c < count; ++c) {
        if (at + 4 > bodyLen) return false;
        at += 4;
        for (;;) {
          if (at >= bodyLen) return false;
          uint8_t itemType = body[at];
          if (itemType == 0) {
            // Moves past the terminator to the next word boundary: from 5 to 8, and from 4 to 8 as
            // well.
            at = (at + 4) & ~static_cast<size_t>(3);
            break;
          }
          if (at + 2 > bodyLen || at + 2 + body[at + 1] > bodyLen) return false;
          if (itemType == 1 && c == 0)
            p->cname.assign(reinterpret_cast<const char*>(body + at + 2), body[at + 1]);
          at += 2 + body[at + 1];
        }
      }
    } else if (type == 203) {
      // A count of 0 is valid and leaves the source list empty; reason text after the sources is
      // not read.
      if (bodyLen < 4 * count) return false;
      p->bye = true;
      for (size_t i = 0; i < count; ++i)
        p->byeSsrcs.push_back(rd32(body + 4 * i));
    } else if (type == 204) {
      if (bodyLen < 8) return false;
      RtcpApp app;
      app.subtype = static_cast<uint8_t>(count);
      app.ssrc = rd32(body);
      std::copy(body + 4, body + 8, app.name);
      app.data.assign(body + 8, body + bodyLen);
      p->apps.push_back(std::move(app));
    } else if (type == 205 || type == 206) {
      // Feedback: sender SSRC, media SSRC, then the format's entries.
      if (bodyLen < 8) return false;
      const uint32_t media = rd32(body + 4);
      const uint8_t* fci = body + 8;
      const size_t fciLen = bodyLen - 8;
      if (type == 205 && count == 1) {
        RtcpNack nack;
        nack.mediaSsrc = media;
        for (size_t at = 0; at + 4 <= fciLen; at += 4)
          AppendNackEntry(rd16(fci + at), rd16(fci + at + 2), &nack.sequences);
        p->nacks.push_back(std::move(nack));
      } else if (type == 206 && count == 1) {
        p->plis.push_back(media);
      } else if (type == 206 && count == 4) {
        for (size_t at = 0; at + 8 <= fciLen; at += 8)
          p->firs.push_back({rd32(fci + at), fci[at + 4]});
      } else if (type == 206 && count == 15 && fciLen >= 8 && std::equal(fci, fci + 4, "REMB")) {
        const size_t n = fci[4];
        if (fciLen < 8 + 4 * n) return false;
        const unsigned exp = fci[5] >> 2;
        const uint64_t mantissa = static_cast<uint64_t>(fci[5] & 3) << 16 | rd16(fci + 6);
        // An 18-bit mantissa fits 64 bits for exponents up to 46; beyond that the bits that would
        // be shifted out are tested first.
        RtcpRemb remb;
        // Saturates what 64 bits cannot hold (a mantissa shifted past them).
        remb.bitrateBps = exp > 46 && (mantissa >> (64 - exp)) != 0 ? UINT64_MAX : mantissa << exp;
        for (size_t i = 0; i < n; ++i)
          remb.ssrcs.push_back(rd32(fci + 8 + 4 * i));
        p->hasRemb = true;
        p->remb = std::move(remb);
      }
    }
    first = false;
    off += len;
  }
  // Input too short for one packet fails here, as do leftover bytes too few for a header.
  return !first && off == n;
}

std::vector<uint8_t> WriteRtcp(const RtcpPacket& p) {
  std::vector<uint8_t> o;
  const size_t count = std::min<size_t>(p.reports.size(), 31);
  o.push_back(static_cast<uint8_t>(0x80 | count));
  o.push_back(p.hasSenderInfo ? 200 : 201);
  wr16(o, 0);
  wr32(o, p.senderSsrc);
  if (p.hasSenderInfo) {
    wr32(o, static_cast<uint32_t>(p.senderInfo.ntp >> 32));
    wr32(o, static_cast<uint32_t>(p.senderInfo.ntp));
    wr32(o, p.senderInfo.rtpTimestamp);
    wr32(o, p.senderInfo.packetCount);
    wr32(o, p.senderInfo.octetCount);
  }
  for (size_t i = 0; i < count; ++i) {
    const ReportBlock& r = p.reports[i];
    wr32(o, r.ssrc);
    // Clamped first, because masking alone would turn a count beyond 24 bits into an unrelated
    // one.
    uint32_t lost = static_cast<uint32_t>(std::max(-8388608, std::min(8388607, r.cumulativeLost)));
    wr32(o, static_cast<uint32_t>(r.fractionLost) << 24 | (lost & 0xffffff));
    wr32(o, r.extendedHighestSeq);
    wr32(o, r.jitter);
    wr32(o, r.lastSr);
    wr32(o, r.delaySinceLastSr);
  }
  // The report opens the vector, so its length sits at offset 2. A receiver report without blocks
  // is 8 bytes, length 1.
  put16(o, 2, static_cast<uint16_t>(o.size() / 4 - 1));
  if (!p.cname.empty()) {
    size_t start = o.size();
    o.push_back(0x81);
    o.push_back(202);
    wr16(o, 0);
    wr32(o, p.senderSsrc);
    size_t len = std::min<size_t>(p.cname.size(), 255);
    o.push_back(1);
    o.push_back(static_cast<uint8_t>(len));
    o.insert(o.end(), p.cname.begin(), p.cname.begin() + static_cast<long>(len));
    // The terminator is needed even on a word boundary, since ParseRtcp() refuses a chunk without
    // one. A 5-character name fills 16 bytes exactly; 6 characters take 20.
    o.push_back(0);
    while (o.size() % 4)
      o.push_back(0);
    put16(o, start + 2, static_cast<uint16_t>((o.size() - start) / 4 - 1));
  }
  writeFeedback(p, o);
  if (p.bye) {
    // With no source named, the sender itself is the one leaving.
    std::vector<uint32_t> ssrcs =
        p.byeSsrcs.empty() ? std::vector<uint32_t>{p.senderSsrc} : p.byeSsrcs;
    if (ssrcs.size() > 31) ssrcs.resize(31);
    o.push_back(static_cast<uint8_t>(0x80 | ssrcs.size()));
    o.push_back(203);
    // The header word cancels the "less one", so the length equals the number of sources.
    wr16(o, static_cast<uint16_t>(ssrcs.size()));
    for (uint32_t s : ssrcs)
      wr32(o, s);
  }
  return o;
}

} // namespace vxmedia
