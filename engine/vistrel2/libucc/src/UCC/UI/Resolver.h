#pragma once

// The network side's registry of users, chats and guests, and its queue of
// event tasks: an object asked for is created at once and, when its
// information is missing, fetched with the next resolve request (one
// exchange for everything missing); a task runs only once the objects it
// names are resolved, so events reach the UI in arrival order and never
// before what they mention. Chat io_context only.

#include "Exception/RefObj.h"
#include "UCC/Client.h"
#include "UCP/Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace UCC {
namespace UI {

class AChatInfo;
class AGuestInfo;
class ANetUserInfo;
class NetClient;
class ResolvTask;

class Resolver : public RefObj {
public:
  explicit Resolver(NetClient* client);
  ~Resolver() override;

  virtual ANetUserInfo* newUserInfo(uint64_t uid, const ContactInfo* contact) = 0;
  virtual AGuestInfo* newGuestInfo(AChatInfo* chat, uint64_t guestId) = 0;
  virtual AChatInfo* newChatInfo(const UCP::ChatID& id);
  // True when a request was sent.
  virtual bool doResolve() = 0;
  virtual void cancelRequest() = 0;
  virtual void stop();

  ANetUserInfo* findUser(uint64_t uid) const;
  AChatInfo* findChat(const UCP::ChatID& id) const;
  AGuestInfo* findGuest(const UCP::ChatID& chatId, uint64_t guestId) const;
  ANetUserInfo* requestUser(uint64_t uid);
  ANetUserInfo* addUser(uint64_t uid, const ContactInfo* contact);
  AChatInfo* requestChat(const UCP::ChatID& id, uint64_t lastActivity);
  AGuestInfo* requestGuest(const UCP::ChatID& chatId, uint64_t guestId);
  void invalidateChat(AChatInfo* chat);

  // Takes over the caller's reference.
  void putTask(ResolvTask* task);
  void runTasks();
  void abortAllTasks();
  void onResolveRequestDone();
  void onResolveRequestFailed(uint32_t code, const std::string& text);
  void onClientConnected();
  void onClientDisconnected();
  void flushUsersUI();
  void dropRosterGroup(uint64_t groupId);
  void onPendingGuestRemoved(AGuestInfo* guest);

  void dbg_dumpFullInfo(std::string& out) const;
  void dbg_userInfo(std::string& out, uint64_t uid) const;

  NetClient* netClient() const { return client; }
  uint32_t taskCount() const;
  uint32_t failedCount() const { return failedAttempts; }
  bool isRequestActive() const { return requestActive; }
  size_t userCount() const { return users.size(); }
  size_t chatCount() const { return chats.size(); }
  uint32_t unresolvedUserCount() const;
  uint32_t unresolvedChatCount() const;
  uint32_t pendingGuestCount() const;
  ANetUserInfo* me() const { return myUser; }

  const uint32_t maxAttempts = 3;
  // The pause before a retry (tests shorten it).
  uint32_t retryDelayMs = 1500;

protected:
  void postRunTasks();
  void startResolveRequest();
  void onRetryTimer();
  void reportError(uint32_t code, const std::string& text);
  void linkUser(ANetUserInfo* u);
  void unlinkUser(ANetUserInfo* u);
  void linkChat(AChatInfo* c);
  void unlinkChat(AChatInfo* c);
  void linkGuest(AGuestInfo* g);
  void unlinkGuest(AGuestInfo* g);
  bool isChatListed(AChatInfo* c) const;
  bool isUserListed(ANetUserInfo* u) const;

  NetClient* client;
  ResolvTask* head = nullptr;
  ResolvTask* tail = nullptr;
  ANetUserInfo* usersHead = nullptr;
  ANetUserInfo* usersTail = nullptr;
  AGuestInfo* guestsHead = nullptr;
  AGuestInfo* guestsTail = nullptr;
  AChatInfo* chatsHead = nullptr;
  AChatInfo* chatsTail = nullptr;
  ANetUserInfo* myUser = nullptr;
  std::map<uint64_t, ANetUserInfo*> users;
  std::map<UCP::ChatID, AChatInfo*> chats;
  uint32_t failedAttempts = 0;
  bool requestActive = false;
  struct RetryTimer;
  std::unique_ptr<RetryTimer> retryTimer;
};

} // namespace UI
} // namespace UCC
