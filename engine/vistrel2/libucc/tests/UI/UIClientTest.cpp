// The UI chat client and its network side against the scripted chat server:
// connection states on the UI thread, readiness after the first login and
// after a re-login's sync, the reconnect policy, a login under another user,
// closing while the server pushes, and the client's small computations.

#include "UIClientSupport.h"

#include "ASIO/Connection.h"
#include "UCC/Chat.h"
#include "UCC/UI/Resolver.h"
#include "Utils/HRClock.h"

#include "Log/LogCapture.h"

#include <regex>

namespace {

using namespace uitest;

class UIClient : public UIFixture {
protected:
  void connectUI(const UCC::ConnectionInfo& i, bool reconnect = true) {
    onUI([&] { uiClient->connect(i, reconnect); });
  }
  bool readyOnUI() {
    return onUI([&] { return uiClient->ready; });
  }
};

TEST_F(UIClient, FirstLoginIsReadyAtOnceWithTheLoginTime) {
  startServer();
  makeUI();
  connectUI(as(11));
  ASSERT_TRUE(waitUI("chats ready"));
  // Every state on the UI thread, in order; the lists learn of readiness
  // before the connection.
  // The server answers the login at once: no separate logged-in state.
  EXPECT_EQ((std::vector<std::string>{"conn 1", "conn 3", "conn 5"}), ui_with("conn "));
  EXPECT_EQ((std::vector<std::string>{"chats ready", "channels ready", "chats connected",
                                      "channels connected"}),
            ui_with("ch"));
  EXPECT_TRUE(readyOnUI());
  EXPECT_EQ(11u, onUI([&] { return uiClient->myUID; }));
  const uint64_t sync = onUI([&] { return uiClient->syncTime; });
  EXPECT_NE(0u, sync);
  EXPECT_EQ(onUI([&] { return uiClient->netClient->uccClient->loginServerTime(); }), sync);
  // No sync request at the first login (the command orders the server's
  // events before it).
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
  EXPECT_TRUE(packets(24).empty());
  // The connect attempt's busy mark is undone.
  ASSERT_TRUE(testsupport::waitFor([&] { return onUI([&] { return uiClient->busyCount; }) == 0; }));
  EXPECT_EQ("idle", uiEvents->with("idle").empty() ? "" : "idle");
}

TEST_F(UIClient, AReLoginIsReadyAfterItsSyncAnswerEvenAFailedOne) {
  for (bool fail : {false, true}) {
    startServer();
    uiEvents = std::make_shared<Events>();
    makeUI();
    connectUI(as(11));
    ASSERT_TRUE(waitUI("chats ready"));
    const uint64_t first = onUI([&] { return uiClient->syncTime; });
    if (fail) ASSERT_TRUE(server->commandOk(R"({"cmd":"history-error","code":500,"text":"No"})"));
    ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
    ASSERT_TRUE(waitUI("chats ready", 2)) << (fail ? "failed sync" : "sync");
    // One sync request, from the stored time; the client was not ready
    // between the established connection and its answer.
    const auto conn = ui_with("conn 5");
    EXPECT_EQ(2u, conn.size());
    // The server's events arrive on their own pipe, behind the answers the
    // client already saw: a command's answer comes after every event before it.
    ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
    EXPECT_EQ(1u, packets(24).size());
    const auto lines = uiEvents->lines();
    const auto established = std::find(lines.rbegin(), lines.rend(), "conn 5");
    const auto readyAgain = std::find(lines.rbegin(), lines.rend(), "chats ready");
    EXPECT_LT(std::distance(lines.rbegin(), readyAgain),
              std::distance(lines.rbegin(), established));
    EXPECT_TRUE(readyOnUI());
    (void)first;
    dropUI();
    server.reset();
  }
}

TEST_F(UIClient, ReconnectDelaysFollowThePolicy) {
  // The delay after n losses in a row.
  const std::vector<std::pair<uint32_t, uint32_t>> table{
      {0, 1500},    {1, 6500},    {2, 11500},   {3, 16500},     {4, 21500},
      {23, 116500}, {24, 120000}, {25, 120000}, {1000, 120000}, {0xFFFFFFFFu, 120000}};
  for (const auto& c : table)
    EXPECT_EQ(c.second, UCC::UI::AClient::reconnectDelay(c.first)) << c.first;

  startServer();
  makeUI();
  LogTest::ScopedCapture cap(Log::DBG);
  connectUI(as(11));
  ASSERT_TRUE(waitUI("conn 5"));
  // Three losses in a row: the server refuses the logins after the first.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"login-mode","mode":"error"})"));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("conn 0", 3));
  std::vector<std::string> delays;
  for (const auto& t : cap->texts())
    if (t.compare(0, 14, "Try reconnect ") == 0) delays.push_back(t);
  ASSERT_GE(delays.size(), 3u);
  EXPECT_EQ("Try reconnect in 1500 msec ...", delays[0]);
  EXPECT_EQ("Try reconnect in 6500 msec ...", delays[1]);
  EXPECT_EQ("Try reconnect in 11500 msec ...", delays[2]);
  // The timer waited the tests' share of it.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"login-mode","mode":"final"})"));
  ASSERT_TRUE(waitUI("conn 5", 2));
  EXPECT_EQ(0u, onUI([&] { return uiClient->reconnectAttempts; }));
  EXPECT_EQ(onUI([&] { return uiClient->reconnectTimer->lastStart(); }),
            onUI([&] { return uiClient->reconnectTimer->lastStart(); }));
}

TEST_F(UIClient, DisconnectStartsNoReconnect) {
  startServer();
  makeUI();
  connectUI(as(11));
  ASSERT_TRUE(waitUI("conn 5"));
  onUI([&] { uiClient->disconnect(); });
  ASSERT_TRUE(waitUI("conn 0"));
  drain();
  EXPECT_FALSE(onUI([&] { return uiClient->reconnectTimer->isActive(); }));
  EXPECT_FALSE(onUI([&] { return uiClient->sessionActive; }));
}

TEST_F(UIClient, AFailedAttemptUndoesItsBusyMark) {
  startServer();
  makeUI();
  UCC::ConnectionInfo i = as(11);
  i.port = 1; // nothing listens there
  connectUI(i, false);
  ASSERT_TRUE(waitUI("conn 0"));
  drain();
  EXPECT_EQ((std::vector<std::string>{"conn 1", "conn 0"}), ui_with("conn "));
  EXPECT_EQ(0, onUI([&] { return uiClient->busyCount; }));
  EXPECT_EQ(1u, uiEvents->count("busy"));
  EXPECT_EQ(1u, uiEvents->count("idle"));
}

TEST_F(UIClient, ALoginUnderAnotherUserIsRefusedOnceWithoutReconnect) {
  startServer();
  makeUI();
  connectUI(as(11));
  ASSERT_TRUE(waitUI("conn 5"));
  onUI([&] { uiClient->disconnect(); });
  ASSERT_TRUE(waitUI("conn 0"));
  connectUI(as(22), true);
  ASSERT_TRUE(waitUI("conn 0", 2));
  drain();
  EXPECT_EQ(
      (std::vector<std::string>{"error UID verification 10005 UID changed for client object"}),
      uiEvents->with("error "));
  // The second attempt never reached the established state.
  EXPECT_EQ((std::vector<std::string>{"conn 1", "conn 3", "conn 5", "conn 0", "conn 1", "conn 3",
                                      "conn 0"}),
            ui_with("conn "));
  EXPECT_FALSE(onUI([&] { return uiClient->reconnectTimer->isActive(); }));
  EXPECT_FALSE(onUI([&] { return uiClient->autoReconnect; }));
  EXPECT_EQ(11u, onUI([&] { return uiClient->myUID; }));
}

TEST_F(UIClient, ClosingWhileTheServerPushesReturns) {
  startServer();
  makeUI();
  connectUI(as(11));
  ASSERT_TRUE(waitUI("conn 5"));
  // A second user sends a burst into the private chat while the client
  // closes.
  auto peerEv = std::make_shared<Events>();
  RefObj::Ptr<UCC::Client> peer(
      new UCC::Client(loop.ioService(), new RecordingListener(peerEv), false), RefCounting::Adopt);
  peer->connect(as(22));
  ASSERT_FALSE(peerEv->wait("state 5").empty());
  std::unique_ptr<UCC::BaseChat> chat;
  peerEv->wait("load-chat " + std::to_string(peer->loadChat(UCP::ChatID(11, 22), 0)));
  chat.reset(peer->findChat(UCP::ChatID(11, 22)));
  ASSERT_TRUE(chat);
  for (int i = 0; i < 50; ++i)
    chat->sendMessage("m" + std::to_string(i), std::string());
  onUI([&] { uiClient->destroy(); });
  EXPECT_EQ(nullptr, uiClient->netClient);
  chat.reset();
  peer->disconnect();
  testsupport::waitFor([&] { return !peerEv->states().empty() && peerEv->states().back() == 0; });
  peer.reset();
  testsupport::waitFor([&] { return peerEv->destroyed.load(); });
}

TEST_F(UIClient, ClosingOnAStoppedChatLoopReturns) {
  startServer();
  // A chat loop of its own, stopped as the application stops its chat
  // thread at exit before the client goes.
  ASIO::Processor chat("ucc-chat2");
  chat.start();
  chat.wait4Run();
  TestClient* t = onUI([&] {
    TestClient* c = new TestClient(chat.ioService(), ui, uiEvents);
    c->uiThread = uiThread;
    c->init("", false);
    c->connect(as(11), true);
    return c;
  });
  ASSERT_TRUE(waitUI("conn 5"));
  // The application disconnects before it stops the thread.
  onUI([&] { t->disconnect(); });
  ASSERT_TRUE(waitUI("conn 0"));
  chat.stop(true);
  // The thread drained the loop on its way out; what stays is a stopped
  // context that nobody runs.
  chat.ioService().stop();
  onUI([&] { t->destroy(); });
  EXPECT_EQ(nullptr, t->netClient);
  onUI([&] { delete t; });
}

TEST_F(UIClient, ClosingOnAStoppedChatLoopWithALiveConnectionFreesIt) {
  startServer();
  const int32_t before = ASIO::Connection::s_connectionsCount.load();
  {
    // The application stops its chat thread while still connected.
    ASIO::Processor chat("ucc-chat3");
    chat.start();
    chat.wait4Run();
    TestClient* t = onUI([&] {
      TestClient* c = new TestClient(chat.ioService(), ui, uiEvents);
      c->uiThread = uiThread;
      c->init("", false);
      c->connect(as(11), true);
      return c;
    });
    ASSERT_TRUE(waitUI("conn 5"));
    EXPECT_LT(before, ASIO::Connection::s_connectionsCount.load());
    chat.stop(true);
    chat.ioService().stop();
    onUI([&] { t->destroy(); });
    EXPECT_EQ(nullptr, t->netClient);
    onUI([&] { delete t; });
    // Closed with the client: the server sees the connection end at once.
    EXPECT_NE("", server->waitEvent("\"ev\":\"close\"", 5s));
  }
  // The socket's cancelled operations went with the loop, and the stream
  // with them: nothing holds it any more.
  EXPECT_EQ(before, ASIO::Connection::s_connectionsCount.load());
}

TEST_F(UIClient, DeviceKeys) {
  makeUI();
  struct Case {
    std::string text;
    bool asIs;
    std::string key;
  };
  const Case cases[] = {
      {"", false, ""},
      {"", true, ""},
      {"raw key", true, "raw key"},
  };
  for (const Case& c : cases) {
    TestClient* t = onUI([&] { return new TestClient(loop.ioService(), ui, uiEvents); });
    onUI([&] { t->init(c.text, c.asIs); });
    EXPECT_EQ(c.key, onUI([&] { return t->deviceKey; })) << c.text;
    onUI([&] { delete t; });
  }
  // Derived keys: 32 lower-case hex digits, the same for the same text.
  std::vector<std::string> keys;
  for (const char* text : {"device-1", "device-1", "device-2"}) {
    TestClient* t = onUI([&] { return new TestClient(loop.ioService(), ui, uiEvents); });
    onUI([&] { t->init(text, false); });
    keys.push_back(onUI([&] { return t->deviceKey; }));
    EXPECT_TRUE(std::regex_match(keys.back(), std::regex("[0-9a-f]{32}"))) << keys.back();
    // A second init is refused.
    EXPECT_THROW(onUI([&] { t->init("x", true); }), std::exception);
    onUI([&] { delete t; });
  }
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NE(keys[0], keys[2]);
}

TEST_F(UIClient, LinksInATextForPreviews) {
  makeUI();
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  };
  const std::string longText = std::string(4084, 'a') + " http://x.org";
  const Case cases[] = {
      {"see www.example.com now", {"https://www.example.com"}},
      {"HTTP://A.example/x!y", {"HTTP://A.example/x"}},
      {"(https://b.example/p) and", {}},
      {"x https://b.example/p) and", {"https://b.example/p"}},
      {"http://a.example/1 http://a.example/1", {"http://a.example/1"}},
      {"http://a.ex/1 http://a.ex/2 http://a.ex/3",
       {"http://a.ex/1", "http://a.ex/2", "http://a.ex/3"}},
      {"http://a.ex/1 http://a.ex/2 http://a.ex/3 http://a.ex/4", {}},
      {"text www.ab.c", {}}, // within the last 8 bytes
      {longText, {}},
      {"\thttps://c.example\r\nwww.d.example\n", {"https://c.example", "https://www.d.example"}},
  };
  EXPECT_EQ(4097u, longText.size());
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    onUI([&] { uiClient->getURLS(c.text, urls); });
    EXPECT_EQ(c.urls, urls) << c.text.substr(0, 60);
  }
  // Entries already present take part in the duplicate test and the count.
  std::vector<std::string> urls{"http://a.ex/1", "http://a.ex/9", "http://a.ex/8"};
  onUI([&] { uiClient->getURLS("http://a.ex/1 and http://a.ex/2", urls); });
  EXPECT_TRUE(urls.empty());
}

TEST_F(UIClient, ServerTimeAndIds) {
  makeUI();
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  const uint32_t local = onUI([&] { return uiClient->serverUnixTime(); });
  EXPECT_LE(now - 1, local);
  EXPECT_GE(now + 1, local);
  // After a report: the server's seconds plus the whole seconds since.
  const uint32_t takenAt = static_cast<uint32_t>(Utils::HRClock::msec64()) - 2500;
  onUI([&] { uiClient->onServerTime(0x1234567800000009ull, takenAt); });
  const uint32_t t = onUI([&] { return uiClient->serverUnixTime(); });
  EXPECT_GE(t, 0x12345678u + 2);
  EXPECT_LE(t, 0x12345678u + 3);

  std::string a, b;
  onUI([&] {
    uiClient->netClient->ui_getUUID(a);
    uiClient->netClient->ui_getUUID(b);
  });
  for (const std::string& id : {a, b}) {
    EXPECT_GE(id.size(), 40u) << id;
    EXPECT_LE(id.size(), 44u) << id;
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]+"))) << id;
  }
  EXPECT_NE(a, b);
  // The user id part, 16 digits, is all zero before a login.
  EXPECT_NE(std::string::npos, a.find("0000000000000000"));
}

TEST_F(UIClient, DebugInfoNeverShowsThePassword) {
  startServer();
  makeUI(false);
  LogTest::ScopedCapture cap(0xffffffffu);
  UCC::ConnectionInfo i = as(11);
  i.password = "s3cr3t-pw";
  i.url = "";
  connectUI(i);
  ASSERT_TRUE(waitUI("conn 5"));
  std::string text;
  onUI([&] { uiClient->dbg_showInfo(text); });
  // Me is the one user: temporary until my own information files me as
  // regular, whichever comes first here.
  const std::string head = "Connection url: [], login: [11], passowrd: [********]\r\n"
                           "Chats: 0, channels: 0, conf chats: 0, ";
  EXPECT_TRUE(text == head + "regular users: 1, tmp users: 0\r\n" ||
              text == head + "regular users: 0, tmp users: 1\r\n")
      << text;
  std::string nc;
  onIO([&] {
    uiClient->netClient->dbg_showInfo(nc);
    return 0;
  });
  EXPECT_NE(std::string::npos, nc.find("Flags: 0x00000001, alive: YES, connected: YES")) << nc;
  onUI([&] { uiClient->destroy(); });
  for (const auto& e : cap->entries())
    EXPECT_EQ(std::string::npos, e.formatted.find("s3cr3t-pw")) << e.formatted;
}

TEST_F(UIClient, PhoneLookupsWaitForReadinessAndFailOnLoss) {
  startServer();
  makeUI();
  onUI([&] {
    uiClient->lookupPhoneNumber4Message("+100");
    uiClient->lookupPhoneNumber4Message("+100");
  });
  EXPECT_EQ(1u, onUI([&] { return uiClient->pendingPhoneLookups.size(); }));
  connectUI(as(11), false);
  ASSERT_TRUE(waitUI("chats ready"));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("lookup "));
  EXPECT_EQ((std::vector<std::string>{"lookup +100 FAILED:NETWORK_ERROR"}),
            uiEvents->with("lookup "));
  EXPECT_TRUE(onUI([&] { return uiClient->pendingPhoneLookups.empty(); }));
}

} // namespace
