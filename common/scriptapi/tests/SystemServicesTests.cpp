// The system services of the script API: preferences, script log messages
// through a capturing handler, file sizes (an empty file, a folder, a 3 GiB
// sparse file), zip files checked by gzip, path removal, file icons, the
// locale packages and the crash report path.

#include "script-api-impl/Services.h"

#include "Log/LogCapture.h"
#include "Mootline/UserFiles.h"
#include "UIDoubles.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using sciter::value;

namespace {

std::string textOf(const value& v) {
  return aux::w2utf(v.get_chars());
}

class SystemServices : public ::testing::Test {
protected:
  // The preferences are one instance for the whole process; without this, values set by one case
  // would still be there in the next.
  void TearDown() override { Util::Singleton<AppPreferences>::instance().cleanup(); }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = m_dir.file(name);
    // The stream is a temporary that closes at the end of the statement, so the content is in the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // This has to stay declared before m_home, whose initializer reads the folder's path; members
  // are built in the order of their declaration.
  testsupport::TempDir m_dir;
  testsupport::ScopedEnv m_home{"Home", m_dir.path().c_str()};
};

TEST_F(SystemServices, PreferencesAreReadWrittenAndKeptApartFromTheScript) {
  std::string path;
  // The call fills in path, and the file is written there before the load, so the values read
  // below can only come from it.
  ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
  std::ofstream(path, std::ios::binary) << R"({"general":{"lang":"fr","volume":3}})";
  EXPECT_EQ(sapi_loadPreferences(), value(true));
  // A dotted name walks down the nested maps, and a key that does not exist reads as undefined,
  // not as an error.
  EXPECT_EQ(sapi_getProperty(u"general.lang"), value(u"fr"));
  EXPECT_TRUE(sapi_getProperty(u"general.missing").is_undefined());

  value general = value::make_map();
  general.set_item("lang", value(u"de"));
  general.set_item("volume", value(5));
  // A whole map can be set under one name; its entries are then reached by their dotted names.
  EXPECT_TRUE(sapi_setProperty(u"general", general).is_undefined());
  // A later change of the script's own object does not reach the store.
  general.set_item("lang", value(u"it"));
  EXPECT_EQ(sapi_getProperty(u"general.lang"), value(u"de"));
  EXPECT_EQ(sapi_getProperty(u"general.volume"), value(5));

  EXPECT_EQ(sapi_savePreferences(), value(true));
  // The file is read back from disk, so this shows that the save wrote the changed value and not
  // just that the store holds it. The searched text has no blank after the colon, which ties the
  // check to compact JSON.
  std::ifstream in(path, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find(R"("lang":"de")"), std::string::npos) << saved;
}

// Level names are matched with their case: "Warning" is as unknown as "trace", and both fall back
// to the debug level. "error" is logged with the FLT bit.
TEST_F(SystemServices, ScriptMessagesGoToTheLogAtTheirLevel) {
  struct Row {
    const char16_t* level;
    unsigned bit;
  };
  for (const Row& row :
       {Row{u"event", Log::EVT}, Row{u"info", Log::INF}, Row{u"warning", Log::WRN},
        Row{u"error", Log::FLT}, Row{u"Warning", Log::DBG}, Row{u"trace", Log::DBG}}) {
    // Each row has a capture of its own, so exactly one entry is expected per message. The mask
    // lets all five levels through, so that a wrong level shows as a wrong bit and not as a
    // missing entry.
    LogTest::ScopedCapture capture(Log::EVT | Log::INF | Log::WRN | Log::FLT | Log::DBG);
    value message = value::make_map();
    message.set_item("text", value(u"hello äö"));
    message.set_item("file", value(u"tis/app/main.tis"));
    message.set_item("line", value(42));
    message.set_item("level", value(row.level));
    EXPECT_TRUE(sapi_log_message(message).is_undefined());
    const std::vector<LogTest::Entry> entries = capture->entries();
    ASSERT_EQ(entries.size(), 1u) << aux::w2utf(row.level);
    EXPECT_EQ(entries[0].level, row.bit) << aux::w2utf(row.level);
    EXPECT_EQ(entries[0].file, "tis/app/main.tis");
    EXPECT_EQ(entries[0].line, 42);
    EXPECT_EQ(entries[0].text, "Sciter script: hello äö");
  }
  // A level outside the mask writes nothing; a missing line reads as 0.
  LogTest::ScopedCapture capture(Log::WRN);
  // The same map is sent twice with only its level changed. The capture takes warnings alone, so
  // the single entry must be the second message.
  value message = value::make_map();
  message.set_item("text", value(u"quiet"));
  message.set_item("level", value(u"info"));
  sapi_log_message(message);
  message.set_item("level", value(u"warning"));
  sapi_log_message(message);
  const std::vector<LogTest::Entry> entries = capture->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].line, 0);
}

// An empty file has the size 0, while a folder, a missing path and an undefined argument all give
// -1, so a script can tell "empty" from "no file".
TEST_F(SystemServices, FileSizes) {
  const std::string empty = write("empty", "");
  const std::string small = write("small", "12345");
  const std::string sparse = m_dir.file("sparse");
  const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file with ftruncate gives it its length without writing data, so the case needs
  // no 3 GiB of disk on a file system with sparse files. The LL matters: 3 << 30 does not fit a
  // 32-bit int.
  ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
  ::close(fd);
  EXPECT_EQ(sapi_fileSize(value(aux::utf2w(empty.c_str()))), value(0));
  EXPECT_EQ(sapi_fileSize(value(aux::utf2w(small.c_str()))), value(5));
  EXPECT_EQ(sapi_fileSize(value(aux::utf2w(m_dir.path().c_str()))), value(-1));
  EXPECT_EQ(sapi_fileSize(value(aux::utf2w(m_dir.file("missing").c_str()))), value(-1));
  EXPECT_EQ(sapi_fileSize(value()), value(-1));
  // 3 GiB: the size itself, as a script number.
  const value big = sapi_fileSize(value(aux::utf2w(sparse.c_str())));
  // 3 * 1024^3 = 3221225472 is above 2147483647, the largest 32-bit signed integer, so the size
  // comes back as a floating-point number, which holds it exactly.
  EXPECT_TRUE(big.is_float());
  EXPECT_EQ(big.get(0.0), 3221225472.0);
}

TEST_F(SystemServices, ZipFilesPassGzipAndPathsAreRemovedWithTheirContent) {
  std::string content;
  for (int i = 0; i < 2000; ++i)
    content += "line " + std::to_string(i) + "\n";
  const std::string source = write("report.log", content);
  const std::string archive = m_dir.file("report.zip");
  EXPECT_EQ(sapi_zipFile(value(aux::utf2w(source.c_str())), value(aux::utf2w(archive.c_str()))),
            value(true));
  // gzip can read a zip file whose first member is deflated, and -t checks the data against the
  // stored checksum, so the archive is verified by a tool independent of the code under test.
  EXPECT_EQ(std::system(("gzip -t " + archive + " 2>&1").c_str()), 0);
  // A source that does not exist makes the function answer false.
  EXPECT_EQ(sapi_zipFile(value(aux::utf2w(m_dir.file("none").c_str())),
                         value(aux::utf2w(m_dir.file("none.zip").c_str()))),
            value(false));

  const std::string folder = m_dir.file("tree");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  write("tree/a", "a");
  write("tree/b", "b");
  // The answer is the number of entries removed: files a and b plus the folder itself make 3. The
  // second call finds nothing and gives 0, and a single file counts as 1.
  EXPECT_EQ(sapi_removePath(value(aux::utf2w(folder.c_str()))), value(3));
  EXPECT_EQ(sapi_removePath(value(aux::utf2w(folder.c_str()))), value(0));
  EXPECT_EQ(sapi_removePath(value(aux::utf2w(source.c_str()))), value(1));
}

TEST_F(SystemServices, FileIconsCrashReportsAndLocalePackages) {
  // The platform calls are compared as a whole list further down, so calls and answers left by
  // other cases have to be cleared first.
  uidoubles::resetPlatform();
  EXPECT_TRUE(sapi_getFileIcon(value(u"/tmp/x.unknown")).is_undefined());
  // Four bytes are no complete image; that they arrive as a byte value of length 4 shows that the
  // function hands the platform's data on without decoding it.
  uidoubles::platformAnswers().icon = {0x89, 'P', 'N', 'G'};
  const value icon = sapi_getFileIcon(value(u"/tmp/x.pdf"));
  ASSERT_TRUE(icon.get_item("image").is_bytes());
  EXPECT_EQ(icon.get_item("image").get_bytes().second, 4u);
  // The first query is in the list too: undefined was the result of asking the platform and
  // getting no icon.
  EXPECT_EQ(uidoubles::platformCalls(),
            (std::vector<std::string>{"getFileIcon /tmp/x.unknown", "getFileIcon /tmp/x.pdf"}));

  // With no crash report set, the path reads as empty text.
  EXPECT_EQ(textOf(sapi_getMostRecentCrashReportFilePath()), "");
  uidoubles::platformAnswers().crashReport = "/home/u/.qzv/crash/db/reports/r1.json";
  EXPECT_EQ(textOf(sapi_getMostRecentCrashReportFilePath()),
            "/home/u/.qzv/crash/db/reports/r1.json");

  const std::string file = write("strings.json", "{}");
  EXPECT_EQ(sapi_localeResources_checkResourceFile(aux::utf2w(file.c_str()), false), value(true));
  EXPECT_EQ(sapi_localeResources_checkResourceFile(aux::utf2w(m_dir.file("no").c_str()), false),
            value(false));
  // A package (made by Python's zip writer) unpacks into the folder.
  const std::string package = m_dir.file("de.zip");
  // With -c, Python puts the first argument after the script in sys.argv[1], which is how the
  // package path gets into the one-line program.
  ASSERT_EQ(
      std::system(("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                   "z.writestr('strings.json','{}'); z.close()\" " +
                   package)
                      .c_str()),
      0);
  // This folder is not created here, so the extraction has to make it. The stat below then finds
  // strings.json directly inside it, with no further folder level.
  const std::string target = m_dir.file("de");
  EXPECT_EQ(
      sapi_localeResources_extractPackage(aux::utf2w(package.c_str()), aux::utf2w(target.c_str())),
      value(true));
  struct stat st {};
  EXPECT_EQ(::stat((target + "/strings.json").c_str(), &st), 0);
  EXPECT_EQ(sapi_localeResources_extractPackage(u"/nonexistent.zip", aux::utf2w(target.c_str())),
            value(false));
}

} // namespace
