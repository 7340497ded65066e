#pragma once

// Crash capture for the process: the crash database under the application's
// folder ("crashpad/db", reports in "crashpad/db/reports"), uploads switched
// on only when the user agreed (the preference "crash_reports.upload",
// false when missing), and the guard armed so that a crash starts the
// handler program with the annotations below. Main thread, at start-up.

#include <functional>
#include <string>

namespace crash_reporter {

struct HandlerAttributes {
  std::string token; // the collector's submission token (a setting)
  std::string app_name;
  std::string app_version;
  std::string upload_log_file_name; // the current log file, sent with a report
  std::string installation_id;
};

// True when the guard is armed; false (with "Failed to create crash DB
// directories" at WRN when the folders cannot be made) otherwise.
bool StartCrashHandler(const std::string& handler, const std::string& base,
                       const HandlerAttributes& attributes);

// The newest report file of the last seven days, or empty.
std::string GetMostRecentCrashReportFilePath();

// The collector's submission endpoint (a setting; the build's by default).
void SetSubmissionURL(const std::string& url);
std::string SubmissionURL();

// Sends a report that GetMostRecentCrashReportFilePath named, once the user
// chose to, as the handler sends one after a crash (the crashed run's log
// with it); `done(sent)` runs on the GLib main context. False, with `done`
// never called, when no handler is armed or it cannot start.
bool SubmitReport(const std::string& report, std::function<void(bool)> done);

// Whether the handler sends a report right after a crash (the user's
// "always"), from now on in this run too.
bool SetUploadsEnabled(bool enabled);

} // namespace crash_reporter
