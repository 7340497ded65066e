#pragma once

// Who the recent top speakers of a call session are. Each active-speaker map
// (participant id to level 0-15, from the contributing sources of incoming
// media) adds one sample per participant to a ring of the last 80; the
// speakers of the last two seconds are ranked by how far their samples rose
// above their own minimum, and whoever is top at a refresh (at most every two
// seconds) goes to the front of a most-recent-first list of up to 25. No lock
// of its own: the session controller calls it under its mutex.
//
// Sample times come from a steady clock (injectable): a wall-clock step would
// freeze or flood the ranking.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <vector>

namespace kvx {

class ASHistory {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  static constexpr unsigned Slots = 80;
  static constexpr unsigned WindowMs = 2000;
  static constexpr std::chrono::microseconds RefreshInterval{2000000};
  static constexpr size_t MaxRecent = 25;
  // Ids above this (all 28 bits set and beyond) are never recorded.
  static constexpr uint32_t MaxId = 0x0FFFFFFE;

  struct Entry {
    Entry() = default;
    Entry(uint32_t id_, int32_t level_) : id(id_), level(level_) {}
    Entry(uint32_t id_, int32_t level_, TimePoint time_)
        : id(id_), level(level_), time(time_), timed(true) {}
    // Highest level first when sorted.
    bool operator<(const Entry& o) const { return level > o.level; }

    // 0 marks an empty slot.
    uint32_t id = 0;
    int32_t level = 0;
    TimePoint time{};
    bool timed = false;
  };

  // The steady clock unless another is given.
  explicit ASHistory(Clock clock = Clock());

  // Records one sample per id (ascending) and refreshes.
  void push(const std::map<uint32_t, int32_t>& levels);
  // Forgets a speaker: off the recent list and out of the ring.
  void pop(uint32_t id);
  // The speakers of the last `windowMs` ranked, best first (ties by
  // ascending id); changes nothing.
  std::vector<uint32_t> top(uint32_t windowMs) const;
  // Promotes the current top speaker, at most once every two seconds.
  void updateTopSpeakers();
  // Refreshes, then the recent top speakers, most recent first.
  std::list<uint32_t> topSpeakers();
  // The recent list as it stands.
  const std::list<uint32_t>& recentTopSpeakers() const { return m_recent; }
  // Rewinds the write position only.
  void reset() { m_pos = 0; }

  const Entry& slot(unsigned i) const { return m_ring[i]; }
  unsigned writePosition() const { return m_pos; }

private:
  TimePoint now() const;

  Clock m_clock;
  std::array<Entry, Slots> m_ring{};
  unsigned m_pos = 0;
  std::list<uint32_t> m_recent;
  TimePoint m_lastRefresh{};
  bool m_refreshed = false;
};

} // namespace kvx
