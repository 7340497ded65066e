#pragma once

// The screen-sharing connection's byte counters and bit rates. The rates
// cover the time since the previous reading of the same call line's
// counters (whole seconds, at least one). The counters belong to the call
// line's screen-sharing engine and start at zero with each new one, so the
// last reading is kept per counter set: a new set, or a counter below its
// last value, counts again from zero instead of wrapping around.

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace kvx {
namespace MTE {
class TCPStats;
}
} // namespace kvx

namespace tvrq {

class ScreenSharingStats {
public:
  // Local wall-clock time in whole seconds.
  using Clock = std::function<int64_t()>;

  ScreenSharingStats();
  ~ScreenSharingStats();
  ScreenSharingStats(const ScreenSharingStats&) = delete;
  ScreenSharingStats& operator=(const ScreenSharingStats&) = delete;

  // The first reading measures from now.
  void setClock(Clock clock);

  // Reads the counters (all zero for none) and the rates since the last
  // reading. Safe from any thread.
  types::ScreenSharingStatistics read(kvx::MTE::TCPStats* counters);

private:
  Utils::Mutex m_mutex;
  Clock m_clock VX_GUARDED_BY(m_mutex);
  int64_t m_lastUpdate VX_GUARDED_BY(m_mutex);
  uint64_t m_lastReceivedBits VX_GUARDED_BY(m_mutex) = 0;
  uint64_t m_lastSendBits VX_GUARDED_BY(m_mutex) = 0;
  // Held so that a later counter set cannot take its address.
  RefObj::Ptr<kvx::MTE::TCPStats> m_counters VX_GUARDED_BY(m_mutex);
};

} // namespace tvrq
