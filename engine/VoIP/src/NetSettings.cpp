/*
 * Holds one process-wide settings object, built on first use, and an atomic clock pointer whose
 * null value selects the process clock.
 */
#include "NetSettings.h"

#include "Utils/HRClock.h"

namespace kvx {

NetSettings& NetSettings::current() {
  static NetSettings s;
  return s;
}

std::atomic<NetClock::Source> NetClock::s_source{nullptr};

void NetClock::setSource(Source source) {
  s_source.store(source, std::memory_order_release);
}

NetClock::Source NetClock::source() {
  Source s = s_source.load(std::memory_order_acquire);
  return s ? s : &Utils::HRClock::msec64;
}

} // namespace kvx
