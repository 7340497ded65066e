#include "UccTestSupport.h"

#include "UCC/Types.h"

#include <cstdio>

namespace ucctest {

std::string hex64(uint64_t v) {
  char b[24];
  snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(v));
  return b;
}

namespace {
std::string cidText(const UCP::ChatID& id) {
  return UCC::cid2str(id);
}
} // namespace

std::string RecordingListener::progress(const char* name, uint32_t id,
                                        const UCC::ProgressStatus& s) {
  return std::string(name) + " " + std::to_string(id) + " state=" + std::to_string(s.state) +
         " err=" + hex64(s.errorCode) + " kind=" + std::to_string(s.objectKind) +
         " obj=" + cidText(s.objectId) + " ts=" + hex64(s.timestamp) +
         " value=" + std::to_string(s.value) + " value2=" + std::to_string(s.value2) +
         " text=" + s.errorText;
}

void RecordingListener::destroyUCCListener() {
  m_events->destroyed = true;
  add("destroyed");
  delete this;
}
void RecordingListener::onRequestStarted(uint32_t cookie) {
  add("started " + std::to_string(cookie));
}
void RecordingListener::onRequestFinished(uint32_t cookie) {
  add("finished " + std::to_string(cookie));
}
void RecordingListener::onServerTime(uint64_t t) {
  add("time " + hex64(t));
}
void RecordingListener::uccStateChanged(UCC::ConnectionState s) {
  add("state " + std::to_string(static_cast<unsigned>(s)));
}
void RecordingListener::uccError(UCC::Error* e) {
  add("error level=" + std::to_string(e->level) + " category=" + std::to_string(e->category) +
      " code=" + hex64(e->code) + " message=" + e->message + " details=" + e->details);
}
void RecordingListener::uccUserData(uint32_t id, uint64_t version, const void* data,
                                    uint32_t length) {
  add("userdata " + std::to_string(id) + " " + hex64(version) + " " +
      std::string(static_cast<const char*>(data), length));
}
void RecordingListener::uccUserDataProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("userdata-progress", id, s));
}
void RecordingListener::uccOnPersonalInvite(const UCC::PersonalInviteInfo& i) {
  add("invite peer=" + hex64(i.peerUID) + " sender=" + hex64(i.senderUID) + " uuid=" + i.uuid +
      " data=" + i.data + " lifetime=" + std::to_string(i.lifetime) +
      " status=" + std::to_string(i.status));
}
void RecordingListener::uccOnRosterItemUpdated(UCC::ContactInfo::Ptr i) {
  add("roster-item " + hex64(i->uid) + " group=" + hex64(i->group) +
      " aid=" + std::to_string(i->aid) + " name=" + i->displayName);
}
void RecordingListener::uccOnRosterItemRemoved(UCC::ContactInfo::Ptr i) {
  add("roster-removed " + hex64(i->uid));
}
void RecordingListener::uccOnContactStatus(uint64_t uid, uint32_t location,
                                           UCC::ContactStatus::Ptr s) {
  add("contact-status " + hex64(uid) + " loc=" + std::to_string(location) +
      " code=" + std::to_string(s->code) + " prio=" + std::to_string(s->priority) +
      " show=" + s->show + " text=" + s->text);
}
void RecordingListener::uccOnContactOff(uint64_t uid, uint32_t location) {
  add("contact-off " + hex64(uid) + " loc=" + std::to_string(location));
}
void RecordingListener::uccRosterChanged() {
  add("roster-changed");
}
void RecordingListener::loadChatProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("load-chat", id, s));
}
void RecordingListener::uccStartRoomProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("start-room", id, s));
}
void RecordingListener::uccRoomJoinProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("join", id, s));
}
void RecordingListener::uccRoomKickProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("kick", id, s));
}
void RecordingListener::uccRoomLeaveProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("leave", id, s));
}
void RecordingListener::uccRoomSubjectProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("subject", id, s));
}
void RecordingListener::uccRoomUpdated(const UCC::RoomUpdateInfo& i) {
  add("room-updated " + cidText(i.chatId) + " subject=" + i.subject + " by=" + hex64(i.changedBy) +
      " version=" + hex64(i.version));
}
void RecordingListener::uccRoomJoined(const UCC::RoomJoinInfo& i) {
  add("room-joined " + cidText(i.chatId) + " uid=" + hex64(i.uid) + " by=" + hex64(i.addedBy) +
      " replaces=" + hex64(i.replaces) + " version=" + hex64(i.version) +
      " history=" + std::to_string(i.fromHistory));
}
void RecordingListener::uccRoomKick(const UCC::RoomKickInfo& i) {
  add("room-kick " + cidText(i.chatId) + " uid=" + hex64(i.uid) + " by=" + hex64(i.kickedBy) +
      " version=" + hex64(i.version) + " history=" + std::to_string(i.fromHistory));
}
void RecordingListener::uccChatGuestJoined(const UCC::GuestJoinLeaveInfo& i) {
  add("guest-joined " + cidText(i.chatId) + " guest=" + hex64(i.guestId) + " id=" + i.idText +
      " name=" + i.name);
}
void RecordingListener::uccChatGuestLeave(const UCC::GuestJoinLeaveInfo& i) {
  add("guest-left " + cidText(i.chatId) + " guest=" + hex64(i.guestId));
}
void RecordingListener::uccChatMessageProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("message-progress", id, s));
}
void RecordingListener::uccConfInviteProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("invite-progress", id, s));
}
void RecordingListener::uccMessageUserDataProgress(uint32_t id, UCC::ProgressStatus& s) {
  add(progress("mud-progress", id, s));
}
void RecordingListener::uccNotification(RefObj::Ptr<UCC::ChatNotification> n) {
  add("notification " + cidText(n->chatId) + " from=" + hex64(n->fromUid) + " text=" + n->text);
}
void RecordingListener::uccChatMessage(RefObj::Ptr<UCC::ChatMessage> m) {
  std::string reactions;
  for (const UCC::MsgEmoji& e : m->reactions)
    reactions += (reactions.empty() ? "" : ",") + hex64(e.code) + ":" + hex64(e.uid);
  add("message " + cidText(m->chatId) + " reactions=" + reactions + " guest=" + m->peerGuestName +
      " edit=" + hex64(m->editTs) + " from=" + hex64(m->fromUid) + " ts=" + hex64(m->ts) +
      " mine=" + std::to_string(m->mine) + " history=" + std::to_string(m->fromHistory) +
      " request=" + std::to_string(m->requestId) + " text=" + m->text);
}
void RecordingListener::uccMessageUserData(RefObj::Ptr<UCC::MessageUserData> d) {
  add("message-userdata " + cidText(d->chatId) + " ts=" + hex64(d->ts) + " data=" + d->data);
}
void RecordingListener::uccMRS(UCC::MRSNotification& m) {
  add("mrs " + cidText(m.chatId) + " uid=" + hex64(m.uid) + " val=" + hex64(m.mrs.val) +
      " ts=" + hex64(m.mrs.ts));
}
void RecordingListener::uccMDS(UCC::MDSNotification& m) {
  add("mds " + cidText(m.chatId) + " msg=" + hex64(m.messageTs) + " status=" + m.status +
      " details=" + m.details);
}
void RecordingListener::uccChatConfig(const UCP::ChatID& chatId, uint32_t flags) {
  add("chat-config " + cidText(chatId) + " " + std::to_string(flags));
}
void RecordingListener::uccChatInfo(const UCP::ChatID& chatId, uint32_t infoType) {
  add("chat-info " + cidText(chatId) + " " + std::to_string(infoType));
}
void RecordingListener::uccConfInvite(UCC::ConfInvite::Ptr i) {
  add("conf-invite " + cidText(i->chatId) + " call=" + hex64(i->timestamp) +
      " name=" + i->callUUID + " cancelled=" + std::to_string(i->cancelled));
}
void RecordingListener::uccOnPhoneNumberLookupResponse(const UCC::PhoneNumberLookupResponse& r) {
  add("lookup " + r.number + " uid=" + hex64(r.uid) + " " + r.text1);
}
void RecordingListener::uccHistoryProgress(uint32_t id, uint32_t kind, UCC::ProgressStatus& s) {
  add(progress(("history" + std::to_string(kind)).c_str(), id, s));
}
void RecordingListener::uccRecentChatsProgress(uint32_t id, UCC::ProgressStatus& s,
                                               uint32_t chatType) {
  add(progress("recent", id, s) + " type=" + std::to_string(chatType) +
      " extra=" + std::to_string(s.extraU32()));
}

std::string serverScript() {
  return std::string(VX_SOURCE_DIR) + "/tests/peers/ucp/ucp-server.js";
}

void ClientFixture::SetUp() {
  loop.start();
  loop.wait4Run();
  makeClient();
}

void ClientFixture::TearDown() {
  dropClient();
  // Handlers still queued (posted releases) run before the loop goes.
  onIO([] { return 0; });
  loop.stop(true);
  server.reset();
}

void ClientFixture::makeClient(bool keepRoster) {
  dropClient();
  events = std::make_shared<Events>();
  client = RefObj::Ptr<UCC::Client>(
      new UCC::Client(loop.ioService(), new RecordingListener(events), keepRoster),
      RefCounting::Adopt);
}

void ClientFixture::dropClient() {
  if (!client) return;
  std::shared_ptr<Events> ev = events;
  const bool open = onIO([this] {
    return core()->getState() != UCC::CS_DISCONNECTED || core()->transport.currentStream();
  });
  if (open) {
    client->disconnect();
    testsupport::waitFor(
        [&] { return !onIO([this] { return core()->getState() != UCC::CS_DISCONNECTED; }); }, 10s);
  }
  client.reset();
  testsupport::waitFor([&] { return ev->destroyed.load(); }, 10s);
}

void ClientFixture::startServer(const std::vector<std::string>& args) {
  server.reset(new testsupport::DPServer(serverScript()));
  server->start(args);
}

UCC::ConnectionInfo plainLogin(unsigned port) {
  UCC::ConnectionInfo i;
  i.host = "127.0.0.1";
  i.port = port;
  i.login = "al";
  i.password = "secret";
  i.loginFlag = true;
  i.loginExtra = 3;
  i.device.appId = "app-id";
  i.device.appUID = "app-uid";
  return i;
}

UCC::ConnectionInfo ClientFixture::info() const {
  return plainLogin(server ? server->port() : 0);
}

::testing::AssertionResult ClientFixture::connectAndLogin(const UCC::ConnectionInfo& i) {
  const size_t mark = events->size();
  connect(i);
  if (!waitState(5, 20s, mark))
    return ::testing::AssertionFailure()
           << "no state 5; events: " << ::testing::PrintToString(events->lines())
           << (server ? "\nserver: " + server->log() : std::string());
  return ::testing::AssertionSuccess();
}

std::vector<std::string> ClientFixture::packets(unsigned type, size_t from) const {
  return server->findEvents({"\"ev\":\"packet\"", "\"type\":" + std::to_string(type) + ","}, from);
}

} // namespace ucctest
