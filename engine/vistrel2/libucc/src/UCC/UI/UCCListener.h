/*
 * Declares the listener through which the protocol client reports to one net client. Each override
 * either changes state right away or hands the event on as a task or a posted call, so the
 * handlers themselves do not wait for the UI. The private helpers carry what the overrides share:
 * the test for a UI client, the route for request progress and the lookup of a protocol chat. The
 * listener keeps no event data of its own; its one field is the link to the net client.
 */
#pragma once

// The event sink the net client gives to the protocol client: every event
// becomes an update of the resolver's objects, a resolver task, or a call
// posted to the UI client. Chat io_context only; the protocol client owns it.

#include "UCC/Client.h"

namespace UCC {
class BaseChatImpl;
namespace UI {

class NetClient;

class UCCListener : public Client::Listener {
public:
  // netClient must not be null: the handlers use it without a test.
  explicit UCCListener(NetClient* netClient);
  // Defined in the source file, where NetClient is a complete type, as releasing the reference to
  // it requires.
  ~UCCListener() override;

  void onRequestStarted(uint32_t cookie) override;
  void onRequestFinished(uint32_t cookie) override;
  void onServerTime(uint64_t serverTime) override;
  void uccStateChanged(ConnectionState state) override;
  void uccError(Error* error) override;
  void uccUserData(uint32_t id, uint64_t version, const void* data, uint32_t length) override;
  void uccUserDataProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccOnPersonalInvite(const PersonalInviteInfo& info) override;
  void uccOnRosterItemUpdated(ContactInfo::Ptr info) override;
  void uccOnRosterItemRemoved(ContactInfo::Ptr info) override;
  void uccOnContactStatus(uint64_t uid, uint32_t location, ContactStatus::Ptr status) override;
  void uccOnContactOff(uint64_t uid, uint32_t location) override;
  void loadChatProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccStartRoomProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccRoomJoinProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccRoomKickProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccRoomLeaveProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccRoomSubjectProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccRoomUpdated(const RoomUpdateInfo& info) override;
  void uccRoomJoined(const RoomJoinInfo& info) override;
  void uccRoomKick(const RoomKickInfo& info) override;
  void uccChatGuestJoined(const GuestJoinLeaveInfo& info) override;
  void uccChatGuestLeave(const GuestJoinLeaveInfo& info) override;
  void uccChatMessageProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccConfInviteProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccMessageUserDataProgress(uint32_t requestId, ProgressStatus& status) override;
  void uccNotification(RefObj::Ptr<ChatNotification> notification) override;
  void uccChatMessage(RefObj::Ptr<ChatMessage> message) override;
  void uccMessageUserData(RefObj::Ptr<MessageUserData> data) override;
  void uccMRS(MRSNotification& mrs) override;
  void uccMDS(MDSNotification& mds) override;
  void uccChatConfig(const UCP::ChatID& chatId, uint32_t flags) override;
  void uccChatInfo(const UCP::ChatID& chatId, uint32_t infoType) override;
  void uccConfInvite(ConfInvite::Ptr invite) override;
  void uccOnPhoneNumberLookupResponse(const PhoneNumberLookupResponse& response) override;
  void uccHistoryProgress(uint32_t requestId, uint32_t kind, ProgressStatus& status) override;
  void uccRecentChatsProgress(uint32_t requestId, ProgressStatus& status,
                              uint32_t chatType) override;

private:
  // False while the net client has no UI client; events other than state changes and errors are
  // then dropped.
  bool attached() const;
  // Does its own attached() test, so progress handlers that only forward can call it directly.
  void trackerTask(uint32_t requestId, const ProgressStatus& status);
  // The protocol client's own object of the chat, or null.
  BaseChatImpl* uccChat(const UCP::ChatID& id) const;

  // A counted reference, so the net client stays valid as long as the listener exists. Posted work
  // takes a copy of it.
  RefObj::Ptr<NetClient> netClient;
};

} // namespace UI
} // namespace UCC
