// SMS conversations of the application against the scripted SPP server: each
// change of a conversation relayed once to its listener (none without one),
// the service's history page arriving one message a frame, the paging tables
// of both directions, and the number and recent-message helpers.

#include "SmsServerFixture.h"

namespace {

using namespace smstest;

// The limit of each wait for the recorder's lines (the polls' it replaced).
constexpr std::chrono::seconds kWaitLimit{20};

// Makes SMS chats that report to one recorder; its calls run on the UI loop.
class SmsMixer : public ChatsMixer::AChatsMixer {
public:
  explicit SmsMixer(ASIO::Processor& ui) : m_ui(ui) {}
  ~SmsMixer() override { replaceSoftPhoneClient(nullptr, true); }
  ChatsMixer::ASPChat* createSPChat(const std::string& number, uint32_t lastActivity) override {
    auto* chat =
        new softphone::SMSChat(spClient ? spClient->netClient() : nullptr, number, lastActivity);
    if (withListener) chat->setMessageListener(&recorder);
    return chat;
  }
  void io_postUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  bool withListener = true;
  SmsRecorder recorder;

private:
  ASIO::Processor& m_ui;
};

class SMSChatOnServer : public SmsServerTest {
protected:
  void TearDown() override {
    if (mixer)
      onUI([this] {
        delete mixer; // destroys the client and its chats
        mixer = nullptr;
        return 0;
      });
    spClient = nullptr;
    SmsServerTest::TearDown();
  }
  void start(const std::vector<StoredChat>& stored, bool withListener = true) {
    startServer();
    ASSERT_TRUE(server->commandOk(smsChatsCommand(stored))) << server->log();
    onUI([&] {
      mixer = new SmsMixer(ui);
      mixer->withListener = withListener;
      return 0;
    });
    connectClient(mixer);
  }
  softphone::SMSChat* chat(const std::string& number) {
    return dynamic_cast<softphone::SMSChat*>(waitChat(number));
  }
  std::vector<std::string> lines() { return mixer->recorder.lines.lines(); }
  // The lines from `from` on, once there are `from` + `n` (or the wait's
  // limit passed).
  std::vector<std::string> linesFrom(size_t from, size_t n) {
    mixer->recorder.lines.waitForCount(from + n, kWaitLimit);
    // The handler that wrote the last line has returned.
    onUI([] { return 0; });
    std::vector<std::string> l = lines();
    return std::vector<std::string>(l.begin() + std::min(from, l.size()), l.end());
  }
  // Loads the chat's one history page and waits for its end.
  void loadHistory(softphone::SMSChat* c) {
    const size_t before = lines().size();
    onUI([c] {
      c->reloadHistory(50);
      return 0;
    });
    ASSERT_TRUE(mixer->recorder.lines.waitForLine(
        [](const std::string& l) { return l.rfind("history ", 0) == 0; }, before, kWaitLimit))
        << server->log();
  }
  std::vector<std::string> pull(softphone::SMSChat* c, bool older, const std::string& fromText,
                                uint32_t count, bool* result = nullptr) {
    // In one turn of the UI loop: what the call itself reported, nothing
    // that the network delivered meanwhile.
    return onUI([&] {
      const size_t before = mixer->recorder.lines.size();
      uint64_t id = 999999999;
      for (auto* m = c->messages().first(); m; m = c->messages().next(m))
        if (m->sms.text == fromText) id = softphone::SMSChat::localId(m);
      const bool r = older ? c->pullHistoryTo(id, count) : c->pullHistoryFrom(id, count);
      if (result) *result = r;
      const std::vector<std::string> l = mixer->recorder.lines.lines();
      return std::vector<std::string>(l.begin() + before, l.end());
    });
  }
  // Sends elements to the client in one frame.
  void push(const std::string& xml) { send(xml); }

  SmsMixer* mixer = nullptr;
};

std::string incoming(const std::string& id, const std::string& remote, unsigned t,
                     const std::string& text, int status = 2, bool live = true) {
  return "<sms id=\"" + id + "\" local=\"15551234567\" remote=\"" + remote +
         "\" dir=\"in\" status=\"" + std::to_string(status) + "\" startTime=\"" +
         std::to_string(t) + "\" stopTime=\"" + std::to_string(t) + "\" text=\"" + text + "\"" +
         (live ? " live=\"yes\"" : "") + "/>";
}

TEST_F(SMSChatOnServer, EveryChangeReachesTheListenerOnce) {
  start({{"15550001111", 1000, numberedMessages(1, 3, 900)}});
  softphone::SMSChat* c = chat("15550001111");
  ASSERT_NE(c, nullptr) << server->log();
  loadHistory(c);
  // The page came one message a frame, each reported as loaded with history.
  EXPECT_EQ(linesFrom(0, 4), (std::vector<std::string>{"new t1 loaded", "new t2 loaded",
                                                       "new t3 loaded", "history 15550001111 3"}));
  // (The server's report may reach the test after its page reached the client.)
  ASSERT_FALSE(waitCmd("load-chat-history").empty());
  EXPECT_EQ(server->findEvents({"\"tag\":\"load-chat-history\""}).size(), 1u);

  // A live message, a change of its status, a message of mine confirmed by
  // the service with the stamp it had while pending, a deletion by the
  // service.
  push(incoming("x1", "15550001111", 1001, "hello"));
  EXPECT_EQ(linesFrom(4, 1), (std::vector<std::string>{"new hello live"}));
  push(incoming("x1", "15550001111", 1001, "hello", 7));
  EXPECT_EQ(linesFrom(5, 1), (std::vector<std::string>{"changed x1 7"}));
  const uint32_t seq = onUI([c] { return c->sendMessage("mine", std::string())->timestamp.seq; });
  std::vector<std::string> sent = linesFrom(6, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "sent mine 4294967295");
  EXPECT_EQ(onUI([this] { return mixer->recorder.pendingStamps.at(0); }),
            (uint64_t(0xFFFFFFFFu) << 32) | seq);
  const std::string smsCmd = waitCmd("send-sms");
  EXPECT_NE(smsCmd.find("\"text\":\"mine\""), std::string::npos) << smsCmd;
  onUI([c] {
    c->deleteMessage("h2");
    return 0;
  });
  EXPECT_EQ(linesFrom(7, 1), (std::vector<std::string>{"removed h2"}));
  EXPECT_EQ(lines().size(), 8u) << ::testing::PrintToString(lines());
}

TEST_F(SMSChatOnServer, WithoutListenerNothingIsRelayed) {
  start({{"15550001111", 1000, numberedMessages(1, 2, 900)}}, false);
  softphone::SMSChat* c = chat("15550001111");
  ASSERT_NE(c, nullptr) << server->log();
  onUI([c] {
    c->reloadHistory(50);
    return 0;
  });
  ASSERT_FALSE(waitCmd("load-chat-history").empty());
  ASSERT_TRUE(waitFor([&] { return onUI([c] { return c->up2date(); }); }));
  push(incoming("x1", "15550001111", 1001, "hello"));
  ASSERT_TRUE(waitFor([&] { return onUI([c] { return c->messages().last()->sms.id == "x1"; }); }));
  bool r = false;
  onUI([&] {
    r = c->pullHistoryTo(999999, 5);
    return 0;
  });
  EXPECT_TRUE(r);
  EXPECT_TRUE(lines().empty()) << ::testing::PrintToString(lines());
  EXPECT_EQ(nullptr, onUI([c] { return c->messageListener(); }));
}

TEST_F(SMSChatOnServer, PagingOlderAndNewer) {
  start({{"15550002222", 2000, numberedMessages(1, 6, 1000)}});
  softphone::SMSChat* c = chat("15550002222");
  ASSERT_NE(c, nullptr) << server->log();
  // Nothing known yet: a pull asks the service for a page and reports nothing.
  bool r = false;
  EXPECT_TRUE(pull(c, true, "", 5, &r).empty());
  EXPECT_TRUE(r);
  ASSERT_FALSE(waitCmd("load-chat-history").empty());
  // While that page is pending a pull reports nothing (checked in the same
  // turn of the UI loop, when the page has not arrived yet).
  onUI([&] {
    if (!c->pendingRequest()) return 0;
    const size_t before = mixer->recorder.lines.size();
    EXPECT_FALSE(c->pullHistoryTo(999999999, 5));
    EXPECT_EQ(mixer->recorder.lines.size(), before);
    return 0;
  });
  // The page's end is reported once the chat is up to date.
  ASSERT_TRUE(mixer->recorder.lines.waitForPrefix("history ", 1, kWaitLimit));
  EXPECT_TRUE(onUI([c] { return c->up2date(); }));
  EXPECT_EQ(linesFrom(0, 7).back(), "history 15550002222 6");
  const size_t base = lines().size();
  ASSERT_EQ(base, 7u);

  struct Row {
    bool older;
    std::string from; // "" names no message
    uint32_t count;
    bool result;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      // Older, newest first; an unknown id starts at the newest message.
      {true, "", 2, true, {"pulled t6", "pulled t5", "pulled-end 2 older"}},
      {true, "t4", 5, true, {"pulled t3", "pulled t2", "pulled t1", "pulled-end 3 older"}},
      {true, "t1", 5, false, {}}, // nothing older and all loaded
      {true, "t3", 0, false, {}},
      // Newer, oldest first; never from the newest, never from an unknown id.
      {false, "t4", 1, true, {"pulled t5", "pulled-end 1 newer"}},
      {false,
       "t2",
       9,
       true,
       {"pulled t3", "pulled t4", "pulled t5", "pulled t6", "pulled-end 4 newer"}},
      {false, "t6", 3, false, {}},
      {false, "", 3, false, {}},
      {false, "t1", 0, false, {}},
  };
  for (const Row& row : rows) {
    bool result = !row.result;
    EXPECT_EQ(pull(c, row.older, row.from, row.count, &result), row.lines)
        << (row.older ? "older" : "newer") << " from " << row.from << " count " << row.count;
    EXPECT_EQ(result, row.result) << row.from << " " << row.count;
  }
  EXPECT_EQ(server->findEvents({"\"tag\":\"load-chat-history\""}).size(), 1u);
}

TEST_F(SMSChatOnServer, OlderPullRunningOutAsksForMoreWithoutClosing) {
  // Two messages known (live, before any history), more on the service.
  start({{"15550003333", 3000, numberedMessages(1, 4, 1000)}});
  softphone::SMSChat* c = chat("15550003333");
  ASSERT_NE(c, nullptr) << server->log();
  push(incoming("h3", "15550003333", 1002, "t3") + incoming("h4", "15550003333", 1003, "t4"));
  ASSERT_EQ(linesFrom(0, 2), (std::vector<std::string>{"new t3 live", "new t4 live"}));
  bool r = false;
  EXPECT_EQ(pull(c, true, "", 5, &r), (std::vector<std::string>{"pulled t4", "pulled t3"}));
  EXPECT_TRUE(r);
  ASSERT_FALSE(waitCmd("load-chat-history").empty()) << "a page of 50 asked for";
  EXPECT_NE(waitCmd("load-chat-history").find("\"limit\":\"50\""), std::string::npos);
  // The page brings the older two as new messages and closes the load; the
  // known two are reported again by the service but not as new.
  EXPECT_EQ(linesFrom(4, 3),
            (std::vector<std::string>{"new t1 loaded", "new t2 loaded", "history 15550003333 4"}));
  EXPECT_EQ(pull(c, true, "t3", 5, &r),
            (std::vector<std::string>{"pulled t2", "pulled t1", "pulled-end 2 older"}));
}

TEST_F(SMSChatOnServer, NumbersAndRecentMessage) {
  const std::string msgs =
      R"([{"id":"a","text":"in-ok","dir":"in","status":2,"startTime":100,"local":"15551234567"},)"
      R"({"id":"b","text":"out-ok","dir":"out","status":2,"startTime":101,"local":"15551234567"},)"
      R"({"id":"c","text":"failed3","dir":"out","status":3,"startTime":102},)"
      R"({"id":"d","text":"failed4","dir":"out","status":4,"startTime":103}])";
  start(
      {{"15550004444", 200, msgs},
       {"15550005555", 300,
        R"([{"id":"e","text":"f","status":3,"startTime":1},{"id":"f","text":"g","status":4,"startTime":2}])"}});
  softphone::SMSChat* c = chat("15550004444");
  softphone::SMSChat* failed = chat("15550005555");
  ASSERT_NE(c, nullptr) << server->log();
  ASSERT_NE(failed, nullptr);
  loadHistory(c);
  loadHistory(failed);
  onUI([&] {
    using S = softphone::SMSChat;
    SPC::AChat::Message* in = c->messages().first();
    SPC::AChat::Message* out = c->messages().next(in);
    // The client shows the remote number as the chat's (formatted) number
    // and its own number formatted likewise.
    EXPECT_EQ(S::fromNumber(in), in->sms.remote);
    EXPECT_EQ(S::toNumber(in), in->sms.local);
    EXPECT_EQ(S::fromNumber(out), out->sms.local);
    EXPECT_EQ(S::toNumber(out), out->sms.remote);
    EXPECT_NE(in->sms.remote, in->sms.local);
    EXPECT_EQ(S::fromNumber(nullptr), "");
    EXPECT_EQ(S::toNumber(nullptr), "");
    SPP::Direction saved = in->sms.dir;
    in->sms.dir = SPP::DirUnknown;
    EXPECT_EQ(S::fromNumber(in), "");
    EXPECT_EQ(S::toNumber(in), "");
    in->sms.dir = saved;
    // The newest that did not fail, over any number of failed ones.
    EXPECT_EQ(c->recentMessage() ? c->recentMessage()->sms.text : "(none)", "out-ok");
    EXPECT_EQ(failed->recentMessage(), nullptr);
    return 0;
  });
}

} // namespace
