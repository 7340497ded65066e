#include "support/GrowingFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

using testsupport::GrowingFile;
using testsupport::TempDir;

namespace {

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// Text written by another thread while the test waits, in pieces that cut
// a needle in two, into a file whose folder is made after the wait began,
// and a file written anew, shorter or longer: each is found where it is.
TEST(GrowingFile, FindsTextAsTheFileGrowsAndWhenItIsWrittenAnew) {
  TempDir dir;
  const std::string path = dir.file("sub/program.log");
  GrowingFile log(path);
  EXPECT_EQ("", log.text()) << "no file yet";
  std::thread writer([&] {
    ::mkdir(dir.file("sub").c_str(), 0700);
    append(path, "start\nhel");
    append(path, "lo world\n");
  });
  EXPECT_EQ(6u, log.waitFor("hello world"));
  writer.join();
  EXPECT_EQ(std::string::npos, log.waitFor("start", 1, std::chrono::milliseconds(50)))
      << "only from the offset on";
  EXPECT_EQ(0u, log.waitFor("start"));

  std::ofstream(path, std::ios::trunc) << "again\n";
  EXPECT_EQ(0u, log.waitFor("again"));
  EXPECT_EQ("again\n", log.text());
  std::ofstream(path, std::ios::trunc) << "a longer text than the one before\n";
  EXPECT_EQ(2u, log.waitFor("longer"));
  EXPECT_EQ("a longer text than the one before\n", log.text());
  EXPECT_TRUE(
      log.waitUntil([](const std::string& t) { return t.find("world") == std::string::npos; }));
  // Removed, then made again by the next run (the inode may come back):
  // nothing of the old text is found.
  ::unlink(path.c_str());
  EXPECT_EQ(std::string::npos, log.waitFor("longer", 0, std::chrono::milliseconds(20)));
  std::ofstream(path) << "a longer text than the one after\n";
  EXPECT_EQ("a longer text than the one after\n", log.text());
}

// A text that never comes: the wait ends at its limit.
TEST(GrowingFile, ATextThatNeverComesEndsTheWaitAtItsLimit) {
  TempDir dir;
  GrowingFile log(dir.file("quiet.log"));
  append(log.path(), "something else\n");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(std::string::npos, log.waitFor("missing", 0, std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
  EXPECT_FALSE(
      log.waitUntil([](const std::string& t) { return t.empty(); }, std::chrono::milliseconds(20)));
}

} // namespace
