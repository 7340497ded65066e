#pragma once

// One recent-chat list over the SMS chats of the soft-phone client and the
// team chats of the UI chat client, ordered by last activity, newest first,
// loaded page by page from both at once. Every entry holds one chat of
// either kind. Everything here runs on the application's user-interface
// thread; the clients reach it through the mixer's io_postUICall.

#include <boost/function.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace SPC {
class NetClient;
class AChatList;
} // namespace SPC

namespace UCC {
namespace UI {
class AChatInfo;
class BaseChatsList;
class NetClient;
} // namespace UI
} // namespace UCC

namespace ChatsMixer {

class ASPClient;
class ASPChat;
class ATCClient;
class ATCChat;
class AChatsMixer;

class AChatProxy {
public:
  // One of the two is set; the chat gets this entry as its proxy.
  AChatProxy(ASPChat* spChat, ATCChat* tcChat);
  virtual ~AChatProxy();
  AChatProxy(const AChatProxy&) = delete;
  AChatProxy& operator=(const AChatProxy&) = delete;
  virtual void destroyChatProxy();

  // Ordering key: last activity, Unix seconds in the upper 32 bits (an SMS
  // chat's seconds, a team chat's 64-bit stamp).
  uint64_t laTime() const;
  bool loadHistory(uint32_t count);
  bool isHaveLoadHistoryRequest() const;
  bool isAllHistoryLoaded() const;
  bool sendMessage(const std::string& text);
  bool isHaveUnreadMessages() const;
  uint32_t calcUnreadMessages() const;
  bool markAsReaded();
  bool drop();

  AChatProxy* prev = nullptr;
  AChatProxy* next = nullptr;
  const uint32_t objectId;
  // Its node in the mixer's counted index of the list: the key when placed,
  // then the order of placement among equal keys (0: not placed), the
  // subtree's size and the balancing priority.
  uint64_t placedKey = 0;
  uint64_t placedOrder = 0;
  AChatProxy* indexParent = nullptr;
  AChatProxy* indexLeft = nullptr;
  AChatProxy* indexRight = nullptr;
  uint32_t indexSize = 0;
  uint32_t indexPriority = 0;
  ASPChat* spChat;
  ATCChat* tcChat;
};

class AChatsMixer {
public:
  enum PendingLoads : uint32_t { PL_TEAM_CHATS = 0x1, PL_SOFT_PHONE = 0x2 };

  AChatsMixer();
  AChatsMixer(const AChatsMixer&) = delete;
  AChatsMixer& operator=(const AChatsMixer&) = delete;

  virtual SPC::AChatList* createSPChatsList(SPC::NetClient* netClient);
  virtual ASPChat* createSPChat(const std::string& number, uint32_t lastActivity);
  virtual UCC::UI::BaseChatsList* createTCChatsList(UCC::UI::NetClient* netClient);
  virtual ATCChat* createTCChat(UCC::UI::AChatInfo* info);
  virtual AChatProxy* createChatProxy(ASPChat* spChat, ATCChat* tcChat);
  virtual void onChatAdded(AChatProxy* chat, uint32_t position);
  virtual void onChatUpdated(AChatProxy* chat);
  virtual void onChatMoved(AChatProxy* chat, uint32_t position);
  virtual void onChatRemoved(AChatProxy* chat);
  virtual void onRecentLoaded(uint32_t count);
  virtual ~AChatsMixer();
  // Queues fn for the user-interface thread: never inline, in order.
  virtual void io_postUICall(const boost::function<void()>& fn) = 0;
  virtual void ui_postUICall(const boost::function<void()>& fn);

  void addNewChat(AChatProxy* chat);
  uint32_t placeChat2List(AChatProxy* chat);
  void fixUpChatPosition(AChatProxy* chat);
  void removeChat(AChatProxy* chat);
  AChatProxy* findByObjectId(uint32_t id) const;
  void loadMore(uint32_t count);
  void onTCRecentLoaded(uint32_t count);
  void onSPRecentLoaded(uint32_t count);
  bool isAllChatsLoaded() const;
  uint32_t serverUnixTime() const;
  void replaceSoftPhoneClient(ASPClient* client, bool destroyPrevious);
  void replaceTeamChatClient(ATCClient* client, bool destroyPrevious);

  AChatProxy* head = nullptr;
  AChatProxy* tail = nullptr;
  std::map<uint32_t, AChatProxy*> chatsById;
  uint32_t pendingLoads = 0;
  uint32_t loadedCount = 0;
  ASPClient* spClient = nullptr;
  ATCClient* tcClient = nullptr;
  // Whether the application shows the chats (its presence handler writes it).
  bool chatsActive = true;

private:
  // The list in order as a counted tree (a treap over the entries
  // themselves): a placement finds its position in one descent, without
  // walking the list.
  void indexInsert(AChatProxy* chat, uint32_t& position);
  void indexErase(AChatProxy* chat);
  void indexRotateUp(AChatProxy* chat);
  uint32_t indexOf(const AChatProxy* chat) const;
  AChatProxy* indexNext(AChatProxy* chat) const;
  void unlink(AChatProxy* chat);
  AChatProxy* m_indexRoot = nullptr;
  uint64_t m_placements = 0;
  uint32_t m_priorityState = 0x9E3779B9u;
  // Ends the page when no source is awaited any more.
  void closePageIfDone();
};

} // namespace ChatsMixer
