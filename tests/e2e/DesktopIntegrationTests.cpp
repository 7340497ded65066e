// The installed tree as a package puts it on a desktop: `cmake --install`
// of this build into a temporary prefix gives the program, its crash handler
// where the program looks for it, the desktop entry (an opener of qzv:,
// tel: and callto: links with %u, the windows' class), the application's and
// the tray's pictures in hicolor and the AppStream metainfo; both validators
// find nothing to say; and the installed program, crashing on purpose, finds
// its crash handler (a report in its Home's crash database).

#include "support/Process.h"
#include "support/ProgramDesktop.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testsupport::Process;

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

size_t filesIn(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

class DesktopIntegration : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_prefix = new testsupport::TempDir;
    std::string out;
    s_status =
        Process::run({"cmake", "--install", VX_BINARY_DIR, "--prefix", s_prefix->path()}, &out);
    s_output = new std::string(out);
  }
  static void TearDownTestSuite() {
    delete s_prefix;
    delete s_output;
    s_prefix = nullptr;
    s_output = nullptr;
  }
  void SetUp() override { ASSERT_EQ(0, s_status) << *s_output; }
  static std::string at(const std::string& path) { return s_prefix->file(path); }

  static testsupport::TempDir* s_prefix;
  static std::string* s_output;
  static int s_status;
};
testsupport::TempDir* DesktopIntegration::s_prefix = nullptr;
std::string* DesktopIntegration::s_output = nullptr;
int DesktopIntegration::s_status = -1;

TEST_F(DesktopIntegration, TheTreeHoldsWhatADesktopNeedsAndBothValidatorsAgree) {
  for (const char* file :
       {"bin/quorivox", "libexec/quorivox/vx_crash_handler", "share/applications/quorivox.desktop",
        "share/metainfo/com.quorivox.Quorivox.metainfo.xml"})
    EXPECT_TRUE(isFile(at(file))) << file << " in\n" << *s_output;
  for (const char* size :
       {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
    EXPECT_TRUE(isFile(at(std::string("share/icons/hicolor/") + size + "/apps/quorivox.png")))
        << size;
  for (const char* picture :
       {"QuorivoxNone", "QuorivoxIdle", "QuorivoxActive", "QuorivoxNoneMessage",
        "QuorivoxIdleMessage", "QuorivoxActiveMessage"})
    EXPECT_TRUE(isFile(at(std::string("share/icons/hicolor/22x22/apps/") + picture + ".png")))
        << picture;
  const std::string entry = testsupport::readFile(at("share/applications/quorivox.desktop"));
  for (const char* line : {"Exec=quorivox %u\n", "StartupWMClass=Quorivox\n",
                           "MimeType=x-scheme-handler/qzv;x-scheme-handler/tel;"
                           "x-scheme-handler/callto;\n",
                           "Icon=quorivox\n"})
    EXPECT_NE(std::string::npos, entry.find(line)) << line << entry;
  std::string said;
  EXPECT_EQ(
      0, Process::run({"desktop-file-validate", at("share/applications/quorivox.desktop")}, &said))
      << said;
  EXPECT_EQ("", said);
  said.clear();
  EXPECT_EQ(0, Process::run({"appstreamcli", "validate", "--no-net", "--pedantic",
                             at("share/metainfo/com.quorivox.Quorivox.metainfo.xml")},
                            &said))
      << said;
}

TEST_F(DesktopIntegration, TheInstalledProgramFindsItsCrashHandler) {
  const std::string missing = testsupport::ProgramDesktop::missingTools();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
  testsupport::ProgramDesktop::instance();
  testsupport::TempDir home;
  Process program;
  Process::Options options;
  options.env = {
      "Home=" + home.path(), "HOME=" + home.path(), "VX_DEPLOYMENT=", "QZV_MULTIPLE_INSTANCES=1",
      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:allow_user_segv_handler=1"};
  program.start({at("bin/quorivox"), "--simulate_crash"}, options);
  EXPECT_EQ(128 + SIGABRT, program.wait(std::chrono::seconds(120)))
      << program.output(Process::Stderr);
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return filesIn(home.file("QZV/crashpad/db/reports")) == 1; }, std::chrono::seconds(60)))
      << program.output(Process::Stderr);
  EXPECT_EQ(std::string::npos,
            testsupport::readFile(home.file(".qzv/QZV.log")).find("Failed to start Crash handler"));
}

} // namespace
