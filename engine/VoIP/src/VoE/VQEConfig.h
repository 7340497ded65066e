#pragma once

// Voice-quality-enhancement settings of the voice engine: echo canceller,
// noise suppression, gain control and the processing library's switches,
// with the VX_VOE_ environment overrides applied by every default-built
// value.

#include <cstdint>
#include <string>

namespace kvx {
namespace VoE {

struct VQEConfig {
  enum AgcMode : int32_t { AgcAnalog = 0, AgcDigital = 1, AgcFixed = 2 };
  enum EcMode : int32_t { EcConference = 0, EcMobile = 1 };
  enum NsLevel : int32_t { NsLow = 0, NsModerate = 1, NsHigh = 2, NsVeryHigh = 3 };

  AgcMode agcMode = AgcAnalog;
  bool agcEnabled = true;
  EcMode ecMode = EcConference;
  bool ecEnabled = true;
  NsLevel nsLevel = NsHigh;
  bool nsEnabled = false;
  bool highPassFilter = true;
  bool expAgc = false; // carried, compared and printed only
  bool extFilterAec = true;
  bool delayAgnosticAec = true;
  bool expNs = false;
  bool residualEchoDetector = true; // carried: the processing library has no such detector
  bool builtinAec = false;          // carried and reported only

  // The defaults above, then the environment (verify()).
  VQEConfig();

  bool operator==(const VQEConfig& o) const;
  bool operator!=(const VQEConfig& o) const { return !(*this == o); }

  // Applies the VX_VOE_ overrides: modes first, then the disable and enable
  // switches (so a disable wins over a mode).
  void verify();
  bool setEnvEcMode(const char* name);
  bool setEnvNsLevel(const char* name);
  bool setEnvAgcMode(const char* name);

  std::string toString() const;

  // The processing library's level or mode of the same number, or -1.
  static int nsLevelToNative(int level);
  static int agcModeToNative(int mode);
  static bool isBuiltInAECAvailable() { return false; }
};

} // namespace VoE
} // namespace kvx
