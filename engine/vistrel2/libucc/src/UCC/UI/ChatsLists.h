#pragma once

// What the UI client needs of the chat lists and the users list. The chat
// lists' and users' own issue completes these classes; until then the
// client reaches them only through these operations.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "UCP/Types.h"

#include <cstdint>

namespace UCC {
namespace UI {

class AChat;
class AChatInfo;
class AUserInfo;
class NetClient;

class BaseChatsList : public RefObj {
public:
  virtual void onClientConnected() = 0;
  virtual void onClientReady() = 0;
  virtual void onClientDisconnected() = 0;
  // Started chats in the list.
  virtual uint32_t calcSize() const = 0;
  virtual AChat* findByChatID(const UCP::ChatID&) { return nullptr; }
  // A copy of the chat's information from the network side (the list holds
  // it only if it takes a reference).
  virtual void syncChatInfo(AChatInfo*) {}
  virtual void touchChat(AChat*, uint64_t /*lastActivity*/) {}
  virtual void dropChat(AChat*) {}
  virtual void onRecentDone(const ProgressStatus&) {}
};

class AUsersList : public RefObj {
public:
  explicit AUsersList(NetClient* netClient) : netClient(netClient) {}
  virtual void onClientConnected() {}
  virtual void onClientDisconnected() {}
  virtual uint32_t calcRegularSize() const { return 0; }
  virtual uint32_t calcTmpSize() const { return 0; }
  // A copy of a user's information from the network side.
  virtual void syncUserInfo(AUserInfo*) {}

  NetClient* const netClient;
};

} // namespace UI
} // namespace UCC
