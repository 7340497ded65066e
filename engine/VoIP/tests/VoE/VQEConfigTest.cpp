/*
 * Checks the default voice processing settings, the environment variables that override them and
 * the conversions to native values. A VQEConfig takes the environment into account when it is
 * constructed, so a test that depends on it first builds an Env and then the config inside that
 * scope. Without this, variables set on the machine could change the results.
 */
#include "VoE/VQEConfig.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kvx::VoE::VQEConfig;
using testsupport::ScopedEnv;

const char* const kVars[] = {"VX_VOE_EC_MODE",
                             "VX_VOE_EC_DISABLE",
                             "VX_VOE_NS_MODE",
                             "VX_VOE_NS_DISABLE",
                             "VX_VOE_AGC_MODE",
                             "VX_VOE_AGC_DISABLE",
                             "VX_VOE_BUILT_IN_AEC_ENABLE",
                             "VX_VOE_BUILT_IN_AEC_DISABLE",
                             "VX_VOE_EC_DA_ENABLE",
                             "VX_VOE_EC_DA_DISABLE"};

// Clears every override, then sets the given ones, for the scope.
struct Env {
  // Clearing has to come first: done after the second loop, it would wipe out the values just set.
  explicit Env(std::vector<std::pair<const char*, const char*>> set) {
    for (const char* v : kVars)
      scopes.emplace_back(new ScopedEnv(v, nullptr));
    for (auto& s : set)
      scopes.emplace_back(new ScopedEnv(s.first, s.second));
  }
  std::vector<std::unique_ptr<ScopedEnv>> scopes;
};

TEST(VQEConfig, DefaultsAndTheirText) {
  Env env({});
  VQEConfig c;
  EXPECT_EQ("EC(mode=0, enabled=1),NS(level=2, enabled=0),AGC(mode=0, enabled=1),builtin_aec=0,"
            "high_pass_filter=1,exp_agc=0,ext_filter_aec=1,delay_agnostic_aec=1,exp_ns=0,"
            "residual_echo_detector=1",
            c.toString());
  VQEConfig d;
  EXPECT_TRUE(c == d);
  d.expAgc = true;
  EXPECT_TRUE(c != d);
  EXPECT_FALSE(VQEConfig::isBuiltInAECAvailable());
}

TEST(VQEConfig, EnvironmentTable) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* text;
  };
  // A recognised NS mode also turns suppression on: very_high gives level=3, enabled=1, while Low,
  // with its capital, leaves the default level=2, enabled=0. A DISABLE variable counts by being
  // set, so even the value no gives enabled=0. It also wins over the mode's switch: low with
  // VX_VOE_NS_DISABLE ends at level=0, enabled=0.
  const std::vector<Case> cases = {
      {{{"VX_VOE_NS_MODE", "level"}},
       "EC(mode=0, enabled=1),NS(level=2, enabled=1),AGC(mode=0, enabled=1),"},
      {{{"VX_VOE_NS_MODE", "high"}},
       "EC(mode=0, enabled=1),NS(level=2, enabled=0),AGC(mode=0, enabled=1),"},
      {{{"VX_VOE_NS_MODE", "very_high"}},
       "EC(mode=0, enabled=1),NS(level=3, enabled=1),AGC(mode=0, enabled=1),"},
      {{{"VX_VOE_NS_MODE", "Low"}},
       "EC(mode=0, enabled=1),NS(level=2, enabled=0),AGC(mode=0, enabled=1),"},
      {{{"VX_VOE_EC_MODE", "aecm"}, {"VX_VOE_EC_DISABLE", ""}},
       "EC(mode=1, enabled=0),NS(level=2, enabled=0),AGC(mode=0, enabled=1),"},
      {{{"VX_VOE_EC_DISABLE", "no"}},
       "EC(mode=0, enabled=0),NS(level=2, enabled=0),AGC(mode=0, enabled=1),"},
      {{{"VX_VOE_AGC_MODE", "fixed"}},
       "EC(mode=0, enabled=1),NS(level=2, enabled=0),AGC(mode=2, enabled=1),"},
      {{{"VX_VOE_AGC_MODE", "digital"}, {"VX_VOE_AGC_DISABLE", "1"}},
       "EC(mode=0, enabled=1),NS(level=2, enabled=0),AGC(mode=1, enabled=0),"},
      {{{"VX_VOE_NS_MODE", "low"}, {"VX_VOE_NS_DISABLE", "1"}},
       "EC(mode=0, enabled=1),NS(level=0, enabled=0),AGC(mode=0, enabled=1),"},
  };
  for (const auto& c : cases) {
    Env env(c.env);
    // Position 0 means the text is a prefix, so the fields after AGC are not compared here.
    EXPECT_EQ(0u, VQEConfig().toString().find(c.text)) << VQEConfig().toString();
  }
  {
    Env env({{"VX_VOE_BUILT_IN_AEC_ENABLE", "x"}, {"VX_VOE_EC_DA_DISABLE", "x"}});
    VQEConfig c;
    EXPECT_TRUE(c.builtinAec);
    EXPECT_FALSE(c.delayAgnosticAec);
  }
  {
    // With both variables set, DISABLE wins over ENABLE.
    Env env({{"VX_VOE_BUILT_IN_AEC_ENABLE", "x"},
             {"VX_VOE_BUILT_IN_AEC_DISABLE", "x"},
             {"VX_VOE_EC_DA_ENABLE", "x"}});
    VQEConfig c;
    EXPECT_FALSE(c.builtinAec);
    EXPECT_TRUE(c.delayAgnosticAec);
  }
}

TEST(VQEConfig, NativeValues) {
  EXPECT_EQ(0, VQEConfig::nsLevelToNative(0));
  EXPECT_EQ(3, VQEConfig::nsLevelToNative(3));
  // NS levels run from 0 to 3 and AGC modes end at 2; a value outside the range gives -1.
  EXPECT_EQ(-1, VQEConfig::nsLevelToNative(4));
  EXPECT_EQ(-1, VQEConfig::nsLevelToNative(-1));
  EXPECT_EQ(2, VQEConfig::agcModeToNative(2));
  EXPECT_EQ(-1, VQEConfig::agcModeToNative(3));
}

} // namespace
