// Team chats: the busy answer to a chat call (rejoined at once with the
// conference's details, else retried once after the delay, which the test
// shortens), declines counted against the members, the furthest reader,
// the search slots, the message listener taking the message-level events,
// reactions, and history paging against the scripted chat server.

#include "TeamClientFixture.h"

#include "UCC/UI/CallInfo.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/Users.h"

#include <string>
#include <vector>

namespace {

using namespace teamtest;

// The message-level events of a chat, when it has a message listener.
class ChatMessageRecorder : public virtual Team::TeamChatMessageListener {
public:
  void onTeamChatNewMessage(Team::TeamChat*, UCC::UI::AMessage* m, bool) override {
    log.push_back("new " + m->text);
  }
  void onTeamChatMessageChanged(Team::TeamChat*, UCC::UI::AMessage* m) override {
    log.push_back("changed " + m->text);
  }
  void onTeamChatHistoryLoaded(Team::TeamChat*, unsigned n) override {
    log.push_back("history " + std::to_string(n));
  }
  void onTeamChatMessagePulled(Team::TeamChat*, UCC::UI::AMessage* m) override {
    log.push_back("pulled " + m->text);
  }
  void onTeamChatHistoryPulled(Team::TeamChat*, unsigned n, bool top) override {
    log.push_back("batch " + std::to_string(n) + (top ? " top" : " bottom"));
  }
  std::vector<std::string> log;
};

class TeamChatFixture : public TeamClientFixture {
protected:
  void TearDown() override {
    if (client && recorder) client->remove(recorder.get());
    for (UCC::UI::ACallInfo* c : calls)
      c->release();
    TeamClientFixture::TearDown();
  }
  // An offline client with a group conference chat of me and three others.
  Team::TeamChat* groupChat(std::vector<uint64_t> members = {11, 22, 33, 44}) {
    makeOffline();
    recorder.reset(new TeamRecorder(&log, "l"));
    client->add(recorder.get());
    UCC::UI::AChatInfo* info = chatInfo(UCP::ChatID(0x3000000000000001ull, 5), members);
    UCC::UI::AChat* c = client->confChatsList->syncChatInfo(info);
    info->release();
    log.clear();
    return dynamic_cast<Team::TeamChat*>(c);
  }
  // A call of the chat, with or without the conference's details.
  UCC::UI::ACallInfo* call(Team::TeamChat* chat, bool details) {
    RefObj::Ptr<UCC::ConfInvite> invite(new UCC::ConfInvite(), RefCounting::Adopt);
    invite->chatId = chat->chatId();
    invite->timestamp = 0x600000000ull;
    UCC::UI::TCCCallInfo* c = new UCC::UI::TCCCallInfo(invite.get());
    if (details) {
      c->tccInfo.onlineId = "online";
      c->tccInfo.accessCode = "123";
      c->tccInfo.pin = "9";
    }
    calls.push_back(c);
    if (chat->callInfo) chat->callInfo->release();
    chat->callInfo = c;
    c->addRef();
    return c;
  }
  std::unique_ptr<TeamRecorder> recorder;
  std::vector<UCC::UI::ACallInfo*> calls;
};

class TeamChatCalls : public TeamChatFixture {};

TEST_F(TeamChatCalls, BusyWithTheConferenceDetailsIsRejoinedAtOnce) {
  Team::TeamChat* chat = groupChat();
  ASSERT_NE(nullptr, chat);
  const std::string cid = TeamRecorder::cid(chat);
  UCC::UI::ACallInfo* c = call(chat, true);
  chat->onStartCallFail(c, Team::TeamChat::kCallBusyCode, "busy");
  EXPECT_EQ((std::vector<std::string>{"l busy " + cid, "l restarted " + cid}), log);
  EXPECT_FALSE(chat->isBusy());
  EXPECT_FALSE(chat->busyTimer()->isActive());
  // Any other failure passes unchanged.
  log.clear();
  chat->onStartCallFail(c, 0x800193, "denied");
  EXPECT_EQ((std::vector<std::string>{"l call-fail " + cid + " 8389011 [denied]"}), log);
}

// Without the details the retry waits: a start within the delay is the
// rejoin; without one, one more attempt and then the busy failure.
TEST_F(TeamChatCalls, BusyWithoutDetailsRetriesOnceAfterTheDelay) {
  Team::TeamChat* chat = groupChat();
  ASSERT_NE(nullptr, chat);
  const std::string cid = TeamRecorder::cid(chat);
  chat->busyRetryMs = 30;
  UCC::UI::ACallInfo* c = call(chat, false);
  chat->onStartCallFail(c, Team::TeamChat::kCallBusyCode, "busy");
  EXPECT_EQ((std::vector<std::string>{"l busy " + cid}), log);
  EXPECT_TRUE(chat->isBusy());
  EXPECT_TRUE(chat->busyTimer()->isActive());
  EXPECT_EQ(30u, chat->busyTimer()->lastStart());
  chat->onCallStarted(c, nullptr);
  EXPECT_EQ((std::vector<std::string>{"l busy " + cid, "l restarted " + cid}), log);
  EXPECT_FALSE(chat->isBusy());
  EXPECT_FALSE(chat->busyTimer()->isActive()) << "stopped: its tick is dropped";
  // Not busy: a start is reported as such.
  log.clear();
  chat->onCallStarted(c, nullptr);
  EXPECT_EQ((std::vector<std::string>{"l started " + cid}), log);

  log.clear();
  chat->onStartCallFail(c, Team::TeamChat::kCallBusyCode, "busy");
  ASSERT_TRUE(pumpUntil([&] { return log.size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"l busy " + cid, "l call-fail " + cid + " 8388613 []"}), log);
  EXPECT_FALSE(chat->isBusy());
  // The details arrived meanwhile: the timer's attempt rejoins instead.
  log.clear();
  chat->onStartCallFail(c, Team::TeamChat::kCallBusyCode, "busy");
  call(chat, true);
  ASSERT_TRUE(pumpUntil([&] { return log.size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"l busy " + cid, "l restarted " + cid}), log);
  EXPECT_FALSE(chat->isBusy());
}

TEST_F(TeamChatCalls, DeclinedWhenEveryOtherMemberDeclinedEachCountedOnce) {
  Team::TeamChat* chat = groupChat();
  ASSERT_NE(nullptr, chat);
  const std::string cid = TeamRecorder::cid(chat);
  UCC::UI::ACallInfo* c = call(chat, false);
  chat->onUserCallState(22, UCC::UCS_DECLINED);
  chat->onUserCallState(33, UCC::UCS_DECLINED);
  chat->onUserCallState(33, UCC::UCS_DECLINED);
  chat->onUserCallState(44, UCC::UCS_JOINED);
  EXPECT_EQ(
      (std::vector<std::string>{"l state 22 1", "l state 33 1", "l state 33 1", "l state 44 2"}),
      log);
  log.clear();
  chat->onUserCallState(44, UCC::UCS_DECLINED); // overwrites JOINED
  EXPECT_EQ((std::vector<std::string>{"l state 44 1", "l declined " + cid}), log);
  // A finished call forgets the states.
  log.clear();
  chat->onCallFinished(c);
  EXPECT_TRUE(chat->callStates().empty());
  chat->onUserCallState(22, UCC::UCS_DECLINED);
  EXPECT_EQ((std::vector<std::string>{"l finished " + cid, "l state 22 1"}), log);
  // So does a failure.
  chat->onCallFailed(c, 5, "x");
  EXPECT_TRUE(chat->callStates().empty());
}

TEST_F(TeamChatCalls, FurthestReaderAmongTheOtherMembers) {
  Team::TeamChat* chat = groupChat();
  ASSERT_NE(nullptr, chat);
  struct Row {
    uint64_t uid, val, ts;
    bool recent;
  };
  const std::vector<Row> rows = {
      {22, 10, 5, true},  // first reader
      {33, 10, 3, true},  // same place, read earlier
      {44, 10, 7, false}, // same place, later
      {44, 9, 1, false},  // not as far
      {11, 50, 1, false}, // me: never the recent one
      {22, 11, 9, true},  // further
  };
  for (const Row& r : rows) {
    UCC::UI::AMember* m = chat->findMember(r.uid);
    ASSERT_NE(nullptr, m) << r.uid;
    m->mrs.val = r.val;
    m->mrs.ts = r.ts;
    log.clear();
    chat->onMRSChanged(m);
    std::vector<std::string> expected{"l mrs " + std::to_string(r.uid)};
    if (r.recent) expected.push_back("l recent-mrs " + std::to_string(r.uid));
    EXPECT_EQ(expected, log) << r.uid << " " << r.val << " " << r.ts;
  }
  EXPECT_EQ(std::make_pair(uint64_t(11), uint64_t(9)), chat->recentMRS());
}

TEST_F(TeamChatCalls, ReadStatusesOfTheInfoTakenWhenMadeWithoutReports) {
  makeOffline();
  recorder.reset(new TeamRecorder(&log, "l"));
  client->add(recorder.get());
  UCC::UI::AChatInfo* info = chatInfo(UCP::ChatID(0x3000000000000001ull, 9), {11, 22, 33});
  info->info.members[22] = UCC::MRSInfo{20, 9};
  info->info.members[33] = UCC::MRSInfo{20, 4};
  info->info.members[11] = UCC::MRSInfo{90, 1};
  log.clear();
  Team::TeamChat* chat = dynamic_cast<Team::TeamChat*>(client->confChatsList->syncChatInfo(info));
  info->release();
  ASSERT_NE(nullptr, chat);
  EXPECT_EQ(std::make_pair(uint64_t(20), uint64_t(4)), chat->recentMRS());
  for (const std::string& l : log)
    EXPECT_EQ(std::string::npos, l.find("mrs")) << l;
}

TEST_F(TeamChatCalls, SearchSlotsByContentType) {
  Team::TeamChat* chat = groupChat();
  ASSERT_NE(nullptr, chat);
  chat->searchClose(-1); // none: nothing
  EXPECT_EQ(nullptr, chat->selectSearchRequest(0));
  EXPECT_EQ(nullptr, chat->selectSearchRequest(1));
  Team::TeamChatSearchRequest* messages = chat->checkSearchRequest(1, false);
  ASSERT_NE(nullptr, messages);
  EXPECT_EQ(messages, chat->selectSearchRequest(0));
  EXPECT_EQ(messages, chat->checkSearchRequest(0, true));
  EXPECT_EQ(nullptr, chat->selectSearchRequest(2));
  Team::TeamChatSearchRequest* files = chat->checkSearchRequest(3, false);
  ASSERT_NE(nullptr, files);
  EXPECT_NE(messages, files);
  EXPECT_EQ(files, chat->selectSearchRequest(2));
  EXPECT_EQ(nullptr, chat->checkSearchRequest(7, false));
  chat->search("x", 5, static_cast<Team::TeamChat::SearchContentType>(9), "");
  EXPECT_EQ(nullptr, chat->selectSearchRequest(9));
  EXPECT_EQ(nullptr, chat->selectSearchResult(9, 1));
  EXPECT_FALSE(chat->pullSearchHistoryTo(1, 5, 9));
  chat->searchClose(7); // no slot: both stay
  EXPECT_EQ(messages, chat->selectSearchRequest(1));
  EXPECT_EQ(files, chat->selectSearchRequest(3));
  chat->searchClose(0);
  EXPECT_EQ(nullptr, chat->selectSearchRequest(1));
  EXPECT_EQ(files, chat->selectSearchRequest(2));
  chat->searchClose(-1);
  EXPECT_EQ(nullptr, chat->selectSearchRequest(2));
}

// ---------------------------------------------------------------- paging

class TeamChatHistory : public TeamChatFixture {
protected:
  // Peer 22 says m1..m<n> in its private chat with me; my client, handed to
  // the mixer and connected, pages the chat in.
  Team::TeamChat* chatWithMessages(int n, uint64_t peer = 22) {
    startServer();
    addPeer(peer);
    for (int i = 1; i <= n; ++i)
      say(peer, "m" + std::to_string(i));
    EXPECT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
    makeTeam();
    recorder.reset(new TeamRecorder(&log, "l"));
    client->add(recorder.get());
    connectTeam();
    ChatMixer::instance()->loadMore(10);
    EXPECT_TRUE(pumpUntil([&] { return ChatMixer::instance()->pendingLoads == 0; }));
    Team::TeamChat* chat = dynamic_cast<Team::TeamChat*>(
        client->teamChatList()->findPrivateChatByUID(static_cast<unsigned long>(peer)));
    if (chat) chat->setMessageListener(&messages);
    return chat;
  }
  bool loadHistory(Team::TeamChat* chat, unsigned count) {
    const size_t mark = messages.log.size();
    chat->messages.loadHistory(count);
    return pumpUntil([&] {
      for (size_t i = mark; i < messages.log.size(); ++i)
        if (messages.log[i].compare(0, 8, "history ") == 0) return true;
      return false;
    });
  }
  UCC::UI::AMessage* byText(Team::TeamChat* chat, const std::string& text) {
    for (UCC::UI::AMessage* m = chat->messages.history.head; m; m = m->newer)
      if (m->text == text) return m;
    return nullptr;
  }
  // The lines so far, without the history's own new-message reports.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (std::string& l : messages.log)
      if (l.compare(0, 4, "new ") != 0) out.push_back(std::move(l));
    messages.log.clear();
    return out;
  }

  ChatMessageRecorder messages;
};

TEST_F(TeamChatHistory, PullsAroundAnAnchorOlderAndNewer) {
  Team::TeamChat* chat = chatWithMessages(6);
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(loadHistory(chat, 20));
  ASSERT_TRUE(chat->messages.historyComplete);
  ASSERT_NE(nullptr, byText(chat, "m1"));
  take();
  UCC::UI::AMessage* newest = chat->recentMessage();
  ASSERT_NE(nullptr, newest);
  EXPECT_EQ("m6", newest->text);
  // Nothing newer than the newest.
  EXPECT_FALSE(chat->pullHistoryFrom(newest->ts, 3));
  EXPECT_FALSE(chat->pullHistoryTo(newest->ts, 0));
  EXPECT_TRUE(take().empty());
  // An unknown stamp: from the newest down.
  EXPECT_TRUE(chat->pullHistoryTo(1, 2));
  EXPECT_EQ((std::vector<std::string>{"pulled m6", "pulled m5", "batch 2 top"}), take());
  // Next to the anchor, never the anchor itself; the complete history ends
  // the batch short.
  EXPECT_TRUE(chat->pullHistoryTo(byText(chat, "m3")->ts, 5));
  EXPECT_EQ((std::vector<std::string>{"pulled m2", "pulled m1", "batch 2 top"}), take());
  EXPECT_FALSE(chat->pullHistoryTo(byText(chat, "m1")->ts, 5)) << "nothing older, all loaded";
  EXPECT_TRUE(chat->pullHistoryFrom(byText(chat, "m2")->ts, 2));
  EXPECT_EQ((std::vector<std::string>{"pulled m3", "pulled m4", "batch 2 bottom"}), take());
  EXPECT_FALSE(chat->pullHistoryFrom(12345, 2)) << "unknown anchor";
  // The queries.
  EXPECT_EQ(byText(chat, "m4"), chat->findMessageEx(byText(chat, "m4")->ts));
  EXPECT_EQ(nullptr, chat->findMessageEx(12345));
  UCC::UI::AMessage* m = byText(chat, "m2");
  EXPECT_FALSE(Team::TeamChat::reactionsApplied(nullptr));
  EXPECT_FALSE(Team::TeamChat::reactionsApplied(m));
  m->emoji.push_back(UCC::MsgEmoji{22, 0});
  EXPECT_TRUE(Team::TeamChat::reactionsApplied(m));
  EXPECT_TRUE(Team::TeamChat::reactionsForMessage(m).empty());
  m->emoji.push_back(UCC::MsgEmoji{33, 7});
  m->emoji.push_back(UCC::MsgEmoji{44, 7});
  m->emoji.push_back(UCC::MsgEmoji{22, 8});
  const auto r = Team::TeamChat::reactionsForMessage(m);
  EXPECT_EQ((std::map<uint32_t, std::set<uint64_t>>{{7, {33, 44}}, {8, {22}}}), r);
  m->emoji.clear();
}

TEST_F(TeamChatHistory, AShortBatchLoadsTheRestFromTheServer) {
  Team::TeamChat* chat = chatWithMessages(6);
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(loadHistory(chat, 3));
  ASSERT_FALSE(chat->messages.historyComplete);
  ASSERT_EQ(nullptr, byText(chat, "m3"));
  UCC::UI::AMessage* m5 = byText(chat, "m5");
  ASSERT_NE(nullptr, m5);
  take();
  EXPECT_TRUE(chat->pullHistoryTo(m5->ts, 4));
  EXPECT_EQ((std::vector<std::string>{"pulled m4"}), take()) << "no batch end yet";
  EXPECT_EQ(3u, chat->messages.historyPending);
  EXPECT_FALSE(chat->pullHistoryTo(m5->ts, 4)) << "a load is pending";
  ASSERT_TRUE(pumpUntil([&] { return chat->messages.historyPending == 0; }));
  EXPECT_EQ((std::vector<std::string>{"history 3"}), take());
  EXPECT_TRUE(chat->pullHistoryTo(m5->ts, 4));
  EXPECT_EQ(
      (std::vector<std::string>{"pulled m4", "pulled m3", "pulled m2", "pulled m1", "batch 4 top"}),
      take());
}

// The message listener takes the seven message-level events; without one
// they reach the client's listeners.
TEST_F(TeamChatHistory, MessageLevelEventsGoToTheMessageListenerWhenSet) {
  Team::TeamChat* chat = chatWithMessages(2);
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(loadHistory(chat, 5));
  UCC::UI::AMessage* m1 = byText(chat, "m1");
  ASSERT_NE(nullptr, m1);
  take();
  log.clear();
  chat->onMessageChanged(m1);
  EXPECT_EQ((std::vector<std::string>{"changed m1"}), take());
  EXPECT_TRUE(log.empty());
  chat->setMessageListener(nullptr);
  chat->onMessageChanged(m1);
  chat->onHistoryLoaded(4);
  const std::string cid = TeamRecorder::cid(chat);
  EXPECT_EQ((std::vector<std::string>{"l changed " + cid + " m1", "l history " + cid + " 4"}), log);
  EXPECT_TRUE(take().empty());
  // A live message reaches the listener too.
  log.clear();
  say(22, "live");
  ASSERT_TRUE(pumpUntil(
      [&] { return std::find(log.begin(), log.end(), "l new " + cid + " live") != log.end(); }));
}

} // namespace

namespace {

// A search result's window paged from the hit itself: a short window asks
// the result for the rest; its loads reach the chat's listener.
TEST_F(TeamChatHistory, SearchResultPagedFromTheHitBothWays) {
  Team::TeamChat* chat = chatWithMessages(6);
  ASSERT_NE(nullptr, chat);
  const std::string cid = TeamRecorder::cid(chat);
  chat->search("m4", 10, UCC::UI::ASearchRequest::SCT_MESSAGE, "");
  ASSERT_TRUE(pumpUntil(
      [&] { return std::find(log.begin(), log.end(), "l search-done 1 1") != log.end(); }));
  EXPECT_TRUE(std::find(log.begin(), log.end(), "l hit m4 1") != log.end());
  Team::TeamChatSearchRequest* request = chat->selectSearchRequest(1);
  ASSERT_NE(nullptr, request);
  ASSERT_NE(nullptr, request->history.head);
  const uint64_t hit = request->history.head->ts;
  EXPECT_NE(nullptr, chat->findMessageEx(hit));
  take();
  log.clear();
  // Older: the hit, then the rest asked of the result.
  EXPECT_TRUE(chat->pullSearchHistoryTo(hit, 3, 1));
  EXPECT_EQ((std::vector<std::string>{"pulled m4"}), take());
  EXPECT_FALSE(chat->pullSearchHistoryTo(hit, 3, 1)) << "its older load is pending";
  EXPECT_FALSE(chat->pullSearchHistoryTo(hit, 0, 1));
  ASSERT_TRUE(pumpUntil(
      [&] { return std::find(log.begin(), log.end(), "l history " + cid + " 2") != log.end(); }));
  UCC::UI::ASearchResult* selected = chat->selectSearchResult(1, hit);
  ASSERT_NE(nullptr, selected);
  EXPECT_EQ(selected, chat->selectSearchResult(0, hit)) << "the same slot keeps its result";
  EXPECT_TRUE(chat->pullSearchHistoryTo(hit, 3, 1));
  EXPECT_EQ((std::vector<std::string>{"pulled m4", "pulled m3", "pulled m2", "batch 3 top"}),
            take());
  // Newer: the window ends at the hit, so the rest is asked for.
  log.clear();
  EXPECT_TRUE(chat->pullSearchHistoryFrom(hit, 2, 1));
  EXPECT_EQ((std::vector<std::string>{"pulled m4"}), take());
  ASSERT_TRUE(pumpUntil(
      [&] { return std::find(log.begin(), log.end(), "l history " + cid + " 1") != log.end(); }));
  EXPECT_TRUE(chat->pullSearchHistoryFrom(hit, 2, 1));
  EXPECT_EQ((std::vector<std::string>{"pulled m4", "pulled m5", "batch 2 bottom"}), take());
  // A message of the window only is found through the slot.
  UCC::UI::AMessage* m2 = nullptr;
  for (UCC::UI::AMessage* m = selected->history.head; m; m = m->newer)
    if (m->text == "m2") m2 = m;
  ASSERT_NE(nullptr, m2);
  EXPECT_NE(nullptr, chat->findMessageEx(m2->ts));
  // Closing the slot forgets the request and its result.
  chat->searchClose(1);
  EXPECT_EQ(nullptr, chat->selectSearchResult(1, hit));
  EXPECT_FALSE(chat->pullSearchHistoryTo(hit, 3, 1));
}

} // namespace

namespace {

// A recent chat dropped by the user: the mixer lets go of its entry first,
// then the chat's listener hears of the removal.
TEST_F(TeamChatHistory, ADroppedChatLeavesTheMixerThenIsReported) {
  Team::TeamChat* chat = chatWithMessages(1);
  ASSERT_NE(nullptr, chat);
  const std::string cid = TeamRecorder::cid(chat);
  ChatsMixer::AChatProxy* entry = chat->proxy;
  ASSERT_NE(nullptr, entry);
  const uint32_t id = entry->objectId;
  log.clear();
  chat->drop();
  ASSERT_TRUE(pumpUntil(
      [&] { return std::find(log.begin(), log.end(), "l removed " + cid) != log.end(); }));
  EXPECT_EQ(nullptr, ChatMixer::instance()->findByObjectId(id));
  EXPECT_EQ(nullptr, client->teamChatList()->findPrivateChatByUID(22));
}

} // namespace
