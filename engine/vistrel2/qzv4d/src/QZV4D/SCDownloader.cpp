#include "QZV4D/SCDownloader.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Escape.h"
#include "Utils/strutils.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QZV4D {

namespace {

bool parseNumber(const char*& p, const char* end, uint64_t& out) {
  const char* start = p;
  uint64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    const uint64_t next = v * 10 + static_cast<uint64_t>(*p - '0');
    if (next / 10 != v) return false;
    v = next;
    ++p;
  }
  out = v;
  return p > start;
}

// "bytes first-last/total" (total may be "*").
bool parseContentRange(const std::string& text, uint64_t& first, uint64_t& total, bool& hasTotal) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && *p == ' ')
    ++p;
  if (end - p < 6 || strncasecmp(p, "bytes ", 6) != 0) return false;
  p += 6;
  while (p < end && *p == ' ')
    ++p;
  uint64_t last = 0;
  if (!parseNumber(p, end, first) || p >= end || *p++ != '-') return false;
  if (!parseNumber(p, end, last) || p >= end || *p++ != '/' || last < first) return false;
  hasTotal = !(p < end && *p == '*');
  if (hasTotal) {
    if (!parseNumber(p, end, total) || total <= last) return false;
  } else
    ++p;
  while (p < end && *p == ' ')
    ++p;
  return p == end;
}

} // namespace

std::string fileDataURL(const std::string& url, const std::string& fileId) {
  if (fileId.empty() || fileId == "." || fileId == "..")
    Exception::raisef("SCDownloader: unusable file id [%s]", fileId.c_str());
  std::string segment;
  Protocols::HTTP::appendEscapedSegment(segment, Utils::EString(fileId));
  return url + "/files/" + segment + "/data";
}

SCDownloader::SCDownloader(boost::asio::io_context& ioContext_, const StorageInfo& info_)
    : ASIO::HTTPLoader(ioContext_, nullptr, 4096), state(Idle), info(info_), file(-1),
      resume(false), expectedSize(0), bytesOnDisk(0), m_secretURL(false), m_rangeFrom(0),
      m_alreadyComplete(false), m_created(false), m_fileDev(0), m_fileIno(0), m_attempt(0) {
  progressive = true;
  traceBodyReads = false;
}

SCDownloader::~SCDownloader() {
  closeFile();
}

void SCDownloader::download(const Utils::EString& path, const Utils::EString& fileId) {
  if (state != Idle)
    Exception::raisef("SCDownloader[%p] already started", static_cast<void*>(this));
  const std::string url = fileDataURL(info.url, fileId.str());
  replacePlugin(createAuthPlugin(info), true);
  start(path, url, false);
}

void SCDownloader::downloadByPublishURL(const Utils::EString& path,
                                        const Utils::EString& publishURL) {
  if (state != Idle)
    Exception::raisef("SCDownloader[%p] already started", static_cast<void*>(this));
  // The link's host is not the storage: it gets none of its credentials,
  // also when this downloader fetched by id before.
  replacePlugin(nullptr, true);
  start(path, publishURL.str(), true);
}

void SCDownloader::start(const Utils::EString& path, const std::string& url, bool secret) {
  state = Started;
  localPath = path.str();
  m_url = url;
  m_secretURL = secret;
  RefObj::Ptr<SCDownloader> self(this);
  boost::asio::post(ioContext, [self] { self->iosDownload(); });
}

void SCDownloader::iosDownload() {
  if (state != Started) return;
  ++m_attempt;
  secretURL = m_secretURL;
  try {
    setURL(m_url);
  } catch (const std::exception& e) {
    fail(ErrorOther, 0, e.what());
    return;
  }
  setDownloadState(Preparing);
  if (!prepareFile(resume)) return;
  setDownloadState(Transferring);
  if (state != Transferring) return;
  try {
    run();
  } catch (const std::exception& e) {
    fail(ErrorOther, 0, e.what());
  }
}

bool SCDownloader::prepareFile(bool append) {
  if (file < 0) {
    struct stat st;
    if (append && (resume || m_created)) {
      // A retry continues only the file this download created (a resume
      // asked by the caller adopts the file that is there); a link put in
      // its place is never followed.
      file = ::open(localPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
      if (file >= 0 && fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
          (!m_created || (st.st_dev == m_fileDev && st.st_ino == m_fileIno))) {
        bytesOnDisk = static_cast<uint64_t>(st.st_size);
        m_created = true;
        m_fileDev = st.st_dev;
        m_fileIno = st.st_ino;
      } else {
        const int e = file >= 0 ? EEXIST : errno;
        closeFile();
        if (m_created || e != ENOENT) {
          fail(ErrorLocalFileRead, e, strerror(e));
          return false;
        }
      }
    }
    if (file < 0) {
      // Never replaces what is there, never through a link.
      file = ::open(localPath.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (file < 0) {
        const int e = errno;
        fail(ErrorLocalFileRead, e, strerror(e));
        return false;
      }
      bytesOnDisk = 0;
      if (fstat(file, &st) == 0) {
        m_created = true;
        m_fileDev = st.st_dev;
        m_fileIno = st.st_ino;
      }
    }
  } else if (!m_created) {
    // A descriptor the owner opened for this download.
    struct stat st;
    if (fstat(file, &st) == 0) {
      m_created = true;
      m_fileDev = st.st_dev;
      m_fileIno = st.st_ino;
      bytesOnDisk = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
  }
  if (bytesOnDisk > 0) onDownloadProgress(static_cast<unsigned long>(bytesOnDisk));
  if (expectedSize != 0 && expectedSize == bytesOnDisk) {
    closeFile();
    setDownloadState(Done);
    return false;
  }
  return true;
}

void SCDownloader::completeRequestBuf(std::string& out) {
  m_rangeFrom = bytesOnDisk;
  m_contentRange.clear();
  if (bytesOnDisk > 0)
    Utils::strcatf(out, "Range: bytes=%llu-\r\n", static_cast<unsigned long long>(bytesOnDisk));
  ASIO::HTTPLoader::completeRequestBuf(out);
}

void SCDownloader::onResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) {
  ASIO::HTTPLoader::onResponseHeaderEntry(name, value);
  if (name.length() == 13 && strncasecmp(name.data(), "content-range", 13) == 0)
    m_contentRange = value.str();
}

bool SCDownloader::onFinalResponseReceived() {
  m_alreadyComplete = false;
  const unsigned status = responseHeader->status;
  if (status == 416 && m_rangeFrom > 0 && state == Transferring) {
    // "bytes */N": nothing follows byte N-1. When N is what the local file
    // holds, the file is complete (its size was not known before).
    const std::string& cr = m_contentRange;
    const size_t star = cr.find("*/");
    uint64_t total = 0;
    const char* p = star == std::string::npos ? nullptr : cr.c_str() + star + 2;
    if (p && parseNumber(p, cr.c_str() + cr.size(), total) && total == m_rangeFrom) {
      expectedSize = total;
      m_alreadyComplete = true;
      return true;
    }
  }
  if (!ASIO::HTTPLoader::onFinalResponseReceived()) return false;
  if (state != Transferring) return true;
  if (status == 206) {
    // Only the bytes that follow the local file's end fit it.
    uint64_t first = 0, total = 0;
    bool hasTotal = false;
    if (!parseContentRange(m_contentRange, first, total, hasTotal))
      Exception::raisef("Bad Content-Range [%.64s] in a partial answer", m_contentRange.c_str());
    if (first != m_rangeFrom)
      Exception::raisef("Partial answer starts at byte %llu instead of %llu",
                        static_cast<unsigned long long>(first),
                        static_cast<unsigned long long>(m_rangeFrom));
    if (hasTotal && expectedSize != total) {
      expectedSize = total;
      VXLOG(Log::DBG, "SCDownloader set file size as %llu",
            static_cast<unsigned long long>(expectedSize));
    }
  } else if (m_rangeFrom > 0) {
    // The whole file instead of the rest: it replaces what the local file held.
    VXLOG(Log::EVT, "SCDownloader got the whole file instead of a range: starting again");
    if (ftruncate(file, 0) != 0) {
      const int e = errno;
      fail(ErrorLocalFileWrite, e, strerror(e));
      return false;
    }
    bytesOnDisk = 0;
    onDownloadProgress(0);
  }
  return true;
}

void SCDownloader::prepareDataBuffer() {
  ASIO::HTTPLoader::prepareDataBuffer();
  if (recvBuffer.capacity() - recvBuffer.size() < MinReceiveRoom)
    recvBuffer.reserve(recvBuffer.size() + MinReceiveRoom);
}

void SCDownloader::writeReceived() {
  const unsigned n = bodyBytesInBuffer();
  if (n == 0) return;
  const char* p = recvBuffer.data();
  unsigned left = n;
  int error = 0;
  while (left > 0) {
    const ssize_t w = file >= 0 ? ::write(file, p, left) : (errno = EBADF, -1);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    p += w;
    left -= static_cast<unsigned>(w);
  }
  // The bytes leave the buffer either way.
  recvBuffer.lshift(n);
  if (error) {
    fail(ErrorLocalFileWrite, error, strerror(error));
    return;
  }
  bytesOnDisk += n;
  onDownloadProgress(static_cast<unsigned long>(bytesOnDisk));
}

void SCDownloader::doProcessNewData(unsigned) {
  if (state != Transferring || m_alreadyComplete) {
    recvBuffer.lshift(bodyBytesInBuffer());
    return;
  }
  writeReceived();
}

void SCDownloader::onStateChanged() {
  ASIO::HTTPLoader::onStateChanged();
  if (state != Transferring) return;
  const unsigned s = loadState();
  if (s == ASIO::BaseHTTPLoader::ReceivingBody) {
    if (expectedSize == 0 && !m_alreadyComplete && responseHeader &&
        responseHeader->hasContentLength) {
      expectedSize = bytesOnDisk + responseHeader->contentLength;
      VXLOG(Log::DBG, "SCDownloader set file size as %llu",
            static_cast<unsigned long long>(expectedSize));
    }
  } else if (s == ASIO::BaseHTTPLoader::Completed) {
    if (m_alreadyComplete)
      recvBuffer.clear();
    else
      writeReceived();
    if (state != Transferring) return;
    closeFile();
    setDownloadState(Done);
  }
}

void SCDownloader::onExError(unsigned type, int code, const char* text) {
  // Loader errors matter only while a request of this download runs.
  if (state != Transferring) return;
  ASIO::HTTPLoader::onExError(type, code, text);
  closeFile();
  if (bytesOnDisk == 0 && m_created) {
    VXLOG(Log::EVT, "SCDownloader remove empty file [%s]", localPath.c_str());
    ::unlink(localPath.c_str());
    m_created = false;
  }
  fail(mapLoaderError(type), code, text);
}

void SCDownloader::fail(unsigned kind, int code, const char* text) {
  onDownloadError(kind, code, text);
  setDownloadState(Failed);
}

void SCDownloader::setDownloadState(DownloadState s) {
  const DownloadState previous = state;
  if (previous == s) return;
  state = s;
  onDownloadStateChanged(previous);
  if (state == Failed) {
    closeFile();
    closeLater();
  }
}

void SCDownloader::closeLater() {
  // A failure is mostly found inside the connection's own read (a write
  // error, a bad answer): the connection is closed on a later turn of the
  // loop, never under the read that is still running on it. Bytes that
  // arrive meanwhile are dropped (the download is no longer transferring).
  // A retry started before then is a new attempt, which this close leaves
  // alone.
  const unsigned attempt = m_attempt;
  RefObj::Ptr<SCDownloader> self(this);
  boost::asio::post(ioContext, [self, attempt] {
    if (self->m_attempt == attempt) self->iosClose();
  });
}

void SCDownloader::retry() {
  RefObj::Ptr<SCDownloader> self(this);
  boost::asio::post(ioContext, [self] { self->iosRetry(); });
}

void SCDownloader::iosRetry() {
  if (state != Failed) {
    VXLOG(Log::WRN, "SCDownloader[%p] retry ignored in state %u", static_cast<void*>(this),
          static_cast<unsigned>(state.load()));
    return;
  }
  ++m_attempt;
  if (!prepareFile(true)) return;
  setDownloadState(Transferring);
  if (state != Transferring) return;
  try {
    if (!responseHeader) {
      // The first attempt never reached the loader (the local file failed):
      // closing it on that failure left it without a request to restart.
      ASIO::BaseHTTPLoader::state = ASIO::BaseHTTPLoader::Idle;
      run();
    } else
      doRestart(true);
  } catch (const std::exception& e) {
    fail(ErrorOther, 0, e.what());
  }
}

void SCDownloader::resetSCDownloader() {
  closeFile();
  state = Idle;
  expectedSize = 0;
  bytesOnDisk = 0;
  resume = false;
  m_created = false;
  localPath.clear();
  // The loader's own state belongs to the io_context's thread.
  RefObj::Ptr<SCDownloader> self(this);
  boost::asio::post(ioContext, [self] { self->resetHTTPLoader(); });
}

void SCDownloader::closeFile() {
  if (file >= 0) {
    ::close(file);
    file = -1;
  }
}

void SCDownloader::onDownloadError(unsigned, int, const char*) {}
void SCDownloader::onDownloadStateChanged(DownloadState) {}
void SCDownloader::onDownloadProgress(unsigned long) {}

} // namespace QZV4D
