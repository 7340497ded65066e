#pragma once

// Per node, the last node-to-node report about each other node: the
// verification balance and the direct link with its round-trip times. Read by
// debug output on other threads, so every access takes the mutex.

#include "Utils/ThreadAnnotations.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace DP {

struct N2NEntry {
  int32_t vbBalance = 0;
  bool connected = false;
  int32_t pingMin = -1;
  int32_t pingAvg = -1;
  int32_t pingMax = -1;
};

class N2NMap {
public:
  N2NMap() = default;
  N2NMap(const N2NMap& other);
  N2NMap& operator=(const N2NMap&) = delete;

  // The entry, or the default one (0, no link, -1 x 3) for a node never reported.
  N2NEntry get(uint32_t did) const;
  void update(uint32_t did, int32_t vbBalance, bool connected, int32_t pingMin, int32_t pingAvg,
              int32_t pingMax);
  std::size_t size() const;

private:
  mutable Utils::Mutex m_mutex;
  std::map<uint32_t, N2NEntry> m_entries VX_GUARDED_BY(m_mutex);
};

} // namespace DP
