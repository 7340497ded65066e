/*
 * Shares one X server among a suite's tests through a static pointer, which stays null when its
 * tools are missing.
 */
#include "support/DesktopSession.h"

namespace testsupport {

Xvfb* DesktopSessionTest::s_xvfb = nullptr;

void DesktopSessionTest::SetUpTestSuite() {
  if (!Xvfb::missingTools(false).empty()) return;
  s_xvfb = new Xvfb;
  s_xvfb->start();
}

void DesktopSessionTest::TearDownTestSuite() {
  delete s_xvfb;
  s_xvfb = nullptr;
}

void DesktopSessionTest::SetUp() {
  // GTEST_SKIP returns from SetUp(), so no buses start without a server.
  if (!s_xvfb) GTEST_SKIP() << "no X server: " << Xvfb::missingTools(false);
  const std::string missing = PrivateBuses::missingTools();
  if (!missing.empty()) GTEST_SKIP() << "no private D-Bus: " << missing;
  buses.start();
  display.reset(new ScopedEnv("DISPLAY", s_xvfb->display().c_str()));
}

} // namespace testsupport
