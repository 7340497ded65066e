#pragma once

// The application's one list of recent conversations: the team chats of the
// chat service and the SMS conversations of the soft phone, ordered by last
// activity (the SDK's mixer keeps the order). On top of it: notifications
// for any number of listeners, the message events of every chat it made,
// SMS conversations started from a typed number through the soft phone's
// number look-up, paging of the list for the user interface, and a search by
// title, number, member or phone-contact name. Everything runs on the GTK
// main thread; the clients reach it through io_postUICall.

#include "ChatsMixer/AChatsMixer.h"
#include "SMSChat.h"
#include "Team/TeamClientListener.h"
#include "UCP/Types.h"
#include "Utils/Observable.h"
#include "Utils/ThreadAnnotations.h"
#include "softphone/Phone.h"

#include <boost/function.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <list>
#include <set>
#include <string>

class IThreadDispatcher;

namespace phone_contacts {
class PhoneContacts;
}
namespace UCC {
namespace UI {
class AChat;
class AChatsList;
} // namespace UI
} // namespace UCC

// Every operation does nothing unless overridden; the SMS relays come
// through the SMS listener base.
// The team chats' message-level events come through the team-chat listener
// base, as the mixer relays them.
class ChatMixerListener : public virtual Team::TeamChatMessageListener,
                          public virtual softphone::SMSListener {
public:
  ~ChatMixerListener() override = default;
  // started: a phone-number start found or made this chat.
  virtual void onMixerChatAdded(ChatsMixer::AChatProxy*, uint32_t /*position*/, bool /*started*/) {}
  // The entry is still valid during the call.
  virtual void onMixerChatRemoved(ChatsMixer::AChatProxy*) {}
  virtual void onMixerChatUpdated(ChatsMixer::AChatProxy*) {}
  virtual void onMixerChatMoved(ChatsMixer::AChatProxy*, uint32_t /*position*/) {}
  virtual void onMixerRecentLoaded(uint32_t /*count*/) {}
  virtual void onMixerChatPulled(ChatsMixer::AChatProxy*) {}
  virtual void onMixerRecentPulled(uint32_t /*count*/, bool /*top*/) {}
  virtual void onMixerStartChatByPhoneFailed(const std::string& /*number*/,
                                             const std::string& /*reason*/,
                                             const std::string& /*cause*/) {}
};

class ChatMixer : public ChatsMixer::AChatsMixer,
                  public kvx::Observable<ChatMixerListener>,
                  public virtual Team::TeamChatMessageListener,
                  public virtual softphone::SMSListener,
                  public virtual softphone::NumberLookupListener {
public:
  // The look-up status word that permits an SMS conversation.
  static const char* const ALLOW_STATUS;

  // The process's mixer, made on the first call (start-up's, on the main
  // thread) and never destroyed.
  static ChatMixer* instance();

  // The mixer owns the dispatcher (a replaced one is deleted); written under
  // the writer lock, used under the reader lock.
  void setDispatcher(IThreadDispatcher* dispatcher);
  // Borrowed, for findChats; null for none.
  void setPhoneContacts(phone_contacts::PhoneContacts* contacts) { m_contacts = contacts; }

  void io_postUICall(const boost::function<void()>& fn) override;
  ChatsMixer::ASPChat* createSPChat(const std::string& number, uint32_t lastActivity) override;

  // 32 hexadecimal characters, byte 0 first; any other text: the unknown id.
  static UCP::ChatID str2cid(const std::string& text);
  // The unknown id: the empty text.
  static std::string cid2str(const UCP::ChatID& id);

  // The team chat of that id, or null.
  Team::TeamChat* chatByID(const UCP::ChatID& id) const;
  // The SMS conversation of that number (digits compared), or null.
  softphone::SMSChat* chatByNumber(const std::string& number) const;
  // A team chat by its 32-character id, else an SMS conversation by number.
  ChatsMixer::AChatProxy* chatBy(const std::string& text) const;
  UCC::UI::AChat* startPrivateChat(uint64_t uid);
  UCC::UI::AChat* startGroupChat(const std::set<uint64_t>& uids, const std::string& title,
                                 UCC::UI::AChat* source);

  // The server's seconds over the low 24 bits of seq.
  uint64_t getTimestamp(uint32_t seq) const;
  void markAllChatsRead();
  // Chats (not messages) with unread messages.
  uint32_t unreadChatsCount() const;

  // Starts an SMS conversation with a typed number once the soft phone's
  // look-up allows it (one look-up per number at a time).
  void startChatByPhone(const std::string& number);
  void onNumberLookupCompleted(const std::string& requested, const std::string& resolved,
                               const std::string& status) override;

  // Paging of the list: every listed chat, older ones after an anchor,
  // newer ones before it. While a load of recent chats is pending the
  // request waits (the newest one) for the load's end and false is
  // returned.
  bool pullHistory(uint32_t count);
  bool pullHistoryFrom(const std::string& anchor, uint32_t count);
  bool pullHistoryTo(const std::string& anchor, uint32_t count);

  // Appends the matching chats in list order.
  void findChats(const std::string& text, std::list<ChatsMixer::AChatProxy*>& result,
                 const std::string& kind, bool caseSensitive, bool withEmail, bool withSelf);

  // What tests look at.
  const std::set<std::string>& pendingLookups() const { return m_pendingLookups; }
  const std::set<std::string>& awaitedChats() const { return m_awaitedChats; }
  bool hasDeferredPull() const { return !m_deferredPull.empty(); }

protected:
  ChatMixer();
  ~ChatMixer() override;

  void onChatAdded(ChatsMixer::AChatProxy* chat, uint32_t position) override;
  void onChatUpdated(ChatsMixer::AChatProxy* chat) override;
  void onChatMoved(ChatsMixer::AChatProxy* chat, uint32_t position) override;
  void onChatRemoved(ChatsMixer::AChatProxy* chat) override;
  void onRecentLoaded(uint32_t count) override;

  // The SMS relays.
  void onSMSNewMessage(softphone::SMSChat*, SPC::AChat::Message*, bool loaded) override;
  void onSMSSent(softphone::SMSChat*, SPC::AChat::Message*, uint64_t pending) override;
  void onSMSChanged(softphone::SMSChat*, SPC::AChat::Message*) override;
  void onSMSRemoved(softphone::SMSChat*, SPC::AChat::Message*) override;
  void onSMSLoadHistoryFailed(softphone::SMSChat*, uint32_t code, const std::string&) override;
  void onSMSHistoryLoaded(softphone::SMSChat*, uint32_t count) override;
  void onSMSMessagePulled(softphone::SMSChat*, SPC::AChat::Message*) override;
  void onSMSHistoryPulled(softphone::SMSChat*, uint32_t count, bool older) override;

  // The team chats: the team client's recent list, reporting to the client;
  // every team chat made here has the mixer as its message listener, which
  // relays the seven message-level events.
  UCC::UI::BaseChatsList* createTCChatsList(UCC::UI::NetClient* netClient) override;
  ChatsMixer::ATCChat* createTCChat(UCC::UI::AChatInfo* info) override;
  void onTeamChatNewMessage(Team::TeamChat*, UCC::UI::AMessage*, bool history) override;
  void onTeamChatMessageSent(Team::TeamChat*, UCC::UI::AMessage*, unsigned long ts) override;
  void onTeamChatMessageChanged(Team::TeamChat*, UCC::UI::AMessage*) override;
  void onTeamChatLoadHistoryFailed(Team::TeamChat*, unsigned code, const std::string&) override;
  void onTeamChatHistoryLoaded(Team::TeamChat*, unsigned count) override;
  void onTeamChatMessagePulled(Team::TeamChat*, UCC::UI::AMessage*) override;
  void onTeamChatHistoryPulled(Team::TeamChat*, unsigned count, bool top) override;

private:
  bool loadPending() const { return pendingLoads != 0; }
  UCC::UI::AChatsList* teamChatsList() const;

  mutable Utils::SharedMutex m_dispatcherLock;
  IThreadDispatcher* m_dispatcher VX_GUARDED_BY(m_dispatcherLock) = nullptr;
  std::set<std::string> m_pendingLookups;
  // By digits: the shown form of a number may differ from the resolved text.
  std::set<std::string> m_awaitedChats;
  boost::function<void(ChatMixer*)> m_deferredPull;
  phone_contacts::PhoneContacts* m_contacts = nullptr;
};
