#pragma once

// The question after a crash on a run of the demo service started with
// VX_DEMO_CRASH=1 (the client crashed on purpose before its start), and
// what the demo's collector kept of the reports sent to it.

#include "DemoRun.h"

#include <string>
#include <vector>

namespace e2e {

// The run's environment for a client whose start follows a crash.
constexpr const char* kCrashedBeforeTheStart = "VX_DEMO_CRASH=1";

// The start asks (the home window's crash page, Send holding the keyboard)
// and is answered with the keys: Enter for Send, Tab and Enter for Don't
// send. Send: the client says the report went, the demo's collector says
// it came, and Escape puts the page away. Don't
// send: the page goes by itself and nothing is sent (the client never
// starts a send). With `picture`, the screen as asked: crash-question.png
// in the run's screenshot folder.
void answerTheCrashQuestion(const DemoRun& run, bool send, bool picture = false);

// The crash reports the demo's collector kept (each the collector's record:
// the report, the log, the fields), in the order they came.
std::vector<std::string> crashReportsKept(const DemoRun& run);

// The secrets of the demo's Home: the account's password and the token
// values the demo issued for it (identity.json's strings).
std::vector<std::string> accountSecrets(const DemoRun& run);

} // namespace e2e
