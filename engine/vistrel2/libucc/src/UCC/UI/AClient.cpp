/*
 * Keeps the state of one chat account for the UI thread and drives its connection through
 * NetClient. connect leads through doConnect to the network side; onConnected then either asks for
 * the missed history or turns ready at once, and setReadyTrue flushes what waited for that: guest
 * info, phone lookups, open searches and outbox rows. onDisconnected takes readiness away and,
 * while autoReconnect is set, starts the timer that leads back to doConnect. Invites and file
 * transfers sit in maps that own one reference per entry, so each path that adds or removes one
 * has to keep the counts balanced. destroy closes the network side before it drops the transfers,
 * and the destructor then releases the rest.
 */
#include "UCC/UI/AClient.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "NCrypt/Hash.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AttachmentMessage.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Outbox.h"
#include "UCC/UI/PersonalInvite.h"
#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/ResolveRequest.h"
#include "UCC/UI/Search.h"
#include "Utils/HRClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

namespace UCC {
namespace UI {

namespace {

const char* const kMask = "********";

// Lets a log line show whether a secret is set without showing its value: empty stays empty, and
// anything else becomes the same mask, so not even the length can be read.
const char* masked(const std::string& s) {
  return s.empty() ? "" : kMask;
}

// Writes the high half of each byte first, in lower case, so 0x5f gives "5f" and 0x0a gives "0a".
// init hashes and stores this text, so a change of case or order here would change the device key.
std::string hexOf(const uint8_t* b, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// Nulls the caller's own pointer after giving up its reference, so a second call on the same field
// does nothing.
template <class T> void releaseAndClear(T*& p) {
  if (p) p->release();
  p = nullptr;
}

} // namespace

AClient::ReconnectTimer::ReconnectTimer(NetClient* nc) : UITimer(nc) {
  singleShot = true;
}

// Returns false because the timer fires once per start; the next wait is started by
// onDisconnected, with a new delay. The client is reached through netClient, and a null uiClient
// makes the tick do nothing.
bool AClient::ReconnectTimer::onTick() {
  if (AClient* ui = netClient->uiClient) ui->doConnect();
  return false;
}

AClient::AClient(boost::asio::io_context& ctx, uint32_t clientFlags) {
  VXLOG(Log::DBG, "UCC::UI::AClient[%p]::AClient()", static_cast<void*>(this));
  // The upper 32 bits of a server stamp are Unix seconds. Until onServerTime brings a real stamp,
  // the local clock stands in, so serverUnixTime gives a usable value from the start.
  serverTime = static_cast<uint64_t>(static_cast<uint32_t>(time(nullptr))) << 32;
  serverTimeTakenAt = static_cast<uint32_t>(Utils::HRClock::msec64());
  netClient = new NetClient(ctx, this, clientFlags);
  reconnectTimer = new ReconnectTimer(netClient);
}

AClient::~AClient() {
  VXLOG(Log::DBG, "UCC::UI::AClient[%p]::~AClient()", static_cast<void*>(this));
  // Goes first so that the connection is closed before the lists the network side reports to are
  // released. It returns at once if the application has already called it.
  destroy();
  releaseAndClear(chatsList);
  releaseAndClear(channelsList);
  releaseAndClear(confChatsList);
  releaseAndClear(usersList);
  releaseAndClear(reconnectTimer);
  while (ASearchRequest* r = searchHead) {
    // Marked closed and unlinked before the release, because others may still hold the request and
    // must not follow links into a list that is going away.
    r->closed = true;
    searchHead = r->nextRequest;
    r->prevRequest = r->nextRequest = nullptr;
    r->release();
  }
  searchTail = nullptr;
  while (APersonalInvite* i = inviteHead) {
    i->stopTimer();
    inviteHead = i->next;
    i->prev = i->next = nullptr;
    i->release();
  }
  inviteTail = nullptr;
  personalInvites.clear();
}

APersonalInvite* AClient::createPersonalInvite(const PersonalInviteInfo& info, bool local) {
  return new APersonalInvite(netClient, info, local);
}

void AClient::onNewPersonalInvite(APersonalInvite*) {}

void AClient::onPersonalInviteRemoved(APersonalInvite*, uint32_t) {}

void AClient::onPersonalInvite(const PersonalInviteInfo& info) {
  if (info.uuid.empty()) {
    VXLOG(Log::PNC, "UCC::UI ignore personal invite with empty UUID");
    return;
  }
  auto it = personalInvites.find(info.uuid);
  if (it != personalInvites.end()) {
    // A known id can only be ended here: statuses 0 and 1 are ignored, and any other status
    // removes the invite if it comes from its peer or from my own account. An unknown id is the
    // reverse case, where only status 1 creates an invite.
    APersonalInvite* invite = it->second;
    if (info.status == 0 || info.status == 1) {
      VXLOG(Log::WRN, "UCC::UI ignore personal invite [%s] with status %u (found)",
            info.uuid.c_str(), info.status);
      return;
    }
    // Only the other party, or another device of ours, ends an invitation:
    // anybody who learnt its id must not.
    if (info.senderUID != invite->peer && info.senderUID != myUID) {
      VXLOG(Log::WRN, "UCC::UI ignore personal invite [%s] status %u from %lu (not a party)",
            info.uuid.c_str(), info.status, static_cast<unsigned long>(info.senderUID));
      return;
    }
    // delPersonalInvite gives up the list's reference, which may be the last one. This hold keeps
    // the invite alive for onPersonalInviteRemoved.
    RefObj::Ptr<APersonalInvite> hold(invite);
    invite->stopTimer();
    if (delPersonalInvite(invite))
      onPersonalInviteRemoved(invite, info.status);
    else
      VXLOG(Log::PNC, "UCC::UI fail remove personal invite [%s]", info.uuid.c_str());
    return;
  }
  if (info.status != 1) {
    VXLOG(Log::WRN, "UCC::UI ignore personal invite [%s] with status %u (not found)",
          info.uuid.c_str(), info.status);
    return;
  }
  APersonalInvite* invite = createPersonalInvite(info, false);
  addPersonalInvite(invite);
  // The list took its own reference in addPersonalInvite, so the creator's can go before the hook
  // runs.
  invite->release();
  onNewPersonalInvite(invite);
}

// Puts the invite in both the id map and the linked list, with a single reference for the two. The
// id must not be in the map yet, since the assignment would replace the older entry while that
// invite stayed linked; onPersonalInvite looks the id up first.
void AClient::addPersonalInvite(APersonalInvite* invite) {
  personalInvites[invite->id] = invite;
  invite->addRef();
  invite->prev = inviteTail;
  invite->next = nullptr;
  if (inviteTail)
    inviteTail->next = invite;
  else
    inviteHead = invite;
  inviteTail = invite;
}

bool AClient::delPersonalInvite(APersonalInvite* invite) {
  auto it = personalInvites.find(invite->id);
  // Comparing the pointer as well as the id keeps a stale invite from removing a newer one stored
  // under the same id. A false result means that nothing was unlinked or released, so callers skip
  // the removal hook.
  if (it == personalInvites.end() || it->second != invite) return false;
  personalInvites.erase(it);
  if (invite->prev)
    invite->prev->next = invite->next;
  else
    inviteHead = invite->next;
  if (invite->next)
    invite->next->prev = invite->prev;
  else
    inviteTail = invite->prev;
  invite->prev = invite->next = nullptr;
  invite->release();
  return true;
}

APersonalInvite* AClient::findPersonalInvite(const std::string& id) const {
  auto it = personalInvites.find(id);
  return it == personalInvites.end() ? nullptr : it->second;
}

void AClient::onPersonalInviteTimer(APersonalInvite* invite) {
  if (delPersonalInvite(invite))
    onPersonalInviteRemoved(invite, 6);
  else
    VXLOG(Log::PNC, "UCC::UI::AClient::onPersonalInviteTimer(%p) personal invite [%s] not found",
          static_cast<void*>(invite), invite->id.c_str());
}

AUsersList* AClient::createUsersList(NetClient* nc) {
  return new AUsersList(nc);
}

void AClient::onIOChanged(bool busy) {
  VXLOG(Log::DBG, "UCC::UI::AClient[%p]::onIOChanged(%s)", static_cast<void*>(this),
        busy ? "ON" : "OFF");
}

void AClient::onLookupPhoneNumber4MessageResponse(const PhoneNumberLookupResponse&) {}

Resolver* AClient::io_createResolver(NetClient* nc) {
  return new DefaultResolver(nc);
}

uint32_t AClient::monotonicSeconds() const {
  const uint64_t ms = monotonicClockMs ? monotonicClockMs() : Utils::HRClock::msec64();
  return static_cast<uint32_t>(ms / 1000);
}

void AClient::uiPostUICall(const boost::function<void()>& fn) {
  postUICall(fn);
}

void AClient::postUICall(const boost::function<void()>& fn) {
  // Counted before it is queued, so a call cannot run on the UI thread before its number is
  // visible to the network side.
  uiCallSerial.fetch_add(1);
  ioPostUICall(fn);
}

void AClient::init(const std::string& keyText, bool asIs) {
  if (usersList || chatsList) Exception::raise("UCC::UI::AClient already initialised");
  if (keyText.empty()) {
    deviceKey.clear();
  } else if (asIs) {
    deviceKey = keyText;
  } else {
    // The same text always gives the same 32-digit key.
    std::string t1 = keyText + ":" + std::string(keyText.rbegin(), keyText.rend());
    uint8_t sha[NCrypt::SHA256Hash::DigestLength];
    NCrypt::SHA256Hash h1;
    h1.update(t1.data(), static_cast<int>(t1.size()));
    h1.final(sha);
    // For the text "ab" the first hash is taken over "ab:ba"; its 64 hex digits, then ":ab", go
    // into MD5, whose 16 bytes become the 32 digits. Any change to these steps gives a different
    // key for the same text.
    std::string t2 = hexOf(sha, sizeof(sha)) + ":" + keyText;
    uint8_t md5[NCrypt::MD5Hash::DigestLength];
    NCrypt::MD5Hash h2;
    h2.update(t2.data(), static_cast<int>(t2.size()));
    h2.final(md5);
    deviceKey = hexOf(md5, sizeof(md5));
  }
  usersList = createUsersList(netClient);
  chatsList = createChatsList(netClient);
  // Only the chats list is required. The channels and conference lists may be null, which is why
  // every loop over the three tests each pointer.
  if (!chatsList) Exception::raise("UCC::UI::AClient needs a chats list");
  channelsList = createChannelsList(netClient);
  confChatsList = createConfChatsList(netClient);
}

void AClient::destroy() {
  // A null netClient marks the client as already destroyed, so calling this again is harmless.
  // disconnect has to run while the pointer is still set, since it reaches uccClient through it.
  if (!netClient) return;
  disconnect();
  netClient->ui_close();
  releaseAndClear(netClient);
  for (auto& u : uploaders) {
    u.second->abort();
    // The member netClient is null by now, so the transfer's own pointer to it is used. abort
    // comes first, while the map's reference still keeps the transfer alive.
    releaseTransfer(u.second, u.second->netClient.get());
  }
  uploaders.clear();
  for (auto& d : downloaders) {
    d.second->abort();
    releaseTransfer(d.second, d.second->netClient.get());
  }
  downloaders.clear();
}

// ---------------------------------------------------------------- attachments

AttachmentDownloader* AClient::createDownloader(AMessage* message, int index) {
  return new AttachmentDownloader(netClient, message, index);
}

void AClient::onUploadProgress(AttachmentUploader*, uint64_t) {}

void AClient::onUploadError(AttachmentUploader* u, uint32_t code, int error,
                            const std::string& text) {
  VXLOG(Log::FLT, "Upload fail %p %u, %i: %s", static_cast<void*>(u), code, error, text.c_str());
}

void AClient::onUploadFinished(AttachmentUploader* u) {
  VXLOG(Log::INF, "Uploader %p finished", static_cast<void*>(u));
}

void AClient::onDownloadProgress(AttachmentDownloader*, uint64_t) {}

void AClient::onDownloadError(AttachmentDownloader* d, uint32_t code, int error,
                              const std::string& text) {
  VXLOG(Log::FLT, "Download fail %p %u, %i: %s", static_cast<void*>(d), code, error, text.c_str());
}

void AClient::onDownloadFinished(AttachmentDownloader* d) {
  VXLOG(Log::INF, "Downloader %p finished", static_cast<void*>(d));
}

void AClient::onNewUploader(AttachmentUploader* u) {
  AttachmentUploader*& slot = uploaders[u->messageTs()];
  // The map takes over the caller's reference without adding one. An uploader already stored under
  // this stamp is released when another replaces it, while registering the same one twice leaves
  // the count alone.
  if (slot && slot != u) releaseTransfer(slot, slot->netClient.get());
  slot = u;
}

// Moves an uploader to a new key when its message's stamp changes. The reference moves along with
// it, so the count does not change unless another uploader held the new key and is released.
void AClient::onUploaderSentTime(uint64_t newTs, uint64_t oldTs) {
  auto it = uploaders.find(oldTs);
  if (it == uploaders.end()) {
    VXLOG(Log::PNC, "UCC::UI::AClient uploader %lu not found", static_cast<unsigned long>(oldTs));
    return;
  }
  AttachmentUploader* u = it->second;
  uploaders.erase(it);
  AttachmentUploader*& slot = uploaders[newTs];
  if (slot && slot != u) releaseTransfer(slot, slot->netClient.get());
  slot = u;
}

void AClient::onUploaderFinished(AttachmentUploader* u) {
  // The message may have its final stamp already, or not yet.
  auto it = uploaders.find(u->messageTs());
  // When the key does not lead to this uploader, it is searched for by pointer, so it is found
  // under whichever stamp it was stored.
  if (it == uploaders.end() || it->second != u) {
    it = std::find_if(
        uploaders.begin(), uploaders.end(),
        [u](const std::pair<const uint64_t, AttachmentUploader*>& e) { return e.second == u; });
  }
  if (it == uploaders.end()) {
    VXLOG(Log::PNC, "UCC::UI::AClient uploader %lu not found",
          static_cast<unsigned long>(u->messageTs()));
    return;
  }
  // The hook runs while the map still holds its reference, so the uploader is alive in it. The
  // hook has to leave this entry in place, because the iterator is erased right after.
  onUploadFinished(u);
  uploaders.erase(it);
  releaseTransfer(u, u->netClient.get());
}

AttachmentUploader* AClient::findUploader(uint64_t ts) const {
  auto it = uploaders.find(ts);
  return it == uploaders.end() ? nullptr : it->second;
}

AttachmentDownloader* AClient::getDownloader(AMessage* message, int index) {
  AttachmentKey k;
  k.ts = message->ts;
  k.index = index;
  // One downloader exists per message stamp and attachment index: the first call creates it, and
  // later calls for the same pair return the same object.
  AttachmentDownloader*& slot = downloaders[k];
  if (!slot) slot = createDownloader(message, index);
  return slot;
}

void AClient::connect(const ConnectionInfo& info, bool reconnect) {
  autoReconnect = reconnect;
  connectionInfo = info;
  reconnectTimer->stop();
  reconnectAttempts = 0;
  doConnect();
}

void AClient::doConnect() {
  // onIOChanged(true) is sent only on the step from 0 to 1, so overlapping work gives one notice.
  if (++busyCount == 1) onIOChanged(true);
  // Set before the network side is asked, so that a forceReconnect during the attempt does not
  // start a second one.
  sessionActive = true;
  netClient->ui_connect(connectionInfo);
}

void AClient::forceReconnect() {
  reconnectAttempts = 0;
  reconnectTimer->stop();
  if (!sessionActive) doConnect();
}

void AClient::disconnect() {
  // Cleared before the connection is closed, so that the onDisconnected that follows does not
  // start the reconnect timer again.
  autoReconnect = false;
  reconnectTimer->stop();
  requestTrackers.onClientDisconnected();
  if (netClient && netClient->uccClient) netClient->uccClient->disconnect();
  sessionActive = false;
}

void AClient::postSyncDone() {
  // The posted task owns a reference, so the NetClient outlives destroy if the io_context runs the
  // task later.
  RefObj::Ptr<NetClient> nc(netClient);
  boost::asio::post(*netClient->ioContext, [nc] { nc->io_onSyncDone(); });
}

void AClient::onConnected() {
  // A sync time from an earlier session and a known user mean there may be missed history, so
  // readiness waits for the sync answer. A first login or a guest has no point to sync from: the
  // login time becomes the starting point and the client is ready at once.
  if (syncTime && myUID) {
    VXLOG(Log::INF, "UCC::AClient sent SYNC request from %u.%u",
          static_cast<unsigned>(syncTime >> 32), static_cast<unsigned>(syncTime));
    const uint32_t id = netClient->uccClient->syncHistory(syncTime);
    requestTrackers.putRequestTracker(
        new F1RequestTracker(id, [this](const ProgressStatus& s) { onSyncProgress(s); }));
  } else {
    syncTime = netClient->uccClient->loginServerTime();
    VXLOG(Log::EVT, "UCC::UI::AClient set sync time to login time %u.%u",
          static_cast<unsigned>(syncTime >> 32), static_cast<unsigned>(syncTime));
    postSyncDone();
    VXLOG(Log::INF, "UCC::AClient first connect ready (or in guest mode), mark client as READY");
    setReadyTrue();
  }
  reconnectAttempts = 0;
  for (BaseChatsList* l : {chatsList, channelsList, confChatsList})
    if (l) l->onClientConnected();
}

void AClient::onSyncProgress(const ProgressStatus& status) {
  // Until this point ready is false, so tryUpdateSyncTime leaves syncTime alone. If the connection
  // drops during the sync, the next one therefore starts from the old stamp again, and no gap is
  // skipped.
  syncTime = status.timestamp;
  VXLOG(Log::EVT, "UCC::UI::AClient update sync time to %u.%u",
        static_cast<unsigned>(syncTime >> 32), static_cast<unsigned>(syncTime));
  postSyncDone();
  VXLOG(Log::INF, "UCC::AClient syc is completed, mark cleint as READY");
  setReadyTrue();
}

void AClient::setReadyTrue() {
  ready = true;
  for (BaseChatsList* l : {chatsList, channelsList, confChatsList})
    if (l) l->onClientReady();
  if (!myUID) sendMyGuestInfo();
  // These numbers were asked for before the client was ready. They stay in the set until the
  // answer or a disconnect takes them out.
  for (const std::string& n : pendingPhoneLookups)
    netClient->uccClient->lookupPhoneNumber4Message(n);
  // A search may close (and leave the list) while it is told.
  std::vector<RefObj::Ptr<ASearchRequest>> searches;
  for (ASearchRequest* r = searchHead; r; r = r->nextRequest)
    searches.emplace_back(r);
  for (auto& r : searches)
    if (!r->closed) r->onClientReady();
  // outboxRestored keeps later reconnects from looking the same rows up again, which could send a
  // message twice.
  if (outbox && !outboxRestored) restoreOutbox();
}

// ---------------------------------------------------------------- outbox

bool AClient::openOutbox(const std::string& path) {
  std::string error;
  // On failure the outbox stays null and the client works without one; the code that uses it tests
  // the pointer first.
  outbox = Outbox::open(path, error);
  if (!outbox) VXLOG(Log::FLT, "UCC::UI::AClient outbox not opened: %s", error.c_str());
  return outbox != nullptr;
}

namespace {

// The rows of one chat waiting for the history since their queue time: my
// items there are what the server holds.
struct OutboxRestore : RefObj {
  AClient* ui = nullptr;
  RefObj::Ptr<AChat> chat;
  std::vector<Outbox::Row> rows;
  // Text and data of each of my messages, one entry per copy. With two queued rows "ok" and one
  // "ok" on the server, the first row uses up the entry and is dropped, and the second finds none
  // and is sent.
  std::multiset<std::pair<std::string, std::string>> mine;
  // My items by stamp.
  std::map<uint64_t, RefObj::Ptr<ChatMessage>> held;

  void onItem(const MessageInfo& info) {
    if (info.type != MessageInfo::TEXT) return;
    const TextMessageInfo& t = static_cast<const TextMessageInfo&>(info);
    if (!t.message || t.message->fromUid != ui->myUID) return;
    mine.emplace(t.message->text, t.message->data);
    held[t.ts] = t.message;
  }

  // An attachment message the server holds at `ts` (its provisional part,
  // or its commit): unless committed, its files go up again and the
  // transaction commits to that stamp, as failed when a file is gone.
  void resumeAttachment(const Outbox::Row& r, const RefObj::Ptr<ChatMessage>& item) {
    AttachmentMessage stored;
    stored.read(item->data, item->text, nullptr);
    // A stored message counts as unfinished when it lists no files yet or when at least one of
    // them is still pending.
    bool open = stored.items.empty();
    for (const AttachmentMessage::ItemInfo& i : stored.items)
      open = open || i.status == AttachmentMessage::AS_PENDING;
    if (!open) {
      VXLOG(Log::EVT, "UCC::UI::AClient outbox attachment %u.%u already committed",
            static_cast<unsigned>(r.serverTs >> 32), static_cast<unsigned>(r.serverTs));
      ui->outbox->remove(r.id);
      return;
    }
    // The message may not be in the chat's local history yet. It is then added from the item the
    // server returned, because the transaction needs a message object to work on.
    AMessage* m = chat->messages.history.findMessage(r.serverTs);
    if (!m) {
      chat->messages.onMessage(TextMessageInfo(chat.get(), r.serverTs, item), true);
      m = chat->messages.history.findMessage(r.serverTs);
    }
    // A message that is still pending, or that already has an action, cannot take a second
    // transaction, so its row is given up.
    if (!m || m->isPending() || m->action) {
      VXLOG(Log::WRN, "UCC::UI::AClient outbox attachment %u.%u not resumable, row dropped",
            static_cast<unsigned>(r.serverTs >> 32), static_cast<unsigned>(r.serverTs));
      ui->outbox->remove(r.id);
      return;
    }
    VXLOG(Log::EVT, "UCC::UI::AClient outbox attachment %u.%u: %u files up again",
          static_cast<unsigned>(r.serverTs >> 32), static_cast<unsigned>(r.serverTs),
          static_cast<unsigned>(r.files.size()));
    SendMessageRequest q;
    for (const Outbox::File& f : r.files)
      q.addAttachment(f.path, f.name, f.kind);
    // The row stays until the commit's answer (a kill before it resumes
    // the same way).
    m->outboxId = r.id;
    TransactionAction* t = new TransactionAction(chat.get(), m);
    AttachmentUploader* u = new AttachmentUploader(chat->netClient, t);
    // Registered before start, so that the stamp and finish handlers can find the uploader in the
    // client's map.
    chat->netClient->ui_onNewUploader(u);
    u->start(q);
    chat->putAction(t);
  }

  void onStatus(const ProgressStatus& s) {
    if (!ui->outbox) return;
    // Without a complete answer it is unknown what the server holds, and sending now could
    // duplicate messages.
    if (s.state != PS_DONE) {
      VXLOG(Log::WRN, "UCC::UI::AClient outbox look-up failed (%u): rows kept for the next start",
            s.errorCode);
      return;
    }
    for (const Outbox::Row& r : rows) {
      if (r.files.empty()) {
        auto it = mine.find(std::make_pair(r.text, r.meta));
        if (it != mine.end()) {
          // The server holds it: nothing is sent again.
          mine.erase(it);
          ui->outbox->remove(r.id);
          continue;
        }
      } else if (r.serverTs) {
        // A row with files is matched by its server stamp rather than by its text. With no stamp,
        // or one the answer did not contain, it falls through and is sent as a new message.
        auto it = held.find(r.serverTs);
        if (it != held.end()) {
          resumeAttachment(r, it->second);
          continue;
        }
      }
      SendMessageRequest q;
      q.text = r.text;
      // The quote is attached only when the quoted message is in the local history; otherwise the
      // text goes out without it.
      if (r.quotedTs) {
        if (AMessage* quoted = chat->messages.history.findMessage(r.quotedTs))
          q.setQuoted(quoted, r.quoteText);
      }
      q.toUID = r.toUID;
      q.toGuest = r.toGuest;
      q.markBit = r.markBit;
      for (const Outbox::File& f : r.files)
        q.addAttachment(f.path, f.name, f.kind);
      // Its chat's send path writes the row anew.
      ui->outbox->remove(r.id);
      chat->sendMessage(q);
    }
  }
};

} // namespace

void AClient::restoreOutbox() {
  if (!outbox || !netClient || !netClient->uccClient) return;
  outboxRestored = true;
  // Grouped by chat so that each chat needs one history request, however many rows it has.
  std::map<UCP::ChatID, std::vector<Outbox::Row>> byChat;
  for (Outbox::Row& r : outbox->rows())
    byChat[r.chat].push_back(std::move(r));
  for (auto& e : byChat) {
    BaseChatsList* list = listForType(e.first.type());
    if (!list) continue;
    RefObj::Ptr<OutboxRestore> r(new OutboxRestore(), RefCounting::Adopt);
    r->ui = this;
    r->chat = RefObj::Ptr<AChat>(list->requestChat(e.first));
    if (!r->chat) continue;
    uint64_t from = UINT64_MAX;
    for (const Outbox::Row& row : e.second)
      from = std::min(from, row.queuedAt);
    r->rows = std::move(e.second);
    VXLOG(Log::EVT, "UCC::UI::AClient outbox: %u messages of %s looked up from %u.%u",
          static_cast<unsigned>(r->rows.size()), logCid(e.first).c_str(),
          static_cast<unsigned>(from >> 32), static_cast<unsigned>(from));
    // Starts one stamp before the oldest queued row. A queue time of 0 stays 0, as subtracting
    // from it would wrap to the largest stamp. Both callbacks own the restore object, so it lives
    // as long as the tracker does.
    const uint32_t id =
        netClient->uccClient->loadHistoryForChat(e.first, from ? from - 1 : 0, 10000, 1);
    requestTrackers.putRequestTracker(new F2RequestTracker(
        id, [r](const ProgressStatus& s) { r->onStatus(s); },
        [r](const MessageInfo& i) { r->onItem(i); }));
  }
}

// Grows by 5 seconds per loss and stops at two minutes: 0 attempts give 1500 ms, 1 gives 6500, 23
// give 116500, and 24 would give 121500 but are cut to 120000.
uint32_t AClient::reconnectDelay(uint32_t attempts) {
  // 64 bits: the count may grow without bound while the delay stays capped.
  const uint64_t d = static_cast<uint64_t>(attempts) * 5000 + 1500;
  return static_cast<uint32_t>(std::min<uint64_t>(d, 120000));
}

void AClient::onDisconnected() {
  const bool wasReady = ready;
  sessionActive = false;
  ready = false;
  if (autoReconnect) {
    const uint32_t delay = reconnectDelay(reconnectAttempts);
    // Stops at the maximum instead of wrapping to 0, which would drop the wait from two minutes
    // back to 1.5 seconds.
    if (reconnectAttempts != UINT32_MAX) ++reconnectAttempts;
    VXLOG(Log::DBG, "Try reconnect in %u msec ...", delay);
    // The product is formed in 64 bits so that a large percentage does not overflow before the
    // division; 6500 ms at 50 percent gives 3250.
    reconnectTimer->start(
        static_cast<uint32_t>(static_cast<uint64_t>(delay) * reconnectScalePercent / 100));
  }
  for (BaseChatsList* l : {chatsList, channelsList, confChatsList})
    if (l) l->onClientDisconnected();
  // If the client never became ready, the numbers were not sent, so they stay queued for the next
  // connection instead of failing.
  if (wasReady) {
    std::set<std::string> numbers;
    // The set is emptied before the hooks run, so a hook may ask for the same number again: it is
    // queued anew, and the loop is not disturbed.
    numbers.swap(pendingPhoneLookups);
    for (const std::string& n : numbers) {
      PhoneNumberLookupResponse r;
      r.number = n;
      r.text2 = "FAILED:NETWORK_ERROR";
      onLookupPhoneNumber4MessageResponse(r);
    }
  }
}

void AClient::setOnlineStatus(int code, const std::string& text) {
  if (netClient && netClient->uccClient) netClient->uccClient->setOnlineStatus(code, text);
  if (!usersList) return;
  ContactStatus* status = new ContactStatus();
  status->setStatusCode(code);
  status->text = text;
  RefObj::ConstPtr<ContactStatus> held(status, RefCounting::Adopt);
  usersList->setMyStatus(held);
}

void AClient::setConfStatus(int status) {
  netClient->uccClient->setConfStatus(status);
}

void AClient::updateMyDeviceInfo(const DeviceInfo& info) {
  DeviceInfo& held = connectionInfo.device;
  if (info.appId.empty() || info.appUID.empty()) {
    VXLOG(Log::PNC, "UCC::UI::AClient[%p] fail update device info with empty APP ID/UID",
          static_cast<void*>(this));
    return;
  }
  // The application's identity is taken once. Later calls must bring the same pair, and only the
  // tokens may change.
  if (held.appUID.empty()) {
    held.appId = info.appId;
    held.appUID = info.appUID;
  } else if (info.appUID != held.appUID || info.appId != held.appId) {
    VXLOG(Log::PNC,
          "UCC::UI::AClient[%p] fail update device with different APP ID/UID [%s:%s] vs [%s:%s]",
          static_cast<void*>(this), info.appId.c_str(), info.appUID.c_str(), held.appId.c_str(),
          held.appUID.c_str());
    return;
  }
  // Two empty tokens mean that the device is to be unregistered for pushes, so this case is passed
  // on even when nothing was held. Otherwise an unchanged pair is not sent again.
  if (info.stdToken.empty() && info.voipToken.empty()) {
    held.stdToken.clear();
    held.voipToken.clear();
  } else if (info.stdToken == held.stdToken && info.voipToken == held.voipToken) {
    VXLOG(Log::PNC, "UCC::UI::AClient[%p] ignore new device info ([%s:%s] => [%s:%s])",
          static_cast<void*>(this), masked(info.stdToken), masked(info.voipToken),
          masked(held.stdToken), masked(held.voipToken));
    return;
  } else {
    held.stdToken = info.stdToken;
    held.voipToken = info.voipToken;
  }
  VXLOG(Log::DBG, "UCC::UI::AClient[%p] update device info to [%s:%s] [%s] [%s]",
        static_cast<void*>(this), held.appId.c_str(), held.appUID.c_str(), masked(held.stdToken),
        masked(held.voipToken));
  netClient->uccClient->updateUserDeviceInfo(info);
}

void AClient::setMyGuestInfo(uint64_t v1, uint64_t v2, uint32_t number, const std::string& text) {
  guestSessionValue1 = v1;
  guestSessionValue2 = v2;
  myGuestNumber = number;
  guestSessionText = text;
  // Before the client is ready the values are only stored; setReadyTrue sends them when there is
  // no user id.
  if (ready) sendMyGuestInfo();
}

void AClient::resetMyGuestInfo() {
  setMyGuestInfo(0, 0, 0, std::string());
}

void AClient::sendMyGuestInfo() {
  char b[96];
  snprintf(b, sizeof(b), "%lu %lu %u ", static_cast<unsigned long>(guestSessionValue1),
           static_cast<unsigned long>(guestSessionValue2), myGuestNumber);
  netClient->uccClient->setGuestSessionCallID(b + guestSessionText);
}

void AClient::onServerTime(uint64_t t, uint32_t takenAt) {
  serverTime = t;
  serverTimeTakenAt = takenAt;
}

uint32_t AClient::serverUnixTime() const {
  const uint32_t now = static_cast<uint32_t>(Utils::HRClock::msec64());
  // The unsigned 32-bit difference stays right when the millisecond counter wraps: taken at
  // 4294967000 and read at 704, it gives 1000 ms, so one second is added.
  return static_cast<uint32_t>(serverTime >> 32) + (now - serverTimeTakenAt) / 1000;
}

void AClient::tryUpdateSyncTime(uint64_t t) {
  if (ready && syncTime < t) syncTime = t;
}

void AClient::lookupPhoneNumber4Message(const std::string& number) {
  if (pendingPhoneLookups.count(number)) {
    VXLOG(Log::WRN,
          "UCC::AClient::lookupPhoneNumber4Message(%s) lookup for this number already requested",
          number.c_str());
    return;
  }
  // Stored before it is sent, because the answer is accepted only if its number is in this set.
  // The same entry stops a repeated request while the first is open.
  pendingPhoneLookups.insert(number);
  if (ready)
    netClient->uccClient->lookupPhoneNumber4Message(number);
  else
    VXLOG(Log::DBG,
          "UCC::AClient::lookupPhoneNumber4Message(%s) client not ready, just add request to list",
          number.c_str());
}

void AClient::onPhoneNumberLookupResponse(const PhoneNumberLookupResponse& response) {
  if (pendingPhoneLookups.erase(response.number) == 1)
    onLookupPhoneNumber4MessageResponse(response);
  else
    VXLOG(Log::PNC, "UCC::UI:: requested phone number [%s] not found for receiving response",
          response.number.c_str());
}

// Looks at blank-separated words and takes those that begin with a web prefix in any letter case.
// Links are added to what the caller's list already holds, without duplicates, and texts over 4096
// bytes are not scanned.
void AClient::getURLS(const std::string& text, std::vector<std::string>& urls) {
  if (text.size() > 4096) return;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto starts = [&](size_t at, const char* p) {
    const size_t n = strlen(p);
    return text.size() - at >= n && strncasecmp(text.data() + at, p, n) == 0;
  };
  size_t at = 0;
  const size_t n = text.size();
  while (true) {
    while (at < n && blank(text[at]))
      ++at;
    if (n - at <= 8) return;
    const char first = text[at];
    const bool h = first == 'h' || first == 'H', w = first == 'w' || first == 'W';
    if (!(h && (starts(at, "http://") || starts(at, "https://"))) && !(w && starts(at, "www."))) {
      while (at < n && !blank(text[at]))
        ++at;
      continue;
    }
    size_t end = at;
    while (end < n && !blank(text[end]) && text[end] != '!' && text[end] != '(' && text[end] != ')')
      ++end;
    std::string link = text.substr(at, end - at);
    if (link[0] == 'w' || link[0] == 'W') link = "https://" + link;
    if (std::find(urls.begin(), urls.end(), link) == urls.end()) {
      urls.push_back(link);
      // Four different links empty the list, so the caller gets either up to three or none.
      // Entries the caller passed in count too.
      if (urls.size() >= 4) {
        urls.clear();
        return;
      }
    }
    at = end;
  }
}

BaseChatsList* AClient::listForType(uint32_t chatType) const {
  return chatType == 3 ? channelsList : chatType == 4 ? confChatsList : chatsList;
}

// Appends to the caller's text. Each line is cut to fit the buffer, and a list that does not exist
// counts as 0.
void AClient::dbg_showInfo(std::string& out) {
  char b[512];
  snprintf(b, sizeof(b), "Connection url: [%s], login: [%s], passowrd: [%s]\r\n",
           connectionInfo.url.c_str(), connectionInfo.login.c_str(),
           masked(connectionInfo.password));
  out += b;
  snprintf(b, sizeof(b),
           "Chats: %lu, channels: %lu, conf chats: %lu, regular users: %u, tmp users: %u\r\n",
           static_cast<unsigned long>(chatsList ? chatsList->calcSize() : 0),
           static_cast<unsigned long>(channelsList ? channelsList->calcSize() : 0),
           static_cast<unsigned long>(confChatsList ? confChatsList->calcSize() : 0),
           usersList ? usersList->calcRegularSize() : 0, usersList ? usersList->calcTmpSize() : 0);
  out += b;
}

} // namespace UI
} // namespace UCC
