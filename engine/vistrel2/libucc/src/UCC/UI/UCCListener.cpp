#include "UCC/UI/UCCListener.h"

#include "Log/Log.h"
#include "UCC/UI/AClient.h"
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
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
} // namespace

UCCListener::UCCListener(NetClient* nc) : netClient(nc) {}

UCCListener::~UCCListener() = default;

bool UCCListener::attached() const {
  return netClient->uiClient != nullptr;
}

void UCCListener::trackerTask(uint32_t requestId, const ProgressStatus& status) {
  if (attached()) netClient->resolver->putTask(new RequestTrackerTask(requestId, status));
}

void UCCListener::onRequestStarted(uint32_t) {
  if (attached()) netClient->io_incIO();
}

void UCCListener::onRequestFinished(uint32_t) {
  if (!attached()) return;
  // The idle report comes one io_context turn after the work that ended
  // the request.
  RefObj::Ptr<NetClient> nc(netClient);
  boost::asio::post(*nc->ioContext, [nc] {
    if (nc->uiClient) nc->io_decIO();
  });
}

void UCCListener::onServerTime(uint64_t serverTime) {
  if (attached())
    netClient->io_onServerTime(serverTime, static_cast<uint32_t>(Utils::HRClock::msec64()));
}

void UCCListener::uccStateChanged(ConnectionState state) {
  VXLOG(Log::EVT, "UCC::Listener::uccStateChanged(%u)", static_cast<unsigned>(state));
  netClient->io_connectionChanged(state);
}

void UCCListener::uccError(Error* error) {
  VXLOG(Log::EVT, "UCC::Listener::uccError(%i, %s)", static_cast<int>(error->code),
        error->details.c_str());
  netClient->io_onError(error);
}

void UCCListener::uccUserData(uint32_t id, uint64_t, const void*, uint32_t) {
  if (!attached()) return;
  if (id != 1) VXLOG(Log::WRN, "UCC:: Ignore user data %u", id);
}

void UCCListener::uccUserDataProgress(uint32_t, ProgressStatus& status) {
  if (!attached()) return;
  const uint32_t key = static_cast<uint32_t>(status.value);
  if (key != 1) VXLOG(Log::PNC, "UCC:: Skip user data progress for key %u", key);
}

void UCCListener::uccOnPersonalInvite(const PersonalInviteInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccOnPersonalInvite(%s)", info.uuid.c_str());
}

void UCCListener::loadChatProgress(uint32_t requestId, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::loadChatProgress(%u)", requestId);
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
}

void UCCListener::uccRoomJoined(const RoomJoinInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomJoined(%u.%u, %s, %lu, %lu)", hi(info.version),
        lo(info.version), logCid(info.chatId).c_str(), static_cast<unsigned long>(info.uid),
        static_cast<unsigned long>(info.addedBy));
}

void UCCListener::uccRoomKick(const RoomKickInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccRoomKick(%u.%u, %s, %lu by %lu)", hi(info.version),
        lo(info.version), logCid(info.chatId).c_str(), static_cast<unsigned long>(info.uid),
        static_cast<unsigned long>(info.kickedBy));
}

void UCCListener::uccChatGuestJoined(const GuestJoinLeaveInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatGuestJoined(%lu, %s, %s) - %s",
        static_cast<unsigned long>(info.guestId), info.idText.c_str(), info.name.c_str(),
        info.fromHistory ? "LOAD" : "LIVE");
}

void UCCListener::uccChatGuestLeave(const GuestJoinLeaveInfo& info) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatGuestLeave(%lu, %s, %s)",
        static_cast<unsigned long>(info.guestId), info.idText.c_str(), info.name.c_str());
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
}

void UCCListener::uccChatMessage(RefObj::Ptr<ChatMessage> m) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatMessage(%u.%u : %u.%u, req: %u)", hi(m->ts), lo(m->ts),
        hi(m->editTs), lo(m->editTs), m->requestId);
}

void UCCListener::uccMessageUserData(RefObj::Ptr<MessageUserData> d) {
  VXLOG(Log::EVT, "UCC::Listener::uccMessageUserData(%u.%u)", hi(d->ts), lo(d->ts));
}

void UCCListener::uccMRS(MRSNotification& mrs) {
  VXLOG(Log::EVT, "UCC::Listener::uccMRS(%s, %lu, %u.%u, %u.%u)", logCid(mrs.chatId).c_str(),
        static_cast<unsigned long>(mrs.uid), hi(mrs.mrs.val), lo(mrs.mrs.val), hi(mrs.mrs.ts),
        lo(mrs.mrs.ts));
}

void UCCListener::uccMDS(MDSNotification& mds) {
  VXLOG(Log::EVT, "UCC::Listener::uccMDS(%s, %u.%u, %u.%u)", logCid(mds.chatId).c_str(),
        hi(mds.messageTs), lo(mds.messageTs), hi(mds.statusTs), lo(mds.statusTs));
}

void UCCListener::uccChatConfig(const UCP::ChatID& chatId, uint32_t flags) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatConfig(%s, %08X)", logCid(chatId).c_str(), flags);
}

void UCCListener::uccChatInfo(const UCP::ChatID& chatId, uint32_t infoType) {
  VXLOG(Log::EVT, "UCC::Listener::uccChatInfo(%s, %u)", logCid(chatId).c_str(), infoType);
}

void UCCListener::uccConfInvite(ConfInvite::Ptr invite) {
  VXLOG(Log::EVT, "UCC::Listener::uccConfInvite(%lu, %lu)",
        static_cast<unsigned long>(invite->senderUID),
        static_cast<unsigned long>(invite->timestamp));
}

void UCCListener::uccOnPhoneNumberLookupResponse(const PhoneNumberLookupResponse& r) {
  VXLOG(Log::EVT, "UCC::Listener::uccOnPhoneNumberLookupResponse(%s, %s, %s, %s, %lu)",
        r.number.c_str(), r.text1.c_str(), r.text2.c_str(), r.text3.c_str(),
        static_cast<unsigned long>(r.uid));
  if (!attached()) return;
  RefObj::Ptr<NetClient> nc(netClient);
  netClient->uiClient->ioPostUICall([nc, r] { nc->ui_onPhoneNumberLookupResponse(r); });
}

void UCCListener::uccHistoryProgress(uint32_t requestId, uint32_t kind, ProgressStatus& status) {
  VXLOG(Log::EVT, "UCC::Listener::uccHistoryProgress(%u, %u)", requestId, kind);
  if (kind != 5) trackerTask(requestId, status);
}

void UCCListener::uccRecentChatsProgress(uint32_t, ProgressStatus&, uint32_t) {}

} // namespace UI
} // namespace UCC
