#pragma once

// The files of chat messages travel through the cloud storage, never over
// the chat connection. AttachmentUploader sends the files of one outgoing
// message one after the other and commits the message's attachment meta
// with what the storage answered; AttachmentDownloader saves one or all
// files of a received message and resumes after network errors. The storage
// transfers run on the chat io_context; every decision is taken on the UI
// thread.

#include "QZV4D/SCDownloader.h"
#include "QZV4D/SCUploader.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AttachmentMessage.h"
#include "UCC/UI/UITimer.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class AMessage;
class NetClient;
class SendMessageRequest;
class TransactionAction;

class AttachmentUploader : public QZV4D::SCUploader {
public:
  struct FileInfo {
    std::string path;
    std::string name;
    uint32_t kind = 0;
  };

  AttachmentUploader(NetClient* netClient, TransactionAction* transaction);
  ~AttachmentUploader() override;

  void start(const SendMessageRequest& request);
  void start(const std::vector<std::string>& paths, uint32_t kind, const std::string& text);
  // Ends the upload: the message is committed as failed (files already sent
  // stay ready) and the busy mark goes back.
  void abort();

  void onUploadError(unsigned category, int code, const char* text) override;
  void onUploadStateChanged(UploadState previous) override;
  void onUploadProgress(unsigned long bytes) override;

  void ui_onUploadError(uint32_t category, int code, const std::string& text);
  void ui_onUploadStateChanged(UploadState current, UploadState previous);
  void ui_onUploadProgress(uint64_t bytes);

  void startCurrentPart();
  void commitOk();
  void commitFail();
  void doCommit();

  // The time stamp of the message (its key in the UI client's map).
  uint64_t messageTs() const;

  RefObj::Ptr<NetClient> netClient;
  RefObj::Ptr<TransactionAction> transaction;
  AttachmentMessage attachment;
  std::vector<FileInfo> files;
  uint32_t currentIndex = 0;
  uint64_t totalBytes = 0;
  uint64_t finishedBytes = 0;
  uint64_t currentBytes = 0;
  bool committed = false;
  bool aborted = false;

  static std::atomic<int32_t> s_objectsCount;

private:
  bool m_busy = false;
};

class AttachmentDownloader : public QZV4D::SCDownloader {
public:
  enum State : uint32_t {
    DS_IDLE = 0,
    DS_WAITING = 1,
    DS_DOWNLOADING = 2,
    DS_FINISHED = 3,
    DS_FAILED = 4,
    DS_ABORTED = 5,
  };

  using Key = AttachmentKey;

  class Timer : public UITimer {
  public:
    Timer(NetClient* nc, AttachmentDownloader* d) : UITimer(nc), downloader(d) {
      singleShot = true;
    }
    void restart();
    bool onTick() override;

    AttachmentDownloader* downloader; // not counted: the owner
    uint32_t retryCount = 0;
  };

  AttachmentDownloader(NetClient* netClient, AMessage* message, int index);
  ~AttachmentDownloader() override;

  // Saves item `index` into exactly `path` (written to a new file beside it
  // and moved over it once complete).
  void saveAS(const std::string& path, uint32_t index);
  // Saves item `index` into `folder` under the last component of its name;
  // an existing file is never replaced ("name (1).ext" then).
  void saveTo(const std::string& folder, uint32_t index);
  void saveAllTo(const std::string& folder);
  void abort();
  void destroy();

  void onDownloadError(unsigned category, int code, const char* text) override;
  void onDownloadStateChanged(DownloadState previous) override;
  void onDownloadProgress(unsigned long bytes) override;

  void ui_onDownloadError(uint32_t category, int code, const std::string& text);
  void ui_onDownloadStateChanged(DownloadState current, DownloadState previous);
  void ui_onDownloadProgress(uint64_t bytes);

  void doStartDownload();
  void io_runFirstPart();
  void io_removeFile();

  // The path the current item's bytes go to (chat io_context).
  const std::string& currentFile() const { return m_currentFile; }
  // Where the last saved item landed (UI thread, after its state event).
  std::string savedPath;

  RefObj::Ptr<NetClient> netClient;
  AMessage* message; // counted
  Key key;
  uint64_t messageTs;
  AttachmentMessage attachment;
  std::string folder;
  std::string filePath;
  std::list<uint32_t> queue;
  uint32_t state = DS_IDLE;
  Timer* retryTimer; // owned
  uint64_t totalBytes = 0;
  uint64_t finishedBytes = 0;
  uint64_t currentBytes = 0;

  static std::atomic<int32_t> s_objectsCount;

private:
  void postUIError(uint32_t category, int code, const std::string& text);
  // Chat io_context: the file the current item goes to.
  std::string m_currentFile;
  std::string m_finalPath; // saveAS: moved here once complete
  std::string m_lastSaved; // chat io_context; handed to savedPath
  std::string m_uiTarget;  // UI thread: the target of the last error
};

// Drops a reference to a storage transfer on the chat io_context, where its
// timers and connection live: the last one may go only there.
void releaseTransfer(RefObj* transfer, NetClient* netClient);

// The name a received file is saved under: the last component of the
// sender's name; empty for "", "." and "..", which are refused.
std::string attachmentSafeName(const std::string& name);

} // namespace UI
} // namespace UCC
