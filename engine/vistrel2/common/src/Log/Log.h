#pragma once

// Log call sites. Both macros test the live logger and the level bit of its
// total mask before anything is formatted, so a disabled level costs one load
// and one AND.

#include "Log/Levels.h"
#include "Log/Logger.h"

#include <sstream>

// printf rules: VXLOG(Log::WRN, "%s[%p] closed", "Connection", this);
#define VXLOG(level, ...)                                                                          \
  do {                                                                                             \
    if (::Log::Logger::isEnabled(level))                                                           \
      ::Log::Logger::_sPrintf((level), __FILE__, __LINE__, __VA_ARGS__);                           \
  } while (0)

// stream rules: VXLOGS(Log::DBG, "got " << n << " bytes");
#define VXLOGS(level, expr)                                                                        \
  do {                                                                                             \
    if (::Log::Logger::isEnabled(level)) {                                                         \
      std::ostringstream vx_log_os_;                                                               \
      vx_log_os_ << expr;                                                                          \
      ::Log::Logger::sPrint((level), __FILE__, __LINE__, vx_log_os_.str());                        \
    }                                                                                              \
  } while (0)
