#pragma once

#include <cstdint>

namespace Utils {

// Monotonic process clock: time since the process was loaded.
class HRClock {
public:
  // CLOCK_MONOTONIC at load time.
  static uint64_t s_baseMSec;
  static uint64_t s_baseNSec;

  static uint64_t msec64();
  static uint64_t nsec64();
};

} // namespace Utils
