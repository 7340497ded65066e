/*
 * Merges local favourite changes with the copies of the list that the server holds. A change
 * updates favoriteIds and is noted in addedIds or deletedIds, then flush sends the whole list if
 * no request is pending and no copy is awaited. Replies come to onProgress and pushed copies to
 * onNewUserData; an accepted send is fed through the same merge as a push. Changes stay pending
 * until a copy shows them, so they survive refusals, disconnects and updates that cross on the
 * way.
 */
#include "UCC/UI/FavoritesMgr.h"

#include "Log/Log.h"
#include "UCC/Client.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Resolver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {
namespace UI {

std::string FavoritesMgr::pack(const std::vector<UCP::ChatID>& ids) {
  std::string out(16 * ids.size(), '\0');
  for (size_t i = 0; i < ids.size(); ++i)
    ids[i].save(&out[16 * i]);
  return out;
}

std::vector<UCP::ChatID> FavoritesMgr::unpack(const void* data, uint32_t length) {
  std::vector<UCP::ChatID> out;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Counts whole entries only: 40 bytes give two ids and the last 8 are skipped. Null data gives
  // an empty list.
  for (uint32_t i = 0; p && i + 16 <= length; i += 16) {
    UCP::ChatID id;
    id.load(p + i);
    out.push_back(id);
  }
  return out;
}

void FavoritesMgr::ui_setChat(const UCP::ChatID& id, bool favorite) {
  // The posted call holds a reference to the client, which also keeps this manager alive, as it is
  // the client's favorites member.
  RefObj::Ptr<NetClient> nc(netClient);
  boost::asio::post(*nc->ioContext,
                    [nc, id, favorite]() mutable { nc->favorites.io_setChat(id, favorite, nc); });
}

void FavoritesMgr::io_setChat(const UCP::ChatID& id, bool favorite, RefObj::Ptr<NetClient>&) {
  if (!netClient->uiClient) return;
  if (favorite)
    doAddChat(id);
  else
    doDelChat(id);
  flush();
  syncChat(id, favorite);
  // Behind the copy syncChat may have posted: from here on the UI chat's
  // copies carry this change.
  if (AClient* ui = netClient->uiClient) {
    // The client pointer is read again on the UI thread, since it may have been cleared by the
    // time the call runs.
    RefObj::Ptr<NetClient> ref(netClient);
    ui->postUICall([ref, id] {
      AClient* c = ref->uiClient;
      BaseChatsList* list = c ? c->listForType(id.type()) : nullptr;
      if (AChat* chat = list ? list->findByChatID(id) : nullptr) chat->onFavoriteApplied();
    });
  }
}

void FavoritesMgr::syncChat(const UCP::ChatID& id, bool favorite) {
  Resolver* r = netClient->resolver.get();
  if (!r || !netClient->uiClient) return;
  if (AChatInfo* c = r->requestChat(id, 0)) c->syncFavorite(favorite, netClient);
}

void FavoritesMgr::doAddChat(const UCP::ChatID& id) {
  if (favoriteIds.count(id)) {
    VXLOG(Log::WRN, "UCC::UI::FavoritesMgr::doAddChat chat %s already in favorites list",
          logCid(id).c_str());
    return;
  }
  // An id is in at most one of the two pending sets, so the latest change wins when they are
  // applied over a server copy.
  deletedIds.erase(id);
  favoriteIds.insert(id);
  addedIds.insert(id);
}

void FavoritesMgr::doDelChat(const UCP::ChatID& id) {
  if (!favoriteIds.count(id)) {
    VXLOG(Log::WRN, "UCC::UI::FavoritesMgr::doDelChat chat %s not in favorites list",
          logCid(id).c_str());
    return;
  }
  addedIds.erase(id);
  favoriteIds.erase(id);
  // Noted even if the addition was never sent; the next copy that lacks the id clears the entry.
  deletedIds.insert(id);
}

void FavoritesMgr::flush() {
  if (!netClient->connected || !netClient->uccClient) {
    VXLOG(Log::EVT, "UCC::UI::FavoritesMgr::flush client not connected");
    return;
  }
  if (pendingRequest) {
    VXLOG(Log::EVT, "UCC::UI::FavoritesMgr::flush have pending request, wait for response ...");
    return;
  }
  if (addedIds.empty() && deletedIds.empty()) {
    VXLOG(Log::EVT, "UCC::UI::FavoritesMgr::flush nothing too flush");
    return;
  }
  if (waitForCopy) {
    VXLOG(Log::EVT, "UCC::UI::FavoritesMgr::flush wait for the server's copy first");
    return;
  }
  VXLOG(Log::EVT, "UCC::UI::FavoritesMgr::flush new favorites list (add: %i, del: %i) ...",
        static_cast<int>(addedIds.size()), static_cast<int>(deletedIds.size()));
  // Remembers exactly what was sent, because favoriteIds may change before the reply arrives.
  sentIds.assign(favoriteIds.begin(), favoriteIds.end());
  const std::string body = pack(sentIds);
  ++sendCount;
  // Cleared before each send, so that after a refusal it tells whether a newer copy came in the
  // meantime.
  copySinceSend = false;
  pendingRequest = netClient->uccClient->setUserData(1, version, body.data(),
                                                     static_cast<uint32_t>(body.size()));
}

void FavoritesMgr::onProgress(uint32_t requestId, ProgressStatus& status) {
  // After a disconnect pendingRequest is 0, so a late reply to the earlier request ends here.
  if (requestId != pendingRequest) {
    VXLOG(Log::PNC, "UCC::FavoritesMgr receive progress cid %u, expected %u", requestId,
          pendingRequest);
    return;
  }
  pendingRequest = 0;
  if (status.state == PS_DONE) {
    // Success is handled as if the server had pushed our list, with the reply's time stamp as its
    // version. Changes made while the request was under way are not in sentIds, so they stay
    // pending and go out next.
    const std::string body = pack(sentIds);
    onNewUserData(status.timestamp, body.data(), static_cast<uint32_t>(body.size()));
  } else {
    if (status.state == PS_FAILED)
      VXLOG(Log::PNC, "UCC::FavoritesMgr update refused: 0x%08X, %s", status.errorCode,
            status.errorText.c_str());
    else
      VXLOG(Log::FLT, "UCC::FavoritesMgr fail save user data: 0x%08X, %s", status.errorCode,
            status.errorText.c_str());
    // Our copy is out of date or the server would not take it: send again
    // only over a copy newer than the refused send (one pushed meanwhile, or
    // the whole record that the next login asks for).
    if (!copySinceSend) {
      waitForCopy = true;
      if (netClient->uccClient) netClient->uccClient->requestUserData(1);
    }
  }
  flush();
}

// Example: with received {A, B}, added {B, C} and deleted {A, D}, B and D are settled and leave
// the pending sets, C and A stay, and the new list is {B, C}.
void FavoritesMgr::onNewUserData(uint64_t newVersion, const void* data, uint32_t length) {
  const std::vector<UCP::ChatID> got = unpack(data, length);
  const std::set<UCP::ChatID> received(got.begin(), got.end());
  // What the copy already shows is no longer pending; what it does not show
  // yet is applied again over it, so a change made while an update or a
  // push was under way survives.
  for (auto it = addedIds.begin(); it != addedIds.end();)
    it = received.count(*it) ? addedIds.erase(it) : std::next(it);
  for (auto it = deletedIds.begin(); it != deletedIds.end();)
    it = received.count(*it) ? std::next(it) : deletedIds.erase(it);
  std::set<UCP::ChatID> now(received);
  now.insert(addedIds.begin(), addedIds.end());
  for (const UCP::ChatID& id : deletedIds)
    now.erase(id);
  std::set<UCP::ChatID> before;
  // Keeps the old list so that only chats whose state differs are synced.
  before.swap(favoriteIds);
  favoriteIds = now;
  for (const UCP::ChatID& id : now)
    if (!before.count(id)) syncChat(id, true);
  for (const UCP::ChatID& id : before)
    if (!now.count(id)) syncChat(id, false);
  VXLOG(Log::EVT, "UCC::FavoritesMgr version updated from %lu to %lu",
        static_cast<unsigned long>(version), static_cast<unsigned long>(newVersion));
  version = newVersion;
  // The merged list now rests on this version, so a held-back update may go out through the flush
  // below.
  waitForCopy = false;
  copySinceSend = true;
  flush();
}

void FavoritesMgr::onClientConnected() {
  flush();
  for (const UCP::ChatID& id : favoriteIds)
    syncChat(id, true);
}

void FavoritesMgr::onClientDisconnected() {
  // Frees the slot for a new send, as the old reply is no longer awaited. The pending sets stay,
  // and onClientConnected flushes them.
  pendingRequest = 0;
}

} // namespace UI
} // namespace UCC
