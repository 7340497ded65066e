/*
 * Starts uploads, downloads and removals and passes their reports to the registered observers
 * under a string id. Transfers come in two kinds: loaders made here, which are kept until they
 * end, and the chat model's attachment transfers, which are only mapped from pointer to id so that
 * their callbacks can join the same reports. Queued downloads run one at a time: the head of the
 * queue is the active one, and its end, stop or failed start brings on the next. One lock guards
 * the settings, the maps and the queue, and is released before a loader is started or closed or an
 * observer is called.
 */
#include "FileStorage/FileStorageClient.h"

#include "FileStorage/FileLoaders.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "Utils/EString.h"

#include <boost/asio/post.hpp>
#include <boost/ref.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <exception>
#include <utility>

namespace FileStorage {

typedef Utils::LockGuard<Utils::Mutex> Lock;
using QZV4D::SCDownloader;
using QZV4D::SCUploader;

FileStorageClient* FileStorageClient::s_Instance = nullptr;

namespace {

// The sid of an attachment's first file, or "".
std::string firstSid(const UCC::UI::AttachmentMessage& a) {
  // Attachments may have no items, and front() on an empty list is undefined.
  return a.items.empty() ? std::string() : a.items.front().sid;
}

void applyProxy(ASIO::BaseHTTPLoader& loader, const std::string& host, unsigned port) {
  // Without a proxy of the client's the loader keeps the process's default.
  if (host.empty() || port == 0) return;
  loader.proxy.host = host;
  loader.proxy.port = port;
}

} // namespace

FileStorageClient* FileStorageClient::instance() {
  if (!s_Instance) s_Instance = new FileStorageClient;
  return s_Instance;
}

// The pointer is cleared before the delete, so code that looks for the client during its
// destruction finds none, and a queue step still waiting for the main thread sees that its client
// has gone. Calling it without a client does nothing.
void FileStorageClient::release() {
  FileStorageClient* c = s_Instance;
  s_Instance = nullptr;
  delete c;
}

FileStorageClient::FileStorageClient() : ASIO::Processor("asio") {
  VXLOG(Log::INF, "FileStorageClient::FileStorageClient");
}

FileStorageClient::~FileStorageClient() {
  VXLOG(Log::INF, "FileStorageClient::~FileStorageClient");
  // Only drops the entries; closing what still runs is the work of onStop.
  Lock lock(m_lock);
  m_queue.clear();
  m_uploaders.clear();
  m_downloaders.clear();
  m_loaders.clear();
  m_removals.clear();
}

void FileStorageClient::onStart() {}

void FileStorageClient::onStop() {
  // References are copied under the lock and used after it, so the loaders outlive their entries
  // and close() runs with the lock free.
  std::vector<RefObj::Ptr<ASIO::HTTPLoader>> running;
  {
    Lock lock(m_lock);
    for (auto& e : m_loaders)
      running.push_back(e.second);
    running.insert(running.end(), m_removals.begin(), m_removals.end());
    // Emptied here, so a removal that ends because of the close finds no entry in its onEnd and
    // simply returns.
    m_removals.clear();
  }
  // The worker's loop has left its run here (its last poll comes after
  // this turn): each close is queued to the loop, so that the loader and
  // its connection are closed inside it as every other operation of theirs.
  for (RefObj::Ptr<ASIO::HTTPLoader>& l : running)
    l->close();
}

// ---- settings ----

void FileStorageClient::initialize(const char* url, const char* token, const char* containerId) {
  // All fields change under one lock, so a transfer starting at the same time gets the old
  // settings or the new ones, never a mixture. The pointers must not be null, as each is assigned
  // to a string.
  Lock lock(m_lock);
  m_info.url = url;
  m_info.authType = 2;
  m_info.authString = token;
  m_info.containerSid = containerId;
}

void FileStorageClient::initialize(const char* url, const char* user, const char* password,
                                   const char* containerId) {
  Lock lock(m_lock);
  m_info.url = url;
  m_info.authType = 1;
  // Both parts share one string: "u" and "p" become "u:p".
  m_info.authString = std::string(user) + ":" + password;
  m_info.containerSid = containerId;
}

// Splits "proxy:3128" into host "proxy" and port 3128. With no usable colon, as in ":80", or
// nothing after it, as in "proxy:", the earlier proxy stays in force.
void FileStorageClient::setProxyAddr(const std::string& address) {
  // The first ':' with at least one character before it that is not a ':'.
  size_t colon = std::string::npos;
  for (size_t i = 1; i < address.size(); ++i) {
    if (address[i] == ':' && address[i - 1] != ':') {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos || colon + 1 >= address.size()) return;
  const std::string rest = address.substr(colon + 1);
  const unsigned port = Utils::EString(rest).toUnsigned();
  Lock lock(m_lock);
  m_proxyHost = address.substr(0, colon);
  m_proxyPort = port;
}

QZV4D::StorageInfo FileStorageClient::storageInfo() {
  Lock lock(m_lock);
  return m_info;
}

std::string FileStorageClient::proxyHost() {
  Lock lock(m_lock);
  return m_proxyHost;
}

unsigned FileStorageClient::proxyPort() {
  Lock lock(m_lock);
  return m_proxyPort;
}

// The random source may throw, so callers in this class call it inside a try block.
std::string FileStorageClient::generate_id() {
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

size_t FileStorageClient::ownLoaderCount() {
  Lock lock(m_lock);
  return m_loaders.size();
}

// Counts the active head as well as the entries waiting behind it.
size_t FileStorageClient::queueLength() {
  Lock lock(m_lock);
  return m_queue.size();
}

size_t FileStorageClient::attachmentCount() {
  Lock lock(m_lock);
  return m_uploaders.byId.size() + m_downloaders.byId.size();
}

// ---- own loaders ----

FileStorageClient::LoaderSettings FileStorageClient::loaderSettings() {
  // Storage and proxy settings are copied together, so one transfer never combines two
  // configurations.
  Lock lock(m_lock);
  return LoaderSettings{m_info, m_proxyHost, m_proxyPort};
}

// Makes the loader (make(info, id)), enters it, then starts it (start(loader));
// a start that throws takes the entry out again.
template <class Make>
std::string FileStorageClient::startOwn(const std::string& id, const char* what, Make make) {
  // Every standard exception on the way, from making the id to starting the loader, ends as a log
  // line and an empty id. startHead relies on that empty id to know that a download did not start.
  try {
    const std::string useId = id.empty() ? generate_id() : id;
    const LoaderSettings settings = loaderSettings();
    RefObj::Ptr<ASIO::HTTPLoader> loader = make(settings.info, useId);
    applyProxy(*loader, settings.proxyHost, settings.proxyPort);
    // Entered before it starts: its end can never come before its entry.
    {
      Lock lock(m_lock);
      m_loaders.emplace(useId, loader);
    }
    try {
      make.start(loader.get());
    } catch (...) {
      Lock lock(m_lock);
      // Searched by pointer, not by id: another transfer under the same id must keep its entry.
      for (auto it = m_loaders.begin(); it != m_loaders.end(); ++it) {
        if (it->second.get() == loader.get()) {
          m_loaders.erase(it);
          break;
        }
      }
      // Passed to the outer handler, which logs it and leads to the empty id.
      throw;
    }
    return useId;
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "FileStorageClient %s error: %s", what, e.what());
  }
  return std::string();
}

namespace {

// Holds references and pointers to the caller's variables, so it must not outlive the startOwn
// call that it is made for. Storage given in own replaces the client's, but the client's proxy
// still applies.
struct MakeUploader {
  FileStorageClient* client;
  boost::asio::io_context& io;
  const std::string& path;
  const std::string* fileName;
  const QZV4D::StorageInfo* own;
  RefObj::Ptr<ASIO::HTTPLoader> operator()(const QZV4D::StorageInfo& info,
                                           const std::string& id) const {
    return RefObj::Ptr<ASIO::HTTPLoader>(new FileUploader(io, client, own ? *own : info, id),
                                         RefCounting::Adopt);
  }
  void start(ASIO::HTTPLoader* loader) const {
    // The cast holds because startOwn passes back the very loader that operator() made.
    FileUploader* u = static_cast<FileUploader*>(loader);
    if (fileName)
      u->upload(Utils::EString(path), Utils::EString(*fileName));
    else
      u->upload(Utils::EString(path));
  }
};

struct MakeDownloader {
  FileStorageClient* client;
  boost::asio::io_context& io;
  const std::string& localPath;
  const std::string& sid;
  const std::string& publishUri;
  RefObj::Ptr<ASIO::HTTPLoader> operator()(const QZV4D::StorageInfo& info,
                                           const std::string& id) const {
    return RefObj::Ptr<ASIO::HTTPLoader>(new FileDownloader(io, client, info, id, sid),
                                         RefCounting::Adopt);
  }
  void start(ASIO::HTTPLoader* loader) const {
    FileDownloader* d = static_cast<FileDownloader*>(loader);
    // A publish address takes precedence; the sid then serves only to label the reports.
    if (!publishUri.empty())
      d->downloadByPublishURL(Utils::EString(localPath), Utils::EString(publishUri));
    else
      d->download(Utils::EString(localPath), Utils::EString(sid));
  }
};

} // namespace

std::string FileStorageClient::uploadFile(const Utils::EString& path, const std::string& id) {
  const std::string p = path.str();
  return startOwn(id, "upload", MakeUploader{this, ioService(), p, nullptr, nullptr});
}

std::string FileStorageClient::uploadFile(const Utils::EString& path,
                                          const Utils::EString& fileName, const std::string& id) {
  const std::string p = path.str();
  // Kept in locals because the maker stores only the addresses of the path and the name.
  const std::string n = fileName.str();
  return startOwn(id, "upload", MakeUploader{this, ioService(), p, &n, nullptr});
}

std::string FileStorageClient::uploadFile(const std::string& path, const std::string& id,
                                          const QZV4D::StorageInfo& storage) {
  return startOwn(id, "upload", MakeUploader{this, ioService(), path, nullptr, &storage});
}

// Only enters the uploader under an id; nothing here starts it. From then on its callbacks are
// reported under that id until it ends or is stopped.
std::string FileStorageClient::uploadFile(UCC::UI::AttachmentUploader* uploader,
                                          const std::string& id) {
  try {
    if (!uploader) {
      VXLOG(Log::FLT, "FileStorageClient upload error: %s", "no uploader");
      return std::string();
    }
    const std::string useId = id.empty() ? generate_id() : id;
    Lock lock(m_lock);
    m_uploaders.insert(uploader, useId);
    return useId;
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "FileStorageClient upload error: %s", e.what());
  }
  return std::string();
}

std::string FileStorageClient::downloadFile(const Utils::EString& localPath,
                                            const Utils::EString& sid,
                                            const Utils::EString& publishUri, const std::string& id,
                                            bool queued) {
  // A queued request gets its id back at once, perhaps long before it starts, so a later failure
  // to start reaches it through onDownloadError. Without the queue that failure is the empty
  // return value.
  if (queued) {
    FileInfo entry;
    try {
      entry.id = id.empty() ? generate_id() : id;
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "FileStorageClient download error: %s", e.what());
      return std::string();
    }
    entry.localPath = localPath.str();
    entry.sid = sid.str();
    entry.publishUri = publishUri.str();
    return startQueued(entry);
  }
  const std::string path = localPath.str();
  const std::string s = sid.str();
  const std::string uri = publishUri.str();
  return startOwn(id, "download", MakeDownloader{this, ioService(), path, s, uri});
}

std::string FileStorageClient::downloadFile(UCC::UI::AttachmentDownloader* downloader,
                                            const Utils::EString& localPath, const std::string& id,
                                            bool queued) {
  // Only an idle downloader is taken. For a queued one the test is made twice, here and when its
  // turn comes, since its state may change while it waits.
  if (!downloader || downloader->state != UCC::UI::AttachmentDownloader::DS_IDLE) {
    VXLOG(Log::FLT, "FileStorageClient download error: downloader with status %i",
          downloader ? static_cast<int>(downloader->state) : -1);
    return std::string();
  }
  std::string useId;
  try {
    useId = id.empty() ? generate_id() : id;
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "FileStorageClient download error: %s", e.what());
    return std::string();
  }
  if (queued) {
    FileInfo entry;
    entry.id = useId;
    entry.localPath = localPath.str();
    // The queue keeps the bare pointer, so the downloader must stay alive until its turn.
    entry.downloader = downloader;
    return startQueued(entry);
  }
  {
    Lock lock(m_lock);
    // Entered before saveAS, because reports from a downloader that has no id are dropped.
    m_downloaders.insert(downloader, useId);
  }
  downloader->saveAS(localPath.str(), 0);
  return useId;
}

std::string FileStorageClient::downloadFile(const FileInfo& entry) {
  // An empty id would be replaced by a new one further down, and the end of that download would
  // then never match the head of the queue.
  if (entry.id.empty()) return std::string();
  if (entry.downloader)
    return downloadFile(entry.downloader, Utils::EString(entry.localPath), entry.id, false);
  return downloadFile(Utils::EString(entry.localPath), Utils::EString(entry.sid),
                      Utils::EString(entry.publishUri), entry.id, false);
}

std::string FileStorageClient::removeFile(const Utils::EString& sid, const std::string& id) {
  try {
    const std::string useId = id.empty() ? generate_id() : id;
    const LoaderSettings settings = loaderSettings();
    // The queued request holds the remover until it ends; the client's
    // reference serves only to close it when the worker stops.
    RefObj::Ptr<FileRemover> remover(
        new FileRemover(ioService(), this, settings.info, useId, sid.str()), RefCounting::Adopt);
    applyProxy(*remover, settings.proxyHost, settings.proxyPort);
    remover->onEnd = [this](FileRemover* r) {
      RefObj::Ptr<ASIO::HTTPLoader> gone;
      {
        Lock lock(m_lock);
        auto it = m_removals.find(RefObj::Ptr<ASIO::HTTPLoader>(r));
        // Nothing is left to do when onStop has already taken the entry.
        if (it == m_removals.end()) return;
        // Held beyond the erase, so the remover is not destroyed under the lock or inside its own
        // report.
        gone = *it;
        m_removals.erase(it);
      }
      // Its last reference may go only after its own report has returned.
      boost::asio::post(ioService(), [gone]() mutable { gone = nullptr; });
    };
    {
      Lock lock(m_lock);
      // Entered before remove(), so that onEnd finds the entry however soon the request ends.
      m_removals.insert(remover);
    }
    try {
      remover->remove();
    } catch (...) {
      Lock lock(m_lock);
      m_removals.erase(RefObj::Ptr<ASIO::HTTPLoader>(remover.get()));
      throw;
    }
    return useId;
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "FileStorageClient remove error: %s", e.what());
  }
  return std::string();
}

// ---- the queue ----

std::string FileStorageClient::startQueued(const FileInfo& entry) {
  bool first;
  {
    // Whether the queue was empty is decided with the entry's insertion:
    // an end that empties it at the same time cannot leave it unstarted or
    // start it twice.
    Lock lock(m_lock);
    m_queue.push_back(entry);
    // With an empty queue, adding A makes the size 1 and A starts; adding B makes it 2, and B
    // waits for A's end.
    first = m_queue.size() == 1;
  }
  if (first) startHead(entry);
  return entry.id;
}

// Starts the entry or, if it fails, goes on to the next until one starts or the queue is empty.
// With A, B and C queued and A failing, A's requester gets an error, B starts and C waits. The
// entry is taken by value because the loop replaces it and the posted call needs its own copy.
void FileStorageClient::startHead(FileInfo entry) {
  for (;;) {
    if (entry.downloader && isASIOThread()) {
      // The chat model's downloaders are driven on the main thread only.
      boost::function<void()> later = [this, entry] {
        // The client may be released before the main thread gets here, so it is compared with the
        // current instance before anything of it is used.
        if (s_Instance == this) startHead(entry);
      };
      os::post_to_main_thread(later);
      return;
    }
    if (!downloadFile(entry).empty()) return;
    // It did not start, so no end will take it out: its requester learns
    // it failed, and the next entry goes.
    VXLOG(Log::FLT, "FileStorageClient queued download %s could not start", entry.id.c_str());
    const std::string message = "Download could not start";
    // Raised directly, not through onDownloadError, which would also move the queue on and so do
    // the work of the lines below a second time.
    raiseCall([&](IFileStorageClient* o) {
      o->onDownloadError(entry.id, QZV4D::ErrorOther, 0, message, entry.sid);
    });
    {
      Lock lock(m_lock);
      // Observers ran without the lock and may have stopped this download; stopLoader has then
      // already started the next entry.
      if (m_queue.empty() || m_queue.front().id != entry.id) return;
      m_queue.pop_front();
      if (m_queue.empty()) return;
      entry = m_queue.front();
    }
  }
}

// Called for the end of every download, queued or not. An id that is not at the head changes
// nothing, so a direct download ending beside the queue does not start a second queued one.
void FileStorageClient::advanceQueue(const std::string& endedId) {
  FileInfo next;
  {
    Lock lock(m_lock);
    // Only the end of the download at the head moves the queue on.
    if (m_queue.empty() || m_queue.front().id != endedId) return;
    m_queue.pop_front();
    if (m_queue.empty()) return;
    next = m_queue.front();
  }
  startHead(next);
}

void FileStorageClient::forgetOwn(const std::string& id) {
  std::vector<RefObj::Ptr<ASIO::HTTPLoader>> gone;
  {
    Lock lock(m_lock);
    auto range = m_loaders.equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
      gone.push_back(std::move(it->second));
    m_loaders.erase(range.first, range.second);
  }
  // Usual for attachment transfers, which share the reporting calls but have no loader here.
  if (gone.empty()) return;
  // A loader reports its end from inside its own operations: its last
  // reference may go only once they have returned.
  boost::asio::post(ioService(), [held = std::move(gone)]() mutable { held.clear(); });
}

void FileStorageClient::deleteLoader(const std::string& id) {
  // Lets go of the loader without closing it and leaves the queue alone, unlike stopLoader.
  forgetOwn(id);
}

// Looks for the id among the own loaders, then the uploaders, then the downloaders, and stops the
// first kind found. The queue is searched in any case. An entry still waiting there is removed,
// but the result is false, as no transfer was running under that id.
bool FileStorageClient::stopLoader(const std::string& id) {
  bool stopped = false;
  RefObj::Ptr<ASIO::HTTPLoader> closing;
  std::vector<RefObj::Ptr<ASIO::HTTPLoader>> gone;
  UCC::UI::AttachmentUploader* uploader = nullptr;
  UCC::UI::AttachmentDownloader* downloader = nullptr;
  bool startNext = false;
  FileInfo next;
  {
    Lock lock(m_lock);
    auto range = m_loaders.equal_range(id);
    if (range.first != range.second) {
      // Copied before the loop below moves the references out of their entries.
      closing = range.first->second;
      for (auto it = range.first; it != range.second; ++it)
        gone.push_back(std::move(it->second));
      m_loaders.erase(range.first, range.second);
      stopped = true;
    } else if ((uploader = m_uploaders.loaderOf(id))) {
      m_uploaders.erase(uploader, id);
      stopped = true;
    } else if ((downloader = m_downloaders.loaderOf(id))) {
      m_downloaders.erase(downloader, id);
      stopped = true;
    }
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
      if (it->id != id) continue;
      // Noted before the erase makes the iterator invalid. With A and B queued, stopping A starts
      // B, while stopping B leaves A running.
      const bool head = it == m_queue.begin();
      m_queue.erase(it);
      // A stopped head reports no end: the next entry starts here.
      if (head && !m_queue.empty()) {
        next = m_queue.front();
        startNext = true;
      }
      break;
    }
  }
  // The loader is closed before the release of its references is posted, and all of it happens
  // outside the lock, since the calls below may report back to this client.
  if (closing) closing->close();
  if (!gone.empty())
    boost::asio::post(ioService(), [held = std::move(gone)]() mutable { held.clear(); });
  // Its entry has already gone, so whatever the abort reports finds no id and is dropped; the same
  // holds for the downloader below.
  if (uploader) uploader->abort();
  if (downloader) downloader->destroy();
  // Comes last, so the stopped download has been told to end before the next begins.
  if (startNext) startHead(next);
  return stopped;
}

// ---- reports ----

// Each report is raised through a reference to a local call: no copy of its
// arguments and no allocation per report (progress comes with every piece).
template <class Call> void FileStorageClient::raiseCall(const Call& call) {
  raise(boost::cref(call));
}

void FileStorageClient::onUploadError(const std::string& id, uint32_t code, int32_t detail,
                                      const std::string& message) {
  raiseCall([&](IFileStorageClient* o) { o->onUploadError(id, code, detail, message); });
  // Observers are told first; only then is the loader let go.
  forgetOwn(id);
}

void FileStorageClient::onUploadStateChanged(const std::string& id,
                                             SCUploader::UploadState previous,
                                             SCUploader::UploadState current) {
  raiseCall([&](IFileStorageClient* o) { o->onUploadStateChanged(id, previous, current); });
}

void FileStorageClient::onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) {
  raiseCall([&](IFileStorageClient* o) { o->onUploadProgress(id, sent, total); });
}

void FileStorageClient::onUploadFinished(const std::string& id, const std::string& sid,
                                         const std::string& fileName, const std::string& publishUri,
                                         uint64_t size) {
  VXLOG(Log::INF, "FileStorageClient uploaded file SID is [%s]", sid.c_str());
  raiseCall(
      [&](IFileStorageClient* o) { o->onUploadFinished(id, sid, fileName, publishUri, size); });
  forgetOwn(id);
}

// Own and attachment downloads both end here or in onDownloadFinished. Observers hear of the end
// before the queue moves, so they learn of it before the next download is started by it.
void FileStorageClient::onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                                        const std::string& message, const std::string& sid) {
  raiseCall([&](IFileStorageClient* o) { o->onDownloadError(id, code, detail, message, sid); });
  forgetOwn(id);
  advanceQueue(id);
}

void FileStorageClient::onDownloadStateChanged(const std::string& id,
                                               SCDownloader::DownloadState previous,
                                               SCDownloader::DownloadState current,
                                               const std::string& sid) {
  raiseCall([&](IFileStorageClient* o) { o->onDownloadStateChanged(id, previous, current, sid); });
}

void FileStorageClient::onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                                           const std::string& sid) {
  raiseCall([&](IFileStorageClient* o) { o->onDownloadProgress(id, received, total, sid); });
}

void FileStorageClient::onDownloadFinished(const std::string& id, uint64_t size,
                                           const std::string& sid) {
  raiseCall([&](IFileStorageClient* o) { o->onDownloadFinished(id, size, sid); });
  forgetOwn(id);
  advanceQueue(id);
}

// ---- the chat model's attachment transfers ----

void FileStorageClient::onUploadProgress(UCC::UI::AttachmentUploader* uploader,
                                         unsigned long sent) {
  std::string id;
  {
    Lock lock(m_lock);
    // Progress of an uploader that was never entered, or was stopped, is ignored.
    if (!m_uploaders.idOf(uploader, id)) return;
  }
  onUploadProgress(id, static_cast<uint64_t>(sent), uploader->totalBytes);
}

void FileStorageClient::onUploadError(UCC::UI::AttachmentUploader* uploader, unsigned code,
                                      int detail, const std::string& message) {
  std::string id;
  {
    Lock lock(m_lock);
    if (!m_uploaders.idOf(uploader, id)) return;
    // Erased before the report, so an observer may start another transfer under the same id while
    // handling it.
    m_uploaders.erase(uploader, id);
  }
  onUploadError(id, code, detail, message);
}

void FileStorageClient::onUploadFinished(UCC::UI::AttachmentUploader* uploader) {
  std::string id;
  {
    Lock lock(m_lock);
    if (!m_uploaders.idOf(uploader, id)) return;
    m_uploaders.erase(uploader, id);
  }
  const std::vector<UCC::UI::AttachmentMessage::ItemInfo>& items = uploader->attachment.items;
  // Stands in when the attachment has no items: the finish is still reported, with empty sid, name
  // and address.
  static const UCC::UI::AttachmentMessage::ItemInfo none;
  const UCC::UI::AttachmentMessage::ItemInfo& first = items.empty() ? none : items.front();
  onUploadFinished(id, first.sid, first.name, first.publishURI, uploader->totalBytes);
}

void FileStorageClient::onDownloadProgress(UCC::UI::AttachmentDownloader* downloader,
                                           unsigned long received) {
  std::string id;
  {
    Lock lock(m_lock);
    if (!m_downloaders.idOf(downloader, id)) return;
  }
  onDownloadProgress(id, static_cast<uint64_t>(received), downloader->totalBytes,
                     firstSid(downloader->attachment));
}

void FileStorageClient::onDownloadError(UCC::UI::AttachmentDownloader* downloader, unsigned code,
                                        int detail, const std::string& message) {
  std::string id;
  {
    Lock lock(m_lock);
    if (!m_downloaders.idOf(downloader, id)) return;
    // The entry stays in the map and at the head of the queue, so later reports still find their
    // id and no other queued download starts meanwhile.
    if (downloader->state == UCC::UI::AttachmentDownloader::DS_WAITING) {
      // The model tries again after a network error: not the end yet.
      VXLOG(Log::WRN, "FileStorageClient download %s: %s (%u, %i); retried", id.c_str(),
            message.c_str(), code, detail);
      return;
    }
    m_downloaders.erase(downloader, id);
  }
  // The sid is read from the downloader, so the report has to come before destroy().
  onDownloadError(id, code, detail, message, firstSid(downloader->attachment));
  // A failed downloader cannot be used again: a new request gets a new one.
  downloader->destroy();
}

void FileStorageClient::onDownloadFinished(UCC::UI::AttachmentDownloader* downloader) {
  std::string id;
  {
    Lock lock(m_lock);
    if (!m_downloaders.idOf(downloader, id)) return;
    // Erased under the lock together with the lookup, so one transfer cannot report its finish
    // twice.
    m_downloaders.erase(downloader, id);
  }
  // May start the next queued download before it returns; this downloader is destroyed only
  // afterwards, as its size and sid are still needed here.
  onDownloadFinished(id, downloader->totalBytes, firstSid(downloader->attachment));
  // Done with: the chat model's client lets go of it.
  downloader->destroy();
}

} // namespace FileStorage
