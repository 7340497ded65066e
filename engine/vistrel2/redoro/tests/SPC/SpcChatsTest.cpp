// SMS chats end to end against the scripted server: recent chats, a chat's
// history, sending while disconnected, read marks, delete and drop tasks
// repeated across reconnections, and the stale sweep.

#include "SpcTestClient.h"

#include "Log/Log.h"
#include "Log/LogCapture.h"

namespace {

using namespace spctest;

class SpcChats : public SpcServerTest {
protected:
  // A new session: the client connects again (bye, hello, register).
  void reconnect() {
    const size_t mark = server->eventCount();
    const size_t readies = numberReadies();
    onUI([this] {
      client->connect(client->connectInfo(), true);
      return 0;
    });
    ASSERT_FALSE(waitCmd("register", mark).empty());
    ASSERT_TRUE(waitEvent("number-ready", 20s, readies + 1));
    ASSERT_TRUE(waitState(4));
  }
  size_t numberReadies() { return client->events.countPrefix("number-ready"); }
  std::vector<std::string> texts(const std::string& number) {
    return onUI([this, number] {
      std::vector<std::string> out;
      SPC::AChat* c = client->chatList()->findChat(number);
      if (c)
        for (auto* m = c->messages().first(); m; m = c->messages().next(m))
          out.push_back(m->sms.id + ":" + m->sms.text);
      return out;
    });
  }
  static std::string sms(const std::string& id, const std::string& remote, unsigned t,
                         const std::string& text, const char* dir = "in", int status = 2,
                         const char* extra = "") {
    return "<sms id=\"" + id + "\" local=\"15551234567\" remote=\"" + remote + "\" dir=\"" + dir +
           "\" status=\"" + std::to_string(status) + "\" startTime=\"" + std::to_string(t) +
           "\" stopTime=\"" + std::to_string(t) + "\" text=\"" + text + "\" " + extra + "/>";
  }
};

TEST_F(SpcChats, RecentChatsAndHistory) {
  ready();
  onUI([this] {
    client->chatList()->loadRecent(20);
    client->chatList()->loadRecent(20); // refused: one request at a time
    return 0;
  });
  ASSERT_FALSE(waitCmd("load-recent-chats").empty());
  send("<chat remote=\"15550001111\" lastTime=\"100\"/><chat remote=\"15550002222\" "
       "lastTime=\"200\"/><chat-list-end count=\"2\" lastTime=\"200\"/>");
  ASSERT_TRUE(waitFor([&] {
    return onUI([this] { return (client->chatList()->flags() & SPC::AChatList::AllLoaded) != 0; });
  }));
  EXPECT_EQ(1u, count({"\"tag\":\"load-recent-chats\""}));
  onUI([this] {
    SPC::AChat* c = client->chatList()->startChat("+1 (555) 000-1111");
    EXPECT_EQ("15550001111", c->key());
    EXPECT_EQ("+1 555-000-1111", c->number());
    c->reloadHistory(30);
    return 0;
  });
  const std::string h = waitCmd("load-chat-history");
  EXPECT_NE(h.find("\"remote\":\"15550001111\""), std::string::npos);
  EXPECT_NE(h.find("\"limit\":\"30\""), std::string::npos);
  send(sms("a", "15550001111", 100, "one") + sms("c", "15550001111", 300, "three") +
       sms("b", "15550001111", 200, "two", "in", 2, "new=\"yes\"") +
       "<chat-history-end remote=\"15550001111\" count=\"3\" lastTime=\"300\"/>");
  ASSERT_TRUE(waitFor([&] {
    return onUI([this] { return client->chatList()->findChat("15550001111")->up2date(); });
  }));
  EXPECT_EQ((std::vector<std::string>{"a:one", "b:two", "c:three"}), texts("15550001111"));
  // Read marks: one per unread message.
  onUI([this] {
    SPC::AChat* c = client->chatList()->findChat("15550001111");
    EXPECT_EQ(1u, c->calcUnreadMessages());
    c->markAsReaded();
    EXPECT_FALSE(c->isHaveUnreadMessages());
    return 0;
  });
  const std::string mark = waitCmd("mark-sms");
  EXPECT_NE(mark.find("\"id\":\"b\""), std::string::npos);
}

TEST_F(SpcChats, MessageSentWhileDisconnectedGoesOutOnceAtReady) {
  startServer();
  makeClient();
  uint64_t ts = onUI([this] {
    SPC::AChat* c = client->chatList()->startChat("15550003333");
    return static_cast<uint64_t>(c->sendMessage("hello there", "")->timestamp.value());
  });
  connect(info());
  const std::string s = waitCmd("send-sms");
  ASSERT_FALSE(s.empty()) << server->log();
  EXPECT_NE(s.find("\"text\":\"hello there\""), std::string::npos);
  // A message received meanwhile goes before the unposted one.
  send(sms("x", "15550003333", 500, "incoming"));
  ASSERT_TRUE(waitFor([&] { return texts("15550003333").size() == 2; }));
  send(sms("m9", "15550003333", 400, "hello there", "out", 2));
  ASSERT_TRUE(waitFor([&] { return texts("15550003333").back() == "m9:hello there"; }));
  // The confirmation keeps its place (last), though its time is older.
  EXPECT_EQ((std::vector<std::string>{"x:incoming", "m9:hello there"}), texts("15550003333"));
  EXPECT_EQ(1u, count({"\"tag\":\"send-sms\""}));
  onUI([this, ts] {
    SPC::AChat* c = client->chatList()->findChat("15550003333");
    EXPECT_EQ(nullptr, c->findMessage(ts));
    EXPECT_EQ(400u, c->messages().last()->timestamp.time);
    return 0;
  });
}

TEST_F(SpcChats, DeleteAndDropRepeatedUntilConfirmed) {
  ready();
  onUI([this] {
    SPC::AChat* a = client->chatList()->startChat("15550004444");
    a->deleteMessage("d1");
    client->chatList()->startChat("15550005555")->dropChat();
    client->chatList()->startChat("15550006666")->dropChat();
    return 0;
  });
  ASSERT_TRUE(waitCount({"\"tag\":\"delete-sms\""}, 3));
  reconnect();
  ASSERT_TRUE(waitCount({"\"tag\":\"delete-sms\""}, 6));
  reconnect();
  ASSERT_TRUE(waitCount({"\"tag\":\"delete-sms\""}, 9));
  // Confirmations: the message, a chat drop naming its number, and one that
  // names none of them (it completes the oldest drop still waiting).
  send(sms("d1", "15550004444", 1, "", "in", 5) + sms("", "15550006666", 1, "", "in", 6) +
       sms("", "19999999999", 1, "", "in", 6));
  const size_t before = count({"\"tag\":\"delete-sms\""});
  SPC::NetClient* nc = onUI([this] { return client->netClient(); });
  ASSERT_TRUE(waitFor([&] { return onIO([nc] { return nc->tasks.empty(); }); }));
  reconnect();
  // Nothing waits any more: no delete-sms after the new registration (a
  // later command marks the end of what the registration wrote).
  const size_t mark = server->eventCount();
  onUI([this] {
    client->history()->markOldCall(999);
    return 0;
  });
  ASSERT_FALSE(waitCmd("chi-mark-old", mark).empty());
  EXPECT_EQ(before, count({"\"tag\":\"delete-sms\""}));
}

TEST_F(SpcChats, StaleMessagesSweptAtHistoryEnd) {
  ready();
  onUI([this] {
    client->chatList()->startChat("15550007777")->reloadHistory(50);
    return 0;
  });
  ASSERT_FALSE(waitCmd("load-chat-history").empty());
  send(sms("a", "15550007777", 1, "one") + sms("b", "15550007777", 2, "two") +
       "<chat-history-end remote=\"15550007777\" count=\"2\" lastTime=\"2\"/>");
  ASSERT_TRUE(waitFor([&] { return texts("15550007777").size() == 2; }));
  // The session is lost (the service forgot it): the client reconnects with
  // a new one after its back-off.
  const size_t readies = numberReadies();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"forget"})"));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitEvent("number-ready", 20s, readies + 1));
  ASSERT_TRUE(waitState(4));
  const size_t mark = server->eventCount();
  onUI([this] {
    client->chatList()->findChat("15550007777")->reloadHistory(50);
    return 0;
  });
  ASSERT_FALSE(waitCmd("load-chat-history", mark).empty());
  send(sms("b", "15550007777", 2, "two") +
       "<chat-history-end remote=\"15550007777\" count=\"1\" lastTime=\"2\"/>");
  ASSERT_TRUE(waitFor([&] { return texts("15550007777").size() == 1; }));
  EXPECT_EQ(std::vector<std::string>{"b:two"}, texts("15550007777"));
}

// A message whose text holds a control byte that XML forbids is refused by
// the writer: one FLT line says why, nothing malformed reaches the service,
// the connection stays up and the next message goes out.
class PhoneNumberWireClient : public SpcChats {};

TEST_F(PhoneNumberWireClient, RefusedTextLeavesTheConnectionUp) {
  ready();
  LogTest::ScopedCapture capture(Log::FLT);
  onUI([this] {
    SPC::AChat* c = client->chatList()->startChat("+1 (555) 000-4444");
    c->sendMessage("ring\x07\x1b[2J", "");
    c->sendMessage("after", "");
    return 0;
  });
  const std::string s = waitCmd("send-sms");
  ASSERT_FALSE(s.empty()) << server->log();
  EXPECT_NE(s.find("\"text\":\"after\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"remote\":\"15550004444\""), std::string::npos) << s;
  EXPECT_EQ(1u, count({"\"tag\":\"send-sms\""}));
  EXPECT_EQ(0u, count({"not-well-formed"}));
  EXPECT_EQ(4u, state());
  bool told = false;
  for (const std::string& t : capture->texts())
    told = told || t.find("control byte 0x07 in the text of attribute 'text'") != std::string::npos;
  EXPECT_TRUE(told);
}

// A hello the writer refuses (a name with an escape byte) is an error
// reported to the application, and no connection is tried: the service would
// not know a session that began without it.
TEST_F(PhoneNumberWireClient, RefusedHelloIsAnErrorAndNothingIsTried) {
  startServer();
  SPC::ConnectInfo i = info();
  i.myName = "Ann\x1b]0;title\x07";
  connect(i);
  ASSERT_TRUE(waitEvent("error 1 1 SPP:: control byte 0x1b")) << ::testing::PrintToString(events());
  EXPECT_EQ(unsigned(SPC::AClient::Disconnected), state());
  // The client connects once the name is fixed: its first upgrade is this
  // one, the hello the only one.
  connect(info());
  ASSERT_TRUE(waitState(SPC::AClient::Ready)) << server->log();
  EXPECT_EQ(1u, count({"\"ev\":\"upgrade\""}));
  EXPECT_EQ(1u, count({"\"tag\":\"hello\""}));
  EXPECT_NE(std::string::npos, server->waitEvent("\"tag\":\"hello\"").find("\"myName\":\"Ann\""));
  EXPECT_EQ(0u, count({"not-well-formed"}));
}

} // namespace
