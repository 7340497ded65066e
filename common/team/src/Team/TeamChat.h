#pragma once

// One chat of the team-chat client as the application sees it (private,
// group or a meeting's conference chat): the model's chat events as
// listener notifications (the message-level ones to its message listener
// when it has one), a busy answer to a chat call retried at once or after a
// delay, every user's state in the current call, the furthest reader among
// the other members, two search slots with their selected results, and
// history paging. GTK main thread only.

#include "ChatsMixer/TCAdapters.h"
#include "LoadableChat.h"
#include "Team/TeamClientListener.h"
#include "UCC/UI/Search.h"
#include "UCC/UI/UITimer.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace Team {

class TeamChat;

class TeamChatSearchResult : public UCC::UI::ASearchResult {
public:
  TeamChatSearchResult(TeamClientListener* listener, TeamChat* chat, const UCC::UI::AMessage& hit);
  void onNewMessage(UCC::UI::AMessage* message) override;
  void onLoadFinished(bool backward, uint32_t count) override;
  void onLoadFailed(bool backward, uint32_t code, const std::string& text) override;
  // The first message of the window, from the oldest, with that stamp.
  UCC::UI::AMessage* findMessage(uint64_t timestamp) const;

  TeamClientListener* const listener;
  TeamChat* const chat;
};

class TeamChatSearchRequest : public UCC::UI::ASearchRequest {
public:
  TeamChatSearchRequest(TeamClientListener* listener, TeamChat* chat);
  UCC::UI::ASearchResult* createResult(const UCC::UI::AMessage& hit) override;
  void onNewMessage(UCC::UI::AMessage* hit) override;
  void onSearchFinished(uint32_t count) override;
  void onSearchFailed(uint32_t code, const std::string& text) override;

  TeamClientListener* const listener;
  TeamChat* const chat;
};

class TeamChat : public ChatsMixer::ATCChat, public LoadableChat<TeamChat, UCC::UI::AMessage> {
public:
  typedef UCC::UI::ASearchRequest::SearchContentType SearchContentType;

  class Timer : public UCC::UI::UITimer {
  public:
    Timer(TeamChat* chat, UCC::UI::NetClient* netClient, bool singleShot);
    bool onTick() override;
    TeamChat* chat; // cleared by the chat before it goes
    const bool singleShotFlag;
  };

  // The busy answer to a start-call request.
  static constexpr uint32_t kCallBusyCode = 0x800005;
  static constexpr uint32_t kBusyRetryMs = 10000;

  TeamChat(TeamClientListener* listener, UCC::UI::AChatInfo* info, UCC::UI::NetClient* netClient);
  ~TeamChat() override;

  void setMessageListener(TeamChatMessageListener* listener) { m_messageListener = listener; }
  TeamChatMessageListener* messageListener() const { return m_messageListener; }
  TeamClientListener* listener() const { return m_listener; }

  // Model hooks.
  void doCreate() override;
  void onMemberAdded(UCC::UI::AMember* member) override;
  void onMemberRemoved(UCC::UI::AMember* member) override;
  void onTypingChanged(UCC::UI::AMember* member) override;
  void onMRSChanged(UCC::UI::AMember* member) override;
  void onMyMRSUpdated() override;
  void onChatConfigChanged() override;
  void onStarted() override;
  void onLoadHistoryFailed(uint32_t code, const std::string& text) override;
  void onHistoryLoaded(uint32_t count) override;
  void onTitleChanged() override;
  void onFavoritesChanged() override;
  void onNewMessage(UCC::UI::AMessage* message, bool history) override;
  void onMessageSent(UCC::UI::AMessage* message, UCP::Timestamp previous) override;
  void onMessageChanged(UCC::UI::AMessage* message) override;
  void onStartCallFail(UCC::UI::ACallInfo* call, uint32_t code, const std::string& text) override;
  void onCallStarted(UCC::UI::ACallInfo* call, UCC::UI::AChat* baseChat) override;
  void onCallUpdated(UCC::UI::ACallInfo* call) override;
  void onCallFinished(UCC::UI::ACallInfo* call) override;
  void onUserCallState(uint64_t uid, int state) override;
  void onChatRemoved() override;

  // Paging.
  // By time stamp: the anchor itself is not reported.
  bool pullHistoryFrom(uint64_t timestamp, uint32_t count) override;
  bool pullHistoryTo(uint64_t timestamp, uint32_t count) override;
  void onMessagePulled(UCC::UI::AMessage* message) override;
  void onHistoryPulled(uint32_t count, bool top) override;

  // Calls.
  bool restartCall();
  void onCallRestart(UCC::UI::ACallInfo* call);
  void onCallBusy(UCC::UI::ACallInfo* call);
  void onCallFailed(UCC::UI::ACallInfo* call, unsigned code, const std::string& message);
  void onTimer(Timer* timer);
  void handleUserDecline();
  void resetCallStates() { m_callStates.clear(); }
  const std::map<uint64_t, UCC::UserCallState>& callStates() const { return m_callStates; }
  bool isBusy() const { return m_busy; }
  Timer* busyTimer() const { return m_busyTimer; }

  // Searches.
  void search(const std::string& text, unsigned count, SearchContentType type,
              const std::string& extra);
  TeamChatSearchRequest* checkSearchRequest(int type, bool clearSelected);
  TeamChatSearchRequest* selectSearchRequest(int type) const;
  void searchLoadMore(unsigned count, int type);
  void searchClose(int type);
  UCC::UI::ASearchResult* selectSearchResult(int type, unsigned long timestamp);
  bool pullSearchHistoryFrom(UCP::Timestamp timestamp, unsigned count, int type);
  bool pullSearchHistoryTo(UCP::Timestamp timestamp, unsigned count, int type);

  // Queries.
  UCC::UI::AMessage* findMessageEx(unsigned long timestamp) const;
  UCC::UI::AMessage* recentMessage() const;
  static bool reactionsApplied(UCC::UI::AMessage* message);
  static std::map<uint32_t, std::set<uint64_t>> reactionsForMessage(UCC::UI::AMessage* message);
  void findUsers(const std::string& text, std::list<UCC::UI::AUser*>& out, bool caseSensitive,
                 bool alsoEmail, bool includeSelf) const;

  // The busy retry's wait (tests shorten it).
  uint32_t busyRetryMs = kBusyRetryMs;

  // The furthest reader among the other members (read mark, time of reading).
  std::pair<uint64_t, uint64_t> recentMRS() const { return m_recentMRS; }

private:
  struct Slot {
    TeamChatSearchRequest* request = nullptr; // one reference
    UCC::UI::ASearchResult* selected = nullptr;
  };
  Slot* slotFor(int type);
  const Slot* slotFor(int type) const;
  void closeSlot(Slot& slot);
  bool takeRecentMRS(UCC::UI::AMember* member);
  // The message-level reports: to the message listener when set.
  TeamChatMessageListener* messageTarget() const;

  TeamClientListener* m_listener;
  Slot m_messageSlot;
  Slot m_fileSlot;
  TeamChatMessageListener* m_messageListener = nullptr;
  std::map<uint64_t, UCC::UserCallState> m_callStates;
  uint64_t m_myUID = 0;
  Timer* m_busyTimer = nullptr; // one reference
  bool m_busy = false;
  std::pair<uint64_t, uint64_t> m_recentMRS{0, 0};
};

} // namespace Team
