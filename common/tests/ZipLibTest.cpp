// Gzip packing of single files and zip unpacking, over files that gzip and
// Python's zipfile module read and write.

#include "ZipLib.h"

#include "Log/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::readFile;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so gzip, Python or the library can read the whole content as soon as this returns. An
// existing file is truncated first.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Output of a shell command, and its exit status.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  // When the shell cannot be started, the result is empty and `status` stays untouched. Callers
  // preset it to -1 so that this case cannot pass for exit status 0.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  // Appending by the count read keeps NUL bytes, which zcat's output may hold. The pipe is drained
  // before pclose, so the command never blocks on a full pipe while this side waits for it to end.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  // pclose waits for the command and gives a wait status, not the bare exit code: exit 1 arrives
  // as 256. Callers therefore only compare it with 0.
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// GoogleTest builds a new fixture object for each test, so archives and output folders with the
// same name in different tests do not meet.
class ZipLibTest : public ::testing::Test {
protected:
  // Runs Python's zipfile with `body` (a script that sees `d`, this folder).
  void python(const std::string& body) {
    std::string script = m_dir.file("make.py");
    // The two lines put in front bind `d` to the folder passed as the first argument. Bodies must
    // start at column zero, since they continue the same top-level script.
    writeFile(script, "import zipfile, os, sys\nd = sys.argv[1]\n" + body);
    int status = -1;
    // Standard error is merged into the output, so a Python traceback shows up in the assertion's
    // message.
    std::string out = run("python3 " + script + " " + m_dir.path() + " 2>&1", &status);
    // A fatal assertion leaves only this helper, not the test that called it; the test goes on and
    // its own checks then run without the archives.
    ASSERT_EQ(status, 0) << out;
  }
  testsupport::TempDir m_dir;
};

// Checks zipFile against the gzip tools instead of the library's own reader: `gzip -t` verifies
// structure and checksum, zcat gives the content back. The cases run from 0 to 140000 bytes.
TEST_F(ZipLibTest, ZipFileWritesGzip) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"small", "hello, gzip\n"},
      {"several_reads", std::string(100000, 'a') + std::string(40000, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = m_dir.file(std::string(c.name) + ".src");
    std::string gz = m_dir.file(std::string(c.name) + ".gz");
    writeFile(src, c.content);
    ASSERT_TRUE(ZipLib::zipFile(src, gz));
    int status = -1;
    run("gzip -t " + gz + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, up to 140000
    // bytes each.
    EXPECT_TRUE(run("zcat " + gz) == c.content);
  }
}

TEST_F(ZipLibTest, ZipFileFailures) {
  std::string src = m_dir.file("src");
  writeFile(src, "data");
  {
    LogTest::ScopedCapture log(Log::WRN);
    EXPECT_FALSE(ZipLib::zipFile(m_dir.file("missing"), m_dir.file("out.gz")));
    // The match is literal, so the spelling and the missing space before "desc" belong to what is
    // checked. Error 2 is ENOENT.
    EXPECT_TRUE(anyContains(log->texts(), "[ZipLib] Failed to open file for reading: " +
                                              m_dir.file("missing") + ", erro: 2desc: "));
  }
  {
    LogTest::ScopedCapture log(Log::WRN);
    std::string target = m_dir.file("no/such/folder/out.gz");
    // This failure is reported twice, on standard error and in the log, and each is checked. The
    // capture has to start before the call and be fetched once after it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ZipLib::zipFile(src, target));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open " + target + " for writing\n"), std::string::npos) << err;
    EXPECT_TRUE(
        anyContains(log->texts(), "[ZipLib] Failed to compress to file: " + target + ", erro: "));
  }
  // A source that opens but cannot be read is a failure, not an empty file.
  EXPECT_FALSE(ZipLib::zipFile(m_dir.path(), m_dir.file("dir.gz")));
  // A gzip file that does not close cleanly (the device is full) fails too.
  if (::access("/dev/full", W_OK) == 0) {
    // Linux's /dev/full can be opened for writing, but writes to it fail with "no space left", so
    // the error appears only after a successful open.
    EXPECT_FALSE(ZipLib::zipFile(src, "/dev/full"));
  }
}

TEST_F(ZipLibTest, UnzipFolderEntriesAndFiles) {
  // Order inside the archives matters: pkg.zip lists each folder before its files, while
  // nofolder.zip puts the file without a folder entry between two that can be written.
  python(R"(
with zipfile.ZipFile(os.path.join(d, 'pkg.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('prompts/', '')
    z.writestr('prompts/line_mute.wav', b'RIFF' + b'm' * 20000)
    z.writestr('top.txt', 'top')
    z.writestr('prompts/nested/', '')
    z.writestr('prompts/nested/deep.txt', 'deep')
with zipfile.ZipFile(os.path.join(d, 'nofolder.zip'), 'w') as z:
    z.writestr('first.txt', 'first')
    z.writestr('missing/b.txt', 'b')
    z.writestr('after.txt', 'after')
with zipfile.ZipFile(os.path.join(d, 'empty.zip'), 'w') as z:
    pass
)");
  std::string out = m_dir.file("out");
  ASSERT_TRUE(ZipLib::unzipFile(m_dir.file("pkg.zip"), out));
  EXPECT_EQ(readFile(out + "/prompts/line_mute.wav"), "RIFF" + std::string(20000, 'm'));
  EXPECT_EQ(readFile(out + "/top.txt"), "top");
  EXPECT_EQ(readFile(out + "/prompts/nested/deep.txt"), "deep");
  // An existing file is replaced.
  writeFile(out + "/top.txt", "something much longer than before");
  // The old text is longer than "top", so a writer that did not truncate would leave its tail
  // behind and fail the comparison.
  ASSERT_TRUE(ZipLib::unzipFile(m_dir.file("pkg.zip"), out));
  EXPECT_EQ(readFile(out + "/top.txt"), "top");

  // A file without its folder entry cannot be written: the unpacking stops.
  LogTest::ScopedCapture log(Log::WRN | Log::FLT);
  std::string out2 = m_dir.file("out2");
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("nofolder.zip"), out2));
  EXPECT_TRUE(anyContains(log->texts(),
                          "[ZipLib] could not open destination file: " + out2 + "/missing/b.txt"));
  // There is no rollback: first.txt, written before the failure, stays, and after.txt, which
  // follows it in the archive, is not reached.
  EXPECT_EQ(readFile(out2 + "/first.txt"), "first");
  EXPECT_FALSE(fs::exists(out2 + "/after.txt"));

  // An archive without entries is a success, and the destination folder is still made.
  EXPECT_TRUE(ZipLib::unzipFile(m_dir.file("empty.zip"), m_dir.file("out3")));
  EXPECT_TRUE(fs::is_directory(m_dir.file("out3")));
}

// Unlike a missing folder, a refused name does not stop the unpacking: the entry is skipped and
// logged, later ones are still written and the result stays true.
TEST_F(ZipLibTest, UnzipSkipsNamesThatLeaveTheFolder) {
  python(R"(
with zipfile.ZipFile(os.path.join(d, 'bad.zip'), 'w') as z:
    z.writestr(zipfile.ZipInfo('/tmp/abs_' + str(os.getpid()) + '.txt'), 'abs')
    z.writestr(zipfile.ZipInfo('../climb.txt'), 'climb')
    z.writestr(zipfile.ZipInfo('a/../../climb2.txt'), 'climb')
    z.writestr(zipfile.ZipInfo('..'), 'dots')
    z.writestr('ok..name.txt', 'fine')
    z.writestr('n' * 600 + '.txt', 'long')
    z.writestr('ok.txt', 'ok')
)");
  // With `out` one level down, both '../climb.txt' and 'a/../../climb2.txt' would resolve into
  // `inner`, where the file count below would notice them.
  std::string out = m_dir.file("inner/out");
  // The parent has to exist beforehand, since unzipFile does not make missing parents.
  fs::create_directories(m_dir.file("inner"));
  LogTest::ScopedCapture log(Log::WRN);
  EXPECT_TRUE(ZipLib::unzipFile(m_dir.file("bad.zip"), out));
  EXPECT_EQ(readFile(out + "/ok.txt"), "ok");
  // Two dots within a longer name are not a path component, so this entry is accepted.
  EXPECT_EQ(readFile(out + "/ok..name.txt"), "fine");
  EXPECT_FALSE(fs::exists(m_dir.file("inner/climb.txt")));
  EXPECT_FALSE(fs::exists(m_dir.file("climb2.txt")));
  size_t written = 0;
  for (const auto& e : fs::recursive_directory_iterator(m_dir.file("inner")))
    written += e.is_regular_file();
  // Exactly ok.txt and ok..name.txt; a file written anywhere under `inner` from another entry
  // would raise the count.
  EXPECT_EQ(written, 2u);
  EXPECT_TRUE(anyContains(log->texts(), "[ZipLib] entry name too long, not written: "));
  // The logged path is the destination joined with the entry's name as it stands, with the ".."
  // not resolved.
  EXPECT_TRUE(anyContains(log->texts(), "[ZipLib] entry outside the folder, not written: " + out +
                                            "/../climb.txt"));
}

// The links are in the destination, not in the archive: one stands where an entry's folder would
// be, the other where a file would be written. Either one makes the unpacking fail, not just skip
// the entry.
TEST_F(ZipLibTest, UnzipNeverFollowsLinks) {
  python(R"(
with zipfile.ZipFile(os.path.join(d, 'links.zip'), 'w') as z:
    z.writestr('linked/x.txt', 'through a folder link')
with zipfile.ZipFile(os.path.join(d, 'final.zip'), 'w') as z:
    z.writestr('target.txt', 'through a file link')
)");
  std::string out = m_dir.file("out");
  std::string outside = m_dir.file("outside");
  fs::create_directories(out);
  fs::create_directories(outside);
  writeFile(outside + "/victim.txt", "untouched");
  fs::create_directory_symlink(outside, out + "/linked");
  fs::create_symlink(outside + "/victim.txt", out + "/target.txt");
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("links.zip"), out));
  EXPECT_FALSE(fs::exists(outside + "/x.txt"));
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("final.zip"), out));
  EXPECT_EQ(readFile(outside + "/victim.txt"), "untouched");
}

TEST_F(ZipLibTest, UnzipFailures) {
  // ZIP_STORED leaves the data uncompressed, so the run of 1000 'A's can be found in the raw file.
  // Changing its byte 500 to 'B' leaves the recorded CRC-32 that of the old data, while the
  // headers stay intact.
  python(R"(
with zipfile.ZipFile(os.path.join(d, 'crc.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr('data.bin', b'A' * 1000)
    z.writestr('later.txt', 'later')
raw = bytearray(open(os.path.join(d, 'crc.zip'), 'rb').read())
at = raw.find(b'A' * 1000)
raw[at + 500] = ord('B')
open(os.path.join(d, 'crc.zip'), 'wb').write(raw)
open(os.path.join(d, 'notzip.zip'), 'wb').write(b'PK not really a zip file' * 10)
)");
  LogTest::ScopedCapture log(Log::FLT | Log::WRN);
  // Damaged data: the entry's check fails and the unpacking stops.
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("crc.zip"), m_dir.file("o1")));
  EXPECT_TRUE(anyContains(log->texts(), "[ZipLib] error unzReadCurrentFile: "));
  // later.txt is sound itself but comes after the damaged entry, so it is not reached.
  EXPECT_FALSE(fs::exists(m_dir.file("o1/later.txt")));
  // A missing archive: logged, false, yet the folder has been made.
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("missing.zip"), m_dir.file("o2")));
  EXPECT_TRUE(
      anyContains(log->texts(), "[ZipLib] package not found: " + m_dir.file("missing.zip")));
  EXPECT_TRUE(fs::is_directory(m_dir.file("o2")));
  // The file begins with "PK" but holds no zip records, so the first two letters are not enough to
  // be accepted.
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("notzip.zip"), m_dir.file("o3")));
  // A destination whose parent is missing is not made.
  EXPECT_FALSE(ZipLib::unzipFile(m_dir.file("crc.zip"), m_dir.file("no/parent")));
  // The archive exists here, so the failure comes from the destination: its parent `no` is
  // missing, and the system's error text is part of the logged line.
  EXPECT_TRUE(
      anyContains(log->texts(), "[ZipLib] Cannot create directory: " + m_dir.file("no/parent") +
                                    " error=No such file or directory"));
}

} // namespace
