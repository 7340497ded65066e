#pragma once

// Team chat, presence, phone and blocked contacts and chat files for the
// tray document's scripts: one handler a tray window, living exactly as long
// as it. It makes the team-chat client on the first accepted connect, hears
// the client, the chat mixer, the contact books and the file-storage client,
// and raises their events to the scripts through its host. GTK main thread
// only (vx_presence).
//
// Where the members are defined:
//   PresenceUI.cpp                           the frame: registrations, call table, client, status
//   Presence{Chat,Contact,Message}Calls.cpp  script calls
//   Presence{Chat,Team,Mixer}Events.cpp      events
//   Presence*Objects.cpp                     script objects
//   PresenceIds.cpp                          identifier texts and file helpers
//   PresenceSelfView.cpp                     the self view

#include "ChatMixer.h"
#include "Events/Subscriber.h"
#include "FileStorage/FileStorageNotifications.h"
#include "PhoneContacts/PhoneContacts.h"
#include "Team/TeamClientListener.h"
#include "UCC/Client.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/notifications/VideoNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "VideoLib/video-source.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace UCP {
struct ChatID;
}
namespace UCC {
struct MRSInfo;
namespace UI {
class AUser;
class AMember;
class AChat;
class ACallInfo;
class AMessage;
} // namespace UI
} // namespace UCC
namespace phone_contacts {
class PhoneContact;
class PhoneContacts;
} // namespace phone_contacts
namespace softphone {
class SMSChat;
}
namespace SPC {
class AChat;
}
namespace ChatsMixer {
class AChatProxy;
}
namespace Team {
class TeamClient;
}
class IThreadDispatcher;

class CPresenceUI : public CAutoSubscriber<FileStorage::FileStorageNotifications, false>,
                    public CAutoSubscriber<CVideoNotifications, false>,
                    public video::istream_observer,
                    public Team::TeamClientListener,
                    public ChatMixerListener,
                    public phone_contacts::PhoneContactsListener {
public:
  explicit CPresenceUI(IUserInterfaceHost* host);
  ~CPresenceUI() override;
  CPresenceUI(const CPresenceUI&) = delete;
  CPresenceUI& operator=(const CPresenceUI&) = delete;
  // True when the name and argument count are one of the handler's calls,
  // with its answer in result; anything else is left to the next handler.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);
  // The names and argument counts the handler answers, in table order.
  static std::vector<std::pair<std::string, unsigned>> scriptCalls();

  // Connecting. A new login or password, or reset, replaces the team client
  // first; the client then connects with automatic reconnection. Always TLS
  // (the certificate checked against "presence.server.ssl_domain", or the
  // host when that is empty) unless "presence.server.allow_plain" is set.
  void Connect(const std::string& login, const std::string& password, bool useToken, bool reset);
  void resetClient();
  void Disconnect();
  void SetOnlineStatus(int code, const std::string& text);

  // Events: direct through the host, or held (with their eventId) until
  // FlushEvents sends them as one "compound" event.
  void SendEvent(const std::u16string& name, const sciter::value& data, bool queued);
  void FlushEvents();
  size_t queuedEvents() const;

  // Look-ups of script identifiers.
  UCC::UI::AChat* chatByJID(const std::string& jid) const;
  softphone::SMSChat* conversationByJID(const std::string& number) const;
  ChatsMixer::AChatProxy* talkByJID(const std::string& jid) const;

  void AddToFavorites(const std::string& jid);
  void RemoveFromFavorites(const std::string& jid);
  void SetChatTitle(const std::string& jid, const std::string& title);
  bool EditMessage(const std::string& jid, const std::string& text, uint64_t timestamp);
  // Sends nothing: the jid is only read.
  bool SendNotification(const std::string& jid, const std::string& text);
  static std::u16string ValueToString(const sciter::value& value);
  // Script arguments as the calls read them: UTF-8 text (undefined: empty),
  // an integer (the default for what is none), a count (0 for what is none
  // or negative).
  static std::string argText(const sciter::value& v);
  static int argInt(const sciter::value& v, int def = 0);
  static unsigned argCount(const sciter::value& v);
  // The seconds of a message stamp as a script number (its upper 32 bits).
  static sciter::value pendingSeconds(uint64_t stamp);

  // What the handler holds (tests and the rest of the application read it).
  Team::TeamClient* teamClient() const { return m_teamClient; }
  const UCC::ConnectionInfo& connectionInfo() const { return m_connectionInfo; }
  int lastConnectionState() const { return m_lastConnectionState; }
  const std::string& pendingInvitationId() const { return m_pendingInvitationId; }

  // The team client's events (the roster, errors, invitations, titles).
  void onTeamClientConnectionChanged(UCC::ConnectionState state) override;
  void onTeamClientError(UCC::Error* error) override;
  void onTeamClientUserAdded(Team::TeamUser* user) override;
  void onTeamClientUserChanged(Team::TeamUser* user) override;
  void onTeamClientUserPulled(Team::TeamUser* user) override;
  void onTeamClientRecentLoadFail(unsigned code, const std::string& message) override;
  void onTeamClientNewPersonalInvite(UCC::UI::APersonalInvite* invite) override;
  void onTeamClientPersonalInviteRemoved(UCC::UI::APersonalInvite* invite,
                                         UCC::PersonalInviteStatus status) override;
  void onTeamChatTitleChanged(Team::TeamChat* chat) override;
  void onTeamChatFavoritesChanged(Team::TeamChat* chat) override;
  // The team chats' events (messages come through the chat mixer for the
  // chats it holds, from the client for the others: once each).
  void onTeamChatMemberRemoved(Team::TeamChat* chat, UCC::UI::AMember* member) override;
  void onTeamChatMemberAdded(Team::TeamChat* chat, UCC::UI::AMember* member) override;
  void onTeamChatNewMessage(Team::TeamChat* chat, UCC::UI::AMessage* message, bool loaded) override;
  void onTeamChatMessageSent(Team::TeamChat* chat, UCC::UI::AMessage* message,
                             unsigned long pending) override;
  void onTeamChatMessageChanged(Team::TeamChat* chat, UCC::UI::AMessage* message) override;
  void onTeamChatLoadHistoryFailed(Team::TeamChat* chat, unsigned code,
                                   const std::string& message) override;
  void onTeamChatHistoryLoaded(Team::TeamChat* chat, unsigned count) override;
  void onTeamChatMessagePulled(Team::TeamChat* chat, UCC::UI::AMessage* message) override;
  void onTeamChatHistoryPulled(Team::TeamChat* chat, unsigned count, bool top) override;
  void onTeamChatStartCallFail(Team::TeamChat* chat, UCC::UI::ACallInfo* call, unsigned code,
                               const std::string& message) override;
  void onTeamChatCallBusy(Team::TeamChat* chat, UCC::UI::ACallInfo* call) override;
  void onTeamChatCallStarted(Team::TeamChat* chat, UCC::UI::ACallInfo* call) override;
  void onTeamChatCallRestarted(Team::TeamChat* chat, UCC::UI::ACallInfo* call) override;
  void onTeamChatCallUpdated(Team::TeamChat* chat, UCC::UI::ACallInfo* call) override;
  void onTeamChatCallFinished(Team::TeamChat* chat, UCC::UI::ACallInfo* call) override;
  void onTeamChatCallDeclined(Team::TeamChat* chat, UCC::UI::ACallInfo* call) override;
  void onTeamChatUserCallState(Team::TeamChat* chat, unsigned long uid,
                               UCC::UserCallState state) override;
  void onTeamChatTypingChanged(Team::TeamChat* chat, UCC::UI::AMember* member) override;
  void onTeamChatSearchNewMessage(Team::TeamChat* chat, UCC::UI::AMessage* message,
                                  int type) override;
  void onTeamChatSearchFinished(Team::TeamChat* chat, unsigned count, int type) override;
  void onTeamChatSearchFailed(Team::TeamChat* chat, unsigned code, const std::string& error,
                              int type) override;
  void onTeamChatMRSChanged(Team::TeamChat* chat, UCC::UI::AMember* member) override;
  void onTeamChatMyMRSUpdated(Team::TeamChat* chat) override;
  void onTeamChatConfigChanged(Team::TeamChat* chat) override;

  // The chat mixer's, the SMS chats', the contact books' and the file-storage
  // client's events.
  void onTeamChatStarted(Team::TeamChat* chat) override;
  void onMixerChatAdded(ChatsMixer::AChatProxy* talk, uint32_t position, bool started) override;
  void onMixerChatRemoved(ChatsMixer::AChatProxy* talk) override;
  void onMixerChatUpdated(ChatsMixer::AChatProxy* talk) override;
  void onMixerChatMoved(ChatsMixer::AChatProxy* talk, uint32_t position) override;
  void onMixerRecentLoaded(uint32_t count) override;
  void onMixerChatPulled(ChatsMixer::AChatProxy* talk) override;
  void onMixerRecentPulled(uint32_t count, bool top) override;
  void onMixerStartChatByPhoneFailed(const std::string& number, const std::string& reason,
                                     const std::string& cause) override;
  void onSMSNewMessage(softphone::SMSChat* chat, SPC::AChat::Message* message,
                       bool loaded) override;
  void onSMSSent(softphone::SMSChat* chat, SPC::AChat::Message* message, uint64_t pending) override;
  void onSMSChanged(softphone::SMSChat* chat, SPC::AChat::Message* message) override;
  void onSMSRemoved(softphone::SMSChat* chat, SPC::AChat::Message* message) override;
  void onSMSLoadHistoryFailed(softphone::SMSChat* chat, uint32_t code,
                              const std::string& message) override;
  void onSMSHistoryLoaded(softphone::SMSChat* chat, uint32_t count) override;
  void onSMSMessagePulled(softphone::SMSChat* chat, SPC::AChat::Message* message) override;
  void onSMSHistoryPulled(softphone::SMSChat* chat, uint32_t count, bool top) override;
  void onPhoneContactsLoaded(phone_contacts::PhoneContacts* list) override;
  void onPhoneContactsLoadFailed(phone_contacts::PhoneContacts* list) override;
  void onPhoneContactBlocked(phone_contacts::PhoneContacts* list, uint64_t id,
                             bool blocked) override;
  void onBlockContactFailed(uint64_t id, bool blocked) override;
  void onPhoneContactsPrimaryNumber(phone_contacts::PhoneContact* contact) override;
  // The team client's attachment callbacks keep their empty bodies: the
  // transfers reach the scripts through the file-storage client.
  using Team::TeamClientListener::onDownloadError;
  using Team::TeamClientListener::onDownloadFinished;
  using Team::TeamClientListener::onDownloadProgress;
  using Team::TeamClientListener::onUploadError;
  using Team::TeamClientListener::onUploadFinished;
  using Team::TeamClientListener::onUploadProgress;
  void onUploadError(const std::string& id, uint32_t code, int32_t detail,
                     const std::string& message) override;
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override;
  void onUploadFinished(const std::string& id, const std::string& sid, const std::string& fileName,
                        const std::string& publishUri, uint64_t size) override;
  void onDownloadError(const std::string& id, uint32_t code, int32_t detail,
                       const std::string& message, const std::string& sid) override;
  void onDownloadProgress(const std::string& id, uint64_t received, uint64_t total,
                          const std::string& sid) override;
  void onDownloadFinished(const std::string& id, uint64_t size, const std::string& sid) override;

  // The camera preview stream's notifications (its own threads: posted on)
  // and what they become on the main thread.
  void streamStopped(uint32_t source) override;
  void streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) override;
  void onStreamFirstFrame(uint32_t source, uint32_t width, uint32_t height);
  void onStreamStopped(uint32_t source);

  // The roster group and its users.
  void addGroup(const sciter::value& group, bool queue);
  void expandGroup(sciter::value item, unsigned groupId);
  void expandGroup(UCC::UI::AUser* user, unsigned groupId);
  void onModifyMyContact();
  void onModifyContact(UCC::UI::AUser* user);
  void onRemoveContact(UCC::UI::AUser* user);
  // Cancels the invitation last shown, if the client still holds it.
  void cancelPendingInvitation();

  // Script calls of the frame.
  sciter::value UIPresenceConnect(const sciter::value& login, const sciter::value& password,
                                  const sciter::value& useToken, const sciter::value& reset);
  sciter::value UIPresenceDisconnect();
  sciter::value UIPresenceSetOnlineStatus(const sciter::value& code, const sciter::value& text);
  sciter::value UIPresenceAddToFavorites(const sciter::value& jid);
  sciter::value UIPresenceRemoveFromFavorites(const sciter::value& jid);
  sciter::value UIPresenceSetChatTitle(const sciter::value& jid, const sciter::value& title);
  sciter::value UIPresenceGetFileSize(const sciter::value& size);

  // Script calls for the recent list, chats, their calls and invitations.
  sciter::value UIPresenceRecentChatsLoaded();
  sciter::value UIPresencePullRecent(const sciter::value& quantity);
  sciter::value UIPresenceLoadRecent(const sciter::value& quantity);
  sciter::value UIPresencePullRecentFrom(const sciter::value& jid, const sciter::value& quantity);
  sciter::value UIPresencePullRecentTo(const sciter::value& jid, const sciter::value& quantity);
  sciter::value UIPresenceOldestChat();
  sciter::value UIPresenceChatsWithCall();
  sciter::value UIPresenceActivateChats(const sciter::value& active);
  sciter::value UIPresenceMarkChatRead(const sciter::value& jid);
  sciter::value UIPresenceMarkAllChatsRead();
  sciter::value UIPresenceUnreadChatsCount();
  sciter::value UIPresenceGetChatInfo(const sciter::value& jid);
  sciter::value UIPresenceGetUserInfo(const sciter::value& jid);
  sciter::value UIPresenceMuteChat(const sciter::value& jid);
  sciter::value UIPresenceUnmuteChat(const sciter::value& jid);
  sciter::value UIPresenceIsChatMuted(const sciter::value& jid);
  sciter::value UIPresenceSetChatVisible(const sciter::value& jid, const sciter::value& visible);
  sciter::value UIPresenceMeTyping(const sciter::value& jid, const sciter::value& timeOutSec);
  sciter::value UIPresenceSetMySessionIdForChat(const sciter::value& jid,
                                                const sciter::value& sessionId);
  sciter::value UIPresenceCreatePrivateChat(const sciter::value& jid);
  sciter::value UIPresenceCreateGroupChat(const sciter::value& uids, const sciter::value& title);
  sciter::value UIPresenceUpgradeToGroupChat(const sciter::value& jid, const sciter::value& uids,
                                             const sciter::value& title);
  sciter::value UIPresenceFindPrivateChatByUID(const sciter::value& jid);
  sciter::value UIPresenceStartChatByPhone(const sciter::value& number);
  sciter::value UIPresenceAddToChat(const sciter::value& chatJID, const sciter::value& contactJID);
  sciter::value UIPresenceKickFromChat(const sciter::value& chatJID,
                                       const sciter::value& contactJID);
  sciter::value UIPresenceFindChatMember(const sciter::value& chatJID,
                                         const sciter::value& contactJID);
  sciter::value UIPresenceLeaveChat(const sciter::value& chatJID);
  sciter::value UIPresenceDeleteChat(const sciter::value& chatJID);
  sciter::value UIPresenceStartCall(const sciter::value& jid);
  sciter::value UIPresenceJoinCall(const sciter::value& jid);
  sciter::value UIPresenceLeaveCall(const sciter::value& jid);
  sciter::value UIPresenceDeclineCall(const sciter::value& jid);
  sciter::value UIPresenceStopCall(const sciter::value& jid, const sciter::value& reason);
  sciter::value UIPresenceAcceptInvitation(const sciter::value& id);
  sciter::value UIPresenceDeclineInvitation(const sciter::value& id);

  // Script calls for messages, history pages and files.
  sciter::value UIPresenceSendMessage(const sciter::value& jid, const sciter::value& message,
                                      const sciter::value& quotedMessage);
  sciter::value UIPresenceSendMessage(const sciter::value& jid, const sciter::value& message,
                                      const sciter::value& unused,
                                      const sciter::value& quotedMessage);
  sciter::value UIPresenceSendMemberPrivateMessage(const sciter::value& jid,
                                                   const sciter::value& contactID,
                                                   const sciter::value& message,
                                                   const sciter::value& quotedMessage);
  sciter::value UIPresenceSendGuestPrivateMessage(const sciter::value& jid,
                                                  const sciter::value& sessionID,
                                                  const sciter::value& message,
                                                  const sciter::value& quotedMessage);
  sciter::value UIPresenceEditMessage(const sciter::value& jid, const sciter::value& message,
                                      const sciter::value& timestamp);
  sciter::value UIPresenceDeleteMessage(const sciter::value& jid, const sciter::value& timestamp);
  sciter::value UIPresenceRetryMessage(const sciter::value& jid, const sciter::value& timestamp);
  sciter::value UIPresenceReactToMessage(const sciter::value& jid, const sciter::value& timestamp,
                                         const sciter::value& reaction);
  sciter::value UIPresenceFindMessage(const sciter::value& jid, const sciter::value& timestamp);
  sciter::value UIPresenceRecentChatMessage(const sciter::value& jid);
  sciter::value UIPresenceGetTimestamp();
  sciter::value UIPresenceSendNotification(const sciter::value& jid, const sciter::value& message);
  sciter::value UIPresenceSendChatFileNotification(const sciter::value& jid,
                                                   const sciter::value& body);
  sciter::value UIPresenceSendChatFileMessage(const sciter::value& jid, const sciter::value& body);
  sciter::value UIPresenceChatHistoryLoaded(const sciter::value& jid);
  // jid, timestamp, quantity, fromSearch, searchType.
  sciter::value UIPresencePullChatHistoryFrom(const sciter::value* args) {
    return pullHistory(args, true);
  }
  sciter::value UIPresencePullChatHistoryTo(const sciter::value* args) {
    return pullHistory(args, false);
  }
  sciter::value UIPresenceDeleteHistory(const sciter::value& subscriptionID,
                                        const sciter::value& ts);
  sciter::value UIPresenceUploadFile(const sciter::value& path, const sciter::value& chatJID,
                                     const sciter::value& from, const sciter::value& to);
  sciter::value UIPresenceDownloadFile(const sciter::value& params);
  sciter::value UIPresenceStopLoader(const sciter::value& id);
  sciter::value UIPresenceRemoveFile(const sciter::value& sid);
  sciter::value UIPresenceRenameFileLocal(const sciter::value& oldFile,
                                          const sciter::value& newFile);

  // Script calls for searches and the phone and blocked contacts.
  sciter::value UIPresenceSearchChats(const sciter::value& text, const sciter::value& params);
  sciter::value UIPresenceSearchUsers(const sciter::value& text, const sciter::value& params);
  sciter::value UIPresenceSearchInChat(const sciter::value& jid, const sciter::value& text,
                                       const sciter::value& resultsCount,
                                       const sciter::value& searchType,
                                       const sciter::value& extParams);
  sciter::value UIPresenceSearchInChatByMessage(const sciter::value& jid, const sciter::value& text,
                                                const sciter::value& resultsCount,
                                                const sciter::value& extParams);
  sciter::value UIPresenceSearchInChatByFile(const sciter::value& jid, const sciter::value& text,
                                             const sciter::value& resultsCount,
                                             const sciter::value& extParams);
  sciter::value UIPresenceSearchInChatByLink(const sciter::value& jid, const sciter::value& text,
                                             const sciter::value& resultsCount,
                                             const sciter::value& extParams);
  sciter::value UIPresenceSearchInChatLoadMore(const sciter::value& jid,
                                               const sciter::value& resultsCount,
                                               const sciter::value& searchType);
  sciter::value UIPresenceSearchInChatClose(const sciter::value& jid,
                                            const sciter::value& searchType);
  sciter::value UIPresenceLoadPhoneContacts(const sciter::value& subscriptionID,
                                            const sciter::value& accessToken);
  sciter::value UIPresenceSearchPhoneContacts(const sciter::value& text,
                                              const sciter::value& params);
  sciter::value UIPresenceGetPhoneContactByID(const sciter::value& id);
  sciter::value UIPresenceGetPhoneContactByNumber(const sciter::value& number);
  sciter::value UIPresenceSetPrimaryPhoneNumber(const sciter::value& id,
                                                const sciter::value& number);
  sciter::value UILoadBlockedContacts();
  sciter::value UIGetAllBlockedContacts();
  sciter::value UIBlockContact(const sciter::value& contactId, const sciter::value& block);
  sciter::value UIBlockNumber(const sciter::value& phone);
  sciter::value UIPresenceGetBlockedContactByID(const sciter::value& id);
  sciter::value UIPresenceGetBlockedContactByNumber(const sciter::value& number);
  bool searchInChat(const std::string& jid, const std::string& text, unsigned count, int type,
                    const std::string& extra);

  // The self view.
  sciter::value UIPresenceStartVideoPreview();
  sciter::value UIPresenceStopVideoPreview();

  // A quote argument: the quoted message's time stamp (0: none) and text.
  static void GetQuotedTimestampAndText(const sciter::value& quote, uint64_t& timestamp,
                                        std::string& text);
  // A local path the file calls accept: absolute, no "." or ".." component.
  static bool isSafeLocalPath(const std::string& path);

  // Identifier texts at the script boundary. 64-bit numbers never travel as
  // script numbers (53 bits): a 20-digit zero-padded text compares like the
  // number; a user id is plain decimal; a chat id 32 lower-case hex digits
  // (empty for the unknown id). The readers give 0 or the unknown chat id
  // for what does not convert, with an FLT line naming the text.
  static std::string ID2STR(uint64_t value);
  static std::string UID_2_STR(uint64_t uid);
  static std::string UID2JID(uint64_t uid);
  static std::string CID2JID(const UCP::ChatID& cid);
  static std::string CID_2_STR(const UCP::ChatID& cid);
  static UCP::ChatID STR_2_CID(const std::string& text);
  static uint64_t STR2ID(const std::string& text);
  static uint64_t STR_2_UID(const std::string& text) { return STR2ID(text); }
  static uint64_t JID2UID(const std::string& jid);
  static UCP::ChatID JID2CID(const std::string& jid);

  // A path's folder and file name ("file://" taken out first; the last
  // slash, or only when there is none the last backslash, separates them).
  static void getDirFileName(const std::string& path, std::string& dir, std::string& name);
  // The size in whole gigabytes, megabytes, kilobytes, and bytes below 1024.
  static sciter::value getFileSize(uint64_t bytes);

  // Script objects (members in a fixed order; undefined for a null model
  // object, and an array that receives no element stays undefined).
  static sciter::value mrs2JSON(const UCC::MRSInfo& mrs);
  static sciter::value serializeUser(const UCC::UI::AUser* user);
  static sciter::value serializeMember(const UCC::UI::AMember* member);
  // A team chat's call: undefined unless it is a team-chat call of a chat
  // with a known id.
  static sciter::value serializeCall(const UCC::UI::AChat* chat, UCC::UI::ACallInfo* call);
  static sciter::value serializeChat(const UCC::UI::AChat* chat);
  // A chat message with its quote, recordings, reactions and (one level
  // deep) the linked start or end of its call. The signed-in user is the
  // chat's network side's.
  static sciter::value serializeMessage(UCC::UI::AChat* chat, UCC::UI::AMessage* message,
                                        bool loaded);
  // A file message whose meta says "ready"; one that is not, and not the
  // signed-in user's own, is a peer's file still going up (kept silent).
  static bool IsFileReady(const UCC::UI::AMessage* message);
  static bool IsPeerFileUploading(const UCC::UI::AMessage* message);
  // A chat-mixer entry: its team chat's or SMS chat's object, and its
  // object number.
  static sciter::value talk2JSON(const ChatsMixer::AChatProxy* talk);
  static sciter::value phoneContact2JSON(const phone_contacts::PhoneContact* contact);
  static sciter::value phoneContacts2JSON(const phone_contacts::PhoneContacts* contacts);
  static sciter::value
  phoneContacts2JSON(const std::list<std::shared_ptr<phone_contacts::PhoneContact>>& contacts);
  static sciter::value createGroup(unsigned group, const std::string& name);
  // An SMS message with the members of a chat message the scripts draw, and
  // its delivery status; an SMS chat in the shape of a team chat. The
  // message is an SPC::AChat::Message, a nested class this header cannot
  // name: the one instance is made beside the definition.
  template <class SMSMessage>
  static sciter::value sms2JSON(softphone::SMSChat* chat, SMSMessage* message, bool loaded);
  static sciter::value conversation2JSON(const SPC::AChat* chat);
  // The meta text read by the JSON-literal reader (never evaluated).
  static sciter::value serializeMetaMessage(const std::string& meta);

private:
  // presenceRetryMessage of an SMS conversation's line.
  sciter::value retrySMS(softphone::SMSChat* sms, const sciter::value& timestamp);
  // A serialized user or chat event goes out only when its object exists.
  void raise(const char16_t* name, const sciter::value& data);
  void raiseSync(const char16_t* name, const sciter::value& data);
  void memberEvent(const char16_t* name, Team::TeamChat* chat, UCC::UI::AMember* member);
  void callEvent(const char16_t* name, Team::TeamChat* chat, UCC::UI::ACallInfo* call);
  sciter::value answerInvitation(const sciter::value& id, bool accept);
  sciter::value sendTo(const std::string& jid, const std::string& text, const sciter::value& quote);
  sciter::value pullHistory(const sciter::value* args, bool from);
  void chatStarted(ChatsMixer::AChatProxy* talk, uint32_t position);
  // A peer's file message kept silent while its upload runs; true when it
  // was, which the change that makes it ready then announces (once).
  void keepSilent(Team::TeamChat* chat, const UCC::UI::AMessage* message);
  bool wasSilent(Team::TeamChat* chat, const UCC::UI::AMessage* message);
  // Roster events wait while the session is not established.
  bool rosterQueued() const {
    return m_lastConnectionState != static_cast<int>(UCC::CS_ESTABLISHED);
  }

  IUserInterfaceHost* m_host;
  sciter::value m_eventQueue;
  // Owned; lent to every team client this handler makes.
  IThreadDispatcher* m_dispatcher = nullptr;
  // Owned; lent to the phone and the blocked contacts while the handler
  // exists (taken back before they are freed).
  IThreadDispatcher* m_contactsDispatcher = nullptr;
  IThreadDispatcher* m_blockedDispatcher = nullptr;
  Team::TeamClient* m_teamClient = nullptr;
  UCC::ConnectionInfo m_connectionInfo;
  int m_lastConnectionState = 0;
  std::string m_pendingInvitationId;
  // The peers' file messages not announced yet, by chat jid and stamp: the
  // scripts hear of each once, when it becomes ready.
  std::set<std::pair<std::string, uint64_t>> m_silentPeerFiles;
  // Expires with the handler: calls posted from other threads check it.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
