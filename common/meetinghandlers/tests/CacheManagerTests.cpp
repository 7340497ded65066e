// The main window's cache index on real temporary folders, called as the
// scripts call it (names, argument counts, answers as JSON literals).

#include "UI/handlers/CacheManager.h"

#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cachemanagertest {

using sciter::value;

// Each test starts with an index that has no path and a temporary folder of its own. The tests
// reach the index through call(), which goes in by on_script_call, then check the JSON answer, the
// entry count from indexed() and the real folder through exists(). These are checked separately
// because the index and the disk may disagree, for instance after a file is deleted outside the
// index.
class CacheManagerTest : public ::testing::Test {
protected:
  CacheManagerTest() : cache(nullptr) {}

  // The call's answer as a JSON literal, or "unhandled".
  std::string call(const char* name, const std::vector<value>& args = {}) {
    value result;
    // An empty list is passed as a null pointer, because data() on an empty vector may or may not
    // be null. The word returned for an unhandled call can't be mistaken for an answer, since a
    // JSON string would carry quotes.
    if (!cache.on_script_call(nullptr, name, static_cast<unsigned>(args.size()),
                              args.empty() ? nullptr : args.data(), result))
      return "unhandled";
    return aux::w2utf(result.to_string(sciter::ConvertJsonLiteral));
  }
  std::string call(const char* name, const std::string& arg) {
    // The length goes along with the bytes so that a name with a zero byte inside arrives whole.
    // Stopping at the zero would turn the four-byte name in the refusal test into plain "ok".
    return call(name, std::vector<value>{value(aux::utf2w_n(arg.data(), arg.size()))});
  }
  void touch(const std::string& path) { std::ofstream(path) << "x"; }
  bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    return ::lstat(path.c_str(), &st) == 0;
  }

  FileStorage::CacheManager cache;
  testsupport::TempDir dir;
};

TEST_F(CacheManagerTest, CheckBeforeAnyScanOrAddAnswersOnlyExistFalse) {
  EXPECT_EQ("{\"exist\":false}", call("checkCacheFile", std::string("a.png")));
}

TEST_F(CacheManagerTest, ScanIndexesEveryEntryAndPrintsEachQuotedPath) {
  touch(dir.file("a"));
  touch(dir.file("b"));
  // The quote and ampersand in this name exercise the escaping of the printed path.
  touch(dir.file("q\"&r"));
  ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
  touch(dir.file("sub/deep"));
  EXPECT_EQ("true", call("setCachePath", dir.path()));
  testing::internal::CaptureStdout();
  EXPECT_EQ("true", call("scanCache"));
  const std::string out = testing::internal::GetCapturedStdout();
  // The four are a, b, the quoted name and sub; sub/deep lies one level down and is not counted.
  EXPECT_EQ(4u, cache.indexed()) << "files and folders, not what lies below";
  EXPECT_EQ("{\"exist\":true,\"filename\":\"a\",\"path\":\"" + dir.file("a") + "\"}",
            call("checkCacheFile", std::string("a")));
  EXPECT_EQ("{\"exist\":true,\"filename\":\"sub\",\"path\":\"" + dir.file("sub") + "\"}",
            call("checkCacheFile", std::string("sub")));
  EXPECT_EQ("{\"exist\":false}", call("checkCacheFile", std::string("deep")));
  // insert(1, ...) puts the folder just after the opening quote, so the first pattern becomes
  // "<folder>/a" in quotes plus a newline. In the third name the quote is printed as &" and the
  // ampersand as &&. Each line is searched for on its own because the order of directory entries
  // is not fixed.
  for (const char* line : {"\"/a\"\n", "\"/b\"\n", "\"/q&\"&&r\"\n", "\"/sub\"\n"})
    EXPECT_NE(std::string::npos, out.find(std::string(line).insert(1, dir.path()))) << out;
  // Nothing was deleted by the scan.
  EXPECT_TRUE(exists(dir.file("a")));
  EXPECT_TRUE(exists(dir.file("sub/deep")));
}

TEST_F(CacheManagerTest, ScanRefusesAnEmptyPathAFileAndNothingAndChangesNothing) {
  touch(dir.file("a"));
  EXPECT_EQ("false", call("scanCache"));
  // setCachePath answers true for all three, so a bad path only shows up when the scan answers
  // false.
  for (const std::string& path : {dir.file("a"), dir.file("none"), std::string()}) {
    EXPECT_EQ("true", call("setCachePath", path));
    EXPECT_EQ("false", call("scanCache")) << path;
    EXPECT_EQ(0u, cache.indexed());
  }
}

TEST_F(CacheManagerTest, ALookUpTrustsTheIndexUntilTheNameIsRemoved) {
  touch(dir.file("a"));
  call("setCachePath", dir.path());
  EXPECT_EQ("true", call("addToCache", std::string("a")));
  // The file goes away behind the index's back, so the next look-up can only be answered from the
  // stored entry.
  ASSERT_EQ(0, ::unlink(dir.file("a").c_str()));
  EXPECT_EQ("{\"exist\":true,\"filename\":\"a\",\"path\":\"" + dir.file("a") + "\"}",
            call("checkCacheFile", std::string("a")));
  // Removing answers true although the file is already gone from the disk.
  EXPECT_EQ("true", call("removeCache", std::string("a")));
  EXPECT_EQ("{\"exist\":false}", call("checkCacheFile", std::string("a")));
}

TEST_F(CacheManagerTest, AddIndexesOnlyAFileThatIsThere) {
  call("setCachePath", dir.path() + "/");
  EXPECT_EQ("false", call("addToCache", std::string("missing")));
  EXPECT_EQ(0u, cache.indexed());
  touch(dir.file("img.png"));
  EXPECT_EQ("true", call("addToCache", std::string("img.png")));
  // Always the path, "/" and the name, even after a trailing separator.
  EXPECT_EQ("{\"exist\":true,\"filename\":\"img.png\",\"path\":\"" + dir.path() + "//img.png\"}",
            call("checkCacheFile", std::string("img.png")));
}

TEST_F(CacheManagerTest, RemoveDropsTheEntryThenDeletesAFileOrAnEmptyFolder) {
  call("setCachePath", dir.path());
  // A name that is neither indexed nor on the disk still counts as removed.
  EXPECT_EQ("true", call("removeCache", std::string("neither")));
  touch(dir.file("a"));
  ASSERT_EQ(0, ::mkdir(dir.file("empty").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(dir.file("full").c_str(), 0700));
  touch(dir.file("full/x"));
  // The output is captured only to keep the scan's printing out of the test log.
  testing::internal::CaptureStdout();
  call("scanCache");
  testing::internal::GetCapturedStdout();
  // For "full" the answer is true and the entry goes, yet the folder stays. A true answer
  // therefore does not prove that the disk entry was deleted.
  for (const char* name : {"a", "empty", "full"}) {
    EXPECT_EQ("true", call("removeCache", std::string(name))) << name;
    EXPECT_EQ("{\"exist\":false}", call("checkCacheFile", std::string(name))) << name;
  }
  EXPECT_FALSE(exists(dir.file("a")));
  EXPECT_FALSE(exists(dir.file("empty")));
  EXPECT_TRUE(exists(dir.file("full/x"))) << "a folder with files in it is left";
}

TEST_F(CacheManagerTest, NamesThatAreNoSingleComponentAreRefused) {
  testsupport::TempDir outside;
  touch(outside.file("victim"));
  ASSERT_EQ(0, ::mkdir(dir.file("cache").c_str(), 0700));
  touch(dir.file("cache/ok"));
  call("setCachePath", dir.file("cache"));
  // The path climbs from cache to the temporary folder and then to its parent. With folders /tmp/A
  // and /tmp/B, "../../B/victim" taken from /tmp/A/cache names /tmp/B/victim, provided both have
  // the same parent.
  const std::string rel = "../../" + outside.path().substr(outside.path().rfind('/') + 1);
  // The explicit length 4 keeps the bytes o, k, zero and x; built from the literal alone, the
  // string would end at "ok", which is a real file here.
  const std::vector<std::string> refused = {
      "..", ".", "", rel + "/victim", "sub/ok", "sub\\ok", std::string("ok\0x", 4)};
  for (const std::string& name : refused) {
    EXPECT_EQ("false", call("addToCache", name)) << name;
    EXPECT_EQ("false", call("removeCache", name)) << name;
  }
  EXPECT_EQ(0u, cache.indexed());
  EXPECT_TRUE(exists(outside.file("victim")));
  EXPECT_TRUE(exists(dir.file("cache")));
  EXPECT_TRUE(exists(dir.file("cache/ok")));
}

TEST_F(CacheManagerTest, OnlyExactNamesWithTheirArgumentCountsAreHandled) {
  const value one[] = {value(u"x")};
  struct Row {
    const char* name;
    unsigned argc;
  };
  // The rows cover wrong counts for known names, then a change of case, an extra letter, a missing
  // letter and an unknown name.
  for (const Row& r : {Row{"scanCache", 1}, Row{"addToCache", 0}, Row{"setCachePath", 0},
                       Row{"checkCacheFile", 2}, Row{"removeCache", 0}, Row{"scancache", 0},
                       Row{"scanCacheX", 0}, Row{"scanCach", 0}, Row{"cacheGet", 0}}) {
    value result;
    const value two[] = {value(u"x"), value(u"y")};
    // With a count of 0 the pointer still leads to a real value, so the refusal has to come from
    // the count and not from a null pointer.
    EXPECT_FALSE(cache.on_script_call(nullptr, r.name, r.argc, r.argc > 1 ? two : one, result))
        << r.name << " " << r.argc;
    // An unhandled call must leave the result as it was.
    EXPECT_TRUE(result.is_undefined());
  }
  value result;
  EXPECT_FALSE(cache.on_script_call(nullptr, nullptr, 0, nullptr, result));
}

} // namespace cachemanagertest
