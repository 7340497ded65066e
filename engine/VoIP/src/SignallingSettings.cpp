#include "SignallingSettings.h"

#include <mutex>

namespace kvx {

namespace {
std::mutex g_mutex;
SignallingSettings g_settings;
} // namespace

SignallingSettings SignallingSettings::current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_settings;
}

void SignallingSettings::set(const SignallingSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_settings = settings;
}

} // namespace kvx
