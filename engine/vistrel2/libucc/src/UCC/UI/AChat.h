#pragma once

// One chat as the application sees it: its members and guests, its
// messages and its pending operations. Every operation becomes a chat action
// that waits in the chat's queue until the chat is open on the protocol side;
// opening and re-opening after reconnections is this class's job. UI thread
// only; applications derive from it and override the factory and
// notification slots.

#include "Exception/RefObj.h"
#include "UCC/ConfInvite.h"
#include "UCC/ProgressStatus.h"
#include "UCC/Types.h"
#include "UCC/UI/MessagesManager.h"
#include "UCC/UI/UITimer.h"
#include "UCP/Types.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace UCC {

class BaseChat;

namespace UI {

class ACallInfo;
class AttachmentUploader;
class AChatInfo;
class AGuest;
class AGuestInfo;
class AMember;
class AMessage;
class AUser;
class ChatAction;
class MDSTask;
class NetClient;
class SendMessageRequest;
struct MessageInfo;
struct SendMessageInfo;

class AChat : public RefObj {
public:
  class Timer;

  enum Flags : uint32_t {
    FLAG_DROP_REQUESTED = 0x1,
    FLAG_OPEN_PENDING = 0x2,
    FLAG_VISIBLE = 0x4,
    FLAG_ACTIVE = 0x8,
    FLAG_CREATED_LOCALLY = 0x10,
  };

  AChat(AChatInfo* info, NetClient* netClient);
  ~AChat() override;

  virtual void doCreate();
  virtual AMember* createMember(AUser* user);
  virtual AGuest* createGuest(AGuestInfo* info);
  virtual AMessage* createMessage(const MessageInfo& info);
  virtual ACallInfo* createCallInfo(RefObj::Ptr<ConfInvite>& invite);
  virtual void syncInfo(AChatInfo* newInfo);
  virtual void onMemberAdded(AMember*) {}
  virtual void onMemberRemoved(AMember*) {}
  virtual void onTypingChanged(AMember*) {}
  virtual void onMRSChanged(AMember*) {}
  virtual void onMyMRSUpdated() {}
  virtual void onChatConfigChanged() {}
  virtual void onGuestAdded(AGuest*) {}
  virtual void onGuestUpdated(AGuest*) {}
  virtual void onGuestRemoved(AGuest*) {}
  virtual void onStarted() {}
  virtual void onResolved();
  virtual void onLoadHistoryFailed(uint32_t /*code*/, const std::string& /*text*/) {}
  virtual void onHistoryLoaded(uint32_t /*count*/) {}
  virtual void onTitleChanged() {}
  virtual void onFavoritesChanged() {}
  virtual void onActiveChanged() {}
  virtual void onNewMessage(AMessage*, bool /*history*/) {}
  virtual void onMessageSent(AMessage* message, UCP::Timestamp previous);
  virtual void onMessageChanged(AMessage*) {}
  virtual void onStartCallFail(ACallInfo* call, uint32_t code, const std::string& text);
  virtual void onCallStarted(ACallInfo*, AChat* /*baseChat*/) {}
  virtual void onCallFinished(ACallInfo*) {}
  virtual void onUserCallState(uint64_t /*uid*/, int /*state*/) {}
  virtual void onChatRemoved() {}

  // Updates the network side hands to the chat. Virtual so that a test
  // double of the network side's suites may record them in place.
  virtual void updateMRS(uint64_t uid, const MRSInfo& mrs);
  virtual void syncGuestInfo(AGuestInfo* info);
  virtual void removeGuest(AGuestInfo* info);
  virtual void setActiveFlag(bool active);
  // What the chat tasks deliver: a received message, join or leave (to the
  // history); a delivery status; a message's user data; a call invitation.
  virtual void onMessage(const MessageInfo& info, bool load);
  virtual void updateMDS(MDSTask* task);
  virtual void onMessageUserData(const MessageUserData& data);
  virtual void onConfInvite(ConfInvite* invite);
  // The current call changed (my recorded state in it, say).
  virtual void onCallUpdated(ACallInfo*) {}
  // A chat notification: typing, an emoji reaction or a call state.
  virtual void onNotification(BaseMessage* notification);

  const UCP::ChatID& chatId() const;
  uint32_t chatType() const;
  uint64_t privatePeerUID() const;
  std::string peerPstnNumber() const;
  AMember* findMember(uint64_t uid) const;
  AGuest* findGuest(uint64_t guestId) const;
  AGuest* findGuest(const std::string& guestText) const;
  bool isMember(uint64_t uid) const;
  bool isMeJoined() const;
  bool isForConference(uint64_t confId) const;
  bool touch(uint64_t time);
  void fixChatPosition();
  void setFavorites(bool favorite, bool notify);
  void syncUserFavorite();
  // The chat loop has applied one of this chat's own favourite changes.
  void onFavoriteApplied();
  void setChatVisible(bool visible);
  bool isMuted() const;
  void setMuted(bool muted);
  void setTitle(const std::string& title);
  void addMember(uint64_t uid);
  void kickMember(uint64_t uid);
  void leave();
  AChat* upgradeToGroup(const std::set<uint64_t>& uids, const std::string& title);
  void drop();
  void tryOpenChat(bool attachFirst);
  bool tryAttachUCCChat();
  void doRunActions();
  // Takes over the caller's reference.
  void putAction(ChatAction* action);
  void onActionDone(ChatAction* action);
  void restartAction(ChatAction* action);
  ChatAction* findAction(const char* className) const;
  void trySendNotification(const std::string& json);
  // Messages of mine.
  void sendMessage(SendMessageRequest& request);
  AMessage* sendMessage(const std::string& text, AMessage* quoted = nullptr,
                        const std::string& quoteText = std::string());
  AMessage* sendMessageTo(uint64_t uid, const std::string& text, AMessage* quoted = nullptr,
                          const std::string& quoteText = std::string());
  AMessage* sendMessageTo(const std::string& recipient, const std::string& text,
                          AMessage* quoted = nullptr, const std::string& quoteText = std::string());
  void editMessage(AMessage* message, const std::string& text);
  void deleteMessage(AMessage* message);
  // A message with files; the uploader is borrowed (the UI client holds it
  // until its commit).
  AttachmentUploader* sendFile(const std::string& path, uint32_t kind, const std::string& name);
  AttachmentUploader* sendFiles(const std::vector<std::string>& paths, uint32_t kind,
                                const std::string& name);
  void setMsgEmoji(AMessage* message, uint32_t code);
  // The chat's call.
  ACallInfo* startCall(ACallInfo* callInfo);
  void assignCallInfo(ACallInfo* callInfo);
  void stopCall(ConfEndReason reason);
  void setCallState(int state);
  void setCallSID(const std::string& sid);
  void doMoveCall(AChat* target);
  // I am typing for the next seconds (opens a closed chat).
  void meTyping(uint32_t seconds);
  // Sends my typing notice when one is due; true when a later one will be.
  bool flushTypingNotification();
  // A live message from a member ends that member's typing.
  void onLiveMessage(AMessage* message);
  // Monotonic seconds of the UI client's clock.
  uint32_t nowSeconds() const;
  void doStart();
  void onClientReady();
  void onClientDisconnected();

  AChat* prev = nullptr;
  AChat* next = nullptr;
  int32_t position = -1;
  uint32_t flags = 0;
  NetClient* netClient = nullptr; // counted
  uint64_t upgradeFromUID = 0;
  // Own favourite changes the chat loop has not applied yet: a copy of the
  // info made before then carries a stale favourite flag.
  uint32_t favoritePending = 0;
  uint64_t peerKind = 0;
  AMember* membersHead = nullptr; // one reference each
  AMember* membersTail = nullptr;
  AGuest* guestsHead = nullptr; // one reference each
  AGuest* guestsTail = nullptr;
  ChatMessagesManager messages{this};
  ChatAction* actionsHead = nullptr; // one reference each
  ChatAction* actionsTail = nullptr;
  BaseChat* uccChat = nullptr;   // owned
  ACallInfo* callInfo = nullptr; // counted: the current call
  ChatAction* startCallAction = nullptr;
  ChatAction* syncCallAction = nullptr;
  std::string myCallID;
  uint32_t typingUntil = 0;
  uint32_t typingSentUntil = 0;
  Timer* timer = nullptr;    // counted; created on first use
  AChatInfo* info = nullptr; // counted, never null

  static std::atomic<int32_t> s_objectsCount;
  // Key texts of the notifications.
  static const char* const s_type;
  static const char* const s_typing;
  static const char* const s_timeout;
  static const char* const s_callState;
  static const char* const s_state;
  static const char* const s_msgEmoji;
  // A peer's typing window is taken up to this many seconds: the deadline
  // is 32-bit seconds, which a larger value would wrap.
  static constexpr uint32_t kMaxPeerTypingSeconds = 300;

private:
  // What every form of sending puts into the message: the quote (the quoted
  // message's text when the caller gave none) and the recipient.
  void fillSendInfo(SendMessageInfo& info, AMessage* quoted, const std::string* quoteText,
                    uint64_t toUID, const std::string& toGuest, int32_t markBit);
  void onOpenProgress(const ProgressStatus& status);
  void onStartProgress(const ProgressStatus& status);
  void appendMember(AMember* m);
  void unlinkMember(AMember* m);
  void appendGuest(AGuest* g);
  void unlinkGuest(AGuest* g);
  void unlinkAction(ChatAction* a);
  bool isQueued(const ChatAction* a) const;
  void execAction(ChatAction* a);
  void closeUCCChat();
  // Clears the current call and tells the application it ended.
  void finishCall(bool notify);
  // My read mark to the messages manager; true when it moved.
  bool takeMyMRS(const MRSInfo& mrs);
};

// The chat's one-second timer: flushes my typing notices and ends the
// members' typing windows; stops itself when nothing is pending.
class AChat::Timer : public UITimer {
public:
  explicit Timer(AChat* chat);
  bool onTick() override;
  // Creates the chat's timer on first use and starts it unless it runs.
  static void runTimer(AChat* chat);

  AChat* chat; // not counted: the chat owns the timer and clears this
};

} // namespace UI
} // namespace UCC
