/*
 * Carries events of the protocol client through two stages: requestObjects updates the chat record
 * on the network side, then ui_exec finds the UI chat by id and hands it to the task's
 * ui_exec4Chat. A chat task counts as ready only when its chat record is resolved. The task holds
 * a counted reference to that record from requestObjects until io_exec, so work on the record has
 * to be done before AChatTask::io_exec drops it.
 */
#include "UCC/UI/ChatTasks.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/Resolver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {
namespace UI {

namespace {
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
} // namespace

// ---------------------------------------------------------------- chat task

AChatTask::~AChatTask() {
  if (!chatInfo) return;
  // A task that never reached io_exec may end on another thread. Its reference is then passed to a
  // handler on the chat loop instead of being released directly; Adopt takes it over without
  // counting it again.
  if (ioContext && !ioContext->get_executor().running_in_this_thread()) {
    RefObj::Ptr<AChatInfo> last(chatInfo, RefCounting::Adopt);
    boost::asio::post(*ioContext, [last] {});
    return;
  }
  chatInfo->release();
}

void AChatTask::requestObjects(Resolver* r) {
  // A second call would overwrite the pointer and lose the reference already held, so it is
  // refused.
  if (chatInfo) {
    VXLOG(Log::PNC, "UCC::UI::AChatTask::requestObjects - chat info already defined");
    return;
  }
  chatInfo = r->requestChat(chatId, 0);
  chatInfo->addRef();
  // Remembered for the destructor, which gets no client to ask.
  if (NetClient* nc = r->netClient()) ioContext = nc->ioContext;
}

bool AChatTask::isReady(Resolver*) {
  return chatInfo && chatInfo->resolved;
}

void AChatTask::io_exec(NetClient* nc) {
  // Released here, on the chat loop: a task that ends on the UI thread then
  // has nothing to post back to it.
  if (chatInfo) {
    chatInfo->release();
    chatInfo = nullptr;
  }
  ResolvTask::io_exec(nc);
}

void AChatTask::ui_exec(NetClient* nc) {
  AClient* ui = nc->uiClient;
  BaseChatsList* list = ui ? ui->listForType(chatId.type()) : nullptr;
  AChat* chat = list ? list->findByChatID(chatId) : nullptr;
  // The chat may be missing from the UI list by now; the event is then logged and dropped.
  if (!chat) {
    VXLOG(Log::PNC, "UCC::UI::AChatTask chat %s not found", logCid(chatId).c_str());
    return;
  }
  ui_exec4Chat(nc, chat);
}

void AChatTask::ui_exec4Chat(NetClient*, AChat*) {
  VXLOG(Log::PNC, "UCC::UI::AChatTask::ui_exec4Chat() - not implemented");
}

// ---------------------------------------------------------------- recent chats

void RecentChatsTask::onStatus(const ProgressStatus& s, uint32_t chatType, NetClient* nc) {
  Resolver* r = nc->resolver.get();
  if (!r) return;
  // Any state but done or failed is progress on one chat, which is requested with its time. The
  // final status becomes a task of its own, so the list hears about the end through the same
  // queue.
  if (s.state != PS_DONE && s.state != PS_FAILED) {
    VXLOG(Log::EVT, "UCCListener::uccRecentChatsProgress chat type: %u, cid: %s, ts: %u.%u",
          chatType, logCid(s.objectId).c_str(), hi(s.timestamp), lo(s.timestamp));
    r->requestChat(s.objectId, s.timestamp);
    return;
  }
  r->putTask(new RecentChatsTask(s, chatType));
  if (s.state == PS_DONE)
    VXLOG(Log::DBG, "UCCListener::uccRecentChatsProgress receive %u chats",
          static_cast<unsigned>(s.value));
  else
    VXLOG(Log::PNC, "UCCListener::uccRecentChatsProgress error %u: %s", s.errorCode,
          s.errorText.c_str());
}

void RecentChatsTask::ui_exec(NetClient* nc) {
  AClient* ui = nc->uiClient;
  if (BaseChatsList* list = ui ? ui->listForType(chatType) : nullptr) list->onRecentDone(status);
}

// ---------------------------------------------------------------- messages

std::atomic<uint32_t> MessageTask::s_localIndex{0};

MessageTask::MessageTask(RefObj::Ptr<ChatMessage>& m) : AChatTask(m->chatId), message(m) {}

void MessageTask::io_exec(NetClient* nc) {
  // Must come before the base call, which releases chatInfo and sets it to null. No UI notice is
  // asked for, because ui_exec4Chat moves the chat in the list itself.
  if (chatInfo) chatInfo->touch(message->editTs, false, nullptr);
  AChatTask::io_exec(nc);
}

void MessageTask::ui_exec4Chat(NetClient* nc, AChat* chat) {
  if (message->ts == 0) {
    VXLOG(Log::PNC, "UCC::UI receive message with zero sent time, use local index");
    // The counter starts at 0 and 1 is added to the fetched value, so the first such message gets
    // 1 and the next 2. These small numbers are not times, so the chat is not touched with them.
    const uint32_t n = s_localIndex.fetch_add(1) + 1;
    message->ts = n;
    message->editTs = n;
  } else if (BaseChatsList* list = nc->uiClient->listForType(chatId.type())) {
    list->touchChat(chat, message->editTs);
  }
  TextMessageInfo info(chat, message->ts, message);
  RequestTrackersMap* rtm = nc->ui_rtm();
  // A message with a request id is offered to the tracker first; if the tracker consumes it, the
  // chat doesn't get it as well. An id of 0 goes straight to the chat.
  const bool consumed = message->requestId && rtm && rtm->onMessage(message->requestId, info);
  if (!consumed) chat->onMessage(info, message->fromHistory);
  // History may arrive long after it was written, so only live messages move the sync time.
  if (!message->fromHistory) nc->ui_tryUpdateSyncTime(message->editTs);
}

// ---------------------------------------------------------------- members

JoinTask::JoinTask(const RoomJoinInfo& i)
    : AChatTask(i.chatId), record(nullptr, MessageInfo::JOIN, i.version), load(i.fromHistory) {
  record.user1 = i.addedBy;
  record.user2 = i.uid;
  record.user3 = i.replaces;
}

void JoinTask::requestObjects(Resolver* r) {
  AChatTask::requestObjects(r);
  NetClient* nc = r->netClient();
  chatInfo->touch(record.ts, false, nullptr);
  // A join from history leaves the member list alone unless a sync is in progress. The record
  // still reaches the chat later, through ui_exec4Chat.
  if (load && !(nc && nc->syncInProgress)) return;
  const uint64_t member = record.user2;
  // For a replacement the old member goes first, which raises the version to record.ts; the new
  // one then needs force, as its version is no longer newer. If the removal is refused, the join
  // is tried as an ordinary one.
  if (record.user3 && chatInfo->delMember(record.user3, record.ts)) {
    chatInfo->addMember(member, record.ts, true);
  } else if (!chatInfo->addMember(member, record.ts, false)) {
    return;
  }
  if (nc && member == nc->myUID)
    r->invalidateChat(chatInfo);
  else
    chatInfo->syncUI(nc);
}

void JoinTask::ui_exec4Chat(NetClient* nc, AChat* chat) {
  // The record was built without a chat because the UI chat is known only here; it must be set
  // before onMessage reads the record.
  record.chat = chat;
  if (BaseChatsList* list = nc->uiClient->listForType(chatId.type()))
    list->touchChat(chat, record.ts);
  chat->onMessage(record, load);
}

LeaveTask::LeaveTask(const RoomKickInfo& i)
    : AChatTask(i.chatId), record(nullptr, MessageInfo::LEAVE, i.version), load(i.fromHistory) {
  record.user1 = i.uid;
  record.user2 = i.kickedBy;
}

void LeaveTask::requestObjects(Resolver* r) {
  AChatTask::requestObjects(r);
  chatInfo->touch(record.ts, false, nullptr);
  // A leave from history changes no members, and the UI is synced only if delMember accepted the
  // change.
  if (!load && chatInfo->delMember(record.user1, record.ts)) chatInfo->syncUI(r->netClient());
}

void LeaveTask::ui_exec4Chat(NetClient* nc, AChat* chat) {
  record.chat = chat;
  if (BaseChatsList* list = nc->uiClient->listForType(chatId.type()))
    list->touchChat(chat, record.ts);
  chat->onMessage(record, load);
}

void RoomUpdateTask::requestObjects(Resolver* r) {
  AChatTask::requestObjects(r);
  chatInfo->touch(ts, false, nullptr);
  // An update that isn't newer than the held version, or that meets an unresolved record, changes
  // nothing and causes no UI sync.
  if (chatInfo->setTitle(title, ts)) chatInfo->syncUI(r->netClient());
}

// ---------------------------------------------------------------- others

void ConfInviteTask::ui_exec4Chat(NetClient*, AChat* chat) {
  chat->onConfInvite(invite.get());
}

// The texts are moved out of n, so the caller must not rely on them afterwards; the id and the
// times are copied.
MDSTask::MDSTask(MDSNotification& n)
    : AChatTask(n.chatId), messageTs(n.messageTs), statusTs(n.statusTs),
      status(std::move(n.status)), details(std::move(n.details)) {}

void MDSTask::ui_exec4Chat(NetClient*, AChat* chat) {
  chat->updateMDS(this);
}

GuestJoinTask::GuestJoinTask(const GuestJoinLeaveInfo& i) : AChatTask(i.chatId) {
  guest.id = i.guestId;
  guest.idText = i.idText;
  guest.name = i.name;
  guest.value1 = i.value1;
  guest.value2 = i.value2;
}

void GuestJoinTask::requestObjects(Resolver* r) {
  AChatTask::requestObjects(r);
  AGuestInfo* g = r->requestGuest(chatId, guest.id);
  // The order matters: doUnlock is called only when the guest's data changed and the chat is
  // unlocked, and the UI is synced only if it then returns true.
  if (g->syncInfo(guest) && chatInfo->unlocked && g->doUnlock()) g->syncUI(r->netClient());
}

void GuestLeaveTask::requestObjects(Resolver* r) {
  AChatTask::requestObjects(r);
  // takeGuest hands over the map's reference, which Adopt keeps without adding one. A guest that
  // isn't in the map gives null, and the task has nothing left to do.
  RefObj::Ptr<AGuestInfo> g(chatInfo->takeGuest(guestId, r), RefCounting::Adopt);
  if (!g) return;
  // Off the pending list here: the guest may end on the UI thread.
  if (g->owner) {
    g->owner->onPendingGuestRemoved(g.get());
    g->owner = nullptr;
  }
  NetClient* nc = r->netClient();
  // A guest the UI never had needs no removal there.
  if (!g->haveUI || !nc || !nc->uiClient) return;
  RefObj::Ptr<NetClient> ref(nc);
  // The call holds both the client and the guest, since the guest has already left the map and
  // nothing here would otherwise keep it alive until the UI thread runs.
  nc->uiClient->postUICall([ref, g] {
    AClient* ui = ref->uiClient;
    if (!ui) return;
    BaseChatsList* list = ui->listForType(g->chatId.type());
    AChat* chat = list ? list->findByChatID(g->chatId) : nullptr;
    if (chat)
      chat->removeGuest(g.get());
    else
      VXLOG(Log::PNC, "Chat %s not found", logCid(g->chatId).c_str());
  });
}

void NotificationTask::ui_exec4Chat(NetClient*, AChat* chat) {
  chat->onNotification(notification.get());
}

void MUDTask::ui_exec4Chat(NetClient*, AChat* chat) {
  chat->onMessageUserData(*data);
}

void ChatActivateTask::ui_exec4Chat(NetClient*, AChat* chat) {
  chat->setActiveFlag(active);
}

} // namespace UI
} // namespace UCC
