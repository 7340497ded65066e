#include "UCC/UI/NetClient.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/ResolvTask.h"
#include "UCC/UI/Resolver.h"
#include "UCC/UI/Search.h"
#include "UCC/UI/UCCListener.h"
#include "Utils/HRClock.h"
#include "Utils/ThreadAffinity.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/container/small_vector.hpp>

#include <ctime>
#include <exception>
#include <mutex>

namespace UCC {
namespace UI {

std::atomic<uint32_t> NetClient::s_serialCounter{0};

// Steps waiting for one posted call: task steps and busy-count changes, in
// the order the chat io_context handed them over. The tasks are held by
// the batch (free once the resolver let them go) and the changes are plain
// entries, so neither a message nor a request costs an entry of its own in
// the application's queue.
struct NetClient::UISteps : RefObj {
  struct Step {
    ResolvTask* task; // counted; null for a busy-count change
    bool busy;
  };
  ~UISteps() override {
    // The call was dropped unrun (the application's queue went first), or
    // a step threw past the rest: what was not run is let go.
    for (Step& s : steps)
      if (s.task) s.task->release();
  }
  void run(NetClient* nc) {
    {
      // Closed: nothing joins after this, so the steps are read unlocked.
      Utils::LockGuard<Utils::Mutex> g(mutex);
      open = false;
    }
    for (Step& s : steps) {
      ResolvTask* t = s.task;
      s.task = nullptr;
      try {
        if (t)
          t->ui_safeExec(nc);
        else
          nc->ui_ioChanged(s.busy);
      } catch (const std::exception& e) {
        // One step's failure must not lose the steps after it.
        VXLOG(Log::PNC, "Error in ResolvTask UI step: %s", e.what());
      }
      if (t) {
        t->next = nullptr;
        t->release();
      }
    }
  }

  Utils::Mutex mutex;
  // Joined under the lock while open; read unlocked once closed.
  boost::container::small_vector<Step, 16> steps;
  bool open VX_GUARDED_BY(mutex) = true; // the posted call has not taken the steps yet
  uint64_t serial = 0; // the UI client's call number of the posted call (set before it is)
};

NetClient::NetClient(boost::asio::io_context& ctx, AClient* ui, uint32_t flags)
    : serial(s_serialCounter.fetch_add(1) + 1), clientFlags(flags), ioContext(&ctx), uiClient(ui) {
  VXLOG(Log::MA1, "UCC::UI::NetClient[%p]::NetClient()", static_cast<void*>(this));
  uccClient =
      RefObj::Ptr<Client>(new Client(ctx, new UCCListener(this), false), RefCounting::Adopt);
  uccClient->requestUserData(1);
  resolver = RefObj::Ptr<Resolver>(ui->io_createResolver(this), RefCounting::Adopt);
  if (UCCDbgPlugin::s_instance) UCCDbgPlugin::s_instance->addClient(this);
}

NetClient::~NetClient() {
  VXLOG(Log::MA1, "UCC::UI::NetClient[%p]::~NetClient()", static_cast<void*>(this));
  if (UCCDbgPlugin::s_instance) UCCDbgPlugin::s_instance->delClient(this);
  if (uccClient) VXLOG(Log::PNC, "Destroy UCC::UI::NetClient client with live UCC client");
  if (uiClient) VXLOG(Log::PNC, "Destroy UCC::UI::NetClient with live UI client");
  if (resolver) VXLOG(Log::PNC, "Destroy UCC::UI::NetClient with live resolver");
}

void NetClient::io_postUIStep(ResolvTask* task) {
  VX_DCHECK_ON(ioContext);
  if (!uiClient) {
    task->release();
    return;
  }
  task->next = nullptr;
  io_postStep(task, false);
}

void NetClient::io_postStep(ResolvTask* task, bool busy) {
  VX_DCHECK_ON(ioContext);
  AClient* ui = uiClient;
  if (UISteps* b = uiSteps.get()) {
    // Joins the batch only while its call is still the last one posted and
    // has not started: the UI thread then sees the same order of calls.
    Utils::LockGuard<Utils::Mutex> g(b->mutex);
    if (b->open && b->serial == ui->uiCallSerial.load()) {
      b->steps.push_back(UISteps::Step{task, busy});
      return;
    }
  }
  RefObj::Ptr<UISteps> b(new UISteps(), RefCounting::Adopt);
  b->steps.push_back(UISteps::Step{task, busy});
  b->serial = ui->uiCallSerial.fetch_add(1) + 1;
  uiSteps = b;
  RefObj::Ptr<NetClient> self(this);
  ui->ioPostUICall([self, b] { b->run(self.get()); });
}

// ---------------------------------------------------------------- UI side

void NetClient::ui_connect(const ConnectionInfo& info) {
  anonymous = info.login.empty() && info.password.empty();
  uccClient->connect(info);
}

void NetClient::ui_connectionChanged(ConnectionState state) {
  AClient* ui = uiClient;
  if (!ui) return;
  if (state == CS_LOGGED_IN) {
    if (!ui->myUID) ui->myUID = myUID;
    ui->onConnectionChanged(state);
  } else if (state == CS_ESTABLISHED) {
    if (!ui->myUID) ui->myUID = myUID;
    if (ui->usersList) ui->usersList->onClientConnected();
    ui->onConnectionChanged(state);
    if (uiClient) ui->onConnected();
  } else {
    ui->onConnectionChanged(state);
    if (state == CS_DISCONNECTED && uiClient) {
      ui->onDisconnected();
      if (ui->usersList) ui->usersList->onClientDisconnected();
    }
  }
}

void NetClient::ui_onServerTime(uint64_t t, uint32_t takenAt) {
  if (uiClient) uiClient->onServerTime(t, takenAt);
}

void NetClient::ui_onPhoneNumberLookupResponse(const PhoneNumberLookupResponse& r) {
  if (uiClient) uiClient->onPhoneNumberLookupResponse(r);
}

void NetClient::ui_ioChanged(bool busy) {
  AClient* ui = uiClient;
  if (!ui) return;
  if (busy) {
    if (++ui->busyCount == 1) ui->onIOChanged(true);
  } else {
    if (--ui->busyCount == 0) ui->onIOChanged(false);
  }
}

void NetClient::ui_onNewUploader(AttachmentUploader* u) {
  if (uiClient)
    uiClient->onNewUploader(u);
  else
    releaseTransfer(u, this);
}

void NetClient::ui_onUploaderSentTime(uint64_t newTs, uint64_t oldTs) {
  if (uiClient) uiClient->onUploaderSentTime(newTs, oldTs);
}

void NetClient::ui_onUploaderFinished(AttachmentUploader* u) {
  if (uiClient) uiClient->onUploaderFinished(u);
}

void NetClient::ui_onUploadError(AttachmentUploader* u, uint32_t category, int code,
                                 const std::string& text) {
  if (uiClient) uiClient->onUploadError(u, category, code, text);
}

void NetClient::ui_onUploadProgress(AttachmentUploader* u, uint64_t bytes) {
  if (uiClient) uiClient->onUploadProgress(u, bytes);
}

void NetClient::ui_onDownloaderError(AttachmentDownloader* d, uint32_t category, int code,
                                     const std::string& text) {
  if (uiClient) uiClient->onDownloadError(d, category, code, text);
}

void NetClient::ui_onDownloaderFinished(AttachmentDownloader* d) {
  if (uiClient) uiClient->onDownloadFinished(d);
}

void NetClient::ui_onDownloaderProgress(AttachmentDownloader* d, uint64_t bytes) {
  if (uiClient) uiClient->onDownloadProgress(d, bytes);
}

void NetClient::ui_closeDownloader(AttachmentDownloader* d) {
  if (AClient* ui = uiClient) {
    auto it = ui->downloaders.find(d->key);
    if (it != ui->downloaders.end() && it->second == d) {
      ui->downloaders.erase(it);
      releaseTransfer(d, this);
      return;
    }
  }
  VXLOG(Log::PNC, "UCC:: Attachment downloader %p %lu %i not found in client map",
        static_cast<void*>(d), static_cast<unsigned long>(d->key.ts), d->key.index);
}

void NetClient::ui_addSearchRequest(ASearchRequest* r) {
  AClient* ui = uiClient;
  if (!ui) return;
  r->addRef();
  r->prevRequest = ui->searchTail;
  r->nextRequest = nullptr;
  (ui->searchTail ? ui->searchTail->nextRequest : ui->searchHead) = r;
  ui->searchTail = r;
}

void NetClient::ui_delSearchRequest(ASearchRequest* r) {
  AClient* ui = uiClient;
  if (!ui) {
    VXLOG(Log::DBG, "UCC::UI::NetClient::ui_delSearchRequest - ignored for closed client");
    return;
  }
  bool listed = false;
  for (ASearchRequest* p = ui->searchHead; p && !listed; p = p->nextRequest)
    listed = p == r;
  if (!listed) return;
  (r->prevRequest ? r->prevRequest->nextRequest : ui->searchHead) = r->nextRequest;
  (r->nextRequest ? r->nextRequest->prevRequest : ui->searchTail) = r->prevRequest;
  r->prevRequest = r->nextRequest = nullptr;
  r->release();
}

RequestTrackersMap* NetClient::ui_rtm() {
  return uiClient ? &uiClient->requestTrackers : nullptr;
}

bool NetClient::ui_isReady() const {
  return uiClient && uiClient->ready;
}

void NetClient::ui_getUUID(std::string& out) {
  const ContactInfo::Ptr me = uccClient ? uccClient->myContactInfo() : ContactInfo::Ptr();
  char b[64];
  snprintf(b, sizeof(b), "%04x%08x%04x%016lx%08x",
           static_cast<unsigned>(Utils::HRClock::msec64() & 0xffff), me ? me->aid : 0u,
           random.next(), static_cast<unsigned long>(myUID), static_cast<unsigned>(time(nullptr)));
  out += b;
}

void NetClient::ui_tryUpdateSyncTime(uint64_t t) {
  if (uiClient) uiClient->tryUpdateSyncTime(t);
}

void NetClient::ui_close() {
  if (!uiClient) {
    VXLOG(Log::DBG, "UCC::UI::NetClient[%p]::uiClose() already closed, ignore",
          static_cast<void*>(this));
    return;
  }
  VXLOG(Log::DBG, "UCC::UI::NetClient[%p]::uiClose() ....", static_cast<void*>(this));
  if (ioContext->stopped()) {
    // Nobody runs the chat io_context any more (the application stops its
    // thread at exit): close on this thread, nothing can race it.
    ui_closeInline();
  } else {
    RefObj::Ptr<NetClient> self(this);
    boost::asio::post(*ioContext, [self] { self->io_close(); });
    closeBarrier.wait();
  }
  VXLOG(Log::DBG, "UCC::UI::NetClient[%p]::uiClose() no more callbacks expected",
        static_cast<void*>(this));
}

void NetClient::ui_closeInline() {
  VXLOG(Log::DBG, "UCC::UI::NetClient[%p]::io_close() ....", static_cast<void*>(this));
  if (UCCDbgPlugin::s_instance) UCCDbgPlugin::s_instance->delClient(this);
  uiClient = nullptr;
  if (uccClient) {
    // A posted close would never run: a live connection would keep the
    // protocol client alive for good.
    uccClient->closeOnStoppedLoop();
    uccClient.reset();
  }
  if (resolver) {
    resolver->stop();
    resolver.reset();
  }
}

// ---------------------------------------------------------------- io side

// A request starts and ends a busy mark for every message sent: the change
// rides with the task steps around it (same order, one posted call for all).
void NetClient::io_incIO() {
  VX_DCHECK_ON(ioContext);
  if (uiClient) io_postStep(nullptr, true);
}

void NetClient::io_decIO() {
  VX_DCHECK_ON(ioContext);
  if (uiClient) io_postStep(nullptr, false);
}

void NetClient::io_onError(Error* error) {
  VX_DCHECK_ON(ioContext);
  if (!uiClient) return;
  RefObj::Ptr<NetClient> self(this);
  RefObj::Ptr<Error> e(error);
  uiClient->postUICall([self, e] {
    if (self->uiClient) self->uiClient->onError(e.get());
  });
}

void NetClient::io_connectionChanged(ConnectionState state) {
  VX_DCHECK_ON(ioContext);
  if (!uiClient) return;
  RefObj::Ptr<NetClient> self(this);
  switch (state) {
  case CS_ESTABLISHED:
    // A login answered at once skips the logged-in state: verify here.
    if (!uidChecked && !io_verifyUID()) return;
    uidChecked = false;
    VXLOG(Log::INF, "UCC::UI::NetClient[%p] client established", static_cast<void*>(this));
    loggedIn = connected = syncInProgress = true;
    resolver->onClientConnected();
    resolver->putTask(new LoginOkTask());
    favorites.onClientConnected();
    io_decIO();
    return;
  case CS_LOGGED_IN:
    uidChecked = true;
    io_verifyUID();
    break;
  case CS_DISCONNECTED:
    uidChecked = false;
    syncInProgress = false;
    if (connected) {
      loggedIn = connected = false;
    } else {
      io_decIO();
    }
    resolver->onClientDisconnected();
    favorites.onClientDisconnected();
    break;
  default:
    break;
  }
  if (uiClient) uiClient->postUICall([self, state] { self->ui_connectionChanged(state); });
}

bool NetClient::io_verifyUID() {
  VX_DCHECK_ON(ioContext);
  if (!myUID) {
    myUID = uccClient->myUID();
    VXLOG(Log::INF, "UCC::NetClient assign UID %lu", static_cast<unsigned long>(myUID));
  }
  const uint64_t uid = uccClient->myUID();
  if (uid == myUID) {
    loggedIn = true;
    return true;
  }
  VXLOG(Log::PNC, "My UID changed from %lu to %lu", static_cast<unsigned long>(myUID),
        static_cast<unsigned long>(uid));
  // A client object serves one account: no automatic retry of a login that
  // would be refused the same way each time.
  RefObj::Ptr<NetClient> self(this);
  uiClient->postUICall([self] {
    if (self->uiClient) self->uiClient->autoReconnect = false;
  });
  RefObj::Ptr<Error> e(new Error(3), RefCounting::Adopt);
  e->category = 1;
  e->message = "UID verification";
  e->code = 0x10005;
  e->details = "UID changed for client object";
  io_onError(e.get());
  uccClient->disconnect();
  return false;
}

void NetClient::io_onServerTime(uint64_t t, uint32_t takenAt) {
  VX_DCHECK_ON(ioContext);
  if (!uiClient) return;
  RefObj::Ptr<NetClient> self(this);
  uiClient->postUICall([self, t, takenAt] { self->ui_onServerTime(t, takenAt); });
}

void NetClient::io_onSyncDone() {
  VX_DCHECK_ON(ioContext);
  syncInProgress = false;
}

void NetClient::ui_requestChatResolve(const UCP::ChatID& id) {
  RefObj::Ptr<NetClient> self(this);
  boost::asio::post(*ioContext, [self, id] { self->io_requestChatResolve(id); });
}

void NetClient::io_requestChatResolve(const UCP::ChatID& id) {
  VX_DCHECK_ON(ioContext);
  if (!uiClient || !resolver) return;
  VXLOG(Log::DBG, "UCC::UI request resolve chat %s", logCid(id).c_str());
  resolver->requestChat(id, 0);
}

void NetClient::io_dropChat(const UCP::ChatID& id) {
  VX_DCHECK_ON(ioContext);
  if (!uiClient || !uccClient) return;
  if (AChatInfo* info = resolver ? resolver->findChat(id) : nullptr)
    info->markAsRemoved();
  else
    VXLOG(Log::DBG, "UCC:: ChatInfo not found for drop chat %s", logCid(id).c_str());
  uccClient->dropChatHistory(id, 0, true);
}

void NetClient::io_close() {
  VX_DCHECK_ON(ioContext);
  ui_closeInline();
  closeBarrier.wait();
}

// ---------------------------------------------------------------- debug

void NetClient::dbg_showInfo(std::string& text) {
  char b[200];
  snprintf(b, sizeof(b),
           "UCC::UI::NetClient[%p] id #%u\r\nFlags: 0x%08X, alive: %s, connected: %s\r\n",
           static_cast<void*>(this), serial, clientFlags, uiClient ? "YES" : "NO",
           connected ? "YES" : "NO");
  text += b;
}

void NetClient::dbg_dumpFullInfo(std::string& text) {
  if (resolver) resolver->dbg_dumpFullInfo(text);
}

void NetClient::dbg_userInfo(std::string& text, uint64_t uid) {
  if (resolver) {
    resolver->dbg_userInfo(text, uid);
    return;
  }
  char b[64];
  snprintf(b, sizeof(b), "User %lu not found\r\n", static_cast<unsigned long>(uid));
  text += b;
}

bool NetClient::dbg_postUICall(std::function<void()> fn) {
  if (!uiClient) return false;
  uiClient->postUICall(fn);
  return true;
}

void NetClient::dbg_showUIInfo(std::string& text) {
  if (uiClient) uiClient->dbg_showInfo(text);
}

} // namespace UI
} // namespace UCC
