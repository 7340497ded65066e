// The working folders under the per-user folder: made in the table's order
// with one line each, published into the configuration table's "URL" map and
// recorded for the native handlers; failures logged and survived.

#include "UI/windows/AppPaths.h"
#include "UIFixture.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "UIValue/TextConvert.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using sciter::value;

namespace {

// Expects a string value; callers that are not sure of the type check is_string first.
std::string text(const value& v) {
  return aux::w2utf(v.get_chars());
}

class AppFoldersTest : public ::testing::Test {
protected:
  // A configuration table as the platform builds it: APP_DATA_DIR and
  // RESOURCES_DIR among other entries of "URL".
  value config(const std::string& base) {
    value url = value::make_map();
    // An entry init_file_system does not use, there to show that existing keys survive.
    url.set_item("TEMP_DIR", value(u"/tmp/"));
    url.set_item("APP_DATA_DIR", value(aux::utf2w(base.c_str())));
    url.set_item("RESOURCES_DIR", value(u"/opt/qzv/resources"));
    value table = value::make_map();
    table.set_item("URL", url);
    return table;
  }
  // The labels of the lines at one level, in order.
  std::vector<std::string> labels(LogTest::ScopedCapture& capture, unsigned level,
                                  const char* prefix) {
    // Keeps the lines of the given level that start with the prefix and cuts out the text between
    // the first two quotes. An empty prefix accepts each line of that level. In Directory
    // "emoji/32" has been created, the quotes stand at 10 and 19, so 8 characters are taken from
    // 11. A line without quotes comes back whole, because npos + 1 wraps to 0.
    std::vector<std::string> out;
    for (const LogTest::Entry& e : capture->entries()) {
      if (e.level != level || e.text.compare(0, std::strlen(prefix), prefix) != 0) continue;
      const size_t open = e.text.find('"'), close = e.text.find('"', open + 1);
      out.push_back(e.text.substr(open + 1, close - open - 1));
    }
    return out;
  }
  // False for a missing path as well as for a plain file, so it also serves to check that
  // something was not made.
  static bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // In the order init_file_system makes the folders; the tests compare whole lists, so moving a
  // step there means moving its label here.
  const std::vector<std::string> m_labels = {"downloaded",
                                             "voicemail",
                                             "uploaded",
                                             "resources",
                                             "localization",
                                             "cobrand",
                                             "ringtones",
                                             "emoji",
                                             "emoji/32",
                                             "emoji/64",
                                             "color",
                                             "color/64",
                                             "color/128",
                                             "avatars",
                                             "virtual_backgrounds",
                                             "virtual_backgrounds/default",
                                             "addons",
                                             "addons/video_effects",
                                             "video_dumps",
                                             "cache",
                                             "link_preview_cache"};
  // The same 21 folders as paths below the base. Labels and paths differ in places: "voicemail" is
  // /downloaded/voicemail and "color" is /emoji/color.
  const std::vector<std::string> m_relative = {"/downloaded",
                                               "/downloaded/voicemail",
                                               "/uploaded",
                                               "/resources",
                                               "/resources/localization",
                                               "/resources/cobrand",
                                               "/resources/ringtones",
                                               "/emoji",
                                               "/emoji/32",
                                               "/emoji/64",
                                               "/emoji/color",
                                               "/emoji/color/64",
                                               "/emoji/color/128",
                                               "/avatars",
                                               "/virtual_backgrounds",
                                               "/virtual_backgrounds/default",
                                               "/addons",
                                               "/addons/video_effects",
                                               "/video_dumps",
                                               "/cache",
                                               "/link_preview_cache"};
  // Each test gets its own fixture object and so its own folder, starting empty.
  testsupport::TempDir m_dir;
};

TEST_F(AppFoldersTest, EmptyUserFolderGetsEveryFolderInOrderAndASecondRunChangesNothing) {
  ASSERT_EQ(m_labels.size(), 21u);
  ASSERT_EQ(std::string(appfolders::kSecondEmojiSet), "color");
  const std::string base = m_dir.path();
  // The second pass finds the folders present and must log the same informational lines, since
  // ensureFolder does not tell "present" from "made".
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Made anew in each pass, so the lines of the first do not count in the second.
    LogTest::ScopedCapture capture(Log::INF | Log::WRN);
    AppPaths paths;
    appfolders::init_file_system(config(base), paths);
    EXPECT_EQ(labels(capture, Log::INF, "Directory \""), m_labels);
    // The empty prefix catches a warning of any wording.
    EXPECT_TRUE(labels(capture, Log::WRN, "").empty());
    std::vector<std::string> lines;
    for (const LogTest::Entry& e : capture->entries())
      lines.push_back(e.text);
    // Stops the test here on a mismatch, because the loop below indexes m_labels by the line
    // number. It also proves that nothing else was logged at these two levels.
    ASSERT_EQ(lines.size(), m_labels.size());
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], "Directory \"" + m_labels[i] + "\" has been created");
    for (const std::string& rel : m_relative)
      EXPECT_TRUE(isFolder(base + rel)) << rel;
  }
}

TEST_F(AppFoldersTest, PublishesEightKeysBesideTheOldOnesAndFillsTheRecord) {
  const std::string base = m_dir.path();
  value table = config(base);
  // The table's map is shared: a holder of the same table sees the keys.
  const value holder = table;
  AppPaths paths;
  appfolders::init_file_system(table, paths);
  const value url = holder.get_item("URL");
  struct Row {
    const char* key;
    std::string expected;
  };
  // The first three rows are the entries config put in and must be unchanged; the other eight are
  // the published ones.
  for (const Row& row :
       {Row{"TEMP_DIR", "/tmp/"}, Row{"APP_DATA_DIR", base},
        Row{"RESOURCES_DIR", "/opt/qzv/resources"}, Row{"DOWNLOADED_DIR", base + "/downloaded"},
        Row{"UPLOADED_DIR", base + "/uploaded"}, Row{"AVATARS_DIR", base + "/avatars"},
        Row{"ADDON_VIRTUAL_BACKGROUNDS_DIR", base + "/virtual_backgrounds"},
        Row{"ADDON_VIDEO_EFFECTS_DIR", base + "/addons/video_effects"},
        Row{"VIDEO_DUMPS_DIR", base + "/video_dumps"}, Row{"CACHE_DIR", base + "/cache"},
        Row{"LINK_PREVIEW_CACHE_DIR", base + "/link_preview_cache"}}) {
    // Fatal, so that text is not called on a value that is no string.
    ASSERT_TRUE(url.get_item(row.key).is_string()) << row.key;
    EXPECT_EQ(text(url.get_item(row.key)), row.expected) << row.key;
  }
  // 3 given keys plus 8 published ones. An extra key, say for voicemail or ringtones, which go to
  // the record alone, would make it 12.
  EXPECT_EQ(url.length(), 11u);
  EXPECT_EQ(paths.downloaded, base + "/downloaded");
  EXPECT_EQ(paths.voicemail, base + "/downloaded/voicemail");
  // Comes from RESOURCES_DIR, not from the resources folder made under the base.
  EXPECT_EQ(paths.resources, "/opt/qzv/resources");
  EXPECT_EQ(paths.ringtones, base + "/resources/ringtones");
}

// With the base absent, stat and mkdir both fail with ENOENT at each of the 21 steps, since no
// parent ever comes into being.
TEST_F(AppFoldersTest, MissingUserFolderWarnsForEveryStepAndStillPublishesEverything) {
  const std::string base = m_dir.path() + "/absent";
  LogTest::ScopedCapture capture(Log::INF | Log::WRN);
  value table = config(base);
  AppPaths paths;
  appfolders::init_file_system(table, paths);
  EXPECT_EQ(labels(capture, Log::WRN, "Failed to create directory \""), m_labels);
  EXPECT_TRUE(labels(capture, Log::INF, "Directory \"").empty());
  for (const LogTest::Entry& e : capture->entries())
    EXPECT_NE(e.text.find("\": No such file or directory"), std::string::npos) << e.text;
  // Publishing does not depend on the folder having been made, so the count is the same as in the
  // successful run.
  EXPECT_EQ(table.get_item("URL").length(), 11u);
  EXPECT_EQ(paths.voicemail, base + "/downloaded/voicemail");
  EXPECT_EQ(paths.ringtones, base + "/resources/ringtones");
  // The base itself must not be created as a side effect.
  EXPECT_FALSE(isFolder(base));
}

TEST_F(AppFoldersTest, PlainFileCountsAsPresentAndAStatusErrorIsWarnedAndPassedBy) {
  // A file where "downloaded" belongs: present; its child's status cannot
  // be read (not a directory): warned, and the rest goes on.
  const std::string base = m_dir.path();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // folders are made.
  std::ofstream(base + "/downloaded") << "not a folder";
  LogTest::ScopedCapture capture(Log::INF | Log::WRN);
  AppPaths paths;
  appfolders::init_file_system(config(base), paths);
  std::vector<std::string> rest(m_labels.begin(), m_labels.end());
  // Takes out "voicemail", the second label. "downloaded" stays in the list because stat succeeds
  // on the plain file, leaving 20 informational lines.
  rest.erase(rest.begin() + 1);
  EXPECT_EQ(labels(capture, Log::INF, "Directory \""), rest);
  const std::vector<std::string> warned =
      labels(capture, Log::WRN, "Failed to create directory \"");
  EXPECT_EQ(warned, std::vector<std::string>{"voicemail"});
  bool saw = false;
  // The reason must be ENOTDIR from stat; as this is not ENOENT, mkdir is not tried.
  for (const LogTest::Entry& e : capture->entries())
    saw |= e.text == "Failed to create directory \"voicemail\": Not a directory";
  EXPECT_TRUE(saw);
  struct stat st;
  ASSERT_EQ(::stat((base + "/downloaded").c_str(), &st), 0);
  // The file must still be a file: nothing replaces it with a folder.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(isFolder(base + "/link_preview_cache"));
  // Recorded although the folder could not be made.
  EXPECT_EQ(paths.voicemail, base + "/downloaded/voicemail");
}

TEST_F(AppFoldersTest, FoldersFollowTheUmask) {
  // The umask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test. Clearing the bits of 027 from 0777 leaves 0750.
  const mode_t old = ::umask(027);
  AppPaths paths;
  appfolders::init_file_system(config(m_dir.path()), paths);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((m_dir.path() + "/cache").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// A file that cannot be opened reads as empty, which the sound test uses to check for absence.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The engine's sound files come with the archive: written into a resources
// folder made for them (its parent too), left alone while they are the
// same, written again when they differ; the archive's other items and names
// it lacks are not written.
TEST_F(AppFoldersTest, SoundFilesOfTheArchiveAreWrittenOnceAndReplacedWhenTheyDiffer) {
  // Each item holds its own name, so a sound written under the wrong name would show. The
  // documents go into a process-wide table and stay there for later tests.
  for (const char* name : appfolders::kSoundFiles)
    uifix::addDocument(std::string("sounds/") + name, std::string("RIFF ") + name);
  // In the archive but not in kSoundFiles, so it must not be written.
  uifix::addDocument("sounds/other.wav", "RIFF other");
  ASSERT_TRUE(uifix::openArchive());
  // Neither QZV nor resources exists yet, which makes makeFolder climb one level.
  const std::string folder = m_dir.path() + "/QZV/resources";
  EXPECT_EQ(appfolders::kSoundFileCount, appfolders::install_sounds(folder));
  for (const char* name : appfolders::kSoundFiles)
    EXPECT_EQ(std::string("RIFF ") + name, fileText(folder + "/" + name)) << name;
  EXPECT_FALSE(isFolder(folder + "/other.wav"));
  EXPECT_EQ("", fileText(folder + "/other.wav"));
  // The temporary name must be gone after the rename.
  EXPECT_EQ("", fileText(folder + "/welcome.wav.part"));
  // All 22 files match the archive now, so nothing is written.
  EXPECT_EQ(0, appfolders::install_sounds(folder));
  // One file with other content and one missing: these two are written again and the other 20 are
  // left alone, hence the 2 below.
  std::ofstream(folder + "/welcome.wav") << "truncated";
  std::remove((folder + "/busy_tone.wav").c_str());
  EXPECT_EQ(2, appfolders::install_sounds(folder));
  EXPECT_EQ("RIFF welcome.wav", fileText(folder + "/welcome.wav"));
  EXPECT_EQ("RIFF busy_tone.wav", fileText(folder + "/busy_tone.wav"));
  // An empty folder name returns before the archive is read.
  EXPECT_EQ(0, appfolders::install_sounds(""));
}

} // namespace
