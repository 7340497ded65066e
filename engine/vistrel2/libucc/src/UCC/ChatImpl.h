#pragma once

// Chat objects of the current connection: private chats and rooms with
// their access id, members and read marks, guests, last activity and, for
// rooms, subject, identity text and a version that orders room changes.
// Updates run on the chat io_context; other threads read under `lock`.

#include "UCC/ClientImpl.h"
#include "UCC/Types.h"
#include "UCP/PKT/BasePacket.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace UCP {
namespace PKT {
class PChatLaunch;
class RoomLaunch;
} // namespace PKT
} // namespace UCP

namespace UCC {

class BaseChatImpl : public RefObj {
public:
  typedef RefObj::Ptr<BaseChatImpl> Ptr;

  BaseChatImpl(ClientImpl* client, const UCP::ChatID& chatId, uint32_t aid, bool group);
  ~BaseChatImpl() override;

  // The object's kind, fixed at creation (a server may name a room with an
  // id of the other kind: the object's kind is what the casts rely on).
  bool isGroup() const { return m_group; }
  void reset();
  void addGuest(const GuestJoinLeaveInfo& info);
  void delGuest(const GuestJoinLeaveInfo& info);
  // Replaces the guests from a launch packet's list (entry 30): the count,
  // that many records, and the bare entry that closes the list. The caller
  // holds `lock`.
  void lock_loadGuests(UCP::PKT::KVPacket::Iterator& it) VX_REQUIRES(lock);
  GuestInfo getGuest(uint64_t id) const;
  void getGuests(std::list<uint64_t>& out) const;
  void getGuests(std::set<uint64_t>& out) const;
  void getMembers(std::set<uint64_t>& out) const;
  void getGuestNameById(const std::string& identity, std::string& name) const;
  uint32_t getAid() const;
  std::string getMyCallID() const;
  void setMyCallIDValue(const std::string& callId);
  // A member read-mark record of entry 50 (24 bytes each); unknown members
  // are added when `addUnknown`.
  void lock_loadMembers(const Utils::EConstData& data, bool addUnknown) VX_REQUIRES(lock);
  // (val, ts) is newer than the stored pair.
  static bool isNewer(const MRSInfo& stored, const MRSInfo& pair);

  static std::atomic<int32_t> s_objectsCount;

  ClientImpl::Ptr client;
  const UCP::ChatID chatId;
  uint32_t aid;
  uint64_t lastActivity VX_GUARDED_BY(lock);
  std::map<uint64_t, MRSInfo> members VX_GUARDED_BY(lock);
  std::map<uint64_t, GuestInfo> guests VX_GUARDED_BY(lock);
  std::string myCallID VX_GUARDED_BY(lock);
  mutable Utils::Mutex lock;

private:
  const bool m_group;
};

class PrivateChatImpl : public BaseChatImpl {
public:
  PrivateChatImpl(ClientImpl* client, const UCP::ChatID& chatId, uint32_t aid);
  // Launch data: the entries of a launch answer.
  void syncInfo(UCP::PKT::KVPacket::Iterator it);
};

class GroupChatImpl : public BaseChatImpl {
public:
  GroupChatImpl(ClientImpl* client, const UCP::ChatID& chatId, uint32_t aid)
      : BaseChatImpl(client, chatId, aid, true) {}
  // Each applies only with a newer version; true when the room changed.
  bool sync(UCP::PKT::RoomLaunch* packet);
  bool tryUpdateRoom(const RoomUpdateInfo& info);
  bool tryAddMember(const RoomJoinInfo& info);
  bool tryDelMember(const RoomKickInfo& info);
  std::string getSubject() const;
  uint64_t getVersion() const;

  std::string uuid VX_GUARDED_BY(lock);
  std::string subject VX_GUARDED_BY(lock);
  uint64_t version VX_GUARDED_BY(lock) = 0;
};

class ChatManagerImpl {
public:
  explicit ChatManagerImpl(ClientImpl* client) : m_client(client) {}
  virtual ~ChatManagerImpl();

  BaseChatImpl* findChat(const UCP::ChatID& id) const;
  PrivateChatImpl* findPrivateChat(const UCP::ChatID& id) const;
  GroupChatImpl* findGroupChat(const UCP::ChatID& id) const;
  BaseChatImpl::Ptr cli_findChat(const UCP::ChatID& id) const;
  PrivateChatImpl* needPrivateChat(const UCP::ChatID& id, uint32_t aid);
  GroupChatImpl* needGroupChat(const UCP::ChatID& id, uint32_t aid);
  void onLeaveFromGroupChat(GroupChatImpl* chat);
  void onClientDisconnected() { reset(); }
  void reset();
  size_t size() const;

private:
  ClientImpl* m_client;
  // Changed on the io_context under m_lock, read there without it.
  std::map<UCP::ChatID, BaseChatImpl::Ptr> m_chats;
  mutable Utils::Mutex m_lock;
};

} // namespace UCC
