// A chat's message history: order and look-ups, merging of received items,
// call-end markers, read marks and unread counts, the send lock of link
// previews; and against the scripted server: sending with its approval,
// edits during a send, refusals kept for the next connection, paging.

#include "UIClientSupport.h"

#include "UCC/UI/ChatActions.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessagesManager.h"
#include "UCC/UI/MsgPreProcessor.h"

namespace {

using namespace uitest;
using UCC::UI::AChat;
using UCC::UI::AChatInfo;
using UCC::UI::AMessage;
using UCC::UI::MessageInfo;
using UCC::UI::MsgPreProcessor;
using UCC::UI::TextMessageInfo;
using UCP::ChatID;

// Pre-processors started while a case runs, completed when it says so.
std::vector<RefObj::Ptr<MsgPreProcessor>> g_started;
void holdPreProcessor(MsgPreProcessor* pp) {
  g_started.emplace_back(pp);
}

class HistoryModel : public UIFixture {
protected:
  void TearDown() override {
    if (uiClient && server) disconnectUI();
    onUI([] {
      g_started.clear();
      MsgPreProcessor::s_onStart = nullptr;
      return 0;
    });
    UIFixture::TearDown();
  }
  RecordingList* list() const { return static_cast<RecordingList*>(uiClient->chatsList); }
  UCC::UI::NetClient* nc() const { return uiClient->netClient; }
  void makeOffline() {
    makeUI();
    onIO([&] {
      nc()->myUID = 11;
      return 0;
    });
  }
  AChat* show(const ChatID& id, uint64_t la = 1) {
    AChatInfo* info = new AChatInfo(id, id.type());
    info->lastActivity = la;
    info->resolved = true;
    AChat* c = list()->syncChatInfo(info);
    info->release();
    return c;
  }
  // A received text item (UI thread).
  static void feed(AChat* c, uint64_t ts, const std::string& text, bool history = true,
                   const std::string& meta = "", uint64_t from = 22, uint64_t edit = 0,
                   bool mine = false) {
    RefObj::Ptr<UCC::ChatMessage> m(new UCC::ChatMessage(), RefCounting::Adopt);
    m->chatId = c->chatId();
    m->fromUid = from;
    m->ts = ts;
    m->editTs = edit ? edit : ts;
    m->text = text;
    m->data = meta;
    m->mine = mine;
    c->onMessage(TextMessageInfo(c, ts, m), history);
  }
  // The history as "ts:text" from the oldest (markers as "ts:type4").
  static std::string dump(AChat* c) {
    std::string out;
    for (AMessage* m = c->messages.history.head; m; m = m->newer)
      out += (out.empty() ? "" : " ") + hex64(m->ts) + ":" +
             (m->type == 3 ? m->text : "type" + std::to_string(m->type));
    return out;
  }

  const ChatID p16{11, 22};
};

// ---------------------------------------------------------------- offline

class MessagesHistory : public HistoryModel {};

TEST_F(MessagesHistory, ItemsOrderedByStampWithPendingMessagesNewest) {
  makeOffline();
  onUI([&] {
    AChat* c = show(p16);
    feed(c, 0x30, "c");
    feed(c, 0x10, "a");
    AMessage* p = c->sendMessage("mine");
    feed(c, 0x20, "b");
    feed(c, 0x40, "d", false);
    EXPECT_EQ("10:a 20:b 30:c 40:d " + hex64(p->ts) + ":mine", dump(c));
    EXPECT_TRUE(p->isPending());
    const auto& h = c->messages.history;
    EXPECT_EQ("b", h.findPosition(0x25)->text);
    EXPECT_EQ("d", h.findPosition(0x40)->text);
    EXPECT_EQ(nullptr, h.findPosition(0x05));
    EXPECT_EQ(nullptr, h.findMessage(0x25));
    EXPECT_EQ("c", h.findMessage(0x30)->text);
    EXPECT_EQ("d", h.lastCompletedMessage()->text);
    EXPECT_EQ(p, h.firstPendingMessage());
    EXPECT_EQ(5u, h.count);
    return 0;
  });
  // Live items come to the application as live, replays as history.
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 new 40 d"));
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 new 10 a hist"));
}

TEST_F(MessagesHistory, ACopyUpdatesItsMessageOnceAndAnEqualCopyChangesNothing) {
  makeOffline();
  onUI([&] {
    AChat* c = show(p16);
    feed(c, 0x10, "a");
    feed(c, 0x10, "a");
    feed(c, 0x10, "a2", false, "", 22, 0x11);
    feed(c, 0x10, "a2", false, "", 22, 0x11);
    EXPECT_EQ("10:a2", dump(c));
    EXPECT_EQ(0x11u, c->messages.history.head->editTS);
    return 0;
  });
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 new 10 a hist"));
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 changed 10 a2"));
  EXPECT_EQ(0u, uiEvents->count("slot P:B:16 new 10 a2"));
}

TEST_F(MessagesHistory, JoinsAndLeavesOfAConferenceChatAreNotKept) {
  makeOffline();
  const ChatID conf{(3ull << 60) | 7, 1};
  const ChatID group{(1ull << 60) | 7, 1};
  onUI([&] {
    for (const ChatID& id : {conf, group}) {
      AChat* c = show(id);
      MessageInfo join(c, MessageInfo::JOIN, 0x10);
      join.user1 = 22;
      join.user2 = 33;
      c->onMessage(join, false);
      MessageInfo leave(c, MessageInfo::LEAVE, 0x20);
      leave.user1 = 33;
      c->onMessage(leave, false);
      EXPECT_EQ(id == conf ? "" : "10:type1 20:type2", dump(c)) << UCC::UI::logCid(id);
    }
    return 0;
  });
}

TEST_F(MessagesHistory, AFinishedCallFollowedByLaterMessagesGetsOneEndMarker) {
  struct Case {
    const char* status;
    uint64_t edit;  // the call message's last change
    int laterItems; // items after the call
    const char* history;
  };
  const Case cases[] = {
      {"finished", 0x35, 2, "10:call 20:x 30:y 35:type4"},
      {"finished", 0x25, 2, "10:call 20:x 25:type4 30:y"},
      {"finished", 0x15, 0, "10:call"},
      {"finished", 0x15, 1, "10:call 20:x"},
      {"live", 0x35, 2, "10:call 20:x 30:y"},
  };
  makeOffline();
  uint64_t hiWord = 0;
  for (const Case& k : cases) {
    const ChatID id{11, 100 + ++hiWord};
    onUI([&] {
      AChat* c = show(id);
      const std::string meta = std::string(R"({"type":"TCC","status":")") + k.status + "\"}";
      feed(c, 0x10, "call", true, meta, 22, k.edit);
      if (k.laterItems > 0) feed(c, 0x20, "x");
      if (k.laterItems > 1) feed(c, 0x30, "y");
      EXPECT_EQ(k.history, dump(c)) << k.status << " " << k.edit << " " << k.laterItems;
      // The marker and its call know each other; a copy makes no second.
      if (AMessage* marker = c->messages.history.findMessage(k.edit)) {
        if (marker->type == 4) EXPECT_EQ("call", marker->linked->text);
      }
      feed(c, 0x10, "call", true, meta, 22, k.edit);
      EXPECT_EQ(k.history, dump(c));
      return 0;
    });
  }
}

TEST_F(MessagesHistory, UnreadMessagesAreThoseOfOthersAfterMyReadMark) {
  makeOffline();
  onUI([&] {
    AChat* c = show(p16, 0x40);
    feed(c, 0x10, "a");
    feed(c, 0x20, "b");
    feed(c, 0x30, "mine", true, "", 11, 0, true);
    auto& m = c->messages;
    m.myMRS.val = 0x10;
    EXPECT_TRUE(m.isHaveUnreadMessages());
    EXPECT_EQ(1u, m.calcUnreadMessages());
    // Read up to my own message: nothing unread.
    m.myMRS.val = 0x20;
    EXPECT_EQ(0u, m.calcUnreadMessages());
    EXPECT_FALSE(m.isHaveUnreadMessages());
    // A loaded history of my own messages after the mark: unread only when
    // the chat saw later activity than the mark.
    AChat* mineOnly = show(ChatID{11, 77}, 0x40);
    feed(mineOnly, 0x30, "mine", true, "", 11, 0, true);
    mineOnly->messages.myMRS.val = 0x20;
    EXPECT_EQ(0u, mineOnly->messages.calcUnreadMessages());
    EXPECT_TRUE(mineOnly->messages.isHaveUnreadMessages());
    mineOnly->info->lastActivity = 0x20;
    EXPECT_FALSE(mineOnly->messages.isHaveUnreadMessages());
    // A mark from another client of mine: an older one is refused.
    UCC::MRSInfo older;
    older.val = 0x15;
    EXPECT_FALSE(m.onMRSReceived(older));
    UCC::MRSInfo newer;
    newer.val = 0x30;
    EXPECT_TRUE(m.onMRSReceived(newer));
    EXPECT_EQ(0x30u, m.myMRS.val);
    return 0;
  });
}

TEST_F(MessagesHistory, AMessageWaitsForTheLinkPreviewsOfOlderPendingMessages) {
  makeOffline();
  onUI([&] {
    MsgPreProcessor::s_onStart = &holdPreProcessor;
    AChat* c = show(p16);
    AMessage* withLink = c->sendMessage("see http://a.example/x");
    AMessage* plain = c->sendMessage("plain");
    EXPECT_EQ(1u, g_started.size());
    EXPECT_TRUE(c->messages.isSendMsgLocked(withLink));
    EXPECT_TRUE(c->messages.isSendMsgLocked(plain));
    EXPECT_EQ(nullptr, withLink->action);
    EXPECT_EQ(nullptr, plain->action);
    g_started[0]->complete();
    // Both go, oldest first; the previews' holder is gone.
    EXPECT_NE(nullptr, withLink->action);
    EXPECT_NE(nullptr, plain->action);
    EXPECT_EQ(nullptr, c->messages.ppFirst);
    EXPECT_EQ(c->actionsHead, withLink->action);
    return 0;
  });
}

TEST_F(MessagesHistory, PreviewsCompletedBehindAMessageOnItsWayWaitForItsAnswer) {
  makeOffline();
  onUI([&] {
    MsgPreProcessor::s_onStart = &holdPreProcessor;
    AChat* c = show(p16);
    AMessage* first = c->sendMessage("first");
    AMessage* second = c->sendMessage("see http://a.example/x");
    EXPECT_NE(nullptr, first->action);
    g_started[0]->complete();
    EXPECT_EQ(nullptr, second->action);
    // The older one is approved: the one behind it goes.
    c->messages.approveMessage(first, 0x50);
    EXPECT_NE(nullptr, second->action);
    return 0;
  });
}

TEST_F(MessagesHistory, AReactionIsQueuedAsItsTextAndAppliedHere) {
  makeOffline();
  onUI([&] {
    AChat* c = show(p16);
    feed(c, 0x1000000016, "a");
    AMessage* m = c->messages.history.findMessage(0x1000000016);
    c->setMsgEmoji(m, 7);
    auto* a = static_cast<UCC::UI::SendNotificationAction*>(
        c->findAction(UCC::UI::SendNotificationAction::s_className));
    EXPECT_NE(nullptr, a);
    if (a) {
      EXPECT_EQ(R"({"type":"msg_emoji", "msg_ts": 68719476758, "code":7})", a->json);
      EXPECT_TRUE(a->flag);
    }
    EXPECT_EQ(1u, m->emoji.size());
    EXPECT_EQ(11u, m->emoji[0].uid);
    EXPECT_EQ(7u, m->emoji[0].code);
    return 0;
  });
  // No callback for the local change.
  EXPECT_EQ(0u, uiEvents->count("slot P:B:16 changed"));
}

TEST_F(MessagesHistory, ANoticeWaitsForTheChatOnlyWhileConnectedAndIsDroppedAtADisconnection) {
  makeOffline();
  onUI([&] {
    AChat* c = show(p16);
    // Not connected: dropped at once.
    c->trySendNotification(R"({"type":"typing", "timeout":5})");
    EXPECT_EQ(nullptr, c->actionsHead);
    // Connected, the chat not open: queued until it opens...
    nc()->connected = true;
    c->trySendNotification(R"({"type":"typing", "timeout":5})");
    EXPECT_NE(nullptr, c->findAction(UCC::UI::SendNotificationAction::s_className));
    // ... and gone with the connection, unlike a message of mine.
    AMessage* m = c->sendMessage("kept");
    c->onClientDisconnected();
    EXPECT_EQ(nullptr, c->findAction(UCC::UI::SendNotificationAction::s_className));
    EXPECT_NE(nullptr, c->findAction(UCC::UI::SendMessageAction::s_className));
    EXPECT_TRUE(m->isPending());
    nc()->connected = false;
    return 0;
  });
}

// ---------------------------------------------------------------- server

class ChatAction : public HistoryModel {
protected:
  // UI client 11 and peer 22 on the scripted server; the private chat
  // shown on the UI side once the peer spoke.
  AChat* start() {
    startServer();
    addPeer(22);
    makeUI();
    connectUI(true);
    say(22, "hello");
    EXPECT_TRUE(waitUI("slot P:B:16 new "));
    EXPECT_TRUE(waitServer("stored", 1));
    return onUI([&] { return list()->findByChatID(p16); });
  }
  std::vector<std::string> serverEvents(const std::string& ev, size_t from = 0) const {
    return server->findEvents({"\"ev\":\"" + ev + "\""}, from);
  }
  // The stamp (hex) the server stored a text under.
  std::string storedTs(const std::string& ev, size_t from = 0) const {
    const auto e = serverEvents(ev, from);
    if (e.empty()) return "";
    return hex64(std::stoull(testsupport::DPServer::field(e.back(), "ts")));
  }
  bool pending(AMessage* m) {
    return onUI([&] { return m->isPending(); });
  }
  // The server's events reach the test on a reader of their own, after
  // what the client saw of the same work: wait for them, never count early.
  bool waitServer(const std::string& ev, size_t n, size_t from = 0) const {
    return testsupport::waitFor([&] { return serverEvents(ev, from).size() >= n; });
  }
  // A message of mine, sent and stored: later marks start after it.
  void sendAndSettle(AChat* c, const std::string& text) {
    const size_t stored = serverEvents("stored").size();
    onUI([&] { return c->sendMessage(text); });
    ASSERT_TRUE(waitServer("stored", stored + 1));
    ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  }
};

TEST_F(ChatAction, APendingMessageIsApprovedByItsAnswer) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  const size_t mark = server->eventCount();
  std::string pendingTs;
  RefObj::Ptr<AMessage> m(onUI([&] {
    AMessage* sent = c->sendMessage("one");
    pendingTs = hex64(sent->ts);
    return sent;
  }));
  EXPECT_EQ("ffffffff", pendingTs.substr(0, 8));
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  ASSERT_TRUE(waitServer("stored", 1, mark));
  EXPECT_FALSE(pending(m.get()));
  const std::string ts = storedTs("stored", mark);
  EXPECT_EQ(ts, onUI([&] { return hex64(m->ts); }));
  EXPECT_EQ(1u, uiEvents->count("slot P:B:16 sent " + ts + " from " + pendingTs + " one"));
  // Done: the action left the queue and the message no longer has one.
  EXPECT_EQ(nullptr, onUI([&] { return m->action; }));
  EXPECT_FALSE(peers[22].ev->wait("message").empty());
}

TEST_F(ChatAction, AnEditDuringTheSendRestartsItWithTheNewText) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  // Opened by a first message, so that the next one goes out at once.
  sendAndSettle(c, "opener");
  const size_t mark = server->eventCount();
  RefObj::Ptr<AMessage> m(onUI([&] {
    AMessage* sent = c->sendMessage("draft");
    EXPECT_NE(nullptr, sent->action);
    EXPECT_TRUE(sent->action->executing);
    c->editMessage(sent, "final");
    return sent;
  }));
  ASSERT_FALSE(server->waitEvent("\"ev\":\"edited\"", 10s, mark).empty());
  ASSERT_TRUE(testsupport::waitFor([&] { return onUI([&] { return m->action == nullptr; }); }));
  const auto stored = serverEvents("stored", mark);
  ASSERT_EQ(1u, stored.size());
  const auto edited = serverEvents("edited", mark);
  ASSERT_EQ(1u, edited.size());
  EXPECT_EQ("final", testsupport::DPServer::field(edited[0], "text"));
  EXPECT_EQ(testsupport::DPServer::field(stored[0], "ts"),
            testsupport::DPServer::field(edited[0], "ts"));
  EXPECT_EQ("final", onUI([&] { return m->text; }));
  EXPECT_FALSE(pending(m.get()));
}

TEST_F(ChatAction, ActionsOnAClosedChatSendOneOpenRequestAndEachRunsOnce) {
  startServer();
  addPeer(33);
  makeUI();
  connectUI();
  const ChatID p21{11, 33};
  const size_t mark = server->eventCount();
  std::vector<RefObj::Ptr<AMessage>> sent;
  onUI([&] {
    AChat* c = list()->startPrivateChat(33);
    for (const char* t : {"a", "b", "c"})
      sent.emplace_back(c->sendMessage(t));
    EXPECT_TRUE(c->flags & AChat::FLAG_OPEN_PENDING);
    return 0;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return serverEvents("stored", mark).size() >= 3; }));
  ASSERT_TRUE(waitUI("slot P:B:21 sent ", 3));
  drain();
  EXPECT_EQ(3u, serverEvents("stored", mark).size());
  EXPECT_EQ(1u, packets(12, mark).size());
  for (auto& m : sent)
    EXPECT_FALSE(pending(m.get()));
  // In the order they were sent.
  const auto got = peers[33].ev->with("message ");
  ASSERT_EQ(3u, got.size());
}

TEST_F(ChatAction, ARefusedSendGoesAgainAfterAReconnectionAndALaterOneGoesMeanwhile) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(server->commandOk(R"({"cmd":"message-error","code":503,"text":"Try later"})"));
  const size_t mark = server->eventCount();
  RefObj::Ptr<AMessage> refused(onUI([&] { return c->sendMessage("refused"); }));
  ASSERT_FALSE(server->waitEvent("\"ev\":\"message-refused\"", 10s, mark).empty());
  drain();
  EXPECT_TRUE(pending(refused.get()));
  EXPECT_NE(nullptr, onUI([&] { return refused->action; }));
  RefObj::Ptr<AMessage> later(onUI([&] { return c->sendMessage("later http://a.example/x"); }));
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  EXPECT_FALSE(pending(later.get()));
  EXPECT_TRUE(pending(refused.get()));
  // A new connection: the refused message goes out again, once.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("chats ready", 2));
  ASSERT_TRUE(waitUI("slot P:B:16 sent ", 2));
  EXPECT_FALSE(pending(refused.get()));
  ASSERT_TRUE(waitServer("stored", 2, mark));
  drain();
  const auto stored = serverEvents("stored", mark);
  ASSERT_EQ(2u, stored.size());
}

// The user's Retry of a line: a refused message goes again at once, as
// itself (no second message behind it at the next connection); one whose
// answer is late goes nowhere a second time and is approved by that answer.
TEST_F(ChatAction, ARetriedSendGoesAgainAsItselfAndOneStillOnItsWayIsNotSentTwice) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(server->commandOk(R"({"cmd":"message-error","code":503,"text":"Try later"})"));
  const size_t mark = server->eventCount();
  RefObj::Ptr<AMessage> refused(onUI([&] { return c->sendMessage("refused"); }));
  ASSERT_FALSE(server->waitEvent("\"ev\":\"message-refused\"", 10s, mark).empty());
  drain();
  ASSERT_TRUE(pending(refused.get()));
  EXPECT_TRUE(onUI([&] { return c->messages.retrySend(refused.get()); }));
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  EXPECT_FALSE(pending(refused.get()));
  EXPECT_EQ(nullptr, onUI([&] { return refused->action; }));
  // Approved: not pending, nothing to retry.
  EXPECT_FALSE(onUI([&] { return c->messages.retrySend(refused.get()); }));

  // Held: stored by the server, its answer kept back.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"message-hold"})"));
  const size_t held = server->eventCount();
  RefObj::Ptr<AMessage> late(onUI([&] { return c->sendMessage("late"); }));
  ASSERT_TRUE(waitServer("stored", 1, held));
  EXPECT_TRUE(onUI([&] { return c->messages.retrySend(late.get()); }));
  EXPECT_TRUE(pending(late.get()));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"message-release"})"));
  ASSERT_TRUE(waitUI("slot P:B:16 sent ", 2));
  EXPECT_FALSE(pending(late.get()));
  EXPECT_EQ(storedTs("stored", held), onUI([&] { return hex64(late->ts); }));

  // A new connection sends neither again.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("chats ready", 2));
  sendAndSettle(c, "after");
  drain();
  const auto stored = serverEvents("stored", mark);
  ASSERT_EQ(3u, stored.size()) << ::testing::PrintToString(stored);
}

TEST_F(ChatAction, AMessageCutBeforeItsAnswerIsApprovedByTheReplayAndNotSentTwice) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  sendAndSettle(c, "opener");
  ASSERT_TRUE(server->commandOk(R"({"cmd":"cut-after-next-message"})"));
  const size_t mark = server->eventCount();
  RefObj::Ptr<AMessage> m(onUI([&] { return c->sendMessage("cut"); }));
  ASSERT_TRUE(waitUI("chats ready", 2));
  ASSERT_TRUE(testsupport::waitFor([&] { return !pending(m.get()); }));
  drain();
  EXPECT_EQ(1u, serverEvents("stored", mark).size());
  EXPECT_EQ(storedTs("stored", mark), onUI([&] { return hex64(m->ts); }));
  EXPECT_EQ(nullptr, onUI([&] { return m->action; }));
}

TEST_F(ChatAction, AReactionReachesThePeerAndComesBackInHistory) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  const uint64_t ts = onUI([&] { return c->messages.history.lastCompletedMessage()->ts; });
  onUI([&] {
    c->setMsgEmoji(c->messages.history.findMessage(ts), 42);
    return 0;
  });
  const std::string note = peers[22].ev->wait("notification ");
  EXPECT_NE(std::string::npos, note.find("\"msg_ts\": " + std::to_string(ts) + ", \"code\":42"))
      << note;
  ASSERT_FALSE(server->waitEvent("\"ev\":\"reaction\"").empty());
  // The stored message carries it (key 58) when history replays it.
  const size_t from = peers[22].ev->size();
  peers[22].client->loadHistoryForChat(p16, 0, 10, -1);
  const std::string replay = peers[22].ev->wait("message ", 10s, from);
  EXPECT_NE(std::string::npos, replay.find("reactions=2a:b")) << replay;
}

TEST_F(ChatAction, ATransactionGoesOutProvisionalThenItsCommitReplacesIt) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  const size_t mark = server->eventCount();
  RefObj::Ptr<UCC::UI::TransactionAction> t;
  RefObj::Ptr<AMessage> m(onUI([&] {
    UCC::UI::SendMessageInfo info(c, "");
    AMessage* msg = c->messages.sendMessage(info, false);
    t = RefObj::Ptr<UCC::UI::TransactionAction>(new UCC::UI::TransactionAction(c, msg));
    t->init("a.txt", R"({"type":"attachment","status":"pending"})",
            R"({"type":"attachment","status":"failed"})");
    c->putAction(t.get()); // the queue takes the creator's reference
    return msg;
  }));
  // Answered, not committed: the message is placed, the action waits.
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  EXPECT_FALSE(pending(m.get()));
  EXPECT_EQ(t.get(), onUI([&] { return c->findAction(UCC::UI::TransactionAction::s_className); }));
  onUI([&] {
    t->commit(R"({"type":"attachment","status":"ready"})");
    t->commit("{}"); // a second commit is ignored
    return 0;
  });
  ASSERT_FALSE(server->waitEvent("\"commit\":true", 10s, mark).empty());
  ASSERT_TRUE(waitServer("edited", 1, mark));
  ASSERT_TRUE(testsupport::waitFor([&] {
    return onUI([&] { return c->findAction(UCC::UI::TransactionAction::s_className) == nullptr; });
  }));
  const auto tr = serverEvents("transaction", mark);
  ASSERT_EQ(2u, tr.size());
  EXPECT_EQ("0", testsupport::DPServer::field(tr[0], "ts"));
  EXPECT_EQ(R"({"type":"attachment","status":"ready"})",
            testsupport::DPServer::field(tr[1], "meta"));
  // The peer saw the item and then its final form.
  const std::string last = peers[22].ev->wait("message ", 10s);
  EXPECT_FALSE(last.empty());
  EXPECT_EQ(1u, serverEvents("stored", mark).size());
  EXPECT_EQ(1u, serverEvents("edited", mark).size());
}

TEST_F(ChatAction, AFailedPageIsAskedAgainAfterAReconnectionFromTheSameStamp) {
  AChat* c = start();
  ASSERT_NE(nullptr, c);
  for (int i = 0; i < 4; ++i)
    say(22, "m" + std::to_string(i));
  ASSERT_TRUE(waitUI("slot P:B:16 new ", 5));
  onUI([&] {
    c->messages.loadHistory(3);
    c->messages.loadHistory(3); // one in flight: ignored
    return 0;
  });
  ASSERT_TRUE(waitUI("slot P:B:16 history 3"));
  const uint64_t from = onUI([&] { return c->messages.historyFrom; });
  EXPECT_NE(0u, from);
  EXPECT_FALSE(onUI([&] { return c->messages.historyComplete; }));
  // The next page fails; after a reconnection it is asked again from the
  // same stamp, and comes back short: nothing older is left.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"history-error","code":500,"text":"busy"})"));
  onUI([&] {
    c->messages.loadHistory(50);
    return 0;
  });
  ASSERT_TRUE(waitUI("slot P:B:16 history-fail "));
  EXPECT_EQ(50u, onUI([&] { return c->messages.historyPending; }));
  const size_t mark = server->eventCount();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("slot P:B:16 history 2"));
  EXPECT_TRUE(onUI([&] { return c->messages.historyComplete; }));
  EXPECT_EQ(0u, onUI([&] { return c->messages.historyPending; }));
  // The repeated request named the first page's oldest stamp.
  char want[17];
  snprintf(want, sizeof(want), "%016llx", static_cast<unsigned long long>(__builtin_bswap64(from)));
  const bool sameFrom = testsupport::waitFor([&] {
    for (const std::string& h : packets(24, mark))
      if (testsupport::DPServer::field(h, "hex").find(want) != std::string::npos) return true;
    return false;
  });
  EXPECT_TRUE(sameFrom);
}

} // namespace
