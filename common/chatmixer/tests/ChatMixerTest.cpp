// The chat mixer with the soft phone on the scripted SPP server, every call
// on the GLib loop of the test's thread (the GTK main thread of the
// application) as start-up sets the mixer up: one list by activity, the
// paging with its deferred pull, moves and SMS relays, conversations started
// from a typed number through the phone's look-up (allowed, refused, an
// existing chat, one look-up per number at a time, results the mixer did
// not ask for), the search by number and phone-contact name, unread counts,
// identifiers and the mixer's dispatcher.

#include "ChatMixer.h"
#include "softphone/Phone.h"

#include "Support/PhoneOnServer.h"

#include "ChatsMixer/TCAdapters.h"
#include "UCC/UI/ChatInfo.h"

#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "Mootline/Posting.h"
#include "PhoneContacts/PhoneContacts.h"
#include "SPC/NetClient.h"
#include "ThreadDispatcher.h"
#include "support/DPServer.h"
#include "support/Process.h"

#include "ASIO/Processor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

using namespace std::chrono_literals;
using ChatsMixer::AChatProxy;
using testsupport::DPServer;

class MainLoopDispatcher : public IThreadDispatcher {
public:
  explicit MainLoopDispatcher(std::atomic<int>* gone = nullptr) : m_gone(gone) {}
  ~MainLoopDispatcher() override {
    if (m_gone) ++*m_gone;
  }
  void dispatchCall(const boost::function<void()>& call) override {
    ++calls;
    os::post_to_main_thread(call);
  }
  std::atomic<int> calls{0};

private:
  std::atomic<int>* m_gone;
};

std::string name(AChatProxy* p) {
  if (p->spChat) return p->spChat->key();
  if (p->tcChat) return p->tcChat->info->info.title;
  return "?";
}

class MixerRecorder : public ChatMixerListener {
public:
  void onMixerChatAdded(AChatProxy* p, uint32_t position, bool started) override {
    lines.push_back("added " + name(p) + " " + std::to_string(position) +
                    (started ? " started" : ""));
  }
  void onMixerChatRemoved(AChatProxy* p) override { lines.push_back("removed " + name(p)); }
  void onMixerChatUpdated(AChatProxy* p) override { lines.push_back("updated " + name(p)); }
  void onMixerChatMoved(AChatProxy* p, uint32_t position) override {
    lines.push_back("moved " + name(p) + " " + std::to_string(position));
  }
  void onMixerRecentLoaded(uint32_t count) override {
    lines.push_back("recent " + std::to_string(count));
  }
  void onMixerChatPulled(AChatProxy* p) override { lines.push_back("pulled " + name(p)); }
  void onMixerRecentPulled(uint32_t count, bool top) override {
    lines.push_back("pulled-end " + std::to_string(count) + (top ? " top" : " bottom"));
  }
  void onMixerStartChatByPhoneFailed(const std::string& number, const std::string& reason,
                                     const std::string& cause) override {
    lines.push_back("failed " + number + " [" + reason + "] [" + cause + "]");
  }
  void onSMSNewMessage(softphone::SMSChat* c, SPC::AChat::Message* m, bool loaded) override {
    lines.push_back("sms " + c->key() + " " + m->sms.text + (loaded ? " loaded" : " live"));
  }
  void onSMSHistoryLoaded(softphone::SMSChat* c, uint32_t count) override {
    lines.push_back("sms-history " + c->key() + " " + std::to_string(count));
  }
  std::vector<std::string> lines;
};

// The scripted server's stored chats: A..E and two with unread messages.
const char* const Chats =
    R"({"cmd":"sms-chats","chats":[)"
    R"({"remote":"15550000001","lastTime":100},{"remote":"15550000002","lastTime":300},)"
    R"({"remote":"15550000003","lastTime":200},{"remote":"15550000004","lastTime":200},)"
    R"({"remote":"15550000005","lastTime":50}]})";

// Every completed look-up the phone reports to its UI listeners, as
// "requested resolved status".
class LookupRecorder : public softphone::PhoneNotificationsListener {
public:
  void onNumberLookupCompleted(const std::string& a, const std::string& b,
                               const std::string& c) override {
    lines.push_back(a + " " + b + " " + c);
  }
  std::vector<std::string> lines;
};

class ChatMixerOnServer : public ::testing::Test {
protected:
  ChatMixerOnServer() : io("MixerIO") {}
  void SetUp() override {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
      GTEST_SKIP() << "node (Node.js) is not installed";
    postCallbackProcessor.clear();
    pump();
    io.start();
    io.wait4Run();
    spp.reset(new phonetest::PhoneOnServer);
    server = &spp->server;
    // What start-up does: the mixer, made on first use, gets its dispatcher.
    mixer = ChatMixer::instance();
    mixer->setDispatcher(new MainLoopDispatcher);
    mixer->add(&recorder);
    lookups.lines.clear();
  }
  void TearDown() override {
    if (!mixer) return;
    spp->drop(); // disconnects, destroys, deletes
    phone = nullptr;
    mixer->remove(&recorder);
    mixer->setPhoneContacts(nullptr);
    io.stop(true);
    postCallbackProcessor.clear();
    pump();
    server = nullptr;
    spp.reset();
  }
  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until pred, which reads what the loop's own work
  // changes (the mixer's notifications, posted results), holds.
  static bool until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    return testsupport::runMainLoopUntil(pred, limit);
  }
  // Runs the main loop until n of the server's events hold every needle:
  // its lines come on a thread of their own and wake the wait.
  bool events(const std::vector<std::string>& needles, size_t n) {
    return testsupport::runMainLoopWhile([&] { return server->waitForEvents(needles, n); });
  }
  bool lines(size_t n) {
    return until([&] { return recorder.lines.size() >= n; });
  }
  std::vector<std::string> from(size_t at) {
    return std::vector<std::string>(recorder.lines.begin() + std::min(at, recorder.lines.size()),
                                    recorder.lines.end());
  }
  // The phone as the soft-phone handler sets it up, connected.
  void connectPhone() { phone = spp->connect(mixer, io.ioService(), "Ann", &lookups); }
  // Connects and waits for the recent list of n chats.
  void loadList(size_t n) {
    connectPhone();
    EXPECT_TRUE(mixer->pullHistory(10)); // an empty list loads
    ASSERT_TRUE(until([&] {
      for (const std::string& l : recorder.lines)
        if (l == "recent " + std::to_string(n)) return true;
      return false;
    })) << server->log()
        << ::testing::PrintToString(recorder.lines);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (AChatProxy* p = mixer->head; p; p = p->next)
      out.push_back(name(p));
    return out;
  }
  // A call's notifications (the mixer reports at once, on this thread).
  std::vector<std::string> during(const std::function<void()>& call) {
    const size_t before = recorder.lines.size();
    call();
    return from(before);
  }

  ASIO::Processor io;
  std::unique_ptr<phonetest::PhoneOnServer> spp;
  DPServer* server = nullptr; // the service of spp
  ChatMixer* mixer = nullptr;
  softphone::Phone* phone = nullptr;
  MixerRecorder recorder;
  LookupRecorder lookups;
};

TEST_F(ChatMixerOnServer, OneListByActivityPagedWithTheDeferredPull) {
  ASSERT_TRUE(server->commandOk(Chats));
  connectPhone();
  // Nothing has reached the main loop yet: the list is empty and its load
  // pending after the first pull; the next two wait, the newer replacing
  // the older.
  EXPECT_TRUE(mixer->pullHistory(3));
  EXPECT_FALSE(mixer->pullHistory(3));
  EXPECT_FALSE(mixer->pullHistoryFrom("no such chat", 2));
  EXPECT_TRUE(mixer->hasDeferredPull());
  ASSERT_TRUE(lines(9)) << server->log() << ::testing::PrintToString(recorder.lines);
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{
                                "added 15550000002 0", "added 15550000003 1", "added 15550000004 2",
                                "added 15550000001 3", "added 15550000005 4", "recent 5",
                                "pulled 15550000002", "pulled 15550000003", "pulled-end 2 top"}));
  EXPECT_FALSE(mixer->hasDeferredPull());

  struct Row {
    const char* what;
    std::function<bool()> call;
    bool result;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"older than C, 3",
       [&] { return mixer->pullHistoryFrom("15550000003", 3); },
       true,
       {"pulled 15550000004", "pulled 15550000001", "pulled 15550000005", "pulled-end 3 top"}},
      {"older than A, 3: all loaded",
       [&] { return mixer->pullHistoryFrom("+1 555 000 0001", 3); },
       true,
       {"pulled 15550000005", "pulled-end 1 top"}},
      {"older than the oldest",
       [&] { return mixer->pullHistoryFrom("15550000005", 3); },
       false,
       {}},
      {"count 0", [&] { return mixer->pullHistoryFrom("15550000003", 0); }, false, {}},
      {"newer than D",
       [&] { return mixer->pullHistoryTo("15550000004", 5); },
       true,
       {"pulled 15550000003", "pulled 15550000002", "pulled-end 2 bottom"}},
      {"newer than the newest", [&] { return mixer->pullHistoryTo("15550000002", 5); }, false, {}},
      {"newer than none", [&] { return mixer->pullHistoryTo("15550009999", 5); }, false, {}},
  };
  for (const Row& r : rows) {
    bool result = !r.result;
    EXPECT_EQ(during([&] { result = r.call(); }), r.lines) << r.what;
    EXPECT_EQ(result, r.result) << r.what;
  }
  // Only SMS chats listed: all of them, then a load (nothing more to load:
  // its end comes through the dispatcher).
  const size_t at = recorder.lines.size();
  EXPECT_TRUE(mixer->pullHistory(4));
  ASSERT_TRUE(lines(at + 7));
  EXPECT_EQ(from(at),
            (std::vector<std::string>{"pulled 15550000002", "pulled 15550000003",
                                      "pulled 15550000004", "pulled 15550000001",
                                      "pulled 15550000005", "pulled-end 5 top", "recent 0"}));

  // Newer activity moves a chat; its messages are relayed through the mixer.
  const size_t moved = recorder.lines.size();
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"send","xml":"<chat remote=\"15550000005\" lastTime=\"400\"/>"})"));
  ASSERT_TRUE(lines(moved + 1));
  EXPECT_EQ(recorder.lines[moved], "moved 15550000005 0");
  EXPECT_EQ(keys(), (std::vector<std::string>{"15550000005", "15550000002", "15550000003",
                                              "15550000004", "15550000001"}));
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"send","xml":"<sms id=\"x1\" local=\"15551234567\" remote=\"15550000002\" dir=\"in\" status=\"2\" startTime=\"301\" stopTime=\"301\" text=\"hi\" live=\"yes\"/>"})"));
  ASSERT_TRUE(lines(moved + 2));
  EXPECT_EQ(recorder.lines[moved + 1], "sms 15550000002 hi live");
}

TEST_F(ChatMixerOnServer, ATypedNumberThroughTheLookUp) {
  ASSERT_TRUE(server->commandOk(Chats));
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"lookup","answers":{"15550007001":{"response":"15550007001","status":"allow"},)"
      R"("15550007002":{"response":"","status":"allow"},)"
      R"("15550007003":{"response":"15550007003","status":"deny:blocked:x"},)"
      R"("15550007004":{"response":"15550007004","status":"refused"},)"
      R"("15550000002":{"response":"15550000002","status":"allow"}}})"));
  loadList(5);
  struct Row {
    const char* number;
    std::vector<std::string> lines;
    bool newChat;
  };
  const std::vector<Row> rows = {
      // A new chat is the most recent one (made at the server's time).
      {"15550007001", {"added 15550007001 0 started"}, true},
      {"15550007002", {"failed 15550007002 [allow] []"}, false},
      {"15550007003", {"failed 15550007003 [deny] [blocked]"}, false},
      {"15550007004", {"failed 15550007004 [refused] []"}, false},
      // An existing chat: reported at position 0 whatever its place (it is
      // the second), none started.
      {"15550000002", {"added 15550000002 0 started"}, false},
  };
  for (const Row& r : rows) {
    const size_t at = recorder.lines.size();
    const size_t chats = mixer->chatsById.size();
    mixer->startChatByPhone(r.number);
    ASSERT_TRUE(lines(at + r.lines.size())) << r.number << " " << server->log();
    EXPECT_EQ(from(at), r.lines) << r.number;
    EXPECT_TRUE(mixer->pendingLookups().empty());
    EXPECT_TRUE(mixer->awaitedChats().empty());
    EXPECT_EQ(mixer->chatsById.size(), chats + (r.newChat ? 1 : 0)) << r.number;
  }
  ASSERT_TRUE(mixer->chatByNumber("15550007001"));
  // The look-ups went out for SMS, one each.
  // (The server's report of a command may reach the test after its answer
  // reached the client.)
  EXPECT_TRUE(events({"\"tag\":\"number-lookup\"", "\"status\":\"sms\""}, rows.size()));
  const std::vector<std::string> sent =
      server->findEvents({"\"tag\":\"number-lookup\"", "\"status\":\"sms\""});
  ASSERT_EQ(sent.size(), rows.size());
  EXPECT_NE(sent[0].find(R"("request":"15550007001")"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find(R"("status":"sms")"), std::string::npos) << sent[0];
}

TEST_F(ChatMixerOnServer, OneLookUpPerNumberAtATime) {
  ASSERT_TRUE(server->commandOk(Chats));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"lookup","answers":{},"hold":true})"));
  loadList(5);
  const size_t at = recorder.lines.size();
  mixer->startChatByPhone("15550008001");
  mixer->startChatByPhone("15550008001");
  EXPECT_EQ(mixer->pendingLookups(), std::set<std::string>{"15550008001"});
  ASSERT_FALSE(server->waitEvent("\"tag\":\"number-lookup\"").empty());
  // A look-up the mixer did not ask for reaches the phone, not the mixer's
  // listeners.
  SPC::LookupRequest other;
  other.number = "15550008099";
  other.mode = "call";
  phone->requestNumberLookup(other);
  ASSERT_TRUE(events({"\"tag\":\"number-lookup\""}, 2));
  EXPECT_EQ(server->findEvents({"\"request\":\"15550008001\""}).size(), 1u);
  ASSERT_TRUE(server->commandOk(R"({"cmd":"lookup-release"})"));
  ASSERT_TRUE(until([&] { return lookups.lines.size() >= 2; }));
  ASSERT_TRUE(lines(at + 1));
  pump();
  EXPECT_EQ(from(at), std::vector<std::string>{"added 15550008001 0 started"});
  // After the result a new start asks again (and finds the chat now).
  mixer->startChatByPhone("15550008001");
  ASSERT_TRUE(lines(at + 2));
  EXPECT_EQ(recorder.lines[at + 1], "added 15550008001 0 started");
  EXPECT_TRUE(events({"\"request\":\"15550008001\""}, 2));
  EXPECT_EQ(server->findEvents({"\"request\":\"15550008001\""}).size(), 2u);
  // A result for a number the mixer did not start changes nothing.
  const size_t n = recorder.lines.size();
  mixer->onNumberLookupCompleted("15550008555", "15550008555", "allow");
  EXPECT_EQ(recorder.lines.size(), n);
  EXPECT_FALSE(mixer->chatByNumber("15550008555"));
}

TEST_F(ChatMixerOnServer, SearchByNumberAndContactName) {
  ASSERT_TRUE(server->commandOk(Chats));
  loadList(5);
  struct Book : phone_contacts::PhoneContacts {
    boost::shared_ptr<tvrq::web::ServicesAPI> services() const override { return {}; }
  } book;
  rapidjson::Document d;
  d.Parse(
      R"({"retcode":0,"contacts":[)"
      R"({"id":1,"display_name":"Zed Contact","contact_phone_numbers":[{"id":1,"e164_phone_number":"+15550000003","international_format_phone_number":"+1 555-000-0003"}]},)"
      R"({"id":2,"display_name":"Zelda","contact_phone_numbers":[{"id":1,"e164_phone_number":"+15550000003"},{"id":2,"e164_phone_number":"+15550000001"}]}]})");
  book.fromJSON(d);
  auto find = [&](const std::string& text, const std::string& kind, bool cs) {
    std::list<AChatProxy*> out;
    mixer->findChats(text, out, kind, cs, false, false);
    std::vector<std::string> names;
    for (AChatProxy* p : out)
      names.push_back(name(p));
    return names;
  };
  EXPECT_EQ(find("", "all", false),
            (std::vector<std::string>{"15550000002", "15550000003", "15550000004", "15550000001",
                                      "15550000005"}));
  EXPECT_EQ(find("0000004", "private", false), std::vector<std::string>{"15550000004"});
  EXPECT_TRUE(find("zed", "all", false).empty()); // no contact book yet
  mixer->setPhoneContacts(&book);
  // One entry for each contact found with the chat's number.
  EXPECT_EQ(find("zed", "all", false), std::vector<std::string>{"15550000003"});
  EXPECT_EQ(find("Ze", "all", true),
            (std::vector<std::string>{"15550000003", "15550000003", "15550000001"}));
  EXPECT_TRUE(find("ZED", "all", true).empty());
  mixer->setPhoneContacts(nullptr);
}

TEST_F(ChatMixerOnServer, UnreadChatsAndMarkingAllRead) {
  std::string unread;
  for (int i = 0; i < 5; ++i)
    unread += std::string(i ? "," : "") + R"({"id":"u)" + std::to_string(i) +
              R"(","text":"n","isNew":true,"startTime":)" + std::to_string(10 + i) + "}";
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"sms-chats","chats":[{"remote":"15550006001","lastTime":20,"messages":[)" + unread +
      R"(]},{"remote":"15550006002","lastTime":30,"messages":[)" + unread +
      R"(]},{"remote":"15550006003","lastTime":40}]})"));
  loadList(3);
  for (const char* n : {"15550006001", "15550006002", "15550006003"})
    mixer->chatByNumber(n)->reloadHistory(50);
  ASSERT_TRUE(until([&] {
    int ends = 0;
    for (const std::string& l : recorder.lines)
      ends += l.rfind("sms-history ", 0) == 0;
    return ends == 3;
  })) << ::testing::PrintToString(recorder.lines);
  EXPECT_EQ(mixer->unreadChatsCount(), 2u);
  mixer->markAllChatsRead();
  EXPECT_EQ(mixer->unreadChatsCount(), 0u);
  ASSERT_TRUE(events({"\"tag\":\"mark-sms\""}, 10));
}

TEST_F(ChatMixerOnServer, StartUpStepsAndIdentifiers) {
  EXPECT_EQ(ChatMixer::instance(), mixer);
  // The mixer's work reaches the main loop through its dispatcher; a
  // replaced dispatcher is the mixer's to delete.
  std::atomic<int> gone{0};
  auto* first = new MainLoopDispatcher(&gone);
  mixer->setDispatcher(first);
  bool ran = false;
  mixer->io_postUICall([&] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(until([&] { return ran; }));
  EXPECT_EQ(first->calls, 1);
  mixer->setDispatcher(new MainLoopDispatcher(&gone));
  EXPECT_EQ(gone, 1);

  // No soft phone: no look-up, no chat.
  mixer->startChatByPhone("15550001234");
  EXPECT_TRUE(mixer->pendingLookups().empty());
  EXPECT_EQ(mixer->chatBy("15550001234"), nullptr);
  EXPECT_EQ(mixer->createSPChat("15550001234", 0), nullptr);
  EXPECT_EQ(mixer->startPrivateChat(7), nullptr);

  EXPECT_EQ(ChatMixer::cid2str(UCP::UNKNOWN_CID), "");
  EXPECT_EQ(ChatMixer::str2cid(std::string(31, 'a')), UCP::UNKNOWN_CID);
  EXPECT_EQ(ChatMixer::str2cid(std::string(33, 'a')), UCP::UNKNOWN_CID);
  for (const char* t : {"0123456789abcdef0123456789abcdef", "ffffffffffffffff0000000000000001",
                        "10000000000000000000000000000000"})
    EXPECT_EQ(ChatMixer::cid2str(ChatMixer::str2cid(t)), t);
  EXPECT_EQ(ChatMixer::cid2str(ChatMixer::str2cid(std::string(32, '0'))), "");
  EXPECT_EQ(ChatMixer::str2cid("0100000000000000ff00000000000000"), UCP::ChatID(1, 0xff));
  // A team-chat id text that names no chat falls back to the number look-up.
  EXPECT_EQ(mixer->chatBy("0123456789abcdef0123456789abcdef"), nullptr);

  const uint64_t ts = mixer->getTimestamp((1u << 24) + 5);
  EXPECT_EQ(ts & 0xFFFFFFFFu, 5u);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  EXPECT_LE(std::llabs(static_cast<int64_t>(ts >> 32) - now), 2);
}

} // namespace
