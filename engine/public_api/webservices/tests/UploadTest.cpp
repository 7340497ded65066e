#include "RequestSupport.h"

#include "SCUploadData.h"

#include "Utils/Buffer.h"
#include "Utils/Random.h"
#include "support/Process.h"

#include <unistd.h>

#include <fstream>

namespace RequestTest {
namespace {

using tvrq::SCUploadData;
using tvrq::UploadData;

// The stream is a temporary that dies at the end of the statement, so the data is flushed and the
// file closed before the caller opens or truncates it. An existing file is replaced.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Every buffer a source hands out, concatenated; the sizes in *sizes.
std::string drain(UploadData& d, std::vector<unsigned>* sizes = nullptr) {
  std::string out;
  while (Utils::Buffer* b = d.nextBuffer()) {
    out.append(b->data(), b->size());
    if (sizes) sizes->push_back(b->size());
    // The bytes and the size are taken before this call, since the buffer must not be used after
    // it.
    b->destroyBuffer();
  }
  return out;
}

// Both slash styles count as separators, even mixed in one path. A path that ends in a separator
// has no last part and comes back whole.
TEST(UploadData, NameFromPath) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/a/b/c.txt", "c.txt"}, {"C:\\a\\b\\c.txt", "c.txt"},
               {"c.txt", "c.txt"},      {"/a/b/", "/a/b/"},
               {"a\\b/c", "c"},         {"", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(UploadData::nameFromPath(Utils::EString(c.path)).str(), c.name) << c.path;
}

TEST(UploadData, RawBodyInFullBuffersAndEmptyFile) {
  testsupport::TempDir dir;
  std::string content;
  Utils::Random rnd(7);
  const unsigned full = UploadData::BufferSize;
  rnd.append(content, 2 * full + 4464);
  writeFile(dir.file("f.bin"), content);
  UploadData d(dir.file("f.bin"));
  ASSERT_TRUE(d.open());
  ASSERT_TRUE(d.init());
  EXPECT_EQ(d.totalSize(), 2 * full + 4464u);
  std::vector<unsigned> sizes;
  EXPECT_EQ(drain(d, &sizes), content);
  EXPECT_EQ(sizes, (std::vector<unsigned>{full, full, 4464}));
  EXPECT_TRUE(d.complete());

  writeFile(dir.file("empty"), "");
  UploadData e(dir.file("empty"));
  ASSERT_TRUE(e.open());
  ASSERT_TRUE(e.init());
  EXPECT_EQ(e.nextBuffer(), nullptr);
  EXPECT_TRUE(e.complete());
  EXPECT_FALSE(e.readError);

  UploadData missing(dir.file("missing"));
  EXPECT_FALSE(missing.open());
}

// Truncating after init leaves the measured size at 100000 while only 40000 bytes can be read. The
// source then ends with complete() false and readError also false: a short file is not reported as
// a read failure.
TEST(UploadData, FileThatShrinksEndsWithoutCompleting) {
  testsupport::TempDir dir;
  writeFile(dir.file("f.bin"), std::string(100000, 'x'));
  UploadData d(dir.file("f.bin"));
  ASSERT_TRUE(d.open());
  ASSERT_TRUE(d.init());
  ASSERT_EQ(truncate(dir.file("f.bin").c_str(), 40000), 0);
  EXPECT_EQ(drain(d).size(), 40000u);
  EXPECT_FALSE(d.complete());
  EXPECT_FALSE(d.readError);

  SCUploadData s(dir.file("f.bin"), "sid");
  writeFile(dir.file("f.bin"), std::string(100000, 'y'));
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.init());
  ASSERT_EQ(truncate(dir.file("f.bin").c_str(), 40000), 0);
  const std::string body = drain(s);
  EXPECT_FALSE(s.complete());
  // The closing delimiter must be held back from a cut body, otherwise a receiver could take the
  // truncated file for a whole one.
  EXPECT_EQ(body.find("--" + s.boundary + "--"), std::string::npos);
}

// ---- multipart bodies ----

std::string firstBoundary(unsigned seed) {
  // Repeats the first draw SCUploadData is expected to make from a generator with the same seed:
  // eight dashes and 16 characters, 24 in total.
  Utils::Random r(seed);
  std::string b = "--------";
  r.append(b, 16);
  return b;
}

TEST(SCUploadData, BodyIsHeadFileTailAndTotalSizeMatches) {
  testsupport::TempDir dir;
  for (size_t size : {size_t(0), size_t(1), size_t(100000)}) {
    std::string content(size, 'q');
    writeFile(dir.file("doc.txt"), content);
    SCUploadData s(dir.file("doc.txt"), "container-1");
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.init());
    const uint64_t total = s.totalSize();
    const std::string head = s.head, tail = s.tail;
    std::vector<unsigned> sizes;
    const std::string body = drain(s, &sizes);
    EXPECT_EQ(body.size(), total);
    EXPECT_EQ(body, head + content + tail);
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
      EXPECT_EQ(sizes[i], UploadData::BufferSize);
    if (size == 0) EXPECT_EQ(sizes.size(), 1u); // head and tail in one buffer
    EXPECT_EQ(tail.substr(tail.size() - s.boundary.size() - 4), "--" + s.boundary + "--");
    EXPECT_NE(tail.find("{\"name\":\"doc.txt\",\"container_sid\":\"container-1\","
                        "\"lifecycle_action\":\"delete\",\"lifecycle_ttl\":\"31536000\"}"),
              std::string::npos);
  }
}

TEST(SCUploadData, TailGoesAloneWhenHeadAndFileFillTheLastBuffer) {
  testsupport::TempDir dir;
  // The head's length depends only on the name and the boundary length.
  writeFile(dir.file("n.bin"), "");
  SCUploadData probe(dir.file("n.bin"), "s");
  ASSERT_TRUE(probe.open() && probe.init());
  const unsigned full = UploadData::BufferSize;
  const size_t fileSize = 2 * full - probe.head.size();
  writeFile(dir.file("n.bin"), std::string(fileSize, 'z'));
  SCUploadData s(dir.file("n.bin"), "s");
  ASSERT_TRUE(s.open() && s.init());
  ASSERT_EQ(s.head.size(), probe.head.size());
  const std::string tail = s.tail;
  std::vector<unsigned> sizes;
  drain(s, &sizes);
  EXPECT_EQ(sizes, (std::vector<unsigned>{full, full, static_cast<unsigned>(tail.size())}));
}

// Each rejected boundary is followed by a longer one: 24, 28, then 32 characters including the
// dashes. The first file holds the whole first boundary but only ten characters of the second, so
// a partial match must not cause another draw.
TEST(SCUploadData, BoundaryGrowsWhileTheFileHoldsIt) {
  testsupport::TempDir dir;
  const unsigned seed = 12345;
  const std::string first = firstBoundary(seed);
  // The next draw of the same generator: 20 characters.
  Utils::Random replay(seed);
  // Discards the 16 characters of the first draw, which puts this generator in the state the
  // source has when it draws again.
  std::string skip;
  replay.append(skip, 16);
  std::string second = "--------";
  replay.append(second, 20);
  writeFile(dir.file("f.bin"), "xx" + first + "yy" + second.substr(0, 10));
  Utils::Random rnd(seed);
  SCUploadData s(dir.file("f.bin"), "sid");
  // Set before init, which picks the boundary; a later assignment would leave the result
  // unpredictable.
  s.random = &rnd;
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.init());
  EXPECT_EQ(s.boundary, second);
  EXPECT_EQ(s.boundary.size(), 28u);
  // Both contained: the third draw, 24 characters.
  writeFile(dir.file("g.bin"), first + second);
  Utils::Random rnd2(seed);
  SCUploadData t(dir.file("g.bin"), "sid");
  t.random = &rnd2;
  ASSERT_TRUE(t.open() && t.init());
  EXPECT_EQ(t.boundary.size(), 32u);
}

TEST(SCUploadData, BoundaryAcrossTwoReadsIsFound) {
  testsupport::TempDir dir;
  const std::string b = "--------ABCDEFGHIJKLMNOP";
  // The boundary is 24 characters long, so these offsets split it 5 and 19, 1 and 23, not at all,
  // and 12 and 12 around multiples of 16384. A search that forgets the end of the previous read
  // would miss the split ones.
  for (size_t at : {size_t(16384 - 5), size_t(16384 - 1), size_t(16384), size_t(2 * 16384 - 12)}) {
    std::string content(40000, '.');
    content.replace(at, b.size(), b);
    writeFile(dir.file("f.bin"), content);
    SCUploadData s(dir.file("f.bin"), "sid");
    ASSERT_TRUE(s.open());
    s.boundary = b;
    EXPECT_FALSE(s.testBoundary()) << at;
    // Differs from the text in the file only in its last character, so a near match must still
    // pass as unused.
    s.boundary = "--------ABCDEFGHIJKLMNOQ";
    EXPECT_TRUE(s.testBoundary()) << at;
  }
}

// ---- uploads through the container ----

class Uploads : public PeerTest {};

// request() still returns true for a missing file; the failure arrives afterwards as the single
// final note.
TEST_F(Uploads, MissingFileFailsWithoutConnecting) {
  testsupport::TempDir dir;
  RecordingContainer box(loop);
  Params p;
  p.url = peer.url("/upload-raw");
  p.method = "post";
  p.upload = true;
  p.uploadPath = dir.file("missing.bin");
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  const std::vector<Note> f = box.finals();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].what, Note::Error);
  EXPECT_EQ(f[0].message, "Failed to open file");
  EXPECT_EQ(f[0].code, 600u); // the loader never left its idle state
}

// The body is 9 bytes long. Comparing whole lists of recorded lines also catches a header sent
// twice, which looking up one value would not.
TEST_F(Uploads, ContentTypeEntryStaysOneExtraLineAndLengthIsTheFileSize) {
  testsupport::TempDir dir;
  writeFile(dir.file("small.json"), "{\"k\":\"v\"}");
  RecordingContainer box(loop, HTTPRequest::Response::Text);
  Params p;
  p.url = peer.url("/record");
  p.method = "post";
  p.upload = true;
  p.uploadPath = dir.file("small.json");
  p.headers["Content-Type"] = "application/json";
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1));
  const Note n = box.finals()[0];
  ASSERT_EQ(n.what, Note::Success) << n.message;
  auto rec = parseJson(n.text);
  EXPECT_EQ(member(*rec, "method"), "POST");
  EXPECT_EQ(member(*rec, "body"), "{\"k\":\"v\"}");
  EXPECT_EQ(recordedLines(*rec, "Content-Type"),
            std::vector<std::string>{"Content-Type: application/json"});
  EXPECT_EQ(recordedLines(*rec, "Content-Length"), std::vector<std::string>{"Content-Length: 9"});
}

TEST_F(Uploads, SparseFileStreamsInBoundedMemory) {
  if (!testsupport::runsWithQuarantineMiB(HTTPLoaderTest::StreamingQuarantineMiB)) return;
  const HTTPLoaderTest::StreamingCase c = HTTPLoaderTest::streamingCase();
  const uint64_t size = c.fileBytes;
  testsupport::TempDir dir;
  const std::string file = dir.file("sparse.bin");
  writeFile(file, "");
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(size)), 0);
  const long rssBefore = HTTPLoaderTest::peakRssKiB();
  RecordingContainer box(loop, HTTPRequest::Response::Text);
  Params p;
  p.url = peer.url("/upload-raw");
  p.method = "post";
  p.upload = true;
  p.uploadPath = file;
  p.reportUploadProgress = true;
  ASSERT_TRUE(box.request(p));
  ASSERT_TRUE(box.waitFinals(1, 180s));
  const long rssAfter = HTTPLoaderTest::peakRssKiB();
  const Note n = box.finals()[0];
  ASSERT_EQ(n.what, Note::Success) << n.message;
  auto rec = parseJson(n.text);
  ASSERT_TRUE(rec->IsObject()) << n.text;
  EXPECT_EQ((*rec)["received"].GetUint64(), size);
  EXPECT_EQ(member(*rec, "sha256"), HTTPLoaderTest::zeroSha256(size));
  unsigned long lastDone = 0;
  size_t progress = 0;
  for (const Note& pn : box.notes())
    if (pn.what == Note::Progress) {
      EXPECT_GT(pn.done, lastDone);
      EXPECT_EQ(pn.total, size);
      lastDone = pn.done;
      ++progress;
    }
  EXPECT_EQ(lastDone, size);
  EXPECT_EQ(progress, size / UploadData::BufferSize);
  RecordProperty("peakRssGrowthKiB", std::to_string(rssAfter - rssBefore));
  EXPECT_LT(rssAfter - rssBefore, c.rssAllowanceKiB)
      << "peak RSS grew by " << (rssAfter - rssBefore) << " KiB";
}

// Records what one request reports (no container).
class Delegate : public HTTPRequest::HTTPRequestDelegate {
public:
  void onRequestSuccess(RefObj::Ptr<HTTPRequest> r) override {
    std::lock_guard<std::mutex> lock(mutex);
    successes.push_back(r->getResponse(HTTPRequest::Response::Text)->text);
  }
  void onRequestError(RefObj::Ptr<HTTPRequest>, const std::string& message,
                      unsigned code) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Message and code are joined so that a test can compare both as one string.
    errors.push_back(message + " " + std::to_string(code));
  }
  void onRequestProgress(RefObj::Ptr<HTTPRequest>, unsigned long, unsigned long) override {}
  // Both sizes are read under one lock, so polling from the test cannot see a half-made change by
  // a callback.
  size_t finals() {
    std::lock_guard<std::mutex> lock(mutex);
    return successes.size() + errors.size();
  }
  std::mutex mutex;
  std::vector<std::string> successes;
  std::vector<std::string> errors;
};

// Runs an upload request with the given source to its end.
void runUpload(boost::asio::io_context& io, Params p, std::unique_ptr<UploadData> source,
               Delegate& d) {
  // Headers are prepared before the request receives p, and the loader is configured before
  // execute() starts it.
  p.configureHeaders();
  RefObj::Ptr<tvrq::HTTPUploadRequest> r(
      new tvrq::HTTPUploadRequest(io, nullptr, p, &d, std::move(source)), RefCounting::Adopt);
  p.configureLoader(*r);
  r->ioTimeoutSec = 30;
  r->execute();
  // A failed assertion leaves only this helper, not the calling test, so callers check the
  // recorded counts themselves.
  ASSERT_TRUE(testsupport::waitFor([&] { return d.finals() >= 1; }, 60s));
  r->cancel();
}

// A source that measures the file, then loses most of it before sending.
class ShrinkingData : public UploadData {
public:
  using UploadData::UploadData;
  // The order matters: the base class measures the full size first, and only then is the file cut
  // to 1000 bytes. Cutting first would simply upload a small file.
  bool init() override { return UploadData::init() && truncate(path.c_str(), 1000) == 0; }
};

// The source announces 1048576 bytes but can deliver 1000. The request must end in exactly one
// error and no success.
TEST_F(Uploads, FileEndingBeforeItsSizeFailsTheUpload) {
  testsupport::TempDir dir;
  writeFile(dir.file("shrinks.bin"), std::string(1 << 20, 'x'));
  Params p;
  p.url = peer.url("/upload-raw");
  p.method = "post";
  p.upload = true;
  p.uploadPath = dir.file("shrinks.bin");
  Delegate d;
  runUpload(io(), p, std::unique_ptr<UploadData>(new ShrinkingData(p.uploadPath)), d);
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0], "File ended before its measured size 603");
  EXPECT_TRUE(d.successes.empty());
}

// In the part header the quote, CR and LF of the name become %22, %0D and %0A, while the two UTF-8
// bytes pass unchanged. The JSON part carries the name unescaped after parsing.
TEST_F(Uploads, MultipartBodyParsedByThePeer) {
  testsupport::TempDir dir;
  // A name with the bytes that must be escaped and one that must not.
  const std::string name = "we\"ird\r\nname \xC3\xA9.bin";
  const std::string path = dir.file(name);
  std::string content;
  Utils::Random rnd(99);
  rnd.append(content, 100000);
  writeFile(path, content);
  Params p;
  p.url = peer.url("/multipart");
  p.method = "post";
  p.upload = true;
  p.uploadPath = path;
  // Must not replace the multipart type, since the peer needs the boundary from that header to
  // split the body.
  p.headers["Content-Type"] = "application/x-ignored";
  p.headers["X-Upload"] = "1";
  Delegate d;
  runUpload(io(), p, std::unique_ptr<UploadData>(new SCUploadData(path, "box-7")), d);
  ASSERT_EQ(d.successes.size(), 1u) << (d.errors.empty() ? "" : d.errors[0]);
  auto rec = parseJson(d.successes[0]);
  ASSERT_TRUE(rec->IsObject() && rec->HasMember("parts")) << d.successes[0];
  const auto& parts = (*rec)["parts"];
  ASSERT_EQ(parts.Size(), 2u) << d.successes[0];
  EXPECT_EQ(member(parts[0], "disposition"), "form-data");
  EXPECT_EQ(member(parts[0], "name"), "data");
  EXPECT_EQ(member(parts[0], "filename"), "we%22ird%0D%0Aname \xC3\xA9.bin");
  EXPECT_EQ(member(parts[0], "contentType"), "application/octet-stream");
  EXPECT_EQ(parts[0]["size"].GetUint(), content.size());
  std::string sha;
  {
    // The copy has a plain name because sha256sum puts a backslash before the digest when a file
    // name needs escaping, which would shift the 64 characters taken below.
    const std::string copy = dir.file("copy.bin");
    writeFile(copy, content);
    ASSERT_EQ(testsupport::Process::run({"sha256sum", copy}, &sha), 0);
  }
  EXPECT_EQ(member(parts[0], "sha256"), sha.substr(0, 64));
  EXPECT_EQ(member(parts[1], "name"), "file_object");
  EXPECT_EQ(member(parts[1], "contentType"), "application/json; charset=utf-8");
  auto meta = parseJson(member(parts[1], "text"));
  EXPECT_EQ(member(*meta, "name"), name);
  EXPECT_EQ(member(*meta, "container_sid"), "box-7");
  EXPECT_EQ(member(*meta, "lifecycle_action"), "delete");
  EXPECT_EQ(member(*meta, "lifecycle_ttl"), "31536000");
  // Nothing may follow the closing delimiter.
  EXPECT_EQ(member(*rec, "epilogue"), "");
}

} // namespace
} // namespace RequestTest
