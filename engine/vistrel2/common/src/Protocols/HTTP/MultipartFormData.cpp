#include "Protocols/HTTP/MultipartFormData.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Escape.h"
#include "Utils/Buffer.h"
#include "Utils/EString.h"
#include "Utils/Random.h"
#include "Utils/functions.h"
#include "Utils/strutils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace Protocols {
namespace HTTP {

namespace {

const Utils::ConstString DefaultFileContentType("application/octet-stream");

// A fresh empty buffer with room for `capacity` bytes.
std::unique_ptr<Utils::Buffer> makeBuffer(uint64_t capacity) {
  if (capacity > 0xFFFFFFFFull - 64)
    Exception::raisef("MultipartFormData piece of %llu bytes is too large",
                      static_cast<unsigned long long>(capacity));
  std::unique_ptr<Utils::Buffer> b(new Utils::Buffer(0));
  b->reserve(static_cast<unsigned>(capacity));
  return b;
}

} // namespace

// ---- Part ----

MultipartFormData::Part::Part() : failed(false), errorCode(0), opened(false) {}

MultipartFormData::Part::~Part() = default;

void MultipartFormData::Part::open() {}

void MultipartFormData::Part::fail(const std::string& text, int code) {
  failed = true;
  errorCode = code;
  errorText = text;
  VXLOG(Log::FLT, "%s", text.c_str());
}

long MultipartFormData::Part::prepareToSend(const std::string& boundary) {
  head.clear();
  head.append("--").append(boundary).append("\r\n");
  head.append("Content-Disposition: form-data");
  if (!name.empty()) {
    head.append("; name=\"");
    appendEscapedString(head, Utils::EString(name));
    head.push_back('"');
  }
  if (!dispositionExtra.empty()) head.append("; ").append(dispositionExtra);
  head.append("\r\n");
  if (!contentType.empty()) head.append("Content-Type: ").append(contentType).append("\r\n");
  head.append("\r\n");
  return static_cast<long>(head.size());
}

// ---- StringPart ----

MultipartFormData::StringPart::~StringPart() = default;

bool MultipartFormData::StringPart::testBoundary(const std::string& boundary) {
  return value.find(boundary) == std::string::npos;
}

long MultipartFormData::StringPart::prepareToSend(const std::string& boundary) {
  return Part::prepareToSend(boundary) + static_cast<long>(value.size());
}

Utils::Buffer* MultipartFormData::StringPart::nextBuffer(unsigned reserve, bool& more) {
  more = false;
  auto b = makeBuffer(uint64_t(head.size()) + value.size() + reserve);
  b->append(head);
  b->append(value);
  return b.release();
}

// ---- FilePart ----

MultipartFormData::FilePart::FilePart() : file(nullptr), fileSize(0), sent(0), headSent(false) {}

MultipartFormData::FilePart::~FilePart() {
  if (file) fclose(file);
}

void MultipartFormData::FilePart::open() {
  if (file)
    Exception::raisef("MultipartFormData::FilePart::open() file [%s] already opened",
                      filePath.c_str());
  auto openError = [&](int e) {
    std::string text;
    Utils::strcatf(text, "File [%s] open error: %i '%s'", filePath.c_str(), e, strerror(e));
    fail(text, e);
    errno = e; // callers report errno right after the failing call
  };
  FILE* f = Utils::fopen64UTF8(filePath.c_str(), "rb");
  if (!f) {
    openError(errno);
    return;
  }
  // Only a regular file has a size to announce (a directory opens, but
  // cannot be read).
  // Reads are large (a piece, a scan fill): stdio's own buffer would only add
  // a copy and could serve stale bytes after the file changed.
  setvbuf(f, nullptr, _IONBF, 0);
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    const int e = errno;
    fclose(f);
    openError(e);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    fclose(f);
    openError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return;
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    const int e = errno;
    fclose(f);
    openError(e);
    return;
  }
  const off_t size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    const int e = errno;
    fclose(f);
    openError(e);
    return;
  }
  file = f;
  fileSize = static_cast<uint64_t>(size);
  sent = 0;
  headSent = false;
  VXLOG(Log::DBG, "File [%s] size is %lu bytes", filePath.c_str(),
        static_cast<unsigned long>(fileSize));
}

bool MultipartFormData::FilePart::rewind() {
  if (!file) {
    fail("File [" + filePath + "] is not open");
    return false;
  }
  if (fseeko(file, 0, SEEK_SET) != 0) {
    readFailed(errno);
    return false;
  }
  clearerr(file);
  sent = 0;
  headSent = false;
  return true;
}

void MultipartFormData::FilePart::readFailed(int err) {
  std::string text;
  Utils::strcatf(text, "File [%s] file read error: %i '%s'", filePath.c_str(), err, strerror(err));
  fail(text, err);
  errno = err;
}

// The file shrank after it was measured: the announced body length can no
// longer be kept, so the upload must fail rather than send a short body.
void MultipartFormData::FilePart::shortFile() {
  std::string text;
  Utils::strcatf(text, "File [%s] file read error: unexpected end of file after %llu of %llu bytes",
                 filePath.c_str(), static_cast<unsigned long long>(sent),
                 static_cast<unsigned long long>(fileSize));
  fail(text);
}

bool MultipartFormData::FilePart::testBoundary(const std::string& boundary) {
  if (failed || !rewind()) return false;
  const size_t m = boundary.size();
  if (m == 0) return false;
  std::vector<char> buf(std::max<size_t>(ScanSize, 2 * m));
  size_t have = 0;
  uint64_t scanned = 0;
  while (scanned < fileSize) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buf.size() - have, fileSize - scanned));
    const size_t got = fread(buf.data() + have, 1, want, file);
    if (got < want) {
      if (ferror(file)) {
        readFailed(errno != 0 ? errno : EIO);
      } else {
        sent = scanned + got;
        shortFile();
      }
      return false;
    }
    scanned += got;
    have += got;
    if (have >= m && memmem(buf.data(), have, boundary.data(), m) != nullptr) return false;
    // Keep the tail that may hold the start of an occurrence straddling the
    // next fill.
    const size_t keep = std::min(have, m - 1);
    memmove(buf.data(), buf.data() + have - keep, keep);
    have = keep;
  }
  return true;
}

long MultipartFormData::FilePart::prepareToSend(const std::string& boundary) {
  const long headLen = Part::prepareToSend(boundary);
  if (!rewind()) return -1;
  return headLen + static_cast<long>(fileSize);
}

unsigned MultipartFormData::FilePart::readToBuffer(Utils::Buffer& buf) {
  if (failed) return ~0u;
  if (!file) {
    fail("File [" + filePath + "] is not open");
    return ~0u;
  }
  const unsigned room = buf.capacity() - buf.size();
  const unsigned want = static_cast<unsigned>(std::min<uint64_t>(room, fileSize - sent));
  if (want == 0) return 0;
  const unsigned used = buf.size();
  buf.resizeMutableBuffer(used + want); // within capacity: no reallocation
  errno = 0;
  const size_t got = fread(buf.data() + used, 1, want, file);
  buf.resizeMutableBuffer(used + static_cast<unsigned>(got));
  sent += got;
  if (got < want) {
    if (ferror(file))
      readFailed(errno != 0 ? errno : EIO);
    else
      shortFile();
    return ~0u;
  }
  return want;
}

Utils::Buffer* MultipartFormData::FilePart::nextBuffer(unsigned reserve, bool& more) {
  more = false;
  if (failed) return nullptr;
  const uint64_t left = fileSize - sent;
  const uint64_t headLen = headSent ? 0 : head.size();
  uint64_t capacity;
  if (left < PieceSize) {
    capacity = left + reserve + headLen;
  } else {
    capacity = PieceSize;
    // A head that fills a whole piece would leave no room for file bytes and
    // the piece would never move on.
    if (headLen >= PieceSize) capacity = headLen + PieceSize;
    more = true;
  }
  auto b = makeBuffer(capacity);
  if (!headSent) {
    b->append(head);
    headSent = true;
  }
  if (readToBuffer(*b) == ~0u || failed) {
    more = false;
    return nullptr;
  }
  return b.release();
}

// ---- MultipartFormData ----

MultipartFormData::MultipartFormData()
    : failedPart(nullptr), cursor(parts.end()), closeOnly(false) {}

MultipartFormData::~MultipartFormData() {
  reset();
}

void MultipartFormData::reset() {
  for (Part* p : parts)
    delete p;
  parts.clear();
  failedPart = nullptr;
  boundary.clear();
  cursor = parts.end();
  closeOnly = false;
}

MultipartFormData::FilePart* MultipartFormData::addFile(const Utils::EString& name,
                                                        const Utils::EString& filePath,
                                                        const Utils::EString& fileName,
                                                        const Utils::EString& contentType) {
  std::unique_ptr<FilePart> p(new FilePart);
  p->name = name.str();
  p->filePath = filePath.str();
  p->fileName = fileName.empty() ? filePath.fileNameFromPath().str() : fileName.str();
  p->contentType = contentType.empty() ? DefaultFileContentType.str() : contentType.str();
  p->dispositionExtra = "filename=\"";
  appendEscapedString(p->dispositionExtra, Utils::EString(p->fileName));
  p->dispositionExtra.push_back('"');
  parts.push_back(p.get());
  cursor = parts.end(); // adding a part undoes an earlier preparation
  closeOnly = false;
  return p.release();
}

MultipartFormData::StringPart* MultipartFormData::makeString(const Utils::EString& value,
                                                             const Utils::EString& name,
                                                             const Utils::EString& contentType) {
  StringPart* p = new StringPart;
  p->value = value.str();
  p->name = name.str();
  p->contentType = contentType.str();
  return p;
}

MultipartFormData::StringPart* MultipartFormData::addString(const Utils::EString& value,
                                                            const Utils::EString& name,
                                                            const Utils::EString& contentType) {
  std::unique_ptr<StringPart> p(makeString(value, name, contentType));
  parts.push_back(p.get());
  cursor = parts.end(); // adding a part undoes an earlier preparation
  closeOnly = false;
  return p.release();
}

MultipartFormData::StringPart* MultipartFormData::insertString(const Utils::EString& value,
                                                               const Utils::EString& name,
                                                               const Utils::EString& contentType) {
  std::unique_ptr<StringPart> p(makeString(value, name, contentType));
  parts.push_front(p.get());
  cursor = parts.end(); // adding a part undoes an earlier preparation
  closeOnly = false;
  return p.release();
}

bool MultipartFormData::testBoundary() {
  for (Part* p : parts) {
    if (!p->testBoundary(boundary)) {
      if (p->failed) failedPart = p;
      return false;
    }
  }
  return true;
}

void MultipartFormData::generateBoundary() {
  unsigned n = 16;
  for (;;) {
    boundary.assign(8, '-');
    Utils::Random::threadLocal().append(boundary, n);
    VXLOG(Log::DBG, "Test data boundary [%s] ..", boundary.c_str());
    if (failedPart) return;
    if (testBoundary()) break;
    if (failedPart) return;
    n += 4;
  }
  VXLOG(Log::DBG, "Data boundary [%s] accepted", boundary.c_str());
}

long MultipartFormData::prepareToSend() {
  failedPart = nullptr;
  cursor = parts.end();
  closeOnly = false;
  for (Part* p : parts) {
    // A file stays open between sends; a second preparation only rewinds it.
    if (!p->opened) {
      p->open();
      p->opened = true;
    }
    if (p->failed) {
      failedPart = p;
      return -1;
    }
  }
  generateBoundary();
  if (failedPart) return -1;
  long total = 0;
  for (Part* p : parts) {
    const long len = p->prepareToSend(boundary);
    if (p->failed || len < 0) {
      failedPart = p;
      return -1;
    }
    total += len + 2;
  }
  cursor = parts.begin();
  closeOnly = parts.empty();
  return total + static_cast<long>(boundary.size()) + 4;
}

Utils::Buffer* MultipartFormData::nextBuffer() {
  if (closeOnly && !failedPart) {
    closeOnly = false;
    auto b = makeBuffer(boundary.size() + 4);
    b->append("--", 2);
    b->append(boundary);
    b->append("--", 2);
    return b.release();
  }
  if (failedPart || cursor == parts.end()) return nullptr;
  bool more = false;
  Part* part = *cursor;
  Utils::Buffer* b = part->nextBuffer(static_cast<unsigned>(boundary.size()) + 6, more);
  if (!b) {
    failedPart = part;
    return nullptr;
  }
  if (more) return b;
  ++cursor;
  if (cursor == parts.end()) {
    b->append("\r\n--", 4);
    b->append(boundary);
    b->append("--", 2);
  } else {
    b->append("\r\n", 2);
  }
  return b;
}

} // namespace HTTP
} // namespace Protocols
