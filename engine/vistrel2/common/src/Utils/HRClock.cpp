#include "Utils/HRClock.h"

#include <time.h>

namespace Utils {

namespace {

uint64_t monotonicNSec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

} // namespace

uint64_t HRClock::s_baseNSec = 0;
uint64_t HRClock::s_baseMSec = 0;

namespace {

// Runs before ordinary static initialisers, so that other translation units
// may read the clock from their own static initialisers.
struct BaseInit {
  BaseInit() {
    HRClock::s_baseNSec = monotonicNSec();
    HRClock::s_baseMSec = HRClock::s_baseNSec / 1000000u;
  }
};
BaseInit s_baseInit __attribute__((init_priority(101)));

} // namespace

uint64_t HRClock::msec64() {
  return monotonicNSec() / 1000000u - s_baseMSec;
}

uint64_t HRClock::nsec64() {
  return monotonicNSec() - s_baseNSec;
}

} // namespace Utils
