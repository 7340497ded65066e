/*
 * Joins the soft phone's SMS chats and the team chats in one linked list of proxies and passes
 * their events on to the mixer's listeners. The chats it creates report back to it as their
 * message listener, and its relays hand each event on through raise. Paging walks the list from
 * head, reports what is already there and asks loadMore for the rest; a pull that arrives during a
 * load waits in m_deferredPull until onRecentLoaded. Starting a chat by number runs through a
 * look-up, tracked in m_pendingLookups and then m_awaitedChats. List changes and chat creation
 * belong to the main thread, while io_postUICall guards the dispatcher with a lock.
 */
#include "ChatMixer.h"

#include "ChatsMixer/TCAdapters.h"
#include "Log/Log.h"
#include "PhoneContacts/PhoneContacts.h"
#include "SPC/AChatList.h"
#include "SPC/Misc.h"
#include "SPC/Types.h"
#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "ThreadDispatcher.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/NetClient.h"
#include "Utils/ThreadAffinity.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/locks.hpp>

#include <cctype>

namespace {

// Lowers one byte at a time. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string foldedText(const std::string& text, bool caseSensitive) {
  if (caseSensitive) return text;
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool holds(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

} // namespace

const char* const ChatMixer::ALLOW_STATUS = "allow";

// The mixer is created on the first call and is not deleted at exit, so its destructor does not
// run then.
ChatMixer* ChatMixer::instance() {
  static ChatMixer* mixer = new ChatMixer;
  return mixer;
}

ChatMixer::ChatMixer() = default;

ChatMixer::~ChatMixer() {
  // The clients go first: they may still post through the dispatcher.
  replaceSoftPhoneClient(nullptr, true);
  replaceTeamChatClient(nullptr, true);
  // The exclusive lock waits for a post still running in io_postUICall, so the dispatcher is not
  // deleted under it.
  Utils::LockGuard<Utils::SharedMutex> lock(m_dispatcherLock);
  delete m_dispatcher;
  m_dispatcher = nullptr;
}

// The mixer owns the dispatcher: a replaced one is deleted here, and passing the current one again
// keeps it. Null is allowed and makes io_postUICall drop its calls.
void ChatMixer::setDispatcher(IThreadDispatcher* dispatcher) {
  VX_DCHECK_ON(Utils::mainThread);
  Utils::LockGuard<Utils::SharedMutex> lock(m_dispatcherLock);
  if (m_dispatcher != dispatcher) delete m_dispatcher;
  m_dispatcher = dispatcher;
}

void ChatMixer::io_postUICall(const boost::function<void()>& fn) {
  // A shared lock lets several threads post at once while keeping setDispatcher from swapping the
  // object in the middle of a call.
  Utils::SharedLockGuard lock(m_dispatcherLock);
  if (m_dispatcher) m_dispatcher->dispatchCall(fn);
}

// ---- factories ----

ChatsMixer::ASPChat* ChatMixer::createSPChat(const std::string& number, uint32_t lastActivity) {
  VX_DCHECK_ON(Utils::mainThread);
  softphone::Phone* phone = dynamic_cast<softphone::Phone*>(spClient);
  if (!phone) {
    VXLOG(Log::PNC, "ChatMixer::createSPChat - softphone::Phone not found");
    return nullptr;
  }
  auto* chat = new softphone::SMSChat(phone->netClient(), number, lastActivity);
  // Makes the chat's message events arrive at the onSMS relays below.
  chat->setMessageListener(this);
  return chat;
}

// ---- identifiers and look-ups ----

UCP::ChatID ChatMixer::str2cid(const std::string& text) {
  // An id is written as exactly 32 hex digits, two for each of its 16 bytes; text of another
  // length cannot be one.
  if (text.size() != 32) return UCP::UNKNOWN_CID;
  return UCP::str2cid(Utils::EString(text.data(), static_cast<unsigned>(text.size())));
}

std::string ChatMixer::cid2str(const UCP::ChatID& id) {
  if (id == UCP::UNKNOWN_CID) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned i = 0; i < 16; ++i) {
    const uint8_t b = id.byte(i);
    // The high half of the byte is written first, so 0xA7 becomes "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

UCC::UI::AChatsList* ChatMixer::teamChatsList() const {
  return tcClient ? dynamic_cast<UCC::UI::AChatsList*>(tcClient->chatsList) : nullptr;
}

Team::TeamChat* ChatMixer::chatByID(const UCP::ChatID& id) const {
  if (!tcClient || id == UCP::UNKNOWN_CID || !tcClient->chatsList) return nullptr;
  return dynamic_cast<Team::TeamChat*>(tcClient->chatsList->findByChatID(id));
}

softphone::SMSChat* ChatMixer::chatByNumber(const std::string& number) const {
  if (!spClient || !spClient->chatList()) return nullptr;
  return dynamic_cast<softphone::SMSChat*>(spClient->chatList()->findChat(number));
}

ChatsMixer::AChatProxy* ChatMixer::chatBy(const std::string& text) const {
  // Text of 32 characters is tried as a team chat id first. If that finds no chat with a proxy, it
  // is still looked up as a phone number.
  if (text.size() == 32)
    if (Team::TeamChat* chat = chatByID(str2cid(text)))
      if (chat->proxy) return chat->proxy;
  softphone::SMSChat* chat = chatByNumber(text);
  return chat ? chat->proxy : nullptr;
}

UCC::UI::AChat* ChatMixer::startPrivateChat(uint64_t uid) {
  VX_DCHECK_ON(Utils::mainThread);
  UCC::UI::AChatsList* list = teamChatsList();
  return list ? list->startPrivateChat(uid) : nullptr;
}

UCC::UI::AChat* ChatMixer::startGroupChat(const std::set<uint64_t>& uids, const std::string& title,
                                          UCC::UI::AChat* source) {
  VX_DCHECK_ON(Utils::mainThread);
  UCC::UI::AChatsList* list = teamChatsList();
  return list ? list->startGroupChat(uids, title, source) : nullptr;
}

uint64_t ChatMixer::getTimestamp(uint32_t seq) const {
  // The server time in seconds fills the upper 32 bits and the low 24 bits of seq the bottom, so
  // bits 24 to 31 stay zero. A seq of 0x01000005 contributes just 5.
  return (static_cast<uint64_t>(serverUnixTime()) << 32) | (seq & 0xFFFFFFu);
}

void ChatMixer::markAllChatsRead() {
  VX_DCHECK_ON(Utils::mainThread);
  for (ChatsMixer::AChatProxy* p = head; p; p = p->next)
    p->markAsReaded();
}

uint32_t ChatMixer::unreadChatsCount() const {
  uint32_t n = 0;
  // Counts chats and not messages: a chat with five unread messages adds one, and one whose flag
  // is set but whose count is zero adds none.
  for (ChatsMixer::AChatProxy* p = head; p; p = p->next)
    if (p->isHaveUnreadMessages() && p->calcUnreadMessages() != 0) ++n;
  return n;
}

// ---- a conversation from a typed number ----

void ChatMixer::startChatByPhone(const std::string& number) {
  VX_DCHECK_ON(Utils::mainThread);
  if (!spClient) return;
  // A number already being looked up is not requested again, so repeated calls share one answer.
  // The entry is removed in onNumberLookupCompleted, which must be given the same spelling of the
  // number.
  if (!m_pendingLookups.insert(number).second) return;
  SPC::LookupRequest request;
  request.number = number;
  request.mode = SPC::LM_SMS.str();
  spClient->requestNumberLookup(request);
}

void ChatMixer::onNumberLookupCompleted(const std::string& requested, const std::string& resolved,
                                        const std::string& status) {
  VX_DCHECK_ON(Utils::mainThread);
  // Every look-up the phone completes comes here, not only this mixer's.
  if (m_pendingLookups.erase(requested) == 0) return;
  if (!spClient || !spClient->chatList()) {
    VXLOG(Log::WRN, "ChatMixer look-up result dropped: no soft-phone client");
    return;
  }
  std::pair<std::string, std::string> word;
  softphone::NumberLookupListener::parseStatus(status, word);
  // Both a resolved number and the "allow" status are needed. Anything else is reported as a
  // failure under the number as it was typed, with the two parts of the status.
  if (resolved.empty() || word.first != ALLOW_STATUS) {
    raise([&](ChatMixerListener* l) {
      l->onMixerStartChatByPhoneFailed(requested, word.first, word.second);
    });
    return;
  }
  // An existing chat will not be added again, so listeners are told here that it was started. The
  // position passed is 0 wherever the chat stands in the list.
  if (ChatsMixer::ASPChat* chat =
          dynamic_cast<ChatsMixer::ASPChat*>(spClient->chatList()->findChat(resolved))) {
    if (ChatsMixer::AChatProxy* proxy = chat->proxy)
      raise([proxy](ChatMixerListener* l) { l->onMixerChatAdded(proxy, 0, true); });
    return;
  }
  // Recorded before startChat so that onChatAdded finds the number even if the chat is added
  // during that call. It is normalized because onChatAdded compares it with the chat's key.
  m_awaitedChats.insert(SPC::normalizePhoneNumber(resolved));
  spClient->chatList()->startChat(resolved);
}

// ---- relays ----

void ChatMixer::onChatAdded(ChatsMixer::AChatProxy* chat, uint32_t position) {
  VX_DCHECK_ON(Utils::mainThread);
  // Erasing the number makes the started flag true just once for each chat asked for by number;
  // chats added for other reasons get false.
  const bool started = chat->spChat && m_awaitedChats.erase(chat->spChat->key()) != 0;
  raise([chat, position, started](ChatMixerListener* l) {
    l->onMixerChatAdded(chat, position, started);
  });
}

void ChatMixer::onChatUpdated(ChatsMixer::AChatProxy* chat) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([chat](ChatMixerListener* l) { l->onMixerChatUpdated(chat); });
}

void ChatMixer::onChatMoved(ChatsMixer::AChatProxy* chat, uint32_t position) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([chat, position](ChatMixerListener* l) { l->onMixerChatMoved(chat, position); });
}

void ChatMixer::onChatRemoved(ChatsMixer::AChatProxy* chat) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([chat](ChatMixerListener* l) { l->onMixerChatRemoved(chat); });
}

void ChatMixer::onRecentLoaded(uint32_t count) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([count](ChatMixerListener* l) { l->onMixerRecentLoaded(count); });
  if (m_deferredPull.empty()) return;
  boost::function<void(ChatMixer*)> pull;
  // The swap empties m_deferredPull before the pull runs. The pull may find another load pending
  // and store itself again, which must not overwrite the function being executed.
  pull.swap(m_deferredPull);
  pull(this);
}

void ChatMixer::onSMSNewMessage(softphone::SMSChat* c, SPC::AChat::Message* m, bool loaded) {
  raise([=](ChatMixerListener* l) { l->onSMSNewMessage(c, m, loaded); });
}
void ChatMixer::onSMSSent(softphone::SMSChat* c, SPC::AChat::Message* m, uint64_t pending) {
  raise([=](ChatMixerListener* l) { l->onSMSSent(c, m, pending); });
}
void ChatMixer::onSMSChanged(softphone::SMSChat* c, SPC::AChat::Message* m) {
  raise([=](ChatMixerListener* l) { l->onSMSChanged(c, m); });
}
void ChatMixer::onSMSRemoved(softphone::SMSChat* c, SPC::AChat::Message* m) {
  raise([=](ChatMixerListener* l) { l->onSMSRemoved(c, m); });
}
void ChatMixer::onSMSLoadHistoryFailed(softphone::SMSChat* c, uint32_t code,
                                       const std::string& text) {
  // Capturing by value copies the text into the lambda along with the pointer and the code.
  raise([=](ChatMixerListener* l) { l->onSMSLoadHistoryFailed(c, code, text); });
}
void ChatMixer::onSMSHistoryLoaded(softphone::SMSChat* c, uint32_t count) {
  raise([=](ChatMixerListener* l) { l->onSMSHistoryLoaded(c, count); });
}
void ChatMixer::onSMSMessagePulled(softphone::SMSChat* c, SPC::AChat::Message* m) {
  raise([=](ChatMixerListener* l) { l->onSMSMessagePulled(c, m); });
}
void ChatMixer::onSMSHistoryPulled(softphone::SMSChat* c, uint32_t count, bool older) {
  raise([=](ChatMixerListener* l) { l->onSMSHistoryPulled(c, count, older); });
}

// ---- team chats ----

UCC::UI::BaseChatsList* ChatMixer::createTCChatsList(UCC::UI::NetClient* netClient) {
  VX_DCHECK_ON(Utils::mainThread);
  // The team client is reached through the net client's uiClient; a null net client and one of
  // another kind both end in the error below.
  Team::TeamClient* client =
      netClient ? dynamic_cast<Team::TeamClient*>(netClient->uiClient) : nullptr;
  if (!client) {
    VXLOG(Log::PNC, "ChatMixer::createTCChatsList not a team client");
    return nullptr;
  }
  return new Team::TeamChatList(netClient, this, client, client);
}

ChatsMixer::ATCChat* ChatMixer::createTCChat(UCC::UI::AChatInfo* info) {
  VX_DCHECK_ON(Utils::mainThread);
  Team::TeamClient* client = dynamic_cast<Team::TeamClient*>(tcClient);
  if (!client || !client->netClient) {
    VXLOG(Log::PNC, "ChatMixer::createTCChat no team client");
    return nullptr;
  }
  Team::TeamChat* chat = new Team::TeamChat(client, info, client->netClient);
  // Routes this chat's message events to the onTeamChat relays below.
  chat->setMessageListener(this);
  return chat;
}

void ChatMixer::onTeamChatNewMessage(Team::TeamChat* c, UCC::UI::AMessage* m, bool history) {
  raise([=](ChatMixerListener* l) { l->onTeamChatNewMessage(c, m, history); });
}

void ChatMixer::onTeamChatMessageSent(Team::TeamChat* c, UCC::UI::AMessage* m, unsigned long ts) {
  raise([=](ChatMixerListener* l) { l->onTeamChatMessageSent(c, m, ts); });
}

void ChatMixer::onTeamChatMessageChanged(Team::TeamChat* c, UCC::UI::AMessage* m) {
  raise([=](ChatMixerListener* l) { l->onTeamChatMessageChanged(c, m); });
}

void ChatMixer::onTeamChatLoadHistoryFailed(Team::TeamChat* c, unsigned code,
                                            const std::string& text) {
  raise([=](ChatMixerListener* l) { l->onTeamChatLoadHistoryFailed(c, code, text); });
}

void ChatMixer::onTeamChatHistoryLoaded(Team::TeamChat* c, unsigned count) {
  raise([=](ChatMixerListener* l) { l->onTeamChatHistoryLoaded(c, count); });
}

void ChatMixer::onTeamChatMessagePulled(Team::TeamChat* c, UCC::UI::AMessage* m) {
  raise([=](ChatMixerListener* l) { l->onTeamChatMessagePulled(c, m); });
}

void ChatMixer::onTeamChatHistoryPulled(Team::TeamChat* c, unsigned count, bool top) {
  raise([=](ChatMixerListener* l) { l->onTeamChatHistoryPulled(c, count, top); });
}

// ---- paging ----

bool ChatMixer::pullHistory(uint32_t count) {
  // During a load the request is stored and false returned. There is one slot, so a later request
  // replaces an earlier one, and onRecentLoaded runs whichever is left.
  if (loadPending()) {
    m_deferredPull = [count](ChatMixer* m) { m->pullHistory(count); };
    return false;
  }
  if (!head) {
    loadMore(count);
    return true;
  }
  // All listed chats are reported, however many; count only sets how much loadMore asks for. If
  // the list holds only SMS chats, favourites and chats with a call, the recent page is still
  // requested after the report.
  uint32_t reported = 0;
  bool plainTeamChat = false;
  for (ChatsMixer::AChatProxy* p = head; p; p = p->next) {
    raise([p](ChatMixerListener* l) { l->onMixerChatPulled(p); });
    ++reported;
    // A favourite team chat or one with a call is listed whatever its age:
    // only a plain one tells that the recent page reached the list.
    if (p->tcChat && !p->tcChat->info->info.favorite && !p->tcChat->callInfo) plainTeamChat = true;
  }
  raise([reported](ChatMixerListener* l) { l->onMixerRecentPulled(reported, true); });
  if (!plainTeamChat) loadMore(count);
  return true;
}

bool ChatMixer::pullHistoryFrom(const std::string& anchor, uint32_t count) {
  if (loadPending()) {
    m_deferredPull = [anchor, count](ChatMixer* m) { m->pullHistoryFrom(anchor, count); };
    return false;
  }
  ChatsMixer::AChatProxy* at = chatBy(anchor);
  // An anchor that is not found starts from the top of the list. The last chat as anchor leaves no
  // start, so more chats are loaded unless all of them already are.
  ChatsMixer::AChatProxy* start = at ? at->next : head;
  if (count == 0) return false;
  if (!start) {
    if (isAllChatsLoaded()) return false;
    loadMore(count);
    return true;
  }
  uint32_t reported = 0;
  for (ChatsMixer::AChatProxy* p = start; p && reported < count; p = p->next) {
    raise([p](ChatMixerListener* l) { l->onMixerChatPulled(p); });
    ++reported;
  }
  // With count 20 and 5 chats after the anchor, a fully loaded list ends here with 5 reported.
  // Otherwise loadMore asks for the other 15, and no pulled total is raised for the first 5.
  if (reported == count || isAllChatsLoaded()) {
    raise([reported](ChatMixerListener* l) { l->onMixerRecentPulled(reported, true); });
    return true;
  }
  loadMore(count - reported);
  return true;
}

bool ChatMixer::pullHistoryTo(const std::string& anchor, uint32_t count) {
  ChatsMixer::AChatProxy* at = chatBy(anchor);
  // Unlike the other pulls this needs a known anchor with something before it. It loads nothing,
  // so it does not check for a pending load either.
  if (!at || !at->prev || count == 0) return false;
  uint32_t reported = 0;
  // Walks towards the head, so the nearest chat comes first: in a list A, B, C, D with anchor D
  // and count 2, listeners get C and then B.
  for (ChatsMixer::AChatProxy* p = at->prev; p && reported < count; p = p->prev) {
    raise([p](ChatMixerListener* l) { l->onMixerChatPulled(p); });
    ++reported;
  }
  raise([reported](ChatMixerListener* l) { l->onMixerRecentPulled(reported, false); });
  return true;
}

// ---- search ----

void ChatMixer::findChats(const std::string& text, std::list<ChatsMixer::AChatProxy*>& result,
                          const std::string& kind, bool caseSensitive, bool withEmail,
                          bool withSelf) {
  const std::string needle = foldedText(text, caseSensitive);
  bool contactsRead = false;
  std::list<phone_contacts::PhoneContacts::Contact> contacts;
  for (ChatsMixer::AChatProxy* p = head; p; p = p->next) {
    std::string name;
    if (p->tcChat)
      name = p->tcChat->info->info.title;
    else if (p->spChat)
      name = p->spChat->key();
    // An empty text is found in every name, so it returns the whole list. Going on to the next
    // chat after a match keeps this one from being added again below.
    if (holds(foldedText(name, caseSensitive), needle)) {
      result.push_back(p);
      continue;
    }
    if (!p->spChat) {
      // A team chat of the kind asked for matches through its members; the
      // kind does not limit the title match above.
      Team::TeamChat* chat = dynamic_cast<Team::TeamChat*>(p->tcChat);
      if (!chat) continue;
      const bool isPrivate = chat->info->info.id.isPrivate();
      // An empty kind or "all" accepts both sorts, and an unknown kind accepts neither. SMS chats
      // are not limited by kind at all.
      if (!(kind.empty() || kind == "all" || (kind == "group" && !isPrivate) ||
            (kind == "private" && isPrivate)))
        continue;
      std::list<UCC::UI::AUser*> users;
      chat->findUsers(needle, users, caseSensitive, withEmail, withSelf);
      if (!users.empty()) result.push_back(p);
      continue;
    }
    if (holds(foldedText(p->spChat->number(), caseSensitive), needle)) {
      result.push_back(p);
      continue;
    }
    if (!m_contacts) continue;
    // The contacts do not depend on the chat, so they are read once per search, and only when some
    // SMS chat matched by neither key nor number.
    if (!contactsRead) {
      m_contacts->findContacts(text, contacts, true, true, caseSensitive);
      contactsRead = true;
    }
    // One entry for each contact that has the chat's number (the E.164 form
    // compared by its digits: it carries a '+' the chat's key does not).
    for (const auto& c : contacts)
      for (const auto& n : c->numbers)
        if (!n.second->e164.empty() &&
            SPC::normalizePhoneNumber(n.second->e164) == p->spChat->key()) {
          result.push_back(p);
          // Leaves just the loop over numbers: one contact holding the number twice adds the chat
          // once, while two contacts sharing it add the chat twice.
          break;
        }
  }
}
