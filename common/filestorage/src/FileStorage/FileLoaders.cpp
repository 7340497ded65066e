/*
 * Turns the callbacks of the storage and HTTP loaders into reports to the client, adding the
 * transfer id and, for downloads, the file's sid. An upload or download reports each change of
 * state first and, when that state is Done, its finish right after. A download also tracks whether
 * the local file is its own, which decides whether its destructor deletes it. A removal sends the
 * client no such reports: its end is told once, through onEnd.
 */
#include "FileStorage/FileLoaders.h"

#include "Exception/Exception.h"
#include "FileStorage/IFileStorageClient.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Escape.h"
#include "Utils/EString.h"

#include <unistd.h>

namespace FileStorage {

// The base is joined as given: "/s" and "f1" make "/s/files/f1", while "/s/" would make
// "/s//files/f1".
std::string storedFileURL(const std::string& url, const std::string& sid) {
  // The sid names one stored file: it may neither leave nor climb the
  // files collection.
  if (sid.empty() || sid == "." || sid == "..")
    Exception::raisef("FileRemover: unusable file SID [%s]", sid.c_str());
  // Escaping the whole sid as one segment keeps a slash inside it from starting another path
  // level.
  std::string segment;
  Protocols::HTTP::appendEscapedSegment(segment, Utils::EString(sid));
  return url + "/files/" + segment;
}

// ---- FileLoader ----

FileLoader::FileLoader(IFileStorageClient* observer_, const std::string& id_)
    : observer(observer_), id(id_) {}

FileLoader::~FileLoader() = default;

// ---- FileUploader ----

FileUploader::FileUploader(boost::asio::io_context& io, IFileStorageClient* observer_,
                           const QZV4D::StorageInfo& info_, const std::string& id_)
    : QZV4D::SCUploader(io, info_), FileLoader(observer_, id_) {}

void FileUploader::onUploadError(unsigned kind, int code, const char* text) {
  VXLOG(Log::FLT, ">>>>>>>>>>>>>>>>>>>>>> Uploader error(%u, %i, %s)", kind, code,
        text ? text : "");
  // A null text becomes "" because a std::string cannot be built from a null pointer.
  observer->onUploadError(id, kind, code, text ? text : "");
}

void FileUploader::onUploadStateChanged(UploadState previous) {
  // Read once, so that the log, the report and the test for Done agree even if a handler changes
  // the state meanwhile.
  const UploadState current = state;
  VXLOG(Log::INF, ">>>>>>>>>>>>>>>>>>>>>> Uploader state changed to: %u (from %u)",
        static_cast<unsigned>(current), static_cast<unsigned>(previous));
  observer->onUploadStateChanged(id, previous, current);
  if (current == Done) {
    // The size of the file stored, not of the request that carried it.
    const uint64_t size = filePart ? filePart->fileSize : 0;
    // Comes last: the client drops its entry for this id while handling it, though it puts off the
    // release of the reference until this call has returned.
    observer->onUploadFinished(id, parser.fileSid, fileName(), parser.publishUri, size);
  }
}

void FileUploader::onUploadProgress(unsigned long sent) {
  // A length that is zero or negative is reported as a total of 0, so observers must be ready for
  // a total smaller than the bytes sent.
  const uint64_t total = contentLength > 0 ? static_cast<uint64_t>(contentLength) : 0;
  VXLOG(Log::DBG, "Uploaded %lu of %lu bytes", sent, static_cast<unsigned long>(total));
  observer->onUploadProgress(id, sent, total);
}

// ---- FileDownloader ----

FileDownloader::FileDownloader(boost::asio::io_context& io, IFileStorageClient* observer_,
                               const QZV4D::StorageInfo& info_, const std::string& id_,
                               const std::string& sid_)
    : QZV4D::SCDownloader(io, info_), FileLoader(observer_, id_), totalSize(0), sid(sid_),
      m_ownsFile(false) {}

FileDownloader::~FileDownloader() {
  // The file is closed before it may be deleted. A download that fails before Transferring never
  // sets m_ownsFile, so a file that already stood at that path is left alone.
  closeFile();
  if (m_ownsFile && state != Done && !localPath.empty()) {
    VXLOG(Log::DBG, "FileDownloader remove unfinished file [%s]", localPath.c_str());
    ::unlink(localPath.c_str());
  }
}

void FileDownloader::onDownloadError(unsigned kind, int code, const char* text) {
  VXLOG(Log::FLT, ">>>>>>>>>>>>>>>>>>>>>> Download error(%u, %i, %s)", kind, code,
        text ? text : "");
  observer->onDownloadError(id, kind, code, text ? text : "", sid);
}

void FileDownloader::onDownloadStateChanged(DownloadState previous) {
  const DownloadState current = state;
  // The request starts only once the local file was made for it (it is
  // never one that was there before).
  if (current == Transferring) m_ownsFile = true;
  VXLOG(Log::INF, ">>>>>>>>>>>>>>>>>>>>>> Download state changed to: %u (from %u)",
        static_cast<unsigned>(current), static_cast<unsigned>(previous));
  // Reported before the finish below, so an observer sees Done first.
  observer->onDownloadStateChanged(id, previous, current, sid);
  if (current == Done) {
    // A body sent without a length has its size on disk.
    observer->onDownloadFinished(id, totalSize ? totalSize : bytesOnDisk, sid);
  }
}

void FileDownloader::onDownloadProgress(unsigned long received) {
  // The total stays as it was when a response has no length; 500 bytes received of a stated 2000
  // are reported as (500, 2000), without a length as (500, 0).
  if (responseHeader && responseHeader->hasContentLength) totalSize = responseHeader->contentLength;
  VXLOG(Log::DBG, "Downloaded %lu of %lu bytes", received, static_cast<unsigned long>(totalSize));
  observer->onDownloadProgress(id, received, totalSize, sid);
}

// ---- FileRemover ----

FileRemover::FileRemover(boost::asio::io_context& io, IFileStorageClient* observer_,
                         const QZV4D::StorageInfo& info_, const std::string& id_,
                         const std::string& sid_)
    : ASIO::HTTPLoader(io, nullptr, 4096), FileLoader(observer_, id_), info(info_), sid(sid_) {
  VXLOG(Log::DBG, "FileRemover::FileRemover id: %s sid: %s", id.c_str(), sid.c_str());
}

FileRemover::~FileRemover() {
  VXLOG(Log::DBG, "FileRemover::~FileRemover id: %s sid: %s", id.c_str(), sid.c_str());
}

void FileRemover::remove() {
  // Built first, so that an unusable sid throws before the request is touched; removeFile catches
  // it and takes its entry out again.
  const std::string target = storedFileURL(info.url, sid);
  requestType = Protocols::HTTP::Delete;
  replacePlugin(QZV4D::createAuthPlugin(info), true);
  setURL(target);
  VXLOG(Log::DBG, "FileRemover::remove id: %s url: %s", id.c_str(), urlForLog().c_str());
  run();
}

void FileRemover::onStateChanged() {
  VXLOG(Log::DBG, "FileRemover::onStateChanged id: %s sid: %s state:%u", id.c_str(), sid.c_str(),
        state);
  // Relies on the ended states being numbered from Failed upwards. The flag is set before onEnd is
  // called, so a further change of state cannot report the end twice.
  if (state >= ASIO::BaseHTTPLoader::Failed && !m_ended) {
    m_ended = true;
    if (onEnd) onEnd(this);
  }
}

// Only logs: the end that follows an error is told by onStateChanged.
void FileRemover::onError(const char* text) {
  VXLOG(Log::DBG, "FileRemover::onError id: %s sid: %s msg:%s", id.c_str(), sid.c_str(),
        text ? text : "");
}

} // namespace FileStorage
