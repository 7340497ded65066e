// The presence script calls for searching (the chat list, the users, one
// chat's messages, files and links, the phone contacts) and for the phone
// and blocked contacts.

#include "UI/handlers/PresenceUI.h"

#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "UCC/UI/Search.h"
#include "UIValue/TextConvert.h"

#include <list>

namespace {

// Answers script requests that look things up in the team client's chats and users, in one chat's
// contents, and in the phone and blocked contact lists. Script values are first reduced to plain
// texts, counts, flags and a search type, then passed to the object that does the work. The chat
// list, user and contact searches return their matches directly, while a search inside a chat
// returns only whether it was passed on. The in-chat calls find their chat by jid anew each time,
// so paging and closing rely on the state that chat keeps.
bool contactCallFlag(const sciter::value& params, const char* name) {
  const sciter::value v = params.get_item(name);
  return (v.is_int() || v.is_bool()) && v.get(0) != 0;
}

// A search type from the scripts: 0 to 3, anything that is no integer 0;
// false for another integer.
bool contactCallSearchType(const sciter::value& v, int& type) {
  // The type is written even when the answer is false: 5 leaves type at 5 and returns false, so
  // callers must test the result before they use it. A text such as "2" is no integer and counts
  // as 0.
  type = v.is_int() ? v.get(0) : 0;
  return type >= 0 && type <= 3;
}

} // namespace

// ---- searching ----

sciter::value CPresenceUI::UIPresenceSearchChats(const sciter::value& text,
                                                 const sciter::value& params) {
  std::list<ChatsMixer::AChatProxy*> found;
  ChatMixer::instance()->findChats(argText(text), found, argText(params.get_item("filter")),
                                   contactCallFlag(params, "case_sensitive"),
                                   contactCallFlag(params, "with_email"),
                                   contactCallFlag(params, "with_self"));
  sciter::value result = sciter::value::make_array();
  for (ChatsMixer::AChatProxy* talk : found) {
    const sciter::value v = talk2JSON(talk);
    // talk2JSON gives undefined for a null entry only; skipping it keeps holes out of the array.
    if (!v.is_undefined()) result.append(v);
  }
  return result;
}

sciter::value CPresenceUI::UIPresenceSearchUsers(const sciter::value& text,
                                                 const sciter::value& params) {
  sciter::value result = sciter::value::make_array();
  // Without a team client or its user list the scripts get an empty array, not undefined, so they
  // can loop over the result either way. Past this check m_teamClient is known to be non-null.
  Team::TeamUserList* users = m_teamClient ? m_teamClient->teamUserList() : nullptr;
  if (!users) return result;
  Team::TeamUserList::Found found;
  // The chat list is passed only when with_chat is set; without it the search has no chats to pair
  // with the users.
  users->findUsers(argText(text), found, contactCallFlag(params, "case_sensitive"),
                   contactCallFlag(params, "with_email"),
                   contactCallFlag(params, "with_chat") ? m_teamClient->teamChatList() : nullptr,
                   contactCallFlag(params, "with_self"));
  for (const auto& pair : found) {
    sciter::value entry = sciter::value::make_map();
    entry.set_item("user", serializeUser(pair.first));
    // The chat item is present only for a user who was paired with a chat.
    if (pair.second) entry.set_item("chat", serializeChat(pair.second));
    result.append(entry);
  }
  return result;
}

// Shared by the four calls that start a search in a chat. True means that the chat was found and
// the search was handed to it, not that anything matched. The type must already be in the range 0
// to 3, because it is cast to the enum without a further check.
bool CPresenceUI::searchInChat(const std::string& jid, const std::string& text, unsigned count,
                               int type, const std::string& extra) {
  UCC::UI::AChat* chat = chatByJID(jid);
  if (!chat) return false;
  static_cast<Team::TeamChat*>(chat)->search(
      text, count, static_cast<UCC::UI::ASearchRequest::SearchContentType>(type), extra);
  return true;
}

sciter::value CPresenceUI::UIPresenceSearchInChat(const sciter::value& jid,
                                                  const sciter::value& text,
                                                  const sciter::value& resultsCount,
                                                  const sciter::value& searchType,
                                                  const sciter::value& extParams) {
  int type = 0;
  // A bad type is refused before the chat is looked up, so an integer such as 4 starts no search
  // even for a valid jid.
  if (!contactCallSearchType(searchType, type)) return sciter::value(false);
  return sciter::value(
      searchInChat(argText(jid), argText(text), argCount(resultsCount), type, argText(extParams)));
}

sciter::value CPresenceUI::UIPresenceSearchInChatByMessage(const sciter::value& jid,
                                                           const sciter::value& text,
                                                           const sciter::value& resultsCount,
                                                           const sciter::value& extParams) {
  // The fixed 1 selects messages, as 2 and 3 select files and links in the next two calls; being
  // constants, they need no range check.
  return sciter::value(
      searchInChat(argText(jid), argText(text), argCount(resultsCount), 1, argText(extParams)));
}

sciter::value CPresenceUI::UIPresenceSearchInChatByFile(const sciter::value& jid,
                                                        const sciter::value& text,
                                                        const sciter::value& resultsCount,
                                                        const sciter::value& extParams) {
  return sciter::value(
      searchInChat(argText(jid), argText(text), argCount(resultsCount), 2, argText(extParams)));
}

sciter::value CPresenceUI::UIPresenceSearchInChatByLink(const sciter::value& jid,
                                                        const sciter::value& text,
                                                        const sciter::value& resultsCount,
                                                        const sciter::value& extParams) {
  return sciter::value(
      searchInChat(argText(jid), argText(text), argCount(resultsCount), 3, argText(extParams)));
}

sciter::value CPresenceUI::UIPresenceSearchInChatLoadMore(const sciter::value& jid,
                                                          const sciter::value& resultsCount,
                                                          const sciter::value& searchType) {
  int type = 0;
  // Continues a search under the same rules for the type as the call that started it; the text is
  // not passed again, so the chat has to remember it.
  if (!contactCallSearchType(searchType, type)) return sciter::value(false);
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  static_cast<Team::TeamChat*>(chat)->searchLoadMore(argCount(resultsCount), type);
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceSearchInChatClose(const sciter::value& jid,
                                                       const sciter::value& searchType) {
  UCC::UI::AChat* chat = chatByJID(argText(jid));
  if (!chat) return sciter::value(false);
  // A missing or non-integer type closes type 0, the same default that starting a search uses.
  static_cast<Team::TeamChat*>(chat)->searchClose(searchType.is_int() ? searchType.get(0) : 0);
  return sciter::value(true);
}

// ---- phone contacts ----

sciter::value CPresenceUI::UIPresenceLoadPhoneContacts(const sciter::value& subscriptionID,
                                                       const sciter::value& accessToken) {
  const std::string subscription = argText(subscriptionID);
  const std::string token = argText(accessToken);
  phone_contacts::PhoneContacts* contacts = phone_contacts::PhoneContactsSingleton::instance();
  phone_contacts::BlockedContacts* blocked = phone_contacts::BlockedContactsSingleton::instance();
  // Both values are needed to load for a subscription. If either is empty, the two lists are
  // synchronised instead, with whatever they already hold.
  if (!subscription.empty() && !token.empty()) {
    blocked->load(subscription, token);
    // Only the contacts' result is returned; that of the blocked list, which is asked first, is
    // not reported to the scripts.
    return sciter::value(contacts->load(subscription, token));
  }
  blocked->sync();
  return sciter::value(contacts->sync());
}

sciter::value CPresenceUI::UIPresenceSearchPhoneContacts(const sciter::value& text,
                                                         const sciter::value& params) {
  // Both lists are used through the PhoneContacts interface, so one search and one conversion
  // serve them. A missing or non-numeric "blocked" picks the ordinary contacts.
  phone_contacts::PhoneContacts* list =
      contactCallFlag(params, "blocked") ? static_cast<phone_contacts::PhoneContacts*>(
                                               phone_contacts::BlockedContactsSingleton::instance())
                                         : phone_contacts::PhoneContactsSingleton::instance();
  std::list<phone_contacts::PhoneContacts::Contact> found;
  // The name and number flags are passed separately, and both are false when the scripts leave
  // them out.
  list->findContacts(argText(text), found, contactCallFlag(params, "by_name"),
                     contactCallFlag(params, "by_number"),
                     contactCallFlag(params, "case_sensitive"));
  return phoneContacts2JSON(found);
}

sciter::value CPresenceUI::UIPresenceGetPhoneContactByID(const sciter::value& id) {
  phone_contacts::PhoneContacts::Contact c =
      phone_contacts::PhoneContactsSingleton::instance()->findById(STR2ID(argText(id)));
  return c ? phoneContact2JSON(c.get()) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceGetPhoneContactByNumber(const sciter::value& number) {
  phone_contacts::PhoneContacts::Contact c =
      phone_contacts::PhoneContactsSingleton::instance()->findByNumber(argText(number));
  // No match gives undefined, which the scripts can tell apart from a contact map.
  return c ? phoneContact2JSON(c.get()) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceSetPrimaryPhoneNumber(const sciter::value& id,
                                                           const sciter::value& number) {
  // The answer comes from the contact list itself; an unreadable id reaches it as 0.
  return sciter::value(phone_contacts::PhoneContactsSingleton::instance()->setPrimaryNumber(
      STR2ID(argText(id)), argText(number)));
}

// ---- blocked contacts ----

sciter::value CPresenceUI::UILoadBlockedContacts() {
  // Only asks for the synchronisation. The undefined answer carries no outcome, and the list is
  // read through the calls below.
  phone_contacts::BlockedContactsSingleton::instance()->sync();
  return sciter::value();
}

sciter::value CPresenceUI::UIGetAllBlockedContacts() {
  return phoneContacts2JSON(phone_contacts::BlockedContactsSingleton::instance());
}

sciter::value CPresenceUI::UIBlockContact(const sciter::value& contactId,
                                          const sciter::value& block) {
  // A whole decimal number only: anything else blocks nothing.
  const std::string text = argText(contactId);
  const uint64_t id = STR2ID(text);
  // 0 stands for an empty or unreadable id here, so contact 0 cannot be blocked or unblocked
  // through this call.
  if (id) {
    phone_contacts::BlockedContactsSingleton::instance()->blockContact(
        id, (block.is_int() || block.is_bool()) && block.get(0) != 0);
  }
  return sciter::value();
}

sciter::value CPresenceUI::UIBlockNumber(const sciter::value& phone) {
  // The number goes on as the scripts wrote it, with no check or reformatting here.
  phone_contacts::BlockedContactsSingleton::instance()->blockNumber(argText(phone));
  return sciter::value();
}

sciter::value CPresenceUI::UIPresenceGetBlockedContactByID(const sciter::value& id) {
  phone_contacts::PhoneContacts::Contact c =
      phone_contacts::BlockedContactsSingleton::instance()->findById(STR2ID(argText(id)));
  return c ? phoneContact2JSON(c.get()) : sciter::value();
}

sciter::value CPresenceUI::UIPresenceGetBlockedContactByNumber(const sciter::value& number) {
  phone_contacts::PhoneContacts::Contact c =
      phone_contacts::BlockedContactsSingleton::instance()->findByNumber(argText(number));
  return c ? phoneContact2JSON(c.get()) : sciter::value();
}
