#pragma once

// The resolver the model uses: one ResolveRequest asks the chat server for
// every unresolved chat (and, when the client resolves members, every
// unresolved user); the Ok answer's records are moved into the matching
// info objects. Chat io_context only.

#include "UCC/BaseRequest.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/Resolver.h"

namespace UCP {
namespace PKT {
class ResolveRequest;
}
} // namespace UCP

namespace UCC {
namespace UI {

class UCPUserInfo : public ANetUserInfo {
public:
  UCPUserInfo(uint64_t& uid, const ContactInfo* contact) : ANetUserInfo(uid, contact) {}
  void moveInfo(AUserInfo::Info& record);
};

class UCPChatInfo : public AChatInfo {
public:
  explicit UCPChatInfo(const UCP::ChatID& id) : AChatInfo(id, id.type()) {}
  UCPChatInfo(const UCP::ChatID& id, uint32_t chatType) : AChatInfo(id, chatType) {}
  void moveInfo(AChatInfo::Info& record, Resolver* resolver, uint64_t lastActivity);
};

class DefaultResolver : public Resolver {
public:
  explicit DefaultResolver(NetClient* client) : Resolver(client) {}

  ANetUserInfo* newUserInfo(uint64_t uid, const ContactInfo* contact) override;
  AGuestInfo* newGuestInfo(AChatInfo* chat, uint64_t guestId) override;
  AChatInfo* newChatInfo(const UCP::ChatID& id) override;
  bool doResolve() override;
  void cancelRequest() override { pendingRequestId = 0; }

  uint32_t pendingRequestId = 0;
};

class UCPResolveRequest : public BaseRequest {
public:
  explicit UCPResolveRequest(NetClient* netClient);

  void onOk(UCP::PKT::Ok* ok) override;
  void onError(ProgressStatus& status) override;

  void addUserID(uint64_t uid);
  void addChatID(const UCP::ChatID& id);
  bool empty() const { return users == 0 && chatCount == 0; }
  uint32_t chatsAdded() const { return chatCount; }

  // The records of an answer's entries, moved into the resolver's objects.
  static void processResponse(UCP::PKT::KVPacket::Iterator it, Resolver* resolver);
  static void loadUserInfo(UCP::PKT::KVPacket::Iterator& it, Resolver* resolver);
  // False when the record named no chat.
  static bool loadChatInfo(UCP::PKT::KVPacket::Iterator& it, AChatInfo::Info& record,
                           uint64_t& lastActivity, Resolver* resolver);

private:
  UCP::PKT::ResolveRequest* request() const;
  RefObj::Ptr<NetClient> netClient;
  uint32_t users = 0;
  uint32_t chatCount = 0;
};

} // namespace UI
} // namespace UCC
