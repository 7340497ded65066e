#pragma once

// Runs a scenario in a process of its own: the gate's state (the SDK's
// release flag, the one SdkApp) lives as long as the process, so every case
// starts from a fresh one. A scenario returns the failures it found, one a
// line; the child prints them and exits non-zero.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace GateTest {

class Checks {
public:
  template <class A, class B> void eq(const A& actual, const B& expected, const char* what) {
    if (!(actual == expected)) {
      std::ostringstream os;
      os << what << ": got [" << actual << "] expected [" << expected << "]\n";
      m_failures += os.str();
    }
  }
  void that(bool ok, const std::string& what) {
    if (!ok) m_failures += what + "\n";
  }
  const std::string& failures() const { return m_failures; }

private:
  std::string m_failures;
};

// Runs in the child: the scenario, then an exit code that tells the parent.
template <class Fn> void runScenario(Fn fn) {
  const std::string failures = fn();
  if (!failures.empty()) {
    std::fputs(failures.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::_Exit(0);
}

#define GATE_IN_OWN_PROCESS(...)                                                                   \
  do {                                                                                             \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                \
    auto gate_scenario_ = __VA_ARGS__;                                                             \
    EXPECT_EXIT(::GateTest::runScenario(gate_scenario_), ::testing::ExitedWithCode(0), "");        \
  } while (0)

} // namespace GateTest
