// Crash capture at start-up: the database folders, the consent to uploads,
// the guard armed (in this process: it only chains the former actions) and
// the newest report of the last seven days.

#include "CrashReporter.h"

#include "CrashLayer/Database.h"
#include "Mootline/UserFiles.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "Log/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace {

using Strings = std::vector<std::string>;

const std::string kHandler = VX_CRASH_HANDLER;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Age is in seconds before now. The temporary stream closes at the end of its statement, so the
// later utimensat has the last word on the file's time.
void touch(const std::string& path, long age) {
  std::ofstream(path) << "{}";
  const time_t when = ::time(nullptr) - age;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

crash_reporter::HandlerAttributes attributes() {
  return {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "Quorivox", "1.0.100",
          "/tmp/QZV.log", "id-1"};
}

class CrashHandlerStart : public ::testing::Test {
protected:
  // The preferences are one object for the whole process, so a consent loaded by one test would
  // otherwise reach the next.
  void TearDown() override { Util::Singleton<AppPreferences>::instance().cleanup(); }
  void setConsent(const char* json) {
    std::string path;
    ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
    std::ofstream(path) << json;
    ASSERT_TRUE(Util::Singleton<AppPreferences>::instance().load());
  }
  testsupport::TempDir m_dir;
  // Declared after m_dir because its initializer reads that folder's path, and members are built
  // in declaration order.
  testsupport::ScopedEnv m_home{"Home", m_dir.path().c_str()};
};

TEST_F(CrashHandlerStart, FoldersThatCannotBeMadeFailWithTheWarning) {
  struct Case {
    const char* base;
    bool crashpadFile;
  };
  // The first base does not exist, so mkdir of its "crashpad" fails; in the second a plain file
  // holds that name, so the step to "crashpad/db" fails.
  for (const Case& c : {Case{"/missing", false}, Case{"/app", true}}) {
    SCOPED_TRACE(c.base);
    const std::string base = m_dir.path() + c.base;
    if (c.crashpadFile) {
      ASSERT_EQ(0, ::mkdir(base.c_str(), 0700));
      std::ofstream(base + "/crashpad") << "x";
    }
    LogTest::ScopedCapture log(Log::WRN);
    EXPECT_FALSE(crash_reporter::StartCrashHandler(kHandler, base, attributes()));
    EXPECT_EQ(Strings{"Failed to create crash DB directories"}, log->texts());
    EXPECT_FALSE(exists(base + "/crashpad/db"));
  }
  // The start must not create the missing base folder itself.
  EXPECT_FALSE(exists(m_dir.path() + "/missing"));
}

TEST_F(CrashHandlerStart, ArmsWithUploadsOnlyByConsent) {
  struct Case {
    const char* prefs;
    bool uploads;
  };
  // No value, a text, false and true: only a real boolean true may switch uploads on.
  const Case cases[] = {
      {R"({})", false},
      {R"({"crash_reports":{"upload":"yes"}})", false},
      {R"({"crash_reports":{"upload":false}})", false},
      {R"({"crash_reports":{"upload":true}})", true},
  };
  // The cases share one database folder, so each start has to replace the setting left by the one
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefs);
    setConsent(c.prefs);
    EXPECT_TRUE(crash_reporter::StartCrashHandler(kHandler, m_dir.path(), attributes()));
    EXPECT_TRUE(exists(m_dir.path() + "/crashpad/db/reports"));
    // Opened separately to read what was stored, not what the start call reported.
    auto db = crashlayer::Database::Initialize(m_dir.path() + "/crashpad/db");
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(c.uploads, db->GetSettings()->GetUploadsEnabled());
  }
  // A handler that is not a program arms nothing.
  EXPECT_FALSE(
      crash_reporter::StartCrashHandler(m_dir.path() + "/none", m_dir.path(), attributes()));
}

TEST_F(CrashHandlerStart, TheNewestReportOfTheLastSevenDays) {
  ASSERT_TRUE(crash_reporter::StartCrashHandler(kHandler, m_dir.path(), attributes()));
  const std::string reports = m_dir.path() + "/crashpad/db/reports";
  EXPECT_EQ("", crash_reporter::GetMostRecentCrashReportFilePath());
  // 8 * 86400 is 691200 seconds, past the 604800 limit, so the answer stays empty.
  touch(reports + "/eight.json", 8 * 86400);
  EXPECT_EQ("", crash_reporter::GetMostRecentCrashReportFilePath());
  touch(reports + "/three.json", 3 * 86400);
  touch(reports + "/one.json", 86400);
  // Just made, so it is newer than one.json and would win if folders were not skipped.
  ASSERT_EQ(0, ::mkdir((reports + "/newer-folder").c_str(), 0700));
  EXPECT_EQ(reports + "/one.json", crash_reporter::GetMostRecentCrashReportFilePath());
  // Removes the folder after a successful start, so the remembered name no longer leads anywhere.
  ASSERT_EQ(0, std::system(("rm -rf '" + reports + "'").c_str()));
  EXPECT_EQ("", crash_reporter::GetMostRecentCrashReportFilePath()) << "no reports folder";
}

TEST(CrashHandlerSettings, TheCollectorIsHttps) {
  // Position 0 means the address begins with the scheme. No test here sets another address, so
  // this checks the build's default.
  EXPECT_EQ(0u, crash_reporter::SubmissionURL().find("https://"));
}

} // namespace
