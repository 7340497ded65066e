// Raw video dumps on real temporary files: sizes and headers, follow-up
// files on size changes, names and prefixes, metadata, odd sizes and
// strides, dumps started in the same second, and failed writes.

#include "DumpWriter.h"

#include "Log/LogCapture.h"
#include "support/FileSizeLimit.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>

namespace {

using testsupport::FileSizeLimit;
using testsupport::readFile;
using tvrq::VideoProcessing::I420FrameBuffer;

time_t fixedClock() {
  return 1700000000;
} // 14.11.2023 22:13:20 UTC
const std::string kStamp = "14112023221320";

class Lines {
public:
  Lines() : m_h(new LogTest::CaptureHandler(0xFFFFFFFFu)) {
    Log::Logger::instance()->addHandler(m_h);
  }
  ~Lines() {
    Log::Logger::instance()->removeHandler(m_h);
    delete m_h;
  }
  size_t count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : m_h->texts())
      n += l.find(text) != std::string::npos;
    return n;
  }

private:
  LogTest::CaptureHandler* m_h;
};

// A picture whose every byte tells plane, row and column apart.
struct Picture {
  Picture(int w, int h, int padY = 0, int padC = 0)
      : width(w), height(h), strideY(w + padY), strideC((w + 1) / 2 + padC),
        y(static_cast<size_t>(strideY) * h), u(static_cast<size_t>(strideC) * ((h + 1) / 2)),
        v(u.size()) {
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(i * 5 + 2);
      v[i] = static_cast<uint8_t>(i * 3 + 3);
    }
  }
  I420FrameBuffer frame(bool giveStrides) const {
    I420FrameBuffer f;
    f.y = y.data();
    f.u = u.data();
    f.v = v.data();
    f.width = width;
    f.height = height;
    if (giveStrides) {
      f.strideY = strideY;
      f.strideU = f.strideV = strideC;
    }
    return f;
  }
  // What the file must hold for this picture: the even part, row by row.
  std::string expected() const {
    const int w = width & ~1, h = height & ~1;
    std::string out;
    for (int r = 0; r < h; ++r)
      out.append(reinterpret_cast<const char*>(&y[static_cast<size_t>(r) * strideY]), w);
    for (const std::vector<uint8_t>* p : {&u, &v})
      for (int r = 0; r < h / 2; ++r)
        out.append(reinterpret_cast<const char*>(&(*p)[static_cast<size_t>(r) * strideC]), w / 2);
    return out;
  }

  int width, height, strideY, strideC;
  std::vector<uint8_t> y, u, v;
};

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class DumpWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::tzset();
    w.setClock(&fixedClock);
    w.setMetadata("");
    w.configure({dir.path(), ""});
  }
  void TearDown() override {
    w.stop();
    w.setClock(nullptr);
    ::tzset();
  }
  static std::string header(int width, int height, const std::string& meta = "") {
    std::string h("\x0f\xcc\x00\x00", 4);
    h += static_cast<char>(width & 0xFF);
    h += static_cast<char>(width >> 8);
    h += static_cast<char>(height & 0xFF);
    h += static_cast<char>(height >> 8);
    h += '\x02';
    h += meta;
    h.resize(140, '\0');
    return h;
  }

  testsupport::ScopedEnv tz{"TZ", "UTC"};
  testsupport::TempDir dir;
  DumpWriter& w = DumpWriter::instance();
};

TEST_F(DumpWriterTest, VgaDumpSizeHeaderAndPixels) {
  const Picture p(640, 480);
  EXPECT_FALSE(w.write(p.frame(false))); // no dump yet
  ASSERT_TRUE(w.start());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(w.write(p.frame(i == 1)));
  EXPECT_EQ(3u, w.framesCounter());
  w.stop();
  EXPECT_FALSE(w.write(p.frame(false)));
  const std::string data = readFile(dir.file("bg_" + kStamp + ".vdump"));
  ASSERT_EQ(140u + 3 * 460800u, data.size());
  EXPECT_EQ(header(640, 480), data.substr(0, 140));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(data.compare(140 + i * 460800, 460800, p.expected()) == 0) << i;
  EXPECT_EQ(std::vector<std::string>{"bg_" + kStamp + ".vdump"}, filesIn(dir.path()));
}

TEST_F(DumpWriterTest, SizeChangesOpenFollowUpFiles) {
  const Picture vga(640, 480), hd(1280, 720);
  w.setMetadata("cam 1");
  ASSERT_TRUE(w.start());
  ASSERT_TRUE(w.write(vga.frame(false)));
  ASSERT_TRUE(w.write(hd.frame(false)));
  ASSERT_TRUE(w.write(hd.frame(false)));
  w.setMetadata("cam 2"); // reaches the next header
  ASSERT_TRUE(w.write(vga.frame(false)));
  w.stop();
  const std::string base = dir.file("bg_" + kStamp);
  const std::string a = readFile(base + ".vdump"), b = readFile(base + "_1.vdump"),
                    c = readFile(base + "_2.vdump");
  EXPECT_EQ(header(640, 480, "cam 1") + vga.expected(), a);
  EXPECT_EQ(header(1280, 720, "cam 1") + hd.expected() + hd.expected(), b);
  EXPECT_EQ(header(640, 480, "cam 2") + vga.expected(), c);
  EXPECT_EQ(3u, filesIn(dir.path()).size());
  // A new dump numbers its follow-ups from 1 again (after its own name).
  w.setClock([]() -> time_t { return 1700000061; });
  ASSERT_TRUE(w.start());
  ASSERT_TRUE(w.write(vga.frame(false)));
  ASSERT_TRUE(w.write(hd.frame(false)));
  EXPECT_EQ(dir.file("bg_14112023221421_1.vdump"), w.currentFile());
}

TEST_F(DumpWriterTest, PrefixesAndFolder) {
  struct Row {
    const char* prefix;
    std::string name;
  } rows[] = {{"", "bg_" + kStamp + ".vdump"}, {"cam", "cam" + kStamp + ".vdump"}};
  for (const Row& r : rows) {
    testsupport::TempDir d;
    w.configure({d.path(), r.prefix});
    ASSERT_TRUE(w.start()) << r.prefix;
    EXPECT_EQ(d.file(r.name), w.currentFile());
    w.stop();
    EXPECT_EQ(std::vector<std::string>{r.name}, filesIn(d.path()));
  }
  // A folder that does not exist: the dump does not start.
  w.configure({dir.file("missing"), ""});
  EXPECT_FALSE(w.start());
  EXPECT_EQ(ENOENT, w.lastError());
  EXPECT_FALSE(w.write(Picture(64, 48).frame(false)));
  EXPECT_EQ(EBADF, w.lastError());
}

TEST_F(DumpWriterTest, Metadata) {
  const Picture p(64, 48);
  struct Row {
    std::vector<std::string> texts;
    std::string field;
  } rows[] = {{{std::string(128, 'm')}, std::string(128, 'm')},
              {{"keep", std::string(129, 'x')}, "keep"},
              {{"abcdef", "ab"}, "ab"},
              {{"abc", ""}, ""}};
  int n = 0;
  for (const Row& r : rows) {
    for (const std::string& t : r.texts)
      w.setMetadata(t);
    w.setClock(nullptr);
    w.configure({dir.path(), "m" + std::to_string(n++) + "_"});
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.write(p.frame(false)));
    const std::string file = w.currentFile();
    w.stop();
    const std::string data = readFile(file);
    ASSERT_GE(data.size(), 140u);
    std::string field = r.field;
    field.resize(128, '\0');
    EXPECT_EQ(field, data.substr(9, 128));
    EXPECT_EQ(std::string(3, '\0'), data.substr(137, 3));
  }
}

TEST_F(DumpWriterTest, StopTwiceLogsTheSameCount) {
  Lines log;
  ASSERT_TRUE(w.start());
  const Picture p(64, 48);
  w.write(p.frame(false));
  w.write(p.frame(false));
  w.stop();
  w.stop();
  // The logger folds a repeated line into a count, written with the next one.
  ASSERT_TRUE(w.start());
  EXPECT_EQ(1u, log.count("[VideoDump] Stats: frames_counter = 2"));
  EXPECT_EQ(1u, log.count("The previous message repeated 1 times"));
  EXPECT_EQ(1u, log.count("[VideoDump] opened file " + dir.file("bg_" + kStamp + ".vdump") +
                          " for writing"));
}

TEST_F(DumpWriterTest, OddSizesAreCroppedAndStridesFollowed) {
  struct Row {
    int w, h, padY, padC;
    bool strides;
    size_t bytes;
  } rows[] = {{641, 481, 0, 0, false, 460800},
              {641, 481, 0, 0, true, 460800},
              {640, 480, 64, 32, true, 460800},
              {639, 3, 1, 7, true, 638 * 2 + 2 * (319)},
              {2, 2, 0, 0, false, 6}};
  int n = 0;
  for (const Row& r : rows) {
    const Picture p(r.w, r.h, r.padY, r.padC);
    w.configure({dir.path(), "odd" + std::to_string(n++) + "_"});
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.write(p.frame(r.strides))) << r.w << "x" << r.h;
    const std::string file = w.currentFile();
    w.stop();
    const std::string data = readFile(file);
    ASSERT_EQ(140 + r.bytes, data.size()) << r.w << "x" << r.h;
    EXPECT_EQ(header(r.w & ~1, r.h & ~1), data.substr(0, 140));
    EXPECT_TRUE(data.compare(140, r.bytes, p.expected()) == 0) << r.w << "x" << r.h;
  }
  // Sizes that leave nothing, or planes missing: refused.
  ASSERT_TRUE(w.start());
  Lines log;
  for (auto f : {Picture(1, 1).frame(false), Picture(64, 1).frame(false),
                 Picture(0, 48).frame(false), Picture(70000, 2).frame(false)})
    EXPECT_FALSE(w.write(f)) << f.width << "x" << f.height;
  I420FrameBuffer noU = Picture(66, 48).frame(false);
  noU.u = nullptr;
  EXPECT_FALSE(w.write(noU));
  I420FrameBuffer shortStride = Picture(64, 48).frame(true);
  shortStride.strideY = 32;
  EXPECT_FALSE(w.write(shortStride));
  EXPECT_EQ(6u, log.count("[VideoDump] Invalid picture"));
  EXPECT_EQ(EINVAL, w.lastError());
  EXPECT_EQ(0u, w.framesCounter());
}

TEST_F(DumpWriterTest, DumpsStartedInTheSameSecondKeepEveryFile) {
  const Picture vga(640, 480), small(64, 48);
  const std::string base = "bg_" + kStamp;
  // A file already there is neither emptied nor reused.
  {
    FILE* f = std::fopen(dir.file(base + ".vdump").c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("keep", f);
    std::fclose(f);
  }
  ASSERT_TRUE(w.start());
  EXPECT_EQ(dir.file(base + "-2.vdump"), w.currentFile());
  ASSERT_TRUE(w.write(vga.frame(false)));
  ASSERT_TRUE(w.start()); // same second
  EXPECT_EQ(dir.file(base + "-3.vdump"), w.currentFile());
  ASSERT_TRUE(w.write(small.frame(false)));
  ASSERT_TRUE(w.write(vga.frame(false)));
  EXPECT_EQ(dir.file(base + "-3_1.vdump"), w.currentFile());
  w.stop();
  EXPECT_EQ((std::vector<std::string>{base + "-2.vdump", base + "-3.vdump", base + "-3_1.vdump",
                                      base + ".vdump"}),
            filesIn(dir.path()));
  EXPECT_EQ("keep", readFile(dir.file(base + ".vdump")));
  EXPECT_EQ(header(640, 480) + vga.expected(), readFile(dir.file(base + "-2.vdump")));
  EXPECT_EQ(header(64, 48) + small.expected(), readFile(dir.file(base + "-3.vdump")));
  EXPECT_EQ(header(640, 480) + vga.expected(), readFile(dir.file(base + "-3_1.vdump")));
}

TEST_F(DumpWriterTest, FailedWritesEndWithTheirLine) {
  const Picture p(640, 480);
  struct Row {
    rlim_t limit;
    const char* line;
  } rows[] = {{100, "[VideoDump] Couldn't write file header"},
              {140 + 1000, "[VideoDump] Couldn't write buffer Y channel"},
              {140 + 307200 + 10, "[VideoDump] Couldn't write buffer U channel"},
              {140 + 307200 + 76800 + 10, "[VideoDump] Couldn't write buffer V channel"}};
  int n = 0;
  for (const Row& r : rows) {
    Lines log;
    w.configure({dir.path(), "fail" + std::to_string(n++) + "_"});
    ASSERT_TRUE(w.start());
    const std::string file = w.currentFile();
    bool ok;
    {
      FileSizeLimit limit(r.limit);
      ok = w.write(p.frame(false));
    }
    EXPECT_FALSE(ok) << r.line;
    EXPECT_EQ(EFBIG, w.lastError()) << r.line;
    EXPECT_EQ(1u, log.count(r.line)) << r.line;
    // What was written stays in the file.
    EXPECT_EQ(r.limit, readFile(file).size()) << r.line;
    w.stop();
  }
}

} // namespace
