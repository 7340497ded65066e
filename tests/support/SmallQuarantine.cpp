#include "support/SmallQuarantine.h"

#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif

namespace testsupport {
namespace {

// Set in the child: the quarantine it was started with, in MiB.
constexpr const char* ChildVariable = "VX_TEST_QUARANTINE_MB";

} // namespace

bool runsWithQuarantineMiB(unsigned mib) {
#ifndef VX_ASAN
  (void)mib;
  return true;
#else
  if (std::getenv(ChildVariable)) return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) {
    ADD_FAILURE() << "runsWithQuarantineMiB() outside a test";
    return false;
  }
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited && *inherited ? std::string(inherited) + ":" : std::string();
  options += "quarantine_size_mb=" + std::to_string(mib);
  Process child;
  Process::Options o;
  // The child runs the one case whatever shard this process is, and leaves
  // the report file (if any) to this process.
  o.env = {"ASAN_OPTIONS=" + options, std::string(ChildVariable) + "=" + std::to_string(mib),
           "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0", "GTEST_OUTPUT="};
  child.start({"/proc/self/exe", "--gtest_filter=" + name, "--gtest_color=no"}, o);
  // The case's own time limits apply inside the child; this one only keeps a
  // child that hangs from holding the parent for ever.
  const int status = child.wait(std::chrono::minutes(10));
  if (status < 0) child.stop(9);
  child.waitForEnd(Process::Stdout);
  child.waitForEnd(Process::Stderr);
  const std::string out = child.output(Process::Stdout);
  std::cout << out << child.output(Process::Stderr) << std::flush;
  EXPECT_EQ(0, status) << name << " failed in its child process with a " << mib
                       << " MiB quarantine (its output is above)";
  // A filter that ran nothing also exits with 0.
  if (status == 0)
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test."))
        << name << " did not run in its child process";
  return false;
#endif
}

long quarantineKiB() {
#ifndef VX_ASAN
  return 0;
#else
  if (const char* child = std::getenv(ChildVariable)) return std::atol(child) * 1024;
  return 256 * 1024;
#endif
}

} // namespace testsupport
