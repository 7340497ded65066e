#pragma once

// The work of the single sign-on fuzz target, shared with the test that
// replays its seed corpus: a window title as any X client may set it,
// through the time-stamp reader and the scan's text checks.
// ssoTitleFuzzOne() returns false when an invariant broke.

#include "SSO.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

inline bool ssoTitleFuzzOne(const uint8_t* data, size_t size) {
  const std::string title(reinterpret_cast<const char*>(data), size);
  // The time stamp is a piece of the title's first query.
  const std::string t = SSO::get_time_from_url(title);
  if (t.size() > title.size()) return false;
  if (!t.empty() && title.find(t) == std::string::npos) return false;
  if (t.find('&') != std::string::npos || t.find('?') != std::string::npos ||
      t.find('=') != std::string::npos)
    return false;
  int64_t value = 0;
  SSO::parse_time(t, value);
  SSO::parse_time(title, value);
  // A scanned title is short.
  if (SSO::scannable_title(title) && title.size() > SSO::Controller::MaxTitleBytes) return false;
  return true;
}

} // namespace vxfuzz
