#include "CrashSteps.h"

#include "MeetingScreen.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <regex>

namespace e2e {

namespace {

// The client's log holds `line` more often than `before` times.
bool logged(const DemoRun& run, const std::string& line, size_t before = 0) {
  return run.waitForLog(DemoRun::Log::Client, line, before + 1, kWindowLimit);
}

} // namespace

void answerTheCrashQuestion(const DemoRun& run, bool send, bool picture) {
  ASSERT_NE(std::string::npos, run.output().find("run: the client crashed on purpose"))
      << run.output();
  ASSERT_TRUE(logged(run, "[shell] crash report asked")) << run.clientLog();
  // The page says which it shows before it gives Send the keyboard, in the
  // same turn: keys typed after the line reach Send.
  ASSERT_TRUE(logged(run, "[app] home page: crash")) << run.clientLog();
  ASSERT_TRUE(run.focusOn("Quorivox", kWindowLimit)) << keptScreenshot(run, "crash-not-asked.png");
  if (picture) keptScreenshot(run, "crash-question.png");
  const size_t received = occurrences(run.demoLog(), "demo: crash report received");
  const size_t entries = occurrences(run.clientLog(), "[app] home page: entries");
  if (send) {
    ASSERT_TRUE(run.key("Return"));
    EXPECT_TRUE(logged(run, "[shell] crash report sent"))
        << keptScreenshot(run, "crash-not-sent.png") << "\n"
        << testsupport::readFile(run.folder() + "/run/client.log") << "\n"
        << testsupport::readFile(run.folder() + "/run/crashed-start.log") << "\n"
        << run.demoLog();
    EXPECT_TRUE(run.waitForLog(DemoRun::Log::Demo, "demo: crash report received", received + 1,
                               kWindowLimit))
        << run.demoLog();
    // "Sent. Thank you.": Escape leaves the page (whether or not the page
    // has moved the keyboard to its Close yet).
    ASSERT_TRUE(run.key("Escape"));
  } else {
    ASSERT_TRUE(run.key("Tab") && run.key("Return"));
    EXPECT_TRUE(logged(run, "[shell] crash report idle")) << run.clientLog();
    // The answer sent nothing and started no send.
    EXPECT_EQ(0u, occurrences(run.clientLog(), "[shell] crash report sending"));
    EXPECT_EQ(received, occurrences(run.demoLog(), "demo: crash report received"));
  }
  EXPECT_TRUE(logged(run, "[app] home page: entries", entries))
      << keptScreenshot(run, "crash-page-stays.png");
}

std::vector<std::string> crashReportsKept(const DemoRun& run) {
  std::vector<std::string> out;
  for (int n = 1;; ++n) {
    const std::string text =
        testsupport::readFile(run.folder() + "/run/demo/crashes/" + std::to_string(n) + ".json");
    if (text.empty()) break;
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> accountSecrets(const DemoRun& run) {
  std::vector<std::string> out = {"demo-password"};
  const std::string identity = testsupport::readFile(run.folder() + "/run/demo/identity.json");
  const std::regex value("\"[a-z_]*token\": \"([^\"]+)\"");
  for (std::sregex_iterator i(identity.begin(), identity.end(), value), end; i != end; ++i)
    out.push_back((*i)[1]);
  return out;
}

} // namespace e2e
