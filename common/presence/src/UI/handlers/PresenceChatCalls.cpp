// The presence script calls for the recent chat list, one chat's settings
// and members, making, upgrading, leaving and deleting chats, team-chat
// calls and personal invitations. Each reads its arguments, finds the model
// object and calls one operation of the team-chat model or the chat mixer.

#include "UI/handlers/PresenceUI.h"

#include "Log/Log.h"
#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "UCC/ConfInvite.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/PersonalInvite.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"

#include <set>

namespace {

// The user ids of a script array, ascending, without repeats; a text that
// is no number counts as 0 like any other.
std::set<uint64_t> chatCallIds(const sciter::value& uids) {
  std::set<uint64_t> ids;
  // Anything but an array gives an empty set, which both group-chat calls treat as a refusal
  // before they reach the model.
  if (!uids.is_array()) return ids;
  // The set does the sorting and the merging: the texts 7, 3 and 7 come out as 3 and 7, so a
  // contact picked twice is passed on once.
  for (size_t i = 0; i < uids.length(); ++i)
    ids.insert(CPresenceUI::STR2ID(CPresenceUI::argText(uids.get_item(i))));
  return ids;
}

} // namespace

// ---- the recent chat list ----

sciter::value CPresenceUI::UIPresenceRecentChatsLoaded() {
  // Without a team client the list stays null and the answer is false, the same answer as for a
  // list still loading, so the script cannot tell the two apart.
  Team::TeamChatList* list = m_teamClient ? m_teamClient->teamChatList() : nullptr;
  return sciter::value(list && list->loadCompleted);
}

sciter::value CPresenceUI::UIPresencePullRecent(const sciter::value& quantity) {
  return sciter::value(ChatMixer::instance()->pullHistory(argCount(quantity)));
}

sciter::value CPresenceUI::UIPresenceLoadRecent(const sciter::value& quantity) {
  // Nothing comes back from loadMore here, so true says that the request was made, not that more
  // chats have arrived.
  ChatMixer::instance()->loadMore(argCount(quantity));
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresencePullRecentFrom(const sciter::value& jid,
                                                    const sciter::value& quantity) {
  // The named chat is the bound of the pull. Its id goes to the mixer as text, with no lookup
  // here, so an unknown chat is the mixer's to judge.
  return sciter::value(ChatMixer::instance()->pullHistoryFrom(argText(jid), argCount(quantity)));
}

sciter::value CPresenceUI::UIPresencePullRecentTo(const sciter::value& jid,
                                                  const sciter::value& quantity) {
  return sciter::value(ChatMixer::instance()->pullHistoryTo(argText(jid), argCount(quantity)));
}

sciter::value CPresenceUI::UIPresenceOldestChat() {
  Team::TeamChatList* list = m_teamClient ? m_teamClient->teamChatList() : nullptr;
  // The tail is taken as the oldest chat, so this holds as long as the list keeps its newest chats
  // at the head. A missing client, list or tail gives undefined.
  return list && list->tail ? serializeChat(list->tail) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceChatsWithCall() {
  sciter::value chats = sciter::value::make_array();
  Team::TeamChatList* list = m_teamClient ? m_teamClient->teamChatList() : nullptr;
  // Walks the linked list from head to tail, so the array keeps the list's own order. With no list
  // the loop does not run and the script gets an empty array rather than undefined.
  for (UCC::UI::AChat* chat = list ? list->head : nullptr; chat; chat = chat->next) {
    if (!chat->callInfo) continue;
    const sciter::value v = serializeChat(chat);
    // A chat that cannot be serialized is left out, so the array holds no undefined entries but
    // may be shorter than the number of chats with a call.
    if (!v.is_undefined()) chats.append(v);
  }
  return chats;
}

sciter::value CPresenceUI::UIPresenceActivateChats(const sciter::value& active) {
  // The script's value is read as a number, and any number but 0 switches the flag on.
  ChatMixer::instance()->chatsActive = argInt(active) != 0;
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceMarkChatRead(const sciter::value& jid) {
  // Marking as read goes through the mixer's proxy found by talkByJID, while the mute, visibility
  // and typing calls work on the chat itself through chatByJID.
  ChatsMixer::AChatProxy* talk = talkByJID(argText(jid));
  if (!talk) return sciter::value(false);
  talk->markAsReaded();
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceMarkAllChatsRead() {
  ChatMixer::instance()->markAllChatsRead();
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceUnreadChatsCount() {
  return sciter::value(static_cast<int>(ChatMixer::instance()->unreadChatsCount()));
}

// ---- one chat ----

sciter::value CPresenceUI::UIPresenceGetChatInfo(const sciter::value& jid) {
  ChatsMixer::AChatProxy* talk = talkByJID(argText(jid));
  return talk ? talk2JSON(talk) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceGetUserInfo(const sciter::value& jid) {
  // Both the client and its user list are tested first, because everything below reads through
  // them.
  if (!m_teamClient || !m_teamClient->usersList) return sciter::value();
  const uint64_t id = STR2ID(argText(jid));
  // A text that is no number becomes 0, so this stops it before any lookup.
  if (!id) return sciter::value();
  UCC::UI::AUsersList* users = m_teamClient->usersList;
  // The user's own id is answered from the list's own entry for that user. When that entry is not
  // set yet, the id falls through to the ordinary search below.
  if (id == m_teamClient->myUID && users->me) return serializeUser(users->me);
  return serializeUser(users->findByUID(id, UCC::UI::AUsersList::RegularOnly));
}

sciter::value CPresenceUI::UIPresenceMuteChat(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  chat->setMuted(true);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceUnmuteChat(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  chat->setMuted(false);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceIsChatMuted(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  // An unknown chat counts as not muted. The script gets false here too, not undefined.
  return sciter::value(chat && chat->isMuted());
}

sciter::value CPresenceUI::UIPresenceSetChatVisible(const sciter::value& jid,
                                                    const sciter::value& visible) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  chat->setChatVisible(argInt(visible) != 0);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceMeTyping(const sciter::value& jid,
                                              const sciter::value& timeOutSec) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  const int seconds = argInt(timeOutSec, 10);
  // Negative times become 0 before the cast. Without this test -1 would turn into 4294967295
  // seconds; with it -1 gives 0, while 5 stays 5.
  chat->meTyping(seconds > 0 ? static_cast<uint32_t>(seconds) : 0);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceSetMySessionIdForChat(const sciter::value& jid,
                                                           const sciter::value& sessionId) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  // The id is stored on the chat as the script gave it, and stays there until it is set again or
  // UIPresenceLeaveCall empties it.
  chat->setCallSID(argText(sessionId));
  return sciter::value(true);
}

// ---- making, changing, leaving and deleting chats ----

sciter::value CPresenceUI::UIPresenceCreatePrivateChat(const sciter::value& jid) {
  // No check of the id is made here: a text that is no number reaches the mixer as 0, and a null
  // answer from it becomes undefined for the script.
  UCC::UI::AChat* chat = ChatMixer::instance()->startPrivateChat(STR2ID(argText(jid)));
  return chat ? serializeChat(chat) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceCreateGroupChat(const sciter::value& uids,
                                                     const sciter::value& title) {
  const std::string name = argText(title);
  const std::set<uint64_t> ids = chatCallIds(uids);
  // A group needs at least one id in the set, so an empty or unusable list ends here and no chat
  // is started.
  if (ids.empty()) return sciter::value();
  UCC::UI::AChat* chat = ChatMixer::instance()->startGroupChat(ids, name, nullptr);
  return chat ? serializeChat(chat) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceUpgradeToGroupChat(const sciter::value& jid,
                                                        const sciter::value& uids,
                                                        const sciter::value& title) {
  const std::string name = argText(title);
  const std::set<uint64_t> ids = chatCallIds(uids);
  // The list and the client are checked before the chat is looked up, so a refused call has
  // touched nothing in the model.
  if (ids.empty() || !m_teamClient) return sciter::value();
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value();
  // The upgrade hands back a chat pointer of its own, and that chat is what the script gets.
  // Callers should go on with the returned chat and not assume that it is the one they named.
  UCC::UI::AChat* group = chat->upgradeToGroup(ids, name);
  return group ? serializeChat(group) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceFindPrivateChatByUID(const sciter::value& jid) {
  Team::TeamChatList* list = m_teamClient ? m_teamClient->teamChatList() : nullptr;
  if (!list) return sciter::value();
  // This is a search in the loaded list and starts nothing. Use UIPresenceCreatePrivateChat when a
  // chat is wanted even if none is found.
  UCC::UI::AChat* chat = list->findPrivateChatByUID(STR2ID(argText(jid)));
  return chat ? serializeChat(chat) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceStartChatByPhone(const sciter::value& number) {
  // The mixer's outcome is not reported here, so true means no more than that the number was
  // handed over.
  ChatMixer::instance()->startChatByPhone(argText(number));
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceAddToChat(const sciter::value& chatJID,
                                               const sciter::value& contactJID) {
  const uint64_t uid = STR2ID(argText(contactJID));
  // A contact id of 0 skips the chat lookup and leaves the pointer null, so the single test below
  // covers both a bad contact and an unknown chat.
  UCC::UI::AChat* chat = uid ? chatByJID(argText(chatJID)) : nullptr;
  if (!chat) return sciter::value(false);
  chat->addMember(uid);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceKickFromChat(const sciter::value& chatJID,
                                                  const sciter::value& contactJID) {
  const uint64_t uid = STR2ID(argText(contactJID));
  // Same guard as in UIPresenceAddToChat: no member with id 0 is ever passed to kickMember from
  // here.
  UCC::UI::AChat* chat = uid ? chatByJID(argText(chatJID)) : nullptr;
  if (!chat) return sciter::value(false);
  chat->kickMember(uid);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceFindChatMember(const sciter::value& chatJID,
                                                    const sciter::value& contactJID) {
  UCC::UI::AChat* chat = chatByJID(argText(chatJID));
  if (!chat) return sciter::value();
  // Unlike adding and kicking, an id of 0 is not refused up front; it is searched for like any
  // other. Finding no member gives undefined.
  UCC::UI::AMember* member = chat->findMember(STR2ID(argText(contactJID)));
  return member ? serializeMember(member) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceLeaveChat(const sciter::value& chatJID) {
  UCC::UI::AChat* chat = chatByJID(argText(chatJID));
  if (!chat) return sciter::value(false);
  chat->leave();
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceDeleteChat(const sciter::value& chatJID) {
  ChatsMixer::AChatProxy* talk = talkByJID(argText(chatJID));
  if (!talk) return sciter::value(false);
  // The chat is dropped before the event is raised, and the proxy is not read again after this
  // line. Keep it so: whatever the event needs must not depend on the dropped chat.
  talk->drop();
  sciter::value data = sciter::value::make_map();
  // The script's own argument, whatever its form.
  data.set_item("jid", chatJID);
  raise(u"presence.chat.delete", data);
  return sciter::value(true);
}

// ---- team-chat calls ----

sciter::value CPresenceUI::UIPresenceStartCall(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value();
  // The call's data is returned at once if startCall yields a call object. The scripts' started
  // event is raised separately, by onTeamChatCallStarted.
  UCC::UI::ACallInfo* call = chat->startCall(nullptr);
  return call ? serializeCall(chat, call) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceJoinCall(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  // Joining changes the state alone. The session id is set by its own call,
  // UIPresenceSetMySessionIdForChat.
  chat->setCallState(UCC::UCS_JOINED);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceLeaveCall(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  chat->setCallState(3);
  // Leaving also empties the session id, after the state has been changed, so the chat does not
  // keep the id of a call the user has left.
  chat->setCallSID(std::string());
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceDeclineCall(const sciter::value& jid) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  // Declining sets the state and leaves the session id as it was, unlike UIPresenceLeaveCall.
  chat->setCallState(1);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceStopCall(const sciter::value& jid,
                                              const sciter::value& reason) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  // The script's number is turned into the enum without a mapping, so the scripts must use the
  // same numbers as UCC::ConfEndReason.
  chat->stopCall(static_cast<UCC::ConfEndReason>(static_cast<uint32_t>(argInt(reason))));
  return sciter::value(true);
}

// ---- personal invitations ----

sciter::value CPresenceUI::answerInvitation(const sciter::value& id, bool accept) {
  const std::string text = argText(id);
  UCC::UI::APersonalInvite* invite =
      m_teamClient ? m_teamClient->findPersonalInvite(text) : nullptr;
  if (!invite) {
    // Declining an unknown invitation leaves a warning in the log; accepting one returns undefined
    // without a word.
    if (!accept) VXLOG(Log::WRN, "Invitation not found: %s", text.c_str());
    return sciter::value();
  }
  // The answer may take the client's own reference.
  RefObj::Ptr<UCC::UI::APersonalInvite> hold(invite);
  // In both branches the answer goes first and the removal handler second. The handler still
  // receives the invitation, which is why the reference above must outlive this whole block.
  if (accept) {
    VXLOG(Log::EVT, "Accepting invite: %s", text.c_str());
    invite->accept();
    onTeamClientPersonalInviteRemoved(invite, UCC::PersonalInviteStatus(2));
  } else {
    VXLOG(Log::EVT, "Declining invite: %s", text.c_str());
    invite->decline();
    onTeamClientPersonalInviteRemoved(invite, UCC::PersonalInviteStatus(3));
  }
  // Reached after either answer. When no invitation was found the method has already returned, and
  // the pending id stays as it was.
  m_pendingInvitationId.clear();
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceAcceptInvitation(const sciter::value& id) {
  return answerInvitation(id, true);
}

sciter::value CPresenceUI::UIPresenceDeclineInvitation(const sciter::value& id) {
  return answerInvitation(id, false);
}
