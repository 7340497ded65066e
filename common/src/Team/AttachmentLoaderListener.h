#pragma once

// What the team client tells about the chat model's attachment transfers,
// on the thread that delivers the model's UI-side steps. Empty bodies: a
// listener overrides what it needs.

#include <string>

namespace UCC {
namespace UI {
class AttachmentUploader;
class AttachmentDownloader;
} // namespace UI
} // namespace UCC

namespace Team {

class IAttachmentUploader {
public:
  virtual ~IAttachmentUploader() = default;
  // sent: the file bytes sent so far over all the attachment's files.
  virtual void onUploadProgress(UCC::UI::AttachmentUploader* uploader, unsigned long sent) {
    (void)uploader, (void)sent;
  }
  virtual void onUploadError(UCC::UI::AttachmentUploader* uploader, unsigned code, int detail,
                             const std::string& message) {
    (void)uploader, (void)code, (void)detail, (void)message;
  }
  virtual void onUploadFinished(UCC::UI::AttachmentUploader* uploader) { (void)uploader; }
};

class IAttachmentDownloader {
public:
  virtual ~IAttachmentDownloader() = default;
  // received: the bytes received so far over all the files it saves.
  virtual void onDownloadProgress(UCC::UI::AttachmentDownloader* downloader,
                                  unsigned long received) {
    (void)downloader, (void)received;
  }
  virtual void onDownloadError(UCC::UI::AttachmentDownloader* downloader, unsigned code, int detail,
                               const std::string& message) {
    (void)downloader, (void)code, (void)detail, (void)message;
  }
  virtual void onDownloadFinished(UCC::UI::AttachmentDownloader* downloader) { (void)downloader; }
};

class AttachmentLoaderListener : public IAttachmentUploader, public IAttachmentDownloader {
public:
  ~AttachmentLoaderListener() override = default;
};

} // namespace Team
