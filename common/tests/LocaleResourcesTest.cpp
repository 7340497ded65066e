// Prompt package files: the size check, the open-for-writing check, and
// package unpacking.

#include "LocaleResources.h"

#include "Log/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks LocaleResources against real files in a temporary folder: sizes on both sides of the
// limit, a folder, a missing path, permission bits, and an unpack whose target has no parent. Each
// test builds its own folder, and writeSized fills files with a repeated byte, so size and mode
// are what vary. Results are compared as return values and, where the log matters, as captured
// text.
void writeSized(const std::string& path, size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'w');
}

TEST(LocaleResources, ResourceFileChecks) {
  testsupport::TempDir dir;
  writeSized(dir.file("small.wav"), 10239);
  writeSized(dir.file("enough.wav"), 10240);
  writeSized(dir.file("empty.wav"), 0);
  // The limit is inclusive: 10239 bytes fail and 10240 pass. Size counts only when checkSize is
  // set, so the empty file passes unsized.
  struct Case {
    const char* file;
    bool checkSize;
    bool ok;
  } cases[] = {
      {"small.wav", true, false}, {"enough.wav", true, true}, {"empty.wav", false, true},
      {"empty.wav", true, false}, {"small.wav", false, true}, {"missing.wav", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.checkSize ? " sized" : ""));
    EXPECT_EQ(LocaleResources::checkResourceFile(dir.file(c.file), c.checkSize), c.ok);
  }
  // Capturing starts after the table has run, so its checks add no lines to the exact list below.
  LogTest::ScopedCapture log(Log::WRN | Log::EVT);
  EXPECT_FALSE(LocaleResources::checkResourceFile(dir.file("small.wav"), true));
  EXPECT_FALSE(LocaleResources::checkResourceFile(dir.path(), false)); // a folder
  EXPECT_FALSE(LocaleResources::checkResourceFile(dir.file("missing.wav"), true));
  std::vector<std::string> expected = {
      "[locale_res] checking resource file: " + dir.file("small.wav") + " 1",
      "[locale_res] File size 10239 of " + dir.file("small.wav") + " looks to be small.",
      "[locale_res] checking resource file: " + dir.path() + " 0",
      "[locale_res] Failed to open: " + dir.path(),
      "[locale_res] checking resource file: " + dir.file("missing.wav") + " 1",
      "[locale_res] Failed to open: " + dir.file("missing.wav"),
  };
  EXPECT_EQ(log->texts(), expected);
}

TEST(LocaleResources, ReadOnlyFileFails) {
  testsupport::TempDir dir;
  writeSized(dir.file("ro.wav"), 20000);
  writeSized(dir.file("rw.wav"), 20000);
  // Both files hold 20000 bytes, above the size limit, so only the mode can make a check fail.
  ASSERT_EQ(::chmod(dir.file("ro.wav").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.file("rw.wav").c_str(), 0666), 0);
  if (::geteuid() != 0) {
    EXPECT_FALSE(LocaleResources::checkResourceFile(dir.file("ro.wav"), true));
    EXPECT_TRUE(LocaleResources::checkResourceFile(dir.file("rw.wav"), true));
    return;
  }
  // Root opens any file for writing: check as an unprivileged user in a
  // child process.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Dropped ids cannot be regained, so a child does it and answers by exit code: 0 as expected, 1
  // wrong result, 3 ids not changed.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The user id goes last, because without root the group calls would fail. _exit keeps the
    // child from running the parent's destructors.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    bool ro = LocaleResources::checkResourceFile(dir.file("ro.wav"), true);
    bool rw = LocaleResources::checkResourceFile(dir.file("rw.wav"), true);
    ::_exit(!ro && rw ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot switch to an unprivileged user id";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a read-only file passed, or a writable one failed";
}

TEST(LocaleResources, ExtractPackageNeedsTheParentFolder) {
  testsupport::TempDir dir;
  LogTest::ScopedCapture log(Log::FLT);
  // "localization" does not exist, so creating "localization/de" fails with ENOENT.
  EXPECT_FALSE(LocaleResources::extractPackage(dir.file("de.1.zip"), dir.file("localization/de")));
  ASSERT_FALSE(log->texts().empty());
  EXPECT_EQ(log->texts()[0], "[ZipLib] Cannot create directory: " + dir.file("localization/de") +
                                 " error=No such file or directory");
}

} // namespace
