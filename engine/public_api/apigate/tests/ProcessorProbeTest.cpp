/*
 * Tests the processor probe in two ways. The real CPUID result is compared with what the kernel
 * lists in /proc/cpuinfo, with a user-mode CPUID reading as the reference where the brands differ.
 * Then a scripted CPUID function feeds the probe chosen highest-leaf values through globals that
 * each case resets, which shows where the leaf walks stop and when a brand is built.
 */
#include "InitAPI.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

using Probe = tvrq::InstructionSet::InstructionSet_Internal;

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  // Without this, a blank string would pass npos to substr as the start, which throws.
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The first value of a /proc/cpuinfo key.
std::string cpuinfo(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trim(line.substr(0, colon)) == key) return trim(line.substr(colon + 1));
  }
  return "";
}

// The brand string as user mode reads it, through the compiler's own helper.
std::string userModeBrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned r[12] = {};
  // Where a leaf is not supported __get_cpuid writes nothing, and the zeros of r give an empty
  // string.
  for (unsigned i = 0; i < 3; ++i)
    __get_cpuid(0x80000002u + i, &r[i * 4], &r[i * 4 + 1], &r[i * 4 + 2], &r[i * 4 + 3]);
  char text[49] = {};
  memcpy(text, r, 48);
  return std::string(text);
#else
  return "";
#endif
}

TEST(ProcessorProbe, VendorAndBrandMatchTheKernel) {
#if !defined(__x86_64__) && !defined(__i386__)
  GTEST_SKIP() << "CPUID needs an x86 processor";
#endif
  const std::string vendor = cpuinfo("vendor_id");
  const std::string model = cpuinfo("model name");
  if (vendor.empty()) GTEST_SKIP() << "/proc/cpuinfo has no vendor_id";
  const Probe& p = tvrq::InstructionSet::CPU_Rep;
  EXPECT_EQ(p.vendor, vendor);
  EXPECT_EQ(p.isIntel, vendor == "GenuineIntel");
  EXPECT_EQ(p.isAMD, vendor == "AuthenticAMD");
  EXPECT_EQ(p.basicLeaves.size(), static_cast<size_t>(p.highestLeaf) + 1);
  if (trim(p.brand) == model) return;
  // Some hypervisors answer the kernel's CPUID and user mode's differently;
  // then user mode's own reading is the reference.
  const std::string userMode = userModeBrand();
  EXPECT_EQ(p.brand.substr(0, userMode.size()), userMode);
  if (trim(userMode) != model)
    GTEST_SKIP() << "the kernel reports the model name [" << model
                 << "] while user-mode CPUID reads [" << trim(userMode)
                 << "]: no common reference on this machine";
  ADD_FAILURE() << "brand [" << p.brand << "] vs kernel [" << model << "]";
}

// A scripted CPUID: the highest basic and extended leaves, vendor "FakeCPUVendr"
// and the brand "Fake Brand" spread over leaves 0x80000002-4.
struct Script {
  uint32_t highestBasic;
  uint32_t highestExtended;
};
Script g_script;
std::map<uint32_t, int> g_calls;

void fakeCpuid(int regs[4], int leafArg) {
  const uint32_t leaf = static_cast<uint32_t>(leafArg);
  // Counts each leaf asked for, so the test can check that the walks stay within their ranges.
  ++g_calls[leaf];
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) {
    regs[0] = static_cast<int>(g_script.highestBasic);
    // The bytes go to EBX, EDX, ECX, the order in which the probe joins them, giving
    // "FakeCPUVendr".
    memcpy(&regs[1], "Fake", 4);
    memcpy(&regs[3], "CPUV", 4);
    memcpy(&regs[2], "endr", 4);
  } else if (leaf == 0x80000000u) {
    regs[0] = static_cast<int>(g_script.highestExtended);
  } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
    char text[48] = {};
    // Each leaf returns 16 bytes: all 12 characters lie in 0x80000002, and the other two leaves
    // return zeros, so the text ends there.
    memcpy(text, "  Fake Brand", 12);
    memcpy(regs, text + 16 * (leaf - 0x80000002u), 16);
  }
}

struct ProbeCase {
  const char* name;
  Script script;
  // Expected sizes of the leaf vectors, counting the first leaf: a highest extended leaf of
  // 0x80000008 gives 9.
  size_t basic;
  size_t extended;
  const char* brand;
};

class ProbeCases : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeCases, WalksAreBoundedAndBrandNeedsLeaf4) {
  const ProbeCase& c = GetParam();
  // The probe takes a plain function pointer, which can carry no state, so the script goes through
  // a global set before construction.
  g_script = c.script;
  g_calls.clear();
  Probe p(&fakeCpuid);
  EXPECT_EQ(p.vendor, "FakeCPUVendr");
  EXPECT_FALSE(p.isIntel);
  EXPECT_EQ(p.basicLeaves.size(), c.basic);
  EXPECT_EQ(p.extendedLeaves.size(), c.extended);
  EXPECT_EQ(p.brand, c.brand);
  // Never a leaf between the basic range and 0x80000000.
  for (const auto& call : g_calls)
    EXPECT_TRUE(call.first < Probe::MaxLeaves || call.first >= 0x80000000u) << call.first;
}

// BrandLeavesMissing stops at 0x80000003, one leaf short of the brand's last, so brand stays
// empty. A highest leaf of 0xFFFFFFFF ends at the cap of 128 entries, and the brand is still found
// because its leaves come early in the walk.
INSTANTIATE_TEST_SUITE_P(
    Fake, ProbeCases,
    ::testing::Values(
        ProbeCase{"Typical", {0x16, 0x80000008u}, 0x17, 9, "  Fake Brand"},
        ProbeCase{"BrandLeavesMissing", {0x0D, 0x80000003u}, 0x0E, 4, ""},
        ProbeCase{"NoExtendedLeaves", {0x01, 0x00000000u}, 2, 0, ""},
        ProbeCase{"ExtendedBelowItsBase", {0x01, 0x7FFFFFFFu}, 2, 0, ""},
        ProbeCase{
            "BogusHighestBasic", {0xFFFFFFFFu, 0x80000004u}, Probe::MaxLeaves, 5, "  Fake Brand"},
        ProbeCase{
            "BogusHighestExtended", {0x02, 0xFFFFFFFFu}, 3, Probe::MaxLeaves, "  Fake Brand"}),
    [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

} // namespace
