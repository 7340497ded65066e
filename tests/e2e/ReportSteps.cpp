// A problem report sent on a run of the demo service (see ReportSteps.h).

#include "ReportSteps.h"

#include "CrashSteps.h"
#include "MeetingScreen.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace e2e {

namespace {

// The lines of `text` that hold `what`.
std::string linesWith(const std::string& text, const std::string& what) {
  std::string out;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    const size_t from = text.rfind('\n', at), to = text.find('\n', at);
    out += text.substr(from == std::string::npos ? 0 : from + 1,
                       to == std::string::npos ? std::string::npos : to - from) +
           "\n";
  }
  return out;
}

} // namespace

std::vector<std::string> problemReports(const DemoRun& run) {
  std::vector<std::string> out;
  const std::string folder = run.folder() + "/run/demo/problems";
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') out.push_back(testsupport::readFile(folder + "/" + e->d_name));
    ::closedir(d);
  }
  return out;
}

void sendAProblemReport(const DemoRun& run, const std::string& what, const std::string& shot,
                        bool crash) {
  const std::string packing = "[shell] problem report packing";
  const std::string sending = "[shell] problem report sending";
  const std::string sent = "[shell] problem report sent";
  const std::string received = "demo: problem report ";
  const std::string log = run.clientLog();
  const size_t packed = occurrences(log, packing), sentBefore = occurrences(log, sent);
  const size_t receivedBefore = occurrences(run.demoLog(), received);
  const size_t keptBefore = problemReports(run).size();
  ASSERT_TRUE(run.type(what));
  // The form has what happened; nothing is packed or has left yet.
  const std::string typed = run.clientLog();
  EXPECT_EQ(packed, occurrences(typed, packing)) << linesWith(typed, "problem report");
  EXPECT_EQ(receivedBefore, occurrences(run.demoLog(), received)) << run.demoLog();
  EXPECT_EQ(keptBefore, problemReports(run).size());
  // Tab to Send (past the e-mail, the logs' box and, shown with a crash
  // report, the crash's box), Enter.
  for (int i = 0; i < (crash ? 4 : 3); ++i)
    ASSERT_TRUE(run.key("Tab"));
  ASSERT_TRUE(run.key("Return"));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, sent, sentBefore + 1, kWindowLimit))
      << keptScreenshot(run, shot) << "\n"
      << linesWith(run.clientLog(), "problem report");
  // Packed, then sent, in that order.
  const std::string after = run.clientLog().substr(typed.size());
  const size_t p = after.find(packing), s = after.find(sending), d = after.find(sent);
  EXPECT_TRUE(p != std::string::npos && s != std::string::npos && p < s && s < d)
      << linesWith(after, "problem report");
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Demo, received, receivedBefore + 1, kWindowLimit))
      << run.demoLog();
  // The collector's copy: this report (its text), with the log of this
  // run (its start's line) and none of the account's secrets.
  const std::vector<std::string> reports = problemReports(run);
  ASSERT_EQ(keptBefore + 1, reports.size());
  const auto mine = std::find_if(reports.begin(), reports.end(), [&](const std::string& r) {
    return r.find(what) != std::string::npos;
  });
  ASSERT_TRUE(mine != reports.end()) << "no report with \"" << what << "\"";
  const std::string& report = *mine;
  EXPECT_NE(std::string::npos, report.find("\"log\":\"")) << report.substr(0, 2000);
  EXPECT_NE(std::string::npos, report.find("Calling script main COMPLETED"))
      << report.substr(0, 2000);
  if (crash) EXPECT_NE(std::string::npos, report.find("\"crash\":\"")) << report.substr(0, 2000);
  const std::vector<std::string> secrets = accountSecrets(run);
  // The password and the three tokens.
  EXPECT_EQ(4u, secrets.size());
  for (const std::string& secret : secrets)
    EXPECT_EQ(std::string::npos, report.find(secret)) << "a secret in the report: " << secret;
}

} // namespace e2e
