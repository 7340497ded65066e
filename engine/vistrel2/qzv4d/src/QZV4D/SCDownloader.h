#pragma once

// Downloads one stored file into a new local file (created exclusively,
// never through a symbolic link), by file id
// ("GET <url>/files/<id>/data") or by public link, writing each received
// block at once. An interrupted download continues with a range request
// (retry(), or `resume` for the first attempt). Owners derive and override
// the report hooks, which run on the io_context's thread.

#include "ASIO/HTTPLoader.h"
#include "QZV4D/StorageClient.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace QZV4D {

class SCDownloader : public ASIO::HTTPLoader {
public:
  enum DownloadState : unsigned {
    Idle = TransferIdle,
    Started = TransferStarted,
    Preparing = TransferPreparing,
    Transferring = TransferTransferring,
    Done = TransferDone,
    Failed = TransferFailed,
  };

  // Free room the receive buffer always offers.
  static constexpr unsigned MinReceiveRoom = 32768;

  SCDownloader(boost::asio::io_context& ioContext, const StorageInfo& info);
  ~SCDownloader() override;

  // Start a download (the rest runs on the io_context); throw when not Idle.
  void download(const Utils::EString& localPath, const Utils::EString& fileId);
  // The link carries no storage credentials, and it stays out of the log.
  void downloadByPublishURL(const Utils::EString& localPath, const Utils::EString& publishURL);
  // One more attempt after a failure, continuing the partial file.
  void retry();
  // Back to Idle for the next download (call when not transferring).
  void resetSCDownloader();
  void closeFile();

  void completeRequestBuf(std::string& out) override;
  void onResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) override;
  bool onFinalResponseReceived() override;
  void prepareDataBuffer() override;
  void doProcessNewData(unsigned n) override;
  void onStateChanged() override;
  void onExError(unsigned type, int code, const char* text) override;

  // Report hooks, empty here.
  virtual void onDownloadError(unsigned kind, int code, const char* text);
  virtual void onDownloadStateChanged(DownloadState previous);
  virtual void onDownloadProgress(unsigned long bytesOnDisk);

  // The download's own state (the loader's is ASIO::BaseHTTPLoader::state).
  std::atomic<DownloadState> state;
  StorageInfo info;
  std::string localPath;
  // Descriptor of the open local file, -1 when none. An owner may hand one
  // it opened for the download before starting it.
  int file;
  bool resume;
  uint64_t expectedSize;
  uint64_t bytesOnDisk;

protected:
  // Opens the local file (appending keeps what it holds); false when no
  // request is needed (failed, or already complete).
  bool prepareFile(bool append);
  void setDownloadState(DownloadState s);
  unsigned loadState() const { return ASIO::BaseHTTPLoader::state; }

private:
  void start(const Utils::EString& localPath, const std::string& url, bool secret);
  void iosDownload();
  void iosRetry();
  void fail(unsigned kind, int code, const char* text);
  // Closes the failed attempt's connection on a later turn of the loop.
  void closeLater();
  // Writes the decoded body bytes of the receive buffer and drops them.
  void writeReceived();

  std::string m_url;    // the URL of the download under way
  bool m_secretURL;     // the URL is a public link
  uint64_t m_rangeFrom; // first byte the request under way asked for
  std::string m_contentRange;
  // The answer says the local file already holds the whole file (416 with
  // its size): its body is not file data.
  bool m_alreadyComplete;
  // The local file this download created (or was handed), by identity: a
  // retry appends to that file only.
  bool m_created;
  unsigned long m_fileDev;
  unsigned long m_fileIno;
  // Counts the attempts (first download and retries) on the loop.
  unsigned m_attempt;
};

// "<url>/files/<id>/data" with the id escaped as one path segment; throws
// for an empty id, "." or "..".
std::string fileDataURL(const std::string& url, const std::string& fileId);

} // namespace QZV4D
