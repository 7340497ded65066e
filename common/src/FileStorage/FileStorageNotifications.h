#pragma once

// What the file-storage client reports of its uploads and downloads, by
// transfer id; its notifications adaptor carries them to the GTK main
// thread. Empty default bodies.

#include <cstdint>
#include <string>

namespace FileStorage {

class FileStorageNotifications {
public:
  virtual ~FileStorageNotifications() = default;
  virtual void onUploadError(const std::string& id, uint32_t code, int32_t status,
                             const std::string& message) {
    (void)id, (void)code, (void)status, (void)message;
  }
  virtual void onUploadStateChanged(const std::string& id, unsigned previous, unsigned current) {
    (void)id, (void)previous, (void)current;
  }
  virtual void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) {
    (void)id, (void)sent, (void)total;
  }
  virtual void onUploadFinished(const std::string& id, const std::string& storedId,
                                const std::string& name, const std::string& uri, uint64_t size) {
    (void)id, (void)storedId, (void)name, (void)uri, (void)size;
  }
  virtual void onDownloadError(const std::string& id, uint32_t code, int32_t status,
                               const std::string& message, const std::string& more) {
    (void)id, (void)code, (void)status, (void)message, (void)more;
  }
  virtual void onDownloadStateChanged(const std::string& id, unsigned previous, unsigned current,
                                      const std::string& more) {
    (void)id, (void)previous, (void)current, (void)more;
  }
  virtual void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                                  const std::string& more) {
    (void)id, (void)received, (void)total, (void)more;
  }
  virtual void onDownloadFinished(const std::string& id, uint64_t size, const std::string& more) {
    (void)id, (void)size, (void)more;
  }
};

} // namespace FileStorage
