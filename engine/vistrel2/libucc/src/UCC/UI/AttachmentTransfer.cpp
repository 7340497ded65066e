/*
 * Carries the attachments of a chat message to and from the storage, one file at a time. The
 * transfer callbacks copy what they need and post it to the UI side, where the ui_ methods check
 * for a closed client or an ended transfer, update the progress and start the next file. An upload
 * ends in one commit of the message's meta; a download ends as finished, failed or aborted. File
 * work of a download is posted to the network loop, and posted calls hold a reference so the
 * object outlives them.
 */
#include "UCC/UI/AttachmentTransfer.h"

#include "ASIO/HTTPLogMask.h"
#include "Log/Log.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AppMeta.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/LoopRelease.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UCC {
namespace UI {

namespace {

// The static empty value lets a reference be returned even when the UI client is gone.
const QZV4D::StorageInfo& storageOf(NetClient* nc) {
  static const QZV4D::StorageInfo none;
  return nc->uiClient ? nc->uiClient->storageInfo : none;
}

// Seeks to the end to learn the size. A file that can't be opened or measured counts as 0, the
// same as an empty one.
uint64_t fileLength(const std::string& path) {
  FILE* f = Utils::fopen64UTF8(path.c_str(), "rb");
  if (!f) return 0;
  uint64_t size = 0;
  if (fseeko(f, 0, SEEK_END) == 0) {
    const off_t end = ftello(f);
    if (end > 0) size = static_cast<uint64_t>(end);
  }
  fclose(f);
  return size;
}

// The origin of a link ("scheme://host[:port]"): the rest is a credential.
std::string linkOrigin(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string();
  // The search starts after the three characters of the separator, so its own slashes don't end
  // the origin. If nothing is found, end is npos and substr returns the whole text.
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

} // namespace

void releaseTransfer(RefObj* transfer, NetClient* nc) {
  // Adopt takes over the reference the caller holds instead of adding one, so the caller must not
  // release it again.
  RefObj::Ptr<RefObj> last(transfer, RefCounting::Adopt);
  releaseOnLoop(last, *nc->ioContext);
}

// Keeps only the part after the last slash, so a name can't lead out of the target folder:
// "../a/b.txt" gives "b.txt". An empty result means unusable, as for "a/" or "..". A name with a
// NUL is refused because the C file calls would cut it there.
std::string attachmentSafeName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos)
    return std::string();
  return last;
}

// ================================================================ uploader

std::atomic<int32_t> AttachmentUploader::s_objectsCount{0};

AttachmentUploader::AttachmentUploader(NetClient* nc, TransactionAction* t)
    : QZV4D::SCUploader(*nc->ioContext, storageOf(nc)), netClient(nc), transaction(t) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::AttachmentUploader[%p]::AttachmentUploader()",
        static_cast<void*>(this));
}

AttachmentUploader::~AttachmentUploader() {
  VXLOG(Log::MA1, "UCC::UI::AttachmentUploader[%p]::~AttachmentUploader()",
        static_cast<void*>(this));
  s_objectsCount.fetch_sub(1);
}

uint64_t AttachmentUploader::messageTs() const {
  return transaction ? transaction->message->ts : 0;
}

// Wraps the paths in a request where every file has the same kind, then takes the common route
// below.
void AttachmentUploader::start(const std::vector<std::string>& paths, uint32_t kind,
                               const std::string&) {
  SendMessageRequest r;
  for (const std::string& p : paths)
    r.addAttachment(p, kind);
  start(r);
}

void AttachmentUploader::start(const SendMessageRequest& r) {
  if (r.files.empty()) {
    // Nothing to send: the message ends at once, as failed.
    VXLOG(Log::PNC, "UCC::UI::AttachmentUploader[%p] start without files",
          static_cast<void*>(this));
    commitFail();
    return;
  }
  // The message has one kind, so the first file's kind stands for all of them.
  attachment.kind = r.files[0].kind;
  if (AClient* ui = netClient->uiClient) attachment.device = ui->deviceKey;
  std::vector<std::string> paths;
  std::string names;
  for (const SendMessageRequest::FileInfo& f : r.files) {
    files.push_back(FileInfo{f.path, f.name, f.kind});
    paths.push_back(f.path);
    AttachmentMessage::ItemInfo item;
    item.status = AttachmentMessage::AS_PENDING;
    item.name = f.name;
    // The size is taken once, here. Later progress and totalBytes rely on it, and an unreadable
    // file adds 0.
    item.size = fileLength(f.path);
    attachment.items.push_back(item);
    if (!names.empty()) names += ", ";
    names += f.name;
    totalBytes += item.size;
  }
  // Both texts are made before the transfer starts, so the transaction has a failed meta at hand
  // from the beginning. serialize appends, hence two separate strings. The statuses are set back
  // to pending afterwards because the same items are updated as the files go up.
  std::string pendingMeta, failedMeta;
  attachment.serialize(pendingMeta);
  for (auto& i : attachment.items)
    i.status = AttachmentMessage::AS_FAILED;
  attachment.serialize(failedMeta);
  for (auto& i : attachment.items)
    i.status = AttachmentMessage::AS_PENDING;
  AMessage* m = transaction->message;
  MsgAppData* previous = m->appData;
  // The message owns this raw pointer. The new data is in place before the old is deleted, so the
  // message doesn't point to freed memory.
  m->appData = new UploaderAppData(paths);
  if (previous) {
    VXLOG(Log::PNC, "UCC::UI Replace APP data for message %p from %p to %p", static_cast<void*>(m),
          static_cast<void*>(previous), static_cast<void*>(m->appData));
    delete previous;
  }
  transaction->init(names, pendingMeta, failedMeta);
  startCurrentPart();
}

// Uploads the file at currentIndex, or commits once the index has passed the last file. It is
// called by start and again after each finished file.
void AttachmentUploader::startCurrentPart() {
  if (aborted || committed) return;
  if (currentIndex >= files.size()) {
    commitOk();
    return;
  }
  resetUploader();
  // The busy signal is raised once for the whole upload, at the first file; doCommit lowers it if
  // m_busy is set.
  if (currentIndex == 0 && !m_busy) {
    m_busy = true;
    netClient->ui_ioChanged(true);
  }
  const FileInfo& f = files[currentIndex];
  // An exception here means the upload didn't start, so the failure is reported and committed
  // directly instead of waiting for a state change.
  try {
    upload(Utils::EString(f.path), Utils::EString(f.name));
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "UCC::UI::AttachmentUploader[%p] fail 0, 0: %s", static_cast<void*>(this),
          e.what());
    if (netClient->uiClient) netClient->ui_onUploadError(this, 0, 0, e.what());
    commitFail();
  }
}

void AttachmentUploader::abort() {
  close();
  if (aborted || committed) return;
  // The flag is set before the commit so that UI calls already queued for this upload are ignored
  // when they run.
  aborted = true;
  // Once the UI client has closed nobody waits for the commit.
  if (!netClient->uiClient) return;
  VXLOG(Log::DBG, "UCC::UI::AttachmentUploader[%p] aborted", static_cast<void*>(this));
  commitFail();
}

void AttachmentUploader::onUploadError(unsigned category, int code, const char* text) {
  if (Log::Logger::isEnabled(Log::FLT)) {
    // At most 2048 bytes of the response are logged, and only after the secrets in them are
    // masked.
    const unsigned n = recvBuffer.size() < 2048 ? recvBuffer.size() : 2048;
    const std::string data = ASIO::HTTPLogMask::maskBodySecrets(std::string(recvBuffer.data(), n));
    Log::Logger::_sPrintf(Log::FLT, __FILE__, __LINE__,
                          "UCC::UI::AttachmentUploader[%p] fail %u, %i: %s. Data: [%.*s]",
                          static_cast<void*>(this), category, code, text ? text : "",
                          static_cast<int>(data.size()), data.data());
  }
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  RefObj::Ptr<AttachmentUploader> self(this);
  // The text is copied because the posted call runs after this callback has returned and its
  // pointer may be gone.
  const std::string t = text ? text : "";
  ui->ioPostUICall([self, category, code, t]() mutable {
    self->ui_onUploadError(category, code, t);
    releaseOnLoop(self, *self->netClient->ioContext);
  });
}

void AttachmentUploader::onUploadStateChanged(UploadState previous) {
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  RefObj::Ptr<AttachmentUploader> self(this);
  // The state is read now and passed by value, since it may have moved on by the time the UI call
  // runs.
  const UploadState current = state.load();
  ui->ioPostUICall([self, current, previous] { self->ui_onUploadStateChanged(current, previous); });
}

void AttachmentUploader::onUploadProgress(unsigned long bytes) {
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  RefObj::Ptr<AttachmentUploader> self(this);
  const uint64_t b = bytes;
  ui->ioPostUICall([self, b]() mutable {
    self->ui_onUploadProgress(b);
    releaseOnLoop(self, *self->netClient->ioContext);
  });
}

// Only logs and reports. The failed commit comes from the Failed state in ui_onUploadStateChanged.
void AttachmentUploader::ui_onUploadError(uint32_t category, int code, const std::string& text) {
  VXLOG(Log::FLT, "UCC::UI::AttachmentUploader[%p] fail %u, %i: %s", static_cast<void*>(this),
        category, code, text.c_str());
  if (aborted || committed || !netClient->uiClient) return;
  netClient->ui_onUploadError(this, category, code, text);
}

void AttachmentUploader::ui_onUploadStateChanged(UploadState current, UploadState previous) {
  VXLOG(Log::DBG, "UCC::UI::AttachmentUploader[%p] state changed %u => %u",
        static_cast<void*>(this), static_cast<unsigned>(previous), static_cast<unsigned>(current));
  if (!netClient->uiClient || aborted || committed) return;
  if (current == Failed) {
    commitFail();
  } else if (current == Done && currentIndex < attachment.items.size()) {
    AttachmentMessage::ItemInfo& item = attachment.items[currentIndex];
    item.status = AttachmentMessage::AS_READY;
    // The sid and link must be taken from the parser before startCurrentPart, which resets the
    // uploader for the next file.
    item.sid = parser.fileSid;
    item.publishURI = parser.publishUri;
    // The finished file moves into finishedBytes at its full size and currentBytes returns to 0,
    // so it isn't counted twice.
    finishedBytes += item.size;
    currentBytes = 0;
    ++currentIndex;
    startCurrentPart();
  }
}

// The request body is larger than the file, and the surplus is treated as sent first. With a size
// of 1000 and a contentLength of 1200 the overhead is 200: 150 sent gives 0, 700 gives 500 and
// 1200 gives 1000. An unknown length counts as no overhead, and the result is capped at the file
// size.
void AttachmentUploader::ui_onUploadProgress(uint64_t sent) {
  if (!netClient->uiClient || aborted || committed) return;
  const uint64_t size =
      currentIndex < attachment.items.size() ? attachment.items[currentIndex].size : 0;
  const uint64_t body = contentLength > 0 ? static_cast<uint64_t>(contentLength) : 0;
  const uint64_t overhead = body > size ? body - size : 0;
  currentBytes = sent > overhead ? sent - overhead : 0;
  if (currentBytes > size) currentBytes = size;
  netClient->ui_onUploadProgress(this, finishedBytes + currentBytes);
}

void AttachmentUploader::commitOk() {
  VXLOG(Log::DBG, "UCC::UI::AttachmentUploader[%p] commit as OK", static_cast<void*>(this));
  for (auto& i : attachment.items)
    i.status = AttachmentMessage::AS_READY;
  doCommit();
}

// Files already uploaded keep their ready status. If the second of three fails, the items are
// ready, failed, failed, and AttachmentMessage::status reports failed.
void AttachmentUploader::commitFail() {
  VXLOG(Log::DBG, "UCC::UI::AttachmentUploader[%p] commit as fail", static_cast<void*>(this));
  for (auto& i : attachment.items)
    if (i.status != AttachmentMessage::AS_READY) i.status = AttachmentMessage::AS_FAILED;
  doCommit();
}

void AttachmentUploader::doCommit() {
  // Abort, an error and the last file can all lead here; the first one wins and later calls do
  // nothing.
  if (committed) return;
  committed = true;
  // This reference keeps the uploader alive through the calls below, which may drop others, and is
  // then handed to the loop for release.
  RefObj::Ptr<AttachmentUploader> hold(this);
  boost::asio::io_context& io = *netClient->ioContext;
  std::string meta;
  attachment.serialize(meta);
  if (transaction) transaction->commit(meta);
  netClient->ui_onUploaderFinished(this);
  if (m_busy) {
    m_busy = false;
    netClient->ui_ioChanged(false);
  }
  releaseOnLoop(hold, io);
}

// ============================================================== downloader

std::atomic<int32_t> AttachmentDownloader::s_objectsCount{0};

// The wait is the client's downloadRetryMs, or 5000 without a client. It doesn't grow with
// retryCount.
void AttachmentDownloader::Timer::restart() {
  ++retryCount;
  AClient* ui = netClient->uiClient;
  start(ui ? ui->downloadRetryMs : 5000);
}

// A tick counts only while the downloader still waits. After an abort, or once the destructor has
// cleared the back pointer, it does nothing.
bool AttachmentDownloader::Timer::onTick() {
  if (!downloader || downloader->state != DS_WAITING) return false;
  downloader->state = DS_DOWNLOADING;
  downloader->retry();
  return false;
}

AttachmentDownloader::AttachmentDownloader(NetClient* nc, AMessage* m, int index)
    : QZV4D::SCDownloader(*nc->ioContext, storageOf(nc)), netClient(nc), message(m),
      messageTs(m->ts), attachment(m), retryTimer(new Timer(nc, this)) {
  // The message is held for the downloader's lifetime; the destructor releases it.
  message->addRef();
  key.ts = m->ts;
  key.index = index;
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::AttachmentDownloader[%p]::AttachmentDownloader(%lu, %i)",
        static_cast<void*>(this), static_cast<unsigned long>(key.ts), index);
}

AttachmentDownloader::~AttachmentDownloader() {
  VXLOG(Log::MA1, "UCC::UI::AttachmentDownloader[%p]::~AttachmentDownloader(%lu, %i)",
        static_cast<void*>(this), static_cast<unsigned long>(key.ts), key.index);
  message->release();
  // The timer is reference counted and may outlive this object, so its back pointer is cleared
  // before it is stopped and released.
  retryTimer->downloader = nullptr;
  retryTimer->stop();
  retryTimer->release();
  s_objectsCount.fetch_sub(1);
}

// Saves one item under exactly this path. Setting filePath is what makes io_runFirstPart write a
// temporary file and rename it later.
void AttachmentDownloader::saveAS(const std::string& path, uint32_t index) {
  VXLOG(Log::INF, "UCC::UI::AttachmentDownloader[%p]::saveAS(%s, %u) ...", static_cast<void*>(this),
        path.c_str(), index);
  if (state != DS_IDLE) {
    VXLOG(Log::PNC, "Attachmet [%s] downloader already in state %i", path.c_str(),
          static_cast<int>(state));
    return;
  }
  filePath = path;
  queue.push_back(index);
  doStartDownload();
}

// Saves one item into a folder under its own name, or under a numbered one if that is taken.
void AttachmentDownloader::saveTo(const std::string& f, uint32_t index) {
  VXLOG(Log::INF, "UCC::UI::AttachmentDownloader[%p]::saveTo(%s, %u) ...", static_cast<void*>(this),
        f.c_str(), index);
  if (state != DS_IDLE) {
    VXLOG(Log::PNC, "Attachmet [%s] downloader already in state %i", f.c_str(),
          static_cast<int>(state));
    return;
  }
  folder = f;
  queue.push_back(index);
  doStartDownload();
}

void AttachmentDownloader::saveAllTo(const std::string& f) {
  VXLOG(Log::INF, "UCC::UI::AttachmentDownloader[%p]::saveAllTo(%s) ...", static_cast<void*>(this),
        f.c_str());
  if (state != DS_IDLE) {
    VXLOG(Log::PNC, "Attachmet [%s] downloader already in state %i", f.c_str(),
          static_cast<int>(state));
    return;
  }
  folder = f;
  // Every item is queued, and they are saved one after another in this order.
  for (uint32_t i = 0; i < attachment.items.size(); ++i)
    queue.push_back(i);
  doStartDownload();
}

void AttachmentDownloader::doStartDownload() {
  // Indexes past the items add nothing to the total.
  for (uint32_t i : queue)
    if (i < attachment.items.size()) totalBytes += attachment.items[i].size;
  state = DS_DOWNLOADING;
  // Raised once for the whole queue. Each way to an end, whether finished, failed or aborted,
  // lowers it once.
  netClient->ui_ioChanged(true);
  if (queue.empty()) {
    // Nothing to save: finished at once.
    state = DS_FINISHED;
    netClient->ui_ioChanged(false);
    netClient->ui_onDownloaderFinished(this);
    return;
  }
  boost::asio::post(*netClient->ioContext,
                    [self = RefObj::Ptr<AttachmentDownloader>(this)] { self->io_runFirstPart(); });
}

void AttachmentDownloader::io_runFirstPart() {
  if (queue.empty()) return;
  const uint32_t i = queue.front();
  static const AttachmentMessage::ItemInfo none;
  // An index out of range yields an empty item, whose empty name is refused below when saving to a
  // folder.
  const AttachmentMessage::ItemInfo& item =
      i < attachment.items.size() ? attachment.items[i] : none;
  resetSCDownloader();
  m_finalPath.clear();
  m_currentFile.clear();
  int fd = -1;
  std::string target;
  if (!filePath.empty()) {
    // The whole file appears at the path only once complete.
    std::string tmpl = filePath + ".part-XXXXXX";
    // mkostemp replaces the X characters in place, so it needs a writable buffer that ends in NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
      // errno is copied at once, before later calls can change it.
      const int e = errno;
      postUIError(QZV4D::ErrorLocalFileRead, e, strerror(e));
      return;
    }
    // mkostemp creates the file for its owner only; this gives it the mode that files saved to a
    // folder ask for.
    fchmod(fd, 0644);
    target = buf.data();
    m_finalPath = filePath;
  } else {
    const std::string name = attachmentSafeName(item.name);
    if (name.empty()) {
      postUIError(QZV4D::ErrorLocalFileRead, EINVAL, "Unusable file name");
      return;
    }
    const size_t dot = name.find_last_of('.');
    // A leading dot doesn't start an extension. "a.tar.gz" splits into "a.tar" and ".gz", so its
    // first alternative is "a.tar (1).gz", while ".profile" becomes ".profile (1)".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (unsigned k = 0; k < 1000 && fd < 0; ++k) {
      target = folder + "/" + (k ? stem + " (" + std::to_string(k) + ")" + ext : name);
      // O_EXCL makes the check for a free name and the creation one step, so an existing file is
      // not overwritten. EEXIST moves on to the next number and any other error ends the search.
      // If all 1000 names are taken, EEXIST is what gets reported.
      fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      const int e = errno;
      postUIError(QZV4D::ErrorLocalFileRead, e, strerror(e));
      return;
    }
  }
  m_currentFile = target;
  file = fd;
  expectedSize = item.size;
  try {
    // A publish link is preferred; the sid is used only when there is none.
    if (!item.publishURI.empty()) {
      VXLOG(Log::EVT, "UCC::UI::AttachmentDownloader[%p] try save file [%s] from URL [%s]",
            static_cast<void*>(this), target.c_str(), linkOrigin(item.publishURI).c_str());
      downloadByPublishURL(Utils::EString(target), Utils::EString(item.publishURI));
    } else {
      VXLOG(Log::EVT, "UCC::UI::AttachmentDownloader[%p] try save file [%s] by SID [%s]",
            static_cast<void*>(this), target.c_str(), item.sid.c_str());
      download(Utils::EString(target), Utils::EString(item.sid));
    }
  } catch (const std::exception& e) {
    // The file was created above, so it is removed if the download can't start. Clearing the name
    // keeps a later io_removeFile from deleting by it again.
    closeFile();
    ::unlink(target.c_str());
    m_currentFile.clear();
    postUIError(QZV4D::ErrorOther, 0, e.what());
  }
}

void AttachmentDownloader::postUIError(uint32_t category, int code, const std::string& text) {
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  RefObj::Ptr<AttachmentDownloader> self(this);
  // The path is copied here and stored in m_uiTarget by the posted call, so the UI side logs its
  // own copy.
  const std::string target = localPath;
  ui->ioPostUICall([self, category, code, text, target]() mutable {
    self->m_uiTarget = target;
    self->ui_onDownloadError(category, code, text);
    releaseOnLoop(self, *self->netClient->ioContext);
  });
}

// Deletes the file in progress, if there is one. A saved file is out of reach because its name was
// cleared from m_currentFile.
void AttachmentDownloader::io_removeFile() {
  closeFile();
  if (!m_currentFile.empty()) {
    Utils::unlinkUTF8(m_currentFile.c_str());
    m_currentFile.clear();
  }
}

void AttachmentDownloader::abort() {
  if (state == DS_WAITING || state == DS_DOWNLOADING) {
    // The state changes before close, so errors or state changes that closing may bring are
    // ignored on the UI side.
    state = DS_ABORTED;
    close();
    boost::asio::post(*netClient->ioContext,
                      [self = RefObj::Ptr<AttachmentDownloader>(this)] { self->io_removeFile(); });
    // Sent only when the download was waiting or running; a finished or failed one has already
    // lowered the signal.
    netClient->ui_ioChanged(false);
  }
  retryTimer->stop();
}

void AttachmentDownloader::destroy() {
  abort();
  netClient->ui_closeDownloader(this);
}

void AttachmentDownloader::onDownloadError(unsigned category, int code, const char* text) {
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
  postUIError(category, code, text ? text : "");
}

void AttachmentDownloader::onDownloadStateChanged(DownloadState previous) {
  // The qualified name is needed because this class has its own state member, which hides that of
  // the base.
  const DownloadState current = QZV4D::SCDownloader::state.load();
  if (current == Done && !m_currentFile.empty()) {
    if (!m_finalPath.empty()) {
      // The temporary file lies beside its target, so the rename stays in one folder and replaces
      // an older file in one step. If it fails, Done isn't posted: the error ends the download and
      // the queue doesn't advance.
      if (::rename(m_currentFile.c_str(), m_finalPath.c_str()) != 0) {
        const int e = errno;
        Utils::unlinkUTF8(m_currentFile.c_str());
        m_currentFile.clear();
        postUIError(QZV4D::ErrorLocalFileWrite, e, strerror(e));
        return;
      }
      m_lastSaved = m_finalPath;
    } else {
      m_lastSaved = m_currentFile;
    }
    // A saved item stays whatever happens to the items after it.
    m_currentFile.clear();
  }
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  RefObj::Ptr<AttachmentDownloader> self(this);
  // The path travels with the call, so the UI side doesn't read m_lastSaved, which the next file
  // may change.
  const std::string saved = current == Done ? m_lastSaved : std::string();
  ui->ioPostUICall([self, current, previous, saved]() mutable {
    if (current == Done) self->savedPath = saved;
    self->ui_onDownloadStateChanged(current, previous);
    releaseOnLoop(self, *self->netClient->ioContext);
  });
}

void AttachmentDownloader::onDownloadProgress(unsigned long bytes) {
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  RefObj::Ptr<AttachmentDownloader> self(this);
  const uint64_t b = bytes;
  ui->ioPostUICall([self, b]() mutable {
    self->ui_onDownloadProgress(b);
    releaseOnLoop(self, *self->netClient->ioContext);
  });
}

void AttachmentDownloader::ui_onDownloadStateChanged(DownloadState current, DownloadState) {
  if (!netClient->uiClient || state == DS_ABORTED || state == DS_FAILED) return;
  if (current == Done) {
    finishedBytes += currentBytes;
    currentBytes = 0;
    // The finished entry is removed before the next run is posted, because io_runFirstPart works
    // on the front of the queue.
    if (!queue.empty()) queue.pop_front();
    if (queue.empty()) {
      state = DS_FINISHED;
      netClient->ui_ioChanged(false);
      netClient->ui_onDownloaderFinished(this);
    } else {
      boost::asio::post(*netClient->ioContext, [self = RefObj::Ptr<AttachmentDownloader>(this)] {
        self->io_runFirstPart();
      });
    }
  } else if (current == Transferring) {
    // Data is flowing again, so the count covers only attempts in a row without a transfer.
    retryTimer->retryCount = 0;
  }
}

void AttachmentDownloader::ui_onDownloadError(uint32_t category, int code,
                                              const std::string& text) {
  if (!netClient->uiClient || state == DS_ABORTED || state == DS_FAILED || state == DS_FINISHED)
    return;
  VXLOG(Log::FLT, "UCC::UI::AttachmentDownloader[%p] [%s] error %u, %i: %s",
        static_cast<void*>(this), m_uiTarget.c_str(), category, code, text.c_str());
  // A network error keeps the partial file and the busy signal, and the timer calls retry later.
  // Any other error is final. Both are reported to the client.
  if (category == QZV4D::ErrorNetwork) {
    state = DS_WAITING;
    retryTimer->restart();
  } else {
    state = DS_FAILED;
    // No partial file is left behind.
    boost::asio::post(*netClient->ioContext,
                      [self = RefObj::Ptr<AttachmentDownloader>(this)] { self->io_removeFile(); });
    netClient->ui_ioChanged(false);
  }
  netClient->ui_onDownloaderError(this, category, code, text);
}

void AttachmentDownloader::ui_onDownloadProgress(uint64_t bytes) {
  if (!netClient->uiClient || state == DS_ABORTED) return;
  currentBytes = bytes;
  // Adds the files already saved: with 1000 bytes finished and 250 of the current one, 1250 is
  // reported.
  netClient->ui_onDownloaderProgress(this, finishedBytes + bytes);
}

} // namespace UI
} // namespace UCC
