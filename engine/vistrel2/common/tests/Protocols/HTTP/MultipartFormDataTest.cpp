/*
 * Checks that a multipart form announces the right length and then delivers exactly that many
 * bytes. Parts are added first; prepareToSend() then opens the files, picks a boundary that the
 * parts accept and returns the total, or -1 on failure. After that nextBuffer() hands out the body
 * piece by piece and returns null both at the end and after a failure, so failedPart tells the two
 * apart. The tests rebuild the expected body by hand around the boundary, which is new for each
 * preparation and so is read only afterwards.
 */
#include "Protocols/HTTP/MultipartFormData.h"

#include "Exception/Exception.h"
#include "Utils/Buffer.h"
#include "Utils/EString.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Protocols::HTTP::MultipartFormData;
using Utils::EString;

constexpr unsigned kPiece = MultipartFormData::FilePart::PieceSize;

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The i >> 8 term shifts each block of 256 bytes, so swapped or repeated blocks show up: with seed
// 1, byte 0 is 7 and byte 256 is 8.
std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

// Every piece of the body, in order. Stops after `limit` pieces so that a
// body that never ends fails the test instead of hanging it.
std::vector<std::string> drain(MultipartFormData& form, size_t limit = 100000) {
  // The caller owns each buffer it is given, so the bytes are copied out before destroyBuffer().
  std::vector<std::string> pieces;
  while (pieces.size() < limit) {
    Utils::Buffer* b = form.nextBuffer();
    if (!b) break;
    pieces.emplace_back(b->data(), b->size());
    b->destroyBuffer();
  }
  EXPECT_LT(pieces.size(), limit) << "the body never ended";
  return pieces;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string s;
  for (const auto& p : pieces)
    s += p;
  return s;
}

// Builds the expected head of one part. The disposition text brings its own leading "; ", and an
// empty ct leaves out the Content-Type line.
std::string head(const std::string& b, const std::string& disposition, const std::string& ct) {
  std::string h = "--" + b + "\r\nContent-Disposition: form-data" + disposition + "\r\n";
  if (!ct.empty()) h += "Content-Type: " + ct + "\r\n";
  return h + "\r\n";
}

TEST(HttpMultipart, OneTextPartLengthAndBytes) {
  MultipartFormData form;
  form.addString(EString("x"), EString("a"), EString());
  const long total = form.prepareToSend();
  const std::string& b = form.boundary;
  ASSERT_EQ(24u, b.size());
  EXPECT_EQ(std::string(8, '-'), b.substr(0, 8));
  for (char c : b.substr(8))
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << b;
  const std::string h = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
  // The total is the head, 1 byte of content, 2 for CR LF, and the closing delimiter: 24 boundary
  // characters with two dashes on each side.
  EXPECT_EQ(long(h.size() + 1 + 2 + 24 + 4), total);
  const auto pieces = drain(form);
  ASSERT_EQ(1u, pieces.size());
  // The closing delimiter travels in the same piece as the last part's end.
  EXPECT_EQ(h + "x\r\n--" + b + "--", pieces[0]);
  EXPECT_EQ(nullptr, form.failedPart);
  EXPECT_EQ(nullptr, form.nextBuffer()); // complete stays complete
}

TEST(HttpMultipart, MixedBodyExactBytes) {
  testsupport::TempDir dir;
  const std::string content = pattern(70000);
  writeFile(dir.file("data.bin"), content);
  MultipartFormData form;
  form.addString(EString("{\"k\":1}"), EString("meta data"), EString("application/json"));
  form.addFile(EString("file"), EString(dir.file("data.bin")), EString("my file.txt"), EString());
  // Goes ahead of the parts already added, so "first" leads the expected body.
  form.insertString(EString("first"), EString("f"), EString());
  // An empty name leaves out the name attribute, and an empty value still gives a head and a line
  // end.
  form.addString(EString(""), EString(""), EString("text/plain"));
  const long total = form.prepareToSend();
  ASSERT_GT(total, 0);
  const std::string& b = form.boundary;
  const std::string expected =
      head(b, "; name=\"f\"", "") + "first\r\n" +
      head(b, "; name=\"meta%20data\"", "application/json") + "{\"k\":1}\r\n" +
      head(b, "; name=\"file\"; filename=\"my%20file.txt\"", "application/octet-stream") + content +
      "\r\n" + head(b, "", "text/plain") + "\r\n--" + b + "--";
  const auto pieces = drain(form);
  const std::string body = join(pieces);
  EXPECT_EQ(expected.size(), body.size());
  EXPECT_EQ(long(body.size()), total);
  // Compared as a bool, so a mismatch does not print 70,000 bytes twice.
  EXPECT_TRUE(expected == body);
  // Text parts are one piece each; the file gives 3 pieces (32000, 32000, rest).
  EXPECT_EQ(6u, pieces.size());
  for (const auto& p : pieces)
    EXPECT_LE(p.size(), kPiece + 512) << "pieces stay bounded";
}

TEST(HttpMultipart, MissingFileFailsPreparation) {
  testsupport::TempDir dir;
  MultipartFormData form;
  form.addString(EString("v"), EString("n"), EString());
  MultipartFormData::FilePart* p =
      form.addFile(EString("file"), EString(dir.file("nope.bin")), EString(), EString());
  EXPECT_EQ(-1, form.prepareToSend());
  EXPECT_EQ(p, form.failedPart);
  EXPECT_TRUE(p->failed);
  // 2 is ENOENT, the system's code for a missing file.
  EXPECT_EQ(0u, p->errorText.find("File [" + dir.file("nope.bin") + "] open error: 2 '"))
      << p->errorText;
  EXPECT_EQ(nullptr, form.nextBuffer());
}

TEST(HttpMultipart, DirectoryIsNotAFile) {
  testsupport::TempDir dir;
  MultipartFormData form;
  MultipartFormData::FilePart* p =
      form.addFile(EString("file"), EString(dir.path()), EString(), EString());
  EXPECT_EQ(-1, form.prepareToSend());
  EXPECT_EQ(p, form.failedPart);
  // 21 is EISDIR on Linux. A read-only open() of a folder succeeds there, so the call alone would
  // not report this.
  EXPECT_NE(std::string::npos, p->errorText.find("open error: 21 '")) << p->errorText;
}

TEST(HttpMultipart, FileOfExactlyOnePiece) {
  testsupport::TempDir dir;
  const std::string content = pattern(kPiece);
  writeFile(dir.file("f"), content);
  MultipartFormData form;
  form.addFile(EString("file"), EString(dir.file("f")), EString(), EString("image/png"));
  const long total = form.prepareToSend();
  const std::string h = head(form.boundary, "; name=\"file\"; filename=\"f\"", "image/png");
  EXPECT_EQ(long(h.size() + kPiece + 2 + form.boundary.size() + 4), total);
  const auto pieces = drain(form);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ(size_t(kPiece), pieces[0].size());
  // The head counts towards the piece size, so the first piece holds kPiece - h.size() content
  // bytes. The last h.size() bytes move to a second piece, though the file is exactly one piece
  // long.
  EXPECT_EQ(h + content.substr(0, kPiece - h.size()), pieces[0]);
  EXPECT_EQ(content.substr(kPiece - h.size()) + "\r\n--" + form.boundary + "--", pieces[1]);
}

TEST(HttpMultipart, EmptyFile) {
  testsupport::TempDir dir;
  writeFile(dir.file("empty"), "");
  {
    MultipartFormData form;
    form.addFile(EString("f"), EString(dir.file("empty")), EString(), EString());
    form.prepareToSend();
    const auto pieces = drain(form);
    // With no content to read, the head, the line end and the closing delimiter still go out as
    // one piece.
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ(head(form.boundary, "; name=\"f\"; filename=\"empty\"", "application/octet-stream") +
                  "\r\n--" + form.boundary + "--",
              pieces[0]);
  }
  {
    MultipartFormData form;
    form.addFile(EString("f"), EString(dir.file("empty")), EString(), EString());
    form.addString(EString("v"), EString("n"), EString());
    form.prepareToSend();
    const auto pieces = drain(form);
    // With another part behind it, the empty file's piece ends at its CR LF, and the closing
    // delimiter goes out with the string part.
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(head(form.boundary, "; name=\"f\"; filename=\"empty\"", "application/octet-stream") +
                  "\r\n",
              pieces[0]);
  }
}

TEST(HttpMultipart, FileNameFromPath) {
  testsupport::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.file("dir").c_str(), 0700));
  writeFile(dir.file("dir/report.pdf"), "%PDF");
  MultipartFormData form;
  MultipartFormData::FilePart* p = form.addFile(EString("doc"), EString(dir.file("dir/report.pdf")),
                                                EString(), EString("application/pdf"));
  // No file name was given, so the last component of the path is used; it is set as soon as the
  // part is added, before any preparation.
  EXPECT_EQ("report.pdf", p->fileName);
  EXPECT_EQ("filename=\"report.pdf\"", p->dispositionExtra);
  ASSERT_GT(form.prepareToSend(), 0);
  EXPECT_NE(std::string::npos, join(drain(form)).find("; filename=\"report.pdf\"\r\n"));
}

// A part that refuses the first boundary it is shown, to see the retry.
class PickyPart : public MultipartFormData::StringPart {
public:
  // Keeps each candidate in order and accepts from the second one on.
  bool testBoundary(const std::string& boundary) override {
    seen.push_back(boundary);
    return seen.size() > 1;
  }
  std::vector<std::string> seen;
};

TEST(HttpMultipart, BoundaryFoundInContentIsRegeneratedLonger) {
  MultipartFormData form;
  PickyPart* picky = new PickyPart;
  picky->value = "v";
  form.parts.push_back(picky);
  ASSERT_GT(form.prepareToSend(), 0);
  ASSERT_EQ(2u, picky->seen.size());
  EXPECT_EQ(24u, picky->seen[0].size());
  // A refused boundary is replaced by one 4 characters longer, and the part is asked again.
  EXPECT_EQ(28u, picky->seen[1].size());
  EXPECT_EQ(picky->seen[1], form.boundary);
  EXPECT_EQ(nullptr, form.failedPart);
}

TEST(HttpMultipart, StringPartBoundarySearch) {
  MultipartFormData::StringPart p;
  const std::string b = "--------ABCDEFGHIJKLMNOP";
  p.value = "xx" + b;
  EXPECT_FALSE(p.testBoundary(b)); // at the very end
  p.value = b + "yy";
  EXPECT_FALSE(p.testBoundary(b));
  // This is 23 bytes, one short of the boundary, so a match is impossible and the search must not
  // run past the end.
  p.value = b.substr(1);
  EXPECT_TRUE(p.testBoundary(b)); // longer than the content
  p.value = "";
  EXPECT_TRUE(p.testBoundary(b));
}

TEST(HttpMultipart, FileBoundarySearchAcrossFills) {
  testsupport::TempDir dir;
  const std::string b = "--------0123456789abcdef";
  const size_t fill = MultipartFormData::FilePart::ScanSize;
  struct Case {
    size_t size;
    size_t at; // where the boundary is put; npos: nowhere
    bool clean;
  };
  // The boundary is 24 bytes. At fill - 5 its first 5 bytes lie before the edge and 19 after it;
  // at 2 * fill - 23 only its last byte lies past the edge. A scan that forgot the end of the
  // previous fill would miss both.
  const Case cases[] = {{100000, std::string::npos, true},  {100000, 0, false},
                        {100000, fill - 5, false},          // straddles the first fill
                        {100000, 2 * fill - 23, false},     // straddles the second fill
                        {100000, 100000 - b.size(), false}, // at the very end
                        {10, std::string::npos, true}};
  for (const Case& c : cases) {
    std::string content = pattern(c.size, 3);
    if (c.at != std::string::npos) content.replace(c.at, b.size(), b);
    writeFile(dir.file("scan"), content);
    MultipartFormData form;
    MultipartFormData::FilePart* p =
        form.addFile(EString("f"), EString(dir.file("scan")), EString(), EString());
    // Opened by hand, since the scan reads the open file and prepareToSend() is not used here.
    p->open();
    EXPECT_EQ(c.clean, p->testBoundary(b)) << "boundary at " << c.at;
    EXPECT_FALSE(p->failed);
    // The scan reads the whole file but must not count as sending.
    EXPECT_EQ(0u, p->sent);
  }
}

TEST(HttpMultipart, OpeningTwiceRaisesButPreparingTwiceRewinds) {
  testsupport::TempDir dir;
  const std::string content = pattern(40000);
  writeFile(dir.file("f"), content);
  MultipartFormData form;
  MultipartFormData::FilePart* p =
      form.addFile(EString("f"), EString(dir.file("f")), EString(), EString());
  const long first = form.prepareToSend();
  const std::string firstBoundary = form.boundary;
  std::string body1 = join(drain(form));
  // The part keeps its file open after the body is drained, so a direct open() raises, while
  // prepareToSend() below starts it again from the beginning.
  EXPECT_THROW(p->open(), Exception);
  // The same body again, with a new boundary.
  const long second = form.prepareToSend();
  EXPECT_EQ(first, second);
  // The replacement loop below needs this difference: replacing a boundary by itself would never
  // end.
  EXPECT_NE(firstBoundary, form.boundary);
  std::string body2 = join(drain(form));
  ASSERT_EQ(body1.size(), body2.size());
  EXPECT_EQ(long(body2.size()), second);
  // Replace the boundaries to compare the rest.
  for (size_t at; (at = body1.find(firstBoundary)) != std::string::npos;)
    body1.replace(at, firstBoundary.size(), form.boundary);
  EXPECT_TRUE(body1 == body2);
}

// A file that is shorter when read than when measured cannot give the
// announced length: the body must fail, neither end short nor loop.
TEST(HttpMultipart, FileShrunkAfterMeasureFailsTheBody) {
  testsupport::TempDir dir;
  // The new sizes cover an empty file, an end inside the first piece, an end at the piece size and
  // an end inside the second piece.
  for (size_t newSize : {size_t(0), size_t(1000), size_t(kPiece), size_t(50000)}) {
    writeFile(dir.file("f"), pattern(100000));
    MultipartFormData form;
    MultipartFormData::FilePart* p =
        form.addFile(EString("f"), EString(dir.file("f")), EString(), EString());
    // A later part, to see that the body stops at the failed file and does not go on to it.
    form.addString(EString("after"), EString("n"), EString());
    const long total = form.prepareToSend();
    ASSERT_GT(total, 100000);
    // Truncated between measuring and reading, when the total has already been announced.
    ASSERT_EQ(0, truncate(dir.file("f").c_str(), static_cast<off_t>(newSize)));
    const auto pieces = drain(form, 100);
    EXPECT_EQ(p, form.failedPart) << "shrunk to " << newSize;
    EXPECT_TRUE(p->failed);
    EXPECT_NE(std::string::npos, p->errorText.find("unexpected end of file")) << p->errorText;
    // The shortfall is visible: fewer bytes came out than announced, and nothing follows to make
    // up for it.
    EXPECT_LT(join(pieces).size(), size_t(total));
    EXPECT_EQ(nullptr, form.nextBuffer());
  }
}

TEST(HttpMultipart, FileShrunkBeforeBoundaryScanFailsPreparation) {
  testsupport::TempDir dir;
  writeFile(dir.file("f"), pattern(1000));
  MultipartFormData form;
  MultipartFormData::FilePart* p =
      form.addFile(EString("f"), EString(dir.file("f")), EString(), EString());
  p->open();
  ASSERT_EQ(0, truncate(dir.file("f").c_str(), 10));
  // False stands both for a boundary that was found and for a file that could not be read in full;
  // failed tells which one it was.
  EXPECT_FALSE(p->testBoundary("--------ABCDEFGHIJKLMNOP"));
  EXPECT_TRUE(p->failed);
}

TEST(HttpMultipart, HeadLargerThanAPieceStillProgresses) {
  testsupport::TempDir dir;
  const std::string content = pattern(kPiece + 10);
  writeFile(dir.file("f"), content);
  MultipartFormData form;
  // Each space becomes "%20", so the head alone is longer than the 32000 bytes of a piece. No room
  // is left for content beside it, and the body must still move on.
  const std::string longName(12000, ' '); // escaped to 36000 bytes
  form.addFile(EString("f"), EString(dir.file("f")), EString(longName), EString());
  const long total = form.prepareToSend();
  // The low limit turns a body that makes no progress into a quick failure.
  const auto pieces = drain(form, 10);
  EXPECT_EQ(nullptr, form.failedPart);
  EXPECT_EQ(size_t(total), join(pieces).size());
  EXPECT_NE(std::string::npos, join(pieces).find(content));
}

TEST(HttpMultipart, ResetAndNothingPrepared) {
  MultipartFormData form;
  EXPECT_EQ(nullptr, form.nextBuffer()); // not prepared: nothing to send
  form.addString(EString("v"), EString("n"), EString());
  // Adding a part is not enough: nothing is handed out until prepareToSend() has run.
  EXPECT_EQ(nullptr, form.nextBuffer());
  form.reset();
  EXPECT_TRUE(form.parts.empty());
  EXPECT_TRUE(form.boundary.empty());
  // An empty form is just the closing delimiter, and it is sent.
  const long total = form.prepareToSend();
  const auto pieces = drain(form);
  // The total is the boundary with two dashes on each side, and no line end comes before it.
  EXPECT_EQ(long(form.boundary.size() + 4), total);
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ("--" + form.boundary + "--", pieces[0]);
}

} // namespace
