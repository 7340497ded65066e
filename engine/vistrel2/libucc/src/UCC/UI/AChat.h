#pragma once

// One chat of the UI model. The chat model's own issue completes this class;
// until then it declares what the network side and the tasks hand to a chat
// on the UI thread, each with a default that does nothing.

#include "Exception/RefObj.h"
#include "UCC/ConfInvite.h"
#include "UCC/Types.h"
#include "UCP/Types.h"

#include <cstdint>

namespace UCC {
namespace UI {

class AChatInfo;
class AGuestInfo;
class MDSTask;
class NetClient;
struct MessageInfo;

class AChat : public RefObj {
public:
  explicit AChat(const UCP::ChatID& id) : chatId(id) {}

  virtual void syncGuestInfo(AGuestInfo*) {}
  virtual void updateMRS(uint64_t /*uid*/, const MRSInfo&) {}
  virtual void onConfInvite(ConfInvite*) {}
  virtual void onNotification(BaseMessage*) {}
  virtual void setActiveFlag(bool) {}
  virtual void removeGuest(AGuestInfo*) {}
  // The chat's message manager: a received message, join or leave.
  virtual void onMessage(const MessageInfo&, bool /*load*/) {}
  // The chat's message manager: a delivery status of one of its messages.
  virtual void updateMDS(MDSTask*) {}
  // A message's user data changed on the server.
  virtual void onMessageUserData(const MessageUserData&) {}

  const UCP::ChatID chatId;
};

} // namespace UI
} // namespace UCC
