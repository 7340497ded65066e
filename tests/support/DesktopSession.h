#pragma once

// A fixture for suites that need a desktop session: one private X server for
// the whole suite, and per test private session and system buses with
// DISPLAY pointing at the server. Skips (naming what is missing) when the
// machine lacks the tools.

#include "support/PrivateBuses.h"
#include "support/ScopedEnv.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class DesktopSessionTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // Derived fixtures call it first and return when IsSkipped().
  void SetUp() override;

  static Xvfb* xvfb() { return s_xvfb; }

  PrivateBuses buses;
  std::unique_ptr<ScopedEnv> display;

private:
  static Xvfb* s_xvfb;
};

} // namespace testsupport
