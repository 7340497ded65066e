/*
 * Checks where the console's mtrace command may write its log. The fixture confines tracing to a
 * temporary folder, and the tests compare the console's answers with the MALLOC_TRACE variable,
 * which they can read directly because the server runs in the same process. Two further tests call
 * the folder functions without a server.
 */
#include "ConsoleFixture.h"

#include "Exception/Exception.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace ConsoleTest;

namespace {

class ConsoleMTrace : public ConsoleFixture {
protected:
  void SetUp() override {
    // A value inherited from the environment would otherwise act as the default file for "mtrace
    // ON".
    unsetenv("MALLOC_TRACE");
    ConsoleFixture::SetUp();
  }
  // Called by ConsoleFixture::SetUp before the server starts; dir exists by then, being a member.
  void configure(Protocols::AppDebug::Options& o) override { o.traceFolder = dir.path(); }
  // The console reports resolved paths, so the expected one needs its symlinks resolved too. A
  // path that can't be resolved comes back unchanged.
  std::string real(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? std::string(buf) : p;
  }

  testsupport::TempDir dir;
};

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST_F(ConsoleMTrace, OnWithAFileInsideTheFolderReportsIt) {
  PeerSocket peer = connectClient();
  const std::string file = real(dir.path()) + "/trace.log";
  EXPECT_EQ("Malloc Trace is ON, log file [" + file + "]\r\ncmd> ",
            command(peer, "mtrace ON trace.log"));
  EXPECT_EQ(file, std::string(getenv("MALLOC_TRACE")));
  EXPECT_EQ("Malloc Trace is OFF\r\ncmd> ", command(peer, "mtrace OFF"));
  // An absolute name inside the folder is taken as it is.
  EXPECT_EQ("Malloc Trace is ON, log file [" + file + "]\r\ncmd> ",
            command(peer, "mtrace ON " + file));
  EXPECT_EQ("Malloc Trace is OFF\r\ncmd> ", command(peer, "mtrace OFF"));
}

TEST_F(ConsoleMTrace, RefusesFilesOutsideTheFolder) {
  ASSERT_EQ(0, symlink("/etc/passwd", dir.file("link").c_str()));
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0700));
  ASSERT_EQ(0, symlink("/tmp", dir.file("sub/out").c_str()));
  PeerSocket peer = connectClient();
  // Covers climbing out with "..", an absolute path, a symlink to a file, a symlinked folder in
  // the middle of the path, and folders given as the file.
  for (const char* bad :
       {"../escape.log", "/etc/trace.log", "link", "sub/../../x", "sub/out/x", "sub", "/"}) {
    const std::string answer = command(peer, std::string("mtrace ON ") + bad);
    EXPECT_TRUE(startsWith(answer, "ERROR: mtrace: ")) << bad << " -> " << answer;
  }
  // A refused name must not leave the variable set.
  EXPECT_EQ(nullptr, getenv("MALLOC_TRACE"));
  // A preset variable outside the folder is refused as well.
  setenv("MALLOC_TRACE", "/etc/trace.log", 1);
  EXPECT_TRUE(startsWith(command(peer, "mtrace ON"), "ERROR: mtrace: "));
  unsetenv("MALLOC_TRACE");
  // Without a file and without the variable tracing has nowhere to write.
  EXPECT_EQ("Malloc Trace is ON, log file []\r\ncmd> ", command(peer, "mtrace ON"));
  EXPECT_EQ("Malloc Trace is OFF\r\ncmd> ", command(peer, "mtrace OFF"));
}

TEST(ConsoleTraceFolder, DefaultIsTheHomeFoldersQzv) {
  const char* home = getenv("HOME");
  if (!home || !*home) GTEST_SKIP() << "HOME is not set";
  std::string h = home;
  // Avoids a double slash: both "/home/u" and "/home/u/" give "/home/u/.qzv".
  if (h.back() != '/') h += '/';
  EXPECT_EQ(h + ".qzv", Protocols::AppDebug::defaultTraceFolder());
}

TEST(ConsoleTraceFolder, CreatesAMissingFolder) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("qzv");
  // The folder does not exist yet; resolving a name in it creates it.
  const std::string file = Protocols::AppDebug::resolveTraceFile(folder, "t.log");
  struct stat st;
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Compares just the last 6 characters, the length of "/t.log", since the folder part may come
  // back resolved.
  EXPECT_EQ("/t.log", file.substr(file.size() - 6));
  EXPECT_THROW(Protocols::AppDebug::resolveTraceFile(folder, ""), Exception);
}
