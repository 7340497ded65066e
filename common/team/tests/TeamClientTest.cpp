// The team-chat client with its model on TEAM and its UI side on the main
// thread (a GLib loop on the test thread): listeners in address order, the
// removal notice, UI-bound calls dropped once detached, the attachment
// listener first, time stamps, private-chat look-up and user search, the
// conference chats' first history load, and the recent chats through the
// chat mixer against the scripted chat server.

#include "TeamClientFixture.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace teamtest;

class TeamClientListeners : public TeamClientFixture {};

TEST_F(TeamClientListeners, RaisedInAddressOrderOnceEachAndTheRemovalNoticeFirst) {
  makeOffline();
  std::vector<TeamRecorder> r;
  r.emplace_back(&log, "low");
  r.emplace_back(&log, "high");
  r.emplace_back(&log, "gone");
  client->add(&r[1]);
  client->add(&r[0]);
  client->add(&r[0]);
  client->add(&r[2]);
  client->remove(&r[2]);
  client->onConnectionChanged(UCC::ConnectionState(3));
  EXPECT_EQ((std::vector<std::string>{"low conn 3", "high conn 3"}), log);
  log.clear();
  // A listener that takes a later one out during a raise: not called after.
  r[0].action = nullptr;
  struct Remover : TeamRecorder {
    using TeamRecorder::TeamRecorder;
    void onTeamClientRecentLoaded(unsigned n) override {
      TeamRecorder::onTeamClientRecentLoaded(n);
      client->remove(victim);
    }
    Team::TeamClient* client = nullptr;
    Team::TeamClientListener* victim = nullptr;
  };
  std::vector<Remover> pair;
  pair.emplace_back(&log, "first");
  pair.emplace_back(&log, "second");
  pair[0].client = client;
  pair[0].victim = &pair[1];
  client->remove(&r[0]);
  client->remove(&r[1]);
  client->add(&pair[0]);
  client->add(&pair[1]);
  client->onTeamClientRecentLoaded(4);
  EXPECT_EQ((std::vector<std::string>{"first recent 4"}), log);
  log.clear();
  client->add(&r[0]);
  client->add(&r[1]);
  client->remove(&pair[0]);
  dropTeam();
  EXPECT_EQ((std::vector<std::string>{"low will-remove", "high will-remove"}), log);
}

// Every UI-bound call of the model goes through the client's dispatcher:
// posts from TEAM arrive in order; once detached none arrives, not even a
// connection error.
TEST_F(TeamClientListeners, PostsFromTeamInOrderAndNoneAfterDetaching) {
  makeOffline();
  std::vector<int> ran;
  onTeam([this, &ran] {
    for (int i = 0; i < 5; ++i)
      client->postUICall([&ran, i] { ran.push_back(i); });
  });
  ASSERT_TRUE(pumpUntil([&] { return ran.size() == 5; }));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), ran);
  TeamRecorder r(&log, "l");
  client->add(&r);
  client->setDispatcher(nullptr);
  onTeam([this, &ran] { client->postUICall([&ran] { ran.push_back(99); }); });
  // A connection to a port that refuses: the model's error and its
  // connection states are UI-bound calls.
  UCC::ConnectionInfo dead = info();
  dead.host = "127.0.0.1";
  dead.port = 1;
  client->connect(dead, false);
  onTeam([] {});
  EXPECT_FALSE(
      pumpUntil([&] { return !log.empty() || ran.size() > 5; }, std::chrono::milliseconds(300)));
  client->disconnect();
  onTeam([] {});
  drainMain();
  EXPECT_EQ(5u, ran.size());
  EXPECT_TRUE(log.empty()) << log.front();
  client->remove(&r);
}

TEST_F(TeamClientListeners, AttachmentCallbacksReachTheAttachmentListenerFirst) {
  makeOffline();
  TeamRecorder storage(&log, "storage");
  TeamRecorder l(&log, "listener");
  client->add(&l);
  client->onUploadProgress(nullptr, 10);
  client->attachmentListener = &storage;
  client->onUploadProgress(nullptr, 20);
  client->onDownloadError(nullptr, 7, 0, "gone");
  EXPECT_EQ(
      (std::vector<std::string>{"listener upload 10", "storage upload 20", "listener upload 20",
                                "storage download-error 7 gone", "listener download-error 7 gone"}),
      log);
  client->remove(&l);
}

TEST_F(TeamClientListeners, TimestampKeepsTheLowBitsOfTheSequenceUnderTheServerSeconds) {
  makeOffline();
  const uint32_t now = client->serverUnixTime();
  for (unsigned seq : {0u, 5u, 0xFFFFFFu, 0x1000000u, 0x1234567u, 0xFFFFFFFFu}) {
    const UCP::Timestamp ts = client->getTimestamp(seq);
    EXPECT_EQ(seq & 0xFFFFFFu, static_cast<uint32_t>(ts)) << seq;
    const uint32_t secs = static_cast<uint32_t>(ts >> 32);
    EXPECT_TRUE(secs == now || secs == now + 1) << secs << " " << now;
  }
}

TEST_F(TeamClientListeners, PrivateChatFoundFromEitherSideAndUserSearchTable) {
  makeOffline();
  Team::TeamChatList* list = client->teamChatList();
  ASSERT_NE(nullptr, list);
  UCC::UI::AChatInfo* lowPeer = chatInfo(UCP::ChatID(5, 11), {5, 11});
  UCC::UI::AChatInfo* highPeer = chatInfo(UCP::ChatID(11, 40), {11, 40});
  UCC::UI::AChat* a = list->syncChatInfo(lowPeer);
  UCC::UI::AChat* b = list->syncChatInfo(highPeer);
  lowPeer->release();
  highPeer->release();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(nullptr, dynamic_cast<Team::TeamChat*>(a));
  EXPECT_EQ(a, list->findPrivateChatByUID(5));
  EXPECT_EQ(b, list->findPrivateChatByUID(40));
  EXPECT_EQ(nullptr, list->findPrivateChatByUID(41));
  // The recent team chats report their messages to the chat mixer.
  EXPECT_EQ(static_cast<Team::TeamChatMessageListener*>(ChatMixer::instance()),
            dynamic_cast<Team::TeamChat*>(a)->messageListener());

  Team::TeamUserList* users = client->teamUserList();
  ASSERT_NE(nullptr, users);
  // Users the model knows: names and e-mail addresses.
  struct U {
    uint64_t uid;
    const char* name;
    const char* mail;
  };
  for (const U& u : {U{5, "Ann Smith", "ann@example.org"}, U{40, "Bob Stone", "bob@SMITH.example"},
                     U{11, "Me Smithers", "me@example.org"}}) {
    uint64_t uid = u.uid;
    UCC::UI::AUserInfo* i = new UCC::UI::AUserInfo(uid, nullptr);
    i->info.uid = u.uid;
    i->info.groups.push_back(1); // a roster contact: a regular user
    i->info.displayName = u.name;
    i->info.email = u.mail;
    i->resolved = true;
    users->syncUserInfo(i);
    i->release();
  }
  ASSERT_NE(nullptr, users->findByUID(5, UCC::UI::AUsersList::IncludeTmp));
  // The list's own entry for me, as a connection makes it.
  users->onClientConnected();
  ASSERT_NE(nullptr, users->me);
  struct Row {
    const char* text;
    bool caseSensitive, alsoEmail, withList, self;
    std::vector<std::pair<uint64_t, bool>> expected; // uid, has a chat
  };
  const std::vector<Row> rows = {
      {"SMITH", false, false, true, false, {{5, true}}},
      {"SMITH", false, true, true, false, {{5, true}, {40, true}}},
      {"smith", false, true, false, false, {{5, false}, {40, false}}},
      {"SMITH", true, true, true, false, {{40, true}}},
      {"smith", false, false, true, true, {{5, true}, {11, false}}},
      {"", false, false, false, false, {{5, false}, {40, false}}},
      {"nobody", false, true, true, true, {}},
  };
  for (const Row& row : rows) {
    Team::TeamUserList::Found found;
    // Not cleared first.
    found.emplace_back(nullptr, nullptr);
    users->findUsers(row.text, found, row.caseSensitive, row.alsoEmail,
                     row.withList ? list : nullptr, row.self);
    std::vector<std::pair<uint64_t, bool>> got;
    found.pop_front();
    for (auto& f : found)
      got.emplace_back(f.first->uid(), f.second != nullptr);
    EXPECT_EQ(row.expected, got) << row.text << " " << row.caseSensitive << row.alsoEmail
                                 << row.withList << row.self;
  }
  // The same search among a chat's members.
  Team::TeamChat* chat = dynamic_cast<Team::TeamChat*>(b);
  std::list<UCC::UI::AUser*> members;
  chat->findUsers("BOB", members, false, false, false);
  ASSERT_EQ(1u, members.size());
  EXPECT_EQ(40u, members.front()->uid());
  members.clear();
  chat->findUsers("example", members, false, true, true);
  EXPECT_EQ(2u, members.size());
  // Every user, in list order, through the pull.
  TeamRecorder r(&log, "l");
  client->add(&r);
  users->pull();
  client->remove(&r);
  EXPECT_EQ(users->calcRegularSize(), log.size());
}

TEST_F(TeamClientListeners, ConferenceChatPlacedFirstLoadsItsHistoryBeforeTheReport) {
  makeOffline();
  TeamRecorder r(&log, "l");
  client->add(&r);
  UCC::UI::BaseChatsList* conf = client->confChatsList;
  ASSERT_NE(nullptr, dynamic_cast<Team::ConferenceChatList*>(conf));
  UCP::ChatID id(0x3000000000000001ull, 77);
  UCC::UI::AChatInfo* info = chatInfo(id, {11});
  info->lastActivity = 10;
  UCC::UI::AChat* c = conf->syncChatInfo(info);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(nullptr, dynamic_cast<Team::TeamChat*>(c)->messageListener());
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("l placed " + UCC::UI::logCid(id) + " -1 history=100", log[0]);
  // A moved chat loads nothing.
  c->messages.historyPending = 0;
  log.clear();
  conf->reportEveryPlacement = true;
  conf->touchChat(c, 20);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("l placed " + UCC::UI::logCid(id) + " 0 history=0", log[0]);
  info->release();
  client->remove(&r);
}

// The outbox of each account lives in the per-user folder, under a name no
// login can steer out of it.
TEST_F(TeamClientListeners, OutboxInThePerUserFolderNamedByADigestOfTheLogin) {
  testsupport::TempDir home;
  testsupport::ScopedEnv env("Home", home.path().c_str());
  makeOffline();
  const std::string path = Team::TeamClient::userOutboxPath("../../al/x");
  EXPECT_EQ(home.path() + "/.qzv/", path.substr(0, home.path().size() + 6));
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(home.path() + "/.qzv/" + name, path);
  EXPECT_EQ(std::string::npos, name.find("..")) << name;
  EXPECT_EQ(std::string::npos, name.find("al")) << name;
  EXPECT_NE(path, Team::TeamClient::userOutboxPath("bo"));
  EXPECT_EQ(path, Team::TeamClient::userOutboxPath("../../al/x"));
  EXPECT_TRUE(client->openUserOutbox("../../al/x"));
  struct stat st;
  EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
  EXPECT_EQ(0, ::stat((home.path() + "/.qzv").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 077) << "the per-user folder is owner-only";
}

// The presence handler's flow: a client on TEAM handed to the chat mixer,
// connected; the mixer's page brings the recent chats, the client's
// listener hears the list's load and the chats' messages reach the mixer.
TEST_F(TeamClientListeners, RecentChatsThroughTheChatMixerFromTheServer) {
  startServer();
  for (uint64_t u : {22, 33})
    addPeer(u);
  say(22, "older");
  say(33, "newer");
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
  makeTeam();
  TeamRecorder r(&log, "l");
  client->add(&r);
  connectTeam();
  EXPECT_TRUE(std::find(log.begin(), log.end(), "l conn 5") != log.end());
  ChatMixer::instance()->loadMore(10);
  ASSERT_TRUE(
      pumpUntil([&] { return std::find(log.begin(), log.end(), "l recent 2") != log.end(); }));
  EXPECT_EQ(0u, ChatMixer::instance()->pendingLoads);
  ChatsMixer::AChatProxy* head = ChatMixer::instance()->head;
  ASSERT_NE(nullptr, head);
  ASSERT_NE(nullptr, head->tcChat);
  EXPECT_EQ(UCP::ChatID(11, 33), head->tcChat->chatId());
  Team::TeamChat* newest = dynamic_cast<Team::TeamChat*>(head->tcChat);
  ASSERT_NE(nullptr, newest);
  EXPECT_EQ(client, newest->listener());
  client->remove(&r);
}

} // namespace
