#pragma once

// What the file-storage client reports of every transfer it knows, by
// transfer id: its own loaders' reports arrive on its worker thread, the
// chat model's attachment transfers' on the thread that delivers them.
// String arguments are valid for the call only.

#include "QZV4D/SCDownloader.h"
#include "QZV4D/SCUploader.h"

#include <cstdint>
#include <string>

namespace FileStorage {

class IFileStorageClient {
public:
  virtual void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                             const std::string& message) = 0;
  virtual void onUploadStateChanged(const std::string& id, QZV4D::SCUploader::UploadState previous,
                                    QZV4D::SCUploader::UploadState current) = 0;
  virtual void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) = 0;
  virtual void onUploadFinished(const std::string& id, const std::string& sid,
                                const std::string& fileName, const std::string& publishUri,
                                uint64_t size) = 0;
  virtual void onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                               const std::string& message, const std::string& sid) = 0;
  virtual void onDownloadStateChanged(const std::string& id,
                                      QZV4D::SCDownloader::DownloadState previous,
                                      QZV4D::SCDownloader::DownloadState current,
                                      const std::string& sid) = 0;
  virtual void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                                  const std::string& sid) = 0;
  virtual void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) = 0;

protected:
  // Observers are never deleted through this interface.
  ~IFileStorageClient() = default;
};

} // namespace FileStorage
