#pragma once

// Crash capture of the process: the reports the crash handler recorded.

#include <functional>
#include <string>

namespace crash_reporter {

// The path of the newest crash report (UTF-8), empty when there is none.
std::string GetMostRecentCrashReportFilePath();

// Sends a report that GetMostRecentCrashReportFilePath named, once the user
// chose to, as the handler sends one after a crash (the crashed run's log
// with it); `done(sent)` runs on the GLib main context. False, with `done`
// never called, when no handler is armed or it cannot start.
bool SubmitReport(const std::string& report, std::function<void(bool)> done);

// Whether the handler sends a report right after a crash (the user's
// "always"), from now on in this run too.
bool SetUploadsEnabled(bool enabled);

} // namespace crash_reporter
