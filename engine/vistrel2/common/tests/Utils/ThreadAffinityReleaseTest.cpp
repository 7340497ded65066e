#include "Utils/ThreadAffinity.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

int evaluated = 0;

Utils::MainThread counted() {
  ++evaluated;
  return Utils::mainThread;
}

// The form a release build gives VX_DCHECK_ON, whatever this build is.
TEST(ThreadAffinityRelease, ChecksAreEmptyAndLeaveTheirPlaceUnevaluated) {
  evaluated = 0;
  // Off the main thread: the debug form would abort here.
  std::thread([] { VX_AFFINITY_CHECK_OFF_(counted(), __func__); }).join();
  EXPECT_EQ(0, evaluated);
  // The debug form does evaluate it (on the main thread, so it passes).
  VX_AFFINITY_CHECK_ON_(counted(), __func__);
  EXPECT_EQ(1, evaluated);
}

} // namespace
