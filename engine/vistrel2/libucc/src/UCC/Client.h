#pragma once

// The chat protocol client as the rest of the system sees it: connection
// settings, the profile and invitation records, the listener that receives
// every event, and the thread-safe facade over the client core. Facade calls
// may come from any thread: they post work to the chat io_context, build a
// packet and post its sending, or read under the core's lock.

#include "Exception/RefObj.h"
#include "UCC/ConfInvite.h"
#include "UCC/ContactStatus.h"
#include "UCC/ProgressStatus.h"
#include "UCC/Types.h"
#include "UCP/Types.h"

#include <cstdint>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace UCC {

class ClientImpl;
class Roster;
class BaseChat;
struct CreateRoomReq;

enum ConnectionState : uint32_t {
  CS_DISCONNECTED = 0,
  CS_CONNECTING = 1,
  CS_CONNECTED = 3,
  CS_LOGGED_IN = 4,
  CS_ESTABLISHED = 5,
};

struct DeviceInfo {
  std::string appId;
  std::string appUID;
  std::string stdToken;
  std::string voipToken;
};

struct ConnectionInfo {
  std::string url;
  bool loginFlag = false;
  std::string login;
  std::string password;
  std::string host;
  uint32_t port = 0;
  bool useTLS = false;
  std::string tlsDomain;
  DeviceInfo device;
  uint32_t loginExtra = 0;
  // The Login carries the password: on a link without TLS it is only sent to
  // a loopback host, unless this is set.
  bool allowPlainLogin = false;
};

class ContactInfo : public RefObj {
public:
  typedef RefObj::Ptr<ContactInfo> Ptr;

  uint64_t uid = 0;
  uint64_t group = 0;
  uint32_t aid = 0;
  std::string displayName;
  std::string firstName;
  std::string lastName;
  std::string email;
  std::string profile;
};

enum PersonalInviteStatus : uint32_t { PIS_NEW = 1 };

struct PersonalInviteInfo {
  uint64_t peerUID = 0;
  uint64_t senderUID = 0;
  std::string uuid;
  std::string data;
  uint32_t lifetime = 0;
  uint32_t status = 0;
};

class Client : public RefObj {
public:
  // Every event of the client, on the chat io_context.
  class Listener {
  public:
    virtual ~Listener();
    virtual void destroyUCCListener();
    virtual void onRequestStarted(uint32_t cookie);
    virtual void onRequestFinished(uint32_t cookie);
    virtual void onServerTime(uint64_t serverTime);
    virtual void uccStateChanged(ConnectionState state) = 0;
    virtual void uccError(Error* error) = 0;
    virtual void uccUserData(uint32_t id, uint64_t version, const void* data, uint32_t length) = 0;
    virtual void uccUserDataProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccOnPersonalInvite(const PersonalInviteInfo& info) = 0;
    virtual void uccOnRosterItemUpdated(ContactInfo::Ptr info);
    virtual void uccOnRosterItemRemoved(ContactInfo::Ptr info);
    virtual void uccOnContactStatus(uint64_t uid, uint32_t location, ContactStatus::Ptr status);
    virtual void uccOnContactOff(uint64_t uid, uint32_t location);
    virtual void uccRosterChanged();
    virtual void loadChatProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccStartRoomProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccRoomJoinProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccRoomKickProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccRoomLeaveProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccRoomSubjectProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccRoomUpdated(const RoomUpdateInfo& info) = 0;
    virtual void uccRoomJoined(const RoomJoinInfo& info) = 0;
    virtual void uccRoomKick(const RoomKickInfo& info) = 0;
    virtual void uccChatGuestJoined(const GuestJoinLeaveInfo& info) = 0;
    virtual void uccChatGuestLeave(const GuestJoinLeaveInfo& info) = 0;
    virtual void uccChatMessageProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccConfInviteProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccMessageUserDataProgress(uint32_t requestId, ProgressStatus& status) = 0;
    virtual void uccNotification(RefObj::Ptr<ChatNotification> notification) = 0;
    virtual void uccChatMessage(RefObj::Ptr<ChatMessage> message) = 0;
    virtual void uccMessageUserData(RefObj::Ptr<MessageUserData> data) = 0;
    virtual void uccMRS(MRSNotification& mrs) = 0;
    virtual void uccMDS(MDSNotification& mds) = 0;
    virtual void uccChatConfig(const UCP::ChatID& chatId, uint32_t flags) = 0;
    virtual void uccChatInfo(const UCP::ChatID& chatId, uint32_t infoType) = 0;
    virtual void uccConfInvite(ConfInvite::Ptr invite) = 0;
    virtual void uccOnPhoneNumberLookupResponse(const PhoneNumberLookupResponse& response) = 0;
    virtual void uccHistoryProgress(uint32_t requestId, uint32_t kind, ProgressStatus& status) = 0;
    virtual void uccRecentChatsProgress(uint32_t requestId, ProgressStatus& status,
                                        uint32_t chatType) = 0;
  };

  // The listener belongs to the client from now on.
  Client(boost::asio::io_context& ctx, Listener* listener, bool keepRoster);
  // Posts the core's last reference to the chat io_context.
  ~Client() override;

  void connect(const ConnectionInfo& info);
  void disconnect();
  // For a chat io_context that is stopped and that nobody runs any more:
  // closes the connection on the calling thread, as the posted close would
  // have done on the loop. A connection left open holds the core through
  // its protocol, and the core holds the connection: neither would go.
  void closeOnStoppedLoop();
  void setOnlineStatus(int code, const std::string& text);
  void setOnlineStatus(const std::string& show, const std::string& text);
  void setConfStatus(int status);
  void requestUserData(uint32_t id);

  void setMRS(const UCP::ChatID& chatId, uint64_t mark);
  void setGuestSessionCallID(const std::string& callId);
  void updateUserDeviceInfo(const DeviceInfo& device);
  void lookupPhoneNumber4Message(const std::string& number);
  void sendPersonalInvite(const PersonalInviteInfo& info);

  // Each starts a request and returns its id at once.
  uint32_t setUserData(uint32_t id, uint64_t value, const void* data, uint32_t length);
  uint32_t createGroupChat(const CreateRoomReq& req);
  uint32_t loadChat(const UCP::ChatID& chatId, uint64_t peerKind);
  uint32_t loadRecentChats(uint64_t from, uint32_t count, uint32_t chatType);
  uint32_t loadHistoryForChat(const UCP::ChatID& chatId, uint64_t from, uint32_t count,
                              int direction);
  uint32_t syncHistory(uint64_t from);
  uint32_t syncHistoryForChat(uint64_t from, const UCP::ChatID& chatId);
  uint32_t getHistoryFlushTime();
  uint32_t searchMessage(const UCP::ChatID& chatId, const std::string& text,
                         const std::string& extension, const std::string& contentType,
                         uint64_t from, uint32_t count);
  uint32_t dropChatHistory(const UCP::ChatID& chatId, uint64_t till, bool flag);
  // A new facade of the chat (the caller deletes it), or null.
  BaseChat* findChat(const UCP::ChatID& chatId) const;

  uint64_t myUID() const;
  uint64_t privateChatPeerUID(const UCP::ChatID& id) const;
  ContactInfo::Ptr myContactInfo() const;
  uint64_t loginServerTime() const;

  ClientImpl* core() const { return impl.get(); }
  // Null when the client keeps no roster.
  Roster* getRoster() const { return roster.get(); }

private:
  RefObj::Ptr<ClientImpl> impl;
  RefObj::Ptr<Roster> roster;
};

} // namespace UCC
