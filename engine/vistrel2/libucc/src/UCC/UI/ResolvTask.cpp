/*
 * Carries out the steps of queued tasks: by default the io step posts the task to the UI thread,
 * where its UI step runs if the UI client is still attached. Unlocking an object is done in the io
 * step itself and posts copies of the object instead of the task.
 */
#include "UCC/UI/ResolvTask.h"

#include "Log/Log.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/Resolver.h"

namespace UCC {
namespace UI {

std::atomic<uint32_t> ResolvTask::s_objectsCount{0};

ResolvTask::ResolvTask() {
  s_objectsCount.fetch_add(1);
}

ResolvTask::~ResolvTask() {
  s_objectsCount.fetch_sub(1);
}

void ResolvTask::requestObjects(Resolver*) {}

// Called for what isReady() may do on the way; the answer is dropped.
void ResolvTask::checkObjects(Resolver* resolver) {
  (void)isReady(resolver);
}

void ResolvTask::ui_exec(NetClient*) {
  VXLOG(Log::PNC, "ResolvTask::ui_run() - not implemented");
}

void ResolvTask::io_exec(NetClient* netClient) {
  if (!netClient->uiClient) return;
  // This reference goes with the posted step, so the task outlives its place in the resolver's
  // queue.
  addRef();
  netClient->io_postUIStep(this);
}

void ResolvTask::io_abort() {}

void ResolvTask::ui_safeExec(NetClient* netClient) {
  // Checked again here, since the UI client may have gone after io_exec() looked.
  if (netClient->uiClient) ui_exec(netClient);
}

void RequestTrackerTask::ui_exec(NetClient* netClient) {
  if (RequestTrackersMap* map = netClient->ui_rtm()) map->onStatus(requestId, status);
}

void LoginOkTask::ui_exec(NetClient* netClient) {
  netClient->ui_connectionChanged(CS_ESTABLISHED);
}

UnlockObjectTask::UnlockObjectTask(AObjectInfo* o) : object(o) {
  object->addRef();
}

UnlockObjectTask::~UnlockObjectTask() {
  object->release();
}

bool UnlockObjectTask::isReady(Resolver*) {
  return object->resolved;
}

void UnlockObjectTask::io_exec(NetClient* nc) {
  if (object->type != AObjectInfo::CHAT) {
    if (object->doUnlock()) object->syncUI(nc);
    return;
  }
  AChatInfo* chat = static_cast<AChatInfo*>(object);
  Resolver* r = nc->resolver.get();
  // Members are synced before the chat, so their copies are posted ahead of the chat's.
  for (const auto& m : chat->info.members) {
    ANetUserInfo* u = r ? r->findUser(m.first) : nullptr;
    if (!u) {
      VXLOG(Log::PNC, "Chat member %lu not found", static_cast<unsigned long>(m.first));
      continue;
    }
    if (u->doUnlock()) u->syncUI(nc);
  }
  for (const auto& g : chat->info.guests)
    g.second->doUnlock();
  // Guests are already unlocked here. If a chat copy is due, only the chat is synced; otherwise
  // each guest is synced by itself.
  if (chat->doUnlock()) {
    chat->syncUI(nc);
    return;
  }
  for (const auto& g : chat->info.guests)
    g.second->syncUI(nc);
}

// Unlocks without posting a copy; an unresolved object stays locked.
void UnlockObjectTask::io_abort() {
  if (object->resolved) object->doUnlock();
}

} // namespace UI
} // namespace UCC
