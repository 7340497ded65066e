#pragma once

// The application's team-chat client: the chat model's client as the chat
// mixer's team-chat side, building the application's users, lists and
// chats, carrying every UI-side step of the model to the GTK main thread
// through a borrowed dispatcher, and relaying every event of the model, its
// users, lists and chats to its listeners, synchronously, in address order.

#include "ChatsMixer/TCAdapters.h"
#include "Team/TeamClientListener.h"
#include "UCC/UI/Users.h"
#include "UCP/Types.h"
#include "Utils/Observable.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/shared_mutex.hpp>

#include <list>
#include <string>
#include <utility>

class IThreadDispatcher;

namespace Team {

class TeamChatList;

class TeamUser : public UCC::UI::AUser {
public:
  TeamUser(UCC::UI::AUserInfo* info, UCC::UI::NetClient* netClient, TeamClientListener* listener);
  void onFavoritesChanged() override;

  TeamClientListener* const listener;
};

class TeamUserList : public UCC::UI::AUsersList {
public:
  typedef std::list<std::pair<UCC::UI::AUser*, UCC::UI::AChat*>> Found;

  TeamUserList(UCC::UI::NetClient* netClient, TeamClientListener* listener, TeamClient* client);
  ~TeamUserList() override;
  UCC::UI::AUser* createUser(UCC::UI::AUserInfo* info, UCC::UI::NetClient* netClient) override;
  void onUserAdded(UCC::UI::AUser* user) override;
  void onUserChanged(UCC::UI::AUser* user) override;
  virtual void onUserPulled(UCC::UI::AUser* user);

  // Reports every user of the list, in list order.
  void pull();
  // Users whose display name (or, with alsoEmail, e-mail address) holds the
  // text; appended to `out` with their private chat in `chats` (null chat
  // without a list). Me only with includeSelf, and last.
  void findUsers(const std::string& text, Found& out, bool caseSensitive, bool alsoEmail,
                 TeamChatList* chats, bool includeSelf);

  TeamClientListener* const listener;
  TeamClient* const client;
};

class ConferenceChatList : public UCC::UI::AConfChatsList {
public:
  ConferenceChatList(UCC::UI::NetClient* netClient, TeamClientListener* listener,
                     TeamClient* client);
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* netClient) override;
  void onChatPlaced(UCC::UI::AChat* chat, int previousPosition) override;
  void onRecentLoaded(uint32_t count) override;
  void onRecentLoadFail(uint32_t code, const std::string& text) override;

  TeamClientListener* const listener;
  TeamClient* const client;
};

// The recent team chats, made by the chat mixer with the client's listener.
class TeamChatList : public ChatsMixer::ATCChatsList {
public:
  TeamChatList(UCC::UI::NetClient* netClient, ChatsMixer::AChatsMixer* mixer,
               TeamClientListener* listener, TeamClient* client);
  void onRecentLoaded(uint32_t count) override;
  void onRecentLoadFail(uint32_t code, const std::string& text) override;
  virtual void onChatPulled(UCC::UI::AChat* chat);
  virtual void onRecentPulled(unsigned count, bool top);

  // The private chat between me and that user, or null.
  UCC::UI::AChat* findPrivateChatByUID(unsigned long uid) const;

  TeamClientListener* const listener;
  TeamClient* const client;
};

class TeamClient : public ChatsMixer::ATCClient,
                   public TeamClientListener,
                   public kvx::Observable<TeamClientListener> {
public:
  // On the TEAM thread's io_context; the dispatcher is borrowed.
  TeamClient(boost::asio::io_context& ctx, IThreadDispatcher* dispatcher);
  ~TeamClient() override;

  // Null detaches the client from the UI thread: the model's UI-bound calls
  // are dropped from then on. Its owner detaches it before deleting it or
  // the dispatcher.
  void setDispatcher(IThreadDispatcher* dispatcher);
  void ioPostUICall(const boost::function<void()>& fn) override;

  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient* netClient) override;
  UCC::UI::AUsersList* createUsersList(UCC::UI::NetClient* netClient) override;
  void onConnectionChanged(UCC::ConnectionState state) override;
  void onError(UCC::Error* error) override;
  void onNewPersonalInvite(UCC::UI::APersonalInvite* invite) override;
  void onPersonalInviteRemoved(UCC::UI::APersonalInvite* invite, uint32_t status) override;
  // Attachment callbacks: the attachment listener first, then every listener.
  void onUploadProgress(UCC::UI::AttachmentUploader* uploader, uint64_t bytes) override;
  void onUploadError(UCC::UI::AttachmentUploader* uploader, uint32_t code, int error,
                     const std::string& text) override;
  void onUploadFinished(UCC::UI::AttachmentUploader* uploader) override;
  void onDownloadProgress(UCC::UI::AttachmentDownloader* downloader, uint64_t bytes) override;
  void onDownloadError(UCC::UI::AttachmentDownloader* downloader, uint32_t code, int error,
                       const std::string& text) override;
  void onDownloadFinished(UCC::UI::AttachmentDownloader* downloader) override;

  // The durable outbox of this account's unsent messages, in the per-user
  // folder: one file per login, named by a digest of it (a login never
  // becomes part of a path). False (logged) when it cannot be opened.
  bool openUserOutbox(const std::string& login);
  static std::string userOutboxPath(const std::string& login);

  // Server seconds above the low 24 bits of the sequence number.
  UCP::Timestamp getTimestamp(unsigned sequence) const;

  TeamChatList* teamChatList() const;
  TeamUserList* teamUserList() const;

  // What the users, lists and chats report: relayed to every listener.
  void onTeamClientConnectionChanged(UCC::ConnectionState) override;
  void onTeamClientError(UCC::Error*) override;
  void onTeamClientUserAdded(TeamUser*) override;
  void onTeamClientUserChanged(TeamUser*) override;
  void onTeamClientUserPulled(TeamUser*) override;
  void onTeamClientChatPlaced(TeamChat*, int) override;
  void onTeamClientRecentLoaded(unsigned) override;
  void onTeamClientRecentLoadFail(unsigned, const std::string&) override;
  void onTeamClientChatPulled(TeamChat*) override;
  void onTeamClientRecentPulled(unsigned, bool) override;
  void onTeamClientNewPersonalInvite(UCC::UI::APersonalInvite*) override;
  void onTeamClientPersonalInviteRemoved(UCC::UI::APersonalInvite*,
                                         UCC::PersonalInviteStatus) override;
  void onTeamChatStarted(TeamChat*) override;
  void onTeamChatMemberRemoved(TeamChat*, UCC::UI::AMember*) override;
  void onTeamChatMemberAdded(TeamChat*, UCC::UI::AMember*) override;
  void onTeamChatTitleChanged(TeamChat*) override;
  void onTeamChatFavoritesChanged(TeamChat*) override;
  void onTeamChatStartCallFail(TeamChat*, UCC::UI::ACallInfo*, unsigned,
                               const std::string&) override;
  void onTeamChatCallBusy(TeamChat*, UCC::UI::ACallInfo*) override;
  void onTeamChatCallStarted(TeamChat*, UCC::UI::ACallInfo*) override;
  void onTeamChatCallRestarted(TeamChat*, UCC::UI::ACallInfo*) override;
  void onTeamChatCallUpdated(TeamChat*, UCC::UI::ACallInfo*) override;
  void onTeamChatCallFinished(TeamChat*, UCC::UI::ACallInfo*) override;
  void onTeamChatCallDeclined(TeamChat*, UCC::UI::ACallInfo*) override;
  void onTeamChatUserCallState(TeamChat*, unsigned long, UCC::UserCallState) override;
  void onTeamChatTypingChanged(TeamChat*, UCC::UI::AMember*) override;
  void onTeamChatSearchNewMessage(TeamChat*, UCC::UI::AMessage*, int) override;
  void onTeamChatSearchFinished(TeamChat*, unsigned, int) override;
  void onTeamChatSearchFailed(TeamChat*, unsigned, const std::string&, int) override;
  void onTeamChatMRSChanged(TeamChat*, UCC::UI::AMember*) override;
  void onTeamChatRecentMRSChanged(TeamChat*, UCC::UI::AMember*) override;
  void onTeamChatMyMRSUpdated(TeamChat*) override;
  void onTeamChatConfigChanged(TeamChat*) override;
  void onTeamChatRemoved(TeamChat*) override;
  void onTeamChatNewMessage(TeamChat*, UCC::UI::AMessage*, bool) override;
  void onTeamChatMessageSent(TeamChat*, UCC::UI::AMessage*, unsigned long) override;
  void onTeamChatMessageChanged(TeamChat*, UCC::UI::AMessage*) override;
  void onTeamChatLoadHistoryFailed(TeamChat*, unsigned, const std::string&) override;
  void onTeamChatHistoryLoaded(TeamChat*, unsigned) override;
  void onTeamChatMessagePulled(TeamChat*, UCC::UI::AMessage*) override;
  void onTeamChatHistoryPulled(TeamChat*, unsigned, bool) override;

  // Borrowed; the presence handler sets the file-storage client.
  AttachmentLoaderListener* attachmentListener = nullptr;

private:
  // Calls boundCall on every listener, unless the removal notice was given.
  void relay(const boost::function<void(TeamClientListener*)>& boundCall);

  bool m_removing = false;
  Utils::SharedMutex m_dispatcherLock;
  IThreadDispatcher* m_dispatcher VX_GUARDED_BY(m_dispatcherLock) = nullptr;
};

} // namespace Team
