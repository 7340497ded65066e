// Per-user folder and preferences file: home look-up, folder creation and
// permissions, load and save with their failures, and the whole-file
// replacement (a failed save keeps the old file).

#include "Mootline/UserFiles.h"

#include "Log/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::ScopedEnv;

// 0xFFFF means stat failed. It lies outside the 07777 mask, so it can't be confused with a real
// mode.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string passwordHome() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// "HOME" holds a different path in both blocks, so a look-up that fell back to it would show up as
// a wrong result.
TEST(UserFiles, HomeComesFromTheVariableHomeOnly) {
  {
    ScopedEnv h("Home", "/some/where");
    ScopedEnv H("HOME", "/else/where");
    EXPECT_EQ(os::getHomePath(), "/some/where");
  }
  {
    ScopedEnv h("Home", nullptr);
    ScopedEnv H("HOME", "/else/where");
    EXPECT_EQ(os::getHomePath(), passwordHome());
  }
}

// Each test gets its own temporary directory as home, so the real preferences are not touched.
// Members are destroyed in reverse order, so m_home must stay declared after m_dir: the variable's
// guard then goes before the directory it names.
class UserFolder : public ::testing::Test {
protected:
  void SetUp() override { m_home.reset(new ScopedEnv("Home", m_dir.path().c_str())); }
  std::string folder() const { return m_dir.path() + "/.qzv"; }
  std::string prefs() const { return folder() + "/QZV.json"; }

  testsupport::TempDir m_dir;
  std::unique_ptr<ScopedEnv> m_home;
};

TEST_F(UserFolder, LocationsAndFolderMode) {
  auto log = os::getLogFileDirAndName();
  EXPECT_EQ(log.first, folder());
  EXPECT_EQ(log.second, "QZV.log");
  EXPECT_EQ(modeOf(folder()), 0xFFFFu); // nothing created by that
  std::string path = "unchanged";
  ASSERT_TRUE(os::ensurePreferencesFileLocation(path, false));
  EXPECT_EQ(path, folder() + "/QZV.xml");
  ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
  EXPECT_EQ(path, prefs());
  EXPECT_EQ(modeOf(folder()), 0700u);
  // An existing folder keeps its permissions.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  EXPECT_TRUE(os::ensurePreferencesFileLocation(path, true));
  EXPECT_EQ(modeOf(folder()), 0755u);
  // mkpath: parents made on the way keep the umask's permissions.
  std::string deep = m_dir.path() + "/p/q/r";
  // A fixed umask makes the expected parent mode independent of the environment: 0777 without 022
  // is 0755.
  mode_t old = ::umask(022);
  EXPECT_TRUE(os::mkpath(deep));
  ::umask(old);
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(m_dir.path() + "/p"), 0755u);
  writeFile(m_dir.path() + "/file", "x");
  EXPECT_TRUE(os::mkpath(m_dir.path() + "/file")); // something exists there
  // The parent is a plain file, so creating the folder throws inside mkpath, which turns that into
  // false.
  EXPECT_FALSE(os::mkpath(m_dir.path() + "/file/sub"));
}

// An empty value is still a non-null pointer, so getHomePath returns it without asking the
// password file. The location look-up then stops before it assigns `path`, and load and save stop
// with it.
TEST_F(UserFolder, NoHomeMeansNoLocation) {
  ScopedEnv h("Home", ""); // set but empty: taken as is
  std::string path = "unchanged";
  EXPECT_FALSE(os::ensurePreferencesFileLocation(path, true));
  EXPECT_EQ(path, "unchanged");
  EXPECT_TRUE(os::loadPreferences().empty());
  EXPECT_FALSE(os::savePreferences(u"{}"));
}

TEST_F(UserFolder, LoadReadsUtf8UpToNul) {
  LogTest::ScopedCapture log(Log::WRN);
  // This first load fails for want of a file, but it creates the folder that writeFile needs
  // below.
  EXPECT_TRUE(os::loadPreferences().empty());
  ASSERT_EQ(log->texts().size(), 1u);
  EXPECT_EQ(log->texts()[0], "Error opening preferences file " + prefs());
  // The explicit length carries the bytes past the NUL: 8 bytes of text, the NUL itself and 3 more
  // make 12. Without it the string would end at the NUL and the cut in loadPreferences would go
  // untested.
  writeFile(prefs(), std::string("{a:\"\xC3\xA9\"}\0{b:2}", 12));
  EXPECT_EQ(os::loadPreferences(), u"{a:\"\u00E9\"}");
}

// mkpath accepts anything that exists, so the location look-up succeeds although the folder's name
// belongs to a plain file. The failure appears only when the preferences file is opened or the
// temporary one is created.
TEST_F(UserFolder, AFileNamedLikeTheFolder) {
  writeFile(folder(), "not a folder");
  std::string path;
  EXPECT_TRUE(os::ensurePreferencesFileLocation(path, true));
  LogTest::ScopedCapture log(Log::WRN);
  EXPECT_TRUE(os::loadPreferences().empty());
  ASSERT_EQ(log->texts().size(), 1u);
  EXPECT_EQ(log->texts()[0], "Error opening preferences file " + prefs());
  EXPECT_FALSE(os::savePreferences(u"{}"));
}

TEST_F(UserFolder, SaveReplacesTheWholeFile) {
  ASSERT_TRUE(os::savePreferences(u"{general:{lang:\"\u00E9\"}, long: \"" +
                                  std::u16string(5000, u'x') + u"\"}"));
  EXPECT_EQ(modeOf(prefs()), 0600u); // the first save makes it owner-only
  // Ten units are 5 of text, the NUL and 4 of tail. Being far shorter than the first save, this
  // one also shows that nothing of the old content remains.
  ASSERT_TRUE(os::savePreferences(std::u16string(u"{a:1}\0tail", 10)));
  std::ifstream in(prefs(), std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "{a:1}");
  // An existing file keeps its permissions; no temporary file stays behind.
  ASSERT_EQ(::chmod(prefs().c_str(), 0640), 0);
  ASSERT_TRUE(os::savePreferences(u"{b:2}"));
  EXPECT_EQ(modeOf(prefs()), 0640u);
  // Counts every name except the preferences file, so a leftover temporary file would make it
  // non-zero.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder()))
    entries += e.path().filename() != "QZV.json";
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(os::loadPreferences(), u"{b:2}");
}

// The save is made to fail in two ways, while writing the temporary file and while creating it.
// After each the old text must still load.
TEST_F(UserFolder, FailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(os::savePreferences(u"{old:true}"));
  // In a child limited to small files, a large save fails part-way.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit of 1024 bytes is far below the 100000 characters saved, so the write fails. With
    // SIGXFSZ ignored this is an ordinary error instead of the child's death, and the parent keeps
    // its own limits.
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // The child leaves through _exit, which skips the destructors and exit handlers copied from
    // the parent. Its exit code is 0 when the save failed, as it should.
    bool saved = os::savePreferences(u"{new:\"" + std::u16string(100000, u'y') + u"\"}");
    ::_exit(saved ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no meaningful exit code, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
  EXPECT_EQ(os::loadPreferences(), u"{old:true}");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder()))
    entries += e.path().filename() != "QZV.json";
  EXPECT_EQ(entries, 0u);
  // A read-only folder refuses the save and keeps the file too.
  if (::geteuid() != 0) {
    // Mode 0500 still lets the folder be entered and read, but no name can be created in it, so
    // the temporary file can't be made. Root is not held back by such modes, hence the condition
    // above.
    ASSERT_EQ(::chmod(folder().c_str(), 0500), 0);
    EXPECT_FALSE(os::savePreferences(u"{x:1}"));
    ::chmod(folder().c_str(), 0700);
    EXPECT_EQ(os::loadPreferences(), u"{old:true}");
  }
}

} // namespace
