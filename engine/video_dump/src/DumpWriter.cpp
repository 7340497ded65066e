#include "DumpWriter.h"

#include "Log/Log.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::unique_ptr<DumpWriter, DumpWriter::deleter> g_writer;
std::once_flag g_writerOnce;

// How many "-n" suffixes a dump's name may try before it gives up.
const unsigned kMaxNameTries = 1000;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes every byte of the rows (`count` rows of `length` bytes, `stride`
// apart), retrying short writes; false on an error.
bool writeRows(int fd, const uint8_t* start, size_t length, size_t stride, size_t count) {
  if (length == stride) {
    size_t total = length * count;
    while (total > 0) {
      const ssize_t n = ::write(fd, start, total);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      start += n;
      total -= static_cast<size_t>(n);
    }
    return true;
  }
  std::vector<iovec> iov;
  iov.reserve(count < IOV_MAX ? count : IOV_MAX);
  size_t row = 0;
  while (row < count) {
    iov.clear();
    for (size_t i = row; i < count && iov.size() < IOV_MAX; ++i)
      iov.push_back({const_cast<uint8_t*>(start + i * stride), length});
    size_t first = 0;
    while (first < iov.size()) {
      const ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      size_t done = static_cast<size_t>(n);
      while (first < iov.size() && done >= iov[first].iov_len) {
        done -= iov[first].iov_len;
        ++first;
      }
      if (done) {
        iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + done;
        iov[first].iov_len -= done;
      }
    }
    row += iov.size();
  }
  return true;
}

} // namespace

DumpWriter& DumpWriter::instance() {
  std::call_once(g_writerOnce, [] { g_writer.reset(new DumpWriter); });
  return *g_writer;
}

DumpWriter::DumpWriter() {
  std::memset(m_header, 0, sizeof(m_header));
  m_header[0] = static_cast<uint8_t>(kMagic);
  m_header[1] = static_cast<uint8_t>(kMagic >> 8);
  m_header[8] = 2;
}

DumpWriter::~DumpWriter() {
  closeFile();
}

void DumpWriter::configure(const Parameters& params) {
  m_path = params.path;
  m_prefix = params.prefix;
}

void DumpWriter::setMetadata(const std::string& text) {
  if (text.size() > kMetadataSize) return;
  std::memset(m_header + 9, 0, kMetadataSize);
  std::memcpy(m_header + 9, text.data(), text.size());
}

std::string DumpWriter::makeBaseName() const {
  const time_t now = m_clock ? m_clock() : ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[32];
  ::strftime(stamp, sizeof(stamp), "%d%m%Y%H%M%S", &local);
  return (m_prefix.empty() ? std::string("bg_") : m_prefix) + stamp;
}

bool DumpWriter::openFile(const std::string& name) {
  const std::string file = m_path + "/" + name;
  // Exclusive: a dump never empties a file that is already there.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  m_fd = fd;
  m_currentFile = file;
  VXLOG(Log::INF, "[VideoDump] opened file %s for writing", file.c_str());
  return true;
}

bool DumpWriter::start() {
  if (m_fd >= 0) stop();
  m_framesCounter = 0;
  m_fileIndex = 1;
  const std::string stamped = makeBaseName();
  for (unsigned n = 1; n <= kMaxNameTries; ++n) {
    m_baseName = n == 1 ? stamped : stamped + "-" + std::to_string(n);
    if (openFile(m_baseName + ".vdump")) return true;
    if (errno != EEXIST) break;
  }
  m_lastError = errno;
  VXLOG(Log::FLT, "[VideoDump] Couldn't open file %s/%s.vdump: %s", m_path.c_str(), stamped.c_str(),
        std::strerror(errno));
  return false;
}

bool DumpWriter::recreateFile() {
  stop();
  if (m_baseName.empty()) m_baseName = makeBaseName();
  const std::string name = m_baseName + "_" + std::to_string(m_fileIndex) + ".vdump";
  ++m_fileIndex;
  if (openFile(name)) return true;
  m_lastError = errno;
  VXLOG(Log::FLT, "[VideoDump] Couldn't open file %s/%s: %s", m_path.c_str(), name.c_str(),
        std::strerror(errno));
  return false;
}

bool DumpWriter::writeHeader() {
  if (writeRows(m_fd, m_header, kHeaderSize, kHeaderSize, 1)) {
    m_headerWritten = true;
    return true;
  }
  m_lastError = errno;
  VXLOG(Log::FLT, "[VideoDump] Couldn't write file header");
  return false;
}

bool DumpWriter::write(const tvrq::VideoProcessing::I420FrameBuffer& p) {
  if (m_fd < 0) {
    m_lastError = EBADF;
    return false;
  }
  // An odd size loses its last column or row, so that every plane holds
  // whole chroma samples and the file stays a sequence of equal pictures.
  const int32_t w = p.width & ~1, h = p.height & ~1;
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF || !p.y || !p.u || !p.v || p.rowY() < p.width ||
      p.rowU() < w / 2 || p.rowV() < w / 2) {
    m_lastError = EINVAL;
    VXLOG(Log::FLT, "[VideoDump] Invalid picture %dx%d", p.width, p.height);
    return false;
  }
  const uint32_t hw = m_header[4] | (m_header[5] << 8), hh = m_header[6] | (m_header[7] << 8);
  if (!m_headerWritten) {
    put16(m_header + 4, static_cast<uint32_t>(w));
    put16(m_header + 6, static_cast<uint32_t>(h));
    if (!writeHeader()) return false;
  } else if (hw != static_cast<uint32_t>(w) || hh != static_cast<uint32_t>(h)) {
    if (!recreateFile()) return false;
    put16(m_header + 4, static_cast<uint32_t>(w));
    put16(m_header + 6, static_cast<uint32_t>(h));
    if (!writeHeader()) return false;
  }
  if (!writeRows(m_fd, p.y, static_cast<size_t>(w), static_cast<size_t>(p.rowY()),
                 static_cast<size_t>(h))) {
    m_lastError = errno;
    VXLOG(Log::FLT, "[VideoDump] Couldn't write buffer Y channel");
    return false;
  }
  if (!writeRows(m_fd, p.u, static_cast<size_t>(w / 2), static_cast<size_t>(p.rowU()),
                 static_cast<size_t>(h / 2))) {
    m_lastError = errno;
    VXLOG(Log::FLT, "[VideoDump] Couldn't write buffer U channel");
    return false;
  }
  if (!writeRows(m_fd, p.v, static_cast<size_t>(w / 2), static_cast<size_t>(p.rowV()),
                 static_cast<size_t>(h / 2))) {
    m_lastError = errno;
    VXLOG(Log::FLT, "[VideoDump] Couldn't write buffer V channel");
    return false;
  }
  ++m_framesCounter;
  return true;
}

void DumpWriter::closeFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_currentFile.clear();
}

void DumpWriter::stop() {
  closeFile();
  VXLOG(Log::DBG, "[VideoDump] Stats: frames_counter = %u", m_framesCounter);
  m_headerWritten = false;
}
