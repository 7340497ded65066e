#pragma once

// Sends a report that an earlier crash left in the database, once the user
// chose to: the handler program in its upload mode, as it sends a report
// right after a crash when uploads are allowed.

#include <functional>
#include <map>
#include <string>

namespace crashlayer {

// Starts `handler --upload=REPORT` (no shell, none of this process's
// descriptors, not waited for) with the database, the collector's URL and
// the annotations (the token among them); `done` runs on the GLib main
// context when the handler ends, true when the collector took the report.
// False, with `done` never called, when the handler cannot start.
bool SubmitRecordedReport(const std::string& handler, const std::string& database,
                          const std::string& url,
                          const std::map<std::string, std::string>& annotations,
                          const std::string& report, std::function<void(bool)> done);

} // namespace crashlayer
