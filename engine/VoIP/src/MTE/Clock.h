#pragma once

// Time and durations of the media transports. The clock is the process's
// monotonic millisecond clock unless a test installs another source; the
// durations are settings that start with the protocol's values, so that
// tests can drive ticks by hand instead of waiting for them.

#include <atomic>
#include <cstdint>

namespace kvx {
namespace MTE {

class Clock {
public:
  using Source = uint64_t (*)();
  // Low 32 bits of the millisecond clock (differences are taken unsigned,
  // with wrap-around).
  static uint32_t nowMs() { return static_cast<uint32_t>(source()()); }
  // Installs a source (null: the monotonic clock again).
  static void setSource(Source source);

private:
  static Source source();
  static std::atomic<Source> s_source;
};

struct Settings {
  // The transport timer; 0: not started by the transport (a test ticks).
  unsigned tickMs = 250;
  // Bridge UDP channel: no ping for this long -> PENDING; no packet at all
  // -> new sockets; error balance below this -> new sockets.
  unsigned pingLossMs = 2500;
  unsigned streamLostMs = 10000;
  int socketErrorLimit = -9;
  // Gateway channel: ticks to the next attempt after a failed start (or a
  // missing proxy) and after a lost connection; connect time-out; idle
  // time-out over its supervision steps.
  int gwRetryTicks = 80;
  int gwLostRetryTicks = 2;
  unsigned gwConnectTimeoutSec = 15;
  unsigned gwIdleTimeoutSec = 10;
  unsigned gwIdleSteps = 4;

  // The settings in force (read by every transport when it needs them).
  static Settings& current();
};

} // namespace MTE
} // namespace kvx
