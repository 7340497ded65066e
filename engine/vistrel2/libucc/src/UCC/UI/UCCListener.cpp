/*
 * Sorts the protocol client's events by how they must reach the UI side. Request progress,
 * messages and membership changes mostly become tasks put to the resolver; roster, contact status
 * and chat settings change the resolver's objects directly, followed where needed by syncUI();
 * personal invites and phone lookups are posted to the UI client. Nearly every handler first asks
 * attached() and drops the event when there is no UI client. Work that runs later holds the net
 * client by reference and not the listener.
 */
#include "UCC/UI/UCCListener.h"

#include "Log/Log.h"
#include "UCC/ChatImpl.h"
#include "UCC/ClientImpl.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatTasks.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ResolvTask.h"
#include "UCC/UI/Resolver.h"
#include "Utils/HRClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {
namespace UI {

namespace {
// Upper half of a 64-bit stamp; with lo() it gives the "%u.%u" form of the logs, so
// 0x0000000200000009 reads 2.9.
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
} // namespace

UCCListener::UCCListener(NetClient* nc) : netClient(nc) {}

UCCListener::~UCCListener() = default;

// uiClient is read anew for each event, so a handler must ask again in code that runs later.
bool UCCListener::attached() const {
  return netClient->uiClient != nullptr;
}

// Shared end of the progress handlers: the status goes through the resolver like the messages do,
// not straight to the request's callbacks.
void UCCListener::trackerTask(uint32_t requestId, const ProgressStatus& status) {
  if (attached()) netClient->resolver->putTask(new RequestTrackerTask(requestId, status));
}

// Counts up at once, while onRequestFinished() counts down a turn later. If a second request
// starts before the first one's posted countdown runs, the count goes 1, 2, 1 and does not touch 0
// in between.
void UCCListener::onRequestStarted(uint32_t) {
  if (attached()) netClient->io_incIO();
}

void UCCListener::onRequestFinished(uint32_t) {
  if (!attached()) return;
  // The idle report comes one io_context turn after the work that ended
  // the request.
  RefObj::Ptr<NetClient> nc(netClient);
  // The UI client may be gone by the time this runs, hence the second check; the captured
  // reference keeps the net client itself alive.
  boost::asio::post(*nc->ioContext, [nc] {
    if (nc->uiClient) nc->io_decIO();
  });
}

// The local clock is passed along as the moment of receipt. Cut to 32 bits, the milliseconds wrap
// after about 49.7 days, so they serve for differences and not as an absolute time.
void UCCListener::onServerTime(uint64_t serverTime) {
  if (attached())
    netClient->io_onServerTime(serverTime, static_cast<uint32_t>(Utils::HRClock::msec64()));
}

// Passed on even without a UI client, as uccError() is, because the net client has to follow the
// connection in either case.
void UCCListener::uccStateChanged(ConnectionState state) {
  VXLOG(Log::EVT, "UCC::Listener::uccStateChanged(%u)", static_cast<unsigned>(state));
  netClient->io_connectionChanged(state);
}

void UCCListener::uccError(Error* error) {
  VXLOG(Log::EVT, "UCC::Listener::uccError(%i, %s)", static_cast<int>(error->code),
        error->details.c_str());
  netClient->io_onError(error);
}

void UCCListener::uccUserData(uint32_t id, uint64_t version, const void* data, uint32_t length) {
  if (!attached()) return;
  // Only id 1 is handled, by the favorites; other ids are logged and dropped.
  if (id == 1)
    netClient->favorites.onNewUserData(version, data, length);
  else
    VXLOG(Log::WRN, "UCC:: Ignore user data %u", id);
}

void UCCListener::uccUserDataProgress(uint32_t requestId, ProgressStatus& status) {
  if (!attached()) return;
  // For user data requests status.value carries the key, which selects the receiver just as id
  // does in uccUserData().
  const uint32_t key = static_cast<uint32_t>(status.value);
  if (key == 1)
    netClient->favorites.onProgress(requestId, status);
  else
    VXLOG(Log::PNC, "UCC:: Skip user data progress for key %u", key);
}

void UCCListener::uccOnPersonalInvite(const PersonalInviteInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccOnPersonalInvite(%s)", info.uuid.c_str());
  if (!attached()) return;
  RefObj::Ptr<NetClient> nc(netClient);
  // info is captured by copy, since the event's reference need not outlive this call. uiClient is
  // read again on the UI side because it may have been cleared in the meantime.
  netClient->uiClient->postUICall([nc, info] {
    if (AClient* ui = nc->uiClient) ui->onPersonalInvite(info);
  });
}

void UCCListener::loadChatProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::loadChatProgress(%u)", requestId);
  if (!attached()) return;
  // The chat object is brought up to date before the tracker task is put, so the requester's
  // notification is not queued ahead of the new chat data. A chat unknown to either side skips the
  // update, but the task is put all the same.
  if (status.state == PS_DONE) {
    Resolver* r = netClient->resolver.get();
    BaseChatImpl* chat = uccChat(status.objectId);
    AChatInfo* info = chat ? r->findChat(status.objectId) : nullptr;
    if (info && info->syncWithUCCChat(chat, r)) info->syncUI(netClient.get());
  }
  trackerTask(requestId, status);
}

void UCCListener::uccStartRoomProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccStartRoomProgress(%u)", requestId);
  trackerTask(requestId, status);
}

void UCCListener::uccRoomJoinProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomJoinProgress()");
  trackerTask(requestId, status);
}

void UCCListener::uccRoomKickProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomKickProgress()");
  trackerTask(requestId, status);
}

void UCCListener::uccRoomLeaveProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomLeaveProgress()");
  trackerTask(requestId, status);
}

void UCCListener::uccRoomSubjectProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomSubjectProgress()");
  trackerTask(requestId, status);
}

void UCCListener::uccRoomUpdated(const RoomUpdateInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomUpdated(%s, %u.%u, %s)", logCid(info.chatId).c_str(),
        hi(info.version), lo(info.version), info.subject.c_str());
  if (!attached()) return;
  // Unlike the joins and kicks below, room updates are dropped while the net client is not
  // connected.
  if (!netClient->connected) {
    VXLOG(Log::WRN, "UCC:: Skip room update for not connected client");
    return;
  }
  Resolver* r = netClient->resolver.get();
  BaseChatImpl* chat = uccChat(info.chatId);
  // Only a group chat the resolver already holds is synchronised here; ci is null otherwise, and
  // the RoomUpdateTask is put in every case.
  AChatInfo* ci = chat && chat->isGroup() ? r->findChat(info.chatId) : nullptr;
  if (ci && ci->syncWithUCCChat(chat, r)) ci->syncUI(netClient.get());
  r->putTask(new RoomUpdateTask(info));
}

void UCCListener::uccRoomJoined(const RoomJoinInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomJoined(%u.%u, %s, %lu, %lu)", hi(info.version),
        lo(info.version), logCid(info.chatId).c_str(), static_cast<unsigned long>(info.uid),
        static_cast<unsigned long>(info.addedBy));
  if (attached()) netClient->resolver->putTask(new JoinTask(info));
}

void UCCListener::uccRoomKick(const RoomKickInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomKick(%u.%u, %s, %lu by %lu)", hi(info.version),
        lo(info.version), logCid(info.chatId).c_str(), static_cast<unsigned long>(info.uid),
        static_cast<unsigned long>(info.kickedBy));
  if (attached()) netClient->resolver->putTask(new LeaveTask(info));
}

void UCCListener::uccChatGuestJoined(const GuestJoinLeaveInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatGuestJoined(%lu, %s, %s) - %s",
        static_cast<unsigned long>(info.guestId), info.idText.c_str(), info.name.c_str(),
        info.fromHistory ? "LOAD" : "LIVE");
  // Guest joins replayed from history are logged but make no task; only live ones do.
  // uccChatGuestLeave() keeps the same rule.
  if (attached() && !info.fromHistory) netClient->resolver->putTask(new GuestJoinTask(info));
}

void UCCListener::uccChatGuestLeave(const GuestJoinLeaveInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatGuestLeave(%lu, %s, %s)",
        static_cast<unsigned long>(info.guestId), info.idText.c_str(), info.name.c_str());
  if (attached() && !info.fromHistory) netClient->resolver->putTask(new GuestLeaveTask(info));
}

void UCCListener::uccChatMessageProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatMessageProgress(%u, %u, %u.%u)", requestId, status.state,
        hi(status.timestamp), lo(status.timestamp));
  trackerTask(requestId, status);
}

void UCCListener::uccConfInviteProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccConfInvProgress(%u)", requestId);
  trackerTask(requestId, status);
}

void UCCListener::uccMessageUserDataProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccMessageUserDataProgress(%u)", requestId);
  trackerTask(requestId, status);
}

void UCCListener::uccNotification(RefObj::Ptr<ChatNotification> n) {
  VXLOG(Log::EVT, "UCC::Listener::uccNotification from %lu to %s at %u.%u [%s]",
        static_cast<unsigned long>(n->fromUid), logCid(n->chatId).c_str(), hi(n->ts), lo(n->ts),
        n->text.c_str());
  if (attached()) netClient->resolver->putTask(new NotificationTask(n));
}

// The requestId in the log lets a message be matched with the request that brought it.
void UCCListener::uccChatMessage(RefObj::Ptr<ChatMessage> m) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatMessage(%u.%u : %u.%u, req: %u)", hi(m->ts), lo(m->ts),
        hi(m->editTs), lo(m->editTs), m->requestId);
  if (attached()) netClient->resolver->putTask(new MessageTask(m));
}

void UCCListener::uccMessageUserData(RefObj::Ptr<MessageUserData> d) {
  VXLOG(Log::EVT, "UCC::Listener::uccMessageUserData(%u.%u)", hi(d->ts), lo(d->ts));
  if (attached()) netClient->resolver->putTask(new MUDTask(d));
}

void UCCListener::uccMRS(MRSNotification& mrs) {
  VXLOG(Log::EVT, "UCC::Listener::uccMRS(%s, %lu, %u.%u, %u.%u)", logCid(mrs.chatId).c_str(),
        static_cast<unsigned long>(mrs.uid), hi(mrs.mrs.val), lo(mrs.mrs.val), hi(mrs.mrs.ts),
        lo(mrs.mrs.ts));
  if (!attached()) return;
  Resolver* r = netClient->resolver.get();
  // Applied directly to the chat object, with no task in between. A chat the resolver does not
  // hold is not created for it; the event is dropped.
  if (AChatInfo* ci = r->findChat(mrs.chatId))
    ci->updateMRS(mrs, r);
  else
    VXLOG(Log::DBG, "UCC::UI ignore MRS for not loaded chat %s", logCid(mrs.chatId).c_str());
}

void UCCListener::uccMDS(MDSNotification& mds) {
  VXLOG(Log::EVT, "UCC::Listener::uccMDS(%s, %u.%u, %u.%u)", logCid(mds.chatId).c_str(),
        hi(mds.messageTs), lo(mds.messageTs), hi(mds.statusTs), lo(mds.statusTs));
  if (!attached()) return;
  Resolver* r = netClient->resolver.get();
  // The lookup only decides whether the event matters; the change itself is left to the task,
  // unlike in uccMRS().
  if (r->findChat(mds.chatId))
    r->putTask(new MDSTask(mds));
  else
    VXLOG(Log::DBG, "UCC::UI ignore MDS for not loaded chat %s", logCid(mds.chatId).c_str());
}

void UCCListener::uccChatConfig(const UCP::ChatID& chatId, uint32_t flags) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatConfig(%s, %08X)", logCid(chatId).c_str(), flags);
  if (!attached()) return;
  Resolver* r = netClient->resolver.get();
  if (AChatInfo* ci = r->findChat(chatId))
    ci->updateFlags(flags, r);
  else
    VXLOG(Log::DBG, "UCC::UI ignore ChatConfig for not loaded chat %s", logCid(chatId).c_str());
}

void UCCListener::uccChatInfo(const UCP::ChatID& chatId, uint32_t infoType) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatInfo(%s, %u)", logCid(chatId).c_str(), infoType);
  if (!attached()) return;
  Resolver* r = netClient->resolver.get();
  // Types 1 and 2 put the same task with opposite flags, and type 3 only has the resolver request
  // the chat. Other values are logged and change nothing.
  switch (infoType) {
  case 1:
    // For an anonymous client the chat is requested and invalidated before the task is put, so the
    // task does not precede the invalidation.
    if (netClient->anonymous) r->invalidateChat(r->requestChat(chatId, 0));
    r->putTask(new ChatActivateTask(chatId, true));
    break;
  case 2:
    r->putTask(new ChatActivateTask(chatId, false));
    break;
  case 3:
    r->requestChat(chatId, 0);
    break;
  default:
    VXLOG(Log::PNC, "UCC::UI unsupported chat info type %u", infoType);
    break;
  }
}

void UCCListener::uccConfInvite(ConfInvite::Ptr invite) {
  VXLOG(Log::EVT, "UCC::Listener::uccConfInvite(%lu, %lu)",
        static_cast<unsigned long>(invite->senderUID),
        static_cast<unsigned long>(invite->timestamp));
  if (attached()) netClient->resolver->putTask(new ConfInviteTask(invite));
}

void UCCListener::uccOnPhoneNumberLookupResponse(const PhoneNumberLookupResponse& r) {
  VXLOG(Log::EVT, "UCC::Listener::uccOnPhoneNumberLookupResponse(%s, %s, %s, %s, %lu)",
        r.number.c_str(), r.text1.c_str(), r.text2.c_str(), r.text3.c_str(),
        static_cast<unsigned long>(r.uid));
  if (!attached()) return;
  RefObj::Ptr<NetClient> nc(netClient);
  // The response is copied into the call, because it runs after this handler has returned.
  netClient->uiClient->postUICall([nc, r] { nc->ui_onPhoneNumberLookupResponse(r); });
}

void UCCListener::uccHistoryProgress(uint32_t requestId, uint32_t kind, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccHistoryProgress(%u, %u)", requestId, kind);
  if (!attached()) return;
  // Kind 5 does not go to the request trackers. It is handed to the chat as a confirmed removal,
  // or to the static variant, which gets only the id, when the resolver holds no such chat.
  if (kind != 5) {
    trackerTask(requestId, status);
    return;
  }
  if (AChatInfo* ci = netClient->resolver->findChat(status.objectId))
    ci->onRemoveConfiremed(netClient.get());
  else
    AChatInfo::onRemoveConfirmed4ZeroChat(netClient.get(), status.objectId);
}

void UCCListener::uccRecentChatsProgress(uint32_t, ProgressStatus& status, uint32_t chatType) {
  // The request id is not used: the static handler works from the status and the chat type alone.
  if (attached()) RecentChatsTask::onStatus(status, chatType, netClient.get());
}

void UCCListener::uccOnRosterItemUpdated(ContactInfo::Ptr contact) {
  if (!attached()) return;
  // requestUser() is relied on to give an object here, where the other roster and status handlers
  // use findUser() and accept null.
  ANetUserInfo* u = netClient->resolver->requestUser(contact->uid);
  // syncContact() must stay first in the condition: it merges the contact even while disconnected,
  // when only the UI update is skipped. Testing connected first would lose the change.
  if (u->syncContact(contact) && netClient->connected) u->syncUI(netClient.get());
}

void UCCListener::uccOnRosterItemRemoved(ContactInfo::Ptr contact) {
  if (!attached()) return;
  Resolver* r = netClient->resolver.get();
  // The largest uid is no user but a mark that the whole group goes, so no single user is looked
  // up.
  if (contact->uid == UINT64_MAX) {
    VXLOG(Log::DBG, "UCC::UI:: drop roster group %lu ...",
          static_cast<unsigned long>(contact->group));
    r->dropRosterGroup(contact->group);
    return;
  }
  ANetUserInfo* u = r->findUser(contact->uid);
  VXLOG(Log::DBG, "UCC::UI:: try remove UserInfo[%p] %lu from group %lu ...", static_cast<void*>(u),
        static_cast<unsigned long>(contact->uid), static_cast<unsigned long>(contact->group));
  // As with syncContact(), delGroup() comes before the connected test so that the group is removed
  // in either case.
  if (u && u->delGroup(contact->group) && netClient->connected) u->syncUI(netClient.get());
}

void UCCListener::uccOnContactStatus(uint64_t uid, uint32_t location, ContactStatus::Ptr status) {
  VXLOG(Log::EVT, "UCC::UI:: receive contact status %u for user %lu location %u",
        static_cast<unsigned>(status->code), static_cast<unsigned long>(uid), location);
  if (!attached()) return;
  ANetUserInfo* u = netClient->resolver->findUser(uid);
  if (!u) return;
  // syncUI() is called only when this update turns uiUpdated from true to false. True to true
  // means nothing to show, and a user already false before the call is left to whoever made it so.
  const bool wasCurrent = u->uiUpdated;
  u->updateStatus(location, status);
  if (wasCurrent && !u->uiUpdated && netClient->connected) u->syncUI(netClient.get());
}

void UCCListener::uccOnContactOff(uint64_t uid, uint32_t location) {
  VXLOG(Log::EVT, "UCC::UI:: receive contact offline for user %lu location %u",
        static_cast<unsigned long>(uid), location);
  if (!attached()) return;
  ANetUserInfo* u = netClient->resolver->findUser(uid);
  if (!u) return;
  // Same rule as in uccOnContactStatus(): the flag is read before delStatus() can clear it, since
  // afterwards the transition could no longer be seen.
  const bool wasCurrent = u->uiUpdated;
  u->delStatus(location);
  if (wasCurrent && !u->uiUpdated && netClient->connected) u->syncUI(netClient.get());
}

// Any missing link, be it the protocol client, its chat manager or the chat, gives null, so
// callers need a single test.
BaseChatImpl* UCCListener::uccChat(const UCP::ChatID& id) const {
  Client* c = netClient->uccClient.get();
  ChatManagerImpl* cm = c ? c->core()->chatManager : nullptr;
  return cm ? cm->findChat(id) : nullptr;
}

} // namespace UI
} // namespace UCC
