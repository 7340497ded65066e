/*
 * Carries calls from outside threads over to the client core. Calls that change core state are
 * posted to the chat io_context as closures that hold a counted reference to the core. Calls that
 * only send something build the packet on the caller's thread and give it to postPacket(), which
 * drops it unless the session is established when the post runs. History, chat and room calls go
 * to static request starters and hand back the returned id, while the plain getters read the core
 * under its lock.
 */
#include "UCC/Client.h"

#include "Log/Log.h"
#include "UCC/Chat.h"
#include "UCC/ChatImpl.h"
#include "UCC/ClientImpl.h"
#include "UCC/Requests.h"
#include "UCC/Roster.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

Client::Listener::~Listener() = default;
// The core's destructor calls this instead of deleting the listener, so a listener that does not
// live on the heap must override it.
void Client::Listener::destroyUCCListener() {
  delete this;
}
void Client::Listener::onRequestStarted(uint32_t) {}
void Client::Listener::onRequestFinished(uint32_t) {}
void Client::Listener::onServerTime(uint64_t) {}
void Client::Listener::uccOnRosterItemUpdated(ContactInfo::Ptr) {}
void Client::Listener::uccOnRosterItemRemoved(ContactInfo::Ptr) {}
void Client::Listener::uccOnContactStatus(uint64_t, uint32_t, ContactStatus::Ptr) {}
void Client::Listener::uccOnContactOff(uint64_t, uint32_t) {}
void Client::Listener::uccRosterChanged() {}

namespace {

// Runs fn(core) on the chat io_context, holding the core.
template <class Fn> void postToCore(ClientImpl* core, Fn fn) {
  // Taken before posting, so the core outlives the Client if that goes while the closure is still
  // queued.
  ClientImpl::Ptr hold(core);
  boost::asio::post(core->getIOContext(), [hold, fn]() mutable { fn(hold.get()); });
}

} // namespace

// Adopt takes over the reference that the new object starts with; counting another would keep the
// core from ever being freed. The roster facade exists only if the core made its own roster.
Client::Client(boost::asio::io_context& ctx, Listener* listener, bool keepRoster)
    : impl(new ClientImpl(ctx, listener, keepRoster), RefCounting::Adopt) {
  if (impl->roster) roster = RefObj::Ptr<Roster>(new Roster(impl.get()), RefCounting::Adopt);
}

Client::~Client() {
  ClientImpl* core = impl.get();
  // shutdown() has an empty body; what counts is the reference in the closure, which keeps the
  // core alive past impl.reset() until the handler has run or is discarded.
  postToCore(core, [](ClientImpl* c) { c->shutdown(); });
  impl.reset();
  roster.reset();
}

void Client::connect(const ConnectionInfo& info) {
  postToCore(impl.get(), [info](ClientImpl* c) { c->connect(info); });
}

void Client::disconnect() {
  postToCore(impl.get(), [](ClientImpl* c) { c->transport.close(); });
}

void Client::closeOnStoppedLoop() {
  // Runs without a post, so it must not be called while some thread still runs the loop and may be
  // using the transport.
  impl->transport.closeNow();
}

void Client::setOnlineStatus(int code, const std::string& text) {
  // Code and text are copied into the closure, as the caller's string may be gone when it runs.
  // For example, code 3 ends up as show text "away" in the core.
  postToCore(impl.get(), [code, text](ClientImpl* c) { c->setOnlineStatusI(code, text); });
}

void Client::setOnlineStatus(const std::string& show, const std::string& text) {
  postToCore(impl.get(), [show, text](ClientImpl* c) { c->setOnlineStatusS(show, text); });
}

void Client::setConfStatus(int status) {
  postToCore(impl.get(), [status](ClientImpl* c) { c->setConfStatus(status); });
}

void Client::requestUserData(uint32_t id) {
  postToCore(impl.get(), [id](ClientImpl* c) { c->requestUserData(id); });
}

void Client::setMRS(const ChatID& chatId, uint64_t mark) {
  impl->postPacket(new MessageReadStatus(chatId, 0xFFFFFFFFu, mark));
}

void Client::setGuestSessionCallID(const std::string& callId) {
  // The number passed is the text length plus 8, so a 36-character id gives 44.
  SessionAttr* p = new SessionAttr(static_cast<unsigned>(callId.size()) + 8u);
  p->kvAddStr(KN_CALLID, callId);
  // The packet's reference goes with this call, so p must not be used or released afterwards.
  impl->postPacket(p);
}

void Client::updateUserDeviceInfo(const DeviceInfo& device) {
  EDeviceInfo d;
  d.appId = device.appId;
  d.appUID = device.appUID;
  d.stdToken = device.stdToken;
  d.voipToken = device.voipToken;
  UserDevice* p = new UserDevice(1, d.length() + 32u);
  d.save(*p);
  impl->postPacket(p);
}

void Client::lookupPhoneNumber4Message(const std::string& number) {
  LookupRequest* p = new LookupRequest(1, static_cast<unsigned>(number.size()) + 8u);
  p->kvAddStr(KN_PHONE_QUERY, number);
  impl->postPacket(p);
}

void Client::sendPersonalInvite(const PersonalInviteInfo& info) {
  // Stays at this value when the client keeps no roster or the roster does not know the user; the
  // invitation is sent all the same.
  uint32_t aid = 0xFFFFFFFFu;
  if (impl->roster) {
    if (Contact::Ptr c = impl->roster->any_contactByUID(info.peerUID))
      aid = c->getInfo()->aid;
    else
      VXLOG(Log::PNC, "UCC::Client::sendPersonalInvite() contact not found for user %lu",
            static_cast<unsigned long>(info.peerUID));
  }
  PersonalNotification* p = new PersonalNotification(
      info.peerUID, aid, 1, static_cast<unsigned>(info.uuid.size() + info.data.size()) + 40u);
  // Zero numbers and empty strings are left out of the packet, so the receiving side cannot tell a
  // zero lifetime from one that was not given.
  if (info.lifetime) p->kvAddU32(KN_INVITE_LIFETIME, info.lifetime);
  if (info.status) p->kvAddU32(KN_INVITE_STATUS, info.status);
  if (!info.uuid.empty()) p->kvAddStr(KN_UUID, info.uuid);
  if (!info.data.empty()) p->kvAddStr(KN_INVITE_DATA, info.data);
  impl->postPacket(p);
}

uint32_t Client::setUserData(uint32_t id, uint64_t value, const void* data, uint32_t length) {
  return ListenerCallRequest::ui_startUserDataUpdate(impl.get(), id, value, data, length);
}

uint32_t Client::createGroupChat(const CreateRoomReq& req) {
  return StartRoomRequest::s_start(impl.get(), req);
}

uint32_t Client::loadChat(const ChatID& chatId, uint64_t peerKind) {
  return ChatLoadRequest::s_startRequest(impl.get(), chatId, peerKind);
}

uint32_t Client::loadRecentChats(uint64_t from, uint32_t count, uint32_t chatType) {
  return HistoryRequest::s_runRecentChats(impl.get(), from, count, chatType);
}

uint32_t Client::loadHistoryForChat(const ChatID& chatId, uint64_t from, uint32_t count,
                                    int direction) {
  return HistoryRequest::s_runLoad(impl.get(), chatId, from, count, direction);
}

uint32_t Client::syncHistory(uint64_t from) {
  // Shares s_runSync() with syncHistoryForChat(); UNKNOWN_CID stands in the place of a particular
  // chat.
  return HistoryRequest::s_runSync(impl.get(), from, UNKNOWN_CID);
}

uint32_t Client::syncHistoryForChat(uint64_t from, const ChatID& chatId) {
  return HistoryRequest::s_runSync(impl.get(), from, chatId);
}

uint32_t Client::getHistoryFlushTime() {
  return HistoryRequest::s_getFlushTime(impl.get());
}

uint32_t Client::searchMessage(const ChatID& chatId, const std::string& text,
                               const std::string& extension, const std::string& contentType,
                               uint64_t from, uint32_t count) {
  return HistoryRequest::s_runSearch(impl.get(), chatId, text, extension, contentType, from, count);
}

uint32_t Client::dropChatHistory(const ChatID& chatId, uint64_t till, bool flag) {
  return HistoryRequest::s_drop(impl.get(), chatId, till, flag);
}

BaseChat* Client::findChat(const ChatID& chatId) const {
  BaseChatImpl::Ptr chat = impl->chatManager->cli_findChat(chatId);
  if (!chat) return nullptr;
  // Any of the top four bits set in the first half of the id means a group chat:
  // 0x1000000000000005 shifts down to 1 and gives a GroupChat, while 5 shifts down to 0 and gives
  // a PrivateChat.
  if (chatId.first >> 60) return new GroupChat(chat.get());
  return new PrivateChat(chat.get());
}

uint64_t Client::myUID() const {
  return impl->cli_myUID();
}

uint64_t Client::privateChatPeerUID(const ChatID& id) const {
  // Depends on the own uid, which is 0 until a profile has been set and again after a disconnect,
  // so the answer is only meaningful while logged in.
  return id.peer(myUID());
}

ContactInfo::Ptr Client::myContactInfo() const {
  return impl->cli_myInfo();
}

uint64_t Client::loginServerTime() const {
  // Reads 0 from the start of a connect until the server time of the new session has been stored.
  return impl->cli_serverTime();
}

} // namespace UCC
