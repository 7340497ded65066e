// The core's zip and unzip jobs on KVXAPP: the observer's notification
// sequences, a hostile package, gzip output, and jobs without an observer.

#include "TestCore.h"

#include "support/OwnProcess.h"
#include "support/TempDir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace coretest;
namespace fs = std::filesystem;

// A macro because it must return from the test body itself. It has to come first in each test: the
// fixture starts the core only in the child process, so the rest of the body can't run elsewhere.
#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

namespace {

// What the observer heard, and on which thread.
class RecordingObserver : public kvx::IArchiveObserver {
public:
  void fileUnzipped(const std::string& a, const std::string& b) override {
    note("fileUnzipped " + a + " " + b);
  }
  void fileZipped(const std::string& a, const std::string& b) override {
    note("fileZipped " + a + " " + b);
  }
  void allFilesUnzipped(const std::string& j) override { note("allFilesUnzipped " + j); }
  void allFilesUnzipError(const std::string& j) override { note("allFilesUnzipError " + j); }
  void archivingSucceeded(const std::string& j) override { note("archivingSucceeded " + j); }
  void archivingFailed(const std::string& j) override { note("archivingFailed " + j); }

  std::vector<std::string> notes() {
    // Returned as a copy under the lock, because the core's thread may add notes while the test
    // reads.
    std::lock_guard<std::mutex> l(m);
    return _notes;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> l(m);
    return _threads;
  }

private:
  void note(const std::string& n) {
    // Text and thread id are added under one lock, so the same index in both lists belongs to the
    // same notification.
    std::lock_guard<std::mutex> l(m);
    _notes.push_back(n);
    _threads.push_back(std::this_thread::get_id());
  }
  std::mutex m;
  std::vector<std::string> _notes;
  std::vector<std::thread::id> _threads;
};

// Returns what the command printed. If popen fails, status isn't written, so callers preset it to
// -1 to have that count as a failure.
std::string run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // script or job opens the file.
  std::ofstream(path, std::ios::binary) << content;
}

class ArchiveJobsTest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Outside the child no core is started and no observer set; TearDown makes the same
    // distinction.
    if (!testsupport::isOwnProcessChild()) return;
    core()->start(kvx::ApplicationConfigParams());
    core()->setArchiveObserver(&observer);
  }
  void TearDown() override {
    // The core holds a plain pointer to a member of this fixture, so it is cleared before the base
    // stops the core and the fixture goes.
    if (testsupport::isOwnProcessChild()) core()->setArchiveObserver(nullptr);
    CoreTest::TearDown();
  }
  // Waits until every job posted so far has run; KVXAPP's thread.
  std::thread::id drain() {
    std::promise<std::thread::id> ran;
    // The marker is queued behind the jobs already posted, so its run means they are done.
    // Capturing by reference holds because get() keeps this frame alive until the handler has set
    // the value.
    boost::asio::post(*core()->getIOContext(), [&] { ran.set_value(std::this_thread::get_id()); });
    return ran.get_future().get();
  }
  // The notes of the jobs run so far, all told on KVXAPP.
  std::vector<std::string> notes() {
    // Draining first makes the list complete, and gives the thread id that each notification is
    // checked against.
    const std::thread::id app = drain();
    for (std::thread::id t : observer.threads())
      EXPECT_EQ(app, t);
    return observer.notes();
  }
  // A zip archive made by Python's zipfile from (name, content) entries.
  std::string makeZip(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::string zip = dir.file(name);
    // Names and contents go between single quotes as they are, so they must hold no quote or
    // backslash. writestr keeps names such as "../x" unchanged, which the hostile package needs.
    std::string script = "import zipfile\nz = zipfile.ZipFile('" + zip + "', 'w')\n";
    for (const auto& e : entries)
      script += "z.writestr('" + e.first + "', '" + e.second + "')\n";
    script += "z.close()\n";
    writeFile(dir.file("make.py"), script);
    int status = -1;
    const std::string out = run("python3 " + dir.file("make.py") + " 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    return zip;
  }

  RecordingObserver observer;
  testsupport::TempDir dir;
};

TEST_F(ArchiveJobsTest, EmptyJobsSucceedAtOnce) {
  VX_OWN_PROCESS();
  core()->zipFiles({}, "z0");
  core()->unzipFiles({}, "u0");
  // An empty zip job tells one note, an empty unzip job two, and the jobs are told in the order
  // posted.
  EXPECT_EQ((std::vector<std::string>{"archivingSucceeded z0", "allFilesUnzipped u0",
                                      "archivingSucceeded u0"}),
            notes());
}

TEST_F(ArchiveJobsTest, UnzipGoesOnPastAFailedArchiveAndReportsTheJobFailed) {
  VX_OWN_PROCESS();
  const std::string a1 = makeZip("one.zip", {{"a.wav", "A"}});
  const std::string a3 = makeZip("three.zip", {{"c.wav", "C"}});
  const std::string missing = dir.file("missing.zip");
  const std::string d1 = dir.file("d1"), d2 = dir.file("d2"), d3 = dir.file("d3");
  core()->unzipFiles({{a1, d1}, {missing, d2}, {a3, d3}}, "job");
  // The missing archive gets no note of its own: it shows only in the two closing notes, and the
  // third archive is still unpacked.
  EXPECT_EQ(
      (std::vector<std::string>{"fileUnzipped " + a1 + " " + d1, "fileUnzipped " + a3 + " " + d3,
                                "allFilesUnzipError job", "archivingFailed job"}),
      notes());
  EXPECT_TRUE(fs::exists(d1 + "/a.wav"));
  EXPECT_TRUE(fs::exists(d3 + "/c.wav"));
}

TEST_F(ArchiveJobsTest, ZipJobsReportEachFileAndTheirEnd) {
  VX_OWN_PROCESS();
  const std::string src = dir.file("log.txt");
  // 50004 bytes, with a different ending so that a cut-off copy would not compare equal.
  writeFile(src, std::string(50000, 'x') + "end\n");
  const std::string gz = dir.file("log.txt.gz");
  const std::string unwritable = dir.file("no/such/folder/x.gz");
  const std::string missing = dir.file("missing.txt");
  const struct {
    const char* name;
    // Held as a function so that each job is posted only when the loop reaches its case.
    std::function<void()> post;
    std::vector<std::string> expected;
  } cases[] = {
      {"one file",
       [&] {
         // A single-file job ends with its fileZipped note alone; archivingSucceeded belongs to
         // the list form.
         core()->zipFile({src, gz}, "s");
       },
       {"fileZipped " + src + " " + gz}},
      {"one file that fails",
       [&] {
         core()->zipFile({missing, gz}, "s");
       },
       {"archivingFailed s"}},
      {"several",
       [&] {
         core()->zipFiles({{src, gz}, {src, gz + "2"}}, "m");
       },
       {"fileZipped " + src + " " + gz, "fileZipped " + src + " " + gz + "2",
        "archivingSucceeded m"}},
      {"several, one failing",
       [&] {
         // The first and last entries fail, yet the middle one is written and a single
         // archivingFailed closes the job.
         core()->zipFiles({{missing, gz}, {src, gz}, {src, unwritable}}, "m");
       },
       {"fileZipped " + src + " " + gz, "archivingFailed m"}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.post();
    const std::vector<std::string> all = notes();
    // The observer keeps all notes, so each case compares only those past seen, which grows 1, 2,
    // 5, 7 over the four cases.
    EXPECT_EQ(c.expected, std::vector<std::string>(all.begin() + seen, all.end()));
    seen = all.size();
  }
  // What was written is gzip that decompresses to the source.
  int status = -1;
  run("gzip -t " + gz + " " + gz + "2 2>&1", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(std::string(50000, 'x') + "end\n", run("zcat " + gz, &status));
}

TEST_F(ArchiveJobsTest, AHostilePackageWritesNothingOutsideItsFolder) {
  VX_OWN_PROCESS();
  // Unpacked plainly into pkg/inner, the first entry would land in pkg/escaped.wav and the third
  // in pkg/up.wav; the second names an absolute path.
  const std::string zip = makeZip("hostile.zip", {{"../escaped.wav", "E"},
                                                  {dir.file("abs-escape.wav"), "A"},
                                                  {"sub/../../up.wav", "U"},
                                                  {"ok.wav", "K"}});
  const std::string target = dir.file("pkg/inner");
  fs::create_directories(dir.file("pkg"));
  core()->unzipFiles({{zip, target}}, "h");
  const std::vector<std::string> n = notes();
  ASSERT_FALSE(n.empty());
  // Entries that lead outside don't fail the job: it still ends as succeeded.
  EXPECT_EQ("archivingSucceeded h", n.back());
  EXPECT_TRUE(fs::exists(target + "/ok.wav"));
  EXPECT_FALSE(fs::exists(dir.file("pkg/escaped.wav")));
  EXPECT_FALSE(fs::exists(dir.file("up.wav")));
  EXPECT_FALSE(fs::exists(dir.file("pkg/up.wav")));
  EXPECT_FALSE(fs::exists(dir.file("abs-escape.wav")));
  // Only the one entry landed inside.
  size_t files = 0;
  // Counting regular files under pkg also catches a stray one under a name not checked above.
  for (const auto& e : fs::recursive_directory_iterator(dir.file("pkg")))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(1u, files);
}

TEST_F(ArchiveJobsTest, JobsRunWithoutAnObserverAndTellNobody) {
  VX_OWN_PROCESS();
  core()->setArchiveObserver(nullptr);
  const std::string src = dir.file("a.txt");
  writeFile(src, "abc");
  core()->zipFile({src, dir.file("a.gz")}, "q");
  core()->zipFiles({{src, dir.file("b.gz")}}, "q");
  core()->unzipFiles({{makeZip("c.zip", {{"c", "C"}}), dir.file("c")}}, "q");
  // The files are checked next, so the jobs must have finished; with no observer there is no note
  // to wait for.
  drain();
  EXPECT_TRUE(observer.notes().empty());
  EXPECT_TRUE(fs::exists(dir.file("a.gz")));
  EXPECT_TRUE(fs::exists(dir.file("b.gz")));
  EXPECT_TRUE(fs::exists(dir.file("c/c")));
}

TEST_F(ArchiveJobsTest, TheObserverChangesWhileJobsRun) {
  VX_OWN_PROCESS();
  // Jobs keep coming while the observer is set and cleared on this thread:
  // each notification sees one observer or none, never a torn one.
  const std::string src = dir.file("a.txt");
  writeFile(src, "abc");
  for (int i = 0; i < 50; ++i) {
    core()->zipFile({src, dir.file("x" + std::to_string(i) + ".gz")}, "j");
    // Odd rounds set the observer and even ones clear it, so how many notes arrive depends on
    // timing. The test therefore checks only how each note begins, not their number.
    core()->setArchiveObserver(i % 2 ? &observer : nullptr);
  }
  core()->setArchiveObserver(&observer);
  for (const std::string& n : notes())
    EXPECT_EQ(0u, n.rfind("fileZipped " + src, 0)) << n;
}

} // namespace
