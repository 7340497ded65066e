#pragma once

// The application's delegates run on SDK threads. Whatever an observer
// throws stops at the delegate, logged, and never unwinds into the SDK.

#include <exception>

namespace kvx {
namespace delegates {

void logFailure(const char* event, const char* what);

template <class F> void guarded(const char* event, F&& step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    logFailure(event, e.what());
  } catch (...) {
    logFailure(event, "unknown exception");
  }
}

} // namespace delegates
} // namespace kvx
