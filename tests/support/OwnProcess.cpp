#include "support/OwnProcess.h"

#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace testsupport {
namespace {

// Set in the child.
constexpr const char* ChildVariable = "VX_TEST_OWN_PROCESS";

} // namespace

void runCurrentCaseInChild(const std::vector<std::string>& env, const std::string& why) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) {
    ADD_FAILURE() << "a case runs in a child only from inside a test";
    return;
  }
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  Process child;
  Process::Options o;
  // The child runs the one case whatever shard this process is, and leaves
  // the report file (if any) to this process.
  o.env = env;
  o.env.insert(o.env.end(), {"GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0", "GTEST_OUTPUT="});
  child.start({"/proc/self/exe", "--gtest_filter=" + name, "--gtest_color=no"}, o);
  // The case's own time limits apply inside the child; this one only keeps a
  // child that hangs from holding the parent for ever.
  const int status = child.wait(std::chrono::minutes(10));
  if (status < 0) child.stop(9);
  child.waitForEnd(Process::Stdout);
  child.waitForEnd(Process::Stderr);
  const std::string out = child.output(Process::Stdout);
  std::cout << out << child.output(Process::Stderr) << std::flush;
  EXPECT_EQ(0, status) << name << " failed in its child process " << why
                       << " (its output is above)";
  // A filter that ran nothing also exits with 0.
  if (status == 0)
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test."))
        << name << " did not run in its child process";
}

bool isOwnProcessChild() {
  return std::getenv(ChildVariable) != nullptr;
}

bool runsInOwnProcess() {
  if (isOwnProcessChild()) return true;
  runCurrentCaseInChild({std::string(ChildVariable) + "=1"}, "of its own");
  return false;
}

} // namespace testsupport
