// The chats mixer with a soft-phone client connected to the scripted SPP
// server: the recent list placed with its ties, a page that waits for the
// server's list, re-placement on new messages, a removal the application
// sees before the entry goes, and a replaced client whose network thread
// goes on receiving but reaches the mixer no more.

#include "ChatsMixer/AChatsMixer.h"
#include "ChatsMixer/SPAdapters.h"

#include "SpcTestClient.h"
#include "support/Transcript.h"

#include <boost/asio/post.hpp>

#include <string>
#include <vector>

namespace {

using namespace ChatsMixer;
using namespace spctest;

// The application's mixer: its calls run on the UI loop, in order.
class UIMixer : public AChatsMixer {
public:
  explicit UIMixer(ASIO::Processor& ui) : m_ui(ui) {}
  void io_postUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onChatAdded(AChatProxy* c, uint32_t position) override {
    log.add("added " + name(c) + " " + std::to_string(position));
  }
  void onChatMoved(AChatProxy* c, uint32_t position) override {
    log.add("moved " + name(c) + " " + std::to_string(position));
  }
  void onChatUpdated(AChatProxy* c) override { log.add("updated " + name(c)); }
  void onChatRemoved(AChatProxy* c) override {
    log.add("removed " + name(c) + (c->spChat ? " with chat" : " without chat"));
  }
  void onRecentLoaded(uint32_t count) override { log.add("loaded " + std::to_string(count)); }
  static std::string name(AChatProxy* c) { return c->spChat ? c->spChat->key() : "?"; }
  // Keys from head to tail, in Unix seconds.
  std::vector<unsigned> keys() const {
    std::vector<unsigned> out;
    for (AChatProxy* c = head; c; c = c->next)
      out.push_back(static_cast<unsigned>(c->laTime() >> 32));
    return out;
  }

  // Written on the UI loop, waited for from the test's thread.
  testsupport::Transcript log;

private:
  ASIO::Processor& m_ui;
};

class ChatsMixerOnServer : public SpcServerTest {
protected:
  void TearDown() override {
    if (mixer)
      onUI([this] {
        delete mixer;
        mixer = nullptr;
        return 0;
      });
    SpcServerTest::TearDown();
  }
  // The mixer and its soft-phone client, connected; the page of the first
  // loadMore waits for the server's recent list.
  void start() {
    startServer();
    const SPC::ConnectInfo i = info();
    onUI([&] {
      mixer = new UIMixer(ui);
      spClient = new ASPClient(io.ioService(), mixer);
      mixer->replaceSoftPhoneClient(spClient, true);
      spClient->init();
      spClient->connect(i, false);
      mixer->loadMore(20);
      return 0;
    });
  }
  std::vector<std::string> log() { return mixer->log.lines(); }
  std::vector<unsigned> keys() {
    return onUI([this] { return mixer->keys(); });
  }
  // Waits until the log has n lines, then returns them from `from` on.
  std::vector<std::string> logFrom(size_t from, size_t n) {
    mixer->log.waitForCount(n, std::chrono::seconds(20));
    // The handler that wrote the last line has returned, and what it posted
    // (an entry's deletion) runs before the test's next call on the loop.
    onUI([] { return 0; });
    std::vector<std::string> l = log();
    return std::vector<std::string>(l.begin() + std::min(from, l.size()), l.end());
  }
  static std::string sms(const std::string& id, const std::string& remote, unsigned t,
                         int status = 2) {
    return "<sms id=\"" + id + "\" local=\"15551234567\" remote=\"" + remote +
           "\" dir=\"in\" status=\"" + std::to_string(status) + "\" startTime=\"" +
           std::to_string(t) + "\" stopTime=\"" + std::to_string(t) + "\" text=\"hi\"/>";
  }
  static std::string chat(const std::string& remote, unsigned lastTime) {
    return "<chat remote=\"" + remote + "\" lastTime=\"" + std::to_string(lastTime) + "\"/>";
  }
  // Sends a frame to the client and waits until the client has taken it:
  // the client acknowledges when idle, so the test asks for acks until one
  // covers the frame (then the frame's work is done on the network thread).
  void sendTaken(SPC::AClient* to, const std::string& xml) {
    std::string escaped;
    for (char c : xml) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    const std::string answer = server->command("{\"cmd\":\"send\",\"xml\":\"" + escaped + "\"}");
    const uint64_t id = DPServer::uintField(answer, "id");
    ASSERT_NE(0u, id) << answer;
    auto covered = [id](const std::string& l) {
      return l.find("\"ev\":\"ack\"") != std::string::npos && DPServer::uintField(l, "lrfId") >= id;
    };
    SPC::NetClient* nc = to->netClient();
    ASSERT_TRUE(waitFor([&] {
      nc->post([](SPC::NetClient* n) { n->io_forceACK(); });
      return !server->waitEvent(covered, 200ms).empty();
    }));
  }
  // Whatever the client's network thread did with what it received has
  // been posted, and whatever was posted has run.
  void settle() {
    onIO([] { return 0; });
    onUI([] { return 0; });
  }

  UIMixer* mixer = nullptr;
  ASPClient* spClient = nullptr;
};

TEST_F(ChatsMixerOnServer, RecentListPlacedPagedAndReplaced) {
  start();
  ASSERT_FALSE(waitCmd("load-recent-chats").empty()) << server->log();
  EXPECT_EQ(AChatsMixer::PL_SOFT_PHONE, onUI([this] { return mixer->pendingLoads; }));
  EXPECT_FALSE(onUI([this] { return mixer->isAllChatsLoaded(); }));
  // A second page while the first is open is refused.
  onUI([this] {
    mixer->loadMore(20);
    return 0;
  });
  send("<chat remote=\"15550000001\" lastTime=\"100\"/>"
       "<chat remote=\"15550000002\" lastTime=\"300\"/>"
       "<chat remote=\"15550000003\" lastTime=\"200\"/>"
       "<chat remote=\"15550000004\" lastTime=\"200\"/>"
       "<chat-list-end count=\"4\" lastTime=\"300\"/>");
  // Placement: newest first, an equal key behind the ones already there.
  EXPECT_EQ((std::vector<std::string>{"added 15550000001 0", "added 15550000002 0",
                                      "added 15550000003 1", "added 15550000004 2", "loaded 4"}),
            logFrom(0, 5));
  EXPECT_EQ((std::vector<unsigned>{300, 200, 200, 100}), keys());
  EXPECT_TRUE(onUI([this] { return mixer->isAllChatsLoaded(); }));
  EXPECT_EQ(1u, count({"\"tag\":\"load-recent-chats\""}));

  // The server's newer activity moves an entry up: to the front, or behind an equal key.
  send(chat("15550000001", 400));
  EXPECT_EQ((std::vector<std::string>{"moved 15550000001 0"}), logFrom(5, 6));
  send(chat("15550000004", 300));
  EXPECT_EQ((std::vector<std::string>{"moved 15550000004 2"}), logFrom(6, 7));
  EXPECT_EQ((std::vector<unsigned>{400, 300, 300, 200}), keys());
  // An older time changes nothing.
  send(chat("15550000002", 250));
  // A new number's chat goes behind its equals.
  send(chat("15550000005", 300));
  EXPECT_EQ((std::vector<std::string>{"added 15550000005 3"}), logFrom(7, 8));

  // A deletion that leaves the chat without messages removes it. The
  // application sees the entry with its chat; the entry itself is deleted by
  // a posted call.
  const size_t entries = onUI([this] { return mixer->chatsById.size(); });
  send(sms("s3", "15550000005", 300, 6));
  EXPECT_EQ((std::vector<std::string>{"removed 15550000005 with chat"}), logFrom(8, 9));
  EXPECT_EQ(entries - 1, onUI([this] { return mixer->chatsById.size(); }));
  EXPECT_EQ((std::vector<unsigned>{400, 300, 300, 200}), keys());

  // Replaced by a new client (the old one kept and still connected): every
  // soft-phone entry goes; what the old client receives afterwards reaches
  // the mixer no more.
  ASPClient* old = spClient;
  onUI([this] {
    spClient = new ASPClient(io.ioService(), mixer);
    mixer->replaceSoftPhoneClient(spClient, false);
    spClient->init();
    return 0;
  });
  const std::vector<std::string> removed = logFrom(9, 13);
  EXPECT_EQ(4u, removed.size());
  for (const std::string& r : removed)
    EXPECT_EQ(0u, r.find("removed ")) << r;
  EXPECT_TRUE(onUI([this] { return mixer->head == nullptr && mixer->chatsById.empty(); }));
  const size_t lines = log().size();
  sendTaken(old,
            chat("15550000006", 500) + chat("15550000002", 600) + sms("s4", "15550000003", 700));
  settle();
  EXPECT_EQ(lines, log().size()) << ::testing::PrintToString(log());
  EXPECT_EQ(nullptr, onUI([this] { return mixer->head; }));
  onUI([old] {
    old->disconnect();
    old->destroy();
    delete old;
    return 0;
  });
}

} // namespace
