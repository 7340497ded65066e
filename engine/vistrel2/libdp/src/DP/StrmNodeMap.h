#pragma once

// The distribution tree of one stream: for each node, the seeder that feeds
// it, its level (hops from the origin) and its accumulated delay. Not locked:
// the owning stream serialises access with its shared mutex.

#include "DP/SNMEntry.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace DP {

class StrmNodeMap {
public:
  static constexpr int32_t NO_LEVEL = -1;
  static constexpr uint32_t NO_DELAY = 1000000;

  // Seeder 0 with level -1 erases the node's entry; anything else inserts or
  // overwrites it.
  void update(uint32_t node, uint32_t seeder, int32_t level, uint32_t delay);
  // Erases the node's entry and the entries of every node it fed.
  void removeNode(uint32_t node);

  // 0, -1 and 1000000 for a node without entry, so that such a node sorts
  // behind every measured one.
  uint32_t seeder4(uint32_t node) const;
  int32_t level4(uint32_t node) const;
  uint32_t delay4(uint32_t node) const;

  const std::map<uint32_t, SNMEntry>& entries() const { return m_entries; }
  std::size_t size() const { return m_entries.size(); }
  void clear() { m_entries.clear(); }

private:
  std::map<uint32_t, SNMEntry> m_entries;
};

} // namespace DP
