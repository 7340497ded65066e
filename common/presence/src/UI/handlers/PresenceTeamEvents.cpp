// What the team-chat client reports, as the scripts' presence events: the
// connection states with the roster queue, the client's errors, the roster
// group and its users, personal invitations, and the chat-level title and
// favourite changes.

#include "UI/handlers/PresenceUI.h"

#include "Log/Log.h"
#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "UCC/Types.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/PersonalInvite.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"

namespace {

// The server marks the codes it reports with this bit.
const uint32_t kPresenceServerSideBit = 0x800000;

// Turns the team client's callbacks into presence events. Group expansions and contact updates go
// through SendEvent, with rosterQueued deciding whether they wait; when the connection is
// established the queue is flushed and the roster reported as loaded. User callbacks meet in
// expandGroup and onModifyContact, which serialize the user. Invitations share
// m_pendingInvitationId, which holds at most one id: a new invitation first cancels the one before
// it.
sciter::value presenceText(const std::string& text) {
  return json::to_val(text);
}

} // namespace

void CPresenceUI::onTeamClientConnectionChanged(UCC::ConnectionState state) {
  // The client, its user list and the own user may each be missing, so each step falls back to
  // null.
  UCC::UI::AUsersList* users = m_teamClient ? m_teamClient->usersList : nullptr;
  UCC::UI::AUser* me = users ? users->me : nullptr;
  const uint64_t myUID = m_teamClient ? m_teamClient->myUID : 0;
  sciter::value data = sciter::value::make_map();
  data.set_item("state", sciter::value(static_cast<int>(state)));
  // Points into the own user's info and is read at once; without it the three names are empty
  // strings.
  const UCC::UI::AUserInfo::Info* info = me && me->info ? &me->info->info : nullptr;
  data.set_item("name", presenceText(info ? info->displayName : std::string()));
  data.set_item("firstName", presenceText(info ? info->firstName : std::string()));
  data.set_item("lastName", presenceText(info ? info->lastName : std::string()));
  data.set_item("jid", presenceText(myUID ? UID_2_STR(myUID) : std::string()));
  data.set_item("user", serializeUser(me));
  // Stored first: the roster events raised below already see the new state.
  m_lastConnectionState = static_cast<int>(state);
  raise(u"presence.state_changed", data);
  if (state == UCC::CS_LOGGED_IN) {
    // Gives null for a missing list as well as for one of another type, so the next test covers
    // both.
    Team::TeamUserList* list = dynamic_cast<Team::TeamUserList*>(users);
    // The group is added only while the list has neither regular users nor a head, and with
    // queueing asked for outright instead of through rosterQueued.
    if (list && list->regularUsers.empty() && !list->head) addGroup(createGroup(0, ""), true);
  } else if (state == UCC::CS_ESTABLISHED) {
    // Flushed before the event below, so that the queued roster events come ahead of the news that
    // the roster is loaded.
    FlushEvents();
    raise(u"presence.roster.loaded", sciter::value());
  }
}

void CPresenceUI::onTeamClientError(UCC::Error* error) {
  if (!error) return;
  sciter::value data = sciter::value::make_map();
  data.set_item("level", sciter::value(static_cast<int>(error->level)));
  // The error's category goes out as "opCode" and its message as "opInfo"; the code and details
  // become "errCode" and "errInfo".
  data.set_item("opCode", sciter::value(static_cast<int>(error->category)));
  data.set_item("opInfo", presenceText(error->message));
  data.set_item("errCode", sciter::value(static_cast<int>(error->code)));
  data.set_item("errInfo", presenceText(error->details));
  // For code 0x800005 this is true and "serverSideCode" is 5, while "errCode" keeps the marker
  // bit. For code 5 it is false and both codes are 5.
  data.set_item("serverSide", sciter::value((error->code & kPresenceServerSideBit) != 0));
  data.set_item("serverSideCode",
                sciter::value(static_cast<int>(error->code & ~kPresenceServerSideBit)));
  raise(u"presence.error", data);
}

void CPresenceUI::onTeamClientUserAdded(Team::TeamUser* user) {
  // Users go to group 0, the roster group created at login.
  if (user) expandGroup(user, 0);
}

void CPresenceUI::onTeamClientUserChanged(Team::TeamUser* user) {
  // May end as a removal: onModifyContact decides by the user's groups.
  if (user) onModifyContact(user);
}

void CPresenceUI::onTeamClientUserPulled(Team::TeamUser* user) {
  if (user) expandGroup(user, 0);
}

void CPresenceUI::onTeamClientRecentLoadFail(unsigned code, const std::string& message) {
  sciter::value data = sciter::value::make_map();
  data.set_item("code", sciter::value(static_cast<int>(code)));
  data.set_item("message", presenceText(message));
  raise(u"presence.chats.load.error", data);
}

void CPresenceUI::onTeamClientNewPersonalInvite(UCC::UI::APersonalInvite* invite) {
  if (!invite) return;
  UCC::UI::AUsersList* users = m_teamClient ? m_teamClient->usersList : nullptr;
  // An invitation from the user's own uid is ignored, and the pending one is left alone.
  if (users && users->me && users->me->uid() == invite->fromUID()) return;
  // Must run before the new id is stored, because it clears m_pendingInvitationId at its end.
  cancelPendingInvitation();
  m_pendingInvitationId = invite->id;
  // The payload is the peer's text: read as a JSON literal, never run.
  const sciter::value payload = serializeMetaMessage(invite->data);
  sciter::value data = sciter::value::make_map();
  data.set_item("invitation_id", presenceText(invite->id));
  data.set_item("from", presenceText(UID_2_STR(invite->fromUID())));
  // Passed on as the payload gives it, without a conversion to text.
  data.set_item("online_id", payload.get_item("meeting_url"));
  data.set_item("ringing", sciter::value(true));
  raise(u"presence.invitation", data);
}

void CPresenceUI::onTeamClientPersonalInviteRemoved(UCC::UI::APersonalInvite* invite,
                                                    UCC::PersonalInviteStatus) {
  if (!invite) return;
  sciter::value data = sciter::value::make_map();
  data.set_item("invitation_id", presenceText(invite->id));
  data.set_item("from", presenceText(UID_2_STR(invite->fromUID())));
  // Only the pending invitation resets the id; the removal of another one is reported but leaves
  // it in place.
  if (invite->id == m_pendingInvitationId) m_pendingInvitationId.clear();
  raise(u"presence.invitation.cancelled", data);
}

// Withdraws the remembered invitation, if there is one, and forgets it.
void CPresenceUI::cancelPendingInvitation() {
  if (m_teamClient && !m_pendingInvitationId.empty()) {
    if (UCC::UI::APersonalInvite* invite =
            m_teamClient->findPersonalInvite(m_pendingInvitationId)) {
      // Keeps a reference across cancel, because the invitation is read again afterwards to report
      // its removal.
      RefObj::Ptr<UCC::UI::APersonalInvite> hold(invite);
      VXLOG(Log::EVT, "Auto canceling invite: %s", m_pendingInvitationId.c_str());
      invite->cancel();
      // Called directly so that the scripts hear of the cancellation; it also clears the pending
      // id.
      onTeamClientPersonalInviteRemoved(invite, UCC::PersonalInviteStatus(4));
    }
  }
  // Still needed when the client is gone or no longer knows the invitation, as nothing above has
  // cleared the id then.
  m_pendingInvitationId.clear();
}

void CPresenceUI::onTeamChatTitleChanged(Team::TeamChat* chat) {
  if (!chat) return;
  sciter::value data = sciter::value::make_map();
  data.set_item("jid", presenceText(CID_2_STR(chat->chatId())));
  data.set_item("title", presenceText(chat->info->info.title));
  raiseSync(u"presence.chat.title.updated", data);
}

void CPresenceUI::onTeamChatFavoritesChanged(Team::TeamChat* chat) {
  if (!chat) return;
  sciter::value data = sciter::value::make_map();
  data.set_item("jid", presenceText(CID_2_STR(chat->chatId())));
  // One callback serves both directions: the chat's info must already hold the new state, which
  // picks the event name.
  raise(chat->info->info.favorite ? u"presence.favorites.add" : u"presence.favorites.remove", data);
}

// ---- the roster group ----

void CPresenceUI::addGroup(const sciter::value& group, bool queue) {
  SendEvent(u"presence.group.add", group, queue);
}

// The item is taken by value because the group id is written into it. The event names the group as
// well and carries the item in an array of one.
void CPresenceUI::expandGroup(sciter::value item, unsigned groupId) {
  if (item.is_undefined()) return;
  item.set_item("group_id", sciter::value(static_cast<int>(groupId)));
  sciter::value data = sciter::value::make_map();
  data.set_item("group_id", sciter::value(static_cast<int>(groupId)));
  sciter::value items = sciter::value::make_array();
  items.append(item);
  data.set_item("items", items);
  SendEvent(u"presence.group.expand", data, rosterQueued());
}

void CPresenceUI::expandGroup(UCC::UI::AUser* user, unsigned groupId) {
  if (!user) {
    VXLOG(Log::FLT, "CPresenceUI::expandGroup - contact doesn't exist");
    return;
  }
  // A user that serializes to undefined is dropped by the overload above.
  expandGroup(serializeUser(user), groupId);
}

// Sends the own user as an ordinary contact update, without the group check that onModifyContact
// makes.
void CPresenceUI::onModifyMyContact() {
  if (!m_teamClient || !m_teamClient->usersList) return;
  const sciter::value me = serializeUser(m_teamClient->usersList->me);
  if (me.is_undefined()) return;
  SendEvent(u"presence.contact.update", me, rosterQueued());
}

void CPresenceUI::onModifyContact(UCC::UI::AUser* user) {
  if (!user) {
    VXLOG(Log::FLT, "CPresenceUI::onModifyContact - contact doesn't exist");
    return;
  }
  const bool inNoGroup = !user->info || user->info->info.groups.empty();
  // A contact without info or in no group counts as gone and is reported as removed. The own user
  // is exempt, so an empty group list does not remove it.
  if (inNoGroup && !user->isSelf()) {
    onRemoveContact(user);
    return;
  }
  const sciter::value v = serializeUser(user);
  if (v.is_undefined()) return;
  SendEvent(u"presence.contact.update", v, rosterQueued());
}

void CPresenceUI::onRemoveContact(UCC::UI::AUser* user) {
  if (!user) {
    VXLOG(Log::FLT, "CPresenceUI::onRemoveContact - contact doesn't exist");
    return;
  }
  sciter::value data = sciter::value::make_map();
  data.set_item("id", sciter::value(static_cast<int>(user->uid())));
  // The same uid format as the "from" of an invitation, so the scripts can compare the two.
  data.set_item("jid", presenceText(UID_2_STR(user->uid())));
  raise(u"presence.contact.remove", data);
}
