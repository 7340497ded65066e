#include "MediaLayer/JitterBuffer.h"

#include <algorithm>
#include <cmath>

namespace vxmedia {
namespace {
// A concealed stretch longer than this (in steps) with nothing queued means
// the sender stopped: playout waits for the queue to fill again. A sender
// that only paused, or a network that held everything back, shows itself
// sooner, by the first packet it sends again (see insert), so this only has
// to outlast the bursts of loss a call lives through (1 s): stopping
// sooner turned every longer burst into silence and a fresh prefill, and
// the packets after it then played later than their turn.
const int kMaxUnderrun = 50;
// A sequence jump this large is a restarted sender, not loss.
const int64_t kRestartJump = 1000;
// How far back the transit times reach: long enough to keep the depth
// through one burst of jitter, short enough to give the latency back soon
// after it.
const int64_t kWindowUs = 1500000;
// Shrinking leaves out at most one packet in this many steps (a 25 % faster
// playout), which a listener hardly notices.
const int kAccelerateEvery = 4;
// Below the target for this many steps in a row (a playout that took a
// burst at its start, or a sender's clock a little slower), one step is
// concealed to grow back.
const int kGrowAfter = 25;
} // namespace

JitterBuffer::JitterBuffer(size_t maxPackets, size_t prefill)
    : m_max(maxPackets ? maxPackets : 1), m_prefill(prefill ? prefill : 1) {
  if (m_prefill > m_max) m_prefill = m_max;
  m_lastFloor = m_prefill;
  std::fill(std::begin(m_played), std::end(m_played), -1);
}

void JitterBuffer::reset() {
  m_packets.clear();
  m_haveLast = false;
  m_started = false;
  m_refillSteps = -1;
  m_havePlayed = false;
  m_underrun = 0;
  m_sinceAccelerate = 0;
  m_below = 0;
  m_draining = false;
  m_arrivals = m_impairedAt = 0;
  m_lastFloor = m_prefill;
  clearTransits();
  m_haveTs = false;
  m_haveTsSeq = false;
  std::fill(std::begin(m_played), std::end(m_played), -1);
}

int64_t JitterBuffer::unwrap(uint16_t s) {
  if (!m_haveLast) {
    m_haveLast = true;
    m_lastExt = s;
    return s;
  }
  int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(s - static_cast<uint16_t>(m_lastExt)));
  int64_t ext = m_lastExt + diff;
  if (ext > m_lastExt) m_lastExt = ext;
  return ext;
}

void JitterBuffer::noteTransit(uint32_t ts, int64_t arrivalUs, int clockRate, int64_t ext) {
  if (arrivalUs < 0 || clockRate <= 0) return;
  if (clockRate != m_clockRate) {
    m_clockRate = clockRate;
    clearTransits();
    m_haveTs = false;
    m_haveTsSeq = false;
    m_tsPerPacket = 0;
  }
  int64_t tsExt;
  if (!m_haveTs) {
    m_haveTs = true;
    m_lastTs = ts;
    m_tsExt = tsExt = 0;
  } else {
    const int32_t d = static_cast<int32_t>(ts - m_lastTs);
    tsExt = m_tsExt + d;
    if (d > 0) {
      m_lastTs = ts;
      m_tsExt = tsExt;
    }
  }
  // Packet length from two neighbours in sequence.
  if (m_haveTsSeq && ext > m_lastTsExtSeq && ext - m_lastTsExtSeq <= 10) {
    const int64_t per = (tsExt - m_lastTsExtValue) / (ext - m_lastTsExtSeq);
    if (per > 0 && per <= clockRate / 4) m_tsPerPacket = per;
  }
  if (!m_haveTsSeq || ext > m_lastTsExtSeq) {
    m_haveTsSeq = true;
    m_lastTsExtSeq = ext;
    m_lastTsExtValue = tsExt;
  }
  const int64_t sentUs = tsExt * 1000000 / clockRate;
  const Transit t{arrivalUs, arrivalUs - sentUs, m_transitNumber++};
  m_transits.push_back(t);
  while (!m_highest.empty() && m_highest.back().transitUs <= t.transitUs)
    m_highest.pop_back();
  m_highest.push_back(t);
  while (!m_lowest.empty() && m_lowest.back().transitUs >= t.transitUs)
    m_lowest.pop_back();
  m_lowest.push_back(t);
  while (m_transits.size() > kMaxTransits || m_transits.front().arrivalUs < arrivalUs - kWindowUs)
    m_transits.pop_front();
  // What left the window leaves the running highest and lowest.
  const uint64_t oldest = m_transits.front().number;
  while (m_highest.front().number < oldest)
    m_highest.pop_front();
  while (m_lowest.front().number < oldest)
    m_lowest.pop_front();
}

void JitterBuffer::clearTransits() {
  m_transits.clear();
  m_highest.clear();
  m_lowest.clear();
}

double JitterBuffer::packetMs() const {
  if (m_clockRate > 0 && m_tsPerPacket > 0)
    return static_cast<double>(m_tsPerPacket) * 1000 / m_clockRate;
  return 20;
}

void JitterBuffer::noteImpairment() {
  m_impairedAt = m_arrivals;
}

size_t JitterBuffer::floorPackets() const {
  // Without arrival times nothing is measured: the prefill. A stream starts
  // on it too: a network is clean only once it has been for a while.
  if (m_transits.size() < 2 || m_arrivals - m_impairedAt < kCleanPackets) return m_prefill;
  return std::min<size_t>(m_prefill, 2);
}

size_t JitterBuffer::targetPackets() const {
  size_t want = floorPackets();
  if (m_transits.size() > 1) {
    const int64_t lo = lowestTransit(), hi = highestTransit();
    // The latest packet of the window would have been in time, with one
    // packet to spare for the step it comes in.
    const double spreadPackets = static_cast<double>(hi - lo) / 1000 / packetMs();
    want = std::max(want, static_cast<size_t>(std::ceil(spreadPackets)) + 1);
  }
  // Room above the target for the steps between arrivals.
  const size_t most = m_max > 2 ? m_max - 2 : 1;
  return std::min(want, most);
}

size_t JitterBuffer::level() const {
  if (m_packets.empty()) return 0;
  const int64_t from = m_started || m_havePlayed ? m_next : m_packets.begin()->first;
  const int64_t last = m_packets.rbegin()->first;
  return last >= from ? static_cast<size_t>(last - from + 1) : 0;
}

double JitterBuffer::levelMs() const {
  return static_cast<double>(level()) * packetMs();
}

double JitterBuffer::targetMs() const {
  return static_cast<double>(targetPackets()) * packetMs();
}

JitterBuffer::Insert JitterBuffer::insert(uint16_t seq, uint32_t ts, uint8_t pt, const uint8_t* p,
                                          size_t n, int64_t arrivalUs, int clockRate) {
  const bool hadLast = m_haveLast;
  const int64_t newestSoFar = m_lastExt;
  int64_t ext = unwrap(seq);
  ++m_arrivals;
  // Anything but the packet after the newest so far: loss, reordering or a
  // copy on the way.
  if (hadLast && ext != newestSoFar + 1) noteImpairment();
  if (m_havePlayed && (ext - m_next > kRestartJump || m_next - ext > kRestartJump)) {
    reset();
    ext = unwrap(seq);
  }
  if (m_havePlayed && ext < m_next && ext >= m_committed && m_underrun > 0) {
    // One of the steps concealed over an empty queue was this packet's: the
    // sender only paused or the network held its packets back, and nothing
    // was lost. Playout starts again from it once the queue is deep enough,
    // instead of dropping it and what follows as late, and conceals on
    // meanwhile (the audio was going, it only comes later).
    takeBackConcealedSteps();
    m_started = false;
    m_refillSteps = m_underrun;
    m_underrun = 0;
  }
  if (m_havePlayed && ext < m_next) {
    // Its turn has gone: never played. A copy of one played is a duplicate;
    // a packet that comes after it was given up tells how late packets come
    // (within the bound: older ones are stale).
    if (m_played[ext & 255] == ext) {
      ++m_stats.duplicates;
      return Insert::Duplicate;
    }
    if (m_next - ext <= static_cast<int64_t>(m_max)) noteTransit(ts, arrivalUs, clockRate, ext);
    // In order but after its turn: the network is not as steady as the
    // floor assumed.
    noteImpairment();
    ++m_stats.late;
    return Insert::Late;
  }
  if (m_packets.count(ext)) {
    ++m_stats.duplicates;
    return Insert::Duplicate;
  }
  noteTransit(ts, arrivalUs, clockRate, ext);
  Packet& pk = m_packets[ext];
  pk.sequence = seq;
  pk.timestamp = ts;
  pk.payloadType = pt;
  pk.payload.assign(p, p + n);
  ++m_stats.inserted;
  Insert result = Insert::Inserted;
  // Bounded, in packets and in the time from the packet due to the newest:
  // the oldest go, and playout moves past them.
  const int64_t newest = m_packets.rbegin()->first;
  if (m_havePlayed && newest - m_next + 1 > static_cast<int64_t>(m_max))
    m_next = newest - static_cast<int64_t>(m_max) + 1;
  while (!m_packets.empty() && (m_packets.size() > m_max ||
                                m_packets.begin()->first <= newest - static_cast<int64_t>(m_max) ||
                                (m_havePlayed && m_packets.begin()->first < m_next))) {
    auto first = m_packets.begin();
    if (first->first == ext) result = Insert::Dropped;
    if (m_havePlayed && first->first >= m_next) m_next = first->first + 1;
    m_packets.erase(first);
    ++m_stats.overflow;
  }
  if (m_havePlayed) m_committed = std::max(m_committed, m_next);
  return result;
}

void JitterBuffer::takeBackConcealedSteps() {
  // Each was counted lost when it went by.
  const uint64_t steps = static_cast<uint64_t>(std::max<int64_t>(0, m_next - m_committed));
  m_stats.lost -= std::min(m_stats.lost, steps);
  m_next = m_committed;
}

bool JitterBuffer::mayStillCome(int64_t nowUs, size_t lvl, size_t target) const {
  // With later packets queued as deep as the target, it is lost: waiting
  // longer would only conceal more (the depth is where the network wants
  // it).
  if (lvl >= target) return false;
  if (nowUs < 0 || m_transits.empty() || m_clockRate <= 0 || !m_haveTsSeq) return true;
  const int64_t latest = highestTransit();
  const int64_t per = m_tsPerPacket > 0 ? m_tsPerPacket : m_clockRate / 50;
  const int64_t tsDue = m_lastTsExtValue + (m_next - m_lastTsExtSeq) * per;
  const int64_t sentUs = tsDue * 1000000 / m_clockRate;
  return nowUs < sentUs + latest;
}

JitterBuffer::Next JitterBuffer::pop(Packet* out, Packet* following, bool* hasFollowing,
                                     int64_t nowUs) {
  if (hasFollowing) *hasFollowing = false;
  const size_t target = targetPackets();
  if (!m_started) {
    // The span of what is queued counts, gaps included: a packet lost
    // before playout begins does not add its length to the delay for good.
    // (Not from the step after the last one played: after a long burst,
    // playout would begin at once with a packet or two.)
    if (m_packets.empty() ||
        m_packets.rbegin()->first - m_packets.begin()->first + 1 < static_cast<int64_t>(target)) {
      // Refilling after the steps concealed were taken back: the concealment
      // goes on, within the same bound as over an empty queue.
      if (m_refillSteps >= 0 && ++m_refillSteps <= kMaxUnderrun) {
        ++m_stats.stretched;
        return Next::Lost;
      }
      m_refillSteps = -1;
      return Next::Empty;
    }
    m_refillSteps = -1;
    m_started = true;
    m_underrun = 0;
    m_sinceAccelerate = 0;
    m_below = 0;
    m_draining = false;
    // After a pause, what is queued is all newer than what was played.
    m_next = m_committed = m_packets.begin()->first;
    m_havePlayed = true;
  }
  if (m_packets.empty()) {
    // Nothing came. Conceal; while the packet due may still come, without
    // giving it up (it is still played when only late: the delay grows by
    // a step).
    ++m_stats.underruns;
    if (++m_underrun > kMaxUnderrun) {
      m_started = false;
      takeBackConcealedSteps();
      return Next::Empty;
    }
    if (mayStillCome(nowUs, 0, target)) {
      ++m_stats.stretched;
    } else {
      ++m_next;
      ++m_stats.lost;
    }
    return Next::Lost;
  }
  m_underrun = 0;
  ++m_sinceAccelerate;
  size_t lvl = level();
  if (lvl < target) {
    if (++m_below >= kGrowAfter) {
      m_below = 0;
      ++m_stats.stretched;
      return Next::Lost;
    }
  } else {
    m_below = 0;
  }
  auto first = m_packets.begin();
  // Deeper than the network needs: leave packets out until the depth is the
  // target again (begun two packets above it, so that the steps between
  // arrivals do not set it off).
  if (lvl >= target + 2) m_draining = true;
  // The floor went down on a network found clean: the packet it no longer
  // needs is left out too.
  const size_t floor = floorPackets();
  if (floor < m_lastFloor && lvl > target) m_draining = true;
  m_lastFloor = floor;
  if (lvl <= target) m_draining = false;
  if (first->first == m_next && m_draining && m_sinceAccelerate >= kAccelerateEvery &&
      m_packets.size() > 1) {
    m_packets.erase(first);
    m_committed = ++m_next;
    ++m_stats.accelerated;
    m_sinceAccelerate = 0;
    --lvl;
    first = m_packets.begin();
  }
  if (first->first == m_next) {
    *out = std::move(first->second);
    m_played[first->first & 255] = first->first;
    m_packets.erase(first);
    m_committed = ++m_next;
    return Next::Ready;
  }
  // first->first > m_next: the packet due is missing; it may only be late.
  if (mayStillCome(nowUs, lvl, target)) {
    ++m_stats.stretched;
    return Next::Lost;
  }
  if (first->first == m_next + 1 && following && hasFollowing) {
    *following = first->second;
    *hasFollowing = true;
  }
  m_committed = ++m_next;
  ++m_stats.lost;
  return Next::Lost;
}

} // namespace vxmedia
