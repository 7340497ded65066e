#pragma once

// The monotonic clock the streams read (playout steps, receiver reports,
// pauses), in microseconds. A simulation that feeds the streams on a clock
// of its own (the arrival times it hands in) sets that clock here, so that
// what the streams read agrees with it; null goes back to the steady clock.

#include <cstdint>

namespace vxmedia {

using MediaClockFn = int64_t (*)();
void SetMediaClock(MediaClockFn nowUs);
int64_t NowUs();

} // namespace vxmedia
