/*
 * Reruns the current test case in a child process with its own AddressSanitizer quarantine; an
 * environment variable marks the child and carries the size.
 */
#include "support/SmallQuarantine.h"

#include "support/OwnProcess.h"

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_ASAN 1
#endif
#endif

namespace testsupport {
#ifdef VX_ASAN
namespace {

// Set in the child: the quarantine it was started with, in MiB.
constexpr const char* ChildVariable = "VX_TEST_QUARANTINE_MB";

} // namespace
#endif

bool runsWithQuarantineMiB(unsigned mib) {
#ifndef VX_ASAN
  (void)mib;
  return true;
#else
  // Without this check the child would start a child of its own, and so on.
  if (std::getenv(ChildVariable)) return true;
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited && *inherited ? std::string(inherited) + ":" : std::string();
  // Added last because a later option overrides an earlier one; inherited options stay in force.
  options += "quarantine_size_mb=" + std::to_string(mib);
  runCurrentCaseInChild(
      {"ASAN_OPTIONS=" + options, std::string(ChildVariable) + "=" + std::to_string(mib)},
      "with a " + std::to_string(mib) + " MiB quarantine");
  return false;
#endif
}

long quarantineKiB() {
#ifndef VX_ASAN
  return 0;
#else
  // A child started with 16 MiB reports 16384.
  if (const char* child = std::getenv(ChildVariable)) return std::atol(child) * 1024;
  return 256 * 1024;
#endif
}

} // namespace testsupport
