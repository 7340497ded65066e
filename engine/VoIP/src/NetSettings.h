#pragma once

// Durations and the clock of the data-distribution connector, the gateway
// tunnel and the network tests. They start with the protocol's values; tests
// shorten the long ones and drive the clock instead of waiting.

#include <atomic>
#include <cstdint>

namespace kvx {

struct NetSettings {
  // A monitored DP connection that lives this long is approved.
  unsigned dpApproveMs = 60000;
  // The connector starts its next channel this long after the last one.
  unsigned dpNextChannelMs = 1200;
  // The bandwidth meter's upload phase sends until more than this minus one
  // millisecond has passed.
  unsigned bwmUploadMs = 10000;
  // The services test hangs its established call up after this long.
  unsigned servicesCallMs = 15000;
  // Each step of the TCP connection test (resolve, connect, read).
  unsigned tcpTestStepMs = 5000;
  // The gateway tunnel's I/O time-out over its supervision steps.
  unsigned gwIoTimeoutSec = 10;
  unsigned gwIoTimeoutSteps = 4;
  // The I/O time-out of the services test's probe connector, in seconds.
  unsigned servicesProbeTimeoutSec = 10;
  // The I/O time-out of the bandwidth test's meter connector, in seconds.
  unsigned bwmConnectTimeoutSec = 10;

  // The settings in force.
  static NetSettings& current();
};

// The monotonic millisecond clock of the network tests (process clock unless
// a test installs another source).
class NetClock {
public:
  using Source = uint64_t (*)();
  static uint64_t nowMs() { return source()(); }
  // Null: the process clock again.
  static void setSource(Source source);

private:
  static Source source();
  static std::atomic<Source> s_source;
};

} // namespace kvx
