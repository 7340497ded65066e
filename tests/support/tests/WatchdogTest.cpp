#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

using testsupport::Process;
using testsupport::TempDir;

namespace {

const std::string kWatchdog = std::string(VX_SOURCE_DIR) + "/tests/support/watchdog";

// Whether the process is gone (a zombie nobody reaped counts as gone).
bool gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto end = line.rfind(") ");
  return end != std::string::npos && line.compare(end + 2, 1, "Z") == 0;
}

std::string script(const TempDir& dir, const std::string& body) {
  const std::string path = dir.file("program");
  std::ofstream(path) << "#!/usr/bin/env bash\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

} // namespace

// A test program that crashes cannot stop the peers it started: the watchdog
// ends them, names them, and keeps the program's status.
TEST(Watchdog, EndsWhatACrashedProgramLeftRunning) {
  TempDir dir;
  const std::string program = script(dir, "echo '[ RUN      ] Peers.Crash'\n"
                                          "sleep 300 & echo $! > '" +
                                              dir.file("a") +
                                              "'\n"
                                              "sleep 301 & echo $! > '" +
                                              dir.file("b") +
                                              "'\n"
                                              "kill -SEGV $$\n");
  std::string out;
  EXPECT_EQ(128 + 11, Process::run({kWatchdog, "60", program}, &out)) << out;
  const std::string a = testsupport::readFile(dir.file("a")),
                    b = testsupport::readFile(dir.file("b"));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(gone(a.substr(0, a.find('\n'))));
  EXPECT_TRUE(gone(b.substr(0, b.find('\n'))));
  EXPECT_NE(std::string::npos, out.find("[ RUN      ] Peers.Crash")) << out;
  EXPECT_NE(std::string::npos, out.find("watchdog: program left processes running, ending them:"))
      << out;
  EXPECT_NE(std::string::npos, out.find(" sleep")) << out;
}

// A program that ends cleanly: its status and all its output, nothing said.
// Its orphan has ended before it does (on a loaded machine the orphan can
// still be starting when the program exits: that one would be left running),
// and an ended orphan nobody reaped is not a process left behind.
TEST(Watchdog, KeepsTheStatusAndOutputOfAProgramThatLeftNothing) {
  TempDir dir;
  const std::string program = script(
      dir,
      "for i in $(seq 200); do echo \"line $i\"; done\n"
      "(sleep 0 & echo $! > '" +
          dir.file("o") +
          "')\n"
          "o=$(cat '" +
          dir.file("o") +
          "')\n"
          "while [ -e /proc/$o ] && [ \"$(cut -d' ' -f3 /proc/$o/stat 2>/dev/null)\" != Z ]; do\n"
          "  sleep 0.01\n"
          "done\n"
          "exit 3\n");
  std::string out;
  EXPECT_EQ(3, Process::run({kWatchdog, "60", program}, &out));
  EXPECT_NE(std::string::npos, out.find("line 1\n")) << out;
  EXPECT_NE(std::string::npos, out.find("line 200\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("watchdog:")) << out;
}
