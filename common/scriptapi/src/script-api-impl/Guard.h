#pragma once

// No native function raises a script error: whatever its callee throws is
// logged and the function answers its failure value.

#include "Log/Log.h"
#include "UIValue/Value.h"

#include <exception>
#include <utility>

namespace scriptapi {

template <class F, class R> R guarded(const char* function, R failure, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, function << " failed: " << e.what());
  } catch (...) {
    VXLOGS(Log::FLT, function << " failed");
  }
  return failure;
}

template <class F> sciter::value guarded(const char* function, F&& body) {
  return guarded(function, sciter::value(), std::forward<F>(body));
}

// The same for a failure value that costs an allocation to make (a text):
// `failure` makes it only when the body failed, not on every call.
template <class F, class G> sciter::value guardedElse(const char* function, G&& failure, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, function << " failed: " << e.what());
  } catch (...) {
    VXLOGS(Log::FLT, function << " failed");
  }
  return failure();
}

} // namespace scriptapi
