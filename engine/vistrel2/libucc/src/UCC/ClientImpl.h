#pragma once

// The client core: connection state, own profile and presence, the last
// server time, the user-data records wanted at login, and the transport.
// Everything but the fields under `lock` is touched on the chat io_context
// only; the listener is never called with `lock` held.

#include "UCC/Client.h"
#include "UCC/Transport.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace UCP {
namespace PKT {
class BasePacket;
class KVPacket;
} // namespace PKT
} // namespace UCP

namespace UCC {

class RosterImpl;
class ChatManagerImpl;

class ClientImpl : public RefObj {
public:
  typedef RefObj::Ptr<ClientImpl> Ptr;

  ClientImpl(boost::asio::io_context& ctx, Client::Listener* listener, bool keepRoster);
  ~ClientImpl() override;

  // Any thread: posts sendPacket (the packet's reference goes with it).
  void postPacket(UCP::PKT::BasePacket* packet);
  // Sends in state 5, else drops the packet.
  void sendPacket(UCP::PKT::BasePacket* packet);
  void sendStatus();
  void setState(ConnectionState s);
  void onTransportDisconnected() { setState(CS_DISCONNECTED); }
  void setMyInfo(ContactInfo* info);
  void setServerTime(uint64_t t);
  void connect(const ConnectionInfo& info);
  void setOnlineStatusI(int code, const std::string& text);
  void setOnlineStatusS(const std::string& show, const std::string& text);
  void setConfStatus(int status);
  void requestUserData(uint32_t id);
  // One key-42 entry per wanted record, in record order.
  void addUserDataRequest(UCP::PKT::KVPacket* packet);
  // A UserData packet brought this version of the record.
  void storeUserDataVersion(uint32_t id, uint64_t version);
  void onRosterChanged();
  void shutdown() {}

  // Any thread, under the lock.
  uint64_t cli_myUID() const;
  ContactInfo::Ptr cli_myInfo() const;
  uint64_t cli_serverTime() const;

  uint32_t nextRequestId() { return requestCounter.fetch_add(1, std::memory_order_relaxed) + 1; }
  ConnectionState getState() const { return state; }
  Client::Listener* getListener() const { return listener; }
  boost::asio::io_context& getIOContext() const { return ioContext; }

  static std::atomic<uint32_t> s_instanceCounter;

  const uint32_t instanceNo;
  // Written at each login on the chat thread, read by room creation on
  // the caller's thread.
  std::atomic<uint32_t> rosterType;
  boost::asio::io_context& ioContext;
  Client::Listener* listener;
  Transport transport;
  RosterImpl* roster;
  ChatManagerImpl* chatManager;
  ConnectionState state;
  ContactInfo::Ptr myInfo VX_GUARDED_BY(lock);
  ContactStatus myStatus; // io_context only
  uint64_t serverTime;
  std::map<uint32_t, uint64_t> userDataRequests VX_GUARDED_BY(lock);
  mutable Utils::Mutex lock;
  std::atomic<uint32_t> requestCounter;
  // Requests whose posted exec() has not run yet (any thread adds, the
  // io_context takes away).
  std::atomic<uint32_t> postedExecs{0};
};

} // namespace UCC
