#pragma once

// Carries the file-storage client's reports to the GTK main thread: it is
// one of the client's observers (from its construction to its destruction)
// and posts every report, with copies of its arguments, to the subscribed
// handlers, also when the report comes on the main thread itself. Reports
// made while nobody is subscribed are dropped.
//
// The wiring builds it; its construction and destruction (registering with
// the client and leaving it) come with the file-storage client's library.

#include "FileStorage/FileStorageNotifications.h"
#include "UI/adaptors/NotificationsAdaptor.h"

class CFileStorageNotificationsAdaptor
    : public CNotificationsAdaptor<FileStorage::FileStorageNotifications> {
public:
  typedef FileStorage::FileStorageNotifications N;

  CFileStorageNotificationsAdaptor();
  ~CFileStorageNotificationsAdaptor() override;

  void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                     const std::string& message) override {
    forward(&N::onUploadError, id, code, detail, message);
  }
  void onUploadStateChanged(const std::string& id, QZV4D::SCUploader::UploadState previous,
                            QZV4D::SCUploader::UploadState current) override {
    forward(&N::onUploadStateChanged, id, previous, current);
  }
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override {
    forward(&N::onUploadProgress, id, sent, total);
  }
  void onUploadFinished(const std::string& id, const std::string& sid, const std::string& fileName,
                        const std::string& publishUri, uint64_t size) override {
    forward(&N::onUploadFinished, id, sid, fileName, publishUri, size);
  }
  void onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                       const std::string& message, const std::string& sid) override {
    forward(&N::onDownloadError, id, code, detail, message, sid);
  }
  void onDownloadStateChanged(const std::string& id, QZV4D::SCDownloader::DownloadState previous,
                              QZV4D::SCDownloader::DownloadState current,
                              const std::string& sid) override {
    forward(&N::onDownloadStateChanged, id, previous, current, sid);
  }
  void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                          const std::string& sid) override {
    forward(&N::onDownloadProgress, id, received, total, sid);
  }
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override {
    forward(&N::onDownloadFinished, id, size, sid);
  }
};
