#include "MediaLayer/VideoRtpFeedback.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vxmedia {

// ---- NACK --------------------------------------------------------------------

bool NackTracker::OnPacket(int64_t seq, int64_t nowMs) {
  if (!m_started) {
    m_started = true;
    m_highest = seq;
    return false;
  }
  if (seq <= m_highest) {
    auto it = m_missing.find(seq);
    if (it == m_missing.end()) {
      // A duplicate of a hole filled after one request: the fill was the
      // late original, this is the resend.
      for (Filled& f : m_filled)
        if (f.seq == seq && !f.corrected) {
          m_samples[f.sample] = std::max<int64_t>(0, nowMs - f.askedMs);
          f.corrected = true;
          break;
        }
      return false;
    }
    const Entry& e = it->second;
    if (e.retries == 1) addSample(nowMs - e.lastSentMs, seq, e.lastSentMs);
    if (e.retries > 0) noteAsked(nowMs - e.firstAskedMs > retryAfterMs(m_rttHintMs));
    m_missing.erase(it);
    return true;
  }
  if (static_cast<uint64_t>(seq - m_highest - 1) > m_config.maxMissing) {
    // More missing than can be asked for: a key frame is the way on.
    m_missing.clear();
    m_gaveUp = true;
  } else {
    for (int64_t s = m_highest + 1; s < seq; ++s)
      m_missing.emplace(s, Entry{nowMs, -1, -1, 0, false});
    while (m_missing.size() > m_config.maxMissing) {
      m_missing.erase(m_missing.begin());
      m_gaveUp = true;
    }
  }
  m_highest = seq;
  return false;
}

void NackTracker::addSample(int64_t ms, int64_t seq, int64_t askedMs) {
  const size_t at = m_sampleCount++ % kSamples;
  m_samples[at] = std::max<int64_t>(0, ms);
  m_filled.push_back(Filled{seq, askedMs, at, false});
  // A resend comes within a repair time or so; older fills need no
  // correction any more, and their slot is taken by then.
  while (m_filled.size() > kSamples)
    m_filled.pop_front();
}

void NackTracker::noteAsked(bool repeated) {
  constexpr size_t kWindow = 50;
  m_asked.push_back(repeated);
  m_repeated += repeated;
  if (m_asked.size() > kWindow) {
    m_repeated -= m_asked.front();
    m_asked.pop_front();
  }
}

int64_t NackTracker::repairMs(int64_t rttMs) const {
  if (m_sampleCount == 0) return std::max<int64_t>(1, rttMs);
  const size_t n = std::min(m_sampleCount, kSamples);
  // The second slowest: one repair held up once (a stalled thread) does
  // not hold every repeat back for the next sixteen.
  int64_t first = 0, second = 0;
  for (size_t i = 0; i < n; ++i) {
    if (m_samples[i] > first) {
      second = first;
      first = m_samples[i];
    } else if (m_samples[i] > second) {
      second = m_samples[i];
    }
  }
  return std::max<int64_t>(1, n > 1 ? second : first);
}

int64_t NackTracker::retryAfterMs(int64_t rttMs) const {
  // Once a round trip: repeating sooner on a short measured repair floods
  // the sender with resends while a burst takes them all, and its queue,
  // resends first, then holds the picture up after the burst.
  return std::max<int64_t>(1, rttMs);
}

std::vector<uint16_t> NackTracker::Due(int64_t nowMs, int64_t rttMs, int64_t stillSinceMs) {
  std::vector<uint16_t> due;
  m_rttHintMs = rttMs;
  const int64_t retryAfter = retryAfterMs(rttMs);
  const int64_t repair = repairMs(rttMs);
  const bool earlyAllowed =
      m_config.freezeBudgetMs > 0 && stillSinceMs >= 0 &&
      static_cast<double>(m_repeated) <=
          m_config.earlyRepeatMaxShare * static_cast<double>(std::max<size_t>(m_asked.size(), 10));
  bool first = true; // the oldest hole still open holds the picture
  for (auto next = m_missing.begin(); next != m_missing.end();) {
    auto it = next++;
    Entry& e = it->second;
    const int64_t wait = retryAfter;
    const bool waited = e.lastSentMs < 0 || nowMs - e.lastSentMs >= wait;
    if (nowMs - e.firstMs > m_config.maxAgeMs || (waited && e.retries >= m_config.maxRetries)) {
      if (e.retries > 0) noteAsked(true);
      m_missing.erase(it);
      m_gaveUp = true;
      continue;
    }
    const bool oldest = first;
    first = false;
    bool early = false;
    if (!waited && oldest && earlyAllowed && !e.early && e.retries == 1) {
      // The regular repeat's repair would end past the budget, the first
      // request's would not; a repeat now still ends within it.
      const int64_t deadline = stillSinceMs + m_config.freezeBudgetMs;
      const int64_t margin = std::max<int64_t>(2, repair / 8);
      early = e.lastSentMs + wait + repair > deadline && e.lastSentMs + repair <= deadline &&
              nowMs >= e.lastSentMs + margin &&
              nowMs + repair + std::max(margin, m_config.earlyWindowMs) >= deadline &&
              nowMs + repair <= deadline;
    }
    if (waited || early) {
      due.push_back(static_cast<uint16_t>(it->first));
      if (e.retries == 0) {
        ++m_uniqueRequests;
        e.firstAskedMs = nowMs;
      }
      ++e.retries;
      ++m_requests;
      e.lastSentMs = nowMs;
      e.early = e.early || early;
    }
  }
  return due;
}

void NackTracker::ClearUpTo(int64_t seq) {
  m_missing.erase(m_missing.begin(), m_missing.upper_bound(seq));
}

bool NackTracker::TakeGaveUp() {
  const bool g = m_gaveUp;
  m_gaveUp = false;
  return g;
}

// ---- key frames ----------------------------------------------------------------

bool KeyFrameRequester::Due(int64_t nowMs) {
  if (!m_pending || (m_sentOnce && nowMs - m_lastMs < m_interval)) return false;
  m_sentOnce = true;
  m_lastMs = nowMs;
  ++m_sent;
  return true;
}

// ---- send history --------------------------------------------------------------

void SendHistory::Put(uint16_t seq, const uint8_t* packet, size_t size, int64_t nowMs) {
  while (!m_packets.empty() &&
         (m_packets.size() >= m_maxPackets || m_packets.front().putMs < nowMs - m_maxAgeMs)) {
    m_spare.push_back(std::move(m_packets.front().bytes));
    m_packets.pop_front();
  }
  // Numbers go up by one per packet; anything else starts the history anew.
  if (!m_packets.empty() && static_cast<uint16_t>(m_packets.back().seq + 1) != seq) {
    for (auto& p : m_packets)
      m_spare.push_back(std::move(p.bytes));
    m_packets.clear();
  }
  std::vector<uint8_t> bytes;
  if (!m_spare.empty()) {
    bytes = std::move(m_spare.back());
    m_spare.pop_back();
  }
  bytes.assign(packet, packet + size);
  m_packets.push_back(Stored{seq, nowMs, -1, 0, std::move(bytes), false});
}

const std::vector<uint8_t>* SendHistory::Resend(uint16_t seq, int64_t nowMs, int64_t roundMs,
                                                uint32_t requester, int64_t repeatMs) {
  if (m_packets.empty()) return nullptr;
  const size_t index = static_cast<uint16_t>(seq - m_packets.front().seq);
  if (index >= m_packets.size()) return nullptr;
  Stored& s = m_packets[index];
  if (s.putMs < nowMs - m_maxAgeMs) return nullptr;
  // The first request is answered at once; a repeat once its round is over.
  if (s.lastAnsweredMs >= 0) {
    const int64_t since = nowMs - s.lastAnsweredMs;
    const int64_t gate = requester == s.answered && repeatMs >= 0 ? repeatMs : roundMs;
    if (since < gate) return nullptr;
  }
  // However the requests come (many receivers, forged ones, one that asks
  // without end), a packet goes again a bounded number of times.
  if (s.resends >= m_maxResends) return nullptr;
  ++s.resends;
  s.lastAnsweredMs = nowMs;
  s.answered = requester;
  return &s.bytes;
}

bool SendHistory::FirstRequest(uint16_t seq) {
  if (m_packets.empty()) return false;
  const size_t index = static_cast<uint16_t>(seq - m_packets.front().seq);
  if (index >= m_packets.size() || m_packets[index].requested) return false;
  m_packets[index].requested = true;
  return true;
}

// ---- pacer ---------------------------------------------------------------------

void Pacer::Enqueue(const uint8_t* data, size_t size, bool retransmit, int64_t nowUs) {
  Packet p;
  if (!m_spare.empty()) {
    p.bytes = std::move(m_spare.back());
    m_spare.pop_back();
  }
  p.bytes.assign(data, data + size);
  p.retransmit = retransmit;
  p.enqueuedUs = nowUs;
  (retransmit ? m_resends : m_media).push_back(std::move(p));
}

void Pacer::DropResends() {
  for (Packet& p : m_resends)
    Recycle(std::move(p.bytes));
  m_resends.clear();
}

void Pacer::drain(int64_t nowUs) {
  if (m_lastUs >= 0 && nowUs > m_lastUs) {
    const double bytes =
        static_cast<double>(nowUs - m_lastUs) * static_cast<double>(m_rateBps) / 8e6;
    m_debtBytes = std::max(0.0, m_debtBytes - bytes);
    m_resendDebtBytes = std::max(0.0, m_resendDebtBytes - bytes * m_resendShare);
  }
  if (nowUs > m_lastUs) m_lastUs = nowUs;
}

bool Pacer::Next(int64_t nowUs, Packet* out) {
  drain(nowUs);
  // A resend goes first only within the resends' share; beyond it the
  // media goes, and the resends wait for their share to drain.
  const bool resendDue = !m_resends.empty() && m_resendDebtBytes <= 1e-6;
  std::deque<Packet>* q = resendDue ? &m_resends : !m_media.empty() ? &m_media : nullptr;
  if (!q) return false;
  const bool overdue = !m_media.empty() && nowUs - m_media.front().enqueuedUs >= m_maxQueueUs;
  const bool owing = m_debtBytes > 1e-6;
  if (owing && !overdue) return false;
  // Overdue media lets everything queued out at once, the resends within
  // their share still first: a sender that keeps its queue full would
  // otherwise never answer a NACK.
  *out = std::move(q->front());
  q->pop_front();
  m_debtBytes += static_cast<double>(out->bytes.size());
  if (out->retransmit) m_resendDebtBytes += static_cast<double>(out->bytes.size());
  return true;
}

int64_t Pacer::NextSendUs(int64_t nowUs) const {
  if (m_resends.empty() && m_media.empty()) return -1;
  double debt = m_debtBytes, resendDebt = m_resendDebtBytes;
  if (m_lastUs >= 0 && nowUs > m_lastUs) {
    const double bytes =
        static_cast<double>(nowUs - m_lastUs) * static_cast<double>(m_rateBps) / 8e6;
    debt = std::max(0.0, debt - bytes);
    resendDebt = std::max(0.0, resendDebt - bytes * m_resendShare);
  }
  const double rate = static_cast<double>(m_rateBps);
  const int64_t free = nowUs + static_cast<int64_t>(std::ceil(debt * 8e6 / rate));
  int64_t at = INT64_MAX;
  if (!m_media.empty()) at = std::min(free, m_media.front().enqueuedUs + m_maxQueueUs);
  if (!m_resends.empty())
    at = std::min(at, std::max(free, nowUs + static_cast<int64_t>(std::ceil(
                                                 resendDebt * 8e6 / (rate * m_resendShare)))));
  return std::max(at, nowUs);
}

void Pacer::Recycle(std::vector<uint8_t> bytes) {
  if (m_spare.size() < 64) m_spare.push_back(std::move(bytes));
}

} // namespace vxmedia
