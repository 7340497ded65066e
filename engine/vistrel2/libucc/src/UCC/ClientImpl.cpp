/*
 * Holds the session state that the facade's posted calls work on. setState() is the hub: it tells
 * the listener and, on a disconnect, clears the profile, the roster's and the chats' session data.
 * Presence and wanted user-data records are kept across disconnects, so they can be set before a
 * session exists. Outgoing packets pass the state check in sendPacket(), apart from the status
 * packet, whose senders here check the state themselves.
 */
#include "UCC/ClientImpl.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "UCC/BaseRequest.h"
#include "UCC/ChatImpl.h"
#include "UCC/Roster.h"
#include "UCP/PKT/Packets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

std::atomic<uint32_t> ClientImpl::s_instanceCounter{0};

ClientImpl::ClientImpl(boost::asio::io_context& ctx, Client::Listener* listener_, bool keepRoster)
    : instanceNo(s_instanceCounter.fetch_add(1, std::memory_order_relaxed) + 1), rosterType(1),
      ioContext(ctx), listener(listener_), transport(this), roster(nullptr), chatManager(nullptr),
      state(CS_DISCONNECTED), serverTime(0), requestCounter(0) {
  VXLOG(Log::MA1, "UCC::ClientImpl[%p]::ClientImpl()", static_cast<void*>(this));
  if (keepRoster) roster = new RosterImpl(this);
  chatManager = new ChatManagerImpl(this);
  // An empty profile rather than null, because cli_myUID() dereferences it without a check.
  myInfo = ContactInfo::Ptr(new ContactInfo, RefCounting::Adopt);
  myStatus.setStatusCode(CSC_AVAILABLE);
}

ClientImpl::~ClientImpl() {
  VXLOG(Log::MA1, "UCC::ClientImpl[%p]::~ClientImpl()", static_cast<void*>(this));
  delete chatManager;
  chatManager = nullptr;
  delete roster;
  roster = nullptr;
  // The listener goes last, so it still exists while the chat manager and roster are torn down.
  if (listener) listener->destroyUCCListener();
  listener = nullptr;
}

void ClientImpl::postPacket(BasePacket* packet) {
  Ptr self(this);
  boost::asio::post(ioContext, [self, packet] { self->sendPacket(packet); });
}

void ClientImpl::sendPacket(BasePacket* packet) {
  // Checked when the post runs, not when it was made: a packet queued before a disconnect but
  // reached after it is released here.
  if (state != CS_ESTABLISHED) {
    VXLOG(Log::WRN, "UCC:: ClientImpl[%p] drop packet %p", static_cast<void*>(this),
          static_cast<void*>(packet));
    packet->release();
    return;
  }
  transport.send(packet);
}

void ClientImpl::sendStatus() {
  ClientStatus* p =
      new ClientStatus(static_cast<unsigned>(myStatus.show.size() + myStatus.text.size()) + 16u);
  saveContactStatus(p, myStatus);
  transport.send(p);
}

void ClientImpl::setState(ConnectionState s) {
  // Repeated reports of one state, such as two disconnects in a row, reach the listener once.
  if (s == state) return;
  VXLOG(Log::DBG, "UCC:: Set new client state %u", static_cast<unsigned>(s));
  state = s;
  // Called before the cleanup below and without the lock, so the listener can still read the old
  // profile through the getters.
  listener->uccStateChanged(s);
  if (state != CS_DISCONNECTED) return;
  // Declared outside the locked block: after the swap it holds the old profile, which is then
  // released with the lock already free.
  ContactInfo::Ptr empty(new ContactInfo, RefCounting::Adopt);
  {
    Utils::LockGuard<Utils::Mutex> g(lock);
    myInfo.swap(empty);
  }
  if (roster) roster->net_onClientDisconnected();
  chatManager->onClientDisconnected();
}

void ClientImpl::setMyInfo(ContactInfo* info) {
  // Must stay above the guard. Locals go in reverse order, so the old profile is released after
  // unlocking.
  ContactInfo::Ptr p(info);
  Utils::LockGuard<Utils::Mutex> g(lock);
  myInfo.swap(p);
}

void ClientImpl::setServerTime(uint64_t t) {
  listener->onServerTime(t);
  Utils::LockGuard<Utils::Mutex> g(lock);
  serverTime = t;
}

void ClientImpl::connect(const ConnectionInfo& info) {
  {
    Utils::LockGuard<Utils::Mutex> g(lock);
    serverTime = 0;
  }
  transport.connect(info);
}

void ClientImpl::setOnlineStatusI(int code, const std::string& text) {
  myStatus.setStatusCode(code);
  myStatus.text = text;
  // In other states the status is only remembered in myStatus.
  if (state == CS_ESTABLISHED) sendStatus();
}

void ClientImpl::setOnlineStatusS(const std::string& show, const std::string& text) {
  myStatus.setStatusByName(show);
  myStatus.text = text;
  if (state == CS_ESTABLISHED) sendStatus();
}

void ClientImpl::setConfStatus(int status) {
  myStatus.confStatus = static_cast<uint32_t>(status);
  if (state == CS_ESTABLISHED) sendStatus();
}

void ClientImpl::requestUserData(uint32_t id) {
  {
    Utils::LockGuard<Utils::Mutex> g(lock);
    // Also resets a known record to version 0. After requestUserData(7) the login entry is (7, 0);
    // once version 12 is stored, it is (7, 12).
    userDataRequests[id] = 0;
  }
  if (state == CS_ESTABLISHED)
    VXLOG(Log::PNC, "UCC:: ClientImpl::requestUserData() - not implemented for established state");
}

void ClientImpl::addUserDataRequest(KVPacket* packet) {
  Utils::LockGuard<Utils::Mutex> g(lock);
  for (const auto& r : userDataRequests)
    packet->kvAddUserDataInfo(KN_UD_INFO, r.first, r.second);
}

void ClientImpl::storeUserDataVersion(uint32_t id, uint64_t version) {
  Utils::LockGuard<Utils::Mutex> g(lock);
  userDataRequests[id] = version;
}

void ClientImpl::onRosterChanged() {
  listener->uccRosterChanged();
}

uint64_t ClientImpl::cli_myUID() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return myInfo->uid;
}

ContactInfo::Ptr ClientImpl::cli_myInfo() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return myInfo;
}

uint64_t ClientImpl::cli_serverTime() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return serverTime;
}

} // namespace UCC
