/*
 * Collects VP8 packets by unwrapped sequence number and assembles them into whole frames. Insert
 * parses and stores a packet, applies the bounds, then looks for a frame the packet completes;
 * such frames are listed in m_complete by their first number. Pop picks from that list and records
 * what it handed out, which decides both which frame may follow and which packets are stale. There
 * is no lock, so calls on one object must not overlap.
 */
#include "MediaLayer/VideoPacketBuffer.h"

#include <algorithm>

namespace vxmedia {

int64_t SeqUnwrapper::Peek(uint16_t seq) const {
  if (!m_started) return seq;
  // The signed 16-bit difference picks the shorter way round: after 65534, number 2 gives a delta
  // of 4 and unwraps to 65538.
  const int16_t delta = static_cast<int16_t>(seq - static_cast<uint16_t>(m_last));
  return m_last + delta;
}

int64_t SeqUnwrapper::Unwrap(uint16_t seq) {
  const int64_t v = Peek(seq);
  // A late packet gets its lower number but does not pull the reference point back.
  m_last = m_started ? std::max(m_last, v) : v;
  m_started = true;
  return v;
}

VideoPacketBuffer::Result VideoPacketBuffer::Insert(int64_t seq, uint32_t timestamp, bool marker,
                                                    const uint8_t* payload, size_t size,
                                                    int64_t nowMs) {
  Vp8Descriptor d;
  size_t offset = 0;
  if (!payload || !ParseVp8Descriptor(payload, size, &d, &offset)) return Result::kMalformed;
  if (m_haveLast && seq <= m_lastSeq) return Result::kStale;
  auto at = m_packets.find(seq);
  if (at != m_packets.end()) return Result::kDuplicate;
  Packet p;
  p.timestamp = timestamp;
  p.marker = marker;
  // Later partitions also set the start flag, so partition 0 is needed to tell the start of a
  // frame.
  p.frameStart = d.startOfPartition && d.partitionId == 0;
  p.keyStart = Vp8StartsKeyFrame(d, payload + offset, size - offset);
  if (p.keyStart) Vp8KeyFrameSize(payload + offset, size - offset, &p.width, &p.height);
  // Bit 0x10000 lies above the 15 bits of a long id and marks a short one, so continues() knows
  // where it wraps: short id 5 is stored as 0x10005.
  p.pictureId = d.pictureId >= 0 ? (d.longPictureId ? d.pictureId : d.pictureId | 0x10000) : -1;
  p.arrivalMs = nowMs;
  p.vp8.assign(payload + offset, payload + size);
  m_packets.emplace(seq, std::move(p));
  evict(nowMs);
  // The bounds may have evicted this very packet if its number was the lowest. findFrame indexes
  // with [], which would then create an empty entry.
  if (m_packets.count(seq)) findFrame(seq);
  return Result::kStored;
}

// Walks from a new packet to its frame's first packet and to its marker;
// a frame whose every packet is there joins the whole frames.
void VideoPacketBuffer::findFrame(int64_t seq) {
  // Runs for each stored packet, so arrival order does not matter: with 10 (start) and 12 (marker)
  // present, 11 walks back to 10 and on to 12, and the span 10 to 12 is entered.
  const uint32_t ts = m_packets[seq].timestamp;
  int64_t first = seq;
  for (;;) {
    const Packet& p = m_packets[first];
    if (p.frameStart) break;
    auto prev = m_packets.find(first - 1);
    if (prev == m_packets.end() || prev->second.timestamp != ts || prev->second.marker) return;
    --first;
  }
  int64_t last = seq;
  for (;;) {
    const Packet& p = m_packets[last];
    if (p.marker) break;
    auto next = m_packets.find(last + 1);
    if (next == m_packets.end() || next->second.timestamp != ts || next->second.frameStart) return;
    ++last;
  }
  m_complete[first] = Span{last, m_packets[first].keyStart};
}

bool VideoPacketBuffer::continues(const Packet& first, int64_t firstSeq) const {
  if (!m_haveLast) return false;
  if (first.pictureId >= 0 && m_lastPictureId >= 0) {
    const bool shortId = (first.pictureId & 0x10000) != 0;
    // Ids of different lengths cannot be compared, so the sequence numbers decide.
    if (shortId != ((m_lastPictureId & 0x10000) != 0)) return firstSeq == m_lastSeq + 1;
    const int mask = shortId ? 0x7f : 0x7fff;
    // The mask makes the id wrap: after short id 127, (127 + 1) & 0x7f = 0 is next. With matching
    // ids a gap in sequence numbers does not break the chain.
    return (first.pictureId & mask) == (((m_lastPictureId & mask) + 1) & mask);
  }
  return firstSeq == m_lastSeq + 1;
}

bool VideoPacketBuffer::Pop(AssembledFrame* out) {
  while (!m_complete.empty()) {
    auto f = m_complete.begin();
    const int64_t first = f->first, last = f->second.last;
    if (m_haveLast && first <= m_lastSeq) { // older than what was handed out
      m_complete.erase(f);
      continue;
    }
    // A whole frame at the front has all its packets in m_packets, since evict and dropUpTo trim
    // both maps together.
    if (f->second.key || continues(m_packets[first], first)) {
      emit(first, last, out);
      return true;
    }
    // The chain waits for missing packets; a whole key frame after them
    // starts a new one.
    auto key = std::find_if(m_complete.begin(), m_complete.end(),
                            [](const std::pair<const int64_t, Span>& s) { return s.second.key; });
    // The waiting frames stay listed; a later packet may still close the gap.
    if (key == m_complete.end()) return false;
    // With 20 handed out, 21 missing, a delta frame at 22 to 23 and a key frame at 30 to 32, the
    // key frame goes out and everything up to 32 is dropped, the delta frame included.
    emit(key->first, key->second.last, out);
    return true;
  }
  return false;
}

void VideoPacketBuffer::emit(int64_t first, int64_t last, AssembledFrame* out) {
  out->data.clear();
  const Packet& head = m_packets[first];
  out->timestamp = head.timestamp;
  out->keyFrame = head.keyStart;
  out->width = head.width;
  out->height = head.height;
  // Strips the short id mark, so 0x10005 goes out as 5.
  out->pictureId = head.pictureId < 0 ? -1 : head.pictureId & 0x7fff;
  out->firstSeq = first;
  out->lastSeq = last;
  out->packets = static_cast<size_t>(last - first + 1);
  for (int64_t s = first; s <= last; ++s) {
    const std::vector<uint8_t>& v = m_packets[s].vp8;
    out->data.insert(out->data.end(), v.begin(), v.end());
  }
  m_haveLast = true;
  m_lastSeq = last;
  m_lastPictureId = head.pictureId;
  // Must come last: `head` refers to a packet that this call erases.
  dropUpTo(last);
}

// Everything at or before a frame handed out is of no more use.
void VideoPacketBuffer::dropUpTo(int64_t seq) {
  // upper_bound takes `seq` itself along. m_complete is keyed by first number, which is never
  // above the last, so the emitted frame's entry goes too.
  m_packets.erase(m_packets.begin(), m_packets.upper_bound(seq));
  m_complete.erase(m_complete.begin(), m_complete.upper_bound(seq));
}

void VideoPacketBuffer::evict(int64_t nowMs) {
  // Packets leave from the lowest number up, and only when Insert runs. With a limit of 3000 ms,
  // one that arrived at 1000 survives at 4000 and goes at 4001.
  while (!m_packets.empty() && (m_packets.size() > m_config.maxPackets ||
                                m_packets.begin()->second.arrivalMs < nowMs - m_config.maxAgeMs)) {
    const int64_t seq = m_packets.begin()->first;
    m_packets.erase(m_packets.begin());
    // A whole frame that loses its first packet is whole no more.
    m_complete.erase(seq);
    m_dropped = true;
  }
}

bool VideoPacketBuffer::TakeDropped() {
  const bool d = m_dropped;
  m_dropped = false;
  return d;
}

// Clearing m_haveLast lifts the stale test, so lower sequence numbers are accepted again, and
// makes continues() refuse delta frames until a key frame is out.
void VideoPacketBuffer::Reset() {
  m_packets.clear();
  m_complete.clear();
  m_haveLast = false;
  m_lastSeq = 0;
  m_lastPictureId = -1;
  m_dropped = false;
}

} // namespace vxmedia
