#pragma once

// A problem report sent as a person sends it on a run of the demo service,
// and what the demo's collector kept of it. A step of the tray's journey and
// of the newcomer's day; gtest assertions.

#include "DemoRun.h"

#include <string>
#include <vector>

namespace e2e {

// The problem reports the demo's collector kept (its problems folder), as
// their JSON texts.
std::vector<std::string> problemReports(const DemoRun& run);

// On the report form the home window shows with the keyboard's focus:
// `what` typed into its first field, the logs attached (the form's
// default; with `crash`, the last crash report too, whose row the form
// then shows), and nothing packed or sent before Send; Tab to Send, Enter:
// packed, then sent, the client says so, and the collector keeps one
// report more, holding `what`, this run's log (and the crash report) and
// none of the account's secrets. A failure keeps the screen as `shot`.
void sendAProblemReport(const DemoRun& run, const std::string& what, const std::string& shot,
                        bool crash = false);

} // namespace e2e
