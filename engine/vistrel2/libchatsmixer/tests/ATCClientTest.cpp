// The chats mixer with a team-chat client on the scripted chat server: the
// recent team chats paged into the mixer by activity, a new message moving
// its chat up, the entry operations reaching the team chat, a dropped chat
// that the application sees before its entry goes, a refused page closed
// with no chats, and a client replaced, deleted while installed or detached
// whose network side goes on but reaches the mixer no more.

#include "ChatsMixer/AChatsMixer.h"
#include "ChatsMixer/SPAdapters.h"
#include "ChatsMixer/TCAdapters.h"

#include "UIClientSupport.h"

#include "UCC/UI/ChatInfo.h"

#include <boost/asio/post.hpp>

#include <string>
#include <vector>

namespace {

using namespace ChatsMixer;

// The application's team-chat client: the connection slots are its own.
class TestTCClient : public ATCClient {
public:
  using ATCClient::ATCClient;
  void onConnectionChanged(UCC::ConnectionState s) override { state = s; }
  void onError(UCC::Error*) override {}
  UCC::ConnectionState state = UCC::ConnectionState(0);
};

// The application's mixer on the test's UI loop; it records its slots.
class TCUIMixer : public AChatsMixer {
public:
  explicit TCUIMixer(ASIO::Processor& ui) : m_ui(ui) {}
  void io_postUICall(const boost::function<void()>& fn) override {
    posts.fetch_add(1);
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onChatAdded(AChatProxy* c, uint32_t position) override {
    log.push_back("added " + name(c) + " " + std::to_string(position));
  }
  void onChatMoved(AChatProxy* c, uint32_t position) override {
    log.push_back("moved " + name(c) + " " + std::to_string(position));
  }
  void onChatUpdated(AChatProxy* c) override { log.push_back("updated " + name(c)); }
  void onChatRemoved(AChatProxy* c) override {
    log.push_back("removed " + name(c) + (c->tcChat || c->spChat ? " with chat" : " without chat"));
  }
  void onRecentLoaded(uint32_t count) override { log.push_back("loaded " + std::to_string(count)); }
  static std::string name(AChatProxy* c) {
    if (c->tcChat) return UCC::UI::logCid(c->tcChat->chatId());
    if (c->spChat) return c->spChat->number();
    return "?";
  }
  std::string order() const {
    std::string out;
    for (AChatProxy* c = head; c; c = c->next)
      out += (out.empty() ? "" : " ") + name(c);
    return out;
  }

  std::vector<std::string> log;
  std::atomic<uint32_t> posts{0};

private:
  ASIO::Processor& m_ui;
};

class ATCClientMixer : public uitest::UIFixture {
protected:
  void TearDown() override {
    onUI([this] {
      if (tc && mixer && mixer->tcClient == tc) tc->disconnect();
      return 0;
    });
    drain();
    onUI([this] {
      delete mixer;
      mixer = nullptr;
      return 0;
    });
    UIFixture::TearDown();
  }
  // Three peers, each with its private chat with user 11, oldest first.
  void chatsOnServer() {
    startServer();
    for (uint64_t u : {22, 33, 44})
      addPeer(u);
    say(22, "oldest");
    say(33, "middle");
    say(44, "newest");
    ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
  }
  // The mixer and its team-chat client as user 11, connected and ready.
  void start() {
    onUI([this] {
      mixer = new TCUIMixer(ui);
      tc = new TestTCClient(loop.ioService(), mixer);
      mixer->replaceTeamChatClient(tc, true);
      tc->reconnectScalePercent = 1;
      tc->init("key", false);
      tc->connect(as(11), false);
      return 0;
    });
    ASSERT_TRUE(testsupport::waitFor([this] { return onUI([this] { return tc->ready; }); }));
  }
  std::vector<std::string> log() {
    return onUI([this] { return mixer->log; });
  }
  bool waitLog(const std::string& line) {
    return testsupport::waitFor([&] {
      auto l = log();
      return std::find(l.begin(), l.end(), line) != l.end();
    });
  }
  std::string order() {
    return onUI([this] { return mixer->order(); });
  }
  AChatProxy* entryOf(const UCP::ChatID& id) {
    return onUI([&]() -> AChatProxy* {
      for (AChatProxy* c = mixer->head; c; c = c->next)
        if (c->tcChat && c->tcChat->chatId() == id) return c;
      return nullptr;
    });
  }

  TCUIMixer* mixer = nullptr;
  ATCClient* tc = nullptr;
  const UCP::ChatID p16{11, 22}, p21{11, 33}, p2C{11, 44};
};

TEST_F(ATCClientMixer, RecentTeamChatsPagedByActivityOnePageAtATime) {
  chatsOnServer();
  start();
  EXPECT_EQ(nullptr, onUI([this] { return tc->confChatsList; }));
  EXPECT_EQ(nullptr, onUI([this] { return tc->channelsList; }));
  onUI([this] {
    mixer->loadMore(2);
    mixer->loadMore(2); // refused: the page is open
    return 0;
  });
  EXPECT_EQ(static_cast<uint32_t>(AChatsMixer::PL_TEAM_CHATS),
            onUI([this] { return mixer->pendingLoads; }));
  ASSERT_TRUE(waitLog("loaded 2"));
  EXPECT_EQ((std::vector<std::string>{"added P:B:2C 0", "added P:B:21 1", "loaded 2"}), log());
  EXPECT_FALSE(onUI([this] { return mixer->isAllChatsLoaded(); }));
  onUI([this] {
    mixer->loadMore(2);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 1"));
  EXPECT_EQ("P:B:2C P:B:21 P:B:16", order());
  EXPECT_TRUE(onUI([this] { return mixer->isAllChatsLoaded(); }));
  // The keys are the chats' last-activity stamps, the server's clock the
  // team-chat client's.
  AChatProxy* newest = entryOf(p2C);
  ASSERT_NE(nullptr, newest);
  EXPECT_EQ(onUI([&] { return newest->tcChat->info->lastActivity; }),
            onUI([&] { return newest->laTime(); }));
  EXPECT_EQ(onUI([this] { return tc->serverUnixTime(); }),
            onUI([this] { return mixer->serverUnixTime(); }));
}

TEST_F(ATCClientMixer, NewMessageMovesItsChatAndEntryOperationsReachTheChat) {
  chatsOnServer();
  start();
  onUI([this] {
    mixer->loadMore(10);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 3"));
  AChatProxy* oldest = entryOf(p16);
  ASSERT_NE(nullptr, oldest);
  say(22, "again");
  ASSERT_TRUE(waitLog("moved P:B:16 0"));
  EXPECT_EQ("P:B:16 P:B:2C P:B:21", order());
  // The unread state is the chat's own.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return onUI([&] { return oldest->calcUnreadMessages(); }) >= 1u; }));
  EXPECT_TRUE(onUI([&] { return oldest->isHaveUnreadMessages(); }));
  EXPECT_TRUE(onUI([&] { return oldest->markAsReaded(); }));
  EXPECT_EQ(0u, onUI([&] { return oldest->calcUnreadMessages(); }));
  // A history request is the chat's message manager's.
  // Asked in the same UI turn: the answer may come before the next one.
  EXPECT_TRUE(onUI([&] { return oldest->loadHistory(20) && oldest->isHaveLoadHistoryRequest(); }));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return !onUI([&] { return oldest->isHaveLoadHistoryRequest(); }); }));
  EXPECT_TRUE(onUI([&] { return oldest->isAllHistoryLoaded(); }));
  // A message sent through the entry reaches the peer.
  EXPECT_TRUE(onUI([&] { return oldest->sendMessage("from the list"); }));
  EXPECT_TRUE(testsupport::waitFor([&] {
    for (const std::string& l : peers[22].ev->with("message "))
      if (l.find(" text=from the list") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(ATCClientMixer, DroppedChatIsSeenWithItsChatThenItsEntryGoes) {
  chatsOnServer();
  start();
  onUI([this] {
    mixer->loadMore(10);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 3"));
  AChatProxy* e = entryOf(p21);
  ASSERT_NE(nullptr, e);
  const uint32_t id = onUI([&] { return e->objectId; });
  EXPECT_TRUE(onUI([&] { return e->drop(); }));
  ASSERT_TRUE(waitLog("removed P:B:21 with chat"));
  EXPECT_EQ(nullptr, onUI([&] { return mixer->findByObjectId(id); }));
  EXPECT_EQ("P:B:2C P:B:16", order());
  EXPECT_EQ(2u, onUI([this] { return mixer->chatsById.size(); }));
}

TEST_F(ATCClientMixer, RefusedPageClosesWithNoChats) {
  chatsOnServer();
  start();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"history-error","code":503,"text":"Busy"})"));
  onUI([this] {
    mixer->loadMore(2);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 0"));
  EXPECT_EQ(0u, onUI([this] { return mixer->pendingLoads; }));
  // A late page end of a source not awaited is ignored.
  onUI([this] {
    mixer->onTCRecentLoaded(5);
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"loaded 0"}), log());
}

// Replacing the client while its page is open closes that part silently;
// the detached client lives on with its owner, and neither what it was
// posting nor what it receives later reaches the mixer.
TEST_F(ATCClientMixer, DetachedClientReachesTheMixerNoMore) {
  chatsOnServer();
  start();
  onUI([this] {
    mixer->loadMore(10);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 3"));
  onUI([this] {
    mixer->loadMore(10);
    mixer->replaceTeamChatClient(nullptr, false);
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"added P:B:2C 0", "added P:B:21 1", "added P:B:16 2",
                                      "loaded 3", "removed P:B:2C with chat",
                                      "removed P:B:21 with chat", "removed P:B:16 with chat"}),
            log());
  EXPECT_EQ(0u, onUI([this] { return mixer->pendingLoads; }));
  EXPECT_EQ(nullptr, onUI([this] { return mixer->tcClient; }));
  EXPECT_EQ(nullptr, onUI([this] { return tc->getMixer(); }));
  const uint32_t posts = onUI([this] { return mixer->posts.load(); });
  say(33, "after the detach");
  ASSERT_FALSE(peers[33].ev->lines().empty());
  drain();
  drain();
  EXPECT_EQ(posts, onUI([this] { return mixer->posts.load(); }));
  EXPECT_EQ(7u, log().size());
  // Its list makes no chat any more and survives being asked for one.
  onUI([this] {
    UCC::UI::BaseChatsList* list = tc->chatsList;
    EXPECT_EQ(nullptr, dynamic_cast<ATCChatsList*>(list)->mixer);
    const size_t before = list->calcSize();
    UCC::UI::AChatInfo* info = new UCC::UI::AChatInfo(UCP::ChatID(11, 55), 1);
    info->resolved = true;
    EXPECT_EQ(nullptr, list->syncChatInfo(info));
    info->release();
    EXPECT_EQ(nullptr, list->requestChat(UCP::ChatID(11, 66)));
    EXPECT_EQ(before, list->calcSize());
    return 0;
  });
  // The owner ends it.
  onUI([this] {
    tc->disconnect();
    return 0;
  });
  drain();
  onUI([this] {
    delete tc;
    tc = nullptr;
    return 0;
  });
  onUI([this] {
    mixer->loadMore(2);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 0"));
}

TEST_F(ATCClientMixer, ClientDeletedWhileInstalledLeavesTheMixerFirst) {
  chatsOnServer();
  start();
  onUI([this] {
    mixer->loadMore(10);
    return 0;
  });
  ASSERT_TRUE(waitLog("loaded 3"));
  onUI([this] {
    tc->disconnect();
    return 0;
  });
  drain();
  onUI([this] {
    delete tc;
    tc = nullptr;
    return 0;
  });
  EXPECT_EQ(nullptr, onUI([this] { return mixer->tcClient; }));
  EXPECT_EQ(nullptr, onUI([this] { return mixer->head; }));
  EXPECT_EQ(0u, onUI([this] { return mixer->chatsById.size(); }));
  EXPECT_EQ(7u, log().size());
}

// Keys of both kinds in one list: an SMS chat's seconds against a team
// chat's stamp of the same second, which has a finer part and sorts first.
TEST_F(ATCClientMixer, TeamChatOfTheSameSecondSortsBeforeTheSMSChat) {
  onUI([this] {
    mixer = new TCUIMixer(ui);
    tc = new TestTCClient(loop.ioService(), mixer);
    mixer->replaceTeamChatClient(tc, true);
    return 0;
  });
  const uint32_t s = 1700000000;
  std::unique_ptr<ASPChat> sms(new ASPChat(nullptr, "+1 555-000-0001", s));
  std::unique_ptr<ASPChat> older(new ASPChat(nullptr, "+1 555-000-0002", s - 1));
  UCC::UI::AChatInfo* info = new UCC::UI::AChatInfo(p16, 1);
  info->lastActivity = (static_cast<uint64_t>(s) << 32) | 5;
  ATCChat* team = nullptr;
  onUI([&] {
    team = new ATCChat(info, tc->netClient);
    mixer->addNewChat(mixer->createChatProxy(older.get(), nullptr));
    mixer->addNewChat(mixer->createChatProxy(sms.get(), nullptr));
    mixer->addNewChat(mixer->createChatProxy(nullptr, team));
    return 0;
  });
  info->release();
  EXPECT_EQ("P:B:16 +1 555-000-0001 +1 555-000-0002", order());
  EXPECT_EQ((std::vector<std::string>{"added +1 555-000-0002 0", "added +1 555-000-0001 0",
                                      "added P:B:16 0"}),
            log());
  onUI([&] {
    while (AChatProxy* c = mixer->head) {
      mixer->removeChat(c);
      c->destroyChatProxy();
    }
    team->release();
    return 0;
  });
}

} // namespace
