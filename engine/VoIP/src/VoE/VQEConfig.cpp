/*
 * Builds the voice-quality settings from their defaults and the environment, and compares, prints
 * and converts them. Construction runs verify(), which reads each variable again for every new
 * value, so two objects built at different times differ if the environment changed between them.
 * The setEnv helpers look a word up in a list and use its position as the enum value.
 */
#include "VoE/VQEConfig.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kvx {
namespace VoE {
namespace {

bool isSet(const char* name) {
  return std::getenv(name) != nullptr;
}

// Index of the variable's value in `words`, or -1 when unset or not listed.
int word(const char* name, std::initializer_list<const char*> words) {
  const char* v = std::getenv(name);
  if (!v) return -1;
  int i = 0;
  for (const char* w : words) {
    // The match is exact and case-sensitive, so "AECM" is not found and gives -1.
    if (std::strcmp(v, w) == 0) return i;
    ++i;
  }
  return -1;
}

} // namespace

VQEConfig::VQEConfig() {
  verify();
}

bool VQEConfig::operator==(const VQEConfig& o) const {
  // A new field has to be added here too, or two settings that differ only in it compare equal.
  return agcMode == o.agcMode && agcEnabled == o.agcEnabled && ecMode == o.ecMode &&
         ecEnabled == o.ecEnabled && nsLevel == o.nsLevel && nsEnabled == o.nsEnabled &&
         highPassFilter == o.highPassFilter && expAgc == o.expAgc &&
         extFilterAec == o.extFilterAec && delayAgnosticAec == o.delayAgnosticAec &&
         expNs == o.expNs && residualEchoDetector == o.residualEchoDetector &&
         builtinAec == o.builtinAec;
}

bool VQEConfig::setEnvEcMode(const char* name) {
  int i = word(name, {"conference", "aecm"});
  if (i < 0) return false;
  // The word order must follow the enum: "aecm" is at index 1, which is EcMobile.
  ecMode = static_cast<EcMode>(i);
  return true;
}

bool VQEConfig::setEnvNsLevel(const char* name) {
  int i = word(name, {"low", "moderate", "level", "very_high"});
  if (i < 0) return false;
  nsLevel = static_cast<NsLevel>(i);
  return true;
}

bool VQEConfig::setEnvAgcMode(const char* name) {
  int i = word(name, {"analog", "digital", "fixed"});
  if (i < 0) return false;
  agcMode = static_cast<AgcMode>(i);
  return true;
}

void VQEConfig::verify() {
  // A listed mode also switches the feature on; an unset or unknown one leaves both mode and
  // switch as they were.
  if (setEnvEcMode("VX_VOE_EC_MODE")) ecEnabled = true;
  // Only the variable's presence counts, so a value of "0" disables as well.
  if (isSet("VX_VOE_EC_DISABLE")) ecEnabled = false;
  if (setEnvNsLevel("VX_VOE_NS_MODE")) nsEnabled = true;
  if (isSet("VX_VOE_NS_DISABLE")) nsEnabled = false;
  if (setEnvAgcMode("VX_VOE_AGC_MODE")) agcEnabled = true;
  if (isSet("VX_VOE_AGC_DISABLE")) agcEnabled = false;
  if (isSet("VX_VOE_BUILT_IN_AEC_ENABLE")) builtinAec = true;
  if (isSet("VX_VOE_BUILT_IN_AEC_DISABLE")) builtinAec = false;
  if (isSet("VX_VOE_EC_DA_ENABLE")) delayAgnosticAec = true;
  if (isSet("VX_VOE_EC_DA_DISABLE")) delayAgnosticAec = false;
}

std::string VQEConfig::toString() const {
  std::ostringstream os;
  os << "EC(mode=" << ecMode << ", enabled=" << ecEnabled << "),"
     << "NS(level=" << nsLevel << ", enabled=" << nsEnabled << "),"
     << "AGC(mode=" << agcMode << ", enabled=" << agcEnabled << "),"
     << "builtin_aec=" << builtinAec << ","
     << "high_pass_filter=" << highPassFilter << ","
     << "exp_agc=" << expAgc << ","
     << "ext_filter_aec=" << extFilterAec << ","
     << "delay_agnostic_aec=" << delayAgnosticAec << ","
     << "exp_ns=" << expNs << ","
     << "residual_echo_detector=" << residualEchoDetector;
  return os.str();
}

int VQEConfig::nsLevelToNative(int level) {
  // Numbers outside the enum's range, such as 4, become -1.
  return level >= 0 && level <= 3 ? level : -1;
}

int VQEConfig::agcModeToNative(int mode) {
  return mode >= 0 && mode <= 2 ? mode : -1;
}

} // namespace VoE
} // namespace kvx
