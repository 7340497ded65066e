#pragma once

// What the UI client needs of the chat lists and the users list. The chat
// lists' and users' own issue completes these classes; until then the
// client reaches them only through these operations.

#include "Exception/RefObj.h"

#include <cstdint>

namespace UCC {
namespace UI {

class NetClient;

class BaseChatsList : public RefObj {
public:
  virtual void onClientConnected() = 0;
  virtual void onClientReady() = 0;
  virtual void onClientDisconnected() = 0;
  // Started chats in the list.
  virtual uint32_t calcSize() const = 0;
};

class AUsersList : public RefObj {
public:
  explicit AUsersList(NetClient* netClient) : netClient(netClient) {}
  virtual void onClientConnected() {}
  virtual void onClientDisconnected() {}
  virtual uint32_t calcRegularSize() const { return 0; }
  virtual uint32_t calcTmpSize() const { return 0; }

  NetClient* const netClient;
};

} // namespace UI
} // namespace UCC
