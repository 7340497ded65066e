// The resolver against the scripted chat server: events wait for the chats
// they name and keep their order, failed answers are retried and end in an
// error and a disconnection, a reconnection asks again for known chats, and
// users asked for on their own are resolved.

#include "UIClientSupport.h"

#include "UCC/Chat.h"
#include "UCC/UI/ResolveRequest.h"

#include <future>

namespace {

using namespace uitest;
using UCP::ChatID;

std::string chatIdHex(const ChatID& id) {
  uint8_t b[16];
  id.save(b);
  return testsupport::DPServer::hex(b, 16);
}

class UIResolver : public UIFixture {
protected:
  UCC::UI::Resolver* resolver() const { return uiClient->netClient->resolver.get(); }
  // The server's resolve events from event index `from`.
  std::vector<std::string> resolveEvents(size_t from = 0) const {
    return server->findEvents({"\"ev\":\"resolve\""}, from);
  }
};

TEST_F(UIResolver, AnUnknownChatHoldsBackLaterEventsUntilItsAnswer) {
  startServer();
  addPeer(22);
  addPeer(44);
  makeUI();
  connectUI();
  const ChatID known(11, 22), unknown(11, 44);
  // The first message makes chat (11, 22) known.
  say(22, "first");
  ASSERT_TRUE(waitUI("msg P:B:16 first"));
  EXPECT_EQ(1u, uiEvents->count("ci chats P:B:16 "));
  // The next resolve answer is held: a message in an unknown chat waits,
  // and so does a later one in the known chat.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"resolve-answer","mode":"hold"})"));
  const size_t mark = server->eventCount();
  say(44, "second");
  ASSERT_FALSE(server->waitEvent("\"ev\":\"resolve\"", 10s, mark).empty());
  say(22, "third");
  // Both messages are queued: the unknown chat's unlock task and message,
  // the unlock task of its member 44 (asked for with the chat), the known
  // chat's message.
  ASSERT_TRUE(
      testsupport::waitFor([&] { return onIO([&] { return resolver()->taskCount(); }) == 4; }));
  drain();
  EXPECT_EQ(1u, uiEvents->count("msg "));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"resolve-release"})"));
  ASSERT_TRUE(waitUI("msg ", 3));
  const auto msgs = ui_with("msg ");
  EXPECT_EQ(0u, msgs[1].find("msg P:B:2C second")) << msgs[1];
  EXPECT_EQ(0u, msgs[2].find("msg P:B:16 third")) << msgs[2];
  // The unknown chat reached the list before its message.
  const auto lines = uiEvents->lines();
  const auto info = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.compare(0, 15, "ci chats P:B:2C") == 0;
  });
  const auto msg = std::find(lines.begin(), lines.end(), msgs[1]);
  EXPECT_LT(info - lines.begin(), msg - lines.begin());
  (void)known;
  (void)unknown;
  disconnectUI();
}

TEST_F(UIResolver, ThreeEmptyAnswersEndInTheErrorAndADisconnection) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI();
  onIO([&] {
    resolver()->retryDelayMs = 5;
    return 0;
  });
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"resolve-answer","answers":[{"mode":"empty"},{"mode":"empty"},{"mode":"empty"}]})"));
  const size_t mark = server->eventCount();
  say(22, "lost");
  ASSERT_TRUE(waitUI("conn 0"));
  EXPECT_EQ((std::vector<std::string>{"error Resolve objects 1 Zero objects was resolved"}),
            ui_with("error "));
  EXPECT_TRUE(testsupport::waitFor([&] { return resolveEvents(mark).size() == 3; }));
  EXPECT_EQ(0u, uiEvents->count("msg "));
  drain();
  // The cycle's busy mark went away with the connection.
  EXPECT_EQ(0, onUI([&] { return uiClient->busyCount; }));
  EXPECT_EQ(0u, onIO([&] { return resolver()->taskCount(); }));
}

TEST_F(UIResolver, TwoFailuresThenASuccessDeliver) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI();
  onIO([&] {
    resolver()->retryDelayMs = 5;
    return 0;
  });
  ASSERT_TRUE(server->commandOk(R"({"cmd":"resolve-answer","answers":[{"mode":"error","code":503,)"
                                R"("text":"Busy"},{"mode":"empty"}]})"));
  say(22, "late");
  ASSERT_TRUE(waitUI("msg P:B:16 late"));
  EXPECT_EQ(0u, onIO([&] { return resolver()->failedCount(); }));
  EXPECT_TRUE(ui_with("error ").empty());
  drain();
  EXPECT_EQ(0, onUI([&] { return uiClient->busyCount; }));
  disconnectUI();
}

TEST_F(UIResolver, AReconnectionAsksAgainForKnownChats) {
  startServer();
  addPeer(22);
  makeUI();
  connectUI(true);
  say(22, "hello");
  ASSERT_TRUE(waitUI("msg P:B:16 hello"));
  const size_t mark = server->eventCount();
  // The newest link is the UI client's.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("conn 5", 2));
  ASSERT_FALSE(server->waitEvent("\"ev\":\"resolve\"", 10s, mark).empty());
  const auto asked = resolveEvents(mark);
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked[0].find(chatIdHex(ChatID(11, 22))), std::string::npos) << asked[0];
  // Resolved again from its fresh record (unchanged: no new UI copy).
  EXPECT_TRUE(testsupport::waitFor([&] {
    return onIO([&] {
      UCC::UI::AChatInfo* c = resolver()->findChat(ChatID(11, 22));
      return c && c->resolved && resolver()->unresolvedChatCount() == 0;
    });
  }));
  EXPECT_EQ(1u, uiEvents->count("ci chats P:B:16 "));
  disconnectUI();
}

TEST_F(UIResolver, AUserAskedForAloneIsResolved) {
  startServer();
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"directory","users":[{"uid":99,"name":"Nine","phone":"+199"}]})"));
  makeUI();
  connectUI();
  const size_t mark = server->eventCount();
  onIO([&] { return resolver()->requestUser(99) != nullptr; });
  ASSERT_TRUE(waitUI("user 99 [Nine] phone=+199"));
  // The server's event line may come after its answer reached the client.
  ASSERT_FALSE(server->waitEvent("\"ev\":\"resolve\"", 10s, mark).empty());
  const auto asked = resolveEvents(mark);
  ASSERT_EQ(1u, asked.size());
  EXPECT_NE(asked[0].find(R"("users":["99"],"chats":[])"), std::string::npos) << asked[0];
  EXPECT_TRUE(ui_with("error ").empty());
  disconnectUI();
}

TEST_F(UIResolver, TheSignedInUserIsShownAtOnce) {
  startServer();
  makeUI();
  connectUI();
  ASSERT_TRUE(waitUI("user 11 "));
  EXPECT_TRUE(onIO([&] { return resolver()->me() != nullptr && resolver()->me()->unlocked; }));
  disconnectUI();
}

// Bit 0 of the client flags asks for the members of chats too; a user
// asked for on his own (a sender, an invitation's peer) is sent whatever
// the flags, or a client without the bit could never resolve him and would
// drop a healthy session for it.
class ResolveFlags : public UIResolver {
protected:
  void check(uint32_t flags);
};

void ResolveFlags::check(uint32_t flags) {
  {
    startServer();
    ASSERT_TRUE(server->commandOk(
        R"({"cmd":"directory","users":[{"uid":99,"name":"Nine"},{"uid":22,"name":"Two"}],)"
        R"("chats":[{"cid":")" +
        chatIdHex(ChatID(0x1000000000000077ull, 0x88)) +
        R"(","version":3,"title":"Room","members":[11,22]}]})"));
    makeUI(true, flags);
    connectUI();
    onIO([&] {
      resolver()->retryDelayMs = 5;
      return 0;
    });
    // A user asked for on his own.
    size_t mark = server->eventCount();
    onIO([&] { return resolver()->requestUser(99) != nullptr; });
    ASSERT_TRUE(waitUI("user 99 [Nine]"));
    ASSERT_FALSE(server->waitEvent("\"ev\":\"resolve\"", 10s, mark).empty());
    auto asked = resolveEvents(mark);
    ASSERT_EQ(1u, asked.size());
    EXPECT_NE(asked[0].find(R"("users":["99"],"chats":[])"), std::string::npos) << asked[0];
    // A chat asked for: its members only with bit 0.
    mark = server->eventCount();
    onIO(
        [&] { return resolver()->requestChat(ChatID(0x1000000000000077ull, 0x88), 0) != nullptr; });
    ASSERT_TRUE(testsupport::waitFor([&] {
      return onIO([&] {
        UCC::UI::AChatInfo* c = resolver()->findChat(ChatID(0x1000000000000077ull, 0x88));
        return c && c->resolved;
      });
    }));
    // The server's event lines come on a reader of their own, after its
    // answers: waited for with the bit, after a barrier without it.
    const auto memberAsked = [&] {
      for (const std::string& e : resolveEvents(mark))
        if (e.find(R"("22")") != std::string::npos) return true;
      return false;
    };
    if (flags == 1) {
      EXPECT_TRUE(testsupport::waitFor(memberAsked))
          << ::testing::PrintToString(resolveEvents(mark));
    } else {
      ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
      drain();
      EXPECT_FALSE(memberAsked()) << ::testing::PrintToString(resolveEvents(mark));
    }
    EXPECT_EQ(flags == 1, onIO([&] {
                UCC::UI::ANetUserInfo* u = resolver()->findUser(22);
                return u && u->resolved;
              }));
    EXPECT_TRUE(ui_with("error ").empty());
    disconnectUI();
  }
}

TEST_F(ResolveFlags, BitZeroSet) {
  check(1);
}

TEST_F(ResolveFlags, BitZeroClear) {
  check(0);
}

} // namespace
