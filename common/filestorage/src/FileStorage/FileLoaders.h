#pragma once

// The file-storage client's own loaders: an upload, a download and a
// removal, each reporting to the client (not owned) under its transfer id.
// They run on the client's worker thread; their reports arrive there.

#include "ASIO/HTTPLoader.h"
#include "QZV4D/SCDownloader.h"
#include "QZV4D/SCUploader.h"
#include "QZV4D/StorageClient.h"

#include <boost/function.hpp>

#include <cstdint>
#include <string>

namespace FileStorage {

class IFileStorageClient;

class FileLoader {
public:
  FileLoader(IFileStorageClient* observer, const std::string& id);
  virtual ~FileLoader();

  IFileStorageClient* observer;
  std::string id;
};

class FileUploader : public QZV4D::SCUploader, public FileLoader {
public:
  FileUploader(boost::asio::io_context& io, IFileStorageClient* observer,
               const QZV4D::StorageInfo& info, const std::string& id);

  void onUploadError(unsigned kind, int code, const char* text) override;
  void onUploadStateChanged(UploadState previous) override;
  void onUploadProgress(unsigned long bytesSent) override;
};

class FileDownloader : public QZV4D::SCDownloader, public FileLoader {
public:
  FileDownloader(boost::asio::io_context& io, IFileStorageClient* observer,
                 const QZV4D::StorageInfo& info, const std::string& id, const std::string& sid);
  // A download that did not finish leaves no file of its own behind.
  ~FileDownloader() override;

  void onDownloadError(unsigned kind, int code, const char* text) override;
  void onDownloadStateChanged(DownloadState previous) override;
  void onDownloadProgress(unsigned long bytesOnDisk) override;

  // The Content-Length of the last response seen (0 before one).
  uint64_t totalSize;
  std::string sid;

private:
  // The local file is this download's own (it was created for it).
  bool m_ownsFile;
};

class FileRemover : public ASIO::HTTPLoader, public FileLoader {
public:
  FileRemover(boost::asio::io_context& io, IFileStorageClient* observer,
              const QZV4D::StorageInfo& info, const std::string& id, const std::string& sid);
  ~FileRemover() override;

  // DELETE <url>/files/<sid>, queued on the loop; throws for a sid that is
  // not one usable path segment.
  void remove();

  void onStateChanged() override;
  using ASIO::HTTPLoader::onError;
  void onError(const char* text) override;

  QZV4D::StorageInfo info;
  std::string sid;
  // Called once when the request has ended (completed, failed or closed).
  boost::function<void(FileRemover*)> onEnd;

private:
  bool m_ended = false;
};

// "<url>/files/<sid>" with the sid escaped as one path segment; throws for
// "", "." and "..".
std::string storedFileURL(const std::string& url, const std::string& sid);

} // namespace FileStorage
