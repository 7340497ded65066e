/*
 * Keeps the one shared copy of the signalling settings behind a mutex; readers get their own copy,
 * so a later set() leaves theirs unchanged.
 */
#include "SignallingSettings.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>

namespace kvx {

namespace {
Utils::Mutex g_mutex;
SignallingSettings g_settings VX_GUARDED_BY(g_mutex);
} // namespace

SignallingSettings SignallingSettings::current() {
  Utils::LockGuard<Utils::Mutex> lock(g_mutex);
  return g_settings;
}

void SignallingSettings::set(const SignallingSettings& settings) {
  Utils::LockGuard<Utils::Mutex> lock(g_mutex);
  g_settings = settings;
}

} // namespace kvx
