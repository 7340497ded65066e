/*
 * Stores one entry per node and answers lookups with fixed defaults when a node is absent. Lookups
 * never insert, so asking about an unknown node leaves the map unchanged.
 */
#include "DP/StrmNodeMap.h"

#include <vector>

namespace DP {

void StrmNodeMap::update(uint32_t node, uint32_t seeder, int32_t level, uint32_t delay) {
  if (seeder == 0 && level == NO_LEVEL) {
    m_entries.erase(node);
    return;
  }
  m_entries[node] = SNMEntry(node, seeder, level, delay);
}

void StrmNodeMap::removeNode(uint32_t node) {
  m_entries.erase(node);
  // Keys are collected first because erasing inside the loop would invalidate its iterator. Only
  // direct children go: if 1 feeds 2 and 2 feeds 3, removing 1 drops 2 but keeps 3.
  std::vector<uint32_t> fed;
  for (const auto& e : m_entries)
    if (e.second.sn == node) fed.push_back(e.first);
  for (uint32_t n : fed)
    m_entries.erase(n);
}

uint32_t StrmNodeMap::seeder4(uint32_t node) const {
  auto it = m_entries.find(node);
  return it == m_entries.end() ? 0 : it->second.sn;
}

int32_t StrmNodeMap::level4(uint32_t node) const {
  auto it = m_entries.find(node);
  return it == m_entries.end() ? NO_LEVEL : it->second.level;
}

uint32_t StrmNodeMap::delay4(uint32_t node) const {
  auto it = m_entries.find(node);
  return it == m_entries.end() ? NO_DELAY : it->second.delay;
}

} // namespace DP
