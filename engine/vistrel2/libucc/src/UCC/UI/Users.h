#pragma once

// The people of the UI chat model: one user per person the client knows
// (roster contacts are regular users, people met only in chats temporary
// ones, and me), the members of a chat pointing at them, and the anonymous
// guests of a chat. UI thread only.

#include "Exception/RefObj.h"
#include "UCC/ContactStatus.h"
#include "UCC/Types.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace UCC {
namespace UI {

class AGuestInfo;
class APersonalInvite;
class AUserInfo;
class NetClient;

class AUser : public RefObj {
public:
  AUser(AUserInfo* info, NetClient* netClient);
  ~AUser() override;

  virtual void onFavoritesChanged() {}
  virtual void syncInfo(AUserInfo* info);
  virtual bool syncStatus(RefObj::ConstPtr<ContactStatus>& status);

  uint64_t uid() const;
  bool isSelf() const;
  void setDisplayName(const std::string& name);
  void setFavorites(bool favorite, bool notify);
  APersonalInvite* sendInvite(const std::string& text, uint32_t value);
  void fixUserInfo();

  AUser* prev = nullptr;
  AUser* next = nullptr;
  NetClient* netClient = nullptr; // counted
  AUserInfo* info = nullptr;      // counted
  std::string wall;
  bool favorite = false;

  static std::atomic<int32_t> s_objectsCount;

private:
  void parseProfile();
};

class AMember : public RefObj {
public:
  explicit AMember(AUser* user);
  ~AMember() override;

  // True when the member was not typing before.
  bool setTypingTimeout(uint32_t deadline);
  // True when the deadline is over (it is then cleared).
  bool fixTypingTimout(uint32_t now);

  AMember* prev = nullptr;
  AMember* next = nullptr;
  uint32_t typingTimeout = 0;
  MRSInfo mrs;
  AUser* user = nullptr; // counted

  static std::atomic<int32_t> s_objectsCount;
};

class AGuest : public RefObj {
public:
  explicit AGuest(AGuestInfo* info);
  ~AGuest() override;

  virtual void syncInfo(AGuestInfo* info);

  uint64_t guestId() const;

  AGuest* prev = nullptr;
  AGuest* next = nullptr;
  AGuestInfo* info = nullptr; // counted
  uint32_t guestNumber = 0;

  static std::atomic<int32_t> s_objectsCount;
};

class AUsersList : public RefObj {
public:
  enum TmpUserMode { RegularOnly = 0, IncludeTmp = 1, CreateTmp = 2 };

  explicit AUsersList(NetClient* netClient);
  ~AUsersList() override;

  virtual AUser* createUser(AUserInfo* info, NetClient* netClient);
  virtual void onUserAdded(AUser*) {}
  virtual void onUserChanged(AUser*) {}
  virtual void onTmpUserChanged(AUser*) {}
  // Files or refiles the user of a copy of a user's information. Virtual
  // so that a list may watch every copy the network side hands over.
  virtual void syncUserInfo(AUserInfo* info);
  virtual void onClientConnected();
  virtual void onClientDisconnected();

  // The caller gets no reference of its own.
  AUser* findByUID(uint64_t uid, TmpUserMode mode);
  void setMyStatus(RefObj::ConstPtr<ContactStatus>& status);
  uint32_t calcRegularSize() const { return static_cast<uint32_t>(regularUsers.size()); }
  uint32_t calcTmpSize() const { return static_cast<uint32_t>(tmpUsers.size()); }

  NetClient* const netClient; // counted
  AUser* me = nullptr;        // counted
  std::map<uint64_t, AUser*> regularUsers;
  AUser* head = nullptr; // the regular users in order of addition
  AUser* tail = nullptr;
  std::map<uint64_t, AUser*> tmpUsers;
  RefObj::ConstPtr<ContactStatus> myStatus;
  bool connected = false;

private:
  bool isRosterContact(AUser* user) const;
  void addRegular(AUser* user);
  void unlinkRegular(AUser* user);
};

} // namespace UI
} // namespace UCC
