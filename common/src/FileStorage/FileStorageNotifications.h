/*
 * Gives each upload and download report a default that does nothing, so a handler can be created
 * without implementing the whole interface. The reports keep no state here; the id argument tells
 * a handler which operation one belongs to. The casts to void only mark the arguments as used.
 */
#pragma once

// The handlers' side of the file-storage client's reports: every operation
// has an empty body, so that a handler overrides only what it needs. Its
// notifications adaptor carries the reports to the GTK main thread.

#include "FileStorage/IFileStorageClient.h"

namespace FileStorage {

class FileStorageNotifications : public IFileStorageClient {
public:
  virtual ~FileStorageNotifications() = default;
  // The override keyword ties each body to the interface: if a signature there changes, this class
  // stops compiling instead of silently missing the report.
  void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                     const std::string& message) override {
    (void)id, (void)code, (void)detail, (void)message;
  }
  void onUploadStateChanged(const std::string& id, QZV4D::SCUploader::UploadState previous,
                            QZV4D::SCUploader::UploadState current) override {
    (void)id, (void)previous, (void)current;
  }
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override {
    (void)id, (void)sent, (void)total;
  }
  // Among the upload reports only this one carries a sid, so a handler that needs it earlier has
  // just the id to go by.
  void onUploadFinished(const std::string& id, const std::string& sid, const std::string& fileName,
                        const std::string& publishUri, uint64_t size) override {
    (void)id, (void)sid, (void)fileName, (void)publishUri, (void)size;
  }
  // Download reports all carry the sid, as the last argument, after the message here and after the
  // size in onDownloadFinished.
  void onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                       const std::string& message, const std::string& sid) override {
    (void)id, (void)code, (void)detail, (void)message, (void)sid;
  }
  void onDownloadStateChanged(const std::string& id, QZV4D::SCDownloader::DownloadState previous,
                              QZV4D::SCDownloader::DownloadState current,
                              const std::string& sid) override {
    (void)id, (void)previous, (void)current, (void)sid;
  }
  void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                          const std::string& sid) override {
    (void)id, (void)received, (void)total, (void)sid;
  }
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override {
    (void)id, (void)size, (void)sid;
  }
};

} // namespace FileStorage
