// A centre made while the program's statics are being made, in a source
// other than the library's own: its constructor must not read a value of
// another source that may not be made yet (the order between sources is the
// linker's; this source's statics are made before the library's).

#include "NotificationCenter/KVXNotificationCenter.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Made before main, before the library's own statics, with its start line
// logged (the constructor reads the version only for that line); never
// started.
struct EarlyCentre {
  LogTest::CaptureHandler capture{Log::EVT};
  std::unique_ptr<KVXNotificationCenter> centre;
  EarlyCentre() {
    Log::Logger::instance()->addHandler(&capture);
    centre.reset(new KVXNotificationCenter);
    Log::Logger::instance()->removeHandler(&capture);
  }
} early;

TEST(NotificationCenterStartOrder, ACentreMadeBeforeMainLogsItsVersion) {
  const std::vector<std::string> lines = early.capture.texts();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("(version: 0.2.0) is starting")) << lines[0];
}

} // namespace
