#include "DP/Limits.h"

#include "DP/P2PPackets.h"
#include "Log/Log.h"

namespace DP {

Limits::Limits(Broadcaster broadcaster, int32_t initial)
    : m_budget(initial), m_broadcaster(std::move(broadcaster)) {
  VXLOG(Log::MA1, "Limits::Limits()");
}

Limits::~Limits() {
  VXLOG(Log::MA1, "Limits::~Limits()");
}

int32_t Limits::take(int32_t units) {
  return m_budget.fetch_sub(units);
}

int32_t Limits::release(int32_t units) {
  const int32_t old = m_budget.fetch_add(units);
  const int32_t now = old + units;
  if (old <= 0 && now >= 1 && m_broadcaster) {
    Packets::P2PLimitsInfo* info = new Packets::P2PLimitsInfo(now);
    try {
      m_broadcaster(info);
    } catch (...) {
      info->release();
      throw;
    }
    info->release();
  }
  return old;
}

} // namespace DP
