// A chat's call: invitations as the chat takes them, starting, stopping and
// my state in the call against the scripted server, a restart after a
// reconnection, a busy answer, and the call moving with an upgrade to a
// group chat.

#include "UIClientSupport.h"

#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/Message.h"

namespace {

using namespace uitest;
using UCC::UI::AChat;
using UCC::UI::AChatInfo;
using UCP::ChatID;

class CallModel : public UIFixture {
protected:
  void TearDown() override {
    if (uiClient && server) disconnectUI();
    UIFixture::TearDown();
  }
  RecordingList* list() const { return static_cast<RecordingList*>(uiClient->chatsList); }
  AChat* showChat(const ChatID& id) {
    AChatInfo* info = new AChatInfo(id, id.type());
    info->lastActivity = 1;
    info->resolved = true;
    AChat* c = list()->syncChatInfo(info);
    info->release();
    return c;
  }
  AChat* startWithPeer() {
    startServer();
    addPeer(22);
    makeUI();
    connectUI(true);
    say(22, "hello");
    EXPECT_TRUE(waitUI("slot P:B:16 new "));
    return onUI([&] { return list()->findByChatID(p16); });
  }
  std::string callOf(const std::string& chatHex) {
    return server->command(R"({"cmd":"call","chat":")" + chatHex + "\"}");
  }
  const ChatID p16{11, 22};
  const std::string p16Hex = "0b000000000000001600000000000000";
};

// ---------------------------------------------------------------- invites

class TCCCall : public CallModel {};

TEST_F(TCCCall, InvitationsStartUpdateReplaceAndFinishTheChatsCall) {
  struct Step {
    uint64_t id;
    uint64_t edit;
    bool cancel;
    const char* slots; // the call slots this invitation gives, in order
    uint64_t current;  // the chat's call id after it (0: none)
  };
  const Step steps[] = {
      {7, 0, true, "", 0},                 // unknown cancel
      {7, 0, false, "call-started 7", 7},  // new call
      {7, 70, false, "call-started 7", 7}, // now started
      {7, 71, false, "call-updated", 7},   // an update
      {8, 0, true, "", 7},                 // a cancel of another call
      {9, 0, false, "call-started 9", 9},  // another call replaces it
      {9, 0, true, "", 0},                 // cancelled before it started
      {5, 50, false, "call-started 5", 5},
      {5, 50, true, "call-finished 5", 0},
  };
  makeUI();
  onIO([&] {
    uiClient->netClient->myUID = 11;
    return 0;
  });
  AChat* c = onUI([&] { return showChat(p16); });
  int n = 0;
  for (const Step& s : steps) {
    uiEvents->clear();
    onUI([&] {
      RefObj::Ptr<UCC::ConfInvite> i(new UCC::ConfInvite(), RefCounting::Adopt);
      i->chatId = p16;
      i->timestamp = s.id;
      i->editTimestamp = s.edit;
      i->cancelled = s.cancel;
      i->callUUID = "u" + std::to_string(s.id);
      i->callInfo = "{}";
      c->onConfInvite(i.get());
      return 0;
    });
    std::string got;
    for (const std::string& l : uiEvents->with("slot P:B:16 call"))
      got += (got.empty() ? "" : ", ") + l.substr(strlen("slot P:B:16 "));
    EXPECT_EQ(s.slots, got) << "step " << n;
    EXPECT_EQ(s.current, onUI([&] { return c->callInfo ? c->callInfo->invite->timestamp : 0; }))
        << "step " << n;
    ++n;
  }
}

TEST_F(TCCCall, AnUpgradeToAGroupMovesTheQueuedStartAction) {
  makeUI();
  onIO([&] {
    uiClient->netClient->myUID = 11;
    return 0;
  });
  onUI([&] {
    AChat* c = showChat(p16);
    UCC::UI::ACallInfo* call = c->startCall(nullptr);
    EXPECT_NE(nullptr, call);
    EXPECT_EQ(nullptr, c->startCall(nullptr)); // one at a time
    AChat* g = c->upgradeToGroup({33}, "team");
    EXPECT_NE(nullptr, g);
    EXPECT_EQ(nullptr, c->findAction(UCC::UI::StartCallAction::s_className));
    EXPECT_EQ(nullptr, c->startCallAction);
    UCC::UI::ChatAction* moved = g->findAction(UCC::UI::StartCallAction::s_className);
    EXPECT_NE(nullptr, moved);
    EXPECT_EQ(moved, g->startCallAction);
    EXPECT_EQ(g, moved->chat);
    EXPECT_EQ(22u, g->upgradeFromUID);
    return 0;
  });
}

// ---------------------------------------------------------------- server

TEST_F(TCCCall, AStartedCallIsAnnouncedAndAStopEndsIt) {
  AChat* c = startWithPeer();
  ASSERT_NE(nullptr, c);
  const size_t mark = server->eventCount();
  onUI([&] { return c->startCall(nullptr); });
  const std::string started = server->waitEvent("\"ev\":\"call-start\"", 10s, mark);
  ASSERT_FALSE(started.empty());
  const std::string id = testsupport::DPServer::field(started, "call");
  ASSERT_TRUE(waitUI("slot P:B:16 call-started " + id));
  EXPECT_EQ(id, std::to_string(onUI([&] { return c->callInfo->invite->timestamp; })));
  EXPECT_EQ(2u, onUI([&] { return c->callInfo->userCallState; }));
  EXPECT_FALSE(peers[22].ev->wait("conf-invite").empty());
  // My state goes to the others as a notice.
  onUI([&] {
    c->setCallState(UCC::UCS_JOINED);
    return 0;
  });
  const std::string note = peers[22].ev->wait("notification ");
  EXPECT_NE(std::string::npos,
            note.find(R"("type":"call_state", "call_id":)" + id + R"(, "state":"JOINED")"))
      << note;
  onUI([&] {
    c->stopCall(UCC::CER_REJECTED);
    return 0;
  });
  const std::string stop = server->waitEvent("\"ev\":\"call-stop\"", 10s, mark);
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ("REJECTED", testsupport::DPServer::field(stop, "reason"));
  ASSERT_TRUE(waitUI("slot P:B:16 call-finished " + id));
  EXPECT_EQ(nullptr, onUI([&] { return c->callInfo; }));
}

TEST_F(TCCCall, AReconnectionWhileJoinedStartsTheCallAgainInSyncMode) {
  AChat* c = startWithPeer();
  ASSERT_NE(nullptr, c);
  onUI([&] { return c->startCall(nullptr); });
  ASSERT_TRUE(waitUI("slot P:B:16 call-started "));
  onUI([&] {
    c->setCallState(UCC::UCS_JOINED);
    return 0;
  });
  drain();
  const size_t mark = server->eventCount();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("chats ready", 2));
  // The call stays (I am in it) and is started again from the new
  // connection: the server counts me in it, and the action is done.
  const std::string again = server->waitEvent("\"ev\":\"call-start\"", 10s, mark);
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(testsupport::waitFor([&] {
    return onUI([&] { return c->syncCallAction == nullptr && c->callInfo != nullptr; });
  }));
  EXPECT_EQ(0u, uiEvents->count("slot P:B:16 call-finished"));
  EXPECT_NE(std::string::npos, callOf(p16Hex).find("\"11\""));
}

TEST_F(TCCCall, ABusyAnswerReachesTheChatAndNoCallIsKept) {
  AChat* c = startWithPeer();
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(server->commandOk(R"({"cmd":"call-busy","code":486,"text":"Busy here"})"));
  onUI([&] { return c->startCall(nullptr); });
  ASSERT_TRUE(waitUI("slot P:B:16 call-fail 8001e6 Busy here"));
  EXPECT_EQ(nullptr, onUI([&] { return c->callInfo; }));
  EXPECT_EQ(nullptr, onUI([&] { return c->startCallAction; }));
  // The next start goes through.
  onUI([&] { return c->startCall(nullptr); });
  ASSERT_TRUE(waitUI("slot P:B:16 call-started "));
}

} // namespace
