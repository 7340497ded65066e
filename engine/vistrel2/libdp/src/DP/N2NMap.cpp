#include "DP/N2NMap.h"
#include "Utils/ThreadAnnotations.h"

namespace DP {

N2NMap::N2NMap(const N2NMap& other) {
  Utils::LockGuard<Utils::Mutex> lock(other.m_mutex);
  m_entries = other.m_entries;
}

N2NEntry N2NMap::get(uint32_t did) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_entries.find(did);
  return it == m_entries.end() ? N2NEntry() : it->second;
}

void N2NMap::update(uint32_t did, int32_t vbBalance, bool connected, int32_t pingMin,
                    int32_t pingAvg, int32_t pingMax) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  N2NEntry& e = m_entries[did];
  e.vbBalance = vbBalance;
  e.connected = connected;
  e.pingMin = pingMin;
  e.pingAvg = pingAvg;
  e.pingMax = pingMax;
}

std::size_t N2NMap::size() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_entries.size();
}

} // namespace DP
