// The application's upload bodies: the plain file body (empty buffer at the
// end, none on a read failure) and the storage service's two-part body,
// byte for byte, with the boundary search.

#include "QZVSC/QZVUploadData.h"

#include "Utils/Buffer.h"
#include "Utils/Random.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using QZVSC::QZVSCUploadData;
using QZVSC::QZVUploadData;

// The temporary stream closes at the end of the statement, so the bytes are on disk before a test
// opens the file. Binary mode keeps them unaltered, and an existing file is replaced, which lets
// the loops below reuse one path.
void putFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The buffers a body hands out until it gives none, with their sizes.
std::string drainBody(tvrq::UploadData& d, std::vector<unsigned>* sizes, size_t limit = 1000) {
  std::string out;
  while (limit-- > 0) {
    Utils::Buffer* b = d.nextBuffer();
    if (!b) break;
    out.append(b->data(), b->size());
    if (sizes) sizes->push_back(b->size());
    // Taken before destroyBuffer(), because the buffer must not be touched afterwards.
    const bool empty = b->size() == 0;
    b->destroyBuffer();
    if (empty) break;
  }
  return out;
}

// Repeats the first boundary draw: eight dashes and 16 characters from a generator with the same
// seed, 24 in all. It matches only while init() draws the boundary first and in this way, so a
// change there must be made here too.
std::string firstCandidate(unsigned seed) {
  Utils::Random r(seed);
  std::string b = "--------";
  r.append(b, 16);
  return b;
}

TEST(QZVSCUploadData, NameFromPath) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"dir/sub/report.pdf", "report.pdf"},
               {"dir\\sub\\report.pdf", "report.pdf"},
               {"report.pdf", "report.pdf"},
               {"dir/sub/", "dir/sub/"},
               {"", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(c.name, QZVUploadData::nameFromPath(Utils::EString(c.path)).str()) << c.path;
}

TEST(QZVSCUploadData, PlainBodyIsTheFileThenAnEmptyBuffer) {
  testsupport::TempDir dir;
  struct Case {
    size_t size;
    std::vector<unsigned> pieces; // the last one is the empty end
  };
  const unsigned full = tvrq::UploadData::BufferSize;
  const Case cases[] = {
      {0, {0}}, {5, {5, 0}}, {full, {full, 0}}, {2 * full + 4464, {full, full, 4464, 0}}};
  for (const Case& c : cases) {
    std::string content;
    Utils::Random r(static_cast<unsigned>(c.size) + 1);
    r.append(content, static_cast<unsigned>(c.size));
    putFile(dir.file("f.bin"), content);
    QZVUploadData d;
    d.path = dir.file("f.bin");
    d.name = "f.bin";
    ASSERT_TRUE(d.open());
    ASSERT_TRUE(d.init());
    EXPECT_EQ(c.size, d.totalSize());
    std::vector<unsigned> sizes;
    EXPECT_EQ(content, drainBody(d, &sizes)) << c.size;
    EXPECT_EQ(c.pieces, sizes) << c.size;
    EXPECT_FALSE(d.readError);
    // init() starts the same body again from the start of the file.
    ASSERT_TRUE(d.init());
    EXPECT_EQ(content, drainBody(d, nullptr)) << c.size;
  }
}

TEST(QZVSCUploadData, PlainBodyGivesNoBufferWhenReadingFails) {
  testsupport::TempDir dir;
  QZVUploadData missing;
  missing.path = dir.file("none");
  EXPECT_FALSE(missing.open());

  // A folder opens but cannot be read.
  const std::string folder = dir.file("folder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  QZVUploadData d;
  d.path = folder;
  if (!d.open()) GTEST_SKIP() << "this system does not open a folder as a stream";
  // Set after open(), so that it replaces whatever open() measured for the folder.
  d.size = 10; // as if it had bytes to read
  ASSERT_TRUE(d.init());
  EXPECT_EQ(nullptr, d.nextBuffer());
  EXPECT_TRUE(d.readError);
  // The failure sticks: once readError is set, nextBuffer() gives up before it reads again.
  EXPECT_EQ(nullptr, d.nextBuffer());

  // A file that ends before its measured size does not end as complete.
  putFile(dir.file("short"), "abc");
  QZVUploadData s;
  s.path = dir.file("short");
  ASSERT_TRUE(s.open() && s.init());
  // Three bytes exist but ten are claimed. The first piece still comes out, then the shortfall
  // must yield no buffer rather than the empty one that means a complete body.
  s.size = 10;
  Utils::Buffer* first = s.nextBuffer();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(3u, first->size());
  first->destroyBuffer();
  EXPECT_EQ(nullptr, s.nextBuffer());
}

TEST(QZVSCUploadData, MultipartLayoutByteForByte) {
  testsupport::TempDir dir;
  struct Case {
    size_t size;
    const char* name;
    const char* sid;
  } cases[] = {{0, "empty.txt", "c-1"}, {1, "a", "container"}, {100000, "big file.bin", "x/y"}};
  for (const Case& c : cases) {
    const std::string content(c.size, 'q');
    putFile(dir.file("src"), content);
    QZVSCUploadData s;
    s.path = dir.file("src");
    s.name = c.name;
    Utils::Random r(99);
    s.random = &r;
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.init(c.sid));
    const std::string& b = s.boundary;
    ASSERT_EQ(24u, b.size());
    EXPECT_EQ(firstCandidate(99), b);
    const std::string name = c.name;
    const std::string head = "--" + b +
                             "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"" +
                             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + b +
                             "\r\nContent-Disposition: form-data; name=\"file_object\"\r\n"
                             "Content-Type: application/json; charset=utf-8\r\n\r\n"
                             "{\"name\":\"" +
                             name + "\",\"container_sid\":\"" + c.sid +
                             "\",\"lifecycle_action\":\"delete\",\"lifecycle_ttl\":\"31536000\"}"
                             "\r\n--" +
                             b + "--";
    EXPECT_EQ(head, s.head);
    EXPECT_EQ(tail, s.tail);
    EXPECT_EQ(104 + b.size() + name.size(), s.head.size());
    const uint64_t total = s.totalSize();
    EXPECT_EQ(c.size + head.size() + tail.size(), total);
    std::vector<unsigned> sizes;
    const std::string body = drainBody(s, &sizes);
    EXPECT_EQ(head + content + tail, body);
    EXPECT_EQ(total, body.size());
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
      EXPECT_EQ(tvrq::UploadData::BufferSize, sizes[i]) << c.size;
    if (c.size == 0) {
      // Head and tail in one buffer.
      EXPECT_EQ(std::vector<unsigned>{static_cast<unsigned>(total)}, sizes);
    }
    // Complete: no buffer any more.
    EXPECT_EQ(nullptr, s.nextBuffer());
    EXPECT_EQ(nullptr, s.nextBuffer());
  }
}

// A candidate found in the file is dropped for a longer one: 24 characters become 28 when the
// content holds the first candidate. A file shorter than the boundary cannot contain it, so the
// first candidate stands.
TEST(QZVSCUploadData, BoundaryCandidates) {
  testsupport::TempDir dir;
  const unsigned seed = 4242;
  const std::string first = firstCandidate(seed);
  struct Case {
    const char* label;
    std::string content;
    size_t length;
  } cases[] = {
      {"absent", std::string(50000, '.'), 24},
      {"first candidate inside", "xx" + first + "yy", 28},
      {"shorter than a boundary", "tiny", 24},
  };
  for (const Case& c : cases) {
    putFile(dir.file("f"), c.content);
    QZVSCUploadData s;
    s.path = dir.file("f");
    s.name = "f";
    Utils::Random r(seed);
    s.random = &r;
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.init("sid")) << c.label;
    EXPECT_EQ(c.length, s.boundary.size()) << c.label;
    EXPECT_EQ("--------", s.boundary.substr(0, 8)) << c.label;
    EXPECT_EQ(std::string::npos, c.content.find(s.boundary)) << c.label;
  }
}

TEST(QZVSCUploadData, BoundaryAcrossTheBorderOfTwoReadsIsFound) {
  testsupport::TempDir dir;
  const std::string b = "--------0123456789abcdef";
  // The boundary has 24 characters, so these offsets put 23, 12, 1 and 0 of them before the border
  // at 16384, and 7 before the one at 49152. A search that looked at each block alone would miss
  // all but the fourth.
  for (size_t at : {size_t(16384 - 23), size_t(16384 - 12), size_t(16384 - 1), size_t(16384),
                    size_t(3 * 16384 - 7)}) {
    std::string content(60000, '.');
    content.replace(at, b.size(), b);
    putFile(dir.file("f"), content);
    QZVSCUploadData s;
    s.path = dir.file("f");
    ASSERT_TRUE(s.open());
    s.boundary = b;
    // False means the boundary occurs in the file and cannot be used.
    EXPECT_FALSE(s.testBoundary()) << at;
    // Differs from the planted text in its last character only, so a match of 23 characters must
    // not count as found.
    s.boundary = "--------0123456789abcdeg";
    EXPECT_TRUE(s.testBoundary()) << at;
  }
}

} // namespace
