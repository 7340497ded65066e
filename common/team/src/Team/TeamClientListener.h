#pragma once

// What the team-chat client reports, and to whom: the client's own events,
// its chats' events, the attachment transfers' callbacks and the
// message-level events of a chat. Every operation has an empty body, so a
// listener overrides only what it needs. Everything but the client's
// removal notice is called on the GTK main thread.

#include "Team/AttachmentLoaderListener.h"
#include "UCC/Client.h"
#include "UCC/ConfInvite.h"

#include <cstdint>
#include <string>

namespace UCC {
class Error;
namespace UI {
class ACallInfo;
class AMember;
class AMessage;
class APersonalInvite;
} // namespace UI
} // namespace UCC

namespace Team {

class TeamChat;
class TeamClient;
class TeamUser;

class ITeamClientNotifications {
public:
  virtual ~ITeamClientNotifications() = default;
  virtual void onTeamClientWillRemove(TeamClient*) {}
  virtual void onTeamClientConnectionChanged(UCC::ConnectionState) {}
  virtual void onTeamClientError(UCC::Error*) {}
  virtual void onTeamClientUserAdded(TeamUser*) {}
  virtual void onTeamClientUserChanged(TeamUser*) {}
  virtual void onTeamClientUserPulled(TeamUser*) {}
  // The chat is null when the list's chat is not a team chat.
  virtual void onTeamClientChatPlaced(TeamChat*, int /*previousPosition*/) {}
  virtual void onTeamClientRecentLoaded(unsigned /*count*/) {}
  virtual void onTeamClientRecentLoadFail(unsigned /*code*/, const std::string& /*message*/) {}
  virtual void onTeamClientChatPulled(TeamChat*) {}
  virtual void onTeamClientRecentPulled(unsigned /*count*/, bool) {}
  virtual void onTeamClientNewPersonalInvite(UCC::UI::APersonalInvite*) {}
  virtual void onTeamClientPersonalInviteRemoved(UCC::UI::APersonalInvite*,
                                                 UCC::PersonalInviteStatus) {}
};

class ITeamChatNotifications {
public:
  virtual ~ITeamChatNotifications() = default;
  virtual void onTeamChatStarted(TeamChat*) {}
  virtual void onTeamChatMemberRemoved(TeamChat*, UCC::UI::AMember*) {}
  virtual void onTeamChatMemberAdded(TeamChat*, UCC::UI::AMember*) {}
  virtual void onTeamChatTitleChanged(TeamChat*) {}
  virtual void onTeamChatFavoritesChanged(TeamChat*) {}
  virtual void onTeamChatStartCallFail(TeamChat*, UCC::UI::ACallInfo*, unsigned /*code*/,
                                       const std::string& /*message*/) {}
  virtual void onTeamChatCallBusy(TeamChat*, UCC::UI::ACallInfo*) {}
  virtual void onTeamChatCallStarted(TeamChat*, UCC::UI::ACallInfo*) {}
  virtual void onTeamChatCallRestarted(TeamChat*, UCC::UI::ACallInfo*) {}
  virtual void onTeamChatCallUpdated(TeamChat*, UCC::UI::ACallInfo*) {}
  virtual void onTeamChatCallFinished(TeamChat*, UCC::UI::ACallInfo*) {}
  virtual void onTeamChatCallDeclined(TeamChat*, UCC::UI::ACallInfo*) {}
  virtual void onTeamChatUserCallState(TeamChat*, unsigned long /*uid*/, UCC::UserCallState) {}
  virtual void onTeamChatTypingChanged(TeamChat*, UCC::UI::AMember*) {}
  virtual void onTeamChatSearchNewMessage(TeamChat*, UCC::UI::AMessage*, int /*contentType*/) {}
  virtual void onTeamChatSearchFinished(TeamChat*, unsigned /*count*/, int /*contentType*/) {}
  virtual void onTeamChatSearchFailed(TeamChat*, unsigned /*code*/, const std::string& /*message*/,
                                      int /*contentType*/) {}
  virtual void onTeamChatMRSChanged(TeamChat*, UCC::UI::AMember*) {}
  virtual void onTeamChatRecentMRSChanged(TeamChat*, UCC::UI::AMember*) {}
  virtual void onTeamChatMyMRSUpdated(TeamChat*) {}
  virtual void onTeamChatConfigChanged(TeamChat*) {}
  virtual void onTeamChatRemoved(TeamChat*) {}
};

// The message-level events of a chat: to the chat's message listener when
// it has one (the chat mixer for the recent chats), else to the client's
// listeners.
class TeamChatMessageListener {
public:
  virtual ~TeamChatMessageListener() = default;
  // history: a search result's window loaded the message.
  virtual void onTeamChatNewMessage(TeamChat*, UCC::UI::AMessage*, bool /*history*/) {}
  virtual void onTeamChatMessageSent(TeamChat*, UCC::UI::AMessage*, unsigned long /*timestamp*/) {}
  virtual void onTeamChatMessageChanged(TeamChat*, UCC::UI::AMessage*) {}
  virtual void onTeamChatLoadHistoryFailed(TeamChat*, unsigned /*code*/,
                                           const std::string& /*message*/) {}
  virtual void onTeamChatHistoryLoaded(TeamChat*, unsigned /*count*/) {}
  virtual void onTeamChatMessagePulled(TeamChat*, UCC::UI::AMessage*) {}
  // top: the batch is older than its anchor.
  virtual void onTeamChatHistoryPulled(TeamChat*, unsigned /*count*/, bool /*top*/) {}
};

class TeamClientListener : public ITeamClientNotifications,
                           public ITeamChatNotifications,
                           public AttachmentLoaderListener,
                           public virtual TeamChatMessageListener {
public:
  ~TeamClientListener() override = default;
};

} // namespace Team
