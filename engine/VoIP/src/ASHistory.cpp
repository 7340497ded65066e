/*
 * Stores level samples in a ring and derives speaker rankings from it. A push stamps its samples,
 * writes them over the oldest slots and runs the refresh, which moves the winner of top() to the
 * front of the recent list. Asking for the top speakers runs the same refresh first, so the list
 * can also change without new samples.
 */
#include "ASHistory.h"

#include <algorithm>

namespace kvx {

constexpr unsigned ASHistory::Slots;
constexpr unsigned ASHistory::WindowMs;
constexpr std::chrono::microseconds ASHistory::RefreshInterval;
constexpr size_t ASHistory::MaxRecent;
constexpr uint32_t ASHistory::MaxId;

ASHistory::ASHistory(Clock clock) : m_clock(std::move(clock)) {}

ASHistory::TimePoint ASHistory::now() const {
  return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void ASHistory::push(const std::map<uint32_t, int32_t>& levels) {
  const TimePoint t = now();
  for (const auto& e : levels) {
    if (e.first > MaxId) continue;
    m_ring[m_pos] = Entry(e.first, e.second, t);
    m_pos = (m_pos + 1) % Slots;
  }
  updateTopSpeakers();
}

void ASHistory::pop(uint32_t id) {
  const auto it = std::find(m_recent.begin(), m_recent.end(), id);
  if (it != m_recent.end()) m_recent.erase(it);
  for (Entry& e : m_ring)
    if (e.id == id) e = Entry();
}

std::vector<uint32_t> ASHistory::top(uint32_t windowMs) const {
  const TimePoint t = now();
  std::map<uint32_t, std::vector<int32_t>> samples;
  unsigned i = m_pos;
  for (unsigned n = 0; n < Slots; ++n) {
    // Walks from newest to oldest. Slots is added first because 0 - 1 would wrap as unsigned: from
    // position 0 this gives 79, not 15.
    i = (i + Slots - 1) % Slots;
    const Entry& e = m_ring[i];
    if (e.id == 0 || !e.timed) break;
    const auto ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(t - e.time).count();
    if (ageMs > static_cast<int64_t>(windowMs)) break;
    if (e.level > 0) samples[e.id].push_back(e.level);
  }
  std::vector<std::pair<uint32_t, int64_t>> scores;
  for (const auto& s : samples) {
    int64_t sum = 0;
    int64_t minimum = s.second.front();
    for (int32_t l : s.second) {
      sum += l;
      minimum = std::min<int64_t>(minimum, l);
    }
    // Levels 3, 7, 5 score 15 - 3 * 3 = 6. A constant level or a single sample scores 0 and isn't
    // ranked.
    const int64_t score = sum - minimum * static_cast<int64_t>(s.second.size());
    if (score > 0) scores.emplace_back(s.first, score);
  }
  // Stable over ascending ids: equal scores keep the lower id first.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<uint32_t> ids;
  ids.reserve(scores.size());
  for (const auto& s : scores)
    ids.push_back(s.first);
  return ids;
}

void ASHistory::updateTopSpeakers() {
  const TimePoint t = now();
  // m_refreshed lets the first refresh through whatever the clock reads, as m_lastRefresh means
  // nothing until then.
  if (m_refreshed && t - m_lastRefresh < RefreshInterval) return;
  const std::vector<uint32_t> ranking = top(WindowMs);
  // Leaves the refresh time alone, so the next call tries again at once.
  if (ranking.empty()) return;
  m_lastRefresh = t;
  m_refreshed = true;
  const uint32_t first = ranking.front();
  const auto it = std::find(m_recent.begin(), m_recent.end(), first);
  // Removing the old place first keeps each id in the list once.
  if (it != m_recent.end()) m_recent.erase(it);
  m_recent.push_front(first);
  while (m_recent.size() > MaxRecent)
    m_recent.pop_back();
}

std::list<uint32_t> ASHistory::topSpeakers() {
  updateTopSpeakers();
  return m_recent;
}

} // namespace kvx
