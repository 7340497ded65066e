#include "MTE/Clock.h"

#include "Utils/HRClock.h"

namespace kvx {
namespace MTE {

std::atomic<Clock::Source> Clock::s_source{nullptr};

void Clock::setSource(Source source) {
  s_source.store(source, std::memory_order_release);
}

Clock::Source Clock::source() {
  Source s = s_source.load(std::memory_order_acquire);
  return s ? s : &Utils::HRClock::msec64;
}

Settings& Settings::current() {
  static Settings s;
  return s;
}

} // namespace MTE
} // namespace kvx
