// Chat lists, users and chats of the UI model: the display order with its
// placements, paging of recent chats, chats started here (private and
// group), removal, users filed as regular or temporary, favourites between
// chats and users, and the action queue of a chat against the scripted
// server.

#include "Log/LogCapture.h"
#include "UIClientSupport.h"

#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/Users.h"

#include <functional>

namespace {

using namespace uitest;
using UCC::UI::AChat;
using UCC::UI::AChatInfo;
using UCC::UI::AUser;
using UCC::UI::AUserInfo;
using UCC::UI::AUsersList;
using UCP::ChatID;

class UIModel : public UIFixture {
protected:
  void TearDown() override {
    if (uiClient && server) disconnectUI();
    UIFixture::TearDown();
  }
  RecordingList* list() const { return static_cast<RecordingList*>(uiClient->chatsList); }
  AUsersList* users() const { return uiClient->usersList; }
  UCC::UI::NetClient* nc() const { return uiClient->netClient; }
  // A local UI client that knows its user id but has no connection.
  void makeOffline() {
    makeUI();
    onIO([&] {
      nc()->myUID = 11;
      return 0;
    });
  }
  // A resolved chat copy handed to the list (UI thread).
  AChat* show(const ChatID& id, uint64_t la, bool favorite = false) {
    AChatInfo* info = new AChatInfo(id, id.type());
    info->lastActivity = la;
    info->info.favorite = favorite;
    info->resolved = true;
    AChat* c = list()->syncChatInfo(info);
    info->release();
    return c;
  }
  std::string order() {
    return onUI([&] { return list()->order(); });
  }
  // Lets every server event before now reach both loops.
  void barrier() {
    ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
    drain();
  }
  std::vector<std::string> serverEvents(const std::string& ev, size_t from = 0) const {
    return server->findEvents({"\"ev\":\"" + ev + "\""}, from);
  }
  // Server, peers 22 and 33, the UI client connected, and the group "Team"
  // with 22 started here (held: the caller releases it); null when the
  // group did not come up.
  AChat* startTeam() {
    startServer();
    addPeer(22);
    addPeer(33);
    makeUI();
    connectUI(true);
    AChat* g = onUI([&] {
      AChat* c = static_cast<UCC::UI::AChatsList*>(list())->startGroupChat({22}, "Team", nullptr);
      c->addRef();
      return c;
    });
    const bool up = testsupport::waitFor([&] {
      return onUI([&] { return g->chatId() != UCP::UNKNOWN_CID && g->findMember(22) != nullptr; });
    });
    if (up) return g;
    onUI([&] {
      g->release();
      return 0;
    });
    return nullptr;
  }
  // Packets of a type from the newest link, from event index `from`.
  size_t packetCount(unsigned type, size_t from = 0) const { return packets(type, from).size(); }

  const ChatID p16{11, 22}, p21{11, 33}, p2C{11, 44};
};

// ---------------------------------------------------------------- order

class UIChatsList : public UIModel {};

TEST_F(UIChatsList, FavouritesFirstThenNewestActivity) {
  makeOffline();
  onUI([&] {
    show(p16, 10);
    show(p21, 20);
    show(p2C, 5, true);
    return 0;
  });
  EXPECT_EQ("P:B:2C P:B:21 P:B:16", order());
  EXPECT_EQ(0x14u, onUI([&] { return list()->laTime(); }));
  uiEvents->clear();
  // Touching the oldest with a newer time moves it right behind the
  // favourite.
  onUI([&] {
    list()->touchChat(list()->findByChatID(p16), 30);
    return 0;
  });
  EXPECT_EQ("P:B:2C P:B:16 P:B:21", order());
  EXPECT_EQ((std::vector<std::string>{"touch P:B:16 1e", "placed P:B:16 2 1", "order chats"}),
            uiEvents->lines());
  // A time equal to the neighbour's moves nothing (strict comparators).
  uiEvents->clear();
  onUI([&] {
    list()->touchChat(list()->findByChatID(p21), 30);
    return 0;
  });
  EXPECT_EQ("P:B:2C P:B:16 P:B:21", order());
  EXPECT_EQ((std::vector<std::string>{"touch P:B:21 1e"}), uiEvents->lines());
  // Reporting every placement: a chat that stays still is reported.
  uiEvents->clear();
  onUI([&] {
    list()->reportEveryPlacement = true;
    list()->touchChat(list()->findByChatID(p16), 40);
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"touch P:B:16 28", "placed P:B:16 1 1"}), uiEvents->lines());
  // An older time is no touch at all.
  uiEvents->clear();
  onUI([&] {
    list()->touchChat(list()->findByChatID(p16), 3);
    return 0;
  });
  EXPECT_EQ((std::vector<std::string>{"touch P:B:16 3"}), uiEvents->lines());
  EXPECT_EQ(3u, onUI([&] { return list()->calcSize(); }));
}

TEST_F(UIChatsList, ChatsStartedHereSortUnderTheFavourites) {
  makeOffline();
  onUI([&] {
    show(p16, 10);
    show(p2C, 5, true);
    return 0;
  });
  const ChatID p63(11, 99);
  AChat* c = onUI([&] { return static_cast<UCC::UI::AChatsList*>(list())->startPrivateChat(99); });
  EXPECT_EQ("P:B:2C P:B:63 P:B:16", order());
  EXPECT_EQ(p63, onUI([&] { return c->chatId(); }));
  EXPECT_EQ(0xAu + 0x1234u, onUI([&] { return c->info->lastActivity; }));
  EXPECT_TRUE(onUI([&] { return (c->flags & AChat::FLAG_CREATED_LOCALLY) != 0; }));
  // The same peer again: the same chat, nothing new placed.
  const size_t placed = uiEvents->count("placed ");
  EXPECT_EQ(c,
            onUI([&] { return static_cast<UCC::UI::AChatsList*>(list())->startPrivateChat(99); }));
  EXPECT_EQ(placed, uiEvents->count("placed "));
  // A group started offline is not counted before the server started it.
  AChat* g = onUI([&] {
    return static_cast<UCC::UI::AChatsList*>(list())->startGroupChat({22, 33}, "Team", nullptr);
  });
  EXPECT_EQ(3u, onUI([&] { return list()->calcSize(); }));
  EXPECT_EQ(1u, onUI([&] { return list()->chatsByUUID.size(); }));
  EXPECT_EQ("P:B:2C P:0:0 P:B:63 P:B:16", order());
  EXPECT_EQ((std::set<uint64_t>{11, 22, 33}), onUI([&] {
              std::set<uint64_t> m;
              g->info->getMembersUIDs(m);
              return m;
            }));
}

TEST_F(UIChatsList, RemovalNeedsTheRequestAndKeepsGapsWhenNotSorted) {
  makeOffline();
  onUI([&] {
    show(p16, 30);
    show(p21, 20);
    show(p2C, 10);
    return 0;
  });
  uiEvents->clear();
  onUI([&] {
    list()->dropChat(list()->findByChatID(p21)); // not requested: kept
    return 0;
  });
  EXPECT_EQ("P:B:16 P:B:21 P:B:2C", order());
  onUI([&] {
    AChat* c = list()->findByChatID(p21);
    c->flags |= AChat::FLAG_DROP_REQUESTED;
    list()->dropChat(c);
    return 0;
  });
  EXPECT_EQ("P:B:16 P:B:2C", order());
  EXPECT_EQ((std::vector<std::string>{"drop P:B:21", "drop P:B:21", "slot P:B:21 removed",
                                      "placed P:B:2C 2 1", "order chats"}),
            uiEvents->lines());
  // Not kept sorted: a removal leaves the gap.
  uiEvents->clear();
  onUI([&] {
    list()->keepSorted = false;
    show(ChatID(11, 55), 1);
    AChat* c = list()->findByChatID(p16);
    c->flags |= AChat::FLAG_DROP_REQUESTED;
    list()->dropChat(c);
    return 0;
  });
  EXPECT_EQ((std::vector<int>{1, 2}), onUI([&] {
              std::vector<int> p;
              for (AChat* c = list()->head; c; c = c->next)
                p.push_back(c->position);
              return p;
            }));
}

TEST_F(UIChatsList, PagesOfRecentChatsWithTheirCursor) {
  startServer();
  for (uint64_t u : {22, 33, 44})
    addPeer(u);
  say(22, "oldest");
  say(33, "middle");
  say(44, "newest");
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
  makeUI();
  // Asked before the client is ready: sent once it is.
  onUI([&] {
    list()->loadRecent(2);
    list()->loadRecent(5); // one load at a time
    list()->loadRecent(0);
    return 0;
  });
  EXPECT_EQ(2u, onUI([&] { return list()->pendingLoadCount; }));
  connectUI(true);
  ASSERT_TRUE(waitUI("loaded chats 2"));
  EXPECT_EQ("P:B:2C P:B:21", order());
  EXPECT_FALSE(onUI([&] { return list()->loadCompleted; }));
  const uint64_t cursor = onUI([&] { return list()->lastTimeStamp; });
  EXPECT_EQ(cursor, onUI([&] { return list()->findByChatID(p21)->info->lastActivity; }));
  onUI([&] {
    list()->loadRecent(2);
    return 0;
  });
  ASSERT_TRUE(waitUI("loaded chats 1"));
  EXPECT_EQ("P:B:2C P:B:21 P:B:16", order());
  EXPECT_TRUE(onUI([&] { return list()->loadCompleted; }));
  EXPECT_EQ(0u, onUI([&] { return list()->pendingLoadCount; }));
  // A refused load is reported and leaves the cursor where it was.
  const uint64_t last = onUI([&] { return list()->lastTimeStamp; });
  ASSERT_TRUE(server->commandOk(R"({"cmd":"history-error","code":503,"text":"Busy"})"));
  onUI([&] {
    list()->loadRecent(2);
    return 0;
  });
  ASSERT_TRUE(waitUI("load-fail chats 8389111 Busy"));
  EXPECT_EQ(last, onUI([&] { return list()->lastTimeStamp; }));
  EXPECT_EQ(0u, onUI([&] { return list()->pendingLoadCount; }));
}

TEST_F(UIChatsList, OnePrivateChatIdFromBothSides) {
  startServer();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory","users":[{"uid":22},{"uid":11}]})"));
  makeUI();
  connectUI(true);
  auto otherEv = std::make_shared<Events>();
  std::unique_ptr<TestClient> other;
  onUI([&] {
    other.reset(new TestClient(loop.ioService(), ui, otherEv));
    other->uiThread = uiThread;
    other->init("key2", false);
    other->connect(as(22), false);
    return 0;
  });
  ASSERT_TRUE(otherEv->waitCount("chats ready"));
  const ChatID mine = onUI(
      [&] { return static_cast<UCC::UI::AChatsList*>(list())->startPrivateChat(22)->chatId(); });
  const ChatID theirs = onUI([&] {
    return static_cast<UCC::UI::AChatsList*>(other->chatsList)->startPrivateChat(11)->chatId();
  });
  EXPECT_EQ(p16, mine);
  EXPECT_EQ(p16, theirs);
  onUI([&] {
    other->disconnect();
    return 0;
  });
  ASSERT_TRUE(otherEv->waitCount("conn 0"));
  drain();
  onUI([&] {
    other.reset();
    return 0;
  });
}

TEST_F(UIChatsList, AGroupStartedOfflineIsFoundByItsUUIDAndStarted) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI(true);
  disconnectUI();
  AChat* g = onUI([&] {
    AChat* c = static_cast<UCC::UI::AChatsList*>(list())->startGroupChat({22}, "Team", nullptr);
    c->addRef(); // kept for the checks below
    return c;
  });
  EXPECT_TRUE(serverEvents("room").empty());
  connectUI(true);
  const std::string room = server->waitEvent("\"ev\":\"room\"");
  ASSERT_FALSE(room.empty());
  ASSERT_TRUE(waitUI("slot G:"));
  const std::string chat = testsupport::DPServer::field(room, "chat");
  barrier();
  onUI([&] {
    uint8_t b[16];
    g->chatId().save(b);
    EXPECT_EQ(chat, testsupport::DPServer::hex(b, 16));
    EXPECT_EQ(g, list()->findByChatID(g->chatId()));
    EXPECT_TRUE(list()->chatsByUUID.empty());
    EXPECT_EQ(1u, list()->calcSize());
    EXPECT_NE(nullptr, g->findMember(22));
    g->release();
    return 0;
  });
  EXPECT_EQ("Team", testsupport::DPServer::field(room, "subject"));
  EXPECT_GE(
      uiEvents->count("slot " + UCC::UI::logCid(onUI([&] { return g->chatId(); })) + " started"),
      1u);
}

TEST_F(UIChatsList, ADropIsRepeatedAfterAReconnection) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI(true);
  say(22, "hello");
  ASSERT_TRUE(waitUI("ci chats P:B:16 "));
  // The server stops reading: the first drop request never arrives.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"silent"})"));
  const size_t conns = uiEvents->count("chats ready");
  onUI([&] {
    list()->findByChatID(p16)->drop();
    return 0;
  });
  drain();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("chats ready", conns + 1));
  ASSERT_TRUE(waitUI("slot P:B:16 removed"));
  barrier();
  EXPECT_EQ(1u, serverEvents("history-drop").size());
  EXPECT_EQ(nullptr, onUI([&] { return list()->findByChatID(p16); }));
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 removed"));
}

// ---------------------------------------------------------------- users

class UIUsersList : public UIModel {};

TEST_F(UIUsersList, DisplayNamesFromWhatIsKnown) {
  makeOffline();
  struct Case {
    uint64_t uid;
    const char *first, *last, *email, *phone, *want;
  } cases[] = {
      {42, "Ann", "Lee", "", "", "Ann Lee"}, {42, "Ann", "", "", "", "Ann"},
      {42, "", "Lee", "a@b", "", "Lee"},     {42, "", "", "a@b", "+1", "+1"},
      {42, "", "", "ann@x.org", "", "ann"},  {42, "", "", "@x.org", "", "@x.org"},
      {42, "", "", "", "", "#42"},           {11, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const std::string name = onUI([&] {
      uint64_t uid = c.uid;
      AUserInfo* info = new AUserInfo(uid, nullptr);
      info->info.firstName = c.first;
      info->info.lastName = c.last;
      info->info.email = c.email;
      info->info.phone = c.phone;
      AUser* u = new AUser(info, nc());
      std::string n = info->info.displayName;
      u->release();
      info->release();
      return n;
    });
    EXPECT_EQ(c.want, name) << c.first << "|" << c.last << "|" << c.email << "|" << c.phone;
  }
  // A telephone user: the number made from its id, shown as its name.
  const uint64_t pstn = UCC::phoneNumber2PstnUID(Utils::EString(std::string("15550100")));
  std::string phone;
  UCC::pstnUID2PhoneNumber(pstn, phone);
  EXPECT_EQ(phone + "|" + phone, onUI([&] {
              AUser* u = users()->findByUID(pstn, AUsersList::CreateTmp);
              return u->info->info.phone + "|" + u->info->info.displayName;
            }));
  // The profile's wall; a profile that is no JSON leaves it empty.
  EXPECT_EQ("hi|", onUI([&] {
              uint64_t uid = 77;
              AUserInfo* a = new AUserInfo(uid, nullptr);
              a->info.profile = R"({"wall":"hi"})";
              AUser* u = new AUser(a, nc());
              std::string out = u->wall + "|";
              AUserInfo* b = new AUserInfo(uid, nullptr);
              b->info.profile = "{not json";
              u->syncInfo(b);
              out += u->wall;
              u->release();
              a->release();
              b->release();
              return out;
            }));
}

TEST_F(UIUsersList, LookupModesAndMe) {
  makeOffline();
  onUI([&] {
    EXPECT_EQ(nullptr, users()->findByUID(22, AUsersList::RegularOnly));
    EXPECT_EQ(nullptr, users()->findByUID(22, AUsersList::IncludeTmp));
    AUser* t = users()->findByUID(22, AUsersList::CreateTmp);
    EXPECT_NE(nullptr, t);
    EXPECT_EQ(t, users()->findByUID(22, AUsersList::IncludeTmp));
    EXPECT_EQ(nullptr, users()->findByUID(22, AUsersList::RegularOnly));
    EXPECT_EQ(1u, users()->calcTmpSize());
    users()->onClientConnected();
    AUser* me = users()->me;
    for (auto mode : {AUsersList::RegularOnly, AUsersList::IncludeTmp, AUsersList::CreateTmp})
      EXPECT_EQ(me, users()->findByUID(11, mode));
    EXPECT_EQ(UCC::CSC_AVAILABLE, me->info->status->code);
    users()->onClientDisconnected();
    EXPECT_EQ(UCC::CSC_OFFLINE, me->info->status->code);
    // Me stays regular without roster groups.
    uint64_t uid = 11;
    AUserInfo* mine = new AUserInfo(uid, nullptr);
    users()->syncUserInfo(mine);
    users()->syncUserInfo(mine);
    mine->release();
    EXPECT_EQ(1u, users()->regularUsers.count(11));
    return 0;
  });
  // Me is temporary until my own information comes, then regular for good.
  EXPECT_EQ((std::vector<std::string>{"user~ 11 tmp", "user~ 11 tmp", "user+ 11", "user~ 11"}),
            [&] {
              std::vector<std::string> out;
              for (const auto& l : uiEvents->lines())
                if (l.compare(0, 5, "user+") == 0 || l.compare(0, 5, "user~") == 0)
                  out.push_back(l);
              return out;
            }());
  // Members typing deadlines.
  onUI([&] {
    auto* m = new UCC::UI::AMember(users()->findByUID(22, AUsersList::IncludeTmp));
    EXPECT_TRUE(m->setTypingTimeout(100));
    EXPECT_FALSE(m->setTypingTimeout(110));
    EXPECT_FALSE(m->fixTypingTimout(109));
    EXPECT_TRUE(m->fixTypingTimout(110));
    EXPECT_EQ(0u, m->typingTimeout);
    m->release();
    return 0;
  });
}

TEST_F(UIUsersList, UsersMoveBetweenTemporaryAndRegular) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI(true);
  say(22, "hello");
  ASSERT_TRUE(waitUI("ci chats P:B:16 "));
  drain();
  EXPECT_EQ(1u, onUI([&] { return users()->tmpUsers.count(22); }));
  EXPECT_EQ(0u, uiEvents->count("user+ 22"));
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5}]})"));
  ASSERT_TRUE(waitUI("user+ 22"));
  barrier();
  EXPECT_EQ(1u, uiEvents->count("user+ 22"));
  onUI([&] {
    EXPECT_EQ(0u, users()->tmpUsers.count(22));
    EXPECT_EQ(users()->regularUsers.at(22), list()->findByChatID(p16)->findMember(22)->user);
    return 0;
  });
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"remove":true,"contacts":[{"uid":22,"group":5}]})"));
  ASSERT_TRUE(waitUI("user~ 22 tmp"));
  barrier();
  EXPECT_EQ(1u, uiEvents->count("user~ 22 tmp"));
  EXPECT_EQ(1u, onUI([&] { return users()->tmpUsers.count(22); }));
  EXPECT_EQ(1u, uiEvents->count("user+ 22"));
}

TEST_F(UIUsersList, FavouritesMirroredBetweenChatAndUserWithoutALoop) {
  startServer();
  addPeer(22);
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5},{"uid":33,"aid":41,"name":"Cy","group":5}]})"));
  makeUI();
  connectUI(true);
  ASSERT_TRUE(waitUI("user+ 33"));
  say(22, "hello");
  ASSERT_TRUE(waitUI("ci chats P:B:16 "));
  const size_t mark = server->eventCount();
  onUI([&] {
    list()->findByChatID(p16)->setFavorites(true, true);
    return 0;
  });
  ASSERT_FALSE(server->waitEvent("\"ev\":\"user-data\"", 10s, mark).empty());
  barrier();
  onUI([&] {
    EXPECT_TRUE(users()->findByUID(22, AUsersList::RegularOnly)->favorite);
    return 0;
  });
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 favorite 1"));
  // From the user's side, with no chat yet: the chat is made favourite.
  const size_t mark2 = server->eventCount();
  onUI([&] {
    users()->findByUID(33, AUsersList::RegularOnly)->setFavorites(true, true);
    return 0;
  });
  ASSERT_FALSE(server->waitEvent("\"ev\":\"user-data\"", 10s, mark2).empty());
  barrier();
  EXPECT_EQ(1u, uiEvents->count("slot P:B:21 favorite 1"));
  EXPECT_EQ(0u, uiEvents->count("slot P:B:21 favorite 0"));
  // The user changed once: the chat made for it did not flip it back.
  EXPECT_EQ((std::vector<std::string>{"user-fav 33 1"}), ui_with("user-fav 33"));
  EXPECT_EQ((std::vector<std::string>{"user-fav 22 1"}), ui_with("user-fav 22"));
  EXPECT_EQ("P:B:21 P:B:16", order());
  EXPECT_TRUE(onUI([&] { return list()->findByChatID(p21)->info->info.favorite; }));
  EXPECT_EQ(1u, serverEvents("user-data", mark2).size());
}

// ---------------------------------------------------------------- chats

class UIChat : public UIModel {};

TEST_F(UIChat, AFavouriteSetHereIsNotUndoneByACopyThatCrossedIt) {
  makeOffline();
  onUI([&] {
    AChat* c = show(p16, 10);
    c->setFavorites(true, true);
    // A copy the chat loop made before it applied the change (a resolve
    // answer, say): its flag is stale, not news.
    show(p16, 10, false);
    EXPECT_TRUE(c->info->info.favorite);
    return 0;
  });
  drain();
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 favorite 1"));
  EXPECT_EQ(0u, uiEvents->count("slot P:B:16 favorite 0"));
  // Applied there now: a later copy's flag is a change made elsewhere.
  onUI([&] { return show(p16, 10, false); });
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 favorite 0"));
  EXPECT_FALSE(onUI([&] { return list()->findByChatID(p16)->info->info.favorite; }));
}

// ---------------------------------------------------------------- typing

class UIChatTyping : public UIModel {
protected:
  // B (22) has said hello: A's chat with B exists, its members known. A's
  // model runs on an injected clock (milliseconds).
  void SetUp() override {
    UIModel::SetUp();
    startServer();
    addPeer(22);
    makeUI();
    onUI([&] {
      uiClient->monotonicClockMs = [this] { return clockMs.load(); };
      return 0;
    });
    connectUI(true);
    say(22, "hello");
    ASSERT_TRUE(waitUI("ci chats P:B:16 "));
    drain();
  }
  AChat* chat() const { return list()->findByChatID(p16); }
  // The typing notices B has received from A, once a marker sent by A after
  // them has arrived (one connection keeps the order).
  std::vector<std::string> typingSeenByB(const std::string& marker) {
    onUI([&] {
      chat()->trySendNotification(R"({"type":")" + marker + R"("})");
      return 0;
    });
    EXPECT_FALSE(peers[22].ev->wait(kFromA + R"({"type":")" + marker + R"("})").empty());
    return peers[22].ev->with(kFromA + R"({"type":"typing")");
  }
  std::atomic<uint64_t> clockMs{1000000}; // 1000 s
  // How B records a notification from A (user 11) in their chat.
  const std::string kFromA = "notification 0B000000000000001600000000000000 from=b text=";
};

TEST_F(UIChatTyping, MyNoticesAtMostOncePerWindowAndTheExtensionBeforeItEnds) {
  // Keystrokes every 0.3 s with a 5 s window: one notice at the first, the
  // extension when the announced window is about to end.
  onUI([&] {
    chat()->meTyping(5); // opens the chat; the notice goes out once it is open
    return 0;
  });
  ASSERT_FALSE(peers[22].ev->wait(kFromA + R"({"type":"typing")").empty());
  for (uint64_t t = 1000300; t <= 1003900; t += 300)
    onUI([&] {
      clockMs = t;
      chat()->meTyping(5);
      return 0;
    });
  EXPECT_EQ(1u, typingSeenByB("m1").size());
  onUI([&] {
    EXPECT_NE(nullptr, chat()->timer);
    EXPECT_TRUE(chat()->timer->isActive());
    EXPECT_EQ(1005u, chat()->typingSentUntil);
    EXPECT_EQ(1008u, chat()->typingUntil);
    // Within a second of the announced end: the rest of the window goes out.
    clockMs = 1004000;
    EXPECT_FALSE(chat()->timer->onTick());
    return 0;
  });
  const auto seen = typingSeenByB("m2");
  ASSERT_EQ(2u, seen.size());
  EXPECT_NE(std::string::npos, seen[0].find(R"(text={"type":"typing", "timeout":5})"));
  EXPECT_NE(std::string::npos, seen[1].find(R"(text={"type":"typing", "timeout":4})"));
  // Ticks after the window announce nothing more.
  onUI([&] {
    clockMs = 1009000;
    EXPECT_FALSE(chat()->timer->onTick());
    return 0;
  });
  EXPECT_EQ(2u, typingSeenByB("m3").size());
}

TEST_F(UIChatTyping, AMembersTypingEndsAtItsDeadlineAndAHugeTimeoutIsCapped) {
  notify(22, R"({"type":"typing", "timeout":2})");
  ASSERT_TRUE(waitUI("slot P:B:16 typing 22"));
  onUI([&] {
    EXPECT_EQ(1002u, chat()->findMember(22)->typingTimeout);
    EXPECT_TRUE(chat()->timer && chat()->timer->isActive());
    return 0;
  });
  // An extension while typing: no callback.
  onUI([&] {
    clockMs = 1001000;
    return 0;
  });
  notify(22, R"({"type":"typing", "timeout":2})");
  ASSERT_TRUE(waitUI("note P:B:16 ", 2));
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 typing 22"));
  onUI([&] {
    EXPECT_EQ(1003u, chat()->findMember(22)->typingTimeout);
    clockMs = 1002000;
    EXPECT_TRUE(chat()->timer->onTick()); // still typing
    clockMs = 1003000;
    EXPECT_FALSE(chat()->timer->onTick()); // over: the callback, then stop
    EXPECT_EQ(0u, chat()->findMember(22)->typingTimeout);
    return 0;
  });
  EXPECT_EQ(2u, uiEvents->count("slot P:B:16 typing 22"));
  // A window of 2^32-1 seconds would wrap the deadline: it is capped.
  notify(22, R"({"type":"typing", "timeout":4294967295})");
  ASSERT_TRUE(waitUI("slot P:B:16 typing 22", 3));
  EXPECT_EQ(1003u + AChat::kMaxPeerTypingSeconds,
            onUI([&] { return chat()->findMember(22)->typingTimeout; }));
  // Unknown types and broken texts change nothing.
  notify(22, R"({"type":"wave"})");
  notify(22, "{not json");
  ASSERT_TRUE(waitUI("note P:B:16 ", 5));
  EXPECT_EQ(3u, uiEvents->count("slot P:B:16 typing 22"));
}

TEST_F(UIChatTyping, ALiveMessageEndsItsSendersTyping) {
  notify(22, R"({"type":"typing", "timeout":30})");
  ASSERT_TRUE(waitUI("slot P:B:16 typing 22"));
  onUI([&] {
    // Received messages as the history makes them: first from a guest whose
    // id equals the member's, which is not the member's.
    auto received = [&](bool fromGuest) {
      RefObj::Ptr<UCC::ChatMessage> cm(new UCC::ChatMessage(), RefCounting::Adopt);
      cm->chatId = p16;
      cm->fromUid = 22;
      cm->fromGuest = fromGuest;
      cm->text = "hi";
      UCC::UI::TextMessageInfo mi(chat(), 0x100000001ull, cm);
      return RefObj::Ptr<UCC::UI::AMessage>(new UCC::UI::AMessage(mi), RefCounting::Adopt);
    };
    chat()->onLiveMessage(received(true).get());
    EXPECT_NE(0u, chat()->findMember(22)->typingTimeout);
    RefObj::Ptr<UCC::UI::AMessage> m = received(false);
    chat()->onLiveMessage(m.get());
    EXPECT_EQ(0u, chat()->findMember(22)->typingTimeout);
    chat()->onLiveMessage(m.get()); // not typing any more: no callback
    return 0;
  });
  EXPECT_EQ(2u, uiEvents->count("slot P:B:16 typing 22"));
}

// ---------------------------------------------------------------- calls

class TCCCallInfo : public UIModel {
protected:
  static RefObj::Ptr<UCC::ConfInvite> invite(const std::string& name, uint64_t id,
                                             const std::string& details = "",
                                             uint64_t messageTs = 0) {
    RefObj::Ptr<UCC::ConfInvite> i(new UCC::ConfInvite(), RefCounting::Adopt);
    i->callUUID = name;
    i->timestamp = id;
    i->callInfo = details;
    i->callMessageTime = messageTs;
    return i;
  }
  using Call = RefObj::Ptr<UCC::UI::TCCCallInfo>;
  static Call call(UCC::ConfInvite* i) {
    return Call(new UCC::UI::TCCCallInfo(i), RefCounting::Adopt);
  }
};

TEST_F(TCCCallInfo, AStartedHereCallIsBoundByNameThenMatchedById) {
  Call c = call(invite("call-1", 0).get());
  EXPECT_FALSE(c->hasDetails);
  EXPECT_EQ("call-1", c->tccInfo.ciid);
  EXPECT_FALSE(c->isStarted());
  EXPECT_FALSE(c->sync(invite("call-2", 7).get()));
  auto server = invite("call-1", 7, R"({"online_id":"o1"})");
  server->editTimestamp = 9;
  EXPECT_TRUE(c->sync(server.get()));
  EXPECT_TRUE(c->hasDetails);
  EXPECT_TRUE(c->isStarted());
  EXPECT_EQ("o1", c->tccInfo.onlineId);
  EXPECT_EQ("call-1", c->tccInfo.ciid); // no "ciid": the call name
  // Bound now: the name no longer decides, the id does.
  EXPECT_FALSE(c->sync(invite("call-1", 8).get()));
  EXPECT_TRUE(c->sync(invite("other-name", 7).get()));
  EXPECT_EQ("other-name", c->invite->callUUID);
}

TEST_F(TCCCallInfo, DetailsWithTheirFallbacksAndANewMessageResetsTheRecordedState) {
  Call c = call(
      invite(
          "n", 5,
          R"({"ciid":"c","tcc_id":"t","online_id":"o","conf_ac":"ac","conf_pin":"cp","token":"tk","conf_did":"d","conf_sbc":"s"})",
          100)
          .get());
  const auto& i = c->tccInfo;
  EXPECT_EQ((std::vector<std::string>{"c", "t", "o", "ac", "cp", "tk", "d", "s"}),
            (std::vector<std::string>{i.ciid, i.tccId, i.onlineId, i.accessCode, i.pin, i.token,
                                      i.confDid, i.confSbc}));
  c->mudValue = UCC::UCS_DECLINED;
  // The same call and message: the state stays; the access code wins over
  // its fallback; a missing online id empties the field.
  EXPECT_TRUE(
      c->sync(invite("n", 5, R"({"access_code":"A","conf_ac":"ac","pin":"P"})", 100).get()));
  EXPECT_EQ(1u, c->mudValue);
  EXPECT_EQ("A", i.accessCode);
  EXPECT_EQ("P", i.pin);
  EXPECT_EQ("", i.onlineId);
  EXPECT_EQ("n", i.ciid);
  // A new call message: the recorded state is unknown again.
  EXPECT_TRUE(c->sync(invite("n", 5, R"({})", 200).get()));
  EXPECT_EQ(0u, c->mudValue);
}

TEST_F(TCCCallInfo, DetailsNeverReachTheLog) {
  LogTest::ScopedCapture cap(0xffffffffu);
  const std::string details =
      R"({"access_code":"AC-SECRET","pin":"PIN-SECRET","token":"TOKEN-SECRET")"; // broken
  Call c = call(invite("n", 5, R"({"access_code":"AC-OLD","pin":"PIN-OLD"})").get());
  EXPECT_TRUE(c->sync(invite("n", 5, details).get()));
  // Not JSON: the details stay as they were.
  EXPECT_EQ("AC-OLD", c->tccInfo.accessCode);
  EXPECT_EQ("PIN-OLD", c->tccInfo.pin);
  bool failLine = false;
  for (const auto& e : cap->entries()) {
    for (const char* secret : {"SECRET", "AC-OLD", "PIN-OLD"})
      EXPECT_EQ(std::string::npos, e.formatted.find(secret)) << e.formatted;
    if (e.text.compare(0, 22, "Fail parse TCC JSON: [") == 0) failLine = true;
  }
  EXPECT_TRUE(failLine);
}

TEST_F(TCCCallInfo, RecordedStateFromUserDataAndWrittenAsAMessageAction) {
  EXPECT_EQ(R"({"type":"call_state", "state":"DECLINED"})",
            UCC::UI::ACallInfo::callStateJSON(UCC::UCS_DECLINED));
  EXPECT_EQ(R"({"type":"call_state", "state":"JOINED"})",
            UCC::UI::ACallInfo::callStateJSON(UCC::UCS_JOINED));
  makeOffline();
  onUI([&] {
    AChat* chat = show(p16, 10);
    Call c = call(invite("n", 5, "", 0x500000001ull).get());
    chat->callInfo = c.get();
    c->addRef();
    // Another type, broken text, unknown state: nothing.
    c->syncMUDJSON(chat, R"({"type":"typing"})");
    c->syncMUDJSON(chat, "{broken");
    c->syncMUDJSON(chat, R"({"type":"call_state", "state":"BUSY"})");
    EXPECT_EQ(0u, c->mudValue);
    c->syncMUDJSON(chat, R"({"type":"call_state", "state":"JOINED"})");
    EXPECT_EQ(2u, c->mudValue);
    // Joined stays joined for this call message.
    c->syncMUDJSON(chat, R"({"type":"call_state", "state":"LEAVE"})");
    EXPECT_EQ(2u, c->mudValue);
    // Nothing to write while joined is recorded.
    c->userCallState = UCC::UCS_DECLINED;
    c->fixUpMUD(chat);
    EXPECT_EQ(nullptr, chat->findAction(UCC::UI::MUDAction::s_className));
    // A new message: my state is written into its user data.
    c->sync(invite("n", 5, "", 0x600000001ull).get());
    c->fixUpMUD(chat);
    EXPECT_EQ(1u, c->mudValue);
    auto* a = static_cast<UCC::UI::MUDAction*>(chat->findAction(UCC::UI::MUDAction::s_className));
    EXPECT_NE(nullptr, a);
    if (a) {
      EXPECT_EQ(0x600000001ull, a->messageTs);
      EXPECT_EQ(R"({"type":"call_state", "state":"DECLINED"})", a->data);
    }
    // No call message yet: nothing is written.
    Call d = call(invite("m", 6).get());
    d->userCallState = UCC::UCS_LEAVE;
    d->fixUpMUD(chat);
    EXPECT_EQ(0u, d->mudValue);
    return 0;
  });
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 call-updated"));
}

TEST_F(UIChat, ActionsOnAClosedChatShareOneOpenRequestAndRunOnce) {
  startServer();
  addPeer(33);
  makeUI();
  connectUI(true);
  const size_t mark = server->eventCount();
  onUI([&] {
    AChat* c = static_cast<UCC::UI::AChatsList*>(list())->startPrivateChat(33);
    c->setMuted(true);
    c->setMuted(false);
    c->setMuted(true);
    c->trySendNotification(R"({"type":"typing"})");
    c->setTitle("no"); // refused for a private chat
    EXPECT_NE(nullptr, c->findAction(UCC::UI::ConfigChatAction::s_className));
    return 0;
  });
  ASSERT_FALSE(server->waitEvent("\"ev\":\"chat-config\"", 10s, mark).empty());
  ASSERT_TRUE(testsupport::waitFor([&] { return packetCount(19, mark) >= 1; }));
  barrier();
  const auto configs = serverEvents("chat-config", mark);
  ASSERT_EQ(1u, configs.size());
  EXPECT_EQ("1", testsupport::DPServer::field(configs[0], "mode"));
  EXPECT_EQ("1", testsupport::DPServer::field(configs[0], "flags"));
  EXPECT_EQ(1u, packetCount(12, mark)); // one open request
  EXPECT_EQ(1u, packetCount(19, mark)); // the notification once
  onUI([&] {
    AChat* c = list()->findByChatID(p21);
    EXPECT_EQ(nullptr, c->actionsHead);
    EXPECT_NE(nullptr, c->uccChat);
    return 0;
  });
  // Open now: a new action runs at once.
  const size_t mark2 = server->eventCount();
  onUI([&] {
    list()->findByChatID(p21)->setMuted(false);
    return 0;
  });
  const std::string off = server->waitEvent("\"ev\":\"chat-config\"", 10s, mark2);
  EXPECT_EQ("0", testsupport::DPServer::field(off, "flags"));
  EXPECT_EQ(0u, packetCount(12, mark2));
}

TEST_F(UIChat, AnActionCutByTheConnectionRunsOnceAfterReattaching) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI(true);
  AChat* g = onUI([&] {
    AChat* c = static_cast<UCC::UI::AChatsList*>(list())->startGroupChat({22}, "Old", nullptr);
    c->addRef();
    return c;
  });
  ASSERT_TRUE(testsupport::waitFor([&] {
    return onUI([&] { return g->chatId() != UCP::UNKNOWN_CID && list()->calcSize() == 1; });
  }));
  barrier();
  // The server keeps reading but answers nothing more: the rename is
  // applied there, its answer never comes and the connection drops.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute"})"));
  const size_t mark = server->eventCount();
  const size_t conns = uiEvents->count("chats ready");
  onUI([&] {
    g->setTitle("New");
    return 0;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return packetCount(17, mark) == 1; }));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("chats ready", conns + 1));
  ASSERT_TRUE(
      testsupport::waitFor([&] { return onUI([&] { return g->actionsHead == nullptr; }); }));
  barrier();
  EXPECT_EQ(2u, packetCount(17, mark)); // once cut, once again after the reconnection
  onUI([&] {
    EXPECT_EQ("New", g->info->info.title);
    g->release();
    return 0;
  });
}

TEST_F(UIChat, GroupOperationsAndMembersFollowTheServer) {
  AChat* g = startTeam();
  ASSERT_NE(nullptr, g);
  const std::string cid = onUI([&] { return UCC::UI::logCid(g->chatId()); });
  onUI([&] {
    g->addMember(33);
    return 0;
  });
  ASSERT_TRUE(waitUI("slot " + cid + " member+ 33"));
  onUI([&] {
    g->kickMember(22);
    return 0;
  });
  ASSERT_TRUE(waitUI("slot " + cid + " member- 22"));
  barrier();
  EXPECT_EQ(1u, uiEvents->count("slot " + cid + " member+ 33"));
  EXPECT_EQ(1u, uiEvents->count("slot " + cid + " member- 22"));
  onUI([&] {
    EXPECT_EQ(nullptr, g->findMember(22));
    EXPECT_TRUE(g->isMeJoined());
    g->leave();
    return 0;
  });
  // Leaving closes the open chat; the chat stays in the list.
  ASSERT_TRUE(testsupport::waitFor([&] { return onUI([&] { return !g->isMeJoined(); }); }));
  ASSERT_TRUE(testsupport::waitFor([&] { return onUI([&] { return g->uccChat == nullptr; }); }));
  onUI([&] {
    EXPECT_EQ(g, list()->findByChatID(g->chatId()));
    g->release();
    return 0;
  });
}

// Each refused group change is logged with the server's code and text and
// still completes its action; the group stays as the server keeps it.
class GroupChatRefusals : public UIModel {};

TEST_F(GroupChatRefusals, EachRefusalIsLoggedAndCompletesItsAction) {
  AChat* g = startTeam();
  ASSERT_NE(nullptr, g);
  barrier();
  const struct {
    const char* what;
    std::function<void(AChat*)> act;
    const char* line;
  } cases[] = {
      {"rename", [](AChat* c) { c->setTitle("Other"); },
       "UCC::UI::RenameChatAction set subject fail, error "},
      {"join", [](AChat* c) { c->addMember(33); },
       "UCC::UI::JoinChatAction join new member fail, error "},
      {"kick", [](AChat* c) { c->kickMember(22); },
       "UCC::UI::KickChatMemberAction kick member fail, error "},
      {"leave", [](AChat* c) { c->leave(); }, "UCC::UI::LeaveChatAction leave chat fail, error "},
  };
  for (const auto& c : cases) {
    LogTest::ScopedCapture cap(Log::PNC);
    ASSERT_TRUE(server->commandOk(
        std::string(R"({"cmd":"room-error","code":409,"text":"Refused )") + c.what + R"("})"));
    const size_t mark = server->eventCount();
    onUI([&] {
      c.act(g);
      return 0;
    });
    ASSERT_FALSE(server->waitEvent("\"ev\":\"room-refused\"", 10s, mark).empty()) << c.what;
    EXPECT_TRUE(testsupport::waitFor([&] {
      return onUI([&] { return g->actionsHead == nullptr; });
    })) << c.what;
    std::vector<std::string> refusals;
    for (const auto& e : cap->entries())
      if (e.text.find(" fail, error ") != std::string::npos) refusals.push_back(e.text);
    // The server's code as the protocol client reports an Error answer.
    EXPECT_EQ(std::vector<std::string>{c.line + std::to_string(UCC::ERR_SERVER_BIT | 409) +
                                       ": Refused " + c.what},
              refusals);
  }
  onUI([&] {
    EXPECT_EQ(nullptr, g->findMember(33));
    EXPECT_NE(nullptr, g->findMember(22));
    EXPECT_TRUE(g->isMeJoined());
    g->release();
    return 0;
  });
}

} // namespace
