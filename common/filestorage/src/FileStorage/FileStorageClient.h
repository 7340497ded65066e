#pragma once

// The process-wide client of the cloud storage: uploads local files,
// downloads stored files (at once, or through a queue that runs one at a
// time), removes stored files, and reports the chat model's attachment
// transfers under ids of the same kind. Every transfer it knows reports to
// the observers through IFileStorageClient, by transfer id: its own loaders
// from its worker thread ("asio"), the chat model's transfers from the
// thread the team client delivers them on.

#include "ASIO/HTTPLoader.h"
#include "ASIO/Processor.h"
#include "Exception/RefObj.h"
#include "FileStorage/IFileStorageClient.h"
#include "QZV4D/StorageClient.h"
#include "Team/AttachmentLoaderListener.h"
#include "Utils/EString.h"
#include "Utils/Observable.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/noncopyable.hpp>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace UCC {
namespace UI {
class AttachmentUploader;
class AttachmentDownloader;
} // namespace UI
} // namespace UCC

namespace FileStorage {

// One entry of the download queue: a plain storage download (no
// downloader) or a chat-model attachment's.
struct FileInfo {
  std::string id;
  std::string localPath;
  std::string sid;
  std::string publishUri;
  UCC::UI::AttachmentDownloader* downloader = nullptr;
};

// The chat model's loaders of one kind under their transfer ids (not
// owned): both directions, kept in step.
template <class Loader> class LoaderCollection {
public:
  void insert(Loader* loader, const std::string& id) {
    byId.emplace(id, loader);
    byLoader.emplace(loader, id);
  }
  // The first id the loader was entered under; false when it is not there.
  bool idOf(Loader* loader, std::string& id) const {
    auto it = byLoader.find(loader);
    if (it == byLoader.end()) return false;
    id = it->second;
    return true;
  }
  // The first loader entered under the id, or null.
  Loader* loaderOf(const std::string& id) const {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  }
  // Every entry of the loader and every entry of the id.
  void erase(Loader* loader, const std::string& id) {
    byLoader.erase(loader);
    byId.erase(id);
    for (auto it = byId.begin(); it != byId.end();)
      it = it->second == loader ? byId.erase(it) : std::next(it);
    for (auto it = byLoader.begin(); it != byLoader.end();)
      it = it->second == id ? byLoader.erase(it) : std::next(it);
  }
  bool empty() const { return byId.empty(); }
  void clear() {
    byId.clear();
    byLoader.clear();
  }

  std::multimap<std::string, Loader*> byId;
  std::multimap<Loader*, std::string> byLoader;
};

class FileStorageClient : private boost::noncopyable,
                          public IFileStorageClient,
                          public kvx::Observable<IFileStorageClient>,
                          public ASIO::Processor,
                          public Team::AttachmentLoaderListener {
public:
  // The singleton, made on first use (its worker not started).
  static FileStorageClient* instance();
  // The singleton if it exists (never makes one).
  static FileStorageClient* existing() { return s_Instance; }
  static void release();

  // Each observer operation passes the call on to every observer; an end
  // (error or finish) then forgets the transfer and, for a download at the
  // head of the queue, starts the next queued one.
  void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                     const std::string& message) override;
  void onUploadStateChanged(const std::string& id, QZV4D::SCUploader::UploadState previous,
                            QZV4D::SCUploader::UploadState current) override;
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override;
  void onUploadFinished(const std::string& id, const std::string& sid, const std::string& fileName,
                        const std::string& publishUri, uint64_t size) override;
  void onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                       const std::string& message, const std::string& sid) override;
  void onDownloadStateChanged(const std::string& id, QZV4D::SCDownloader::DownloadState previous,
                              QZV4D::SCDownloader::DownloadState current,
                              const std::string& sid) override;
  void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                          const std::string& sid) override;
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override;

  ~FileStorageClient() override;

  // The chat model's attachment events, as the team client forwards them
  // (its delivery thread). A loader not entered here is ignored.
  void onUploadProgress(UCC::UI::AttachmentUploader* uploader, unsigned long sent) override;
  void onUploadError(UCC::UI::AttachmentUploader* uploader, unsigned code, int detail,
                     const std::string& message) override;
  void onUploadFinished(UCC::UI::AttachmentUploader* uploader) override;
  void onDownloadProgress(UCC::UI::AttachmentDownloader* downloader,
                          unsigned long received) override;
  void onDownloadError(UCC::UI::AttachmentDownloader* downloader, unsigned code, int detail,
                       const std::string& message) override;
  void onDownloadFinished(UCC::UI::AttachmentDownloader* downloader) override;

  // Settings; loaders made afterwards take a copy. Bearer token, or basic
  // user and password. The texts must not be null.
  void initialize(const char* url, const char* token, const char* containerId);
  void initialize(const char* url, const char* user, const char* password, const char* containerId);
  // "host:port" (the first ':' with text before it); anything else is
  // ignored and the previous proxy stays.
  void setProxyAddr(const std::string& address);
  // The current settings and proxy (copies).
  QZV4D::StorageInfo storageInfo();
  std::string proxyHost();
  unsigned proxyPort();

  // Transfers: each returns the transfer id (the caller's, or a new one for
  // an empty id), or "" when the transfer could not be set up.
  std::string uploadFile(const Utils::EString& path, const std::string& id);
  std::string uploadFile(const Utils::EString& path, const Utils::EString& fileName,
                         const std::string& id);
  // With storage settings of its own (the client's stay as they are).
  std::string uploadFile(const std::string& path, const std::string& id,
                         const QZV4D::StorageInfo& storage);
  // Reports a chat-model attachment upload under the id; starts nothing.
  std::string uploadFile(UCC::UI::AttachmentUploader* uploader, const std::string& id);
  // By the sid, or by the publish URI when it is not empty (the sid is then
  // only reported).
  std::string downloadFile(const Utils::EString& localPath, const Utils::EString& sid,
                           const Utils::EString& publishUri, const std::string& id, bool queued);
  // The first file of a chat-model attachment (its downloader idle).
  std::string downloadFile(UCC::UI::AttachmentDownloader* downloader,
                           const Utils::EString& localPath, const std::string& id, bool queued);
  // Starts a queue entry at once.
  std::string downloadFile(const FileInfo& entry);
  // Deletes a stored file; reports nothing to the observers.
  std::string removeFile(const Utils::EString& sid, const std::string& id);
  // Stops a transfer and forgets it (a queued entry of the id leaves the
  // queue); true when a running loader was stopped.
  bool stopLoader(const std::string& id);
  // Forgets the own loaders of the id without stopping them.
  void deleteLoader(const std::string& id);
  // A random version-4 UUID in its canonical lower-case form.
  static std::string generate_id();

  // Counts, for tests and diagnostics (under the client lock).
  size_t ownLoaderCount();
  size_t queueLength();
  size_t attachmentCount();

protected:
  FileStorageClient();
  void onStart() override;
  // The worker's last turn: every running transfer is closed, so that none
  // is left holding its connection (and its local file) after the loop.
  void onStop() override;

private:
  // What a new loader is made with, read together under the lock.
  struct LoaderSettings {
    QZV4D::StorageInfo info;
    std::string proxyHost;
    unsigned proxyPort = 0;
  };
  LoaderSettings loaderSettings();
  template <class Call> void raiseCall(const Call& call);
  template <class Make> std::string startOwn(const std::string& id, const char* what, Make make);
  std::string startQueued(const FileInfo& entry);
  // Drops the own loaders of the id; their references go on a later turn
  // of the worker's loop (a loader may be inside its own report).
  void forgetOwn(const std::string& id);
  // The queue's head ended (or was stopped): the next entry, if any, starts.
  void advanceQueue(const std::string& endedId);
  // Starts entries until one starts or the queue is empty.
  void startHead(FileInfo entry);

  // Never held across a report, a loader's start or close, or a call into
  // the chat model: each takes it only to read or change the tables.
  Utils::Mutex m_lock;
  QZV4D::StorageInfo m_info VX_GUARDED_BY(m_lock);
  std::string m_proxyHost VX_GUARDED_BY(m_lock);
  unsigned m_proxyPort VX_GUARDED_BY(m_lock) = 0;
  std::multimap<std::string, RefObj::Ptr<ASIO::HTTPLoader>> m_loaders VX_GUARDED_BY(m_lock);
  LoaderCollection<UCC::UI::AttachmentUploader> m_uploaders VX_GUARDED_BY(m_lock);
  LoaderCollection<UCC::UI::AttachmentDownloader> m_downloaders VX_GUARDED_BY(m_lock);
  std::deque<FileInfo> m_queue VX_GUARDED_BY(m_lock);
  // Removals under way (the client reports nothing of them; kept only to
  // close them at the end).
  std::set<RefObj::Ptr<ASIO::HTTPLoader>> m_removals VX_GUARDED_BY(m_lock);

  static FileStorageClient* s_Instance;
};

} // namespace FileStorage
