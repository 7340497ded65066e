#pragma once

// The information object of one chat: id and type, version, flags,
// favourite mark, uuid and title, members with their read marks, guests and
// the last activity. Network-side instances live in the resolver; UI chats
// hold copies. Versioned changes older than what is held are ignored.

#include "UCC/UI/ObjectInfo.h"

#include <map>
#include <set>

namespace UCC {

class BaseChatImpl;

namespace UI {

class AChatInfo : public AObjectInfo {
public:
  struct Info {
    Info() = default;
    Info(const Info& o, bool cloneGuests);
    Info& operator=(const Info&) = delete;
    ~Info();

    bool addGuest(AGuestInfo* guest);
    bool delGuest(uint64_t guestId);
    void move(Info& o);
    void reset();
    void releaseGuests();

    UCP::ChatID id;
    uint64_t version = 0;
    uint32_t type = 0;
    uint32_t roomParam = 0;
    uint32_t flags = 0;
    bool favorite = false;
    std::string uuid;
    std::string title;
    std::map<uint64_t, MRSInfo> members;
    std::map<uint64_t, AGuestInfo*> guests;
    MRSInfo myMrs;
  };

  AChatInfo(const UCP::ChatID& id, uint32_t chatType);
  AChatInfo(const AChatInfo& o, bool cloneGuests);
  ~AChatInfo() override;

  void verifyObject(Resolver* resolver) override;
  AObjectInfo* clone4UI() override;
  void ui_updateUI(NetClient* netClient) override;

  bool checkUsers(Resolver* resolver);
  bool checkGuests() const;
  void requestAllMembers(Resolver* resolver);
  bool invalidate();

  bool setTitle(const std::string& title, uint64_t version);
  bool addMember(uint64_t uid, uint64_t version, bool force);
  bool delMember(uint64_t uid, uint64_t version);
  void updateFlags(uint32_t flags, Resolver* resolver);
  void syncFavorite(bool favorite, NetClient* netClient);
  void markAsRemoved() { removed = true; }
  void getMembersUIDs(std::set<uint64_t>& out) const;

  AGuestInfo* findGuest(uint64_t guestId) const;
  void addGuest(AGuestInfo* guest);
  // The caller gets the map's reference; null when absent.
  AGuestInfo* takeGuest(uint64_t guestId, Resolver* resolver);

  bool touch(uint64_t lastActivity, bool notify, NetClient* netClient);
  void updateMRS(const MRSNotification& mrs, Resolver* resolver);
  bool syncGuests(BaseChatImpl* chat, Resolver* resolver);
  bool syncWithUCCChat(BaseChatImpl* chat, Resolver* resolver);
  void onRemoveConfiremed(NetClient* netClient);
  static void onRemoveConfirmed4ZeroChat(NetClient* netClient, const UCP::ChatID& id);

  // Chat type from an id: 0 for the all-zero id, else its type nibble + 1.
  static uint32_t typeOf(const UCP::ChatID& id) { return id.type(); }

  AChatInfo* prev = nullptr;
  AChatInfo* next = nullptr;
  Info info;
  uint64_t lastActivity = 0;
  bool loaded = false;
  bool removed = false;
  uint32_t startFlags = 0;
};

} // namespace UI
} // namespace UCC
