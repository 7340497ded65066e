/*
 * Checks how file paths are put together from a base folder, a prompts folder and an optional
 * custom folder. init sets the first two; a file found in the custom folder wins over the base
 * one. The base folder /opt/res is never created, as base paths are joined without a look at the
 * disk, while the custom lookups run against temporary folders.
 */
#include "ResourcesManager.h"

#include "Log/LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// The stream is a temporary, so the file is written and closed when the statement ends.
void touch(const std::string& path) {
  std::ofstream(path) << "x";
}

// With no folder set, the lookups return the bare file name.
TEST(ResourcesManager, StartsEmpty) {
  kvx::ResourcesManager r;
  EXPECT_EQ("", r.basePath());
  EXPECT_EQ("", r.promptsPath());
  EXPECT_EQ("", r.customPath());
  EXPECT_EQ("welcome.wav", r.welcomePromptFile());
  EXPECT_EQ("busy_tone.wav", r.busyToneFile());
}

TEST(ResourcesManager, InitSetsTheBaseAndPromptsFoldersWithOneSeparator) {
  for (const char* path : {"/opt/res", "/opt/res/"}) {
    kvx::ResourcesManager r;
    r.init(path);
    EXPECT_EQ("/opt/res/", r.basePath()) << path;
    EXPECT_EQ("/opt/res/", r.promptsPath()) << path;
    EXPECT_EQ("/opt/res/welcome.wav", r.welcomePromptFile()) << path;
    EXPECT_EQ("/opt/res/line_mute.wav", r.lineMutePromptFile()) << path;
    EXPECT_EQ("/opt/res/line_unmute.wav", r.lineUnmutePromptFile()) << path;
    EXPECT_EQ("/opt/res/ringback.wav", r.ringingToneFile()) << path;
    // No custom folder: no ringtones folder appears anywhere.
    EXPECT_EQ("", r.customPath()) << path;
  }
}

// An empty base path stays empty instead of becoming "/". The prompts path is logged as given, the
// custom path with its separator added.
TEST(ResourcesManager, TheLogLinesCarryThePaths) {
  vietest::LogLines log(0x10);
  kvx::ResourcesManager r;
  r.init("");
  EXPECT_EQ(1u, log.count(" - Resources path: "));
  EXPECT_EQ("", r.basePath());
  r.init("/opt/res");
  EXPECT_EQ(1u, log.count(" - Resources path: /opt/res/"));
  r.setPromptsPath("/p");
  EXPECT_EQ(1u, log.count(" - Prompts path: /p"));
  EXPECT_EQ(0u, log.count(" - Prompts path: /p/"));
  r.setCustomPath("/c");
  EXPECT_EQ(1u, log.count(" - Custom path: /c/"));
}

// Only the line prompts follow the prompts folder; the welcome prompt stays with the base. An
// empty prompts path becomes "/", unlike an empty base path.
TEST(ResourcesManager, APromptsFolderHoldsUntilTheNextInit) {
  kvx::ResourcesManager r;
  r.init("/opt/res");
  r.setPromptsPath("/p");
  EXPECT_EQ("/p/line_mute.wav", r.lineMutePromptFile());
  EXPECT_EQ("/opt/res/welcome.wav", r.welcomePromptFile());
  r.init("/opt/res");
  EXPECT_EQ("/opt/res/", r.promptsPath());
  r.setPromptsPath("");
  EXPECT_EQ("/", r.promptsPath());
}

TEST(ResourcesManager, TheCustomFolderOverridesSingleFilesOnly) {
  testsupport::TempDir custom;
  touch(custom.file("busy_tone.wav"));
  // A folder under a tone's name shows that the lookup asks only whether the path exists.
  ASSERT_EQ(0, ::mkdir(custom.file("ringback.wav").c_str(), 0700));
  kvx::ResourcesManager r;
  r.init("/opt/res");
  r.setCustomPath(custom.path());
  EXPECT_EQ(custom.path() + "/", r.customPath());
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"busy_tone.wav", custom.file("busy_tone.wav")},
      {"ringback.wav", custom.file("ringback.wav")}, // a folder counts as found
      {"other.wav", "/opt/res/other.wav"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, r.getRingtonePath(c.name)) << c.name;
  EXPECT_EQ(custom.file("busy_tone.wav"), r.busyToneFile());
  EXPECT_EQ(custom.file("ringback.wav"), r.ringingToneFile());
}

// init moves a custom folder set earlier on to its ringtones subfolder. The second init must
// notice that this was done, or the path would end in ringtones/ringtones/.
TEST(ResourcesManager, ACustomFolderSetBeforeInitGetsItsRingtonesFolderOnce) {
  testsupport::TempDir custom;
  ASSERT_EQ(0, ::mkdir(custom.file("ringtones").c_str(), 0700));
  touch(custom.file("ringtones/busy_tone.wav"));
  kvx::ResourcesManager r;
  r.setCustomPath(custom.path());
  r.init("/opt/res");
  EXPECT_EQ(custom.path() + "/ringtones/", r.customPath());
  EXPECT_EQ(custom.file("ringtones/busy_tone.wav"), r.busyToneFile());
  EXPECT_EQ("/opt/res/ringback.wav", r.ringingToneFile());
  // A second start does not nest it.
  r.init("/opt/res");
  EXPECT_EQ(custom.path() + "/ringtones/", r.customPath());
}

// A lookup that fails for another reason than a missing file must also end at the base folder,
// without an exception.
TEST(ResourcesManager, AnUnreadableCandidateFallsBackToTheBaseFolder) {
  kvx::ResourcesManager r;
  r.init("/opt/res");
  // A path component that is a file: the status says "not a directory".
  testsupport::TempDir dir;
  touch(dir.file("plain"));
  r.setCustomPath(dir.file("plain"));
  EXPECT_EQ("/opt/res/busy_tone.wav", r.busyToneFile());
  // A name too long for the file system.
  r.setCustomPath(dir.path());
  // 5000 characters exceed the 255 that Linux file systems commonly allow for a name.
  const std::string longName(5000, 'a');
  EXPECT_EQ("/opt/res/" + longName, r.getRingtonePath(longName));
}

} // namespace
