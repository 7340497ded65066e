/*
 * Holds the chats of the current connection and applies incoming changes to them. ChatManagerImpl
 * maps ids to counted chat objects, which needPrivateChat() and needGroupChat() create on first
 * use; syncInfo() and sync() fill them from launch entries. Later room changes carry a version and
 * are dropped unless it is newer than the stored one. Each chat guards its data with its own lock
 * and the manager guards the map with another. A chat taken out of the map lives on while someone
 * holds a reference to it.
 */
#include "UCC/ChatImpl.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "UCP/PKT/Packets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

std::atomic<int32_t> BaseChatImpl::s_objectsCount{0};

namespace {
// Three 64-bit little-endian numbers: the uid at 0, val at 8 and ts at 16.
constexpr unsigned MEMBER_RECORD = 24;
} // namespace

BaseChatImpl::BaseChatImpl(ClientImpl* client_, const ChatID& id, uint32_t aid_, bool group)
    : client(client_), chatId(id), aid(aid_), lastActivity(0), m_group(group) {
  // Relaxed is enough for a bare object count, as no other data is published through it.
  s_objectsCount.fetch_add(1, std::memory_order_relaxed);
  VXLOG(Log::MA1, "UCC::BaseChatImpl[%p %s]::BaseChatImpl(%u)", static_cast<void*>(this),
        chatId.logStr().c_str(), aid);
}

BaseChatImpl::~BaseChatImpl() {
  VXLOG(Log::MA1, "UCC::BaseChatImpl[%p %s]::~BaseChatImpl()", static_cast<void*>(this),
        chatId.logStr().c_str());
  s_objectsCount.fetch_sub(1, std::memory_order_relaxed);
}

// Marks the chat as cut off from its connection. Members, guests and the call id stay readable for
// whoever still holds the object.
void BaseChatImpl::reset() {
  Utils::LockGuard<Utils::Mutex> g(lock);
  aid = 0xFFFFFFFFu;
}

uint32_t BaseChatImpl::getAid() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return aid;
}

std::string BaseChatImpl::getMyCallID() const {
  Utils::LockGuard<Utils::Mutex> g(lock);
  return myCallID;
}

void BaseChatImpl::setMyCallIDValue(const std::string& callId) {
  Utils::LockGuard<Utils::Mutex> g(lock);
  myCallID = callId;
}

// The record is built before locking, so the lock covers just the map write. A guest with the same
// id is replaced.
void BaseChatImpl::addGuest(const GuestJoinLeaveInfo& info) {
  GuestInfo g;
  g.id = info.guestId;
  g.idText = info.idText;
  g.name = info.name;
  g.value1 = info.value1;
  g.value2 = info.value2;
  Utils::LockGuard<Utils::Mutex> l(lock);
  guests[g.id] = g;
}

void BaseChatImpl::delGuest(const GuestJoinLeaveInfo& info) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  guests.erase(info.guestId);
}

// Moves the caller's iterator past the whole list, so on return it stands on the first entry not
// yet handled.
void BaseChatImpl::lock_loadGuests(KVPacket::Iterator& it) {
  guests.clear();
  uint32_t count = it.u32();
  it.next();
  // The count never drives reading past the entries.
  for (; count && it.isValid(); --count) {
    GuestInfo g;
    g.loadInfo(it);
    // A record with id 0 is read but not stored; of two records with the same id the later one
    // stays.
    if (g.id) guests[g.id] = g;
  }
  // The bare entry that closes the list; what follows is read as usual.
  if (it.isValid() && it.isMarker()) it.next();
}

// Returns a copy, so the caller needs no lock afterwards. An unknown id gives a default GuestInfo
// and a log line.
GuestInfo BaseChatImpl::getGuest(uint64_t id) const {
  Utils::LockGuard<Utils::Mutex> l(lock);
  auto it = guests.find(id);
  if (it != guests.end()) return it->second;
  VXLOG(Log::WRN, "UCC:: BaseChatImpl[%p: %s] guest %lu not found", static_cast<const void*>(this),
        chatId.logStr().c_str(), static_cast<unsigned long>(id));
  return GuestInfo();
}

// Both overloads add to what the caller's container already holds, whereas getMembers() empties it
// first.
void BaseChatImpl::getGuests(std::list<uint64_t>& out) const {
  Utils::LockGuard<Utils::Mutex> l(lock);
  for (const auto& g : guests)
    out.push_back(g.first);
}

void BaseChatImpl::getGuests(std::set<uint64_t>& out) const {
  Utils::LockGuard<Utils::Mutex> l(lock);
  for (const auto& g : guests)
    out.insert(g.first);
}

void BaseChatImpl::getMembers(std::set<uint64_t>& out) const {
  out.clear();
  Utils::LockGuard<Utils::Mutex> l(lock);
  for (const auto& m : members)
    out.insert(m.first);
}

// The map is keyed by number, so a text identity takes a linear search. Without a match the name
// is left as the caller set it.
void BaseChatImpl::getGuestNameById(const std::string& identity, std::string& name) const {
  Utils::LockGuard<Utils::Mutex> l(lock);
  for (const auto& g : guests)
    if (g.second.idText == identity) {
      name = g.second.name;
      return;
    }
}

// A higher val wins, and with equal val the earlier ts does. Against a stored (5, 100), both (6,
// 200) and (5, 90) are newer, while (5, 100) and (4, 50) are not.
bool BaseChatImpl::isNewer(const MRSInfo& stored, const MRSInfo& pair) {
  return pair.val > stored.val || (pair.val == stored.val && pair.ts < stored.ts);
}

// Merges records into the members and removes none. Private chats pass false for addUnknown
// because their members are fixed by the constructor.
void BaseChatImpl::lock_loadMembers(const Utils::EConstData& data, bool addUnknown) {
  DataRecords records(data, MEMBER_RECORD);
  for (unsigned i = 0; i < records.count(); ++i) {
    const uint8_t* r = records.at(i);
    const uint64_t uid = getLE64(r);
    MRSInfo pair;
    pair.val = getLE64(r + 8);
    pair.ts = getLE64(r + 16);
    auto it = members.find(uid);
    if (it == members.end()) {
      if (addUnknown)
        members[uid] = pair;
      else
        VXLOG(Log::PNC, "UCC:: Member %lu not found in private chat %s",
              static_cast<unsigned long>(uid), chatId.logStr().c_str());
      continue;
    }
    // Keeps a late or repeated record from moving a read mark backwards.
    if (isNewer(it->second, pair)) it->second = pair;
  }
}

PrivateChatImpl::PrivateChatImpl(ClientImpl* client_, const ChatID& id, uint32_t aid_)
    : BaseChatImpl(client_, id, aid_, false) {
  // The two halves of a private chat's id are its members' uids. No lock is needed, since nobody
  // else can have the object yet.
  members[id.first] = MRSInfo();
  members[id.second] = MRSInfo();
}

// The iterator is a copy, so the caller's own position doesn't move.
void PrivateChatImpl::syncInfo(KVPacket::Iterator it) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  while (it.isValid()) {
    switch (it.key()) {
    case KN_MEMBER_STATES: {
      Utils::EConstData d;
      it.getData(d);
      lock_loadMembers(d, false);
      break;
    }
    case KN_GUESTS:
      lock_loadGuests(it);
      // Skips the next() below, because the guest loader has already moved on. If KN_TIME follows
      // the list, the iterator stands on it now, and another step would lose it.
      continue;
    case KN_TIME:
      lastActivity = it.u64();
      break;
    default:
      VXLOG(Log::PNC, "UCC:: skip KV entry 0x%08X in PChatLaunch", it.keyWord());
      break;
    }
    it.next();
  }
}

bool GroupChatImpl::sync(RoomLaunch* p) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  const uint64_t v = p->version();
  // Version 0 means the room was never filled, so the first launch packet is taken whatever its
  // version. After that, with 5 stored, 5 is skipped and 6 applied.
  if (version != 0 && version >= v) {
    VXLOG(Log::WRN, "UCC:: skip RoomLaunch packet for room %s, version %lu > %lu",
          chatId.logStr().c_str(), static_cast<unsigned long>(version),
          static_cast<unsigned long>(v));
    return false;
  }
  version = v;
  KVPacket::Iterator it = p->begin();
  while (it.isValid()) {
    switch (it.key()) {
    case KN_NAME:
      it.getStr(subject);
      break;
    case KN_TIME:
      lastActivity = it.u64();
      break;
    case KN_GUESTS:
      lock_loadGuests(it);
      continue;
    case KN_UUID:
      it.getStr(uuid);
      break;
    case KN_MEMBER_STATES: {
      Utils::EConstData d;
      it.getData(d);
      // A new room starts without members, so unknown uids are added here.
      lock_loadMembers(d, true);
      break;
    }
    default:
      VXLOG(Log::PNC, "UCC:: Ignore KV Entry 0x%08X in RoomLaunch packet", it.keyWord());
      break;
    }
    it.next();
  }
  VXLOG(Log::DBG, "Room %s updated to version %lu", chatId.logStr().c_str(),
        static_cast<unsigned long>(version));
  return true;
}

// An equal version counts as already applied, so a repeated update returns false and leaves the
// subject alone.
bool GroupChatImpl::tryUpdateRoom(const RoomUpdateInfo& info) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  if (version < info.version) {
    version = info.version;
    subject = info.subject;
    return true;
  }
  VXLOG(Log::WRN, "UCC:: skip UpdateRoom packet for room %s, version %lu > %lu",
        chatId.logStr().c_str(), static_cast<unsigned long>(version),
        static_cast<unsigned long>(info.version));
  return false;
}

bool GroupChatImpl::tryAddMember(const RoomJoinInfo& info) {
  Utils::LockGuard<Utils::Mutex> l(lock);
  if (version >= info.version) {
    VXLOG(Log::PNC, "UCC:: skip RoomJoin for room %s, version %lu > %lu", chatId.logStr().c_str(),
          static_cast<unsigned long>(version), static_cast<unsigned long>(info.version));
    return false;
  }
  // Drops the member being replaced before adding the new one. If the old one is missing, that is
  // only logged and the join goes on.
  if (info.replaces && !members.erase(info.replaces))
    VXLOG(Log::PNC, "UCC:: old member %lu not found in room %s",
          static_cast<unsigned long>(info.replaces), chatId.logStr().c_str());
  // emplace leaves an existing entry alone, so a member already present keeps the read mark. The
  // version still advances and the result is still true.
  if (!members.emplace(info.uid, MRSInfo()).second)
    VXLOG(Log::PNC, "UCC:: member %lu already present in room %s",
          static_cast<unsigned long>(info.uid), chatId.logStr().c_str());
  version = info.version;
  return true;
}

// The inner block releases the chat's lock before the manager is called, so the manager's lock is
// never taken under it here.
bool GroupChatImpl::tryDelMember(const RoomKickInfo& info) {
  {
    Utils::LockGuard<Utils::Mutex> l(lock);
    if (version >= info.version) {
      VXLOG(Log::PNC, "UCC:: skip RoomKick/Leave for room %s, version %lu > %lu",
            chatId.logStr().c_str(), static_cast<unsigned long>(version),
            static_cast<unsigned long>(info.version));
      return false;
    }
    if (!members.erase(info.uid))
      VXLOG(Log::PNC, "UCC:: member %lu not found in room %s", static_cast<unsigned long>(info.uid),
            chatId.logStr().c_str());
    version = info.version;
  }
  // When the removed member is this client, the whole room goes out of the table, not just the
  // member.
  if (info.uid == client->cli_myUID()) {
    // Keeps this room alive until the current packet is handled.
    Ptr hold(this);
    boost::asio::post(client->getIOContext(), [hold] {});
    client->chatManager->onLeaveFromGroupChat(this);
  }
  return true;
}

std::string GroupChatImpl::getSubject() const {
  Utils::LockGuard<Utils::Mutex> l(lock);
  return subject;
}

uint64_t GroupChatImpl::getVersion() const {
  Utils::LockGuard<Utils::Mutex> l(lock);
  return version;
}

ChatManagerImpl::~ChatManagerImpl() {
  reset();
}

// The result is a bare pointer, good only while the map or another holder keeps the chat. Code on
// other threads uses cli_findChat(), which locks and returns a counted reference.
BaseChatImpl* ChatManagerImpl::findChat(const ChatID& id) const {
  auto it = m_chats.find(id);
  return it == m_chats.end() ? nullptr : it->second.get();
}

PrivateChatImpl* ChatManagerImpl::findPrivateChat(const ChatID& id) const {
  BaseChatImpl* c = findChat(id);
  return c && !c->isGroup() ? static_cast<PrivateChatImpl*>(c) : nullptr;
}

GroupChatImpl* ChatManagerImpl::findGroupChat(const ChatID& id) const {
  BaseChatImpl* c = findChat(id);
  return c && c->isGroup() ? static_cast<GroupChatImpl*>(c) : nullptr;
}

BaseChatImpl::Ptr ChatManagerImpl::cli_findChat(const ChatID& id) const {
  Utils::LockGuard<Utils::Mutex> l(m_lock);
  auto it = m_chats.find(id);
  return it == m_chats.end() ? nullptr : it->second;
}

// Returns null when the id already belongs to a room. For a chat that exists the aid argument is
// ignored; it is used only on creation.
PrivateChatImpl* ChatManagerImpl::needPrivateChat(const ChatID& id, uint32_t aid) {
  if (BaseChatImpl* c = findChat(id))
    return c->isGroup() ? nullptr : static_cast<PrivateChatImpl*>(c);
  PrivateChatImpl* chat = new PrivateChatImpl(m_client, id, aid);
  Utils::LockGuard<Utils::Mutex> l(m_lock);
  // Adopt takes over the reference the new object starts with, so the map becomes its owner
  // without adding another.
  m_chats.emplace(id, BaseChatImpl::Ptr(chat, RefCounting::Adopt));
  return chat;
}

GroupChatImpl* ChatManagerImpl::needGroupChat(const ChatID& id, uint32_t aid) {
  if (BaseChatImpl* c = findChat(id))
    return c->isGroup() ? static_cast<GroupChatImpl*>(c) : nullptr;
  GroupChatImpl* chat = new GroupChatImpl(m_client, id, aid);
  Utils::LockGuard<Utils::Mutex> l(m_lock);
  m_chats.emplace(id, BaseChatImpl::Ptr(chat, RefCounting::Adopt));
  return chat;
}

void ChatManagerImpl::onLeaveFromGroupChat(GroupChatImpl* chat) {
  // Declared outside the locked block, so if this is the last reference, the chat is destroyed
  // after m_lock is released.
  BaseChatImpl::Ptr dropped;
  {
    Utils::LockGuard<Utils::Mutex> l(m_lock);
    auto it = m_chats.find(chat->chatId);
    // The pointer is compared as well, so a newer chat stored under the same id isn't removed by
    // mistake.
    if (it != m_chats.end() && it->second.get() == chat) {
      dropped = it->second;
      m_chats.erase(it);
    }
  }
  if (!dropped)
    VXLOG(Log::PNC, "UCC::ChatManagerImpl::onLeaveFromGroupChat(%p) chat %s not found",
          static_cast<void*>(chat), chat->chatId.logStr().c_str());
}

void ChatManagerImpl::reset() {
  std::map<ChatID, BaseChatImpl::Ptr> dropped;
  {
    Utils::LockGuard<Utils::Mutex> l(m_lock);
    // The swap empties the table in one step under m_lock. The chats are then reset without it, so
    // a chat's lock is not taken while the table is locked.
    dropped.swap(m_chats);
  }
  for (auto& c : dropped)
    c.second->reset();
}

size_t ChatManagerImpl::size() const {
  Utils::LockGuard<Utils::Mutex> l(m_lock);
  return m_chats.size();
}

} // namespace UCC
