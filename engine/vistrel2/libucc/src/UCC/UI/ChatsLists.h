#pragma once

// The UI-side lists of chats: one per family (the main chats, channels,
// conference chats). A list keeps its chats in display order (favourites
// first, then the most recent activity), finds them by chat id, creates
// chats for the chat infos that arrive or that the user starts, pages recent
// chats in from the server and reports placements and order changes through
// its virtual slots. UI thread only.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "UCC/UI/Users.h"
#include "UCP/Types.h"

#include <boost/function.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace UCC {
namespace UI {

class AChat;
class AChatInfo;
class NetClient;

class BaseChatsList : public RefObj {
public:
  typedef boost::function<bool(AChat*, AChat*)> Comparator;

  explicit BaseChatsList(NetClient* netClient);
  ~BaseChatsList() override;

  virtual AChatInfo* createNewChatInfo(const UCP::ChatID& id, uint32_t chatType);
  virtual AChat* createChat(AChatInfo* info, NetClient* netClient) = 0;
  virtual void onChatPlaced(AChat*, int /*previousPosition*/) {}
  virtual void onListOrderChanged() {}
  virtual void onRecentLoaded(uint32_t count);
  virtual void onRecentLoadFail(uint32_t code, const std::string& text);

  // What the UI client and the network side hand the list; virtual so
  // that a list may watch them (it calls these to do the work).
  virtual void onClientReady();
  virtual void onClientConnected() {}
  virtual void onClientDisconnected();
  virtual AChat* syncChatInfo(AChatInfo* info);
  virtual void touchChat(AChat* chat, uint64_t time);
  virtual void dropChat(AChat* chat);
  virtual void onRecentDone(const ProgressStatus& status);

  void loadRecent(uint32_t count);
  AChat* findByChatID(const UCP::ChatID& id) const;
  AChat* requestChat(const UCP::ChatID& id);
  AChat* requestChat(const std::string& text);
  AChat* createNewChatRoom(const std::set<uint64_t>& members, const std::string& title,
                           AChat* source, uint32_t chatType, uint32_t creationParam);
  void onChatStarted(AChat* chat);
  void doPlaceChat(AChat* chat, bool notify);
  void doSortChats(bool notify);
  void fixChatPosition(AChat* chat);
  void setSortComparators(const Comparator& after, const Comparator& before);
  uint64_t calcSize() const { return chatsByID.size(); }
  uint64_t laTime() const;

  static bool isChatBefore(AChat* a, AChat* b);
  static bool isChatAfter(AChat* a, AChat* b);

  NetClient* const netClient; // counted
  AChat* head = nullptr;      // one reference each, through the links
  AChat* tail = nullptr;
  std::map<UCP::ChatID, AChat*> chatsByID;
  std::map<std::string, AChat*> chatsByUUID;
  uint32_t pendingLoadCount = 0;
  uint64_t lastTimeStamp = 0;
  bool loadCompleted = false;
  uint32_t chatTypeFilter = 0;
  bool keepSorted = true;
  Comparator afterComparator;
  Comparator beforeComparator;
  bool reportEveryPlacement = false;

protected:
  void linkAfter(AChat* chat, AChat* after);
  void unlink(AChat* chat);
  void renumber();
  void repositionChat(AChat* chat);
  void sendLoad();
};

class AChatsList : public BaseChatsList {
public:
  explicit AChatsList(NetClient* netClient) : BaseChatsList(netClient) {}

  AChat* startPrivateChat(uint64_t uid);
  AChat* startSMSChat(const std::string& phoneNumber);
  AChat* startGroupChat(const std::set<uint64_t>& members, const std::string& title, AChat* source);
};

class AConfChatsList : public BaseChatsList {
public:
  explicit AConfChatsList(NetClient* netClient) : BaseChatsList(netClient) { chatTypeFilter = 4; }
};

struct ACLInternal {
  // Sorts the list without notification (posted after a favourite change).
  static void doSortChats(BaseChatsList* list);
};

} // namespace UI
} // namespace UCC
