/*
 * Streams a file as an upload body in pieces of about BufferSize, raw or wrapped as multipart. The
 * order is open, which measures the file, then init, then nextBuffer until complete. The counter
 * total tracks the file bytes handed out, and its distance from size decides when the file part
 * ends. For multipart, init scans the file for a free boundary and prepares head and tail, which
 * nextBuffer empties as it emits them. Buffers come from a small pool and return to it through
 * destroyBuffer.
 */
#include "SCUploadData.h"

#include "Log/Log.h"
#include "Utils/AnnotatedMutex.h"
#include "Utils/Buffer.h"
#include "Utils/Random.h"
#include "JSON/Writer.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tvrq {

namespace {

constexpr unsigned TestBufferSize = 16384;

// File names go into a quoted header parameter: only the bytes that would
// end it or the line are escaped (RFC 7578 4.2); the rest go as they are.
std::string quotedFileName(const std::string& name) {
  // A name a"b becomes a%22b. A percent sign is not escaped, so a name that already contains %22
  // goes out unchanged.
  std::string out;
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// Releases through destroyBuffer rather than delete, so a piece abandoned on an early return also
// goes back to its pool.
struct DestroyBuffer {
  void operator()(Utils::Buffer* b) const { b->destroyBuffer(); }
};
typedef std::unique_ptr<Utils::Buffer, DestroyBuffer> BufferHold;

} // namespace

// Buffers that go back to their pool when the stream destroys them, so that
// an upload of any size reuses the same few buffers. A buffer in the pool
// does not hold the pool (no cycle); one in flight does.
class UploadBufferPool : public std::enable_shared_from_this<UploadBufferPool> {
public:
  static constexpr size_t MaxFree = 4;

  class Pooled : public Utils::Buffer {
  public:
    Pooled() : Utils::Buffer(0) { reserve(UploadData::BufferSize); }
    void destroyBuffer() override {
      // Moving the reference out first does two things: the local keeps the pool alive while give
      // runs, and the buffer put on the free list no longer points to its pool.
      std::shared_ptr<UploadBufferPool> p = std::move(pool);
      if (p)
        p->give(this);
      else
        delete this;
    }
    std::shared_ptr<UploadBufferPool> pool;
  };

  // Buffers in flight hold the pool, so by now none are left and the free list is all there is to
  // delete.
  ~UploadBufferPool() {
    for (Pooled* b : m_free)
      delete b;
  }

  Utils::Buffer* take() {
    Pooled* b = nullptr;
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      if (!m_free.empty()) {
        b = m_free.back();
        m_free.pop_back();
      }
    }
    if (!b) b = new Pooled();
    b->clear();
    // Needs the pool to be owned by a shared_ptr, which newBuffer ensures with make_shared.
    b->pool = shared_from_this();
    return b;
  }

  void give(Pooled* b) {
    {
      Utils::LockGuard<Utils::Mutex> lock(m_mutex);
      // A buffer grown past its size (the tail) is not kept.
      if (m_free.size() < MaxFree && b->capacity() == UploadData::BufferSize) {
        m_free.push_back(b);
        return;
      }
    }
    delete b;
  }

private:
  Utils::Mutex m_mutex;
  std::vector<Pooled*> m_free VX_GUARDED_BY(m_mutex);
};

Utils::Buffer* UploadData::newBuffer() {
  if (!m_pool) m_pool = std::make_shared<UploadBufferPool>();
  return m_pool->take();
}

// ---- UploadData ----

UploadData::UploadData(const std::string& path_)
    : file(nullptr), size(0), total(0), readError(false), readErrno(0), path(path_),
      name(nameFromPath(Utils::EString(path_)).str()) {}

UploadData::~UploadData() {
  if (file) fclose(file);
}

Utils::EString UploadData::nameFromPath(const Utils::EString& p) {
  const char* d = p.data();
  const unsigned n = p.length();
  unsigned i = n;
  // For "/tmp/a.txt" the scan stops at i = 5 and the name is "a.txt"; for "dir/" it stops at once
  // with i == n, and the whole path is returned.
  while (i > 0 && d[i - 1] != '/' && d[i - 1] != '\\')
    --i;
  if (i == 0 || i == n) return p;
  return Utils::EString(d + i, n - i);
}

bool UploadData::open() {
  if (file) fclose(file);
  file = fopen(path.c_str(), "rb");
  if (!file) return false;
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return false;
  size = static_cast<uint64_t>(end);
  VXLOG(Log::DBG, "File [%s] size is %lu bytes", path.c_str(), static_cast<unsigned long>(size));
  return true;
}

bool UploadData::init() {
  if (!file) return false;
  rewind(file);
  total = 0;
  return true;
}

long UploadData::readToBuffer(Utils::Buffer& buffer) {
  const uint64_t room = buffer.capacity() - buffer.size();
  // Reading is capped at the size measured by open, so bytes added to the file later are not sent.
  // A raw file of 100000 bytes gives three pieces of 32768 and one of 1696.
  const uint64_t left = size > total ? size - total : 0;
  uint64_t wanted = room < left ? room : left;
  long result = 0;
  while (wanted > 0) {
    const unsigned at = buffer.size();
    const size_t got = fread(buffer.data() + at, 1, static_cast<size_t>(wanted), file);
    if (got > 0) {
      // The bytes were written past the buffer's current size, so the size is raised afterwards;
      // the next pass then continues behind them.
      buffer.resizeMutableBuffer(at + static_cast<unsigned>(got));
      total += got;
      result += static_cast<long>(got);
      wanted -= got;
      continue;
    }
    if (ferror(file)) {
      readError = true;
      readErrno = errno;
      VXLOG(Log::FLT, "File read error %i %s", readErrno, strerror(readErrno));
      return -1;
    }
    // The file ended early. The count so far is returned, and callers detect the shortfall by
    // comparing total with size.
    break;
  }
  return result;
}

Utils::Buffer* UploadData::nextBuffer() {
  if (!file || total >= size) return nullptr;
  BufferHold b(newBuffer());
  // Nothing read: a read error, or the file ended before its measured size.
  if (readToBuffer(*b) <= 0) return nullptr;
  return b.release();
}

uint64_t UploadData::totalSize() const {
  return size;
}

bool UploadData::complete() const {
  return total >= size;
}

std::string UploadData::contentType() const {
  return std::string();
}

// ---- SCUploadData ----

SCUploadData::SCUploadData(const std::string& path_, const std::string& containerSid_)
    : UploadData(path_), containerSid(containerSid_), random(nullptr) {}

bool SCUploadData::init() {
  return init(containerSid);
}

bool SCUploadData::init(const std::string& sid) {
  if (!file) return false;
  Utils::Random& rnd = random ? *random : Utils::Random::threadLocal();
  bool absent = false;
  // Tries boundaries of 24, 28 and so on up to 68 characters, since the next step, 72, would
  // exceed MaxBoundary. Each try draws new random text and scans the file again.
  for (unsigned n = 16; 8 + n <= MaxBoundary && !readError; n += 4) {
    boundary = "--------";
    rnd.append(boundary, n);
    absent = testBoundary();
    if (absent) break;
  }
  // readError has to be tested too, because testBoundary returns true when a read fails.
  if (readError || !absent) return false;
  // The scan moved the file position, so sending must start again from the first byte.
  rewind(file);
  total = 0;
  VXLOG(Log::DBG, "Upload Data boundary [%s]", boundary.c_str());
  head = "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"data\"; filename=\"" + quotedFileName(name) +
          "\"\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  tail = "\r\n--" + boundary + "\r\n";
  tail += "Content-Disposition: form-data; name=\"file_object\"\r\n";
  tail += "Content-Type: application/json; charset=utf-8\r\n\r\n";
  {
    // The block ends the writer's lifetime before the closing delimiter is appended to the same
    // string.
    JSON::ObjectWriter o(tail);
    o.addValue("name", name);
    o.addValue("container_sid", sid);
    o.addValue("lifecycle_action", "delete");
    o.addValue("lifecycle_ttl", "31536000");
  }
  tail += "\r\n--" + boundary + "--";
  return true;
}

bool SCUploadData::testBoundary() {
  rewind(file);
  total = 0;
  VXLOG(Log::DBG, "Test boundary [%s] ...", boundary.c_str());
  const size_t blen = boundary.size();
  if (blen == 0 || blen >= TestBufferSize) return false;
  std::vector<char> buf(TestBufferSize);
  size_t have = 0;
  for (;;) {
    const size_t got = fread(buf.data() + have, 1, TestBufferSize - have, file);
    if (got == 0 && ferror(file)) {
      readError = true;
      readErrno = errno;
      VXLOG(Log::FLT, "File read error %i %s", readErrno, strerror(readErrno));
      return true;
    }
    have += got;
    // A scan without a match ends here: with a 24-byte boundary, 23 bytes are carried over, and a
    // fill that adds nothing leaves too few to match.
    if (have < blen) return true;
    // memmem takes explicit lengths, so NUL bytes in the file do not stop the search.
    if (memmem(buf.data(), have, boundary.data(), blen)) return false;
    if (got == 0) return true;
    // Keep what could start a boundary that crosses into the next fill.
    const size_t keep = blen - 1;
    memmove(buf.data(), buf.data() + have - keep, keep);
    have = keep;
  }
}

Utils::Buffer* SCUploadData::nextBuffer() {
  // An empty tail means either that init has not built the body yet or that the last piece is
  // already out.
  if (tail.empty() || !file) return nullptr;
  BufferHold b(newBuffer());
  if (!head.empty()) {
    b->append(head);
    head.clear();
  }
  if (readToBuffer(*b) < 0) return nullptr;
  // Room left over means the file part is finished. If the file fills the buffer exactly, the tail
  // waits for the next call, which reads nothing and sends it alone. Appending the tail may grow
  // the buffer past BufferSize, and the pool then discards it.
  if (b->size() < b->capacity()) {
    // The file ended before its measured size: the body would not match
    // the length announced.
    if (total < size) return nullptr;
    b->append(tail);
    tail.clear();
  }
  return b.release();
}

// Valid as the announced length only between init and the first nextBuffer, since head and tail
// are cleared as they are sent.
uint64_t SCUploadData::totalSize() const {
  return size + head.size() + tail.size();
}

bool SCUploadData::complete() const {
  return tail.empty();
}

std::string SCUploadData::contentType() const {
  return boundary.empty() ? std::string() : "multipart/form-data; boundary=" + boundary;
}

} // namespace tvrq
