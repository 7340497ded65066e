#include "Mootline/Utils/AVDevMonitor.h"

#include "support/Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::Process;

// The udev scenarios need umockdev's preload, so they run in their own
// process under umockdev-wrapper.
TEST(AVDevMonitorUdev, ScenariosUnderUmockdev) {
  if (::access("/usr/bin/umockdev-wrapper", X_OK) != 0)
    GTEST_SKIP() << "umockdev-wrapper (package umockdev) is not installed";
  // The preload comes before a gcc AddressSanitizer runtime, which would
  // refuse to start; clang's is linked in and does not mind.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                  (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  std::string output;
  const int status =
      Process::run({"env", asanOptions, "/usr/bin/umockdev-wrapper", VX_DEVMONITOR_MOCKED}, &output,
                   std::chrono::seconds(120));
  EXPECT_EQ(0, status) << output;
  EXPECT_NE(std::string::npos, output.find("[  PASSED  ] 2 tests")) << output;
}

// Outside the mock a monitor may or may not reach the host's udev; either
// way it builds and stops without reporting anything.
TEST(AVDevMonitorHost, StartsAndStops) {
  struct Counter : AVDevMonitor {
    ~Counter() override { stopMonitor(); }
    void onDevicesChanged() override { ++calls; }
    using AVDevMonitor::stopMonitor;
    int calls = 0;
  };
  for (int i = 0; i < 3; ++i) {
    Counter c;
    c.stopMonitor();
    EXPECT_FALSE(c.monitoring());
    EXPECT_EQ(0, c.calls);
  }
}

} // namespace
