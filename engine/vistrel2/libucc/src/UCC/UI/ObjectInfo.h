#pragma once

// What the chat model knows of a user, a chat guest or a chat, kept apart
// from the UI objects that show it. The network side owns one info per
// object (in the resolver); each change that may be shown is handed to the
// UI thread as a whole copy. A new info is locked: no copy leaves before the
// task that introduced it unlocks it, so the UI learns of objects in event
// order and only complete.

#include "Exception/RefObj.h"
#include "UCC/Client.h"
#include "UCC/ContactStatusManager.h"
#include "UCC/Types.h"
#include "UCP/Types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class NetClient;
class Resolver;

class AObjectInfo : public RefObj {
public:
  enum Type : uint32_t { USER = 1, GUEST = 2, CHAT = 3 };

  explicit AObjectInfo(Type type);
  AObjectInfo(const AObjectInfo& o);
  ~AObjectInfo() override;

  virtual void verifyObject(Resolver* resolver) = 0;
  // Marks the object showable; true when a UI copy is due.
  virtual bool doUnlock();
  virtual AObjectInfo* clone4UI() = 0;
  virtual void ui_updateUI(NetClient* netClient) = 0;

  // Posts one copy when resolved, unlocked and changed since the last one.
  void syncUI(NetClient* netClient);

  const Type type;
  const uint32_t number;
  bool resolved = false;
  bool unlocked = false;
  bool uiUpdated = false;
  bool haveUI = false;

  static std::atomic<int32_t> s_objectsCount;
  static std::atomic<uint32_t> s_numberCounter;
};

class AUserInfo : public AObjectInfo {
public:
  struct Info {
    uint64_t uid = 0;
    std::vector<uint64_t> groups;
    std::string displayName, firstName, lastName, email, phone, profile;
  };

  AUserInfo(uint64_t& uid, const ContactInfo* contact);
  AUserInfo(const AUserInfo& o);
  ~AUserInfo() override;

  void verifyObject(Resolver*) override {}
  AObjectInfo* clone4UI() override;
  void ui_updateUI(NetClient* netClient) override;

  bool syncStatus(RefObj::ConstPtr<ContactStatus>& status);
  void dbg_fullInfo(std::string& out) const;

  // Every field of the two statuses is the same.
  static bool sameStatus(const ContactStatus& a, const ContactStatus& b);

  Info info;
  RefObj::ConstPtr<ContactStatus> status;
};

class ANetUserInfo : public AUserInfo {
public:
  ANetUserInfo(uint64_t& uid, const ContactInfo* contact) : AUserInfo(uid, contact) {}

  bool addGroup(uint64_t gid);
  bool delGroup(uint64_t gid);
  bool syncContact(RefObj::Ptr<ContactInfo>& contact);
  void updateStatus(uint32_t location, RefObj::Ptr<ContactStatus>& status);
  void delStatus(uint32_t location);
  bool syncActialStatus();
  void onClientDisconnected();

  ANetUserInfo* prev = nullptr;
  ANetUserInfo* next = nullptr;
  ContactStatusManager statusManager;
};

class AGuestInfo : public AObjectInfo {
public:
  AGuestInfo(const UCP::ChatID& chatId, uint64_t guestId);
  AGuestInfo(const AGuestInfo& o);
  ~AGuestInfo() override;

  void verifyObject(Resolver*) override {}
  AObjectInfo* clone4UI() override;
  void ui_updateUI(NetClient* netClient) override;
  virtual bool syncInfo(const GuestInfo& guest);

  AGuestInfo* prev = nullptr;
  AGuestInfo* next = nullptr;
  const UCP::ChatID chatId;
  const uint64_t guestId;
  std::string idText;
  std::string name;
  Resolver* owner = nullptr;
};

} // namespace UI
} // namespace UCC
