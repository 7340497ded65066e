#pragma once

// Crash capture of the process: the reports the crash handler recorded.

#include <string>

namespace crash_reporter {

// The path of the newest crash report (UTF-8), empty when there is none.
std::string GetMostRecentCrashReportFilePath();

} // namespace crash_reporter
